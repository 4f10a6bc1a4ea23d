/*
 * Pins down the synth waveform code by its results. shape_at maps a Shape and a phase angle in
 * radians to a value. standard_waveform and pulse_table sample shapes into 256-entry tables.
 * sample_wave_at and sample_wave read WavePoint vertices as one repeating cycle, while curve_at
 * reads the same vertices as a curve held flat past its ends. read_table reads a table by angle
 * with linear interpolation and wrap-around. A second suite checks that fmod_two_pi returns
 * exactly the bits of std::fmod(x, k_two_pi).
 */
#include "synth/waveforms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tunelet::synth {
namespace {

using base::Curve;

constexpr float k_pi = 3.1415927f;

TEST(Waveforms, ShapeValues) {
    struct Case {
        Shape shape;
        float theta;
        float expected;
    };
    // The saw rises linearly from -1 at 0 to 0 at π, so π/2 gives -0.5. The triangle is linear
    // too, so π/4 gives 0.5, not sin(π/4). The case at 2π + π shows that the angle is taken modulo
    // one period.
    const Case cases[] = {
        {Shape::sine, 0.0f, 0.0f},
        {Shape::sine, k_pi / 2.0f, 1.0f},
        {Shape::saw, 0.0f, -1.0f},
        {Shape::saw, k_pi, 0.0f},
        {Shape::saw, k_pi / 2.0f, -0.5f},
        {Shape::saw, k_two_pi + k_pi, 0.0f},
        {Shape::triangle, 0.0f, 0.0f},
        {Shape::triangle, k_pi / 2.0f, 1.0f},
        {Shape::triangle, k_pi, 0.0f},
        {Shape::triangle, 3.0f * k_pi / 2.0f, -1.0f},
        {Shape::triangle, k_pi / 4.0f, 0.5f},
        {Shape::hard_square, 0.0f, 1.0f},
        {Shape::hard_square, k_pi * 0.999f, 1.0f},
        {Shape::hard_square, k_pi, -1.0f},
        {Shape::hard_square, 1.5f * k_pi, -1.0f},
        {Shape::soft_square, 0.0f, 0.0f},
        {Shape::soft_square, k_pi / 2.0f, 0.5f},
        {Shape::soft_square, 3.0f * k_pi / 2.0f, -0.5f},
        {Shape::hill, 0.0f, -1.0f},
        {Shape::hill, k_pi, 1.0f},
        {Shape::hill, k_two_pi, -1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.shape) << " at " << c.theta);
        EXPECT_NEAR(shape_at(c.shape, c.theta), c.expected, 2e-6f);
    }
    // The exact edges of the pulse-like shapes.
    EXPECT_EQ(shape_at(Shape::hard_square, k_pi * 0.999f), 1.0f);
    // Exactly π must already read -1, so the hard square switches on π itself and not on the next
    // sample.
    EXPECT_EQ(shape_at(Shape::hard_square, k_pi), -1.0f);
    EXPECT_EQ(shape_at(Shape::hill, 0.0f), -1.0f);
    EXPECT_EQ(shape_at(Shape::saw, 0.0f), -1.0f);
}

TEST(Waveforms, StandardTables) {
    for (const char *name : {"sine", "saw", "triangle", "hard_square", "soft_square", "hill"}) {
        SCOPED_TRACE(name);
        const auto table = standard_waveform(name, k_table_size);
        ASSERT_TRUE(table);
        ASSERT_EQ(table->size(), 256u);
        const Shape shape = *shape_named(name);
        for (std::size_t i = 0; i < 256; ++i) {
            // Entry i must equal shape_at at i·2π/256 bit for bit, so the table has to be built
            // from that same float expression. For i = 64 the angle is π/2, which is why sine
            // entry 64 below is exactly 1.
            EXPECT_EQ((*table)[i], shape_at(shape, static_cast<float>(i) * k_two_pi / 256.0f));
        }
    }
    const auto soft = standard_waveform("soft_square", 4096);
    ASSERT_TRUE(soft);
    for (float v : *soft) {
        ASSERT_LE(std::fabs(v), 0.5f);
    }
    EXPECT_EQ((*standard_waveform("sine", 256))[64], 1.0f);
    EXPECT_EQ((*standard_waveform("hard_square", 256))[128], -1.0f);
    // Names must match exactly: aliases, another letter case and the empty name all give an empty
    // result.
    for (const char *name : {"square", "tri", "Sine", ""}) {
        EXPECT_FALSE(standard_waveform(name, 256)) << name;
    }
}

