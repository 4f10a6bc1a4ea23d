/*
 * Tests how the song player moves from song to song as update is called between pulls of audio.
 * The cases are end jumps and jump-ats, play-count and random conditions, carried tempo, silent
 * targets, seeking, transition stingers, a parameter set by command, and stopping while the next
 * song still renders. Most tests load a document into a PlayerRig, pull frames, call update and
 * settle_next, and compare what was heard, frame for frame, with own_mix of a single song.
 */
#include "track/player/song_player.hpp"

#include "track/player/commands.hpp"
#include "track/player/player_rig.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tunelet::track::player {
namespace {

using namespace std::chrono_literals;
using player_test::own_mix;
using player_test::PlayerRig;
using player_test::program_of;
using player_test::slice;

// Frames in one second; at 120 bpm a beat is half of this, 22,050 frames.
constexpr std::uint64_t k_second = 44'100;

// The songs the player is in after each update, each name once per stretch.
std::vector<std::string> songs_visited(PlayerRig &rig, std::uint64_t frames) {
    std::vector<std::string> visited;
    // Records "-" while nothing plays, and adds a name only when it differs from the last one, so
    // a song spanning many blocks appears once while a later return to it appears again.
    const auto note = [&] {
        const std::string name = rig.player.playback() ? rig.player.playback()->song : "-";
        if (visited.empty() || visited.back() != name) {
            visited.push_back(name);
        }
    };
    note();
    // Blocks of 2205 frames, a twentieth of a second; the last block may run past the requested
    // count.
    for (std::uint64_t done = 0; done < frames; done += 2205) {
        rig.pull(2205);
        EXPECT_TRUE(rig.player.update(rig.sound));
        EXPECT_TRUE(rig.player.settle_next());
        note();
    }
    return visited;
}

TEST(Update, AnEndJumpHandsOverAtTheEndFrameWithoutAGap) {
    constexpr std::string_view text = R"(# Songs
## a
@tempo 120
@length 2
@layer low
@jump b
## b
@tempo 120
@length 2
@layer high

# Layers
## low
sine 0 -12 1
sine 1 -5 1
## high
triangle 0 12 2
)";
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(text)));
    const std::vector<float> heard = rig.play_updating(k_second + 4410);
    // Frame for frame: song a up to its end frame, song b from its first.
    EXPECT_EQ(slice(heard, 0, k_second), own_mix(text, "a", k_second));
    EXPECT_EQ(slice(heard, k_second, 4410), own_mix(text, "b", 4410));
    ASSERT_NE(rig.player.playback(), nullptr);
    EXPECT_EQ(rig.player.playback()->song, "b");
    EXPECT_EQ(rig.player.shared()->frames(), 4410u) << "b's own clock";
    // b is 2 beats long at 120 bpm, so its end lies 1 s into its own clock.
    EXPECT_EQ(rig.player.playback()->end_at, 1s);
}

TEST(Update, PlayCountsChooseTheFirstQualifyingJump) {
    constexpr std::string_view text = R"(# Songs
## x
@length 1
@layer l
@jump done if plays >= 2
@jump y
## y
@length 1
@layer l
@jump x
## done
@length 1
@layer l

# Layers
## l
sine 0 0 1
)";
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(text)));
    // x plays once, its count 1 fails the first jump, so it goes to y; y returns to x, whose count
    // of 2 now picks done; done has no jump, so playback ends.
    EXPECT_EQ(songs_visited(rig, 4 * k_second),
              (std::vector<std::string>{"x", "y", "x", "done", "-"}));
}

TEST(Update, ARandomJumpAtRepeatsWithItsSeed) {
    // Builds a document with the given seed line and comparison, plays one second, and reports
    // whether the jump-at at beat 1 switched to other.
    const auto jumps = [](std::string_view seed, std::string_view comparison) {
        const std::string text = fmt::format(R"(# Songs
## r
@length 4
{}
@layer l
@jump-at 1 other if random {} 0.5
## other
@length 4
@layer l

# Layers
## l
sine 0 0 4
)",
                                             seed, comparison);
        PlayerRig rig;
        EXPECT_TRUE(rig.player.play(rig.sound, program_of(text)));
        songs_visited(rig, k_second); // beat 1 is at 0.5 s
        return rig.player.playback()->song == "other";
    };
    // The outcome follows from the seed: one xorshift step of it, times 2^-32.
    std::uint32_t rng = 5;
    const song::JumpCondition condition{
        {song::ConditionSource::Random{}}, song::Comparison::Less, 0.5f};
    // The expected outcome comes from evaluating the same condition on the same seed, so the test
    // does not depend on the number drawn.
    const bool expected = test_condition(condition, 0, {}, {}, rng);
    EXPECT_EQ(jumps("@seed 5", "<"), expected);
    EXPECT_EQ(jumps("@seed 5", "<"), expected) << "the same seed, the same outcome";
    // A zero state stays zero: random is always 0.0.
    EXPECT_TRUE(jumps("@seed 0", "<"));
    EXPECT_FALSE(jumps("@seed 0", ">"));
}

