#pragma once

// The table lookup over a block of angles at once: the voice's hot loop. Every value equals
// read_table's, bit for bit; machines with AVX2 and FMA take eight angles per step.

#include <cstddef>
#include <span>
#include <vector>

namespace tunelet::synth {

// A wave table with each entry laid beside its successor, so that one 64-bit load fetches both
// ends of an interpolation. Views the table it was made from, which must outlive it.
class BlockTable {
public:
    BlockTable() = default;
    explicit BlockTable(std::span<const float> table);

    // out[i] = read_table(table, scale * xs[i]) for every i; out is as long as xs.
    void read(float scale, std::span<const float> xs, std::span<float> out) const;

    std::span<const float> table() const { return table_; }

private:
    std::span<const float> table_;
    std::vector<float> pairs_; // entry i, then entry i + 1 (0 after the last)
};

} // namespace tunelet::synth
