/*
 * Tests that SongProgram::load turns a document file into either a loaded program or a readable
 * error. Small helpers write the text into a temporary directory and reduce the outcome to "ok" or
 * the error string. The cases cover document-level structure errors, each also rerun with CR LF
 * line endings. Further tests cover refused import sources, the entry song with its lookups, and
 * very large or odd input.
 */
#include "track/multisong/program.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tunelet::track::multisong {
namespace {

// Collapses a load into one comparable string: "ok" on success, otherwise the error formatted by
// document::to_string, so each table row needs only one expected value.
std::string load_error(const std::filesystem::path &path) {
    auto program = SongProgram::load(path, false);
    return program ? std::string("ok") : document::to_string(program.error());
}

// Writes the text as doc.track in a fresh temporary directory and loads it while that directory
// still exists, since dir lives until the load returns.
std::string load_text(std::string_view text) {
    testing::TempDir dir;
    return load_error(dir.write("doc.track", text));
}

// Shared tail of the preamble messages for '# Songs', reused so the expected strings below stay in
// step.
const std::string k_hint_songs = "move it into a '## <name>' block under '# Songs'";

// Header lines are matched exactly and by case. '# songs' and '# Reverbs' are ignored along with
// their content, and only '@' lines outside a block are refused at the document level.
TEST(SongProgram, LoadErrors) {
    struct Case {
        const char *name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"block before section", "## a\n", "subheader without an enclosing header"},
        {"nested too deep", "# Songs\n### c\n", "subheader without an enclosing header"},
        {"stray header directive", "@import x.track\n\n@tempo 120\n# Songs\n## a\n",
         "line 3: '@tempo' outside a song block does nothing: only '@import' is a "
         "document-level directive, a song header belongs in a '## <name>' block under "
         "'# Songs'"},
        {"lone at", "  @  \n# Songs\n## a\n",
         "line 1: '@' outside a song block does nothing: only '@import' is a document-level "
         "directive, a song header belongs in a '## <name>' block under '# Songs'"},
        {"header text ignored", "just words\n# Songs\n## a\n", "ok"},
        {"songs preamble", "# Songs\n\n  tempo 120 \n## a\n",
         "'tempo 120' sits before the first block of '# Songs', where nothing reads it: " +
             k_hint_songs},
        {"old sound syntax", "# Songs\n## a\n# Sounds\nlead: sine 1.0\n",
         "'lead: sine 1.0' sits before the first block of '# Sounds', where nothing reads it: "
         "the pre-0.20 one-line sound syntax was replaced by a '## lead' block, one harmonic "
         "per line and every setting as its own '@' directive"},
        {"sound preamble with space", "# Songs\n## a\n# Sounds\nmy lead: sine\n",
         "'my lead: sine' sits before the first block of '# Sounds', where nothing reads it: "
         "move it into a '## <name>' block under '# Sounds'"},
        {"sound preamble colon first", "# Songs\n## a\n# Sounds\n: sine\n",
         "': sine' sits before the first block of '# Sounds', where nothing reads it: "
         "move it into a '## <name>' block under '# Sounds'"},
        // The check visits the lists in their fixed order, not in document order.
        {"fixed order", "# Reverb\nr\n# Waves\nw\n# Layers\nl\n# Songs\n## a\n",
         "'l' sits before the first block of '# Layers', where nothing reads it: move it into a "
         "'## <name>' block under '# Layers'"},
        {"no song", "# Songs\n# Layers\n## x\n", "line 0: the entry document defines no song"},
        {"empty document", "", "line 0: the entry document defines no song"},
        {"unclaimed sections ignored", "# songs\n## a\nwhatever\n# Reverbs\nx\n# Songs\n## b\n",
         "ok"},
        {"directive check before preambles", "@tempo 1\n# Songs\npre\n",
         "line 1: '@tempo' outside a song block does nothing: only '@import' is a "
         "document-level directive, a song header belongs in a '## <name>' block under "
         "'# Songs'"},
    };
    // Every case runs twice, the second time with each LF turned into CR LF, and must give the
    // identical verdict and line number, so CR never shows up in trimmed text or shifts a count.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_text(c.text), c.expected);
        std::string crlf;
        for (char ch : c.text) {
            crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        }
        EXPECT_EQ(load_text(crlf), c.expected) << "with CR LF";
    }
}

TEST(SongProgram, SourcesThatAreRefused) {
    // Sources that name no local file are refused by feature: the 'std:' prefix and an https URL
    // each report which feature would enable them.
    EXPECT_EQ(load_error("std:drums"),
              "import 'std:drums': read error: unknown std import (enable the 'std-instruments' "
              "feature)");
    EXPECT_EQ(load_error("https://example.invalid/a.track"),
              "import download 'https://example.invalid/a.track': the 'online' feature is "
              "disabled");
    testing::TempDir dir;
    const auto missing = dir.path() / "missing.track";
    // A missing file reports the operating system's message after the import path.
    EXPECT_EQ(load_error(missing),
              "import '" + missing.string() + "': read error: No such file or directory");
    // The escaped byte in the song name is refused by the reader.
    const auto latin1 = dir.write("latin1.track", "# Songs\n## caf\xE9\n");
    // Only the prefix is checked: rfind with position 0 returns 0 exactly when the message starts
    // with the import path and 'read error: '.
    EXPECT_EQ(load_error(latin1).rfind("import '" + latin1.string() + "': read error: ", 0), 0u);
    // Passing a directory instead of a file must fail, whatever the message.
    EXPECT_NE(load_error(dir.path()), "ok");
}

TEST(SongProgram, EntryAndLookups) {
    testing::TempDir dir;
    // The file lives in a subdirectory so that base_dir can be checked against it. The song name
    // 'first' is written twice.
    auto program = SongProgram::load(
        dir.write("sub/doc.track", "# Layers\n## l\n# Songs\n## first\n## second\n## first\n"),
        false);
    ASSERT_TRUE(program);
    // The entry is the first song block in the document.
    EXPECT_EQ(program->entry, "first");
    EXPECT_EQ(program->base_dir, dir.path() / "sub");
    // With a duplicate name, the lookup returns the first block, at index 0, not the later one.
    EXPECT_EQ(resolve_song(program->document, "first"),
              &program->document.sections.songs.items[0].value);
    EXPECT_EQ(resolve_song(program->document, "nope"), nullptr);
    EXPECT_TRUE(resolve_subtitles(program->document, "first").empty());
    EXPECT_EQ(program->document.sections.layers.items.at(0).value.name, "l");
    // A bare file name has no parent directory, so nullopt is returned rather than an empty path.
    EXPECT_EQ(parent_dir("doc.track"), std::nullopt);
}

TEST(SongProgram, HugeDocumentsLoad) {
    // Large and pathological inputs end in a verdict, not a crash.
    std::string text = "# Songs\n## a\n";
    // 50u << 20 is 52428800 bytes. Reserving that size up front keeps the build loop from
    // reallocating repeatedly.
    text.reserve(50u << 20);
    while (text.size() < (50u << 20)) {
        text += "## block\n@layer some body line with words in it\n\n";
    }
    EXPECT_EQ(load_text(text), "ok");
    // NUL bytes inside a body line are kept as ordinary text, and the load still succeeds.
    std::string nul = "# Songs\n## a\n";
    nul += "@layer " + std::string(3, '\0') + "\n";
    EXPECT_EQ(load_text(nul), "ok");
}

} // namespace
} // namespace tunelet::track::multisong
