// Messages quote text from documents; what reaches the terminal must not be able to drive it.

#include "player/command_line.hpp"
#include "player/printable.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace tunelet::player {
namespace {

// Each case pairs an input with the exact text printable must return: control bytes, DEL and bytes
// that are not valid UTF-8 become \xNN escapes, while valid multi-byte UTF-8 and plain
// punctuation, quotes and backslashes included, pass through unchanged.
TEST(Printable, EscapesControlsAndBrokenBytesKeepsPrintableUtf8) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The NUL case gives its length, 12, because the string would otherwise stop at the NUL. A C1
    // control written as two UTF-8 bytes becomes the single escape \x9b, while the no-break space,
    // also two bytes, stays as it is.
    const Case cases[] = {
        {"plain 'name' \\ here", "plain 'name' \\ here"},
        {"title\x1b]0;pwned\x07", "title\\x1b]0;pwned\\x07"},
        {"clear\x1b[2J\x1b[H", "clear\\x1b[2J\\x1b[H"},
        {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7f"},
        {"new\nline\rreturn", "new\\x0aline\\x0dreturn"},
        {"caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb5"},
        {"csi\xc2\x9b"
         "31m nbsp\xc2\xa0",
         "csi\\x9b31m nbsp\xc2\xa0"},
        {"broken \xff\xc3 \xed\xa0\x80", "broken \\xff\\xc3 \\xed\\xa0\\x80"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printable(c.text), c.expected);
    }
}

// Runs the command line in-process and returns only its error stream; standard output is collected
// and dropped.
std::string errors_of(const std::vector<std::string> &args) {
    std::ostringstream out;
    std::ostringstream err;
    run(args, out, err, false);
    return err.str();
}

TEST(Printable, CheckAndExportMessagesAreEscaped) {
    tunelet::testing::TempDir dir;
    const std::string file =
        dir.write("song.track", "# Songs\n## a\n@layer x\x1b[2J\n@tempo \x07\n").string();
    EXPECT_EQ(errors_of({"--check", file}), file + ": line 4: invalid number for tempo: '\\x07'\n");
    const std::string out = (dir.path() / "out.wav").string();
    // The document is still broken, so export reports its error before it looks up the song name
    // given on the command line.
    EXPECT_EQ(errors_of({"--export", out, "--song", "b\x1b]0;t\x07", file}),
              file + ": document error: line 4: invalid number for tempo: '\\x07'\n");
    const std::string good = dir.write("good.track", "# Songs\n## a\n@layer x\x1b[2J\n").string();
    EXPECT_EQ(errors_of({"--export", out, good}), good + ": unknown layer 'x\\x1b[2J'\n");
    // Command-line arguments quoted in messages are escaped just like document text.
    EXPECT_EQ(errors_of({"--export", out, "--song", "b\x1b]0;t\x07", good}),
              good + ": unknown song 'b\\x1b]0;t\\x07'\n");
}

TEST(CheckCommand, AByteOrderMarkIsNotPartOfTheDocument) {
    tunelet::testing::TempDir dir;
    const std::string file =
        dir.write("song.track", "\xEF\xBB\xBF# Songs\n## a\n@tempo x\n").string();
    // The mark neither breaks the first header nor moves the lines.
    EXPECT_EQ(errors_of({"--check", file}), file + ": line 3: invalid number for tempo: 'x'\n");
}

TEST(CheckCommand, AResultThatCannotBeWrittenIsAFailure) {
    tunelet::testing::TempDir dir;
    const std::string file = dir.write("song.track", "# Songs\n## a\n").string();
    const std::string command = std::string(TUNELET_BINARY) + " --check " + file;
    const auto status = [](const std::string &line) {
        // std::system returns a wait status; an end by signal becomes -1, so it can never match an
        // exit code.
        const int raw = std::system(line.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    EXPECT_EQ(status(command + " >/dev/null"), 0);
    // Writes to /dev/full fail, so the result cannot reach standard output and the exit status
    // must be 1; the error stream is silenced.
    EXPECT_EQ(status(command + " >/dev/full 2>/dev/null"), 1);
}

} // namespace
} // namespace tunelet::player
