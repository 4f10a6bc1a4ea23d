/*
 * Checks the clip text value parsers: a case-insensitive audio file name test by extension,
 * unsigned index parsing up to the 64-bit limit, and comma-separated envelope point lists with an
 * optional curve and a cap on their count. Every error message must give the line number passed
 * in.
 */
#include "track/format/clip_values.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tunelet::track::format {
namespace {

TEST(ClipValues, AudioFileNames) {
    // Only the last extension counts, in any letter case, and it may be the whole name. Near
    // misses such as "og", "flacc" or a trailing ".bak" are refused.
    for (const char *yes : {"kick.wav", "kick.WAV", ".ogg", "a.b.Mp3", "loop.fLaC"}) {
        EXPECT_TRUE(is_audio_filename(yes)) << yes;
    }
    for (const char *no : {"kick", "kick.aiff", "kick.wav.bak", "kick.", "wav", "kick.flacc",
                           "kick.og", "kick.wa v"}) {
        EXPECT_FALSE(is_audio_filename(no)) << no;
    }
}

TEST(ClipValues, Index) {
    struct Case {
        const char *word;
        std::optional<std::size_t> expected;
    };
    // 18446744073709551615 is the largest 64-bit std::size_t, and one more is refused as overflow.
    // A leading + and leading zeros are accepted.
    const Case cases[] = {
        {"0", 0},
        {"+7", 7},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"1.0", std::nullopt},
        {"x", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        auto index = parse_index(c.word, 3, "note index");
        if (c.expected) {
            ASSERT_TRUE(index);
            EXPECT_EQ(*index, *c.expected);
        } else {
            ASSERT_FALSE(index);
            EXPECT_EQ(to_string(index.error()),
                      fmt::format("line 3: invalid index for note index: '{}'", c.word));
        }
    }
}

TEST(ClipValues, WavePoints) {
    // Commas separate points, and spaces or tabs separate fields, with extra whitespace allowed
    // around them. With no curve given the point gets Curve::ease(), while "ease-in" gives
    // Curve{true, false}.
    auto points = parse_wave_points(" 0 0,0.5 7 linear ,  1\t-2 ease-in", 1);
    ASSERT_TRUE(points);
    EXPECT_EQ(*points, (std::vector<WavePoint>{{0.0f, 0.0f, Curve::ease()},
                                               {0.5f, 7.0f, Curve::linear()},
                                               {1.0f, -2.0f, Curve{true, false}}}));
    const std::string shape = "line 1: envelope point needs '<x> <y> [curve]'";
    // Empty points, stray commas, a missing y and a fourth field all give the one shape message.
    for (const char *bad : {"", "0 0,", ",0 0", "0 0,,1 1", "0", "0 0 ease 1", "  ,  "}) {
        auto failed = parse_wave_points(bad, 1);
        ASSERT_FALSE(failed) << bad;
        EXPECT_EQ(to_string(failed.error()), shape) << bad;
    }
    EXPECT_EQ(to_string(parse_wave_points("0 0, 1 y", 1).error()),
              "line 1: invalid number for envelope y: 'y'");
}

TEST(ClipValues, PointListsAreBounded) {
    std::string text;
    for (std::size_t i = 0; i < k_max_curve_points; ++i) {
        text += i == 0 ? "0 0" : ", 1 1";
    }
    auto most = parse_wave_points(text, 2);
    ASSERT_TRUE(most);
    EXPECT_EQ(most->size(), k_max_curve_points);
    text += ", 1 1";
    auto too_many = parse_wave_points(text, 2);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(to_string(too_many.error()), "line 2: too many envelope points (at most 1024)");

    // A line of millions of points is refused without building them all.
    std::string huge = "0 0";
    huge.reserve(8u << 20);
    // Appending ",1 1" up to 8 MiB gives about two million points.
    while (huge.size() < (8u << 20)) {
        huge += ",1 1";
    }
    EXPECT_FALSE(parse_wave_points(huge, 2));
}

} // namespace
} // namespace tunelet::track::format
