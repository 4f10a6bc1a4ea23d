/*
 * Checks that BlockTable, which reads a table at a whole span of scaled angles in one call,
 * matches read_table bit for bit at each angle. Every test goes through expect_same_as_read_table.
 * The angles are hand-picked ones near multiples of 2π, random ones over a wide range of
 * magnitudes, the running phases of a voice, and blocks of every length up to 41. Tables run from
 * one entry to full standard waveforms, and an empty table must yield zeros.
 */
#include "synth/table_block.hpp"

#include "synth/waveforms.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tunelet::synth {
namespace {

// The block reader must give read_table's values bit for bit, whichever of its paths (float
// reduction, double reduction, one angle at a time) an angle takes.
void expect_same_as_read_table(std::span<const float> table, float scale,
                               const std::vector<float> &xs) {
    const BlockTable reader(table);
    // The output is pre-filled so that an element the reader never writes shows up as a mismatch.
    std::vector<float> out(xs.size(), 12345.0f);
    reader.read(scale, xs, out);
    std::size_t mismatches = 0;
    // The loop stops after five mismatches, so a broken path reports a few angles instead of
    // thousands.
    for (std::size_t i = 0; i < xs.size() && mismatches < 5; ++i) {
        // The reference reads the float product scale * x, rounded before any reduction.
        const float expected = read_table(table, scale * xs[i]);
        if (std::bit_cast<std::uint32_t>(out[i]) != std::bit_cast<std::uint32_t>(expected)) {
            ++mismatches;
            ADD_FAILURE() << "table of " << table.size() << ", scale " << scale << ", x "
                          << std::hexfloat << xs[i] << ": " << out[i] << " instead of " << expected;
        }
    }
}

// Angles where the reductions are hardest: next to whole multiples of 2π, from the first period
// to beyond 2^30, on both sides of the bounds where the reader changes method.
std::vector<float> hard_angles() {
    // Exact 2π with its neighbours, 4, 2^24 and 2^30 with the float just below each, both
    // infinities, NaN and the largest float.
    std::vector<float> xs = {0.0f,
                             -0.0f,
                             std::numeric_limits<float>::denorm_min(),
                             1e-30f,
                             k_two_pi,
                             std::nextafter(k_two_pi, 0.0f),
                             std::nextafter(k_two_pi, 10.0f),
                             3.9999998f,
                             4.0f,
                             16777216.0f,
                             std::nextafter(16777216.0f, 0.0f),
                             1073741824.0f,
                             std::nextafter(1073741824.0f, 0.0f),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::max()};
    // k grows by a factor of 1.37 from 1 to under 4e9, about 70 rounds. Each round takes
    // 2π·floor(k) formed in double and rounded to float, then the six floats below it, the six
    // above it, and those above negated.
    for (double k = 1.0; k < 4e9; k *= 1.37) {
        const auto centre = static_cast<float>(std::floor(k) * static_cast<double>(k_two_pi));
        float below = centre;
        float above = centre;
        for (int step = 0; step < 6; ++step) {
            xs.push_back(below);
            xs.push_back(above);
            xs.push_back(-above);
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, std::numeric_limits<float>::infinity());
        }
    }
    return xs;
}

// Exponents are spread evenly over [-4, 32) and scaled by a uniform fraction, so magnitudes run
// from tiny up to about 4.3e9. About one in sixteen is negated.
std::vector<float> random_angles(std::uint32_t seed, std::size_t count) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> exponent(-4.0f, 32.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> xs(count);
    for (float &x : xs) {
        x = std::exp2(exponent(random)) * unit(random);
        if (random() % 16 == 0) {
            x = -x;
        }
    }
    return xs;
}

TEST(BlockTable, EqualsReadTableBitForBit) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<std::vector<float>> tables = {
        {0.25f}, {1.0f, -1.0f}, {0.5f, -0.0f, 0.0f}, *standard_waveform("saw", k_table_size)};
    std::vector<float> drawn(k_table_size);
    for (float &v : drawn) {
        v = value(random);
    }
    tables.push_back(drawn);

    const std::vector<float> hard = hard_angles();
    const std::vector<float> spread = random_angles(11, 20000);
    for (const auto &table : tables) {
        for (const float scale : {1.0f, 3.0f, 0.37f, -2.0f, 1000.0f}) {
            SCOPED_TRACE(::testing::Message() << table.size() << " entries, scale " << scale);
            expect_same_as_read_table(table, scale, hard);
            expect_same_as_read_table(table, scale, spread);
        }
    }
}

TEST(BlockTable, PhasesOfARealNote) {
    // The angles a voice makes: a running float phase, over a long note and past 2^24.
    const WaveTable table = *standard_waveform("triangle", k_table_size);
    // At scale 1 the largest step stays near 300000 × 3.14 ≈ 9.4e5. At scale 64 it reaches about
    // 6e7, past 2^24 ≈ 1.7e7.
    for (const float step : {0.0627f, 2.85f, 3.1415927f}) {
        std::vector<float> phases;
        float phase = 0.0f;
        for (int i = 0; i < 300000; ++i) {
            phases.push_back(phase);
            phase += step;
        }
        SCOPED_TRACE(step);
        expect_same_as_read_table(table, 1.0f, phases);
        expect_same_as_read_table(table, 64.0f, phases);
    }
}

TEST(BlockTable, BlocksOfAnyLengthAndEmptyTables) {
    const WaveTable table = *standard_waveform("sine", k_table_size);
    const std::vector<float> xs = random_angles(3, 41);
    // Tails shorter than eight and blocks whose every group is mixed (a negative or NaN lane
    // among ordinary ones).
    for (std::size_t length = 0; length <= xs.size(); ++length) {
        expect_same_as_read_table(table, 1.0f, std::vector<float>(xs.begin(), xs.begin() + length));
    }
    std::vector<float> mixed = xs;
    for (std::size_t i = 0; i < mixed.size(); i += 5) {
        // Every fifth angle is replaced: odd indices are negated and even ones become NaN, so 0 is
        // NaN, 5 is -x and 10 is NaN.
        mixed[i] = i % 2 ? -mixed[i] : std::numeric_limits<float>::quiet_NaN();
    }
    expect_same_as_read_table(table, 1.0f, mixed);

    // A reader over an empty table writes 0 to every output, overwriting the 1s.
    const BlockTable empty(std::span<const float>{});
    std::vector<float> out(xs.size(), 1.0f);
    empty.read(1.0f, xs, out);
    EXPECT_EQ(out, std::vector<float>(xs.size(), 0.0f));
}

} // namespace
} // namespace tunelet::synth
