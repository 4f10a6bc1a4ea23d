#include "track/player/player_error.hpp"

#include "track/player/render_limits.hpp"

#include <fmt/format.h>

namespace tunelet::track::player {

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
    };
    return std::visit(Visitor{}, error.kind);
}

} // namespace tunelet::track::player
