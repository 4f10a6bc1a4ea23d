#include "track/player/effects/apply_effects.hpp"
#include "track/player/effects/kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tunelet::track::player {
namespace {

using song::Effect;

constexpr std::uint32_t k_rate = 44100;

std::vector<float> run(std::vector<float> buffer, std::vector<Effect> chain,
                       const ParameterValues &params = {}) {
    apply_effects(buffer, chain, k_rate, params);
    return buffer;
}

// Interleaved stereo frames with the same value on both channels.
std::vector<float> both(const std::vector<float> &mono) {
    std::vector<float> out;
    for (float v : mono) {
        out.push_back(v);
        out.push_back(v);
    }
    return out;
}

std::vector<float> impulse(std::size_t frames, float value = 1.0f) {
    std::vector<float> mono(frames, 0.0f);
    mono[0] = value;
    return both(mono);
}

// A deterministic, broadband test signal in -1..1.
std::vector<float> noise(std::size_t frames) {
    std::vector<float> out(2 * frames);
    std::uint32_t state = 1;
    for (float &v : out) {
        state = state * 1103515245u + 12345u;
        v = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    return out;
}

float left(const std::vector<float> &buffer, std::size_t frame) {
    return buffer[2 * frame];
}

TEST(Filters, LowpassAtZeroHzSilences) {
    const auto out = run(noise(64), {{Effect::Lowpass{0.0f}}});
    for (float v : out) {
        ASSERT_EQ(v, 0.0f);
    }
}

TEST(Filters, LowpassFirstStepIsOneMinusThePole) {
    // g = 1 - exp(-2*pi*1000/44100); a unit step rises by g, then by g of the rest.
    const auto out = run(both({1.0f, 1.0f}), {{Effect::Lowpass{1000.0f}}});
    EXPECT_NEAR(out[0], 0.13279151f, 1e-6f);
    EXPECT_NEAR(out[1], 0.13279151f, 1e-6f);
    EXPECT_NEAR(out[2], 1.0f - (1.0f - 0.13279151f) * (1.0f - 0.13279151f), 1e-6f);
}

TEST(Filters, HighpassAtZeroHzPasses) {
    // Values whose sums are exact, so "unchanged" can be asserted bit for bit.
    const std::vector<float> in = {0.5f, -0.25f, 0.125f, 0.75f, -1.0f, 0.0f, 0.375f, -0.5f};
    EXPECT_EQ(run(in, {{Effect::Highpass{0.0f}}}), in);
    const auto arbitrary = noise(256);
    const auto out = run(arbitrary, {{Effect::Highpass{0.0f}}});
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], arbitrary[i], 1e-5f) << i;
    }
}

TEST(Filters, HighpassRemovesSteadyLevel) {
    // A constant input decays as c^n; a negative cutoff counts as 0 Hz.
    auto out = run(both(std::vector<float>(2000, 1.0f)), {{Effect::Highpass{1000.0f}}});
    EXPECT_NEAR(out[0], 1.0f - 0.13279151f, 1e-6f);
    EXPECT_LT(std::fabs(left(out, 1999)), 1e-6f);
    out = run(both({0.5f, 0.5f}), {{Effect::Highpass{-50.0f}}});
    EXPECT_EQ(out, both({0.5f, 0.5f}));
}

TEST(Filters, ParameterCutoffs) {
    struct Case {
        const char *name;
        Effect param_effect;
        ParameterValues params;
        Effect plain;
    };
    const Case cases[] = {
        {"missing parameter uses max",
         {Effect::LowpassParam{8000.0f, 400.0f, "x"}},
         {},
         {Effect::Lowpass{8000.0f}}},
        {"zero uses max",
         {Effect::LowpassParam{8000.0f, 400.0f, "x"}},
         {{"x", 0.0f}},
         {Effect::Lowpass{8000.0f}}},
        {"one uses min",
         {Effect::LowpassParam{8000.0f, 400.0f, "x"}},
         {{"x", 1.0f}},
         {Effect::Lowpass{400.0f}}},
        {"half way",
         {Effect::LowpassParam{8000.0f, 400.0f, "x"}},
         {{"x", 0.5f}},
         {Effect::Lowpass{4200.0f}}},
        {"not clamped",
         {Effect::LowpassParam{8000.0f, 400.0f, "x"}},
         {{"x", 2.0f}},
         {Effect::Lowpass{-7200.0f}}},
        {"other names ignored",
         {Effect::HighpassParam{100.0f, 2000.0f, "x"}},
         {{"y", 1.0f}},
         {Effect::Highpass{100.0f}}},
        {"highpass one uses min",
         {Effect::HighpassParam{100.0f, 2000.0f, "x"}},
         {{"x", 1.0f}},
         {Effect::Highpass{2000.0f}}},
    };
    const auto in = noise(512);
    for (const Case &c : cases) {
        EXPECT_EQ(run(in, {c.param_effect}, c.params), run(in, {c.plain})) << c.name;
    }
}

