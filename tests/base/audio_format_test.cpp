/*
 * Checks the frame conversions and saturating helpers: the double overload truncates, the float
 * overload multiplies in float, and both send negative or NaN times to 0 and huge or infinite ones
 * to k_max_frames.
 */
#include "base/audio_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tunelet::base {
namespace {

TEST(FramesFromSeconds, TruncatesAndSaturatesInDoubles) {
    struct Case {
        double seconds;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {0.0, 0},
        {0.5, 22050},
        {1.0 / 64.0, 689}, // 689.0625
        {-1.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e300, k_max_frames},
        {std::numeric_limits<double>::infinity(), k_max_frames},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(frames_from_seconds(c.seconds), c.frames);
    }
}

TEST(FramesFromSeconds, TakesTheProductInFloatForFloatTimes) {
    struct Case {
        float seconds;
        std::uint64_t frames;
    };
    // 0.004f × 44100 comes to about 176.4 in float and truncates to 176.
    const Case cases[] = {
        {0.004f, 176},
        {1.0f, 44100},
        {-1.0f, 0},
        {std::nanf(""), 0},
        {1e30f, k_max_frames},
        {std::numeric_limits<float>::infinity(), k_max_frames},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(frames_from_seconds(c.seconds), c.frames);
    }
    // 1/44100 as a float times 44100 is 0.99999998 exactly but rounds to 1 in float: the
    // renderer's arithmetic is float, so a note of one frame keeps its frame.
    EXPECT_EQ(frames_from_seconds(1.0f / 44100.0f), 1u);
    EXPECT_EQ(frames_from_seconds(static_cast<double>(1.0f / 44100.0f)), 0u);
}

TEST(FrameArithmetic, Saturates) {
    EXPECT_EQ(saturating_add(1, 2), 3u);
    EXPECT_EQ(saturating_add(k_max_frames - 1, 2), k_max_frames);
    // sample_index gives twice the frame and saturates at k_max_frames once doubling would pass
    // it, as k_max_frames / 2 + 1 shows.
    EXPECT_EQ(sample_index(5), 10u);
    EXPECT_EQ(sample_index(k_max_frames / 2 + 1), k_max_frames);
}

} // namespace
} // namespace tunelet::base
