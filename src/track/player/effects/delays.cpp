/*
 * Implements the two kernels that keep memory of past frames: a feedback echo with one circular
 * line per channel, and a four-line feedback reverb with an optional predelay. Both size their
 * lines at construction, capped by the buffer length. Both keep their cursors between calls to
 * run, so each block continues where the last one stopped.
 */
#include "track/player/effects/kernels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tunelet::track::player::effects {

namespace {

// A delay line never needs to be longer than the buffer: a line at least that long is never
// read back within the pass, so only zeros come out of it, exactly as from a longer one. The
// cap keeps an absurd delay from allocating without bound.
std::size_t line_length(std::uint64_t wanted, std::size_t frames) {
    // For example, 12000 wanted over an 8000-frame buffer gives 8000. A wanted count of 0 gives 1,
    // so a line is never empty.
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(wanted, 1, std::max<std::uint64_t>(frames, 1)));
}

} // namespace

Echo::Echo(float delay, float feedback, float mix, std::uint32_t sample_rate, std::size_t frames)
    : fb_(std::fmin(std::fmax(feedback, 0.0f), 0.95f)), m_(std::fmin(std::fmax(mix, 0.0f), 1.0f)),
      dry_(1.0f - m_) {
    const std::size_t length = line_length(
        saturating_count(std::fmax(delay, 0.0f) * static_cast<float>(sample_rate)), frames);
    left_.assign(length, 0.0f);
    right_.assign(length, 0.0f);
}

void Echo::run(std::span<float> block) {
    const std::size_t length = left_.size();
    const float fb = fb_;
    const float m = m_;
    const float dry = dry_;
    float *left = left_.data();
    float *right = right_.data();
    // k_ carries the position across blocks. Each slot is read before it is overwritten, so a
    // value written now comes back after exactly length frames.
    std::size_t k = k_;
    const std::size_t frames = block.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        const float x_left = block[2 * i];
        const float x_right = block[2 * i + 1];
        const float d_left = left[k];
        const float d_right = right[k];
        left[k] = fb * d_left + x_left;
        right[k] = fb * d_right + x_right;
        // With mix 0.3, an input of 1 and a delayed 0.5 give 1 * 0.7 + 0.5 * 0.3 = 0.85.
        block[2 * i] = std::fma(x_left, dry, d_left * m);
        block[2 * i + 1] = std::fma(x_right, dry, d_right * m);
        if (++k == length) {
            k = 0;
        }
    }
    k_ = k;
}

Reverb::Reverb(float room_size, float decay, float mix, float predelay, std::uint32_t sample_rate,
               std::size_t frames)
    : gain_(decay * 0.5f), m_(mix), dry_(1.0f - mix) {
    // An empty buffer gets no lines, and run then leaves every block untouched.
    if (frames == 0) {
        return;
    }
    // Mutually close, nearly prime lengths keep the four echoes from piling up in phase.
    constexpr std::array<float, 4> k_base_lengths = {1553.0f, 1579.0f, 1597.0f, 1613.0f};
    // A room size of 0 scales the base lengths to a tenth, about 155 to 161 frames, while 1 keeps
    // them whole.
    const float scale = std::fma(room_size, 0.9f, 0.1f);
    for (std::size_t j = 0; j < 4; ++j) {
        lengths_[j] = line_length(saturating_count(scale * k_base_lengths[j]), frames);
        offsets_[j] = total_;
        total_ += lengths_[j];
    }
    // The four lines sit end to end at offsets_, and the second channel's copy starts total_
    // values in.
    lines_.assign(2 * total_, 0.0f);
    const std::uint64_t predelay_values =
        saturating_count(predelay * static_cast<float>(sample_rate)) & ~std::uint64_t{1};
    pre_.assign(static_cast<std::size_t>(std::min<std::uint64_t>(
                    predelay_values, 2 * static_cast<std::uint64_t>(frames))),
                0.0f);
}

void Reverb::run(std::span<float> block) {
    const std::size_t frames = block.size() / 2;
    if (total_ == 0) {
        return; // made for an empty buffer
    }
    const float gain = gain_;
    const float m = m_;
    const float dry = dry_;
    const std::size_t predelay_length = pre_.size();
    for (std::size_t i = 0; i < frames; ++i) {
        const float x[2] = {block[2 * i], block[2 * i + 1]};
        float in[2] = {x[0], x[1]};
        // With fewer than two predelay values the input goes straight into the lines. Otherwise
        // the stored pair is taken and the current pair is stored in its place.
        if (predelay_length >= 2) {
            in[0] = pre_[pre_cursor_];
            in[1] = pre_[pre_cursor_ + 1];
            pre_[pre_cursor_] = x[0];
            pre_[pre_cursor_ + 1] = x[1];
            pre_cursor_ += 2;
            if (pre_cursor_ == predelay_length) {
                pre_cursor_ = 0;
            }
        }
        for (std::size_t channel = 0; channel < 2; ++channel) {
            float *base = lines_.data() + channel * total_;
            float &a = base[offsets_[0] + cursors_[0]];
            float &b = base[offsets_[1] + cursors_[1]];
            float &c = base[offsets_[2] + cursors_[2]];
            float &d = base[offsets_[3] + cursors_[3]];
            // All four old values are read before any write, so each new line value mixes only the
            // previous state.
            const float va = a;
            const float vb = b;
            const float vc = c;
            const float vd = d;
            const float sum = ((va + vb) + vc) + vd;
            // Hadamard mixing: every line feeds every other with a sign pattern.
            a = gain * sum + in[channel];
            b = gain * (((va - vb) + vc) - vd) + in[channel];
            c = gain * (((va + vb) - vc) - vd) + in[channel];
            d = gain * (((va - vb) - vc) + vd) + in[channel];
            block[2 * i + channel] = std::fma(x[channel], dry, (sum * 0.25f) * m);
        }
        // The cursors advance once per frame, after both channels, because the channels share
        // positions and lengths.
        for (std::size_t j = 0; j < 4; ++j) {
            if (++cursors_[j] == lengths_[j]) {
                cursors_[j] = 0;
            }
        }
    }
}

} // namespace tunelet::track::player::effects
