/*
 * Runs the terminal player's loop against a PlayerRig's virtual output. ScriptedConsole stands in
 * for the terminal: typed bytes are decoded into queued keys, and every tick pulls exactly 2205
 * frames and settles the next song, so each run repeats to the frame. LoopRig starts one document
 * and steps keys_then_tick one tick at a time, reading the single display each tick writes. One
 * test runs run_terminal_loop to its end, and Traversal drives play_documents over a list of files
 * with display and errors in one transcript. Session carries the counter, speed and volume across
 * ticks and documents.
 */
#include "player/terminal_loop.hpp"

#include "base/spsc_ring.hpp"
#include "player/player_mode.hpp"
#include "support/temp_dir.hpp"
#include "track/player/player_rig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tunelet::player {
namespace {

using track::player::player_test::PlayerRig;
using namespace std::chrono_literals;

// Output frames per second; a 50 ms tick is 44,100 × 0.05 = 2205 frames.
constexpr std::uint64_t k_second = 44'100;
// The frames that play during the loop's 50 ms pause.
constexpr std::uint64_t k_tick_frames = 2205;

// intro: 12 s with subtitles at 0 s and 1 s; short: 1 s, then nothing; a: 1 s, then jumps to b
// (1 s); silent: 1 s without a sound.
constexpr std::string_view k_document = R"(# Songs
## intro
@tempo 120
@length 24
@layer long
## short
@tempo 120
@length 2
@layer tone
## a
@tempo 120
@length 2
@layer tone
@jump b
## b
@tempo 120
@length 2
@layer tone
## silent
@tempo 120
@length 2
@layer nothing

# Layers
## tone
sine 0 0 8
## long
sine 0 0 24
## nothing
@volume 0.5

# Subtitles
## intro
0 Hello there
2 Second line
)";

// A document whose entry song is `entry`, the rest of `k_document` after it.
std::string document_entering(std::string_view entry) {
    std::string text(k_document);
    const std::string header = "## " + std::string(entry) + "\n";
    // find returns the first match, which is the song header and not the subtitle section with the
    // same header.
    const auto at = text.find(header);
    // The block ends at whichever header comes first after it; end + 1 keeps the newline before
    // that header inside the block.
    const auto end = std::min(text.find("\n## ", at + 1), text.find("\n# ", at + 1));
    std::string block = text.substr(at, end + 1 - at);
    text.erase(at, end + 1 - at);
    // The block is inserted before the first remaining ## header, making it the first song; for
    // intro the text comes out as it was.
    text.insert(text.find("## "), block);
    return text;
}

// The terminal for tests: keys typed go through a ring like the key reader's; every pause
// between ticks plays 50 ms of the virtual output and settles a next song being prepared, so
// that runs repeat exactly. Display and error messages land in one transcript, in order.
class ScriptedConsole final : public Console {
public:
    explicit ScriptedConsole(PlayerRig &rig) : rig_(rig) {}

    // Each decoded key is pushed in order; a full ring fails the test rather than dropping a key.
    void type(std::string_view bytes) {
        for (Key key : decode_keys(bytes, true).keys) {
            ASSERT_TRUE(keys_.try_push(key));
        }
    }
    // Returns one key per call in typed order, and nullopt once the ring is empty.
    std::optional<Key> next_key() override { return keys_.try_pop(); }
    // transcript keeps all output in order; writes keeps each call apart so a test can read one
    // tick's display.
    void write(std::string_view text) override {
        transcript << text;
        writes.emplace_back(text);
    }
    // An unset width is a terminal of unknown size, so nothing is cut.
    std::optional<std::size_t> columns() override { return width; }
    // Plays one tick of output, requires settle_next to succeed, then passes the tick count to
    // on_tick, which tests use to type keys at a chosen tick.
    void wait_for_tick() override {
        rig_.pull(k_tick_frames);
        EXPECT_TRUE(rig_.player.settle_next());
        ++ticks;
        if (on_tick) {
            on_tick(ticks);
        }
    }

