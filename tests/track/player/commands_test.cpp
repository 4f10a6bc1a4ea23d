/*
 * Tests the player's text commands. parse_command turns one line into an optional Command, with
 * nothing for blank or comment lines. parse_script reads "at SECONDS COMMAND" lines into timed
 * entries that keep their file line. check_command checks song and snapshot names against a loaded
 * document's sections. apply_command acts on a playing player.
 */
#include "track/player/commands.hpp"

#include "track/player/player_rig.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tunelet::track::player {
namespace {

using C = Command;

// A "#" starts a comment that is dropped. Numbers may use exponent form, such as -1e-3. A jump
// with no beat targets beat 0.
TEST(Commands, ParseGoodLines) {
    struct Case {
        std::string_view line;
        std::optional<Command> expected;
    };
    const Case cases[] = {
        {"set danger 0.8", C{C::Set{"danger", 0.8f}}},
        {"  set   danger   -1e-3  # tense", C{C::Set{"danger", -0.001f}}},
        {"unset danger", C{C::Unset{"danger"}}},
        {"clear", C{C::Clear{}}},
        {"snapshot calm", C{C::Snapshot{"calm"}}},
        {"jump boss", C{C::Jump{"boss", 0.0f}}},
        {"jump boss 16", C{C::Jump{"boss", 16.0f}}},
        {"pause", C{C::Pause{}}},
        {"resume", C{C::Resume{}}},
        {"seek 12.5", C{C::Seek{12.5}}},
        {"speed 1.5", C{C::Speed{1.5f}}},
        {"volume 0", C{C::Volume{0.0f}}},
        {"", std::nullopt},
        {"   # only a comment", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        auto parsed = parse_command(c.line);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, c.expected);
    }
}

// Command names are case-sensitive, and extra arguments are refused. 1e39 is beyond float range,
// so it is reported as not finite. Speed must be above 0; volume and jump beat may be 0.
TEST(Commands, RefuseBadLinesWithAClearMessage) {
    struct Case {
        std::string_view line;
        std::string_view error;
    };
    const Case cases[] = {
        {"jmp boss", "unknown command 'jmp'"},
        {"Set a 1", "unknown command 'Set'"},
        {"set danger", "usage: set NAME VALUE"},
        {"set danger 1 2", "usage: set NAME VALUE"},
        {"set danger high", "not a finite number: 'high'"},
        {"set danger nan", "not a finite number: 'nan'"},
        {"set danger 1e39", "not a finite number: '1e39'"},
        {"clear all", "usage: clear"},
        {"jump", "usage: jump SONG [BEAT]"},
        {"jump boss -1", "'-1' must be at least 0"},
        {"seek", "usage: seek SECONDS"},
        {"speed 0", "'0' must be greater than 0"},
        {"volume -0.5", "'-0.5' must be at least 0"},
        {"volume inf", "not a finite number: 'inf'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        auto parsed = parse_command(c.line);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(Commands, AScriptFailsWholeAtItsFirstBadLine) {
    // Comment and blank lines give no entry, so five lines yield three entries.
    auto script = parse_script("# a test\nat 0 set a 1\n\nat 2.5 jump b  # later\nat 3 pause\n");
    ASSERT_TRUE(script) << script.error();
    ASSERT_EQ(script->size(), 3u);
    EXPECT_EQ((*script)[1].at_seconds, 2.5);
    EXPECT_EQ((*script)[1].line, 4u);
    EXPECT_EQ((*script)[1].command, (C{C::Jump{"b", 0.0f}}));

    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Script errors read "line N: message: original line". The trailing "\r" of the CRLF row is
    // removed from the echoed line.
    const Case cases[] = {
        {"at 0 set a 1\nat 1 jmp x\n", "line 2: unknown command 'jmp': at 1 jmp x"},
        {"set a 1\n", "line 1: expected 'at SECONDS COMMAND': set a 1"},
        {"at -1 pause", "line 1: not a time in seconds: '-1': at -1 pause"},
        {"at soon pause\r\n", "line 1: not a time in seconds: 'soon': at soon pause"},
        {"at 1\n", "line 1: expected 'at SECONDS COMMAND': at 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_script(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(Commands, SnapshotsAndJumpsNameWhatTheDocumentHas) {
    constexpr std::string_view text = R"(# Songs
## a
@length 4
@layer l
## b
@length 4
@layer l

# Layers
## l
sine 0 0 4

# Snapshots
## calm
danger 0.1
mood 2
## calm
danger 0.9
)";
    // The document has two snapshots named calm, to check which one a snapshot command uses.
    player_test::PlayerRig rig;
    ASSERT_TRUE(rig.player.play(rig.sound, player_test::program_of(text)));
    const auto &sections = rig.player.playback()->document->sections;
    EXPECT_EQ(check_command(C{C::Snapshot{"tense"}}, sections).error(), "unknown snapshot 'tense'");
    EXPECT_EQ(check_command(C{C::Jump{"c", 0.0f}}, sections).error(), "unknown song 'c'");
    EXPECT_TRUE(check_command(C{C::Jump{"b", 2.0f}}, sections));

    // Set before the snapshot so the test can show that the snapshot merges into existing
    // overrides instead of replacing them.
    rig.player.set_override("other", 5.0f);
    ASSERT_TRUE(apply_command(C{C::Snapshot{"calm"}}, rig.player, rig.sound));
    // The first snapshot of the name, every value of it, over the overrides already set.
    EXPECT_EQ(rig.player.overrides(),
              (ParameterValues{{"danger", 0.1f}, {"mood", 2.0f}, {"other", 5.0f}}));
    ASSERT_TRUE(apply_command(C{C::Unset{"mood"}}, rig.player, rig.sound));
    EXPECT_EQ(rig.player.overrides().count("mood"), 0u);
    ASSERT_TRUE(apply_command(C{C::Jump{"b", 2.0f}}, rig.player, rig.sound));
    EXPECT_EQ(rig.player.playback()->song, "b");
    // Beat 2 at 120 bpm is one second, which these 44,100 frames stand for.
    EXPECT_EQ(rig.player.shared()->frames(), 44'100u) << "beat 2 at 120 bpm";
    // Clear removes every override, including those the snapshot added.
    ASSERT_TRUE(apply_command(C{C::Clear{}}, rig.player, rig.sound));
    EXPECT_TRUE(rig.player.overrides().empty());
}

} // namespace
} // namespace tunelet::track::player