TEST(Waveforms, DrawnWaves) {
    // Two vertices share x = 0.5 and make a vertical jump, and at 0.5 the later one (-1) wins. x =
    // 0.75 is halfway from (0.5, -1) to (1, 0), giving -0.5.
    const std::vector<WavePoint> step = {{0.0f, 0.0f, Curve::linear()},
                                         {0.5f, 1.0f, Curve::linear()},
                                         {0.5f, -1.0f, Curve::linear()},
                                         {1.0f, 0.0f, Curve::linear()}};
    struct Case {
        float x;
        float expected;
    };
    const Case on_step[] = {
        {0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, -1.0f}, {0.75f, -0.5f}, {0.999f, -0.002f},
    };
    for (const Case &c : on_step) {
        EXPECT_NEAR(sample_wave_at(step, c.x), c.expected, 1e-6f) << c.x;
    }
    // Vertices away from the ends: the span after the last one wraps into the next period.
    const std::vector<WavePoint> inner = {{0.25f, 0.0f, Curve::linear()},
                                          {0.75f, 1.0f, Curve::linear()}};
    // The wrap span runs from (0.75, 1) to (1.25, 0), half a period long. 0.875 is a quarter of
    // the way along it, giving 0.75. x = 0 and 0.125 are read as 1.0 and 1.125 in that span,
    // giving 0.5 and 0.25.
    const Case on_inner[] = {
        {0.25f, 0.0f}, {0.5f, 0.5f}, {0.75f, 1.0f}, {0.875f, 0.75f}, {0.0f, 0.5f}, {0.125f, 0.25f},
    };
    for (const Case &c : on_inner) {
        EXPECT_EQ(sample_wave_at(inner, c.x), c.expected) << c.x;
    }
    // The curve of the starting vertex shapes its span, including the wrap-around.
    const std::vector<WavePoint> eased = {{0.0f, 0.0f, Curve{true, false}},
                                          {0.5f, 1.0f, Curve{false, true}}};
    // Both x values sit halfway along their spans. The wrap span from (0.5, 1) back to (1, 0)
    // follows the curve of its starting vertex, the second one.
    EXPECT_NEAR(sample_wave_at(eased, 0.25f), 0.29289322f, 1e-6f); // 1 - cos(π/4)
    EXPECT_NEAR(sample_wave_at(eased, 0.75f), 0.29289322f, 1e-6f); // 1 - sin(π/4)
    // Every vertex at one x: the wrap span is a whole period long.
    const std::vector<WavePoint> stacked = {{0.5f, 1.0f, Curve::linear()},
                                            {0.5f, -1.0f, Curve::linear()}};
    // At x = 0.5 the last vertex wins. x = 0 is read as 1.0, halfway through the one-period wrap
    // span from (0.5, -1) to (1.5, 1), hence 0.
    EXPECT_EQ(sample_wave_at(stacked, 0.5f), -1.0f);
    EXPECT_EQ(sample_wave_at(stacked, 0.0f), 0.0f);

    EXPECT_TRUE(sample_wave({}, 256).empty());
    EXPECT_EQ(sample_wave_at({}, 0.3f), 0.0f);
    const std::vector<WavePoint> one = {{0.3f, 0.7f, Curve::ease()}};
    // One vertex gives a constant table at its value, whatever its x and curve.
    EXPECT_EQ(sample_wave(one, 256), WaveTable(256, 0.7f));
    const WaveTable table = sample_wave(step, 256);
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table[64], 0.5f);
    EXPECT_EQ(table[128], -1.0f);
}

TEST(Waveforms, PulseTable) {
    // A duty of 0.25 covers 0.25 · 256 = 64 entries at +1 and leaves the rest at -1. A duty of 1
    // leaves no -1 entry.
    const WaveTable quarter = pulse_table(0.25f);
    ASSERT_EQ(quarter.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(quarter[i], i < 64 ? 1.0f : -1.0f) << i;
    }
    EXPECT_EQ(pulse_table(1.0f), WaveTable(256, 1.0f));
}

