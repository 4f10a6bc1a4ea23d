/*
 * Tests the parsers for three small block kinds: motifs, snapshots and subtitle tracks. Each is
 * fed a list of body lines and checked for the order it keeps. The last test loads a whole
 * document to show subtitle tracks are looked up by the song's name.
 */
#include "song/motif.hpp"
#include "song/snapshot.hpp"
#include "song/subtitle.hpp"
#include "track/multisong/block_parsers.hpp"
#include "track/multisong/program.hpp"

#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tunelet::song {
namespace {

using base::Curve;

// Blank lines are skipped, and notes stay in written order even though the third note starts
// before the second.
TEST(MotifBlock, NotesKeepTheirWrittenOrder) {
    auto motif = track::multisong::parse_motif(
        {"0 0 1", "1 2 1", "", "0.5 4 1 glide 2", "\t pitch 0 0, 1 -1"});
    ASSERT_TRUE(motif) << document::to_string(motif.error());
    ASSERT_EQ(motif->notes.size(), 3u);
    EXPECT_EQ(motif->notes[0].start, 0.0f);
    EXPECT_EQ(motif->notes[1].start, 1.0f);
    EXPECT_EQ(motif->notes[1].pitch, 2.0f);
    EXPECT_EQ(motif->notes[2].start, 0.5f);
    // None of these lines names a sound, so every note's sound stays empty.
    for (const Note &note : motif->notes) {
        EXPECT_EQ(note.sound, "");
    }
    // The indented curve replaces the glide of the note above it.
    EXPECT_EQ(motif->notes[2].last_segment, (NoteSegment{-1.0f, 1.0f, Curve::ease()}));

    // A glide clause alone gives the segment {2, 1, ease}, the value the indented curve above
    // overrode.
    auto glide = track::multisong::parse_motif({"0 0 1 glide 2"});
    ASSERT_TRUE(glide);
    EXPECT_EQ(glide->notes.at(0).last_segment, (NoteSegment{2.0f, 1.0f, Curve::ease()}));

    // An indented curve line with nothing above it is refused with a MotifBodyError of kind
    // CurveWithoutNote, wrapped inside the parse error.
    auto body = track::multisong::parse_motif({"  pitch 0 0, 1 2"});
    ASSERT_FALSE(body);
    ASSERT_NE(body.error().wrapped_as<MotifBodyError>(), nullptr);
    EXPECT_EQ(body.error().wrapped_as<MotifBodyError>()->kind,
              MotifBodyError::Kind::CurveWithoutNote);
}

TEST(SnapshotBlock, LaterValuesWinAndNamesAreOrdered) {
    // 'intensity' is set twice, and the later 0.2 wins. Extra inner and trailing spaces around the
    // value are accepted.
    auto snapshot = track::multisong::parse_snapshot(
        {"intensity 0.8", "danger 1", "", "intensity   0.2  ", "Z -1"});
    ASSERT_TRUE(snapshot) << document::to_string(snapshot.error());
    const std::map<std::string, float> expected{
        {"Z", -1.0f}, {"danger", 1.0f}, {"intensity", 0.2f}};
    EXPECT_EQ(snapshot->values, expected);
    // The values live in a std::map compared by bytes, and 'Z' (0x5A) sorts before any lower-case
    // letter.
    EXPECT_EQ(snapshot->values.begin()->first, "Z"); // byte order: upper case first
}

TEST(SubtitleBlock, StableOrderByBeatAndTextAsWritten) {
    // A beat with no text gives an empty subtitle, inner spacing of the text is kept while the
    // ends are trimmed, and '-inf' parses as negative infinity.
    auto track = track::multisong::parse_subtitle_track(
        {"8 second line", "0 first line", "8 also at eight", "4", "2   Hello   world  ", "-inf x"});
    ASSERT_TRUE(track) << document::to_string(track.error());
    const std::vector<Subtitle> expected{
        {"x", -std::numeric_limits<float>::infinity()},
        {"first line", 0.0f},
        {"Hello   world", 2.0f},
        {"", 4.0f},
        {"second line", 8.0f},
        {"also at eight", 8.0f},
    };
    EXPECT_EQ(track->subtitles, expected);

    // More entries than the small-array case: equal beats still keep their order.
    std::vector<std::string> lines;
    for (int i = 0; i < 60; ++i) {
        // (i * 13) % 4 equals i % 4 because 13 leaves remainder 1, so the 60 lines spread over
        // beats 0 to 3, with 15 at each. For example, i = 5 gives 65 % 4 = 1.
        lines.push_back(fmt::format("{} t{}", (i * 13) % 4, i));
    }
    auto many = track::multisong::parse_subtitle_track(lines);
    ASSERT_TRUE(many);
    for (std::size_t i = 1; i < many->subtitles.size(); ++i) {
        const Subtitle &a = many->subtitles[i - 1];
        const Subtitle &b = many->subtitles[i];
        ASSERT_LE(a.beat, b.beat);
        if (a.beat == b.beat) {
            // Within one beat, the numbers after 't' must rise, which proves the sort kept written
            // order.
            ASSERT_LT(std::stoi(a.text.substr(1)), std::stoi(b.text.substr(1)));
        }
    }
}

TEST(SubtitleBlock, ResolvedByTheSongsName) {
    testing::TempDir dir;
    // '## intro' appears twice under '# Subtitles'. Only the first block is used, its lines are
    // sorted by beat, and the 'other' block is never consulted for this song.
    auto program = track::multisong::SongProgram::load(
        dir.write("doc.track", "# Songs\n## intro\n# Subtitles\n## other\n0 no\n"
                               "## intro\n4 later\n1 sooner\n## intro\n0 shadowed\n"),
        false);
    ASSERT_TRUE(program) << document::to_string(program.error());
    EXPECT_EQ(track::multisong::resolve_subtitles(program->document, "intro"),
              (std::vector<Subtitle>{{"sooner", 1.0f}, {"later", 4.0f}}));
    EXPECT_TRUE(track::multisong::resolve_subtitles(program->document, "none").empty());
}

} // namespace
} // namespace tunelet::song