    std::ostringstream transcript;
    std::vector<std::string> writes;
    std::optional<std::size_t> width;
    std::size_t ticks = 0;
    std::function<void(std::size_t)> on_tick;

private:
    PlayerRig &rig_;
    base::SpscRing<Key> keys_{256};
};

// Builds the expected display for the given fields with no width limit, in the form format_status
// produces; speed, volume and subtitle default to 1.0, 100 and none.
std::string status(std::string_view counter, std::string_view name, std::string_view state,
                   std::string_view position, std::string_view speed = "1.0",
                   std::string_view volume = "100", std::string_view subtitle = "") {
    return "\r[" + std::string(counter) + "] " + std::string(name) + " · " + std::string(state) +
           " · " + std::string(position) + "s · speed " + std::string(speed) + "× · volume " +
           std::string(volume) + "%\x1b[K\r\n" + std::string(subtitle) + "\x1b[K\x1b[1A";
}

struct LoopRig {
    // Starts the entry song of a fresh document file and gives the player the session's speed and
    // volume, so the first tick starts from matching values; a count of 1 makes the counter read
    // 1/1.
    explicit LoopRig(std::string_view entry = "intro") {
        path = dir.write("song.track", document_entering(entry));
        session.document_count = 1;
        const auto started = rig.player.play_path_with(rig.sound, path, false);
        EXPECT_TRUE(started) << track::player::to_string(started.error());
        rig.player.set_speed(session.speed);
        rig.player.set_master_volume(session.volume);
    }

    std::optional<LoopOutcome> tick() {
        // Cleared first so shown() sees only this tick's output; the result is empty while the
        // loop goes on.
        console.writes.clear();
        return keys_then_tick(rig.player, rig.sound, console, session, path);
    }
    // The display of the last tick.
    std::string shown() const { return console.writes.empty() ? "" : console.writes.back(); }

    testing::TempDir dir;
    std::filesystem::path path;
    PlayerRig rig;
    ScriptedConsole console{rig};
    Session session;
};

TEST(TerminalLoop, DrawsTheStatusDisplayEveryTick) {
    LoopRig loop;
    ASSERT_FALSE(loop.tick());
    EXPECT_EQ(loop.shown(), status("1/1", "intro", "playing", "0.0", "1.0", "100", "Hello there"));
    loop.rig.pull(k_second + k_second / 5);
    ASSERT_FALSE(loop.tick());
    EXPECT_EQ(loop.shown(), status("1/1", "intro", "playing", "1.2", "1.0", "100", "Second line"));
    // The whole two-line display goes out in a single write.
    EXPECT_EQ(loop.console.writes.size(), 1u) << "one piece of output per tick";

    // The counter is the session's.
    loop.session.document_index = 2;
    loop.session.document_count = 5;
    ASSERT_FALSE(loop.tick());
    EXPECT_EQ(loop.shown(), status("3/5", "intro", "playing", "1.2", "1.0", "100", "Second line"));

    // Cut to a narrow terminal, short of its last column.
    loop.console.width = 12;
    ASSERT_FALSE(loop.tick());
    EXPECT_EQ(loop.shown(), "\r[3/5] intro\x1b[K\r\nSecond line\x1b[K\x1b[1A");
}

TEST(TerminalLoop, SpacePausesAndResumes) {
    LoopRig loop;
    loop.rig.pull(k_second / 2);
    loop.console.type(" ");
    ASSERT_FALSE(loop.tick());
    EXPECT_TRUE(loop.rig.player.is_paused());
    EXPECT_EQ(loop.shown(), status("1/1", "intro", "paused ", "0.5", "1.0", "100", "Hello there"));
    // Paused, the position stands still.
    loop.rig.pull(k_second);
    ASSERT_FALSE(loop.tick());
    EXPECT_EQ(loop.shown(), status("1/1", "intro", "paused ", "0.5", "1.0", "100", "Hello there"));
    loop.console.type(" ");
    ASSERT_FALSE(loop.tick());
    EXPECT_FALSE(loop.rig.player.is_paused());
    EXPECT_EQ(loop.shown(), status("1/1", "intro", "playing", "0.5", "1.0", "100", "Hello there"));
}

