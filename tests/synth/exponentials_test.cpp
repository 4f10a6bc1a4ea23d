#include "synth/exponentials.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tunelet::synth {
namespace {

constexpr float k_inf = std::numeric_limits<float>::infinity();

// The float nearest the true value, from long double precision.
float nearest_exp2(float y) {
    return static_cast<float>(std::exp2(static_cast<long double>(y)));
}
float nearest_exp(float x) {
    return static_cast<float>(std::exp(static_cast<long double>(x)));
}

std::int64_t ulps_apart(float a, float b) {
    const auto key = [](float v) {
        const auto bits = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(v));
        return bits >= 0x80000000 ? 0x80000000 - bits : bits;
    };
    return std::llabs(key(a) - key(b));
}

TEST(Exponentials, ExactValuesAndLimits) {
    struct Case {
        float y;
        float expected;
    };
    const Case cases[] = {
        {0.0f, 1.0f},          {-0.0f, 1.0f},
        {1.0f, 2.0f},          {-1.0f, 0.5f},
        {12.0f / 12.0f, 2.0f}, {127.0f, 0x1p127f},
        {-126.0f, 0x1p-126f},  {-149.0f, std::numeric_limits<float>::denorm_min()},
        {-150.0f, 0.0f}, // halfway to the smallest float: ties to even
        {128.0f, k_inf},       {1e30f, k_inf},
        {-1e30f, 0.0f},        {k_inf, k_inf},
        {-k_inf, 0.0f},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(exp2_of(c.y), c.expected) << c.y;
    }
    for (int k = -149; k <= 127; ++k) {
        EXPECT_EQ(exp2_of(static_cast<float>(k)), std::ldexp(1.0f, k)) << k;
    }
    EXPECT_TRUE(std::isnan(exp2_of(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(exp_of(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(exp_of(0.0f), 1.0f);
    EXPECT_EQ(exp_of(1.0f), 2.7182817f);
    EXPECT_EQ(exp_of(-k_inf), 0.0f);
    EXPECT_EQ(exp_of(100.0f), k_inf);
}

TEST(Exponentials, NearestFloatOverTheWholeRange) {
    // Every float in the range was checked once against the long double value: three were one
    // unit apart (true values within 1e-15 of halfway). A million random ones, through both the
    // single and the block functions, must all agree to that unit, and all but a few exactly.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> over2(-150.0f, 128.0f);
    std::uniform_real_distribution<float> over_e(-104.0f, 88.7f);
    std::uniform_real_distribution<float> small(-0.3f, 0.3f); // where the pitch and filter live
    const std::size_t count = 1000000;
    std::vector<float> ys(count);
    std::vector<float> xs(count);
    for (std::size_t i = 0; i < count; ++i) {
        ys[i] = i % 2 ? over2(random) : small(random) * 12.0f;
        xs[i] = i % 2 ? over_e(random) : small(random) * -3.0f;
    }
    std::vector<float> blocks2(count);
    std::vector<float> blocks(count);
    exp2_block(ys, blocks2);
    exp_block(xs, blocks);
    int inexact = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float y = ys[i];
        const float x = xs[i];
        ASSERT_EQ(std::bit_cast<std::uint32_t>(blocks2[i]),
                  std::bit_cast<std::uint32_t>(exp2_of(y)))
            << std::hexfloat << y;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(blocks[i]), std::bit_cast<std::uint32_t>(exp_of(x)))
            << std::hexfloat << x;
        ASSERT_LE(ulps_apart(blocks2[i], nearest_exp2(y)), 1) << std::hexfloat << y;
        ASSERT_LE(ulps_apart(blocks[i], nearest_exp(x)), 1) << std::hexfloat << x;
        inexact += (blocks2[i] != nearest_exp2(y)) + (blocks[i] != nearest_exp(x));
    }
    EXPECT_LE(inexact, 2);
}

TEST(Exponentials, BlocksEqualSingleValuesBitForBit) {
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-200.0f, 200.0f);
    std::vector<float> xs(1003);
    for (float &x : xs) {
        x = value(random) / (random() % 2 ? 1.0f : 100.0f);
    }
    // Groups of eight that hold a value outside the vector path's range.
    xs[3] = std::numeric_limits<float>::quiet_NaN();
    xs[12] = k_inf;
    xs[21] = -k_inf;
    xs[30] = 500.0f;
    for (std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{8}, xs.size()}) {
        const std::span<const float> in(xs.data(), length);
        std::vector<float> two(length);
        std::vector<float> natural(length);
        exp2_block(in, two);
        exp_block(in, natural);
        for (std::size_t i = 0; i < length; ++i) {
            const float x = xs[i];
            EXPECT_EQ(std::bit_cast<std::uint32_t>(two[i]),
                      std::bit_cast<std::uint32_t>(exp2_of(x)))
                << x;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(natural[i]),
                      std::bit_cast<std::uint32_t>(exp_of(x)))
                << x;
        }
    }
    // In place, as the voice uses it.
    std::vector<float> in_place(xs.begin(), xs.begin() + 64);
    exp2_block(in_place, in_place);
    for (std::size_t i = 0; i < in_place.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(in_place[i]),
                  std::bit_cast<std::uint32_t>(exp2_of(xs[i])));
    }
}

} // namespace
} // namespace tunelet::synth
