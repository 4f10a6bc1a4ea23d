#pragma once

// From tuning steps to frequency ratios: whole steps read the tuning's table, periods multiply,
// and fractional steps move geometrically towards the next step.

#include "song/tuning.hpp"

namespace tunelet::track::player {

// Twelve equal steps per octave, used when a layer names no tuning of the document.
const song::Tuning &default_tuning();

// The frequency ratio of `step` to step 0: a note of that step sounds at root × the ratio.
float pitch_ratio(const song::Tuning &tuning, float step);

} // namespace tunelet::track::player