TEST(Update, ADueJumpAtIsUsedUpWhetherOrNotItsConditionHolds) {
    constexpr std::string_view text = R"(# Songs
## a
@length 8
@param p 0
@marker 3 late
@layer l
@jump-at 1 b if p > 0.5
@jump-at missing b
@jump-at late b if p > 0.5
## b
@length 4
@layer l

# Layers
## l
sine 0 0 8
)";
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(text)));
    songs_visited(rig, 26'460); // past beat 1 (0.5 s), before beat 3
    // The jump-at at beat 1 came due and is marked used though p is 0; the one on the missing
    // marker and the one on late at beat 3 have not fired.
    EXPECT_EQ(rig.player.playback()->fired, (std::vector<bool>{true, false, false}));
    rig.player.set_override("p", 1.0f);
    EXPECT_EQ(songs_visited(rig, k_second), (std::vector<std::string>{"a", "b"}))
        << "the marker 'late' fires; the used-up jump-at and the missing marker never do";
}

TEST(Update, ACarriedTempoDoublesTheCurrentEndTempo) {
    constexpr std::string_view text = R"(# Songs
## a
@tempo 100 150
@length 2
@layer l
@jump b tempo *2
## b
@tempo 60
@length 8
@layer l

# Layers
## l
sine 0 0 2
)";
    // a starts at 100 bpm and ends at 1.5 times that, 150 bpm; carrying twice the end tempo gives
    // 300, which replaces b's own 60.
    const song::Tempo current{100.0f, 1.5f, 2.0f};
    EXPECT_EQ(jump_tempo_override(song::JumpTempo{song::JumpTempo::Carry{2.0f}}, current), 300.0f);
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(text)));
    songs_visited(rig, 2 * k_second);
    ASSERT_EQ(rig.player.playback()->song, "b");
    EXPECT_EQ(rig.player.tempo().bpm, 300.0f);
}

TEST(Update, ATargetWithoutAudibleLayersIsEnteredDirectlyAndEnds) {
    constexpr std::string_view text = R"(# Songs
## a
@length 1
@layer l
@jump quiet
## quiet
@length 4
@layer empty

# Layers
## l
sine 0 0 1
## empty
@volume 0.5
)";
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(text)));
    rig.pull(22'050 - 2205);
    ASSERT_TRUE(rig.player.update(rig.sound)); // 0.45 s: the end is near, b renders
    ASSERT_TRUE(rig.player.settle_next());
    ASSERT_TRUE(rig.player.next().has_value());
    EXPECT_TRUE(std::holds_alternative<NextSong::Direct>(rig.player.next()->state));
    // quiet is entered and left again within the following second, with nothing playing after it.
    EXPECT_EQ(songs_visited(rig, k_second), (std::vector<std::string>{"a", "quiet", "-"}));
}

TEST(Update, SeekingPastTheEndWithAReadySongSwitchesAtOnce) {
    constexpr std::string_view text = R"(# Songs
## a
@length 4
@layer l
@jump b
## b
@length 4
@layer m

# Layers
## l
sine 0 0 4
## m
saw 0 5 4
)";
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(text)));
    rig.pull(2205);
    ASSERT_TRUE(rig.player.seek(1800ms)); // 0.2 s before the end at 2 s
    ASSERT_TRUE(rig.player.update(rig.sound));
    ASSERT_TRUE(rig.player.settle_next());
    // With the seek 0.2 s before the end, the update starts preparing b and settle_next leaves it
    // Ready.
    ASSERT_TRUE(std::holds_alternative<NextSong::Ready>(rig.player.next()->state));
    // Seeking to 3 s, past a's end at 2 s, switches at once: the very next pull already plays b
    // from its first frame.
    ASSERT_TRUE(rig.player.seek(3s));
    EXPECT_EQ(rig.pull(100), own_mix(text, "b", 100)) << "b from its first frame";
    ASSERT_TRUE(rig.player.update(rig.sound));
    EXPECT_EQ(rig.player.playback()->song, "b");
}

