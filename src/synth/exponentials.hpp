#pragma once

// 2^y and e^x for floats, over whole blocks: the voice's pitch offsets and filter poles. The
// result is the float nearest the true value (computed in double precision and rounded once;
// only a true value within about 1e-15 of halfway between two floats could round the other
// way), and the same bits on every machine, with or without a vector unit.

#include <span>

namespace tunelet::synth {

float exp2_of(float y);
float exp_of(float x);

// out[i] = exp2_of(ys[i]); out is as long as ys, and may be ys itself.
void exp2_block(std::span<const float> ys, std::span<float> out);
// out[i] = exp_of(xs[i]); out is as long as xs, and may be xs itself.
void exp_block(std::span<const float> xs, std::span<float> out);

} // namespace tunelet::synth
