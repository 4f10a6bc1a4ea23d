#pragma once

// Beats to frames against a song's tempo curve.

#include "song/song.hpp"

#include <cstdint>
#include <optional>

namespace tunelet::track::player {

// The frame at which `beat` sounds: seconds × 44100 in 32-bit floats, truncated; negative or NaN
// times give frame 0, times beyond the range the largest frame.
std::uint64_t frame_at(const song::Tempo &tempo, float beat);

// A span of `seconds` in whole frames: the seconds are first rounded to whole nanoseconds (ties
// to even), then multiplied by 44100 in double precision and truncated. An infinite span gives
// the largest count; a negative or NaN span has no length at all.
std::optional<std::uint64_t> span_frames(float seconds);

// The frames a note from `start` to `end` (beats) lasts, none when its time is negative or NaN.
std::optional<std::uint64_t> note_frames(const song::Tempo &tempo, float start, float end);

} // namespace tunelet::track::player