// Where two runs of samples first differ, or their length.
std::size_t first_difference(const std::vector<float> &a, const std::vector<float> &b) {
    // When one run is a prefix of the other, the result is the shorter run's length.
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    return i;
}

TEST(Update, ATransitionSoundsFromTheNewSongsFirstFrame) {
    // The first song sounds and hands over in the mix, or is silent (no mix to queue into) and
    // the target is entered directly.
    for (const std::string_view first_layer : {"l", "empty"}) {
        SCOPED_TRACE(first_layer);
        const std::string text = fmt::format(R"(# Songs
## a
@length 2
@layer {}
@jump b via sting sound saw
## b
@length 2
@layer l

# Layers
## l
sine 0 0 1
## empty
@volume 0.5

# Motifs
## sting
0 12 0.5
)",
                                             first_layer);
        PlayerRig rig;
        ASSERT_TRUE(rig.player.play(rig.sound, program_of(text)));
        const bool handed_over = first_layer == "l";
        if (!handed_over) {
            // No mix, so the song is over at once: the first update enters b.
            ASSERT_TRUE(rig.player.update(rig.sound));
            ASSERT_EQ(rig.player.playback()->song, "b");
        }
        // When a sounds, the switch comes at a's end, one second in; when it is silent, b is
        // already playing before the first pull, so b starts at frame 0.
        const std::uint64_t switch_frame = handed_over ? k_second : 0;
        const std::vector<float> heard = rig.play_updating(switch_frame + 4410);
        const std::vector<float> b_alone = own_mix(text, "b", 4410);
        const std::vector<float> after = slice(heard, switch_frame, 4410);
        ASSERT_NE(after, b_alone) << "the stinger sounds";
        // The stinger starts with b: its first sounding frame is among b's very first.
        EXPECT_LT(first_difference(after, b_alone), 8u);
        if (handed_over) {
            EXPECT_EQ(slice(heard, 0, k_second), own_mix(text, "a", k_second))
                << "not a frame early";
        }
    }
}

TEST(Update, AParameterSetByAScriptGlidesTheBoundLayer) {
    constexpr std::string_view text = R"(# Songs
## s
@length 8
@param level 0
@layer bound

# Layers
## bound
@volume param level 0.5
sine 0 0 8
)";
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(text)));
    // The bound volume is the parameter times 0.5: 0 while level is 0, and 1.5 × 0.5 = 0.75 once
    // the command is applied and update has run.
    EXPECT_EQ(rig.player.shared()->target_volume(0), 0.0f);
    auto command = parse_command("set level 1.5");
    ASSERT_TRUE(command && *command);
    ASSERT_TRUE(apply_command(**command, rig.player, rig.sound));
    ASSERT_TRUE(rig.player.update(rig.sound));
    EXPECT_EQ(rig.player.shared()->target_volume(0), 0.75f);
    const std::vector<float> heard = rig.pull(2000);
    // The layer comes in gradually: a glide, not a jump.
    float early = 0.0f;
    float late = 0.0f;
    // Compares the peak of the first and last 200 of the 2000 frames; with a glide the start stays
    // under half the end's peak.
    for (std::size_t i = 0; i < 200; ++i) {
        early = std::max(early, std::fabs(heard[i]));
        late = std::max(late, std::fabs(heard[heard.size() - 1 - i]));
    }
    EXPECT_LT(early, late / 2.0f);
}

TEST(Update, AStoppedPlayerDropsAPreparationStillRendering) {
    constexpr std::string_view text = R"(# Songs
## a
@length 1
@layer l
@jump b
## b
@length 400
@layer long

# Layers
## l
sine 0 0 1
## long
sine 0 0 400
)";
    // Each of three rounds stops the player while b, 400 beats long, is still being prepared after
    // the first update.
    for (int round = 0; round < 3; ++round) {
        PlayerRig rig;
        ASSERT_TRUE(rig.player.play(rig.sound, program_of(text)));
        rig.pull(2205);
        ASSERT_TRUE(rig.player.update(rig.sound));
        ASSERT_TRUE(rig.player.next().has_value());
        // Stopping (and then destroying the player) must neither wait for the render nor
        // leave it anything to crash on.
        rig.player.stop();
        EXPECT_FALSE(rig.player.next().has_value());
    }
}

} // namespace
} // namespace tunelet::track::player
