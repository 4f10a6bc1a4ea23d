/*
 * Drives the command-line entry point `run` in its --check and --graph forms against track
 * documents written to a temporary directory, comparing exit status, standard output and standard
 * error as whole strings. The fixtures give a warning-free document, an entry document whose
 * import adds a second warning, and that import; run_args captures both streams of one call.
 * Expectations fix the wording and order of warnings, how files are named in them, the --strict
 * summary line with its singular and plural forms, and the usage messages.
 */
#include "player/check_mode.hpp"
#include "player/command_line.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tunelet::player {
namespace {

// A document that draws no warning: one song whose only layer is defined under Layers.
constexpr const char *k_clean = "# Songs\n## a\n@layer l\n# Layers\n## l\nsine 0 0 4\n";

// An entry document with one warning of its own and one in its import.
constexpr const char *k_warned = "@import lib.track\n"
                                 "# Songs\n"
                                 "## a\n"
                                 "@layer l\n"
                                 "@jump lib_song\n"
                                 "@jump-at 2 a\n"
                                 "@jump-at 1 nowhere\n" // 7
                                 "# Layers\n## l\nsine 0 0 4\n";
constexpr const char *k_lib = "# Songs\n## lib_song\n@layer l\n@jump a if mood > 1\n";

// Result of one run call: the exit status and everything written to each stream.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Fresh string streams per call, so an outcome holds only this call's output.
Outcome run_args(const std::vector<std::string> &args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = run(args, out, err);
    return Outcome{status, out.str(), err.str()};
}

TEST(CheckMode, WarningsNameTheFileAndLine) {
    testing::TempDir dir;
    const std::string clean = dir.write("clean.track", k_clean).string();
    const std::string warned = dir.write("warned.track", k_warned).string();
    const std::string lib = dir.write("lib.track", k_lib).string();
    // The entry document's warning comes before the import's, each as path:line: warning: text,
    // with the paths as the temp dir wrote them.
    const std::string warnings =
        warned + ":7: warning: jump-at to unknown song 'nowhere'\n" + lib +
        ":4: warning: condition reads parameter 'mood', which no song defines and no snapshot "
        "sets\n";

    // Warnings alone do not fail a document: it is still "ok".
    const Outcome plain = run_args({"--check", clean, warned});
    EXPECT_EQ(plain.status, 0);
    // Each passing document gets one "ok" line on standard output, in command-line order; warnings
    // go only to standard error.
    EXPECT_EQ(plain.out, clean + ": ok\n" + warned + ": ok\n");
    EXPECT_EQ(plain.err, warnings);

    // --strict may stand anywhere among the files and fails each document that warns.
    for (const auto &args : {std::vector<std::string>{"--check", "--strict", warned, clean},
                             std::vector<std::string>{"--check", warned, "--strict", clean},
                             std::vector<std::string>{"--check", warned, clean, "--strict"}}) {
        // Under --strict the two warnings, the entry's own and its import's, both count against
        // warned.track, which then gets no ok line. clean.track still passes, but the status is 1
        // because one document failed, and the summary line follows the warnings.
        const Outcome strict = run_args(args);
        EXPECT_EQ(strict.status, 1);
        EXPECT_EQ(strict.out, clean + ": ok\n");
        EXPECT_EQ(strict.err, warnings + warned + ": 2 warnings under --strict\n");
    }
    // A strict run over warning-free documents writes nothing to standard error and exits 0.
    const Outcome clean_strict = run_args({"--check", "--strict", clean});
    EXPECT_EQ(clean_strict.status, 0);
    EXPECT_EQ(clean_strict.out, clean + ": ok\n");
    EXPECT_EQ(clean_strict.err, "");
}

TEST(CheckMode, FileAsGivenAndSingularCount) {
    // The entry document is named as the command line gives it; the import as the load resolved
    // it, against the entry document's directory.
    testing::TempDir dir;
    // main.track imports lib.track by a bare name, which resolves against sub/, the entry
    // document's directory.
    dir.write("sub/main.track", "@import lib.track\n" + std::string(k_clean));
    dir.write("sub/lib.track", "# Songs\n## b\n@jump nowhere\n");
    // The path goes through sub/../sub, so the test can see whether reported paths are rewritten:
    // the entry keeps this exact spelling, and the import's path is built on the same directory
    // spelling.
    const std::string given = (dir.path() / "sub" / ".." / "sub" / "main.track").string();
    const Outcome result = run_args({"--check", "--strict", given});
    EXPECT_EQ(result.status, 1);
    // Nothing on standard output, since the only document fails under --strict.
    EXPECT_EQ(result.out, "");
    const std::string lib = (dir.path() / "sub" / ".." / "sub" / "lib.track").string();
    EXPECT_EQ(result.err, lib + ":2: warning: song 'b' has no audible layer\n" + lib +
                              ":3: warning: jump to unknown song 'nowhere'\n" + given +
                              ": 2 warnings under --strict\n");

    // A song with no layers gives exactly one warning, so the summary must use the singular "1
    // warning".
    dir.write("one.track", "# Songs\n## a\n");
    const std::string one = (dir.path() / "one.track").string();
    const Outcome single = run_args({"--check", "--strict", one});
    EXPECT_EQ(single.err, one + ":2: warning: song 'a' has no audible layer\n" + one +
                              ": 1 warning under --strict\n");
}

TEST(CheckMode, Usage) {
    for (const auto &args :
         {std::vector<std::string>{"--check"}, std::vector<std::string>{"--check", "--strict"}}) {
        // --check with no document, with or without --strict, fails and prints the check usage
        // line.
        const Outcome result = run_args(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Usage: tunelet --check [--strict] <input.track>...\n");
    }
}

TEST(GraphMode, WritesDotOrTheLoadError) {
    testing::TempDir dir;
    const std::string clean = dir.write("clean.track", k_clean).string();
    const Outcome graph = run_args({"--graph", clean});
    EXPECT_EQ(graph.status, 0);
    // k_clean has a single song and no jumps, so the graph has one node, s0 labelled a, and no
    // edges.
    EXPECT_EQ(graph.out, "digraph songs {\n    s0 [label=\"a\", peripheries=2];\n}\n");
    EXPECT_EQ(graph.err, "");

    const std::string bad = dir.write("bad.track", "# Songs\n## a\n@tempo fast\n").string();
    const Outcome failed = run_args({"--graph", bad});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, bad + ": line 3: invalid number for tempo: 'fast'\n");

    for (const auto &args :
         {std::vector<std::string>{"--graph"}, std::vector<std::string>{"--graph", clean, clean}}) {
        // --graph takes exactly one document: none or two both give its usage line and status 1.
        const Outcome usage = run_args(args);
        EXPECT_EQ(usage.status, 1);
        EXPECT_EQ(usage.out, "");
        EXPECT_EQ(usage.err, "Usage: tunelet --graph <input.track>\n");
    }
}

} // namespace
} // namespace tunelet::player