TEST(Echo, DelayZeroUsesOneFrameLineAndFeedbackIsLimited) {
    // Mix 1 outputs only the line; feedback 2 becomes 0.95.
    const auto out = run(impulse(6), {{Effect::Echo{0.0f, 2.0f, 1.0f}}});
    float expected = 1.0f;
    EXPECT_EQ(left(out, 0), 0.0f);
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(left(out, i), expected) << i;
        EXPECT_EQ(out[2 * i + 1], expected) << i;
        expected = 0.95f * expected;
    }
}

TEST(Echo, DelayInSecondsAndDryWetMix) {
    // 0.5 s is 22050 frames; mix 0.25 keeps 0.75 of the dry signal.
    const auto out = run(impulse(22051), {{Effect::Echo{0.5f, 0.0f, 0.25f}}});
    EXPECT_EQ(left(out, 0), 0.75f);
    EXPECT_EQ(left(out, 22049), 0.0f);
    EXPECT_EQ(left(out, 22050), 0.25f);
    // Negative feedback and mix count as 0: the buffer passes unchanged.
    const auto in = noise(300);
    EXPECT_EQ(run(in, {{Effect::Echo{0.001f, -1.0f, -1.0f}}}), in);
}

TEST(Echo, AbsurdDelayOnlyAttenuates) {
    // A delay far longer than the buffer never comes back within it.
    const auto out = run(both({1.0f, -0.5f, 0.25f}), {{Effect::Echo{1e30f, 0.5f, 0.5f}}});
    EXPECT_EQ(out, both({0.5f, -0.25f, 0.125f}));
}

TEST(Tremolo, DepthScalesTheSineGain) {
    // At 11025 Hz the phase steps a quarter turn per frame: gains 0.5, 1, 0.5, 0.
    const auto out = run(both({1.0f, 1.0f, 1.0f, 1.0f}), {{Effect::Tremolo{11025.0f, 1.0f}}});
    EXPECT_EQ(left(out, 0), 0.5f);
    EXPECT_EQ(left(out, 1), 1.0f);
    EXPECT_NEAR(left(out, 2), 0.5f, 1e-6f);
    EXPECT_NEAR(left(out, 3), 0.0f, 1e-6f);
    EXPECT_EQ(out[7], left(out, 3));

    const auto in = noise(100);
    EXPECT_EQ(run(in, {{Effect::Tremolo{5.0f, 0.0f}}}), in);
    EXPECT_EQ(run(both({1.0f}), {{Effect::Tremolo{5.0f, 0.5f}}}), both({0.75f}));
    EXPECT_EQ(run(both({1.0f}), {{Effect::Tremolo{5.0f, 7.0f}}}), both({0.5f}));
}

