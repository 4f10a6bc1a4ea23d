/*
 * Turns a PlayerError into the one-line message shown for it, by visiting its variant with one
 * overload per kind. The limit messages print their bounds: k_max_placed_items for a layer, a
 * count of hours for note work, and gigabytes through the local helper, which rounds a need up and
 * a bound down.
 */
#include "track/player/player_error.hpp"

#include "track/player/render_limits.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tunelet::track::player {

namespace {

// Gigabytes of 2^30 bytes to a tenth, rounded up for a need and down for a bound, so that a
// need over its bound never reads as less (11.79 GB against 11.73 GB is "11.8" and "11.7", not
// "11.8" and "12"); a bound of whole gigabytes is printed without a decimal.
std::string gigabytes(std::uint64_t bytes, bool round_up) {
    // Example: 3.25 GiB of bytes gives 32.5 tenths; a need shows as "3.3" and a bound as "3.2".
    const double tenths = static_cast<double>(bytes) / 1073741824.0 * 10.0;
    const double shown = (round_up ? std::ceil(tenths) : std::floor(tenths)) / 10.0;
    // Only a bound loses its decimal: a bound of exactly 4 GiB gives 40 tenths and prints "4",
    // while a need of the same size prints "4.0".
    if (!round_up && shown == std::floor(shown)) {
        return fmt::format("{:.0f}", shown);
    }
    return fmt::format("{:.1f}", shown);
}

} // namespace

std::string to_string(const PlayerError &error) {
    // std::visit needs an overload for every alternative of the variant, so a new kind without one
    // here does not compile.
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
            // The bound comes from the constant, since this kind carries only the layer name.
            return fmt::format("layer '{}' places more than {} notes and instances", e.layer,
                               k_max_placed_items);
        }
        std::string operator()(const PlayerError::SongTooLarge &e) const {
            return fmt::format("song '{}' would need {} GB of audio buffers, more than the {} GB "
                               "allowed",
                               e.song, gigabytes(e.needed_bytes, true),
                               gigabytes(e.allowed_bytes, false));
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