TEST(TerminalLoop, SpeedNeverBelowATenthAndWithoutUpperBound) {
    LoopRig loop;
    // Twenty steps down from 1.0 are more than enough to reach the floor, and the speed stays
    // exactly 0.1.
    for (int i = 0; i < 20; ++i) {
        loop.console.type("[");
    }
    ASSERT_FALSE(loop.tick());
    EXPECT_EQ(loop.session.speed, 0.1f);
    EXPECT_EQ(loop.shown(), status("1/1", "intro", "playing", "0.0", "0.1", "100", "Hello there"));

    // expected repeats the loop's float additions one by one, so the exact comparison holds; 49
    // steps from 0.1 show as 5.0 with no ceiling in the way.
    float expected = 0.1f;
    for (int i = 0; i < 49; ++i) {
        loop.console.type("]");
        expected = expected + 0.1f;
    }
    ASSERT_FALSE(loop.tick());
    EXPECT_EQ(loop.session.speed, expected);
    EXPECT_EQ(loop.shown(), status("1/1", "intro", "playing", "0.0", "5.0", "100", "Hello there"));
}

TEST(TerminalLoop, SpeedReachesTheOutput) {
    LoopRig loop;
    for (int i = 0; i < 10; ++i) {
        loop.console.type("]");
    }
    ASSERT_FALSE(loop.tick());
    loop.rig.pull(k_second / 2);
    ASSERT_FALSE(loop.tick());
    // Half a second of output at speed 2 is a second of the song.
    const double position = track::player::seconds_of(loop.rig.player.position());
    EXPECT_NEAR(position, 1.0, 0.05) << "the rate converter reads a little ahead";
}

TEST(TerminalLoop, VolumeNeverBelowZeroAndAboveAHundredPercent) {
    LoopRig loop;
    for (int i = 0; i < 20; ++i) {
        // Each Down arrow lowers the volume by 0.1; twenty from 1.0 stop at exactly 0.
        loop.console.type("\x1b[B");
    }
    ASSERT_FALSE(loop.tick());
    EXPECT_EQ(loop.session.volume, 0.0f);
    EXPECT_EQ(loop.rig.player.master_volume(), 0.0f);
    EXPECT_EQ(loop.shown(), status("1/1", "intro", "playing", "0.0", "1.0", "0", "Hello there"));
    // Silence while the volume is 0 (past the mix's smoothing).
    loop.rig.pull(k_second / 10);
    const auto quiet = loop.rig.pull(1000);
    EXPECT_TRUE(track::player::player_test::silent(quiet));

    // Fifteen steps up from 0 reach 150%, past 100%, and the player's master volume follows the
    // session.
    for (int i = 0; i < 15; ++i) {
        loop.console.type("\x1b[A");
    }
    ASSERT_FALSE(loop.tick());
    EXPECT_EQ(loop.shown(), status("1/1", "intro", "playing", "0.1", "1.0", "150", "Hello there"));
    EXPECT_EQ(loop.rig.player.master_volume(), loop.session.volume);
}

TEST(TerminalLoop, ArrowsSeekFiveSecondsNeverBeforeTheStart) {
    LoopRig loop;
    // 3.2 s in: Left goes to 0.
    loop.rig.pull(3 * k_second + k_second / 5);
    ASSERT_FALSE(loop.tick());
    EXPECT_EQ(loop.shown(), status("1/1", "intro", "playing", "3.2", "1.0", "100", "Second line"));
    loop.console.type("\x1b[D");
    ASSERT_FALSE(loop.tick());
    // The seek lands exactly on 0, not on a negative position.
    EXPECT_EQ(loop.rig.player.position(), 0ns);
    EXPECT_EQ(loop.shown(), status("1/1", "intro", "playing", "0.0", "1.0", "100", "Hello there"));

    // Right then Left: 5 s on and back.
    loop.rig.pull(k_second / 2);
    loop.console.type("\x1b[C");
    ASSERT_FALSE(loop.tick());
    const double after_right = track::player::seconds_of(loop.rig.player.position());
    loop.console.type("\x1b[D");
    ASSERT_FALSE(loop.tick());
    EXPECT_NEAR(track::player::seconds_of(loop.rig.player.position()), after_right - 5.0, 1e-6);
    // At 0.5 s in, Right gives 5.5 s, and Left takes exactly 5 s off again.
    EXPECT_NEAR(after_right, 5.5, 1e-6);
}

