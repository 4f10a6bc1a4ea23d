/*
 * Exercises SongProgram::load on documents written into a temporary directory. The tests cover how
 * @import paths are resolved, how repeated files are loaded only once, which sources are skipped,
 * and how aliases rename colliding items. They also cover how everything merges into one
 * TrackSections, and how errors from imported documents are reported. names_of flattens a section
 * list into its item names in merged order, which is how most tests check what came in and in what
 * order. load_error turns a load result into "ok" or the formatted error. A final test checks
 * program_files, the list of documents and sample files a loaded program depends on.
 */
#include "track/multisong/program.hpp"

#include "player/command_line.hpp"
#include "support/temp_dir.hpp"
#include "track/format/source.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace tunelet::track::multisong {
namespace {

using Names = std::vector<std::string>;

// Accepts any SectionList, so the same helper reads songs, layers, sounds or motifs. The names
// come out in the list's item order, which is the merge order the expectations compare against.
template <class T> Names names_of(const document::SectionList<T> &list) {
    Names names;
    for (const auto &item : list.items) {
        names.push_back(item.name);
    }
    return names;
}

// Returns "ok" on success, so a case expected to fail but loading fine shows a readable mismatch
// instead of the error text.
std::string load_error(const std::filesystem::path &path) {
    auto program = SongProgram::load(path, false);
    return program ? std::string("ok") : document::to_string(program.error());
}

// Each import path is joined to the folder of the document that contains it, not to the entry's
// folder. For example, kit.track's "../common.track" starts from music/lib and lands on
// music/common.track. Both main and kit import d, yet it appears once. The entry document's own
// items carry no origin; imported ones carry the joined path.
TEST(Imports, NestedPathsResolveAgainstEachImportingDocument) {
    testing::TempDir dir;
    const auto main =
        dir.write("music/main.track", "@import lib/kit.track\n@import lib/deeper/d.track\n"
                                      "# Songs\n## main\n");
    dir.write("music/lib/kit.track",
              "@import ../common.track\n@import deeper/d.track\n# Songs\n## kit\n");
    dir.write("music/common.track", "# Songs\n## common\n");
    dir.write("music/lib/deeper/d.track", "# Songs\n## d\n");
    // Decoys where a path joined against the wrong directory would land.
    dir.write("music/lib/common.track", "# Songs\n## wrong\n");
    dir.write("music/deeper/d.track", "# Songs\n## wrong\n");

    auto program = SongProgram::load(main, false);
    ASSERT_TRUE(program) << document::to_string(program.error());
    const auto &songs = program->document.sections.songs;
    EXPECT_EQ(names_of(songs), (Names{"main", "kit", "common", "d"}));
    const auto music = dir.path() / "music";
    EXPECT_EQ(songs.items[0].origin, std::nullopt);
    EXPECT_EQ(songs.items[1].origin, music / "lib/kit.track");
    // The joined path is kept as written; the file system resolves it.
    EXPECT_EQ(songs.items[2].origin, music / "lib/../common.track");
    EXPECT_EQ(songs.items[3].origin, music / "lib/deeper/d.track");
    // The entry song is the first song of the entry document.
    EXPECT_EQ(program->entry, "main");
}

// The three spellings name the same file, so the check must be made on the file itself rather than
// on the path text. sub is created so that the path through it exists on disk.
TEST(Imports, TheSameFileIsLoadedOnce) {
    testing::TempDir dir;
    dir.write("a.track", "# Songs\n## a\n");
    std::filesystem::create_directories(dir.path() / "sub");
    // Had the second spelling been loaded again, its alias would bring in x::a.
    auto program = SongProgram::load(
        dir.write("main.track",
                  "@import a.track\n@import sub/../a.track as x\n@import ./a.track as y\n"
                  "# Songs\n## main\n"),
        false);
    ASSERT_TRUE(program);
    EXPECT_EQ(names_of(program->document.sections.songs), (Names{"main", "a"}));
}

// The load still succeeds when imports are missing, point to http or https sources, fail to read
// (latin1.track), or name a std source behind a lib/ prefix. kit.track, listed after all of them,
// still comes in. A bare std: import behaves differently and ends the load; see
// StdSourcesEndTheLoad.
TEST(Imports, UnreadableSourcesAreSkipped) {
    testing::TempDir dir;
    dir.write("kit.track", "# Songs\n## kit\n");
    dir.write("latin1.track", "# Songs\n## caf\xE9\n");
    auto program = SongProgram::load(
        dir.write("main.track", "@import missing.track\n@import https://example.invalid/x.track\n"
                                "@import http://example.invalid/y.track as z refresh\n"
                                "@import latin1.track\n@import lib/std:drums\n@import kit.track\n"
                                "# Songs\n## main\n"),
        true);
    ASSERT_TRUE(program) << document::to_string(program.error());
    EXPECT_EQ(names_of(program->document.sections.songs), (Names{"main", "kit"}));

    // A NUL byte inside a path must not let the part before it stand for the whole: the first
    // import is skipped, so the second one, with its alias, is the one that loads.
    using namespace std::string_literals;
    // pair.track defines its own main. Imported without an alias, that main collides with the
    // entry's and only pair comes in. Under alias k it becomes k::main, while pair, which does not
    // collide, keeps its name.
    dir.write("pair.track", "# Songs\n## main\n## pair\n");
    program = SongProgram::load(
        dir.write("nul.track",
                  "@import pair.track\0x\n@import pair.track as k\n# Songs\n## main\n"s),
        false);
    ASSERT_TRUE(program);
    EXPECT_EQ(names_of(program->document.sections.songs), (Names{"main", "k::main", "pair"}));
    // read_source itself refuses a path containing NUL, even though the part before the NUL names
    // a file that exists.
    EXPECT_FALSE(format::read_source("kit.track\0x"s));
}

// A std: import fails the whole load, whether it is written directly or reached through another
// document. When several appear, only the first is reported.
TEST(Imports, StdSourcesEndTheLoad) {
    const std::string std_drums = "import 'std:drums': read error: unknown std import (enable the "
                                  "'std-instruments' feature)";
    testing::TempDir dir;
    dir.write("nested.track", "@import std:drums\n# Songs\n## n\n");
    dir.write("broken.track", "# Songs\n## b\n@tempo fast\n");
    struct Case {
        const char *name;
        std::string header;
        std::string expected;
    };
    const Case cases[] = {
        {"direct", "@import std:drums\n", std_drums},
        {"the first one is kept", "@import std:drums\n@import std:bass\n", std_drums},
        {"nested", "@import nested.track\n", std_drums},
        {"after other imports", "@import missing.track\n@import nested.track\n", std_drums},
        // Resolution errors come first: the std error is looked at only after it.
        {"resolution error wins", "@import std:drums\n@import broken.track\n",
         "in import " + (dir.path() / "broken.track").string() +
             ": line 3: invalid number for tempo: 'fast'"},
    };
    for (const Case &c : cases) {
        // main.track is rewritten for every case, so the case name is what tells the failures
        // apart.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_error(dir.write("main.track", c.header + "# Songs\n## main\n")), c.expected);
    }
}

TEST(Imports, ErrorsInImportedDocumentsNameThatDocumentOnce) {
    testing::TempDir dir;
    dir.write("lib/a.track", "@import deeper/b.track\n# Songs\n## a\n");
    const auto b = dir.write("lib/deeper/b.track",
                             "@title x\n# Songs\n## first\n@tempo 90\n## b\n\n@jump-at 4\n");
    const std::string expected = "in import " + b.string() + ": line 7: @jump-at needs a target";
    const auto main = dir.write("main.track", "@import lib/a.track\n# Songs\n## main\n");
    EXPECT_EQ(load_error(main), expected);

    // The same through --check, which prefixes the entry document.
    std::ostringstream out;
    std::ostringstream err;
    // --check returns 1 when the load fails and writes the same message to err, after the entry
    // path and a colon.
    EXPECT_EQ(player::run({"--check", main.string()}, out, err), 1);
    EXPECT_EQ(err.str(), main.string() + ": " + expected + "\n");

    // The imported header's directive check does not apply: only the entry header is checked.
    dir.write("lib/deeper/b.track", "@title x\n# Songs\n## b\n");
    EXPECT_EQ(load_error(main), "ok");
}

// Under an alias, an imported item whose name is already defined comes in as alias::name, while
// items that do not collide keep their names. Every reference to a renamed name inside the
// imported items is rewritten to match. The entry document's own references are never touched, as
// entry_main shows.
TEST(Imports, AliasKeepsBothDefinitionsAndRewritesReferences) {
    testing::TempDir dir;
    dir.write("kit.track", "# Layers\n## drums\n## intro\n## bass\n"
                           "# Songs\n## main\n@layer drums\n@layer bass\n@jump intro\n"
                           "## boss\n@layer intro\n@jump main via sting sound lead\n"
                           "@jump-at 4 intro via sting sound drums\n"
                           "# Motifs\n## sting\n");
    auto program = SongProgram::load(
        dir.write("main.track", "@import kit.track as kit\n"
                                "# Songs\n## main\n@layer drums\n## intro\n"
                                "# Layers\n## drums\n## intro\n## bass\n## kit::bass\n"),
        false);
    ASSERT_TRUE(program) << document::to_string(program.error());
    const TrackSections &sections = program->document.sections;
    EXPECT_EQ(names_of(sections.songs), (Names{"main", "intro", "kit::main", "boss"}));
    // The imported bass becomes kit::bass, which the entry document already has: it is dropped.
    EXPECT_EQ(names_of(sections.layers),
              (Names{"drums", "intro", "bass", "kit::bass", "kit::drums", "kit::intro"}));
    EXPECT_EQ(names_of(sections.motifs), (Names{"sting"}));
    // The layer record's own name field is renamed too, not only the section item's name.
    EXPECT_EQ(sections.layers.items[4].value.name, "kit::drums");

    const song::Song &entry_main = sections.songs.items[0].value;
    EXPECT_EQ(entry_main.layers, (Names{"drums"}));

    const song::Song &kit_main = sections.songs.items[2].value;
    // The imported bass was dropped after its rename collided, so kit::bass here now names the
    // entry document's own kit::bass layer.
    EXPECT_EQ(kit_main.layers, (Names{"kit::drums", "kit::bass"}));
    // intro is only a song of the entry document, but the imported layer intro collided, and
    // the map is keyed by name alone: the jump now names kit::intro.
    ASSERT_EQ(kit_main.jumps.size(), 1u);
    EXPECT_EQ(kit_main.jumps[0].target, "kit::intro");

    const song::Song &boss = sections.songs.items[3].value;
    EXPECT_EQ(boss.layers, (Names{"kit::intro"}));
    EXPECT_EQ(boss.jumps[0].target, "kit::main");
    // Neither sting nor lead collided; the sound drums is renamed for the layer drums.
    EXPECT_EQ(boss.jumps[0].transition, (song::JumpTransition{"sting", "lead"}));
    EXPECT_EQ(boss.jump_ats[0].target, "kit::intro");
    EXPECT_EQ(boss.jump_ats[0].transition, (song::JumpTransition{"sting", "kit::drums"}));

    // Without the alias the colliding definitions are dropped and nothing is renamed.
    program = SongProgram::load(
        dir.write("plain.track", "@import kit.track\n# Songs\n## main\n# Layers\n## drums\n"),
        false);
    ASSERT_TRUE(program);
    // kit's main collides with the entry's main and is dropped; boss does not collide and comes
    // in.
    EXPECT_EQ(names_of(program->document.sections.songs), (Names{"main", "boss"}));
    // boss's reference stays "intro", because nothing was renamed; it now refers to the imported
    // intro layer.
    EXPECT_EQ(program->document.sections.songs.items[1].value.layers, (Names{"intro"}));
}

// shared is defined in both documents, so each of its names collides and is renamed under kit. The
// rewrite reaches layer tunings, note sounds, motif and subtrack names with their sounds, targets
// and tunings, named reverb presets, and harmonic names in sounds. Names outside shared, such as
// other, keep, sine and the lowpass effect, stay as written. kit's two Layers headings merge into
// one list.
TEST(Imports, AliasRewritesLayerAndSoundReferences) {
    testing::TempDir dir;
    const std::string shared = "# Layers\n## drums\n# Sounds\n## lead\n# Waves\n## mywave\n"
                               "# Tunings\n## just\n# Motifs\n## hook\n# Reverb\n## hall\n";
    dir.write("kit.track", "# Songs\n## kit-song\n" + shared +
                               "# Layers\n## mel\n@tuning just\n@effect reverb hall\n"
                               "@effect lowpass 800\n"
                               "lead 0 0 1\nother 1 0 1\n"
                               "motif hook 8 lead tuning just\nmotif hook 9 keep\n"
                               "subtrack drums 16 lead tuning just\nsubtrack drums 0\n"
                               "# Sounds\n## tone\nmywave 1\nsine 0.5\n");
    auto program = SongProgram::load(
        dir.write("main.track", "@import kit.track as kit\n# Songs\n## main\n" + shared), false);
    ASSERT_TRUE(program) << document::to_string(program.error());
    const TrackSections &sections = program->document.sections;
    EXPECT_EQ(names_of(sections.layers), (Names{"drums", "kit::drums", "mel"}));
    EXPECT_EQ(names_of(sections.sounds), (Names{"lead", "kit::lead", "tone"}));

    const song::Layer &mel = sections.layers.items[2].value;
    EXPECT_EQ(mel.name, "mel");
    EXPECT_EQ(mel.tuning, "kit::just");
    ASSERT_EQ(mel.notes.size(), 2u);
    EXPECT_EQ(mel.notes[0].sound, "kit::lead");
    EXPECT_EQ(mel.notes[1].sound, "other");
    ASSERT_EQ(mel.motifs.size(), 2u);
    EXPECT_EQ(mel.motifs[0].name, "kit::hook");
    EXPECT_EQ(mel.motifs[0].sound, "kit::lead");
    EXPECT_EQ(mel.motifs[0].tuning, "kit::just");
    EXPECT_EQ(mel.motifs[1].name, "kit::hook");
    EXPECT_EQ(mel.motifs[1].sound, "keep");
    EXPECT_EQ(mel.motifs[1].tuning, std::nullopt);
    ASSERT_EQ(mel.subtracks.size(), 2u);
    EXPECT_EQ(mel.subtracks[0].name, "kit::drums");
    EXPECT_EQ(mel.subtracks[0].target, "kit::lead");
    EXPECT_EQ(mel.subtracks[0].tuning, "kit::just");
    EXPECT_EQ(mel.subtracks[1].name, "kit::drums");
    EXPECT_EQ(mel.subtracks[1].target, std::nullopt);
    ASSERT_EQ(mel.effects.size(), 2u);
    EXPECT_EQ(mel.effects[0], (song::Effect{song::Effect::NamedReverb{"kit::hall"}}));
    EXPECT_EQ(mel.effects[1], (song::Effect{song::Effect::Lowpass{800.0f}}));

    const song::Sound &tone = sections.sounds.items[2].value;
    ASSERT_EQ(tone.harmonics.size(), 2u);
    EXPECT_EQ(tone.harmonics[0].name, "kit::mywave");
    EXPECT_EQ(tone.harmonics[1].name, "sine");

    // A renamed layer carries its new name in the record too.
    EXPECT_EQ(sections.layers.items[1].value.name, "kit::drums");
}

TEST(Imports, TheEntrySongMayComeFromAnImport) {
    testing::TempDir dir;
    dir.write("empty.track", "# Layers\n## l\n");
    dir.write("songs.track", "# Songs\n## first\n## second\n");
    auto program = SongProgram::load(
        dir.write("main.track", "@import empty.track\n@import songs.track\n# Layers\n## m\n"),
        false);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->entry, "first");
    EXPECT_EQ(load_error(dir.write("none.track", "@import empty.track\n")),
              "line 0: the entry document defines no song");
}

