/*
 * Randomised check that pulling a MasterMix in blocks of any size gives, bit for bit, the same
 * samples and end state as pulling one stereo frame at a time. Generator builds a Scenario from a
 * seed: two random mix setups, an optional loop region and handoff, and a sorted list of control
 * events at even sample counts. Player replays a scenario on a fresh rig. Before each pull it
 * applies every event that is due, and it never asks for more than the room left before the next
 * event, so both pulling styles see each event at the same sample. A second test checks the frame
 * count a pull returns and where it stops at the mix's end.
 */
#include "track/mixer/master_mix.hpp"

#include "track/mixer/mix_rig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace tunelet::track::mixer {
namespace {

using mix_test::make_rig;
using mix_test::MixRig;
using mix_test::MixSetup;

// What the control side (and the output's seek) does between two pulls, at a sample count.
struct Event {
    // Kind chooses which fields apply: samples and frame for a stinger, index and value for a
    // target volume, value for the master volume and for hold (nonzero means on), seconds for a
    // seek; next_mix uses none of them.
    enum class Kind { stinger, target_volume, master_volume, hold, seek, next_mix };
    std::size_t at_sample;
    Kind kind;
    std::vector<float> samples;
    std::uint64_t frame = 0;
    std::size_t index = 0;
    float value = 0.0f;
    double seconds = 0.0;
};

struct Scenario {
    MixSetup setup;
    MixSetup next;
    std::vector<Event> events; // in sample order
    // Length of a run in interleaved values: 3000 is 1500 frames.
    std::size_t samples;
};

class Generator {
public:
    // The same seed gives the same scenario, so both Players in a run get identical input and a
    // failing seed can be replayed.
    explicit Generator(std::uint32_t seed) : random_(seed) {}

    Scenario scenario() {
        Scenario s{mix(), mix(), {}, 3000};
        if (chance(0.25)) {
            // Now and then a region that ends before it starts: it restarts on every frame.
            const std::uint64_t start = below(300);
            // In one case out of ten the end is half the start, e.g. start 200 with end 100, so
            // the region is already past its end.
            s.setup.with_loop({start, chance(0.1) ? start / 2 : start + below(400)});
        }
        if (chance(0.5)) {
            s.setup.with_handoff(below(700));
        }
        const std::size_t events = below(12);
        std::vector<std::size_t> times;
        for (std::size_t i = 0; i < events; ++i) {
            // below(1500) doubled gives even counts from 0 to 2998, so every event falls on a
            // frame boundary.
            times.push_back(2 * below(s.samples / 2)); // between whole frames
        }
        std::sort(times.begin(), times.end());
        for (std::size_t at : times) {
            s.events.push_back(event(at, s.setup.layers.size()));
        }
        return s;
    }

private:
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    std::uint64_t below(std::uint64_t n) {
        // The range is inclusive of n - 1, so callers pass n of at least 1; every call here does.
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random_);
    }
    float value(float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random_);
    }
    std::vector<float> pcm(std::size_t values) {
        std::vector<float> out(values);
        for (float &v : out) {
            v = value(-0.6f, 0.6f);
        }
        return out;
    }

    MixerLayer layer() {
        MixerLayer l;
        // Even lengths up to 798 values, and three in ten get one extra value to make an odd
        // buffer. Loop start and cursor can point past the end, by up to 2 and 4 values.
        const std::size_t values = 2 * below(400) + (chance(0.3) ? 1 : 0);
        l.samples = pcm(values);
        l.looping = chance(0.5);
        l.loop_start = below(values + 3);
        l.cursor = chance(0.7) ? 0 : below(values + 5);
        return l;
    }

    MixSetup mix() {
        MixSetup m;
        const std::size_t layers = below(6);
        for (std::size_t i = 0; i < layers; ++i) {
            m.layers.push_back(layer());
        }
        if (chance(0.7)) {
            // Fewer or more targets than layers now and then: missing ones play at 1.0.
            const std::size_t targets = layers + below(3) - (layers > 0 ? 1 : 0);
            for (std::size_t i = 0; i < targets; ++i) {
                m.target_volumes.push_back(value(0.0f, 1.5f));
            }
        }
        m.with_master(value(0.2f, 2.5f)).with_hold(chance(0.3)).with_start(below(100));
        return m;
    }

    Event event(std::size_t at, std::size_t layers) {
        // below(6) covers the six kinds in enum order; fields not set below keep their defaults.
        Event e{at, static_cast<Event::Kind>(below(6)), {}};
        switch (e.kind) {
        case Event::Kind::stinger:
            e.samples = pcm(2 * below(300) + (chance(0.2) ? 1 : 0));
            e.frame = below(1600);
            break;
        case Event::Kind::target_volume:
            // The index goes up to layers + 1, so some targets are out of range; Player ignores
            // whether the set succeeded.
            e.index = below(layers + 2);
            // Rarely an infinite target: silence times infinity is not silence.
            e.value = chance(0.05) ? std::numeric_limits<float>::infinity() : value(0.0f, 1.5f);
            break;
        case Event::Kind::master_volume:
            e.value = value(0.0f, 3.0f);
            break;
        case Event::Kind::hold:
            e.value = chance(0.5) ? 1.0f : 0.0f;
            break;
        case Event::Kind::seek:
            // Up to 1499 frames' worth of seconds at 44100 Hz; one seek in ten is shifted a second
            // below zero.
            e.seconds = static_cast<double>(below(1500)) / 44100.0 - (chance(0.1) ? 1.0 : 0.0);
            break;
        case Event::Kind::next_mix:
            break;
        }
        return e;
    }

    std::mt19937 random_;
};

