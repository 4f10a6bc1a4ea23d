// The speed converter's quality, measured: a sine goes in, and what comes out is compared with
// the sine it should be (least squares at the known frequency); whatever the fit leaves is
// aliasing, imaging or noise.

#include "system/sinc_converter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

namespace tunelet::system {
namespace {

constexpr double k_rate = 44'100.0;
constexpr std::uint64_t k_endless = std::numeric_limits<std::uint64_t>::max();

// Left 0.5 sin(w n), right 0.25 sin(w n + 1): the channels differ, so a mix-up shows.
struct SineFeed final : FrameFeed {
    double hz = 441.0;
    std::uint64_t length = k_endless;
    std::uint64_t next = 0;

    static double left(double hz, double frame) {
        return 0.5 * std::sin(2.0 * std::numbers::pi * hz * frame / k_rate);
    }
    static double right(double hz, double frame) {
        return 0.25 * std::sin(2.0 * std::numbers::pi * hz * frame / k_rate + 1.0);
    }
    std::size_t feed(std::span<float> out) override {
        std::size_t frames = 0;
        for (; frames < out.size() / 2 && next < length; ++frames, ++next) {
            out[2 * frames] = static_cast<float>(left(hz, static_cast<double>(next)));
            out[2 * frames + 1] = static_cast<float>(right(hz, static_cast<double>(next)));
        }
        return frames;
    }
};

std::vector<float> read(SincConverter &converter, double speed, std::size_t frames) {
    std::vector<float> out(2 * frames);
    EXPECT_EQ(converter.read(1.0 / speed, out), frames);
    return out;
}

// A sine fitted at `hz` to one channel: its amplitude, and what it leaves, in dB below the
// fitted sine (root mean square against root mean square).
struct Fit {
    double amplitude = 0.0;
    double residual_db = 0.0;
};

Fit fit(std::span<const float> stereo, std::size_t channel, double hz) {
    const std::size_t frames = stereo.size() / 2;
    double ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / k_rate;
        const double s = std::sin(phase), c = std::cos(phase), y = stereo[2 * i + channel];
        ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double residual = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / k_rate;
        const double e = stereo[2 * i + channel] - (a * std::sin(phase) + b * std::cos(phase));
        residual += e * e;
    }
    const double amplitude = std::hypot(a, b);
    const double residual_rms = std::sqrt(residual / static_cast<double>(frames));
    return {amplitude, 20.0 * std::log10(residual_rms / (amplitude / std::sqrt(2.0)))};
}

double rms_db(std::span<const float> values, double reference_rms) {
    double sum = 0.0;
    for (float v : values) {
        sum += static_cast<double>(v) * v;
    }
    return 20.0 * std::log10(std::sqrt(sum / static_cast<double>(values.size())) / reference_rms);
}

TEST(SincConverter, PassbandSinesComeOutAtSpeedTimesTheirFrequencyAndClean) {
    struct Case {
        double speed;
        double hz; // in; out at hz * speed
    };
    // 17,640 Hz is 0.8 of the Nyquist frequency: the top of the passband, in the output above
    // speed 1 and in the input below it.
    const Case cases[] = {
        {1.5, 441.0},    {1.5, 11'760.0},  {1.1, 16'036.0}, {1.4142, 12'473.0},
        {2.3, 7'669.0},  {3.7, 4'768.0},   {4.0, 4'410.0},  {1.0, 17'640.0},
        {0.5, 17'640.0}, {0.77, 17'640.0}, {0.9, 1'000.0},  {0.3, 11'111.0},
    };
    for (const Case &c : cases) {
        SineFeed feed;
        feed.hz = c.hz;
        SincConverter converter(feed, 512);
        // Past the first frames, where the filter still sees the silence before the start.
        read(converter, c.speed, 1024);
        const auto out = read(converter, c.speed, 8192);
        const double hz = c.hz * c.speed;
        for (std::size_t channel : {0u, 1u}) {
            const Fit got = fit(out, channel, hz);
            const double amplitude = channel == 0 ? 0.5 : 0.25;
            // Flat within 0.001 dB.
            EXPECT_NEAR(got.amplitude / amplitude, 1.0, 1.2e-4)
                << c.speed << " x " << c.hz << " Hz, channel " << channel;
            EXPECT_LT(got.residual_db, -90.0)
                << c.speed << " x " << c.hz << " Hz, channel " << channel;
        }
    }
}

TEST(SincConverter, WhatWouldLandAboveTheNyquistFrequencyIsStopped) {
    struct Case {
        double speed;
        double hz; // in; hz * speed lies above 22,050 Hz and would fold back below it
    };
    const Case cases[] = {
        {2.0, 11'576.0}, // just above: would fold to 20,950 Hz
        {1.5, 16'000.0}, {2.0, 20'000.0}, {4.0, 6'000.0},
        {1.1, 21'000.0}, {2.3, 10'000.0}, {1.3, 17'500.0},
    };
    for (const Case &c : cases) {
        SineFeed feed;
        feed.hz = c.hz;
        SincConverter converter(feed, 512);
        read(converter, c.speed, 1024);
        const auto out = read(converter, c.speed, 8192);
        // Against the left input's root mean square (the louder channel).
        EXPECT_LT(rms_db(out, 0.5 / std::sqrt(2.0)), -90.0) << c.speed << " x " << c.hz << " Hz";
    }
}

TEST(SincConverter, SpeedChangesFollowTheSineWithoutAStep) {
    // Every output frame must be the input sine at that frame's input position, before, at and
    // after every change: a converter that restarts, loses its history or jumps in phase leaves
    // a step far above this bound.
    SineFeed feed;
    feed.hz = 5'000.0;
    SincConverter converter(feed, 512);
    const double speeds[] = {1.0, 1.5, 0.7, 2.0, 1.1, 3.0, 0.5, 1.4142, 1.0, 2.5};
    std::vector<float> out;
    std::vector<double> positions;
    double position = 0.0;
    for (double speed : speeds) {
        // Blocks of 999 frames, so that changes also fall part-way between input frames.
        const auto block = read(converter, speed, 999);
        out.insert(out.end(), block.begin(), block.end());
        for (std::size_t i = 0; i < 999; ++i) {
            positions.push_back(position);
            position += speed;
        }
    }
    double worst = 0.0;
    // Past the start, where the filter sees the silence before the first frame.
    for (std::size_t i = 64; i < positions.size(); ++i) {
        worst = std::max(worst, std::fabs(out[2 * i] - SineFeed::left(feed.hz, positions[i])));
        worst = std::max(worst, std::fabs(out[2 * i + 1] - SineFeed::right(feed.hz, positions[i])));
    }
    EXPECT_LT(20.0 * std::log10(worst / 0.5), -85.0);
}

TEST(SincConverter, AFiniteFeedGivesOneFrameForEveryStepBeforeItsEnd) {
    struct Case {
        double speed;
        std::uint64_t length;
        std::size_t frames; // output positions 0, speed, 2 speed, ... below length
    };
    const Case cases[] = {{1.5, 1000, 667},
                          {0.5, 1000, 2000},
                          {1.0, 3, 3},
                          {4.0, 10'001, 2501},
                          {256.0, 100'000, 391}};
    for (const Case &c : cases) {
        SineFeed feed;
        feed.length = c.length;
        SincConverter converter(feed, 512);
        std::vector<float> out(2 * (c.frames + 100));
        EXPECT_EQ(converter.read(1.0 / c.speed, out), c.frames) << c.speed;
        EXPECT_EQ(converter.read(1.0 / c.speed, out), 0u) << c.speed;
        // After a reset it reads the feed again.
        feed.next = 0;
        converter.reset();
        EXPECT_EQ(converter.read(1.0 / c.speed, out), c.frames) << c.speed;
    }
}

TEST(SincConverter, PrimedWithWhatPlayedBeforeItContinuesIt) {
    // The first 256 frames went out directly; the converter takes over at frame 256.
    constexpr std::uint64_t k_before = 256;
    const double hz = 3'000.0;
    std::vector<float> history(2 * k_before);
    SineFeed earlier;
    earlier.hz = hz;
    earlier.feed(history);
    for (bool primed : {true, false}) {
        SineFeed feed;
        feed.hz = hz;
        feed.next = k_before;
        SincConverter converter(feed, 512);
        if (primed) {
            converter.prime(history);
        }
        const auto out = read(converter, 1.0, 64);
        double worst = 0.0;
        for (std::size_t i = 0; i < 64; ++i) {
            const double want = SineFeed::left(hz, static_cast<double>(k_before + i));
            worst = std::max(worst, std::fabs(out[2 * i] - want));
        }
        if (primed) {
            EXPECT_LT(20.0 * std::log10(worst / 0.5), -85.0);
        } else {
            // Without the history the filter rings against the silence it sees instead.
            EXPECT_GT(20.0 * std::log10(worst / 0.5), -40.0);
        }
    }
}

} // namespace
} // namespace tunelet::system