TEST(Tremolo, KeepsItsRateLateInALongLayer) {
    // Ninety seconds of ones at 5.3 Hz and full depth: each frame becomes its gain. The first
    // frames follow the float running sum bit for bit; late frames follow the exact phase,
    // where a float sum would have drifted by most of a cycle.
    const float rate = 5.3f;
    const std::size_t frames = 90 * std::size_t{k_rate};
    const auto out = run(std::vector<float>(2 * frames, 1.0f), {{Effect::Tremolo{rate, 1.0f}}});
    const float step = (rate * 6.2831855f) / static_cast<float>(k_rate);
    float phase = 0.0f;
    for (std::size_t i = 0; i < effects::k_float_tremolo_frames; ++i) {
        ASSERT_EQ(left(out, i), std::fma(0.5f, std::sin(phase), 0.5f) * 1.0f + 0.0f) << i;
        ASSERT_EQ(out[2 * i + 1], left(out, i)) << i;
        phase += step;
    }
    // From there the phase goes on from the float sum, step by step without rounding.
    double worst = 0.0;
    for (std::size_t i = frames - k_rate; i < frames; ++i) {
        const double steps = static_cast<double>(i - effects::k_float_tremolo_frames);
        const double exact = 0.5 + 0.5 * std::sin(phase + steps * step);
        worst = std::max(worst, std::fabs(static_cast<double>(left(out, i)) - exact));
    }
    EXPECT_LT(worst, 1e-5);
}

TEST(Bitcrusher, RoundsToPowersOfTwoLevels) {
    struct Case {
        std::uint8_t bits;
        float in;
        float out;
    };
    const Case cases[] = {
        {1, 0.3f, 0.5f},
        {1, 0.2f, 0.0f},
        {1, 0.25f, 0.5f},
        {1, -0.25f, -0.5f},
        {0, 0.3f, 0.5f},
        {2, 0.3f, 0.25f},
        {2, -0.4f, -0.5f},
        {1, 2.0f, 2.0f},
        {16, 0.3f, 19661.0f / 65536.0f},
        {200, 0.3f, 19661.0f / 65536.0f},
    };
    for (const Case &c : cases) {
        // An odd length: the bitcrusher works on every value, not on frames.
        const auto out = run({c.in, c.in, c.in}, {{Effect::Bitcrusher{c.bits}}});
        EXPECT_EQ(out, std::vector<float>(3, c.out)) << int(c.bits) << " bits, " << c.in;
    }
}

TEST(Compressor, ThresholdOneLeavesFullScaleAlone) {
    auto in = noise(1000);
    in[10] = 1.0f;
    in[11] = -1.0f;
    EXPECT_EQ(run(in, {{Effect::Compressor{1.0f, 4.0f, 0.005f, 0.1f}}}), in);
}

TEST(Compressor, GainMovesTowardTheTarget) {
    // Level 1 over threshold 0.5 at ratio 2: target gain 0.75, reached by e = exp(-1/220.5).
    const auto out = run(both({1.0f, 1.0f}), {{Effect::Compressor{0.5f, 2.0f, 0.005f, 0.1f}}});
    EXPECT_NEAR(left(out, 0), 0.75113122f, 1e-6f);
    EXPECT_NEAR(left(out, 1), 0.75f, 1e-5f);
    // The louder channel sets the gain for both.
    const auto mixed = run({0.1f, 1.0f}, {{Effect::Compressor{0.5f, 2.0f, 0.005f, 0.1f}}});
    EXPECT_NEAR(mixed[0], 0.075113122f, 1e-7f);
    // Silence stays silent and finite.
    EXPECT_EQ(run(both({0.0f, 0.0f}), {{Effect::Compressor{0.0f, 4.0f, 0.0f, 0.0f}}}),
              both({0.0f, 0.0f}));
}

TEST(Eq, ZeroDecibelsIsBitIdentical) {
    auto in = noise(500);
    in.push_back(0.3f); // a trailing odd value
    EXPECT_EQ(run(in, {{Effect::Eq{0.0f, 0.0f, 300.0f, 3000.0f}}}), in);
}

TEST(Eq, BandsTakeTheirGains) {
    // A steady level is all low band; a signal flipping every frame is all high band.
    const auto steady =
        run(both(std::vector<float>(4000, 0.5f)), {{Effect::Eq{6.0f, 0.0f, 300.0f, 3000.0f}}});
    EXPECT_NEAR(left(steady, 3999), 0.99763116f, 1e-5f);
    std::vector<float> flip(4000);
    for (std::size_t i = 0; i < flip.size(); ++i) {
        flip[i] = i % 2 == 0 ? 0.5f : -0.5f;
    }
    const auto high = run(both(flip), {{Effect::Eq{0.0f, -6.0f, 300.0f, 3000.0f}}});
    // The one-pole low band still lets a little of it through, at the 1650 Hz crossover
    // k = 0.2096 and a steady amplitude of 0.5k/(2 - k) in opposite phase.
    const float k = 1.0f - std::exp(-6.2831855f * 1650.0f / 44100.0f);
    const float leak = 0.5f * k / (2.0f - k);
    EXPECT_NEAR(std::fabs(left(high, 3999)), 0.5f * 0.50118723f + (1.0f - 0.50118723f) * leak,
                1e-5f);
}

