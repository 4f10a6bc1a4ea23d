/*
 * Checks lint_program against exact warning text. lint_files writes each case's files into one
 * temporary directory, loads the first as a SongProgram, lints it and formats every warning as
 * "FILE:LINE: MESSAGE". The table test compares those lines, in order, with each case's list, one
 * case per lint rule. A second test loads the shipped example documents plus a bench reference
 * document and requires that none of them yields a warning.
 */
#include "track/player/lint.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tunelet::track::player {
namespace {

// One document to write. A case lists the entry document first, and the other files are named by
// the same relative paths its imports use.
struct File {
    std::string path; // relative to the document's directory
    std::string text;
};

// Writes the files (the first is the entry document), loads the entry document and lints it.
// Each warning reads "FILE:LINE: MESSAGE" with FILE relative to that directory.
std::vector<std::string> lint_files(const std::vector<File> &files) {
    // All files of one call go into this directory, so imports between them resolve and warning
    // paths can be made relative to it.
    testing::TempDir dir;
    for (const File &file : files) {
        dir.write(file.path, file.text);
    }
    // Only the first file is loaded; the others are reached through its imports.
    auto program = multisong::SongProgram::load(dir.path() / files.front().path, false);
    EXPECT_TRUE(program) << document::to_string(program.error());
    // The failed expectation already reports the load error. The sentinel line also makes the
    // case's comparison fail instead of dereferencing an empty result.
    if (!program) {
        return {"load failed"};
    }
    std::vector<std::string> lines;
    // Warnings keep the order lint_program returns them in, and the comparison against expected
    // lines depends on that order.
    for (const LintWarning &warning : lint_program(*program)) {
        // A warning with no file belongs to the entry document. Otherwise its path is taken
        // relative to the directory, so <dir>/sub/lib.track becomes "sub/lib.track".
        const std::string file = warning.file
                                     ? warning.file->lexically_relative(dir.path()).string()
                                     : files.front().path;
        lines.push_back(file + ":" + std::to_string(warning.line) + ": " + warning.message);
    }
    return lines;
}

// Builds the unset-parameter message without its location. For example, unset("tempo",
// "tempo_knob") gives "tempo reads parameter 'tempo_knob', which no song defines and no snapshot
// sets".
std::string unset(std::string_view what, std::string_view param) {
    return std::string(what) + " reads parameter '" + std::string(param) +
           "', which no song defines and no snapshot sets";
}

// A named scenario: the files to write and the exact warning lines expected, in lint order. An
// empty list means the documents must lint clean.
struct Case {
    const char *name;
    std::vector<File> files;
    std::vector<std::string> expected;
};

// In the alias case lib.track is imported as kit, so its jump to intro is read as kit::intro. No
// song has that name, even though kit has a layer called intro and main has a song called intro.
TEST(Lint, WarningsOfEachRule) {
    // Trailing numeric comments mark the document line a warning cites, so editing a document's
    // text means renumbering its expected lines. Several lines are there to show what must stay
    // silent: a jump-at exactly at the song's end, conditions on plays, a parameter set only by
    // snapshot calm, a declared parameter with no value, a layer no song plays, the imported
    // library_only song, and the second jump-at to a known motif and sound.
    const Case cases[] = {
        {"a clean pair of songs",
         {{"main.track", "# Songs\n## a\n@param p 0.5\n@layer l\n@jump b if p > 0.3\n@jump a\n"
                         "## b\n@layer l\n@jump a\n# Layers\n## l\nsine 0 0 4\n"}},
         {}},
        {"jump targets that do not exist",
         {{"main.track", "# Songs\n"
                         "## a\n"
                         "@layer l\n"
                         "@jump-at 1 nowhere\n" // 4
                         "@jump-at 2 b\n"
                         "@jump b if plays > 1\n"
                         "@jump lost\n" // 7
                         "## b\n"
                         "@layer l\n"
                         "@jump a\n"
                         "# Layers\n## l\nsine 0 0 4\n"}},
         {"main.track:4: jump-at to unknown song 'nowhere'",
          "main.track:7: jump to unknown song 'lost'"}},
        {"jump-at positions: missing markers and beats past the end",
         {{"main.track", "# Songs\n"
                         "## a\n"
                         "@length 8\n"
                         "@layer l\n"
                         "@marker 6 early\n"
                         "@marker 9 late\n"
                         "@jump-at early measured\n"
                         "@jump-at late a\n"    // 8
                         "@jump-at missing a\n" // 9
                         "@jump-at 8 a\n"       // at the end: not beyond it
                         "@jump-at 8.5 a\n"     // 11
                         "@jump a\n"
                         "## measured\n"
                         "@layer l\n"
                         "@jump-at 4.5 a\n" // 15: the length comes from the notes
                         "@jump-at 4 a\n"
                         "# Layers\n## l\nsine 0 0 4\n"}},
         {"main.track:8: jump-at marker 'late' at beat 9 lies beyond the end of song 'a' at beat 8",
          "main.track:9: jump-at on unknown marker 'missing'",
          "main.track:11: jump-at beat 8.5 lies beyond the end of song 'a' at beat 8",
          "main.track:15: jump-at beat 4.5 lies beyond the end of song 'measured' at beat 4"}},
        {"end jumps behind an unconditional one",
         {{"main.track", "# Songs\n"
                         "## a\n"
                         "@layer l\n"
                         "@jump b if plays > 1\n"
                         "@jump b\n"
                         "@jump a if random < 0.5\n" // 6
                         "@jump a\n"                 // 7
                         "## b\n"
                         "@layer l\n"
                         "@jump a\n"
                         "# Layers\n## l\nsine 0 0 4\n"}},
         {"main.track:6: jump to 'a' is never chosen: the jump to 'b' on line 5 has no condition",
          "main.track:7: jump to 'a' is never chosen: the jump to 'b' on line 5 has no "
          "condition"}},
        {"parameters that nothing sets",
         {{"main.track", "# Songs\n"
                         "## a\n"
                         "@param known 1\n"
                         "@tempo param tempo_knob 2\n" // 4
                         "@layer bound\n"
                         "@jump b if known > 0.5\n"
                         "@jump a if nowhere < 1\n" // 7
                         "@jump-at 1 b if snap >= 1\n"
                         "@jump-at 2 b if plays == 1\n"
                         "## b\n"
                         "@param other\n"
                         "@layer l\n"
                         "@jump a if other != 0\n"
                         "# Layers\n"
                         "## bound\n"
                         "@volume param missing_volume 0.5\n"              // 16
                         "@effect lowpass param missing_filter 7000 900\n" // 17
                         "@effect highpass param known 100 900 @pan 0.1\n"
                         "sine 0 0 4\n"
                         "## l\n"
                         "sine 0 0 4\n"
                         "## unused\n" // no song plays it: its binding is never read
                         "@volume param ignored\n"
                         "sine 0 0 1\n"
                         "# Snapshots\n"
                         "## calm\n"
                         "snap 0.5\n"}},
         {"main.track:4: " + unset("tempo", "tempo_knob"),
          "main.track:7: " + unset("condition", "nowhere"),
          "main.track:16: " + unset("volume", "missing_volume"),
          "main.track:17: " + unset("filter", "missing_filter")}},
        {"songs no jump reaches; jumps through imported songs count",
         {{"main.track", "@import lib.track\n"
                         "\n"
                         "# Songs\n"
                         "## a\n"
                         "@layer l\n"
                         "@jump shared\n"
                         "## back\n"
                         "@layer l\n"
                         "## alone\n" // 9
                         "@layer l\n"
                         "@jump back\n"
                         "## a\n" // 12
                         "@layer l\n"
                         "# Layers\n## l\nsine 0 0 4\n"},
          {"lib.track", "# Songs\n## shared\n@layer l\n@jump back\n## library_only\n@layer l\n"}},
         {"main.track:9: song 'alone' is never reached from the entry song 'a'",
          "main.track:12: song 'a' is already defined on line 4; every jump reaches that one"}},
        {"songs and layers nobody hears",
         {{"main.track", "# Songs\n"
                         "## a\n"
                         "@length 4\n"
                         "@layer early\n"
                         "@layer late\n" // 5
                         "@layer empty\n"
                         "@jump b\n"
                         "## b\n"
                         "@layer placed\n"
                         "@layer ghost\n" // 10
                         "@jump c\n"
                         "## c\n" // 12
                         "@layer broken\n"
                         "@jump d\n"
                         "## d\n" // 15
                         "@jump a\n"
                         "# Layers\n"
                         "## early\n"
                         "sine 0 0 1\n"
                         "## late\n"
                         "sine 4 0 1\n"
                         "sine 6 0 1\n"
                         "## empty\n"
                         "@volume 0.5\n"
                         "## placed\n"
                         "motif hook 2 sine\n"
                         "## broken\n" // 27
                         "motif nothing 0 sine\n"
                         "# Motifs\n"
                         "## hook\n"
                         "0 0 1\n"}},
         {"main.track:5: layer 'late' has no note before the end of song 'a' at beat 4",
          "main.track:10: unknown layer 'ghost'", "main.track:12: song 'c' has no audible layer",
          "main.track:15: song 'd' has no audible layer",
          "main.track:27: layer 'broken' fails to render: unknown motif 'nothing'"}},
        {"transitions and skips",
         {{"main.track", "# Songs\n"
                         "## a\n"
                         "@layer l\n"
                         "@jump-at 1 b via sting sound bell\n"
                         "@jump-at 2 b via sting sound saw\n"       // a built-in instrument
                         "@jump-at 3 b via nosting sound nosound\n" // 6
                         "@jump b 4\n"                              // 7
                         "## b\n"
                         "@layer l\n"
                         "@jump a 3.5\n"
                         "# Layers\n## l\nsine 0 0 4\n"
                         "# Motifs\n## sting\n0 0 1\n"
                         "# Sounds\n## bell\nsine 1\n"}},
         {"main.track:6: jump-at via unknown motif 'nosting'",
          "main.track:6: jump-at via unknown sound 'nosound'",
          "main.track:7: jump skips to beat 4 of song 'b', which ends at beat 4"}},
        {"warnings in imports name the import and its own lines",
         {{"main.track",
           "@import sub/lib.track\n# Songs\n## a\n@layer l\n@jump lib_song\n# Layers\n## l\n"
           "sine 0 0 4\n"},
          {"sub/lib.track", "# Songs\n"
                            "## lib_song\n"
                            "@layer quiet\n"
                            "@jump nowhere\n" // 4
                            "# Layers\n"
                            "## quiet\n"
                            "@volume param nothing\n" // 7
                            "sine 0 0 1\n"}},
         {"sub/lib.track:4: jump to unknown song 'nowhere'",
          "sub/lib.track:7: " + unset("volume", "nothing")}},
        {"an alias rewrites a jump to a song that only shares a layer's name",
         {{"main.track", "@import lib.track as kit\n# Songs\n## a\n@layer l\n@jump intro\n"
                         "@jump-at 1 lib_song\n## intro\n@layer l\n@jump a\n"
                         "# Layers\n## l\nsine 0 0 4\n## intro\nsine 0 0 1\n"},
          {"lib.track",
           "# Songs\n## lib_song\n@layer intro\n@jump intro\n# Layers\n## intro\nsine 0 0 2\n"}},
         {"lib.track:4: jump to unknown song 'kit::intro'"}},
    };
    for (const Case &c : cases) {
        // Labels any failure below with the case name.
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT, so every case runs and reports even after one fails.
        EXPECT_EQ(lint_files(c.files), c.expected);
    }
}

// The documents that ship with tunelet show the format off; they must not trip the lint.
TEST(Lint, ShippedDocumentsAreClean) {
    // The bench reference document lives next to the examples directory, not inside it, so it is
    // added by hand.
    std::vector<std::filesystem::path> documents{
        std::filesystem::path(TUNELET_EXAMPLES).parent_path() / "bench" / "reference.track"};
    // directory_iterator does not descend into subdirectories, so only .track files directly in
    // the examples directory are checked.
    for (const auto &entry : std::filesystem::directory_iterator(TUNELET_EXAMPLES)) {
        if (entry.path().extension() == ".track") {
            documents.push_back(entry.path());
        }
    }
    // At least one example besides the bench document must be found. This way a wrong or empty
    // examples directory fails instead of passing with nothing linted.
    ASSERT_GT(documents.size(), 1u);
    for (const auto &path : documents) {
        SCOPED_TRACE(path.string());
        auto program = multisong::SongProgram::load(path, false);
        // ASSERT ends the test at the first document that does not load, since linting needs a
        // program.
        ASSERT_TRUE(program) << document::to_string(program.error());
        // Any warning at all fails the test.
        EXPECT_EQ(lint_program(*program), std::vector<LintWarning>{});
    }
}

} // namespace
} // namespace tunelet::track::player
