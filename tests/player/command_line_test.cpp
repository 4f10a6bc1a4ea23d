/*
 * Tests the player's top-level `run` and `parse_player_args`: --check over several documents, load
 * errors that must name the file and the physical line (also for CRLF input), the built program's
 * exit status through a shell, how play-mode arguments split into documents, the refresh flag and
 * a trailing speed, and the --help text. Each test writes its inputs into a temporary directory
 * and captures both streams in string streams.
 */
#include "player/command_line.hpp"
#include "player/export_mode.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tunelet::player {
namespace {

TEST(CheckMode, ReportsEachDocument) {
    testing::TempDir dir;
    const auto good =
        dir.write("good.track", "# Songs\n## a\n@layer l\n# Layers\n## l\nsine 0 0 1\n").string();
    // bad.track fails to load; its error line names the file but, unlike the song-block errors
    // below, carries no line number.
    const auto bad = dir.write("bad.track", "# Songs\n\n## a\n# Layers\n### x\n").string();
    std::ostringstream out;
    std::ostringstream err;
    // Checking goes on past a failing document: good.track is reported once per mention, and the
    // status is 1 because one document failed.
    EXPECT_EQ(run({"--check", good, bad, good}, out, err), 1);
    EXPECT_EQ(out.str(), good + ": ok\n" + good + ": ok\n");
    EXPECT_EQ(err.str(), bad + ": subheader without an enclosing header\n");

    std::ostringstream out2;
    std::ostringstream err2;
    EXPECT_EQ(run({"--check", good}, out2, err2), 0);
    EXPECT_EQ(err2.str(), "");
}

TEST(CheckMode, SongBlockErrorsNameTheFileLine) {
    struct Case {
        const char *name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"blank lines inside the block", "# Songs\n## a\n@tempo 90\n\n\n@seed x\n",
         "line 6: invalid seed 'x'"},
        {"leading blank lines", "# Songs\n## a\n\n  \n@tempo fast\n",
         "line 5: invalid number for tempo: 'fast'"},
        {"second block", "# Songs\n## a\n@tempo 1\n## b\n\n@import x\n",
         "line 6: '@import' belongs in the document header, not inside a song"},
        {"non-ASCII white space",
         "# Songs\n## a\n\xE3\x80\x80@jump\xE3\x80\x80"
         "boss\xC2\xA0if x\xE2\x80\x83= 1\n",
         "line 3: unknown comparison '='"},
        {"after other sections",
         "# Meta\n@title t\n# Layers\n## l\n# Songs\n## a\n@marker 1 x\n\n@marker 2 x\n",
         "line 9: marker 'x' is defined twice in this song"},
        {"not a directive", "\n# Songs\n## a\n\n\ntempo 120\n",
         "line 6: expected an '@' directive, got 'tempo'"},
    };
    testing::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string crlf;
        // Builds a CRLF copy by turning each "\n" into "\r\n"; both spellings must give the same
        // message and line number.
        for (char ch : c.text) {
            crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        }
        for (const std::string &text : {c.text, crlf}) {
            const auto file = dir.write("song.track", text).string();
            std::ostringstream out;
            std::ostringstream err;
            EXPECT_EQ(run({"--check", file}, out, err), 1);
            EXPECT_EQ(err.str(), file + ": " + c.expected + "\n");
        }
    }
}

TEST(CheckMode, BinaryExitStatus) {
    testing::TempDir dir;
    const auto good = dir.write("good.track", "# Songs\n## a\n").string();
    // Runs the program named by TUNELET_BINARY through the shell and checks only whether
    // std::system returns zero.
    const std::string binary = TUNELET_BINARY;
    EXPECT_EQ(std::system((binary + " --check " + good + " >/dev/null").c_str()), 0);
    // A second document that does not exist makes the whole check fail, so the process status is
    // nonzero; with no arguments at all the run also fails.
    EXPECT_NE(std::system((binary + " --check " + good + " /nonexistent 2>/dev/null >&2").c_str()),
              0);
    EXPECT_NE(std::system((binary + " 2>/dev/null").c_str()), 0);
}