TEST(Waveforms, TableLookup) {
    const WaveTable table = {0.0f, 1.0f, 0.0f, -1.0f};
    const float quarter = k_two_pi / 4.0f;
    struct Case {
        float theta;
        float expected;
    };
    const Case cases[] = {
        {0.0f, 0.0f},
        {quarter, 1.0f},
        {quarter * 0.5f, 0.5f},
        {quarter * 3.5f, -0.5f}, // between the last entry and the first
        {-quarter, -1.0f},       // negative angles wrap up
        {k_two_pi * 3.0f + quarter, 1.0f},
    };
    for (const Case &c : cases) {
        // quarter·3.5 lies halfway from entry 3 (-1) to entry 0 (0), giving -0.5. -quarter wraps
        // to three quarters, which is exactly entry 3.
        EXPECT_NEAR(read_table(table, c.theta), c.expected, 1e-5f) << c.theta;
    }
    EXPECT_EQ(read_table({}, 1.0f), 0.0f);
    // A tiny negative angle wraps to 2π itself, which reads the first entry.
    EXPECT_EQ(read_table(table, -1e-9f), 0.0f);
    EXPECT_EQ(read_table(WaveTable{0.25f}, 2.0f), 0.25f);
}

TEST(Waveforms, CurveEvaluation) {
    const std::vector<WavePoint> points = {{0.2f, 100.0f, Curve::linear()},
                                           {0.6f, 200.0f, Curve::linear()},
                                           {0.6f, 300.0f, Curve::ease()},
                                           {1.0f, 500.0f, Curve::linear()}};
    struct Case {
        float x;
        float expected;
    };
    // Outside the vertices the curve holds its end values with no wrap, so 0 reads 100 and 7 reads
    // 500. x = 0.4 is halfway from 100 to 200. x = 0.8 is halfway along the eased span from 300 to
    // 500 and still gives 400.
    const Case cases[] = {
        {0.0f, 100.0f}, {0.2f, 100.0f}, {0.4f, 150.0f}, {0.6f, 300.0f},
        {0.8f, 400.0f}, {1.0f, 500.0f}, {7.0f, 500.0f},
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(curve_at(points, c.x), c.expected, 1e-3f) << c.x;
    }
    EXPECT_EQ(curve_at({}, 0.5f), 0.0f);
    const std::vector<WavePoint> single = {{0.5f, 3.0f, Curve::linear()}};
    EXPECT_EQ(curve_at(single, 0.9f), 3.0f);
}

} // namespace
} // namespace tunelet::synth

namespace tunelet::synth {
namespace {

TEST(FmodTwoPi, EqualsFmodBitForBit) {
    // Compares raw bits, so the sign of a zero and the last bit of the result both count. A NaN
    // only has to stay a NaN, since its bits need not match.
    const auto same = [](float x) {
        const float expected = std::fmod(x, k_two_pi);
        const float got = fmod_two_pi(x);
        if (std::isnan(expected)) {
            return std::isnan(got);
        }
        return std::memcmp(&expected, &got, sizeof got) == 0;
    };
    const float edges[] = {0.0f,
                           -0.0f,
                           k_two_pi,
                           -k_two_pi,
                           std::nextafter(k_two_pi, 0.0f),
                           std::nextafter(k_two_pi, 10.0f),
                           3.0f * k_two_pi,
                           -5.0f * k_two_pi,
                           1e-30f,
                           1.6e6f,
                           1073741824.0f,
                           3e38f,
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    for (float x : edges) {
        EXPECT_TRUE(same(x)) << x;
    }
    // Every multiple of 2π a long note passes, and random phases over nine decades.
    for (int k = -200000; k <= 200000; ++k) {
        const float x = static_cast<float>(k) * k_two_pi;
        ASSERT_TRUE(same(x)) << k;
        ASSERT_TRUE(same(std::nextafter(x, 0.0f))) << k;
    }
    std::uint32_t state = 12345;
    for (int i = 0; i < 2000000; ++i) {
        state = state * 1664525u + 1013904223u;
        float x = 0.0f;
        // Keeps the random sign and mantissa bits and sets a biased exponent of 100 to 157, so
        // magnitudes run from about 2^-27 to just under 2^31.
        std::uint32_t bits = (state & 0x807FFFFFu) | ((100u + (state >> 23) % 58u) << 23);
        std::memcpy(&x, &bits, sizeof x);
        ASSERT_TRUE(same(x)) << x;
    }
}

} // namespace
} // namespace tunelet::synth