TEST(TerminalLoop, KeysTypedDuringASlowTickAreAllHandledInOrder) {
    LoopRig loop;
    // Ten "[" reach the floor before the "]": 0.2; the other order would give 0.1.
    loop.console.type(" [[[[[[[[[[]\x1b[A");
    ASSERT_FALSE(loop.tick());
    EXPECT_TRUE(loop.rig.player.is_paused());
    EXPECT_EQ(loop.session.speed, 0.1f + 0.1f);
    EXPECT_EQ(loop.session.volume, 1.0f + 0.1f);
    EXPECT_EQ(loop.shown(), status("1/1", "intro", "paused ", "0.0", "0.2", "110", "Hello there"));

    // A key that ends the loop ends it at once: what was typed after it waits in the channel.
    loop.console.type("\r ");
    EXPECT_EQ(loop.tick(), LoopOutcome::next_document);
    EXPECT_TRUE(loop.console.writes.empty()) << "no display once the loop has ended";
    // Still paused, because the space typed after Enter has not been handled.
    EXPECT_TRUE(loop.rig.player.is_paused());
    EXPECT_EQ(loop.console.next_key(), character_key(' '));
}

TEST(TerminalLoop, KeyTable) {
    struct Case {
        const char *name;
        std::string bytes;
        std::optional<LoopOutcome> outcome;
    };
    // Every case must leave pause, speed, volume and position untouched, whatever it returns.
    // Ctrl-C arrives as the byte 0x03 and is treated like q. Q, digits, tab, and function-key and
    // modified-arrow sequences do nothing. Esc followed by q quits neither as Esc nor as q.
    const Case cases[] = {
        {"q quits", "q", LoopOutcome::quit},
        {"Esc quits", "\x1b", LoopOutcome::quit},
        {"Ctrl-C quits like q", "\x03", LoopOutcome::quit},
        {"carriage return is Enter", "\r", LoopOutcome::next_document},
        {"line feed is Enter", "\n", LoopOutcome::next_document},
        {"upper-case Q does nothing", "Q", std::nullopt},
        {"other keys do nothing", "x5\t\x1b[15~\x1b[1;5A\x1bq", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so no state carries over from the one before.
        LoopRig loop;
        loop.console.type(c.bytes);
        EXPECT_EQ(loop.tick(), c.outcome);
        EXPECT_FALSE(loop.rig.player.is_paused());
        EXPECT_EQ(loop.session.speed, 1.0f);
        EXPECT_EQ(loop.session.volume, 1.0f);
        EXPECT_EQ(loop.rig.player.position(), 0ns) << "no seek";
    }
}

TEST(TerminalLoop, EndsWithNextDocumentWhenThePlaybackHasEnded) {
    LoopRig loop("short");
    loop.rig.pull(k_second / 2);
    ASSERT_FALSE(loop.tick());
    EXPECT_EQ(loop.shown(), status("1/1", "short", "playing", "0.5"));
    loop.rig.pull(k_second / 2);
    // The end: update ends the playback, but the mix still sounds (the note's release) so the
    // handle is playing; without a playback the document's file name is shown.
    ASSERT_FALSE(loop.tick());
    EXPECT_EQ(loop.rig.player.playback(), nullptr);
    ASSERT_TRUE(loop.rig.player.is_playing());
    EXPECT_EQ(loop.shown(), status("1/1", "song.track", "playing", "1.0"));
    // Once the mix has run out, the loop ends without drawing.
    loop.rig.pull(10 * k_second);
    EXPECT_EQ(loop.tick(), LoopOutcome::next_document);
    EXPECT_TRUE(loop.console.writes.empty());
}

TEST(TerminalLoop, ASongWithNothingToHearLastsUntilUpdateEndsIt) {
    LoopRig loop("silent");
    // Nothing is audible, so the player is not playing. A playback still exists and shows as
    // playing, so only the tick's update can end the song, and the first tick does.
    EXPECT_FALSE(loop.rig.player.is_playing());
    ASSERT_NE(loop.rig.player.playback(), nullptr);
    EXPECT_EQ(shown_state(loop.rig.player), "playing");
    EXPECT_EQ(loop.tick(), LoopOutcome::next_document);
}

TEST(TerminalLoop, TheNameFollowsAJump) {
    LoopRig loop("a");
    const LoopOutcome outcome = [&] {
        // q is typed during the 30th tick's wait, so the next key check ends the loop with 30
        // displays drawn.
        loop.console.on_tick = [&](std::size_t tick) {
            if (tick == 30) {
                loop.console.type("q");
            }
        };
        return run_terminal_loop(loop.rig.player, loop.rig.sound, loop.console, loop.session,
                                 loop.path);
    }();
    EXPECT_EQ(outcome, LoopOutcome::quit);
    EXPECT_EQ(loop.console.ticks, 30u);
    ASSERT_EQ(loop.console.writes.size(), 30u);
    // Each display is drawn before its tick's 50 ms, so display i shows i × 0.05 s. Display 19
    // shows 0.95 as 0.9. With a's 1 s over after 20 ticks, display 20 shows b from 0.0, and
    // display 29 shows 0.45 as 0.4.
    EXPECT_EQ(loop.console.writes[0], status("1/1", "a", "playing", "0.0"));
    EXPECT_EQ(loop.console.writes[19], status("1/1", "a", "playing", "0.9"));
    // b starts its own clock at the hand-off.
    EXPECT_EQ(loop.console.writes[20], status("1/1", "b", "playing", "0.0"));
    EXPECT_EQ(loop.console.writes[29], status("1/1", "b", "playing", "0.4"));
}

TEST(ShownState, NameOfTheDocumentWithoutAPlayback) {
    PlayerRig rig;
    // With nothing started there is no state to show.
    EXPECT_EQ(shown_state(rig.player), std::nullopt);
    // The name is what follows the last '/'. A path ending in '/' is kept whole, and an invalid
    // byte becomes U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(shown_name(rig.player, "dir/intro.track"), "intro.track");
    EXPECT_EQ(shown_name(rig.player, "intro.track"), "intro.track");
    EXPECT_EQ(shown_name(rig.player, "dir/"), "dir/");
    EXPECT_EQ(shown_name(rig.player, "dir/bad\xff.track"), "bad\xEF\xBF\xBD.track");
}

// play_documents: the traversal of the document list.
struct Traversal {
    // good.track enters intro, which lasts 12 s.
    Traversal() { good = dir.write("good.track", document_entering("intro")).string(); }

    // Errors go to the console's transcript, so they land in order with the display.
    int play(const std::vector<std::string> &documents) {
        return play_documents(documents, false, rig.sound, rig.player, console, session,
                              console.transcript);
    }

    testing::TempDir dir;
    std::string good;
    PlayerRig rig;
    ScriptedConsole console{rig};
    Session session;
};

TEST(PlayDocuments, SpeedAndVolumeCarryOverToTheNextDocument) {
    Traversal t;
    // Speed starts at 1.5 rather than 1.0, so the result shows the session carrying it over
    // instead of a reset.
    t.session.speed = 1.5f;
    std::vector<std::string> seen;
    float volume_in_second = -1.0f;
    double position_in_second = -1.0;
    // Tick 1 types five speed steps up and three volume steps down, tick 2 moves to the next
    // document, and tick 12, ten ticks into the second, samples the player and quits.
    t.console.on_tick = [&](std::size_t tick) {
        if (tick == 1) {
            t.console.type("]]]]]\x1b[B\x1b[B\x1b[B");
        } else if (tick == 2) {
            t.console.type("\r");
        } else if (tick == 12) {
            volume_in_second = t.rig.player.master_volume();
            position_in_second = track::player::seconds_of(t.rig.player.position());
            t.console.type("q");
        }
    };
    EXPECT_EQ(t.play({t.good, t.good}), 0);
    // The same float steps as the loop: 1.5 + 5 × 0.1 = 2.0 and 1.0 − 3 × 0.1 = 0.7, so the exact
    // comparisons hold.
    float speed = 1.5f;
    float volume = 1.0f;
    for (int i = 0; i < 5; ++i) {
        speed = speed + 0.1f;
    }
    for (int i = 0; i < 3; ++i) {
        volume = std::max(volume - 0.1f, 0.0f);
    }
    EXPECT_EQ(t.session.speed, speed);
    EXPECT_EQ(volume_in_second, volume);
    // Ten ticks of 50 ms at speed 2.0 in the second document.
    EXPECT_NEAR(position_in_second, 1.0, 0.05);
    const std::string transcript = t.console.transcript.str();
    EXPECT_NE(transcript.find("\r[2/2] intro · playing · 0."), std::string::npos);
    EXPECT_NE(transcript.find("s · speed 2.0× · volume 70%\x1b[K\r\nHello there"),
              std::string::npos);
    // The run finishes by writing \r\n\r\n, below the two-line display.
    EXPECT_EQ(transcript.substr(transcript.size() - 4), "\r\n\r\n");
}

TEST(PlayDocuments, ADocumentThatEndsMovesOnAndTheLastEndsTheRun) {
    Traversal t;
    const std::string short_song = t.dir.write("short.track", document_entering("short")).string();
    // Each short document ends on its own with no key typed; the run moves on and returns 0 after
    // the last.
    EXPECT_EQ(t.play({short_song, short_song}), 0);
    const std::string transcript = t.console.transcript.str();
    EXPECT_NE(transcript.find(status("1/2", "short", "playing", "0.0")), std::string::npos);
    EXPECT_NE(transcript.find(status("2/2", "short", "playing", "0.0")), std::string::npos);
    EXPECT_EQ(transcript.substr(transcript.size() - 4), "\r\n\r\n");
}

TEST(PlayDocuments, AFailingDocumentEndsTheRunEvenAfterOthersPlayed) {
    Traversal t;
    const std::string missing = (t.dir.path() / "missing.track").string();
    const std::string broken =
        t.dir.write("broken.track", "# Songs\n\n## a\n# Layers\n### x\n").string();
    // Enter on the first tick moves from the good document to the broken one.
    t.console.on_tick = [&](std::size_t tick) {
        if (tick == 1) {
            t.console.type("\r");
        }
    };
    // The broken document ends the run with 1 even though the first one played, and the error is
    // the last output.
    EXPECT_EQ(t.play({t.good, broken, t.good}), 1);
    const std::string transcript = t.console.transcript.str();
    const std::string expected_end =
        "\r\nPlaying " + broken + ": document error: subheader without an enclosing header\n";
    ASSERT_GE(transcript.size(), expected_end.size());
    EXPECT_EQ(transcript.substr(transcript.size() - expected_end.size()), expected_end);
    EXPECT_NE(
        transcript.find(status("1/3", "intro", "playing", "0.0", "1.0", "100", "Hello there")),
        std::string::npos);

    // The error quotes the document: its escape sequence is not passed on to the terminal.
    Traversal hostile;
    const std::string song =
        hostile.dir.write("hostile.track", "# Songs\n## a\n@tempo \x1b[2J\n").string();
    EXPECT_EQ(hostile.play({song}), 1);
    // During play, a control byte in the quoted text becomes U+FFFD (EF BF BD), where the
    // command-line messages write a \x escape.
    EXPECT_EQ(hostile.console.transcript.str(),
              "\r\nPlaying " + song +
                  ": document error: line 3: invalid number for tempo: '\xEF\xBF\xBD[2J'\n");

    Traversal first;
    EXPECT_EQ(first.play({missing, first.good}), 1);
    // A missing first document fails before any tick, and its message starts with the path and a
    // colon.
    EXPECT_EQ(first.console.transcript.str().rfind("\r\nPlaying " + missing + ": ", 0), 0u);
    EXPECT_EQ(first.console.ticks, 0u);
}

} // namespace
} // namespace tunelet::player
