/*
 * Checks how a note's pitch trajectory is built from a drawn curve, read back, and reshaped by an
 * override. trajectory_from_curve turns points whose x runs from 0 to 1 over the note into
 * segments of value change, length scaled by the total, and curve, keeping the final one apart as
 * the last segment. set_pitch_curve does this for a Note over its current duration, and
 * apply_override returns a changed copy.
 */
#include "song/note/note.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tunelet::song {
namespace {

using base::Curve;
using base::WavePoint;

constexpr Curve k_linear = Curve::linear();
constexpr Curve k_ease = Curve::ease();
// A curve built from two flags that differs from both linear and ease, so the cases can tell which
// point's curve a segment took.
constexpr Curve k_ease_out{false, true};

// A note with no pitch movement: no segments and one flat ease segment as long as the note, the
// same shape an empty curve yields.
Note plain(float duration) {
    Note note;
    note.sound = "lead";
    note.last_segment = NoteSegment{0.0f, duration, k_ease};
    return note;
}

TEST(Trajectory, FromCurve) {
    struct Case {
        const char *name;
        PointList points;
        float total;
        Trajectory expected;
    };
    // Each segment goes from one point to the next and holds the change in value, the change in x
    // times total, and the starting point's curve. In "drawn curve over 2 beats", 0 to 7 over 0.5
    // × 2 = 1 gives {7, 1, ease}, and 7 to 7 over the rest becomes the last segment {0, 1, ease}.
    // A tail is ease even after a linear last point, as "decreasing x" shows.
    const Case cases[] = {
        {"no points hold the whole note", {}, 3.0f, {{}, {0.0f, 3.0f, k_ease}}},
        {"no points and no length", {}, 0.0f, {{}, {0.0f, 0.0f, k_ease}}},
        {"a glide is one segment",
         {{0, 0, k_ease_out}, {1, 2, k_linear}},
         1.0f,
         {{}, {2.0f, 1.0f, k_ease_out}}},
        {"drawn curve over 2 beats",
         {{0, 0, k_ease}, {0.5f, 7, k_ease}, {1, 7, k_ease}},
         2.0f,
         {{{7.0f, 1.0f, k_ease}}, {0.0f, 1.0f, k_ease}}},
        {"first value is an instant step",
         {{0, 3, k_ease}},
         1.0f,
         {{{3.0f, 0.0f, k_linear}}, {0.0f, 1.0f, k_ease}}},
        {"late first point holds until it",
         {{0.25f, 0, k_linear}, {1, -2, k_linear}},
         4.0f,
         {{{0.0f, 1.0f, k_ease}}, {-2.0f, 3.0f, k_linear}}},
        {"early last point gets a tail",
         {{0, 0, k_linear}, {0.5f, 1, k_ease}},
         2.0f,
         {{{1.0f, 1.0f, k_linear}}, {0.0f, 1.0f, k_ease}}},
        // Nothing is clamped: x past 1 makes the trajectory longer than the note.
        {"x past the end",
         {{0, 0, k_linear}, {2, 1, k_linear}},
         1.0f,
         {{}, {1.0f, 2.0f, k_linear}}},
        {"decreasing x",
         {{0, 0, k_linear}, {1, 1, k_linear}, {0.5f, 0, k_linear}},
         2.0f,
         {{{1.0f, 2.0f, k_linear}, {-1.0f, -1.0f, k_linear}}, {0.0f, 1.0f, k_ease}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trajectory_from_curve(c.points, c.total), c.expected);
    }
}

// A NaN first value is not taken as zero: the zero-length step is still made, carrying NaN, and
// the rest of the note is held.
TEST(Trajectory, NanFirstValueStillSteps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Trajectory t = trajectory_from_curve({{0, nan, k_ease}}, 1.0f);
    ASSERT_EQ(t.segments.size(), 1u);
    EXPECT_TRUE(std::isnan(t.segments[0].delta));
    EXPECT_EQ(t.segments[0].length, 0.0f);
    EXPECT_EQ(t.last, (NoteSegment{0.0f, 1.0f, k_ease}));
}

TEST(Note, SetPitchCurveUsesTheCurrentDuration) {
    Note note = plain(2.0f);
    set_pitch_curve(note, {{0, 0, k_ease}, {0.5f, 7, k_ease}, {1, 7, k_ease}});
    EXPECT_EQ(note.segments, (std::vector<NoteSegment>{{7.0f, 1.0f, k_ease}}));
    EXPECT_EQ(note.last_segment, (NoteSegment{0.0f, 1.0f, k_ease}));
    EXPECT_EQ(note.duration(), 2.0f);
    // A second curve is drawn over the same duration, not stacked on the first.
    set_pitch_curve(note, {});
    EXPECT_TRUE(note.segments.empty());
    // The empty curve is held over 2, the length the first curve left, so the duration is read
    // from the note before its trajectory is replaced.
    EXPECT_EQ(note.last_segment, (NoteSegment{0.0f, 2.0f, k_ease}));
}

TEST(Note, PitchCurveIsTheInverse) {
    struct Case {
        const char *name;
        PointList drawn;
        float duration;
        PointList expected;
    };
    // Reading back makes the implicit parts explicit: a leading hold becomes a point at x 0 with
    // ease, and the end becomes a point at x 1 with a linear curve, which is why the drawn ease at
    // x 1 comes back as linear. With duration 0 no x can be told apart, so everything collapses
    // into one point holding the final value 5.
    const Case cases[] = {
        {"plain note does not move", {}, 1.0f, {}},
        {"glide",
         {{0, 0, k_ease_out}, {1, 2, k_linear}},
         1.0f,
         {{0, 0, k_ease_out}, {1, 2, k_linear}}},
        {"drawn curve",
         {{0, 0, k_ease}, {0.5f, 7, k_ease}, {1, 7, k_ease}},
         2.0f,
         {{0, 0, k_ease}, {0.5f, 7, k_ease}, {1, 7, k_linear}}},
        // The leading instant step is folded into the first point.
        {"step to a value", {{0, 3, k_ease}}, 1.0f, {{0, 3, k_ease}, {1, 3, k_linear}}},
        {"hold before the first point",
         {{0.25f, 0, k_linear}, {1, -2, k_linear}},
         4.0f,
         {{0, 0, k_ease}, {0.25f, 0, k_linear}, {1, -2, k_linear}}},
        {"no length puts every x at 0",
         {{0, 0, k_linear}, {1, 5, k_linear}},
         0.0f,
         {{0, 5, k_linear}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Note note = plain(c.duration);
        set_pitch_curve(note, c.drawn);
        EXPECT_EQ(note.pitch_curve(), c.expected);
        // Drawing the read-back curve again gives the same trajectory.
        Note again = plain(c.duration);
        set_pitch_curve(again, note.pitch_curve());
        EXPECT_EQ(again.segments, note.segments);
        EXPECT_EQ(again.last_segment, note.last_segment);
    }
}

TEST(Note, ApplyOverride) {
    Note gliding = plain(2.0f);
    gliding.pitch = 4.0f;
    gliding.start = 1.0f;
    gliding.text = "la";
    gliding.text_flag = true;
    gliding.volume_curve = {{0, 1, k_ease}, {1, 0.5f, k_linear}};
    gliding.pitch_repeat = 3;
    gliding.volume_repeat = 3;
    gliding.arpeggio = {{0.0f, 4.0f}, 8.0f};
    set_pitch_curve(gliding, {{0, 0, k_ease}, {1, 2, k_linear}});
    // The glide rises by 2 over the whole 2-beat note, and all of that rise sits in the last
    // segment.
    ASSERT_EQ(gliding.last_segment, (NoteSegment{2.0f, 2.0f, k_ease}));

    EXPECT_EQ(gliding.apply_override(nullptr), gliding);
    const NoteOverride nothing;
    EXPECT_EQ(gliding.apply_override(&nothing), gliding);

    const auto with = [&](auto change) {
        NoteOverride o;
        change(o);
        return gliding.apply_override(&o);
    };

    // A new duration rescales the note's own trajectory.
    Note longer = with([](NoteOverride &o) { o.duration = 4.0f; });
    EXPECT_TRUE(longer.segments.empty());
    EXPECT_EQ(longer.last_segment, (NoteSegment{2.0f, 4.0f, k_ease}));
    EXPECT_EQ(longer.duration(), 4.0f);

    // A negative-zero glide still counts as given and flattens the delta to 0.
    Note flat = with([](NoteOverride &o) { o.glide = -0.0f; });
    EXPECT_TRUE(flat.segments.empty());
    EXPECT_EQ(flat.last_segment, (NoteSegment{0.0f, 2.0f, k_ease}));

    Note reglide = with([](NoteOverride &o) {
        o.glide = -5.0f;
        o.duration = 1.0f;
    });
    EXPECT_EQ(reglide.last_segment, (NoteSegment{-5.0f, 1.0f, k_ease}));

    // A pitch curve wins over a glide.
    Note drawn = with([](NoteOverride &o) {
        o.glide = 9.0f;
        o.pitch_curve = PointList{{0, 0, k_linear}, {0.5f, 1, k_linear}};
    });
    // The curve is drawn over the note's 2 beats: 0 to 1 over the first half, then an ease tail,
    // with the glide of 9 ignored.
    EXPECT_EQ(drawn.segments, (std::vector<NoteSegment>{{1.0f, 1.0f, k_linear}}));
    EXPECT_EQ(drawn.last_segment, (NoteSegment{0.0f, 1.0f, k_ease}));

    Note moved = with([](NoteOverride &o) {
        o.pitch = 7.0f;
        o.start = 3.0f;
        o.volume = 0.5f;
        o.text = "oh";
    });
    EXPECT_EQ(moved.pitch, 7.0f);
    EXPECT_EQ(moved.start, 3.0f);
    EXPECT_EQ(moved.volume, 0.5f);
    EXPECT_EQ(moved.text, "oh");
    // None of these changes touches the trajectory.
    EXPECT_EQ(moved.last_segment, gliding.last_segment);
    // What an override cannot change travels with the note.
    for (const Note *n : {&longer, &flat, &drawn, &moved}) {
        EXPECT_EQ(n->sound, "lead");
        EXPECT_EQ(n->volume_curve, gliding.volume_curve);
        EXPECT_EQ(n->arpeggio, gliding.arpeggio);
        EXPECT_EQ(n->pitch_repeat, 3u);
        EXPECT_EQ(n->volume_repeat, 3u);
        EXPECT_TRUE(n->text_flag);
    }
}

} // namespace
} // namespace tunelet::song
