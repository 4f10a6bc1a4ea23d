#pragma once

// The table lookup over a block of angles at once: the voice's hot loop. Every value equals
// read_table's, bit for bit; machines with AVX2 and FMA take eight angles per step.

#include <cstddef>
#include <span>

namespace tunelet::synth {

// out[i] = read_table(table, scale * xs[i]) for every i; out is as long as xs.
void read_table_block(std::span<const float> table, float scale, std::span<const float> xs,
                      std::span<float> out);

// The same without the vector path, for comparison.
void read_table_block_scalar(std::span<const float> table, float scale,
                             std::span<const float> xs, std::span<float> out);

// Whether read_table_block takes the vector path on this machine.
bool table_block_is_vectorised();

} // namespace tunelet::synth
