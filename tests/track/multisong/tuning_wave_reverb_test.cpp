/*
 * Tests the tuning, wave and reverb block parsers. parse_tuning feeds each body line to
 * apply_tuning_line, and the result is compared with Tuning::equal. parse_wave builds a vertex
 * list, using parse_wave_point with the previous vertex to enforce x order. parse_reverb_preset
 * reads key-value lines into a clamped preset.
 */
#include "track/multisong/block_parsers.hpp"
#include "track/multisong/tuning_block.hpp"
#include "track/multisong/wave_block.hpp"

#include "song/reverb.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tunelet::song {
namespace {

using base::Curve;
using base::WavePoint;

// Ratios are divided by the first one when it is nonzero: "2 9/4 5/2" gives 1, 1.125, 1.25, and
// "-2 4" gives 1 and 4/-2 = -2. A zero first ratio leaves the list as written. Ratios keep their
// written order. An empty block gives {1} with period 2. "equal N" replaces the ratios and period
// so far with 2^(k/N) steps and period 2; later lines still append and can set a period.
TEST(TuningBlock, RatiosAndNormalisation) {
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        std::vector<float> ratios;
        float period;
    };
    const Case cases[] = {
        {"empty block", {}, {1.0f}, 2.0f},
        {"blank lines only", {"", "  "}, {1.0f}, 2.0f},
        {"just intonation",
         {"1 9/8 5/4 4/3 3/2 5/3 15/8"},
         {1.0f, 1.125f, 1.25f, 1.3333334f, 1.5f, 1.6666666f, 1.875f},
         2.0f},
        {"divided by the first ratio", {"2 9/4 5/2"}, {1.0f, 1.125f, 1.25f}, 2.0f},
        {"first ratio zero stays", {"0 1 2"}, {0.0f, 1.0f, 2.0f}, 2.0f},
        {"not sorted", {"1 3/2", "5/4"}, {1.0f, 1.5f, 1.25f}, 2.0f},
        {"negative first divides too", {"-2 4"}, {1.0f, -2.0f}, 2.0f},
        {"period ratio", {"period 3/2", "1 1.2"}, {1.0f, 1.2f}, 1.5f},
        {"period words after ignored", {"period 3 extra"}, {1.0f}, 3.0f},
        {"equal 0", {"equal 0"}, {1.0f}, 2.0f},
        {"equal 1", {"equal +1"}, {1.0f}, 2.0f},
        {"equal drops earlier ratios and period",
         {"period 3", "1 5/4", "equal 2"},
         {1.0f, std::exp2(0.5f)},
         2.0f},
        {"period after equal", {"equal 2", "period 3"}, {1.0f, std::exp2(0.5f)}, 3.0f},
        {"ratios after equal accumulate",
         {"equal 2 words", "3/2"},
         {1.0f, std::exp2(0.5f), 1.5f},
         2.0f},
        {"normalised after equal", {"equal 1", "3/2"}, {1.0f, 1.5f}, 2.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto tuning = track::multisong::parse_tuning(c.lines);
        ASSERT_TRUE(tuning) << document::to_string(tuning.error());
        EXPECT_EQ(tuning->ratios, c.ratios);
        EXPECT_EQ(tuning->period, c.period);
    }
}

// The values are 2^(k/12) for k from 0 to 11.
TEST(TuningBlock, EqualTemperament) {
    // The default tuning of layers that name none is twelve equal steps.
    const std::vector<float> twelve = {1.0f,       1.0594631f, 1.122462f,  1.1892071f,
                                       1.2599211f, 1.3348398f, 1.4142135f, 1.4983071f,
                                       1.587401f,  1.6817929f, 1.7817974f, 1.8877486f};
    EXPECT_EQ(Tuning::equal(12).ratios, twelve);
    EXPECT_EQ(Tuning::equal(12).period, 2.0f);
    auto parsed = track::multisong::parse_tuning({"equal 12"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->ratios, twelve);

    const Tuning large = Tuning::equal(k_max_equal_steps);
    ASSERT_EQ(large.ratios.size(), k_max_equal_steps);
    // For an even step count, the middle index N/2 gives 2^((N/2)/N) = 2^0.5. The errors test
    // gives 65536 as the largest accepted count.
    EXPECT_EQ(large.ratios[k_max_equal_steps / 2], std::exp2(0.5f));
    EXPECT_TRUE(track::multisong::parse_tuning({"equal 65536"}));
}

// A blank line is an error with its line number, not something to skip, when handed straight to
// apply_tuning_line.
TEST(TuningBlock, LineErrors) {
    Tuning tuning;
    tuning.ratios = {1.0f, 1.5f};
    const Tuning before = tuning;
    auto empty = track::multisong::apply_tuning_line(tuning, "", 4);
    ASSERT_FALSE(empty);
    EXPECT_EQ(to_string(empty.error()), "line 4: empty tuning line");
    // A ratio line that fails part way appends nothing.
    EXPECT_FALSE(track::multisong::apply_tuning_line(tuning, "5/4 x", 4));
    EXPECT_EQ(tuning, before);
}

TEST(WaveBlock, Vertices) {
    // Blank lines are skipped and surrounding spaces trimmed. Two vertices may share x = 0.5,
    // since x only has to be non-decreasing. A vertex with no curve word takes the ease curve.
    auto wave = track::multisong::parse_wave({"0 0", "", "0.5 1 ease-in", "0.5 -1", "  1 0  "});
    ASSERT_TRUE(wave) << document::to_string(wave.error());
    const std::vector<WavePoint> expected = {{0.0f, 0.0f, Curve::ease()},
                                             {0.5f, 1.0f, Curve{true, false}},
                                             {0.5f, -1.0f, Curve::ease()},
                                             {1.0f, 0.0f, Curve::ease()}};
    EXPECT_EQ(wave->points, expected);

    auto empty = track::multisong::parse_wave({"", ""});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->points.empty());

    auto point =
        track::multisong::parse_wave_point(WavePoint{0.7f, 1.0f, Curve::ease()}, "0.6 0", 5);
    ASSERT_FALSE(point);
    EXPECT_EQ(to_string(point.error()), "line 5: wave vertices must run in non-decreasing x");
    // std::nullopt marks the first vertex, so no order check applies. A y of -2 is accepted here.
    auto ends = track::multisong::parse_wave_point(std::nullopt, "1 -2 linear", 1);
    ASSERT_TRUE(ends);
    EXPECT_EQ(*ends, (WavePoint{1.0f, -2.0f, Curve::linear()}));
}

// Preset fields are room_size, decay, mix and predelay, defaulting to 0.5, 0.7, 0.4 and 0.01. The
// first three are clamped to 0..1. Predelay is only clamped below at 0, so 2.5 and inf survive. A
// NaN value becomes 0. Later lines win. Tabs and U+3000 spaces separate words too.
TEST(ReverbBlock, ValuesAndClamping) {
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        ReverbPreset expected;
    };
    const Case cases[] = {
        {"defaults", {}, {0.5f, 0.7f, 0.4f, 0.01f}},
        {"clamped", {"mix 1.5", "decay -1", "predelay -0.2"}, {0.5f, 0.0f, 1.0f, 0.0f}},
        {"later wins", {"room_size 0.2", "", "room_size 0.9"}, {0.9f, 0.7f, 0.4f, 0.01f}},
        {"long predelay kept", {"predelay 2.5"}, {0.5f, 0.7f, 0.4f, 2.5f}},
        {"not a number lands on zero", {"mix nan", "predelay NaN"}, {0.5f, 0.7f, 0.0f, 0.0f}},
        {"infinities",
         {"room_size inf", "predelay inf"},
         {1.0f, 0.7f, 0.4f, std::numeric_limits<float>::infinity()}},
        {"white space", {"\tdecay \u3000 0.25  "}, {0.5f, 0.25f, 0.4f, 0.01f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto preset = track::multisong::parse_reverb_preset(c.lines);
        ASSERT_TRUE(preset) << document::to_string(preset.error());
        EXPECT_EQ(*preset, c.expected);
    }
}

} // namespace
} // namespace tunelet::song
