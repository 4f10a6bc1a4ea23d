#pragma once

// The per-note curves a voice follows: frequency in Hz and gain over the note's length.

#include "song/note/note.hpp"
#include "song/tuning.hpp"

#include <cstdint>

namespace tunelet::track::player {

// `count` copies of the curve squeezed one after another into 0..1; fewer than two copies, or
// no points, leave it as it is. The copies are allocated: documents bound both the count and
// the points (`format::k_max_repeat`, `format::k_max_curve_points`).
song::PointList repeat_envelope(const song::PointList &points, std::uint32_t count);

// The note's pitch trajectory (repeated) as frequencies: root × the ratio of pitch + detune +
// the trajectory's offset. A note whose pitch does not move gets one point.
song::PointList frequency_envelope(const song::Note &note, const song::Tuning &tuning, float root,
                                   float detune_offset);

// The note's volume curve (repeated) times the note volume and `factor`; one point without a
// curve.
song::PointList volume_envelope(const song::Note &note, float factor);

} // namespace tunelet::track::player