TEST(Imports, LongChainsLoad) {
    // Each document imports the next; a recursive traversal would need one frame per link.
    constexpr int k_documents = 1000;
    const auto file = [](int i) { return fmt::format("d{}.track", i); };
    testing::TempDir dir;
    // d1 to d998 each import the next, and d999 imports nothing. With main.track that makes a
    // chain of 1000 documents, one song each.
    for (int i = 1; i < k_documents; ++i) {
        const std::string next =
            i + 1 < k_documents ? fmt::format("@import {}\n", file(i + 1)) : "";
        dir.write(file(i), fmt::format("{}# Songs\n## s{}\n", next, i));
    }
    auto program =
        SongProgram::load(dir.write("main.track", "@import d1.track\n# Songs\n## s0\n"), false);
    ASSERT_TRUE(program) << document::to_string(program.error());
    const auto &songs = program->document.sections.songs.items;
    ASSERT_EQ(songs.size(), static_cast<std::size_t>(k_documents));
    EXPECT_EQ(songs.back().name, fmt::format("s{}", k_documents - 1));
    // The deepest document's song carries its own file as origin.
    EXPECT_EQ(songs.back().origin, dir.path() / file(k_documents - 1));
}

// a imports b, and b imports both a and itself. Each file is still read once, and the load ends
// with one song per file.
TEST(Imports, CyclesEnd) {
    testing::TempDir dir;
    dir.write("b.track", "@import a.track\n@import b.track\n# Songs\n## b\n");
    const auto a = dir.write("a.track", "@import b.track\n# Songs\n## a\n");
    auto program = SongProgram::load(a, false);
    ASSERT_TRUE(program);
    EXPECT_EQ(names_of(program->document.sections.songs), (Names{"a", "b"}));

    const auto self = dir.write("self.track", "@import self.track as me\n# Songs\n## s\n");
    program = SongProgram::load(self, false);
    ASSERT_TRUE(program);
    // Read once more as its own import, under the alias every item collides and comes in.
    EXPECT_EQ(names_of(program->document.sections.songs), (Names{"s", "me::s"}));
}

} // namespace
} // namespace tunelet::track::multisong

