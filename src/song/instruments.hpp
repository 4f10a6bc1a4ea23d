#pragma once

// The built-in instruments: a note may name a standard waveform instead of a sound of the
// document.

#include "song/sound.hpp"

#include <optional>
#include <string_view>

namespace tunelet::song {

// True for "saw", "sine", "hill", "triangle", "hard_square" and "soft_square".
bool is_standard_waveform_name(std::string_view name);

// A plucked-sounding single partial of that waveform, or none for any other name.
std::optional<Sound> default_instrument(std::string_view name);

} // namespace tunelet::song
