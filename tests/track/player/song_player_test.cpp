/*
 * Drives SongPlayer through PlayerRig. play starts the program's entry song, pull draws frames
 * from the sink as an output would, and update advances the song logic by clearing the hold,
 * ending the playback or moving on. Expected audio is the song's own_mix taken over the same frame
 * range. The shared() state exposes the frames mixed, the hold flag and the master volume, which
 * lets the tests see what the mix thread sees.
 */
#include "track/player/song_player.hpp"

#include "track/player/player_rig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tunelet::track::player {
namespace {

using namespace std::chrono_literals;
using player_test::own_mix;
using player_test::PlayerRig;
using player_test::program_of;
using player_test::silent;
using player_test::slice;

// Two songs of 2 beats at 120 bpm (1 s, 44,100 frames each), one layer each.
constexpr std::string_view k_two_songs = R"(# Songs
## a
@tempo 120
@length 2
@layer low
## b
@tempo 120
@length 2
@layer high
## quiet
@tempo 120
@length 2
@layer empty

# Layers
## low
sine 0 -12 1
sine 1 -5 1
## high
triangle 0 12 2
## empty
@volume 0.5
)";

// Frames in one second at the 44.1 kHz rate these songs use; two beats at 120 bpm.
constexpr std::uint64_t k_second = 44'100;

// Two beats at 120 bpm set end_at to 1 s. While the hold is set, the mix keeps running after the
// song's end. update with no jump ends the playback and clears the hold, and once the tails have
// played out is_playing turns false.
TEST(SongPlayer, PlaysTheSongsOwnMixAndEndsOnceTheHoldIsCleared) {
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_two_songs)));
    EXPECT_TRUE(rig.player.is_playing());
    ASSERT_NE(rig.player.playback(), nullptr);
    EXPECT_EQ(rig.player.playback()->song, "a");
    EXPECT_EQ(rig.player.playback()->end_at, 1s);
    EXPECT_TRUE(rig.player.shared()->hold());

    const std::vector<float> heard = rig.pull(k_second);
    EXPECT_EQ(heard, own_mix(k_two_songs, "a", k_second));
    // Held: the mix goes on (its tails, then silence) until update lets it end.
    EXPECT_TRUE(rig.player.is_playing());
    ASSERT_TRUE(rig.player.update(rig.sound));
    EXPECT_EQ(rig.player.playback(), nullptr) << "no jump: the playback ends with the song";
    EXPECT_FALSE(rig.player.shared()->hold());
    rig.pull(10 * k_second);
    EXPECT_FALSE(rig.player.is_playing());
}

// The failed entry must not disturb the mix: the next 1000 frames continue from frame 1000 of song
// a's own mix.
TEST(SongPlayer, AnUnknownSongFailsAndTheCurrentOneSoundsOn) {
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_two_songs)));
    const std::vector<float> first = rig.pull(1000);
    auto entered = rig.player.enter_song(rig.sound, "x", 0.0f, std::nullopt);
    ASSERT_FALSE(entered);
    EXPECT_EQ(to_string(entered.error()), "unknown song 'x'");
    EXPECT_EQ(rig.player.playback()->song, "a");
    EXPECT_TRUE(rig.player.is_playing());
    EXPECT_EQ(rig.pull(1000), slice(own_mix(k_two_songs, "a", 2000), 1000, 1000));
}

// 8 beats at 120 bpm end at 4 s, and the jump to beat 4 loops from 2 s. Pulling the end plus two
// loop lengths lets both repeats be compared with the first pass, sample for sample.
TEST(SongPlayer, ASongThatJumpsToItselfLoopsInTheMixFromItsSkip) {
    constexpr std::string_view text = R"(# Songs
## loop
@tempo 120
@length 8
@layer l
@jump loop 4

# Layers
## l
sine 0 0 1
sine 4 7 3
sine 6 3 2
)";
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(text)));
    EXPECT_FALSE(rig.player.playback()->end_at.has_value());
    const std::uint64_t end = 4 * k_second;
    const std::uint64_t from = 2 * k_second; // beat 4
    const std::vector<float> heard = rig.pull(end + 2 * (end - from));
    // Seamless: after the end, beats 4 to 8 again, twice, sample for sample.
    EXPECT_EQ(slice(heard, end, end - from), slice(heard, from, end - from));
    EXPECT_EQ(slice(heard, end + (end - from), end - from), slice(heard, from, end - from));
    ASSERT_TRUE(rig.player.update(rig.sound));
    EXPECT_NE(rig.player.playback(), nullptr) << "a song that loops in the mix never ends";
}

// Negative and NaN volumes are stored as 0 and values above 1 are kept. The player and the shared
// state must agree on every row.
TEST(SongPlayer, MasterVolumeIsNeverNegative) {
    struct Case {
        float given;
        float stored;
    };
    const Case cases[] = {{-0.5f, 0.0f}, {2.0f, 2.0f}, {std::nanf(""), 0.0f}, {0.25f, 0.25f}};
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_two_songs)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        rig.player.set_master_volume(c.given);
        EXPECT_EQ(rig.player.master_volume(), c.stored);
        EXPECT_EQ(rig.player.shared()->master_volume(), c.stored);
    }
}

