#pragma once

// Readers of the words that clip lines and note curves are made of.

#include "track/format/values.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tunelet::track::format {

// The most points one drawn curve may have. A note's curve is copied once per repeat when it is
// rendered, so this bound and `k_max_repeat` together keep a note's curves within about a
// million points however the document is written.
inline constexpr std::size_t k_max_curve_points = 1024;
// The largest repeat count a note may ask for.
inline constexpr std::uint32_t k_max_repeat = 1024;

// True for a name whose extension is wav, mp3, ogg or flac in any ASCII letter case.
bool is_audio_filename(std::string_view name);

// An unsigned index: an optional '+' and decimal digits within 64 bits.
ValueResult<std::size_t> parse_index(std::string_view word, std::size_t line,
                                     std::string_view label);

// Comma-separated points '<x> <y> [curve]'; the curve defaults to ease.
ValueResult<std::vector<WavePoint>> parse_wave_points(std::string_view text, std::size_t line);

} // namespace tunelet::track::format
