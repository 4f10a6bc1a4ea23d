#include "track/mixer/master_mix.hpp"

#include "track/mixer/mix_rig.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tunelet::track::mixer {
namespace {

using mix_test::layer;
using mix_test::make_rig;
using mix_test::MixSetup;
using mix_test::pull_frames;
using mix_test::ramp;

std::vector<float> concat(std::vector<float> a, const std::vector<float> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<float> first_values(const std::vector<float> &v, std::size_t count) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(count)};
}

TEST(Handoff, SwitchesAtTheExactFrameWithoutAGap) {
    const std::vector<float> song_a = ramp(12);      // 6 frames, outlasting its handoff frame
    const std::vector<float> song_b = ramp(8, 0.5f); // 4 frames
    auto a = make_rig(MixSetup().with_layers({layer(song_a)}).with_handoff(3));
    auto b = make_rig(MixSetup().with_layers({layer(song_b)}).with_start(40));
    ASSERT_TRUE(a.mix_tx.send(std::move(b.mix)));

    // Frames 0..2 of the first song, then the next song from its first frame to its end.
    EXPECT_EQ(pull_frames(*a.mix, 100), concat(first_values(song_a, 6), song_b));
    EXPECT_EQ(a.mix->shared(), b.shared);
    EXPECT_EQ(a.shared->frames(), 3u);
    EXPECT_EQ(b.shared->frames(), 44u);

    // Nothing reaches the replaced mix any more; the new one still listens.
    EXPECT_FALSE(a.stinger_tx.is_connected());
    EXPECT_FALSE(a.mix_tx.is_connected());
    EXPECT_TRUE(b.stinger_tx.is_connected());
    EXPECT_TRUE(b.mix_tx.is_connected());
    const auto refused = a.stinger_tx.send({{0.25f, 0.25f}, 7});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, SendFailure::disconnected);
    EXPECT_EQ(refused.error().value.samples.size(), 2u);
    EXPECT_EQ(refused.error().value.at_frame, 7u);

    // The replaced mix came back through the new mix's channel; it is freed there, on this
    // thread, along with its hold on the first song's shared block.
    EXPECT_EQ(a.shared.use_count(), 2);
    b.mix_tx.reclaim();
    EXPECT_EQ(a.shared.use_count(), 1);
}

TEST(Handoff, IsRetriedOnEveryFrameUntilTheNextMixArrives) {
    const std::vector<float> song_a = ramp(4); // 2 frames
    const std::vector<float> song_b = ramp(4, 0.5f);
    auto a = make_rig(MixSetup().with_layers({layer(song_a)}).with_handoff(2).with_hold());
    auto b = make_rig(MixSetup().with_layers({layer(song_b)}));

    // Past the handoff frame with nothing there yet: the held mix plays silence and counts.
    EXPECT_EQ(pull_frames(*a.mix, 10), concat(song_a, std::vector<float>(6, 0.0f)));
    EXPECT_EQ(a.shared->frames(), 5u);
    ASSERT_TRUE(a.mix_tx.send(std::move(b.mix)));
    EXPECT_EQ(pull_frames(*a.mix, 100), song_b);
    // The old clock stops where the switch happened; the new song counts its own frames.
    EXPECT_EQ(a.shared->frames(), 5u);
    EXPECT_EQ(b.shared->frames(), 2u);
}

TEST(Handoff, WithoutHoldTheMixEndsWhenNothingHasArrived) {
    auto a = make_rig(MixSetup().with_layers({layer(ramp(4))}).with_handoff(4));
    // Two frames of the layer, silence up to the handoff frame, then the end.
    EXPECT_EQ(pull_frames(*a.mix, 100).size(), 8u);
    EXPECT_EQ(a.shared->frames(), 4u);
}

TEST(Handoff, NeverFromAMixThatLoops) {
    const std::vector<float> song_a = ramp(4);
    auto a = make_rig(MixSetup().with_layers({layer(song_a)}).with_loop({0, 2}).with_handoff(0));
    auto b = make_rig(MixSetup().with_layers({layer(ramp(4, 0.5f))}));
    ASSERT_TRUE(a.mix_tx.send(std::move(b.mix)));
    EXPECT_EQ(pull_frames(*a.mix, 12), concat(concat(song_a, song_a), song_a));
    EXPECT_EQ(a.mix->shared(), a.shared);
}

TEST(Handoff, TheNewMixComputesTheSwitchFrameFromItsOwnState) {
    // The second mix is already due to hand over when it takes over, and a third one is waiting
    // for it: the switch frame comes from the third.
    const std::vector<float> song_c = ramp(4, 0.25f);
    auto a = make_rig(MixSetup().with_layers({layer(ramp(4))}).with_handoff(1));
    auto b = make_rig(MixSetup().with_layers({layer(ramp(4, 0.5f))}).with_handoff(0));
    auto c = make_rig(MixSetup().with_layers({layer(song_c)}));
    ASSERT_TRUE(b.mix_tx.send(std::move(c.mix)));
    ASSERT_TRUE(a.mix_tx.send(std::move(b.mix)));
    EXPECT_EQ(pull_frames(*a.mix, 100), concat(first_values(ramp(4), 2), song_c));
    EXPECT_EQ(a.mix->shared(), c.shared);
    // Each replaced mix waits in its successor's channel.
    EXPECT_EQ(a.shared.use_count(), 2);
    EXPECT_EQ(b.shared.use_count(), 2);
    b.mix_tx.reclaim();
    c.mix_tx.reclaim();
    EXPECT_EQ(a.shared.use_count(), 1);
    EXPECT_EQ(b.shared.use_count(), 1);
}

TEST(Handoff, StingersOfTheReplacedMixStopWithIt) {
    auto a = make_rig(MixSetup().with_layers({layer({0.0f, 0.0f}, 0)}).with_handoff(1));
    auto b = make_rig(MixSetup().with_layers({layer({0.0f, 0.0f}, 0)}).with_hold());
    ASSERT_TRUE(a.stinger_tx.send({std::vector<float>(100, 0.5f), 0}));
    ASSERT_TRUE(a.mix_tx.send(std::move(b.mix)));
    EXPECT_EQ(pull_frames(*a.mix, 6), (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(a.mix->stingers().empty());

    // A stinger refused by the replaced mix can go to the one that took over.
    auto refused = a.stinger_tx.send({{0.25f, 0.25f}, 0});
    ASSERT_FALSE(refused);
    ASSERT_TRUE(b.stinger_tx.send(std::move(refused.error().value)));
    EXPECT_EQ(pull_frames(*a.mix, 2), (std::vector<float>{0.25f, 0.25f}));
}

} // namespace
} // namespace tunelet::track::mixer