TEST(PlayerArgs, FlagsAndSpeed) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> documents;
        bool refresh;
        float speed;
    };
    // The table shows -r and --refresh set refresh wherever they stand. The last remaining
    // argument becomes the speed only if it parses fully as a positive number and a document comes
    // before it; otherwise it stays a document and speed is 1.0. So {"1.5"} alone and {"-r",
    // "1.5"} keep 1.5 as a document, "+.5", "3." and "2e0" are accepted, and "0", "-0", "-2",
    // "nan", "0x2", " 1.5", "1,5", "", "1e-60" are not.
    const Case cases[] = {
        {{}, {}, false, 1.0f},
        {{"-r", "--refresh"}, {}, true, 1.0f},
        {{"song.track", "1.5"}, {"song.track"}, false, 1.5f},
        {{"1.5"}, {"1.5"}, false, 1.0f},
        {{"a.track", "0"}, {"a.track", "0"}, false, 1.0f},
        {{"a.track", "-2"}, {"a.track", "-2"}, false, 1.0f},
        {{"a.track", "nan"}, {"a.track", "nan"}, false, 1.0f},
        {{"a.track", "0x2"}, {"a.track", "0x2"}, false, 1.0f},
        {{"-r", "a.track", "--refresh"}, {"a.track"}, true, 1.0f},
        {{"a.track", "b.track", "2e0"}, {"a.track", "b.track"}, false, 2.0f},
        {{"a.track", "b.track"}, {"a.track", "b.track"}, false, 1.0f},
        {{"a.track", "+.5"}, {"a.track"}, false, 0.5f},
        {{"a.track", "3."}, {"a.track"}, false, 3.0f},
        {{"a.track", "1.5", "b.track"}, {"a.track", "1.5", "b.track"}, false, 1.0f},
        {{"a.track", "1.5", "-r"}, {"a.track"}, true, 1.5f},
        {{"a.track", "-r", "1.5"}, {"a.track"}, true, 1.5f},
        {{"-r", "1.5"}, {"1.5"}, true, 1.0f},
        {{"a.track", " 1.5"}, {"a.track", " 1.5"}, false, 1.0f},
        {{"a.track", "1.5 "}, {"a.track", "1.5 "}, false, 1.0f},
        {{"a.track", "1,5"}, {"a.track", "1,5"}, false, 1.0f},
        {{"a.track", ""}, {"a.track", ""}, false, 1.0f},
        {{"a.track", "-inf"}, {"a.track", "-inf"}, false, 1.0f},
        {{"a.track", "NaN"}, {"a.track", "NaN"}, false, 1.0f},
        {{"a.track", "1e-60"}, {"a.track", "1e-60"}, false, 1.0f},
        {{"a.track", "-0"}, {"a.track", "-0"}, false, 1.0f},
        {{"a.track", "--Refresh"}, {"a.track", "--Refresh"}, false, 1.0f},
        {{"a.track", "-R", "-rr"}, {"a.track", "-R", "-rr"}, false, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const PlayerArgs parsed = parse_player_args(c.args);
        EXPECT_EQ(parsed.documents, c.documents);
        EXPECT_EQ(parsed.refresh, c.refresh);
        EXPECT_EQ(parsed.speed, c.speed);
    }
    // Infinite speeds are accepted: spellings of infinity and "1e39", beyond float range, give
    // positive infinity, unlike "-inf" above.
    for (const char *infinity : {"inf", "INF", "Infinity", "1e39"}) {
        SCOPED_TRACE(infinity);
        const PlayerArgs parsed = parse_player_args({"a.track", infinity});
        EXPECT_EQ(parsed.documents, std::vector<std::string>{"a.track"});
        EXPECT_TRUE(std::isinf(parsed.speed));
        EXPECT_GT(parsed.speed, 0.0f);
    }
    std::ostringstream out;
    std::ostringstream err;
    // A flag with no document fails with the play usage line.
    EXPECT_EQ(run({"-r"}, out, err), 1);
    EXPECT_EQ(err.str(), "Usage: tunelet [--refresh] <input.track>... [speed]\n");
}

TEST(HelpMode, EveryFormOnStandardOutput) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run({"--help"}, out, err), 0);
    EXPECT_EQ(err.str(), "");
    const std::string help = out.str();
    for (const char *form : {"Usage: tunelet [--refresh] <input.track>... [speed]\n",
                             "       tunelet --check [--strict] <input.track>...\n",
                             "       tunelet --graph <input.track>\n",
                             "       tunelet --export <out.wav> [--song <name>] [--stems] "
                             "<input.track>\n",
                             "Keys: Space pause · Enter next · q/Esc quit · ←/→ seek · [/] "
                             "speed · ↑/↓ volume\n"}) {
        EXPECT_NE(help.find(form), std::string::npos) << form;
    }
    // The help must begin with the play usage line, not merely contain it.
    EXPECT_EQ(help.rfind("Usage: tunelet [--refresh]", 0), 0u);
    // The export's own usage, every line of it.
    std::string export_forms = std::string("       ") + (k_export_usage + 7) + "\n";
    EXPECT_NE(help.find(export_forms), std::string::npos) << export_forms;
}

} // namespace
} // namespace tunelet::player
