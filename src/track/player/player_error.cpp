#include "track/player/player_error.hpp"

#include "track/player/render_limits.hpp"

#include <fmt/format.h>

namespace tunelet::track::player {

namespace {

// Gigabytes of 2^30 bytes with `decimals` places; a bound is printed round, a need precisely.
std::string gigabytes(std::uint64_t bytes, int decimals) {
    return fmt::format("{:.{}f}", static_cast<double>(bytes) / 1073741824.0, decimals);
}

} // namespace

std::string to_string(const PlayerError &error) {
    struct Visitor {
        std::string operator()(const PlayerError::SinkCreation &) const {
            return "could not create sink";
        }
        std::string operator()(const PlayerError::UnknownSound &e) const {
            return fmt::format("unknown sound '{}'", e.name);
        }
        std::string operator()(const PlayerError::UnknownSong &e) const {
            return fmt::format("unknown song '{}'", e.name);
        }
        std::string operator()(const PlayerError::UnknownLayer &e) const {
            return fmt::format("unknown layer '{}'", e.name);
        }
        std::string operator()(const PlayerError::UnknownMotif &e) const {
            return fmt::format("unknown motif '{}'", e.name);
        }
        std::string operator()(const PlayerError::CyclicSubtrack &e) const {
            return fmt::format("cyclic subtrack '{}'", e.name);
        }
        std::string operator()(const PlayerError::UnknownReverb &e) const {
            return fmt::format("unknown reverb '{}'", e.name);
        }
        std::string operator()(const PlayerError::UnknownWave &e) const {
            return fmt::format("unknown wave '{}'", e.name);
        }
        std::string operator()(const PlayerError::VoiceSound &e) const {
            return fmt::format("sound '{}' is a voice sound; enable the 'speech' feature", e.sound);
        }
        std::string operator()(const PlayerError::OpenAudio &e) const {
            return fmt::format("could not open audio file '{}': {}", e.path, e.error);
        }
        std::string operator()(const PlayerError::DecodeAudio &e) const {
            return fmt::format("could not decode audio file '{}': {}", e.path, e.error);
        }
        std::string operator()(const PlayerError::BadDocument &e) const {
            return fmt::format("document error: {}", document::to_string(e.error));
        }
        std::string operator()(const PlayerError::LayerTooLong &e) const {
            return fmt::format("layer '{}' would render more than an hour of audio", e.layer);
        }
        std::string operator()(const PlayerError::LayerTooLarge &e) const {
            return fmt::format("layer '{}' places more than {} notes and instances", e.layer,
                               k_max_placed_items);
        }
        std::string operator()(const PlayerError::SongTooLarge &e) const {
            return fmt::format("song '{}' would need {} GB of audio buffers, more than the {} GB "
                               "allowed",
                               e.song, gigabytes(e.needed_bytes, 1), gigabytes(e.allowed_bytes, 0));
        }
        std::string operator()(const PlayerError::SongTooManyNotes &e) const {
            return fmt::format("song '{}' places more than {} notes and instances; layer '{}' "
                               "passes the limit",
                               e.song, e.allowed, e.layer);
        }
        std::string operator()(const PlayerError::SongTooMuchWork &e) const {
            return fmt::format(
                "song '{}' would render more than {} hours of notes; layer '{}' "
                "passes the limit",
                e.song, e.allowed_frames / (std::uint64_t{3600} * base::k_sample_rate), e.layer);
        }
        std::string operator()(const PlayerError::OutOfMemory &e) const {
            return fmt::format("out of memory while rendering layer '{}'", e.layer);
        }
    };
    return std::visit(Visitor{}, error.kind);
}

} // namespace tunelet::track::player
