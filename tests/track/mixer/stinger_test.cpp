#include "track/mixer/master_mix.hpp"

#include "track/mixer/mix_rig.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunelet::track::mixer {
namespace {

using mix_test::layer;
using mix_test::make_rig;
using mix_test::MixRig;
using mix_test::MixSetup;
using mix_test::pull_frames;

// A mix that never ends by itself: one looping frame of silence.
MixRig silent_rig() {
    return make_rig(MixSetup().with_layers({layer({0.0f, 0.0f}, 0)}));
}

// Frames at which the left channel is not silent.
std::vector<std::size_t> sounding_frames(const std::vector<float> &out) {
    std::vector<std::size_t> frames;
    for (std::size_t i = 0; i < out.size(); i += 2) {
        if (out[i] != 0.0f) {
            frames.push_back(i / 2);
        }
    }
    return frames;
}

TEST(Stinger, StartsAtItsFrame) {
    struct Case {
        std::string name;
        std::int64_t offset; // at_frame relative to the position when sent
        std::vector<std::size_t> sounding;
    };
    // Sent at position 5; two frames long.
    const Case cases[] = {
        {"ten frames ahead", 10, {15, 16}},
        {"one frame ahead", 1, {6, 7}},
        {"now", 0, {5, 6}},
        {"in the past starts at the next frame", -4, {5, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = silent_rig();
        pull_frames(*rig.mix, 10);
        ASSERT_EQ(rig.shared->frames(), 5u);
        const auto at = static_cast<std::uint64_t>(5 + c.offset);
        ASSERT_TRUE(rig.stinger_tx.send({{0.25f, -0.25f, 0.5f, -0.5f}, at}));

        std::vector<float> out(10, 0.0f);
        const std::vector<float> rest = pull_frames(*rig.mix, 40);
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_EQ(sounding_frames(out), c.sounding);
        const std::size_t first = c.sounding.front();
        EXPECT_EQ(out[2 * first + 1], -0.25f);
        EXPECT_EQ(out[2 * first + 2], 0.5f);
        EXPECT_EQ(out[2 * first + 3], -0.5f);
        EXPECT_TRUE(rig.mix->stingers().empty());
    }
}

TEST(Stinger, PlaysAtUnitGainOverTheLayersBeforeTheMasterVolume) {
    // Layer: 0.25 at volume 0.5. Two overlapping stingers add on top of it, whatever the layer
    // volume; the master volume then scales the whole sum.
    auto rig = make_rig(
        MixSetup().with_layers({layer({0.25f, 0.25f}, 0)}).with_targets({0.5f}).with_master(2.0f));
    ASSERT_TRUE(rig.stinger_tx.send({{0.125f, 0.125f, 0.125f, 0.125f}, 0}));
    ASSERT_TRUE(rig.stinger_tx.send({{0.0625f, -0.0625f}, 1}));
    EXPECT_EQ(pull_frames(*rig.mix, 8),
              (std::vector<float>{0.5f, 0.5f, 0.625f, 0.375f, 0.25f, 0.25f, 0.25f, 0.25f}));
}

TEST(Stinger, FinishedBuffersGoBackToTheSender) {
    auto rig = silent_rig();
    std::vector<float> samples = {0.25f, 0.25f, 0.5f, 0.5f};
    const float *data = samples.data();
    ASSERT_TRUE(rig.stinger_tx.send({std::move(samples), 0}));
    EXPECT_EQ(rig.stinger_tx.in_flight(), 1u);

    pull_frames(*rig.mix, 4);
    // Still listed: a stinger is found finished on the frame after its last one.
    EXPECT_EQ(rig.mix->stingers().size(), 1u);
    EXPECT_FALSE(rig.stinger_tx.take_spent().has_value());
    pull_frames(*rig.mix, 2);
    EXPECT_TRUE(rig.mix->stingers().empty());

    // The very buffer that was sent: nothing was copied or freed on the way.
    const auto spent = rig.stinger_tx.take_spent();
    ASSERT_TRUE(spent.has_value());
    EXPECT_EQ(spent->data(), data);
    EXPECT_EQ(spent->size(), 4u);
    EXPECT_EQ(rig.stinger_tx.in_flight(), 0u);
}

TEST(Stinger, FinishedOnesLeaveInOrder) {
    auto rig = silent_rig();
    // Lengths 1, 3 and 2 frames, all starting now.
    ASSERT_TRUE(rig.stinger_tx.send({{0.125f, 0.125f}, 0}));
    ASSERT_TRUE(rig.stinger_tx.send({{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f}, 0}));
    ASSERT_TRUE(rig.stinger_tx.send({{0.5f, 0.5f, 0.5f, 0.5f}, 0}));
    pull_frames(*rig.mix, 4);
    ASSERT_EQ(rig.mix->stingers().size(), 2u);
    EXPECT_EQ(rig.mix->stingers()[0].samples.front(), 0.25f);
    EXPECT_EQ(rig.mix->stingers()[1].samples.front(), 0.5f);
    EXPECT_EQ(rig.stinger_tx.take_spent()->front(), 0.125f);
}

TEST(Stinger, EmptyOneLeavesWithoutASound) {
    auto rig = silent_rig();
    ASSERT_TRUE(rig.stinger_tx.send({{}, 0}));
    ASSERT_TRUE(rig.stinger_tx.send({{0.5f}, 0})); // half a frame: nothing to play either
    EXPECT_EQ(pull_frames(*rig.mix, 2), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_TRUE(rig.mix->stingers().empty());
    rig.stinger_tx.reclaim();
    EXPECT_EQ(rig.stinger_tx.in_flight(), 0u);
}

} // namespace
} // namespace tunelet::track::mixer