TEST(Reverb, MixZeroLeavesValuesUnchanged) {
    const auto in = noise(3000);
    EXPECT_EQ(run(in, {{Effect::Reverb{0.8f, 0.9f, 0.0f, 0.02f}}}), in);
}

TEST(Reverb, FirstReflectionAfterTheShortestLine) {
    // Room size 1 gives lines of 1553..1613 frames; the impulse returns through line 0 first.
    const auto out = run(impulse(1600), {{Effect::Reverb{1.0f, 0.5f, 1.0f, 0.0f}}});
    for (std::size_t i = 0; i < 1553; ++i) {
        ASSERT_EQ(left(out, i), 0.0f) << i;
    }
    EXPECT_EQ(left(out, 1553), 0.25f);
    EXPECT_EQ(out[2 * 1553 + 1], 0.25f);
    // Room size 0 scales the lines to a tenth: 155 frames.
    const auto small = run(impulse(200), {{Effect::Reverb{0.0f, 0.5f, 1.0f, 0.0f}}});
    EXPECT_EQ(left(small, 154), 0.0f);
    EXPECT_EQ(left(small, 155), 0.25f);
}

TEST(Reverb, PredelayDelaysTheNetworkByWholeFrames) {
    // 0.01 s is 441 values, rounded down to 440: the network hears the input 220 frames late.
    const auto in = noise(4000);
    const auto direct = run(in, {{Effect::Reverb{0.5f, 0.7f, 1.0f, 0.0f}}});
    const auto late = run(in, {{Effect::Reverb{0.5f, 0.7f, 1.0f, 0.01f}}});
    for (std::size_t i = 0; i + 2 * 220 < in.size(); ++i) {
        ASSERT_EQ(late[i + 2 * 220], direct[i]) << i;
    }
    // Less than one frame of predelay is none at all.
    EXPECT_EQ(run(in, {{Effect::Reverb{0.5f, 0.7f, 1.0f, 1.0f / 44100.0f}}}), direct);
}

TEST(Chain, AppliesEffectsInOrderAndSkipsUnresolved) {
    // Depth 1 at rate 0 halves everything.
    const Effect half{Effect::Tremolo{0.0f, 1.0f}};
    const Effect crush{Effect::Bitcrusher{1}};
    EXPECT_EQ(run(both({0.6f}), {half, crush}), both({0.5f}));
    EXPECT_EQ(run(both({0.6f}), {crush, half}), both({0.25f}));

    const auto in = noise(100);
    EXPECT_EQ(run(in, {{Effect::DelaySync{1.0f, 0.5f, 0.5f}}, {Effect::NamedReverb{"hall"}}}), in);
}

TEST(Chain, FrameEffectsLeaveATrailingOddValue) {
    const std::vector<Effect> frame_effects = {
        {Effect::Lowpass{0.0f}},
        {Effect::Highpass{500.0f}},
        {Effect::Echo{0.0f, 0.5f, 1.0f}},
        {Effect::Tremolo{3.0f, 1.0f}},
        {Effect::Compressor{0.0f, 10.0f, 0.0f, 0.0f}},
        {Effect::Eq{-12.0f, 6.0f, 300.0f, 3000.0f}},
        {Effect::Reverb{0.5f, 0.7f, 1.0f, 0.01f}},
    };
    for (const Effect &effect : frame_effects) {
        const auto out = run({0.5f, 0.5f, 0.5f, 0.5f, 0.7f}, {effect});
        EXPECT_EQ(out.back(), 0.7f) << effect.kind.index();
    }
    EXPECT_TRUE(run({}, frame_effects).empty());
}

} // namespace
} // namespace tunelet::track::player
