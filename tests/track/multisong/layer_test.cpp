/*
 * Tests layer-block parsing. parse_layer turns a block's body lines into a song::Layer of
 * directives, notes with their curves, motif and subtrack placements with overrides, and effects.
 * The lower-level entry points it relies on, parse_track_line, add_clip_line, apply_note_curve and
 * apply_placement_override, are also called directly. The local parse_layer wrapper records a
 * failed parse and returns a default Layer so the test can continue; layer_error gives "ok" or the
 * formatted error. Line numbers count body lines from 1, blank lines included.
 */
#include "song/note/layer.hpp"
#include "track/multisong/block_parsers.hpp"
#include "track/multisong/layer/clip_line.hpp"
#include "track/multisong/layer/note_options.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tunelet::track::multisong {
namespace {

using base::Curve;
using song::Layer;
using song::Note;
using song::NoteSegment;

// These are the two curves the expectations compare against. Glides and curve points without a
// curve word get the ease curve.
constexpr Curve k_linear = Curve::linear();
constexpr Curve k_ease = Curve::ease();

// This wrapper shares the library function's name, so the call is qualified with the namespace;
// without that it would call itself.
Layer parse_layer(const std::vector<std::string> &lines) {
    auto layer = track::multisong::parse_layer(lines);
    EXPECT_TRUE(layer) << document::to_string(layer.error());
    return layer ? std::move(*layer) : Layer{};
}

std::string layer_error(const std::vector<std::string> &lines) {
    auto layer = track::multisong::parse_layer(lines);
    return layer ? std::string("ok") : document::to_string(layer.error());
}

// Both an empty body and a body of blank or whitespace-only lines must produce the same defaults.
TEST(LayerBlock, EmptyBlockHasDefaults) {
    for (const auto &lines : {std::vector<std::string>{}, std::vector<std::string>{"", "  \t"}}) {
        const Layer layer = parse_layer(lines);
        EXPECT_EQ(layer.volume, 1.0f);
        EXPECT_EQ(layer.pan, 0.0f);
        EXPECT_EQ(layer.root, 440.0f);
        EXPECT_FALSE(layer.loop);
        EXPECT_EQ(layer.loop_skip, 0.0f);
        EXPECT_FALSE(layer.mute);
        EXPECT_FALSE(layer.solo);
        EXPECT_FALSE(layer.volume_binding);
        EXPECT_FALSE(layer.tuning);
        EXPECT_TRUE(layer.notes.empty() && layer.motifs.empty() && layer.subtracks.empty());
        EXPECT_TRUE(layer.effects.empty());
    }
}

TEST(LayerBlock, Directives) {
    const Layer layer = parse_layer({
        "@volume 0.5 @pan -0.3",
        "@volume param intensity",
        "@loop 8 skip 2 @root 432",
        "@mute yes@solo",
        "@tuning just intonation",
        "@effect lowpass 800",
        "@effect  echo 0.3 0.4 0.5 ",
    });
    EXPECT_EQ(layer.volume, 0.5f);
    EXPECT_EQ(layer.pan, -0.3f);
    ASSERT_TRUE(layer.volume_binding);
    EXPECT_EQ(layer.volume_binding->param, "intensity");
    EXPECT_EQ(layer.volume_binding->scale, 1.0f);
    EXPECT_EQ(layer.volume_binding->line, 2u);
    EXPECT_EQ(layer.loop, 8.0f);
    EXPECT_EQ(layer.loop_skip, 2.0f);
    EXPECT_EQ(layer.root, 432.0f);
    EXPECT_TRUE(layer.mute);
    EXPECT_FALSE(layer.solo); // an empty bool word is false
    EXPECT_EQ(layer.tuning, "just intonation");
    EXPECT_EQ(layer.effects, (std::vector<song::Effect>{{song::Effect::Lowpass{800.0f}},
                                                        {song::Effect::Echo{0.3f, 0.4f, 0.5f}}}));
    EXPECT_EQ(layer.effect_lines, (std::vector<std::size_t>{6, 7}));

    // A later plain volume removes the binding; a later loop without skip resets the skip.
    const Layer later =
        parse_layer({"@volume param p 2 extra", "@loop 8 skip 2", "@volume 0.8", "@loop 4"});
    EXPECT_EQ(later.volume, 0.8f);
    EXPECT_FALSE(later.volume_binding);
    EXPECT_EQ(later.loop, 4.0f);
    EXPECT_EQ(later.loop_skip, 0.0f);
    // A binding written after a plain volume keeps the volume at 0.3 and takes scale 2, and the
    // extra word is ignored. A bare @tuning sets an empty string rather than leaving the tuning
    // absent.
    const Layer scaled = parse_layer({"@volume 0.3", "@volume param p 2 extra", "@tuning"});
    EXPECT_EQ(scaled.volume, 0.3f);
    EXPECT_EQ(scaled.volume_binding->scale, 2.0f);
    EXPECT_EQ(scaled.tuning, "");
}

// The fourth number is the duration. It goes into last_segment with a zero glide and the ease
// curve, while the note volume stays at 1.
TEST(LayerBlock, PlainNote) {
    const Layer layer = parse_layer({"lead 4 7 1"});
    ASSERT_EQ(layer.notes.size(), 1u);
    const Note &note = layer.notes[0];
    EXPECT_EQ(note.sound, "lead");
    EXPECT_EQ(note.start, 4.0f);
    EXPECT_EQ(note.pitch, 7.0f);
    EXPECT_EQ(note.volume, 1.0f);
    EXPECT_TRUE(note.segments.empty());
    EXPECT_EQ(note.last_segment, (NoteSegment{0.0f, 1.0f, k_ease}));
    EXPECT_TRUE(note.volume_curve.empty());
    EXPECT_TRUE(note.arpeggio.empty());
    EXPECT_EQ(note.pitch_repeat, 0u);
    EXPECT_FALSE(note.text_flag);
    // Only the four audio extensions are refused.
    EXPECT_EQ(parse_layer({"kick.aiff 0 0 1"}).notes.at(0).sound, "kick.aiff");
}

// Starts sort in a total order: -nan, -inf, -0, 0, the finite values, inf, then nan. -0 comes
// before 0 even though the two compare equal. Equal starts keep their written order, so b comes
// before f and a, c, j stay in that order. That gives "ehgbfacjid".
TEST(LayerBlock, NotesSortStablyByStartInTotalOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Layer layer = parse_layer({
        "a 2 0 1",
        "b 0 0 1",
        "c 2 0 1",
        "d nan 0 1",
        "e -nan 0 1",
        "f 0 0 1",
        "g -0 0 1",
        "h -inf 0 1",
        "i inf 0 1",
        "j 2 0 1",
    });
    std::string order;
    for (const Note &note : layer.notes) {
        order += note.sound;
    }
    EXPECT_EQ(order, "ehgbfacjid");
    // Parsing "-nan" keeps the sign bit, which is what puts e first.
    EXPECT_TRUE(std::signbit(layer.notes[0].start) && std::isnan(layer.notes[0].start));
    EXPECT_FALSE(std::signbit(nan));

    // Beyond the small-array case the order is the same rule.
    std::vector<std::string> many;
    for (int i = 0; i < 100; ++i) {
        // (i * 7) % 5 cycles through 0 to 4, so each start value occurs 20 times. Ties must come
        // out in index order.
        many.push_back(fmt::format("s{} {} 0 1", i, (i * 7) % 5));
    }
    const Layer big = parse_layer(many);
    for (std::size_t i = 1; i < big.notes.size(); ++i) {
        const Note &a = big.notes[i - 1];
        const Note &b = big.notes[i];
        ASSERT_LE(a.start, b.start);
        if (a.start == b.start) {
            ASSERT_LT(std::stoi(a.sound.substr(1)), std::stoi(b.sound.substr(1)));
        }
    }
}

TEST(LayerBlock, NoteOptions) {
    const Layer layer = parse_layer({
        "a 0 0 1 glide 2 ease-out",
        "b 1 0 2 glide -1 volume 0.5",
        "c 2 0 1 glide 3 glide 0",
        "d 3 0 1 vol-ramp 1",
        "e 4 0 1 vol-ramp 0.2 linear",
        "f 5 0 1 \"la    la\" \"'ah\"",
        "g 6 0 1 \"'ah\" \"oh\"",
        "h 7 0 1 arpeggio 0 4 7 rate 8 repeat 3",
        "i 8 0 1 \" hi\"",
    });
    ASSERT_EQ(layer.notes.size(), 9u);
    const auto &n = layer.notes;
    EXPECT_TRUE(n[0].segments.empty());
    EXPECT_EQ(n[0].last_segment, (NoteSegment{2.0f, 1.0f, Curve{false, true}}));
    EXPECT_EQ(n[1].last_segment, (NoteSegment{-1.0f, 2.0f, k_ease}));
    EXPECT_EQ(n[1].volume, 0.5f);
    EXPECT_EQ(n[2].last_segment, (NoteSegment{0.0f, 1.0f, k_ease}));
    EXPECT_TRUE(n[3].volume_curve.empty());
    EXPECT_EQ(n[4].volume_curve, (song::PointList{{0.0f, 1.0f, k_linear}, {1.0f, 0.2f, k_linear}}));
    // A later text replaces the earlier one; the apostrophe flag, once set, stays.
    EXPECT_EQ(n[5].text, "ah");
    EXPECT_TRUE(n[5].text_flag);
    EXPECT_EQ(n[6].text, "oh");
    EXPECT_TRUE(n[6].text_flag);
    EXPECT_EQ(n[7].arpeggio.offsets, (std::vector<float>{0.0f, 4.0f, 7.0f}));
    EXPECT_EQ(n[7].arpeggio.rate, 8.0f);
    EXPECT_EQ(n[7].pitch_repeat, 3u);
    EXPECT_EQ(n[7].volume_repeat, 3u);
    EXPECT_EQ(n[8].text, " hi");

    const Layer joined = parse_layer({"f 0 0 1 \"la    la\""});
    EXPECT_EQ(joined.notes.at(0).text, "la la");
    EXPECT_FALSE(joined.notes.at(0).text_flag);
    // A plus sign is accepted, and a later repeat replaces an earlier one.
    EXPECT_EQ(parse_layer({"a 0 0 1 repeat +1024 repeat 0"}).notes.at(0).pitch_repeat, 0u);
    EXPECT_EQ(parse_layer({"a 0 0 1 repeat +1024"}).notes.at(0).volume_repeat, 1024u);
}

// Indented pitch and volume lines add curves to the note above them. A directive line between
// them, here @pan, does not end that note's scope, so the volume line still reaches a. Curve
// points without a curve word take ease, as in the volume curve's first point.
TEST(LayerBlock, NoteCurves) {
    const Layer layer = parse_layer({
        "a 0 0 2",
        "  pitch 0 0, 0.5 7 ease, 1 7",
        "@pan 0.5",
        "\tvolume   0 1 ,1 0 linear",
        "b 1 0 1 glide 5",
        "  pitch 0 3",
    });
    const Note &a = layer.notes.at(0);
    EXPECT_EQ(a.segments, (std::vector<NoteSegment>{{7.0f, 1.0f, k_ease}}));
    EXPECT_EQ(a.last_segment, (NoteSegment{0.0f, 1.0f, k_ease}));
    EXPECT_EQ(a.volume_curve, (song::PointList{{0.0f, 1.0f, k_ease}, {1.0f, 0.0f, k_linear}}));
    // The drawn curve replaces the glide.
    const Note &b = layer.notes.at(1);
    EXPECT_EQ(b.segments, (std::vector<NoteSegment>{{3.0f, 0.0f, k_linear}}));
    EXPECT_EQ(b.last_segment, (NoteSegment{0.0f, 1.0f, k_ease}));
    // pitch_curve() rebuilds the point list from the segments and last_segment.
    EXPECT_EQ(b.pitch_curve(), (song::PointList{{0.0f, 3.0f, k_ease}, {1.0f, 3.0f, k_linear}}));
}

TEST(LayerBlock, IndentedLinesFollowTheLastClipNotTheSortedOrder) {
    // The curve belongs to the note written above it even though sorting moves that note.
    const Layer layer = parse_layer({"late 8 0 1", "early 0 0 1", "  pitch 0 2"});
    EXPECT_EQ(layer.notes.at(0).sound, "early");
    EXPECT_EQ(layer.notes.at(0).segments.size(), 1u);
    EXPECT_TRUE(layer.notes.at(1).segments.empty());
}

// An indented "note i ..." line adds an override to the placement above it, and two lines for the
// same index stay separate. A later trim replaces an earlier one, and "+3" reads as 3. For a
// repeated tuning or transpose, the last one wins. The index accepts the largest 64-bit unsigned
// value. After a subtrack's start, "tuning" is read as an option rather than as a target.
TEST(LayerBlock, Placements) {
    const Layer layer = parse_layer({
        "motif hook 8 lead transpose 2 tuning just",
        "  note 2 pitch 5 volume 0.5",
        "  note 2",
        "subtrack drums 16 transpose -12",
        "  trim 2 4",
        "  trim 1 +3",
        "motif hook -4 bass tuning a tuning b transpose 1 transpose -1",
        "  note 0 skip text \"''hi there\" start 1 duration 4 glide 2 pitch-curve 0 0 , 1  2",
        "subtrack drums 16 kit transpose -12",
        "  note 18446744073709551615 skip",
        "subtrack drums 0 tuning x",
    });
    ASSERT_EQ(layer.motifs.size(), 2u);
    ASSERT_EQ(layer.subtracks.size(), 3u);

    const song::MotifInstance &hook = layer.motifs[0];
    EXPECT_EQ(hook.name, "hook");
    EXPECT_EQ(hook.sound, "lead");
    EXPECT_EQ(hook.start, 8.0f);
    EXPECT_EQ(hook.transpose, 2.0f);
    EXPECT_EQ(hook.tuning, "just");
    EXPECT_FALSE(hook.trim);
    // Two lines for one index stay two entries.
    ASSERT_EQ(hook.overrides.size(), 2u);
    EXPECT_EQ(hook.overrides[0].index, 2u);
    EXPECT_EQ(hook.overrides[0].pitch, 5.0f);
    EXPECT_EQ(hook.overrides[0].volume, 0.5f);
    EXPECT_FALSE(hook.overrides[0].skip);
    EXPECT_FALSE(hook.overrides[1].pitch || hook.overrides[1].volume || hook.overrides[1].start ||
                 hook.overrides[1].duration || hook.overrides[1].glide || hook.overrides[1].text ||
                 hook.overrides[1].pitch_curve);

    const song::MotifInstance &bass = layer.motifs[1];
    EXPECT_EQ(bass.start, -4.0f);
    EXPECT_EQ(bass.tuning, "b");
    EXPECT_EQ(bass.transpose, -1.0f);
    ASSERT_EQ(bass.overrides.size(), 1u);
    const song::NoteOverride &o = bass.overrides[0];
    EXPECT_TRUE(o.skip);
    EXPECT_EQ(o.text, "hi there");
    EXPECT_EQ(o.start, 1.0f);
    EXPECT_EQ(o.duration, 4.0f);
    EXPECT_EQ(o.glide, 2.0f);
    EXPECT_EQ(o.pitch_curve, (song::PointList{{0.0f, 0.0f, k_ease}, {1.0f, 2.0f, k_ease}}));

    const song::SubtrackInstance &drums = layer.subtracks[0];
    EXPECT_EQ(drums.name, "drums");
    EXPECT_EQ(drums.start, 16.0f);
    EXPECT_FALSE(drums.target);
    EXPECT_EQ(drums.transpose, -12.0f);
    EXPECT_EQ(drums.trim, (song::Trim{1, 3}));
    EXPECT_EQ(layer.subtracks[1].target, "kit");
    EXPECT_EQ(layer.subtracks[1].overrides.at(0).index, 18446744073709551615u);
    EXPECT_FALSE(layer.subtracks[2].target);
    EXPECT_EQ(layer.subtracks[2].tuning, "x");
}

TEST(LayerBlock, ErrorsCarryTheBodyLineAndNothingSurvives) {
    EXPECT_EQ(layer_error({"lead 0 0 1", "", "lead 0 0"}), "line 3: note needs duration");
    EXPECT_EQ(layer_error({"", "  trim 0 2"}),
              "line 2: indented override without a preceding motif or subtrack instance");
    EXPECT_EQ(layer_error({"lead 0 0 1", "@pan 0 @mute 2"}), "line 2: invalid bool for mute: '2'");
    auto body = track::multisong::parse_layer({"motif m 0 s", "\tpitch 0 1"});
    ASSERT_FALSE(body);
    const auto *typed = body.error().wrapped_as<song::LayerBodyError>();
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->kind, song::LayerBodyError::Kind::CurveWithoutNote);
}

