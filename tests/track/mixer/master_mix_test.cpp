/*
 * Tests the output rules of MasterMix: soft clip at the master stage, the fixed stereo 44.1 kHz
 * format, when a mix ends, hold, the start frame, one-pole volume smoothing, loop regions, and
 * what seek moves and what it keeps. Each case builds a rig from a MixSetup, pulls through
 * pull_frames, whose limit counts interleaved values, and compares the result with expected
 * buffers built from the layer data with frames_of, silence and concat. The shared block's frame
 * counter is checked next to the output, because it is the mix's clock.
 */
#include "track/mixer/master_mix.hpp"

#include "track/mixer/mix_rig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tunelet::track::mixer {
namespace {

using mix_test::layer;
using mix_test::make_rig;
using mix_test::MixSetup;
using mix_test::pull_frames;
using mix_test::ramp;

constexpr std::uint64_t k_max_u64 = std::numeric_limits<std::uint64_t>::max();

// The given frames of an interleaved buffer, one after the other.
std::vector<float> frames_of(const std::vector<float> &samples, std::vector<std::size_t> frames) {
    std::vector<float> out;
    for (std::size_t frame : frames) {
        out.push_back(samples[2 * frame]);
        out.push_back(samples[2 * frame + 1]);
    }
    return out;
}

std::vector<float> silence(std::size_t frames) {
    return std::vector<float>(2 * frames, 0.0f);
}

std::vector<float> concat(std::vector<float> a, const std::vector<float> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SoftClip, BendsAboveTheKneeAndNeverPassesOne) {
    struct Case {
        float in;
        float expected;
        float tolerance;
    };
    // Up to 0.8 in magnitude the input passes unchanged; beyond that the curve bends toward 1 and
    // is exactly 1 in magnitude by 3 and for infinities.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},
        {0.5f, 0.5f, 0.0f},
        {0.8f, 0.8f, 0.0f},
        {-0.8f, -0.8f, 0.0f},
        // Within one unit in the last place of the single-precision formula's result.
        {1.0f, 0.952318847f, 6e-8f},
        {-1.0f, -0.952318847f, 6e-8f},
        {0.9f, 0.892423391f, 6e-8f},
        {2.0f, 0.999997556f, 6e-8f},
        {-3.0f, -1.0f, 0.0f},
        {std::numeric_limits<float>::infinity(), 1.0f, 0.0f},
        {-std::numeric_limits<float>::infinity(), -1.0f, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        const float out = soft_clip(c.in);
        if (c.tolerance == 0.0f) {
            EXPECT_EQ(out, c.expected);
        } else {
            EXPECT_NEAR(out, c.expected, c.tolerance);
        }
        EXPECT_LE(std::fabs(out), 1.0f);
    }
    // The output never carries a NaN: one that reaches the master stage is silence.
    EXPECT_EQ(soft_clip(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // Just above the knee the curve starts with slope 1: no step at 0.8.
    EXPECT_NEAR(soft_clip(0.80001f), 0.80001f, 1e-6f);
}

TEST(MasterMix, DeclaresStereoAtTheMixRate) {
    EXPECT_EQ(MasterMix::channels(), 2);
    EXPECT_EQ(MasterMix::sample_rate(), 44100u);
    // No total length: the mix is open-ended.
    EXPECT_FALSE(MasterMix::total_frames().has_value());
}

TEST(MasterMix, MasterVolumeThenSoftClip) {
    auto rig =
        make_rig(MixSetup().with_layers({layer({0.5f, -1.5f, 1.0f, -0.2f})}).with_master(2.0f));
    const std::vector<float> out = pull_frames(*rig.mix, 10);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_NEAR(out[0], 0.9523188f, 1e-6f);
    EXPECT_EQ(out[1], -1.0f);
    EXPECT_NEAR(out[2], 0.999998f, 1e-6f);
    EXPECT_EQ(out[3], -0.4f);
}

TEST(MasterMix, PlaysUntilItsLayersRunOut) {
    const std::vector<float> six = ramp(6);
    const std::vector<float> three = {0.125f, 0.25f, 0.375f};
    struct Case {
        std::string name;
        MixSetup setup;
        std::size_t most;
        std::vector<float> expected;
    };
    // A mix ends once every layer is exhausted and no handoff frame lies ahead. An odd final value
    // never forms a frame. A looping layer returns to its own loop start: value 2 of six is frame
    // 1. Layers sum frame by frame.
    const std::vector<Case> cases = {
        {"no layers ends at once", MixSetup(), 10, {}},
        {"no layers plays silence up to a handoff frame ahead", MixSetup().with_handoff(3), 20,
         silence(3)},
        {"odd length never plays its last value",
         MixSetup().with_layers({layer(three)}),
         10,
         {0.125f, 0.25f}},
        {"odd looping buffer skips its last value on every turn",
         MixSetup().with_layers({layer(three, 0)}),
         8,
         {0.125f, 0.25f, 0.125f, 0.25f, 0.125f, 0.25f, 0.125f, 0.25f}},
        {"a looping layer returns to its own loop start", MixSetup().with_layers({layer(six, 2)}),
         10, frames_of(six, {0, 1, 2, 1, 2})},
        {"a loop shorter than a frame does not loop",
         MixSetup().with_layers({layer(three, 2)}),
         10,
         {0.125f, 0.25f}},
        {"a cursor beyond the buffer is exhausted",
         MixSetup().with_layers({layer(six, {}, 1000)}),
         10,
         {}},
        {"the longest layer decides", MixSetup().with_layers({layer({0.25f, 0.25f}), layer(six)}),
         20, concat({0.25f + six[0], 0.25f + six[1]}, frames_of(six, {1, 2}))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = make_rig(c.setup);
        EXPECT_EQ(pull_frames(*rig.mix, c.most), c.expected);
        // pull_frames stopping short means the mix ended, and it must report ended afterwards.
        if (c.expected.size() < c.most) {
            EXPECT_TRUE(mix_test::ended(*rig.mix)) << "an ended mix stays ended";
        }
    }
}

TEST(MasterMix, HoldKeepsCountingSilentFrames) {
    const std::vector<float> two = ramp(4);
    auto rig = make_rig(MixSetup().with_layers({layer(two)}).with_hold());
    // Two frames of the layer, then eight silent frames: hold makes the clock count all ten.
    EXPECT_EQ(pull_frames(*rig.mix, 20), concat(two, silence(8)));
    EXPECT_EQ(rig.shared->frames(), 10u);
    EXPECT_EQ(rig.mix->position(), 10u);

    rig.shared->set_hold(false);
    // Without hold, an exhausted mix ends at once; the pull writes nothing and the clock stays at
    // 10.
    EXPECT_TRUE(mix_test::ended(*rig.mix));
    std::vector<float> block(8, -1.0f);
    EXPECT_EQ(rig.mix->pull(block), 0u);
    EXPECT_EQ(rig.shared->frames(), 10u);
}

TEST(MasterMix, StartFrameSetsTheClock) {
    auto rig = make_rig(MixSetup().with_layers({layer(ramp(8), {}, 4)}).with_start(500));
    // The start frame sets the clock before any pull; one frame moves it to 501.
    EXPECT_EQ(rig.shared->frames(), 500u);
    // The layer's own cursor is where playback starts; the mix does not move it.
    EXPECT_EQ(pull_frames(*rig.mix, 2), (std::vector<float>{5 / 4096.0f, 6 / 4096.0f}));
    EXPECT_EQ(rig.shared->frames(), 501u);
}

TEST(MasterMix, VolumesGlideOnePolePerFrame) {
    // Layer 0 starts silent (target 0) and is then asked for 1.0; layer 1 has no target volume
    // in the shared block and plays at 1.0.
    const std::vector<float> constant(20, 0.5f);
    const std::vector<float> quiet(20, 0.125f);
    auto rig =
        make_rig(MixSetup().with_layers({layer(constant), layer(quiet)}).with_targets({0.0f}));
    EXPECT_EQ(rig.mix->volumes(), (std::vector<float>{0.0f, 1.0f}));
    ASSERT_TRUE(rig.shared->set_target_volume(0, 1.0f));
    // Layer 1 has no target slot, so setting it fails and the layer stays at 1.0.
    EXPECT_FALSE(rig.shared->set_target_volume(1, 0.0f));

    const std::vector<float> out = pull_frames(*rig.mix, 20);
    ASSERT_EQ(out.size(), 20u);
    float volume = 0.0f;
    for (std::size_t frame = 0; frame < 10; ++frame) {
        // Each frame the volume moves 0.005 of the way to its target before it is used, so frame 0
        // already plays at 0.005, not 0.
        volume = volume + (1.0f - volume) * 0.005f;
        const float expected = (0.0f + 0.5f * volume) + 0.125f * 1.0f;
        EXPECT_EQ(out[2 * frame], expected) << "frame " << frame;
        EXPECT_EQ(out[2 * frame + 1], expected) << "frame " << frame;
    }
    EXPECT_EQ(rig.mix->volumes()[0], volume);
}

TEST(MasterMix, LoopRegionReplaysFromItsStartFrame) {
    const std::vector<float> eight = ramp(16);
    const std::vector<float> short_loop = ramp(6);
    struct Case {
        std::string name;
        MixerLayer layer;
        LoopRegion region;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"plain layer", layer(eight), {2, 5}, frames_of(eight, {0, 1, 2, 3, 4, 2, 3, 4, 2, 3})},
        // At frame 7 the region restarts at frame 4, i.e. sample 8, past the layer's 6 values:
        // wrapped into the layer's loop (from sample 2) that is sample 4, its frame 2.
        {"looping layer shorter than the region start",
         layer(short_loop, 2),
         {4, 7},
         frames_of(short_loop, {0, 1, 2, 1, 2, 1, 2, 2, 1, 2})},
        // Exhausted layers do not end a looping mix.
        {"plain layer shorter than the region start",
         layer(short_loop),
         {4, 6},
         concat(short_loop, silence(7))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = make_rig(MixSetup().with_layers({c.layer}).with_loop(c.region));
        EXPECT_EQ(pull_frames(*rig.mix, 20), c.expected);
        // The clock never passes the region's end frame.
        EXPECT_LE(rig.shared->frames(), c.region.end_frame);
    }
}

TEST(MasterMix, SeekMovesEveryLayerAndTheClock) {
    // 1000 frames; the looping one loops from frame 200 (sample 400).
    const std::vector<float> long_ramp = ramp(2000);
    struct Case {
        std::string name;
        MixerLayer layer;
        bool hold;
        double seconds;
        std::uint64_t frame;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"inside the layer", layer(long_ramp), false, 1.0 / 64.0, 689, frames_of(long_ramp, {689})},
        // Sample 44,100 of a looping layer of 2,000 values looping from 400:
        // 400 + (44,100 - 2,000) mod 1,600 = 900, i.e. frame 450.
        {"past a looping layer wraps into its loop", layer(long_ramp, 400), false, 0.5, 22050,
         frames_of(long_ramp, {450})},
        {"past a plain layer leaves it exhausted", layer(long_ramp), false, 0.5, 22050, {}},
        {"past a plain layer with hold plays silence", layer(long_ramp), true, 0.5, 22050,
         silence(1)},
        {"before zero is zero", layer(long_ramp), false, -2.0, 0, frames_of(long_ramp, {0})},
        {"not a number is zero", layer(long_ramp), false, std::numeric_limits<double>::quiet_NaN(),
         0, frames_of(long_ramp, {0})},
        {"beyond the clock's range saturates", layer(long_ramp, 400), true, 1e300, k_max_u64, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = make_rig(MixSetup().with_layers({c.layer}).with_hold(c.hold));
        // One frame is pulled first, so every seek starts from a moved state.
        ASSERT_EQ(pull_frames(*rig.mix, 2).size(), 2u);
        rig.mix->seek(c.seconds);
        EXPECT_EQ(rig.mix->position(), c.frame);
        EXPECT_EQ(rig.shared->frames(), c.frame);
        if (c.frame != k_max_u64) {
            EXPECT_EQ(pull_frames(*rig.mix, 2), c.expected);
        } else {
            // The clock stays at its top instead of wrapping to 0.
            EXPECT_EQ(pull_frames(*rig.mix, 4).size(), 4u);
            EXPECT_EQ(rig.mix->position(), k_max_u64);
        }
    }
}

TEST(MasterMix, SeekKeepsStingersAndSmoothedVolumes) {
    auto rig = make_rig(MixSetup()
                            .with_layers({layer(std::vector<float>(400, 0.25f))})
                            .with_targets({0.0f})
                            .with_hold());
    rig.shared->set_target_volume(0, 1.0f);
    ASSERT_TRUE(rig.stinger_tx.send({{0.5f, 0.5f, 0.5f, 0.5f}, 0}));
    pull_frames(*rig.mix, 2);
    const float volume = rig.mix->volumes()[0];
    rig.mix->seek(0.0);
    EXPECT_EQ(rig.mix->volumes()[0], volume);
    ASSERT_EQ(rig.mix->stingers().size(), 1u);
    // The seek does not reset smoothing: the glide goes on from the same volume. The stinger's
    // second frame still plays after the seek, at 0.5 on top of the layer.
    const float next_volume = volume + (1.0f - volume) * 0.005f;
    const float expected = 0.25f * next_volume + 0.5f;
    EXPECT_EQ(pull_frames(*rig.mix, 2), (std::vector<float>{expected, expected}));
}

} // namespace
} // namespace tunelet::track::mixer
