#include "track/player/effects/kernels.hpp"

#include "synth/waveforms.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

namespace tunelet::track::player::effects {

Tremolo::Tremolo(float rate, float depth, std::uint32_t sample_rate)
    : step_((rate * k_two_pi) / static_cast<float>(sample_rate)),
      d_(std::fmin(std::fmax(depth, 0.0f), 1.0f)), floor_gain_(1.0f - d_) {}

void Tremolo::run(std::span<float> block) {
    // The phase is a plain float sum over the layer's first frames, as it always has been. Past
    // them the float's spacing would round each step ever more coarsely and the rate would
    // drift, so the sum goes on in double precision, reduced to one period before the sine.
    const float step = step_;
    const float d = d_;
    const float floor_gain = floor_gain_;
    const std::size_t frames = block.size() / 2;
    std::size_t i = 0;
    if (frame_ < k_float_tremolo_frames) {
        float phase = phase_;
        const std::size_t float_frames = std::min(frames, k_float_tremolo_frames - frame_);
        for (; i < float_frames; ++i) {
            const float gain = std::fma(0.5f, std::sin(phase), 0.5f) * d + floor_gain;
            block[2 * i] *= gain;
            block[2 * i + 1] *= gain;
            phase += step;
        }
        phase_ = phase;
        long_phase_ = phase;
    }
    constexpr double period = 2.0 * std::numbers::pi;
    double long_phase = long_phase_;
    for (; i < frames; ++i) {
        double reduced = synth::wrap_period_step(long_phase, period, 1.0 / period);
        if (!(reduced >= 0.0 && reduced < period)) {
            reduced = synth::wrap_period(long_phase, period);
        }
        const auto angle = static_cast<float>(reduced);
        const float gain = std::fma(0.5f, std::sin(angle), 0.5f) * d + floor_gain;
        block[2 * i] *= gain;
        block[2 * i + 1] *= gain;
        long_phase += static_cast<double>(step);
    }
    long_phase_ = long_phase;
    frame_ += frames;
}

Bitcrusher::Bitcrusher(std::uint8_t bits) {
    const unsigned b = bits == 0 ? 1u : std::min<unsigned>(bits, 16u);
    levels_ = static_cast<float>(1u << b);
}

void Bitcrusher::run(std::span<float> block) const {
    for (float &x : block) {
        // std::round rounds halves away from zero.
        x = std::round(x * levels_) / levels_;
    }
}

Compressor::Compressor(float threshold, float ratio, float attack, float release,
                       std::uint32_t sample_rate)
    : threshold_(threshold), ratio_(ratio) {
    const auto rate = static_cast<float>(sample_rate);
    const float attack_k = -1.0f / (std::fmax(attack, 0.0001f) * rate);
    const float release_k = -1.0f / (std::fmax(release, 0.0001f) * rate);
    attack_e_ = std::exp(attack_k);
    release_e_ = std::exp(release_k);
}

void Compressor::run(std::span<float> block) {
    constexpr float k_floor = std::numeric_limits<float>::epsilon(); // 2^-23
    const float threshold = threshold_;
    const float ratio = ratio_;
    float gain = gain_;
    const std::size_t frames = block.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        const float left = std::fabs(block[2 * i]);
        const float right = std::fabs(block[2 * i + 1]);
        // The left value wins whenever the comparison fails (a NaN on either side).
        float peak = right > left ? right : left;
        peak = std::fmax(peak, k_floor);
        const float target =
            peak > threshold ? ((peak - threshold) / ratio + threshold) / peak : 1.0f;
        const float e = gain > target ? attack_e_ : release_e_;
        gain = gain + (target - gain) * e;
        block[2 * i] *= gain;
        block[2 * i + 1] *= gain;
    }
    gain_ = gain;
}

} // namespace tunelet::track::player::effects
