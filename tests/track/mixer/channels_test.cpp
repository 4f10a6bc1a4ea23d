/*
 * Tests the two channels a mix rig connects to its MasterMix. The stinger channel is bounded by a
 * capacity that counts each stinger until it comes back finished. The next-mix channel holds at
 * most k_next_mix_capacity mixes that have not been taken. A refused send returns the value inside
 * the error along with the reason, full or disconnected, so the caller gets it back. Both senders
 * report disconnected once the mix is destroyed.
 */
#include "track/mixer/channels.hpp"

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

TEST(StingerChannel, KeepsAtMostItsCapacityInFlight) {
    // A silent layer with loop start 0 keeps the mix playing while the stingers are counted.
    auto rig = make_rig(MixSetup().with_layers({layer({0.0f, 0.0f}, 0)}).with_stinger_capacity(2));
    ASSERT_EQ(rig.stinger_tx.capacity(), 2u);
    ASSERT_TRUE(rig.stinger_tx.send({{0.25f, 0.25f}, 0}));
    ASSERT_TRUE(rig.stinger_tx.send({{0.25f, 0.25f}, 0}));
    // The refused stinger comes back whole, with its four values and its frame.
    auto refused = rig.stinger_tx.send({{0.5f, 0.5f, 0.5f, 0.5f}, 9});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, SendFailure::full);
    EXPECT_EQ(refused.error().value.samples.size(), 4u);
    EXPECT_EQ(refused.error().value.at_frame, 9u);

    // Taken in by the mix but still sounding: still in flight.
    pull_frames(*rig.mix, 2);
    EXPECT_EQ(rig.mix->stingers().size(), 2u);
    // Two stingers still in the mix fill the capacity of two, so a third is refused.
    EXPECT_FALSE(rig.stinger_tx.send({{0.5f, 0.5f}, 0}));

    // Once they have finished and come back, the send makes room by freeing them.
    pull_frames(*rig.mix, 2);
    EXPECT_TRUE(rig.mix->stingers().empty());
    // After this send only the new stinger is in flight; the two finished ones no longer count.
    EXPECT_TRUE(rig.stinger_tx.send({{0.5f, 0.5f}, 0}));
    EXPECT_EQ(rig.stinger_tx.in_flight(), 1u);
}

TEST(StingerChannel, SendsFailOnceTheMixIsGone) {
    auto rig = make_rig(MixSetup().with_layers({layer({0.0f, 0.0f}, 0)}));
    EXPECT_TRUE(rig.stinger_tx.is_connected());
    EXPECT_TRUE(rig.mix_tx.is_connected());
    // Destroying the mix disconnects both senders at once.
    rig.mix.reset();
    EXPECT_FALSE(rig.stinger_tx.is_connected());
    EXPECT_FALSE(rig.mix_tx.is_connected());

    auto stinger = rig.stinger_tx.send({{0.25f, 0.25f}, 3});
    ASSERT_FALSE(stinger);
    EXPECT_EQ(stinger.error().failure, SendFailure::disconnected);
    EXPECT_EQ(stinger.error().value.samples.size(), 2u);

    auto next = make_rig(MixSetup());
    MasterMix *const sent = next.mix.get();
    auto mix = rig.mix_tx.send(std::move(next.mix));
    ASSERT_FALSE(mix);
    EXPECT_EQ(mix.error().failure, SendFailure::disconnected);
    // The refused mix comes back as the very object that was sent.
    EXPECT_EQ(mix.error().value.get(), sent);
}

TEST(NextMixChannel, RefusesMoreThanItsCapacityUntaken) {
    auto rig = make_rig(MixSetup().with_layers({layer({0.0f, 0.0f}, 0)}));
    std::vector<mix_test::MixRig> nexts;
    // None of these is pulled, so none is taken and they fill the channel.
    for (std::size_t i = 0; i < k_next_mix_capacity; ++i) {
        nexts.push_back(make_rig(MixSetup()));
        ASSERT_TRUE(rig.mix_tx.send(std::move(nexts.back().mix)));
    }
    auto extra = make_rig(MixSetup());
    auto refused = rig.mix_tx.send(std::move(extra.mix));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, SendFailure::full);
    // The refused mix comes back non-null for the caller to keep or free.
    EXPECT_NE(refused.error().value, nullptr);
    // Sending nothing is not an error and sends nothing.
    EXPECT_TRUE(rig.mix_tx.send(nullptr));
}

} // namespace
} // namespace tunelet::track::mixer
