/*
 * Converts the engine's interleaved stereo floats into the device's sample format and channel
 * layout, and derives byte sizes and latency from a DeviceConfig. encode_frames walks the frames
 * and folds or spreads them over the device's channels. It hands each value to put, which copies
 * float bytes as they are or scales them to integers through to_integer.
 */
#include "system/device_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tunelet::system {
namespace {

// NaN gives 0; otherwise the value is clamped to [-1, 1], scaled and rounded half away from zero.
// With 32767, 0.5 gives 16383.5 → 16384, and -1 gives -32767, so the most negative integer never
// occurs.
template <class Int> Int to_integer(float value, double full_scale) {
    if (std::isnan(value)) {
        return 0;
    }
    const double clamped = std::clamp(static_cast<double>(value), -1.0, 1.0);
    return static_cast<Int>(std::lround(clamped * full_scale));
}

// Little-endian on the machines we build for (x86-64), so the bytes are copied as they are.
void put(std::byte *out, float value, SampleFormat format) {
    // The caller advances the output pointer by bytes_per_sample.
    switch (format) {
    case SampleFormat::float32:
        std::memcpy(out, &value, sizeof value);
        return;
    case SampleFormat::int32: {
        const auto sample = to_integer<std::int32_t>(value, 2147483647.0);
        std::memcpy(out, &sample, sizeof sample);
        return;
    }
    case SampleFormat::int16: {
        const auto sample = to_integer<std::int16_t>(value, 32767.0);
        std::memcpy(out, &sample, sizeof sample);
        return;
    }
    }
}

} // namespace

std::size_t bytes_per_sample(SampleFormat format) {
    switch (format) {
    case SampleFormat::float32:
    case SampleFormat::int32:
        return 4;
    case SampleFormat::int16:
        return 2;
    }
    // Reached only for a value outside the enumerators.
    return 4;
}

std::size_t bytes_per_frame(const DeviceConfig &config) {
    // Stereo int16 takes 4 bytes a frame, stereo float 8.
    return bytes_per_sample(config.sample_format) * config.channel_count;
}

std::chrono::nanoseconds output_latency(const DeviceConfig &config) {
    // 2,048 frames at 44,100 Hz give 0.04643990… s, truncated to 46,439,909 ns.
    if (!config.buffer_frames || config.sample_rate == 0) {
        return std::chrono::nanoseconds(0);
    }
    const double seconds =
        static_cast<double>(*config.buffer_frames) / static_cast<double>(config.sample_rate);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds));
}

void encode_frames(std::span<const float> stereo, const DeviceConfig &config,
                   std::span<std::byte> out) {
    const std::size_t sample_bytes = bytes_per_sample(config.sample_format);
    const std::size_t channels = config.channel_count;
    // The count is bounded by both spans, so a short `out` gets fewer frames and its remaining
    // bytes are left untouched.
    const std::size_t frames = std::min(stereo.size() / 2, out.size() / (sample_bytes * channels));
    std::byte *at = out.data();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float left = stereo[2 * frame];
        const float right = stereo[2 * frame + 1];
        if (channels == 1) {
            put(at, (left + right) * 0.5f, config.sample_format);
            at += sample_bytes;
            continue;
        }
        for (std::size_t channel = 0; channel < channels; ++channel) {
            // Channels beyond the second get silence.
            const float value = channel == 0 ? left : channel == 1 ? right : 0.0f;
            put(at, value, config.sample_format);
            at += sample_bytes;
        }
    }
}

} // namespace tunelet::system
