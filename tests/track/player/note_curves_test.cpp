/*
 * Checks how a note's pitch and volume curves become envelope points. repeat_envelope tiles a
 * curve several times within the 0..1 span. frequency_envelope maps pitch steps to frequencies
 * through a tuning, and volume_envelope scales the curve by the note's volume and a factor, both
 * repeating as asked.
 */
#include "track/player/note_curves.hpp"

#include "track/player/pitch.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tunelet::track::player {
namespace {

using base::Curve;
using base::WavePoint;

// A note with sound lead, starting at beat 0, with no curve options, so each envelope comes out as
// one flat point.
song::Note plain(float pitch, float duration) {
    return song::Note::with_options("lead", 0.0f, pitch, duration, {});
}

TEST(RepeatEnvelope, SqueezesCopiesIntoTheNote) {
    const song::PointList ramp = {{0.0f, 1.0f, Curve::ease()}, {1.0f, 0.5f, Curve::linear()}};
    // Three copies each take a third: copy j shifts x by j/3 and shrinks it by 1/3, so the point
    // at x 1 lands at j/3 + 1/3.
    const song::PointList thrice = repeat_envelope(ramp, 3);
    ASSERT_EQ(thrice.size(), 6u);
    const float third = 1.0f / 3.0f;
    for (std::size_t j = 0; j < 3; ++j) {
        const float shift = static_cast<float>(j) / 3.0f;
        EXPECT_EQ(thrice[2 * j], (WavePoint{shift, 1.0f, Curve::ease()}));
        // The comparison is exact, so the expected x is rounded as one fused multiply-add.
        EXPECT_EQ(thrice[2 * j + 1],
                  (WavePoint{std::fma(1.0f, third, shift), 0.5f, Curve::linear()}));
    }
    // Counts 0 and 1 both leave the curve as it is.
    EXPECT_EQ(repeat_envelope(ramp, 0), ramp);
    EXPECT_EQ(repeat_envelope(ramp, 1), ramp);
    EXPECT_TRUE(repeat_envelope({}, 5).empty());
}

TEST(FrequencyEnvelope, PlainNotesHoldOneFrequency) {
    const song::PointList points =
        frequency_envelope(plain(12.0f, 1.0f), default_tuning(), 440.0f, 0.0f);
    // Step 12 in the 12-step default tuning doubles the 440 root, giving 880.
    EXPECT_EQ(points, (song::PointList{{0.0f, 880.0f, Curve::linear()}}));
    const song::PointList detuned =
        frequency_envelope(plain(12.0f, 1.0f), default_tuning(), 440.0f, -12.0f);
    EXPECT_EQ(detuned.at(0).y, 440.0f);
}

TEST(FrequencyEnvelope, GlidesMapEachPointAndRepeat) {
    song::NoteOptions options;
    options.pitch_curve = {{0.0f, 0.0f, Curve::ease()}, {1.0f, 12.0f, Curve::linear()}};
    options.pitch_repeat = 2;
    const song::Note note = song::Note::with_options("lead", 0.0f, 0.0f, 2.0f, options);
    // Steps 0 to 12 from root 100 give 100 to 200. Repeat 2 halves each copy's x, so the second
    // copy starts again at 0.5.
    const song::PointList points = frequency_envelope(note, default_tuning(), 100.0f, 0.0f);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0], (WavePoint{0.0f, 100.0f, Curve::ease()}));
    EXPECT_EQ(points[1], (WavePoint{0.5f, 200.0f, Curve::linear()}));
    EXPECT_EQ(points[2], (WavePoint{0.5f, 100.0f, Curve::ease()}));
    EXPECT_EQ(points[3], (WavePoint{1.0f, 200.0f, Curve::linear()}));
}

TEST(VolumeEnvelope, ScalesByNoteVolumeAndFactor) {
    song::Note note = plain(0.0f, 1.0f);
    note.volume = 0.5f;
    EXPECT_EQ(volume_envelope(note, 0.8f), (song::PointList{{0.0f, 0.8f * 0.5f, Curve::linear()}}));
    note.volume_curve = {{0.0f, 1.0f, Curve::ease()}, {1.0f, 0.25f, Curve::linear()}};
    note.volume_repeat = 2;
    const song::PointList points = volume_envelope(note, 0.8f);
    ASSERT_EQ(points.size(), 4u);
    // The last point of copy one is 0.25, scaled by the note's 0.5 and the factor 0.8.
    EXPECT_EQ(points[1], (WavePoint{0.5f, 0.25f * 0.5f * 0.8f, Curve::linear()}));
    EXPECT_EQ(points[2], (WavePoint{0.5f, 1.0f * 0.5f * 0.8f, Curve::ease()}));
}

} // namespace
} // namespace tunelet::track::player