// Plays a scenario, pulling through `pull`, which gets the room left before the next event and
// returns what it produced (empty at the end of the mix).
class Player {
public:
    explicit Player(const Scenario &scenario)
        : scenario_(scenario), rig_(make_rig(scenario.setup)) {}

    // Ends after scenario_.samples values, or earlier when a pull returns nothing.
    template <class Pull> std::vector<float> play(Pull pull) {
        std::vector<float> out;
        std::size_t next_event = 0;
        while (out.size() < scenario_.samples) {
            // Every event at or before the current output length is applied before the next pull,
            // several at once if they share a sample.
            while (next_event < scenario_.events.size() &&
                   scenario_.events[next_event].at_sample <= out.size()) {
                apply(scenario_.events[next_event++]);
            }
            const std::size_t until = next_event < scenario_.events.size()
                                          ? scenario_.events[next_event].at_sample
                                          : scenario_.samples;
            // The room is never zero: events at the current length were just applied, and both
            // counts are even.
            const std::vector<float> got = pull(*rig_.mix, until - out.size());
            if (got.empty()) {
                break;
            }
            out.insert(out.end(), got.begin(), got.end());
        }
        return out;
    }

    const MasterMix &mix() const { return *rig_.mix; }
    // A handoff shows as the mix pointing at a shared block other than the rig's own.
    bool handed_off() const { return rig_.mix->shared() != rig_.shared; }

private:
    void apply(const Event &e) {
        switch (e.kind) {
        case Event::Kind::stinger:
            // Refused sends are dropped on purpose: a full or disconnected channel is part of the
            // scenario, and both players meet it the same way.
            static_cast<void>(rig_.stinger_tx.send({e.samples, e.frame}));
            break;
        case Event::Kind::target_volume:
            static_cast<void>(rig_.shared->set_target_volume(e.index, e.value));
            break;
        case Event::Kind::master_volume:
            rig_.shared->set_master_volume(e.value);
            break;
        case Event::Kind::hold:
            rig_.shared->set_hold(e.value != 0.0f);
            break;
        case Event::Kind::seek:
            rig_.mix->seek(e.seconds);
            break;
        case Event::Kind::next_mix:
            // The new rig is kept in nexts_ so that its shared block and senders stay alive once
            // its mix has been moved into the channel.
            nexts_.push_back(make_rig(scenario_.next));
            static_cast<void>(rig_.mix_tx.send(std::move(nexts_.back().mix)));
            break;
        }
    }

    // Held by reference: the Scenario must outlive the Player.
    const Scenario &scenario_;
    MixRig rig_;
    std::vector<MixRig> nexts_;
};

// Where two runs first differ in bits (a length difference counts at the shorter end).
std::optional<std::size_t> first_difference(const std::vector<float> &a,
                                            const std::vector<float> &b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        // Comparing bit patterns makes NaN match itself and -0 differ from 0, which == would not
        // do.
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) {
            return i;
        }
    }
    // For sizes 5 and 7 whose first five values match, the result is 5.
    return a.size() == b.size() ? std::nullopt : std::optional(std::min(a.size(), b.size()));
}

