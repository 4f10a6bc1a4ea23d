#include "track/player/pitch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tunelet::track::player {
namespace {

TEST(PitchRatio, DefaultTuningIsTwelveEqualStepsPerOctave) {
    EXPECT_EQ(default_tuning(), song::Tuning::equal(12));
    const song::Tuning &t = default_tuning();
    struct Case {
        float step;
        float ratio;
    };
    const Case cases[] = {
        {0.0f, 1.0f},
        {12.0f, 2.0f},
        {24.0f, 4.0f},
        {-12.0f, 0.5f},
        {7.0f, 1.4983071f},
        {19.0f, 2.0f * 1.4983071f},
        {-5.0f, 0.5f * 1.4983071f},
        // fractional steps move geometrically towards the next step
        {0.5f, std::pow(1.0594631f, 0.5f)},
        {7.25f, 1.4983071f * std::pow(1.587401f / 1.4983071f, 0.25f)},
        // past the last step the next one is the period times the first
        {11.5f, 1.8877486f * std::pow(2.0f / 1.8877486f, 0.5f)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pitch_ratio(t, c.step), c.ratio) << c.step;
    }
}

TEST(PitchRatio, JustAndUnusualTunings) {
    const song::Tuning just{{1.0f, 1.125f, 1.25f, 1.3333334f, 1.5f, 1.6666666f, 1.875f}, 2.0f};
    EXPECT_EQ(pitch_ratio(just, 4.0f), 1.5f);
    EXPECT_EQ(pitch_ratio(just, 7.0f), 2.0f);
    EXPECT_EQ(pitch_ratio(just, -1.0f), 0.5f * 1.875f);

    const song::Tuning tritave{{1.0f, 1.5f}, 3.0f};
    EXPECT_EQ(pitch_ratio(tritave, 2.0f), 3.0f);
    EXPECT_EQ(pitch_ratio(tritave, 3.0f), 4.5f);

    // No ratios: one step per period, of ratio 1.
    const song::Tuning bare{{}, 3.0f};
    EXPECT_EQ(pitch_ratio(bare, 2.0f), 9.0f);
    EXPECT_EQ(pitch_ratio(bare, 0.5f), std::pow(3.0f, 0.5f));

    EXPECT_TRUE(std::isnan(pitch_ratio(just, std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(pitch_ratio(just, std::numeric_limits<float>::infinity())));
}

TEST(PitchRatio, StepsAHairFromAPeriodBoundaryStayInTune) {
    // -1e-8 / 12 floors to -1 while -1e-8 + 12 rounds to 12: read literally that is step 12 of
    // the period below, one whole octave too low.
    const song::Tuning &t = default_tuning();
    EXPECT_NEAR(pitch_ratio(t, -1e-8f), 1.0f, 1e-6f);
    EXPECT_NEAR(pitch_ratio(t, 24.0f - 1e-6f), 4.0f, 1e-5f);
    EXPECT_NEAR(pitch_ratio(t, -36.0f - 3e-6f), 0.125f, 1e-6f);
}

} // namespace
} // namespace tunelet::track::player