// The rig is built with 1024 frames of output latency. After 1024 frames nothing has been heard
// yet; 441 more frames, at 44100 per second, add 10 ms.
TEST(SongPlayer, PositionSubtractsTheOutputLatency) {
    PlayerRig rig(1024);
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_two_songs)));
    EXPECT_EQ(rig.player.position(), 0ns);
    rig.pull(1024);
    EXPECT_EQ(rig.player.position(), 0ns) << "nothing of the mix has been heard yet";
    rig.pull(441);
    // 1,465 frames mixed, 1,024 of them still in the output: 441 frames, 10 ms, heard.
    EXPECT_EQ(rig.player.position(), 10ms);
}

// At beat 6 the entry for 6.5 has not been reached, so "six" is still the line. The entry at beat
// 8 has no text and clears the line to nullopt.
TEST(SongPlayer, TheSubtitleIsTheLastEntryAtOrBeforeTheBeatHeard) {
    constexpr std::string_view text = R"(# Songs
## s
@tempo 120
@length 16
@layer l

# Layers
## l
sine 0 0 16

# Subtitles
## s
0 start
4 four
6 six
6.5 later
8
)";
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(text)));
    EXPECT_EQ(rig.player.current_subtitle(), "start");
    rig.pull(3 * k_second); // 3.0 s at 120 bpm: beat 6
    EXPECT_EQ(rig.player.current_subtitle(), "six");
    rig.pull(k_second); // beat 8: an empty entry clears the line
    EXPECT_EQ(rig.player.current_subtitle(), std::nullopt);
}

// With a steady tempo, 3 s at 120 bpm is 6 beats. The rising curve is checked by a round trip
// through seconds_at, within 1e-4 beats.
TEST(SongPlayer, BeatsAtInvertsTheTempoCurve) {
    const song::Tempo steady{120.0f, 1.0f, 8.0f};
    EXPECT_EQ(beats_at(steady, 3.0f), 6.0f);
    const song::Tempo rising{100.0f, 1.5f, 16.0f};
    for (float beat : {0.0f, 1.0f, 7.5f, 16.0f}) {
        SCOPED_TRACE(beat);
        EXPECT_NEAR(beats_at(rising, rising.seconds_at(beat)), beat, 1e-4f);
    }
}

// While paused the output is silent and frames stay at 100. Seeking to 500 ms sets 22050 frames.
// At speed 2, 5000 output frames advance about 10000 mixed frames. Entering b restarts the count
// from 0 at speed 1.
TEST(SongPlayer, TransportPausesSeeksAndResetsTheSpeedOnEntry) {
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_two_songs)));
    rig.pull(100);

    rig.player.pause();
    EXPECT_TRUE(rig.player.is_paused());
    EXPECT_TRUE(silent(rig.pull(500)));
    EXPECT_EQ(rig.player.shared()->frames(), 100u) << "paused: the mix does not advance";
    rig.player.resume();
    EXPECT_FALSE(rig.player.is_paused());

    ASSERT_TRUE(rig.player.seek(500ms));
    EXPECT_EQ(rig.player.shared()->frames(), 22'050u);
    EXPECT_EQ(rig.pull(10), slice(own_mix(k_two_songs, "a", 22'060), 22'050, 10));

    rig.player.set_speed(2.0f);
    rig.pull(5000);
    // Twice the frames, give or take what the rate converter reads ahead.
    EXPECT_NEAR(static_cast<double>(rig.player.shared()->frames()), 22'060.0 + 10'000.0, 2048.0);
    ASSERT_TRUE(rig.player.enter_song(rig.sound, "b", 0.0f, std::nullopt));
    rig.pull(5000);
    EXPECT_EQ(rig.player.shared()->frames(), 5000u) << "a new handle plays at speed 1.0";
    EXPECT_EQ(rig.pull(10), slice(own_mix(k_two_songs, "b", 5010), 5000, 10));
}

// The quiet song's only layer has a volume but no notes, so no mix handle is created, end_at is 0
// and the next update ends the playback.
TEST(SongPlayer, ASongWithoutAudibleLayersHasNoHandleAndEndsAtOnce) {
    PlayerRig rig;
    auto program = program_of(k_two_songs);
    program.entry = "quiet";
    ASSERT_TRUE(rig.player.play(rig.sound, std::move(program)));
    EXPECT_FALSE(rig.player.is_playing());
    EXPECT_EQ(rig.player.shared(), nullptr);
    ASSERT_NE(rig.player.playback(), nullptr);
    EXPECT_EQ(rig.player.playback()->end_at, 0ns);
    ASSERT_TRUE(rig.player.update(rig.sound));
    EXPECT_EQ(rig.player.playback(), nullptr);
}

TEST(SongPlayer, WithoutAnOutputNoSinkCanBeCreated) {
    // A default-constructed SoundSystem has no output to build a sink on.
    system::SoundSystem none;
    SongPlayer player;
    auto played = player.play(none, program_of(k_two_songs));
    ASSERT_FALSE(played);
    EXPECT_EQ(to_string(played.error()), "could not create sink");
}

// A failed load is reported with the prefix "document error: ", and the song that was already
// playing keeps playing.
TEST(SongPlayer, ALoadFailureIsABadDocumentAndLeavesThePlayingSongAlone) {
    PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, program_of(k_two_songs)));
    auto played = rig.player.play_path_with(rig.sound, "/nonexistent/x.track", false);
    ASSERT_FALSE(played);
    EXPECT_TRUE(to_string(played.error()).starts_with("document error: "))
        << to_string(played.error());
    EXPECT_TRUE(rig.player.is_playing());
}

} // namespace
} // namespace tunelet::track::player
