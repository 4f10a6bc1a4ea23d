#include "track/player/effects/kernels.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace tunelet::track::player::effects {

float one_pole_coefficient(float cutoff, std::uint32_t sample_rate) {
    // fmax, not std::max: a NaN cutoff counts as 0 Hz.
    return std::exp(-(k_two_pi * std::fmax(cutoff, 0.0f)) / static_cast<float>(sample_rate));
}

std::uint64_t saturating_count(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    // 2^64 is exactly representable; anything at or above it saturates.
    if (value >= 18446744073709551616.0f) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(value);
}

Lowpass::Lowpass(float cutoff, std::uint32_t sample_rate)
    : g_(1.0f - one_pole_coefficient(cutoff, sample_rate)) {}

void Lowpass::run(std::span<float> block) {
    const float g = g_;
    float left = left_;
    float right = right_;
    const std::size_t frames = block.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        left = left + (block[2 * i] - left) * g;
        right = right + (block[2 * i + 1] - right) * g;
        block[2 * i] = left;
        block[2 * i + 1] = right;
    }
    left_ = left;
    right_ = right;
}

// Equal to the pole up to rounding; kept in this form so the result matches bit for bit.
Highpass::Highpass(float cutoff, std::uint32_t sample_rate)
    : c_(1.0f - (1.0f - one_pole_coefficient(cutoff, sample_rate))) {}

// The state lives in locals while a block runs: the block's values could otherwise alias it.
void Highpass::run(std::span<float> block) {
    const float c = c_;
    float y[2] = {y_[0], y_[1]};
    float previous[2] = {previous_[0], previous_[1]};
    const std::size_t frames = block.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            float &sample = block[2 * i + channel];
            const float x = sample;
            y[channel] = ((y[channel] + x) - previous[channel]) * c;
            previous[channel] = x;
            sample = y[channel];
        }
    }
    y_ = {y[0], y[1]};
    previous_ = {previous[0], previous[1]};
}

Eq::Eq(float low_db, float high_db, float low_freq, float high_freq, std::uint32_t sample_rate) {
    const float low_gain = std::pow(10.0f, low_db / 20.0f);
    high_gain_ = std::pow(10.0f, high_db / 20.0f);
    constexpr float k_unity = std::numeric_limits<float>::epsilon();
    unity_ = std::fabs(low_gain - 1.0f) < k_unity && std::fabs(high_gain_ - 1.0f) < k_unity;
    const auto crossover =
        static_cast<float>((static_cast<double>(low_freq) + static_cast<double>(high_freq)) * 0.5);
    k_ = 1.0f - one_pole_coefficient(crossover, sample_rate);
    low_extra_ = low_gain - high_gain_;
}

void Eq::run(std::span<float> block) {
    if (unity_) {
        return;
    }
    const float k = k_;
    const float high_gain = high_gain_;
    const float low_extra = low_extra_;
    float low[2] = {low_[0], low_[1]};
    const std::size_t frames = block.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            float &sample = block[2 * i + channel];
            const float x = sample;
            low[channel] = low[channel] + (x - low[channel]) * k;
            // The low band gets GL, the rest GH: x*GH + (GL - GH)*low.
            sample = std::fma(x, high_gain, low_extra * low[channel]);
        }
    }
    low_ = {low[0], low[1]};
}

} // namespace tunelet::track::player::effects