TEST(ClipLine, ParseTrackLine) {
    // to_container wraps the format error into the document error type so it can be formatted the
    // same way.
    EXPECT_EQ(document::to_string(format::to_container(parse_track_line("", 4).error())),
              "line 4: empty track line");
    auto note = parse_track_line("lead 1 2 3", 1);
    ASSERT_TRUE(note);
    EXPECT_TRUE(std::holds_alternative<song::Note>(*note));
    song::Layer layer;
    // add_clip_line appends to the list that matches the line and reports which kind it chose.
    EXPECT_EQ(*add_clip_line(layer, "motif m 0 s", 1), ClipKind::Motif);
    EXPECT_EQ(*add_clip_line(layer, "subtrack l 0", 1), ClipKind::Subtrack);
    EXPECT_EQ(*add_clip_line(layer, "x 0 0 1", 1), ClipKind::Note);
    EXPECT_EQ(layer.motifs.size() + layer.subtracks.size() + layer.notes.size(), 3u);
}

// The points are parsed before the keyword is checked. "tempo 0 0" has valid points and so reports
// the unknown curve, while "tempo 0" fails on its point first.
TEST(NoteCurve, UnknownKeywordIsReportedAfterThePoints) {
    song::Note note;
    const auto message = [&](std::string_view line) {
        auto applied = apply_note_curve(note, line, 1);
        return applied ? std::string("ok") : format::to_string(applied.error());
    };
    EXPECT_EQ(message("tempo 0 0"), "line 1: unknown note curve 'tempo'");
    EXPECT_EQ(message("tempo 0"), "line 1: envelope point needs '<x> <y> [curve]'");
    EXPECT_EQ(message("pitch"), "line 1: note curve needs points");
}

// overrides and trim are passed by reference for the function to fill. A whitespace-only line is
// refused before either is touched.
TEST(PlacementOverride, EmptyLine) {
    std::vector<song::NoteOverride> overrides;
    std::optional<song::Trim> trim;
    auto applied = apply_placement_override(overrides, trim, "  ", 2);
    ASSERT_FALSE(applied);
    EXPECT_EQ(format::to_string(applied.error()), "line 2: empty placement override");
}

} // namespace
} // namespace tunelet::track::multisong