TEST(BlockPull, EqualsFrameByFramePullsBitForBit) {
    // Seeded once for all 400 scenarios, so each scenario's block sizes depend on how many draws
    // the earlier scenarios made.
    std::mt19937 block_sizes(7);
    // What the scenarios went through, so that the generator keeps covering the hard paths.
    std::size_t handoffs = 0;
    std::size_t ended = 0;
    std::size_t clipped = 0;
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(::testing::Message() << "scenario " << seed);
        const Scenario scenario = Generator(seed).scenario();

        Player singles(scenario);
        const std::vector<float> expected =
            singles.play([](MasterMix &mix, std::size_t room) -> std::vector<float> {
                // The room is always even and at least 2, so this reference pull asks for exactly
                // one frame; the resize cuts it to nothing at the end of the mix.
                std::vector<float> frame(std::min<std::size_t>(room, 2));
                frame.resize(2 * mix.pull(frame));
                return frame;
            });

        Player blocks(scenario);
        const std::vector<float> got =
            blocks.play([&](MasterMix &mix, std::size_t room) -> std::vector<float> {
                // Any size up to the room left, odd ones included (the odd value is left alone);
                // an empty pull now and then.
                std::vector<float> block(
                    std::uniform_int_distribution<std::size_t>(0, room)(block_sizes) % 1401, -9.0f);
                // A block of 0 or 1 values holds no whole frame, so the pull must return 0 and
                // leave a lone value at -9. The block is then resized to one frame so that the run
                // keeps moving and an empty result still means the end.
                if (block.size() < 2) {
                    EXPECT_EQ(mix.pull(block), 0u);
                    if (!block.empty()) {
                        EXPECT_EQ(block[0], -9.0f);
                    }
                    block.resize(std::min<std::size_t>(room, 2));
                }
                // An odd block yields its whole frames only, and the resize drops the untouched
                // trailing value.
                block.resize(2 * mix.pull(block));
                return block;
            });

        const auto difference = first_difference(got, expected);
        ASSERT_FALSE(difference.has_value())
            << "first difference at sample " << *difference << " of " << expected.size();
        // Hidden state must match too: position, clock, smoothed volumes compared bitwise, and the
        // number of stingers still sounding.
        EXPECT_EQ(blocks.mix().position(), singles.mix().position());
        EXPECT_EQ(blocks.mix().shared()->frames(), singles.mix().shared()->frames());
        EXPECT_FALSE(first_difference(blocks.mix().volumes(), singles.mix().volumes()));
        EXPECT_EQ(blocks.mix().stingers().size(), singles.mix().stingers().size());

        handoffs += singles.handed_off() ? 1 : 0;
        ended += expected.size() < scenario.samples ? 1 : 0;
        clipped += std::any_of(expected.begin(), expected.end(),
                               [](float v) { return std::fabs(v) > 0.8f; })
                       ? 1
                       : 0;
    }
    // Each coverage count must exceed 10 of 400: runs that handed off, runs that ended before 3000
    // values, and runs with an output above soft_clip's 0.8 knee.
    EXPECT_GT(handoffs, 10u);
    EXPECT_GT(ended, 10u);
    EXPECT_GT(clipped, 10u);
}

TEST(BlockPull, CountsWholeFramesAndStopsWhereTheMixEnds) {
    auto rig = make_rig(MixSetup().with_layers({mix_test::layer(mix_test::ramp(40))}));
    std::vector<float> got(7, -1.0f);
    // Three whole frames; the odd seventh value is not touched.
    ASSERT_EQ(rig.mix->pull(got), 3u);
    EXPECT_EQ(got[6], -1.0f);
    // Room for more than is left: the pull stops where the mix ends.
    got.assign(64, -1.0f);
    // ramp(40) is 20 frames; 3 are gone, so 17 of the 32 frames of room are filled.
    EXPECT_EQ(rig.mix->pull(got), 17u);
    got.resize(2 * 17);
    const std::vector<float> ramp = mix_test::ramp(40);
    // The values go on from index 6, just after the first three frames.
    EXPECT_EQ(got, std::vector<float>(ramp.begin() + 6, ramp.end()));
    // Once the mix has ended, a pull returns 0.
    EXPECT_EQ(rig.mix->pull(got), 0u);
}

} // namespace
} // namespace tunelet::track::mixer
