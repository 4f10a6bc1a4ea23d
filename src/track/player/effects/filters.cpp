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

void lowpass(std::span<float> buffer, float cutoff, std::uint32_t sample_rate) {
    const float g = 1.0f - one_pole_coefficient(cutoff, sample_rate);
    float left = 0.0f;
    float right = 0.0f;
    const std::size_t frames = buffer.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        left = left + (buffer[2 * i] - left) * g;
        right = right + (buffer[2 * i + 1] - right) * g;
        buffer[2 * i] = left;
        buffer[2 * i + 1] = right;
    }
}

void highpass(std::span<float> buffer, float cutoff, std::uint32_t sample_rate) {
    // Equal to the pole up to rounding; kept in this form so the result matches bit for bit.
    const float c = 1.0f - (1.0f - one_pole_coefficient(cutoff, sample_rate));
    float y[2] = {0.0f, 0.0f};
    float previous[2] = {0.0f, 0.0f};
    const std::size_t frames = buffer.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            float &sample = buffer[2 * i + channel];
            const float x = sample;
            y[channel] = ((y[channel] + x) - previous[channel]) * c;
            previous[channel] = x;
            sample = y[channel];
        }
    }
}

void eq(std::span<float> buffer, float low_db, float high_db, float low_freq, float high_freq,
        std::uint32_t sample_rate) {
    const float low_gain = std::pow(10.0f, low_db / 20.0f);
    const float high_gain = std::pow(10.0f, high_db / 20.0f);
    constexpr float k_unity = std::numeric_limits<float>::epsilon();
    if (std::fabs(low_gain - 1.0f) < k_unity && std::fabs(high_gain - 1.0f) < k_unity) {
        return;
    }
    const auto crossover =
        static_cast<float>((static_cast<double>(low_freq) + static_cast<double>(high_freq)) * 0.5);
    const float k = 1.0f - one_pole_coefficient(crossover, sample_rate);
    const float low_extra = low_gain - high_gain;
    float low[2] = {0.0f, 0.0f};
    const std::size_t frames = buffer.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            float &sample = buffer[2 * i + channel];
            const float x = sample;
            low[channel] = low[channel] + (x - low[channel]) * k;
            // The low band gets GL, the rest GH: x*GH + (GL - GH)*low.
            sample = std::fma(x, high_gain, low_extra * low[channel]);
        }
    }
}

} // namespace tunelet::track::player::effects
