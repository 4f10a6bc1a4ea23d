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
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(wanted, 1, std::max<std::uint64_t>(frames, 1)));
}

} // namespace

void echo(std::span<float> buffer, float delay, float feedback, float mix,
          std::uint32_t sample_rate) {
    const std::size_t frames = buffer.size() / 2;
    const std::size_t length = line_length(
        saturating_count(std::fmax(delay, 0.0f) * static_cast<float>(sample_rate)), frames);
    const float fb = std::fmin(std::fmax(feedback, 0.0f), 0.95f);
    const float m = std::fmin(std::fmax(mix, 0.0f), 1.0f);
    const float dry = 1.0f - m;
    std::vector<float> left(length, 0.0f);
    std::vector<float> right(length, 0.0f);
    std::size_t k = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const float x_left = buffer[2 * i];
        const float x_right = buffer[2 * i + 1];
        const float d_left = left[k];
        const float d_right = right[k];
        left[k] = fb * d_left + x_left;
        right[k] = fb * d_right + x_right;
        buffer[2 * i] = std::fma(x_left, dry, d_left * m);
        buffer[2 * i + 1] = std::fma(x_right, dry, d_right * m);
        if (++k == length) {
            k = 0;
        }
    }
}

void reverb(std::span<float> buffer, float room_size, float decay, float mix, float predelay,
            std::uint32_t sample_rate) {
    const std::size_t frames = buffer.size() / 2;
    if (frames == 0) {
        return;
    }
    // Mutually close, nearly prime lengths keep the four echoes from piling up in phase.
    constexpr std::array<float, 4> k_base_lengths = {1553.0f, 1579.0f, 1597.0f, 1613.0f};
    const float scale = std::fma(room_size, 0.9f, 0.1f);
    std::array<std::size_t, 4> lengths{};
    std::array<std::size_t, 4> offsets{};
    std::size_t total = 0;
    for (std::size_t j = 0; j < 4; ++j) {
        lengths[j] = line_length(saturating_count(scale * k_base_lengths[j]), frames);
        offsets[j] = total;
        total += lengths[j];
    }
    // Left lines first, then the right ones with the same lengths.
    std::vector<float> lines(2 * total, 0.0f);
    std::array<std::size_t, 4> cursors{};

    const float gain = decay * 0.5f;
    const float m = mix;
    const float dry = 1.0f - m;

    // Predelay as an interleaved line of whole frames; shorter than one frame means none.
    const std::uint64_t predelay_values =
        saturating_count(predelay * static_cast<float>(sample_rate)) & ~std::uint64_t{1};
    const std::size_t predelay_length = static_cast<std::size_t>(
        std::min<std::uint64_t>(predelay_values, 2 * static_cast<std::uint64_t>(frames)));
    std::vector<float> pre(predelay_length, 0.0f);
    std::size_t pre_cursor = 0;

    for (std::size_t i = 0; i < frames; ++i) {
        const float x[2] = {buffer[2 * i], buffer[2 * i + 1]};
        float in[2] = {x[0], x[1]};
        if (predelay_length >= 2) {
            in[0] = pre[pre_cursor];
            in[1] = pre[pre_cursor + 1];
            pre[pre_cursor] = x[0];
            pre[pre_cursor + 1] = x[1];
            pre_cursor += 2;
            if (pre_cursor == predelay_length) {
                pre_cursor = 0;
            }
        }
        for (std::size_t channel = 0; channel < 2; ++channel) {
            float *base = lines.data() + channel * total;
            float &a = base[offsets[0] + cursors[0]];
            float &b = base[offsets[1] + cursors[1]];
            float &c = base[offsets[2] + cursors[2]];
            float &d = base[offsets[3] + cursors[3]];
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
            buffer[2 * i + channel] = std::fma(x[channel], dry, (sum * 0.25f) * m);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            if (++cursors[j] == lengths[j]) {
                cursors[j] = 0;
            }
        }
    }
}

} // namespace tunelet::track::player::effects