namespace tunelet::track::multisong {
namespace {

// program_files puts the entry document first and also lists the imported documents and the
// declared sample files. Sample files need not exist; snare.wav and kick.wav are never written. A
// missing import does not stop the load. Paths are compared after weakly_canonical because a
// joined path such as lib/../shared.track may be kept as written. Only the first position is
// fixed, so the size check is a lower bound.
TEST(ProgramFiles, TheDocumentsReadAndTheSamplesNamed) {
    testing::TempDir dir;
    dir.write("lib/drums.track", "@import ../shared.track\n# Songs\n## drums\n@layer x\n");
    dir.write("shared.track", "# Sounds\n## kick\n@sample \"kick.wav\"\n");
    const auto entry =
        dir.write("main.track", "@import lib/drums.track\n@import missing.track\n"
                                "# Songs\n## main\n@layer x\n"
                                "# Sounds\n## snare\n@sample \"samples/snare.wav\"\n");
    auto program = SongProgram::load(entry, false);
    ASSERT_TRUE(program) << document::to_string(program.error());
    const auto files = program_files(*program);
    ASSERT_GE(files.size(), 4u);
    EXPECT_EQ(files[0], entry);
    const auto has = [&](const std::filesystem::path &file) {
        return std::any_of(files.begin(), files.end(), [&](const auto &f) {
            return std::filesystem::weakly_canonical(f) == std::filesystem::weakly_canonical(file);
        });
    };
    EXPECT_TRUE(has(dir.path() / "lib" / "drums.track"));
    EXPECT_TRUE(has(dir.path() / "shared.track"));
    EXPECT_TRUE(has(dir.path() / "samples" / "snare.wav"));
    EXPECT_TRUE(has(dir.path() / "kick.wav")) << "relative to the entry document's folder";
}

} // namespace
} // namespace tunelet::track::multisong
