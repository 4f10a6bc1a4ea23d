/*
 * Recognizes the six standard waveform names exactly and case-sensitively, and builds a default
 * Sound for each: a single harmonic named after the waveform, a short linear attack, an eased
 * decay, and volume 0.4.
 */
#include "song/instruments.hpp"

#include <array>

namespace tunelet::song {

bool is_standard_waveform_name(std::string_view name) {
    static constexpr std::array<std::string_view, 6> names = {
        "saw", "sine", "hill", "triangle", "hard_square", "soft_square"};
    for (std::string_view known : names) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

std::optional<Sound> default_instrument(std::string_view name) {
    if (!is_standard_waveform_name(name)) {
        return std::nullopt;
    }
    Sound sound;
    sound.harmonics.push_back(Harmonic{std::string(name), 1.0f, 1.0f, 0.0f});
    sound.attack = Envelope{0.004f, Curve::linear()};
    sound.decay = Envelope{0.04f, Curve::ease()};
    sound.volume = 0.4f;
    return sound;
}

} // namespace tunelet::song
