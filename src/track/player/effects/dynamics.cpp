#include "track/player/effects/kernels.hpp"

#include "synth/waveforms.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

namespace tunelet::track::player::effects {

void tremolo(std::span<float> buffer, float rate, float depth, std::uint32_t sample_rate) {
    const float step = (rate * k_two_pi) / static_cast<float>(sample_rate);
    const float d = std::fmin(std::fmax(depth, 0.0f), 1.0f);
    const float floor_gain = 1.0f - d;
    // The phase is a plain float sum over the layer's first frames, as it always has been. Past
    // them the float's spacing would round each step ever more coarsely and the rate would
    // drift, so the sum goes on in double precision, reduced to one period before the sine.
    float phase = 0.0f;
    const std::size_t frames = buffer.size() / 2;
    const std::size_t float_frames = std::min(frames, k_float_tremolo_frames);
    for (std::size_t i = 0; i < float_frames; ++i) {
        const float gain = std::fma(0.5f, std::sin(phase), 0.5f) * d + floor_gain;
        buffer[2 * i] *= gain;
        buffer[2 * i + 1] *= gain;
        phase += step;
    }
    double long_phase = phase;
    constexpr double period = 2.0 * std::numbers::pi;
    for (std::size_t i = float_frames; i < frames; ++i) {
        double reduced = synth::wrap_period_step(long_phase, period, 1.0 / period);
        if (!(reduced >= 0.0 && reduced < period)) {
            reduced = synth::wrap_period(long_phase, period);
        }
        const auto angle = static_cast<float>(reduced);
        const float gain = std::fma(0.5f, std::sin(angle), 0.5f) * d + floor_gain;
        buffer[2 * i] *= gain;
        buffer[2 * i + 1] *= gain;
        long_phase += static_cast<double>(step);
    }
}

void bitcrusher(std::span<float> buffer, std::uint8_t bits) {
    const unsigned b = bits == 0 ? 1u : std::min<unsigned>(bits, 16u);
    const auto levels = static_cast<float>(1u << b);
    for (float &x : buffer) {
        // std::round rounds halves away from zero.
        x = std::round(x * levels) / levels;
    }
}

void compressor(std::span<float> buffer, float threshold, float ratio, float attack, float release,
                std::uint32_t sample_rate) {
    const auto rate = static_cast<float>(sample_rate);
    const float attack_k = -1.0f / (std::fmax(attack, 0.0001f) * rate);
    const float release_k = -1.0f / (std::fmax(release, 0.0001f) * rate);
    const float attack_e = std::exp(attack_k);
    const float release_e = std::exp(release_k);
    constexpr float k_floor = std::numeric_limits<float>::epsilon(); // 2^-23
    float gain = 1.0f;
    const std::size_t frames = buffer.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        const float left = std::fabs(buffer[2 * i]);
        const float right = std::fabs(buffer[2 * i + 1]);
        // The left value wins whenever the comparison fails (a NaN on either side).
        float peak = right > left ? right : left;
        peak = std::fmax(peak, k_floor);
        const float target =
            peak > threshold ? ((peak - threshold) / ratio + threshold) / peak : 1.0f;
        const float e = gain > target ? attack_e : release_e;
        gain = gain + (target - gain) * e;
        buffer[2 * i] *= gain;
        buffer[2 * i + 1] *= gain;
    }
}

} // namespace tunelet::track::player::effects
