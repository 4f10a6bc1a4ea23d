#include "track/player/timing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tunelet::track::player {
namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

TEST(Timing, FramesOfBeatsSaturate) {
    const song::Tempo tempo{120.0f, 1.0f, 16.0f};
    EXPECT_EQ(frame_at(tempo, 4.0f), 88200u);
    EXPECT_EQ(frame_at(tempo, 0.5f), 11025u);
    EXPECT_EQ(frame_at(tempo, -3.0f), 0u);
    EXPECT_EQ(frame_at(tempo, k_nan), 0u);
    EXPECT_EQ(frame_at(tempo, k_inf), std::numeric_limits<std::uint64_t>::max());
}

TEST(Timing, SpansAreRoundedToNanosecondsFirst) {
    EXPECT_EQ(span_frames(0.5f), 22050u);
    EXPECT_EQ(span_frames(0.0f), 0u);
    // Whole frames whose float seconds fall a hair short: truncating the nanoseconds, or
    // multiplying the seconds directly, loses a frame.
    EXPECT_EQ(span_frames(static_cast<float>(3225.0 / 44100.0)), 3225u);
    EXPECT_EQ(span_frames(static_cast<float>(416.0 / 44100.0)), 416u);
    EXPECT_EQ(span_frames(1e-12f), 0u);
    EXPECT_EQ(span_frames(3600.0f), 158760000u);
    EXPECT_EQ(span_frames(k_inf), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(span_frames(3e38f), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(span_frames(-0.001f), std::nullopt);
    EXPECT_EQ(span_frames(k_nan), std::nullopt);
}

TEST(Timing, NoteFramesFollowTheTempoCurve) {
    EXPECT_EQ(note_frames({120.0f, 1.0f, 16.0f}, 2.0f, 3.0f), 22050u);
    EXPECT_EQ(note_frames({120.0f, 1.0f, 16.0f}, 3.0f, 2.0f), std::nullopt);
    // Slowing to a tenth over 4 beats: beat 5 lies beyond where the curve can reach.
    const song::Tempo slowing{120.0f, 0.1f, 4.0f};
    EXPECT_EQ(note_frames(slowing, 0.0f, 5.0f), std::nullopt);
    EXPECT_GT(*note_frames(slowing, 0.0f, 2.0f), 22050u * 2);
}

} // namespace
} // namespace tunelet::track::player
