#pragma once

// What the open device takes, and the conversion of the engine's stereo float frames into it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tunelet::system {

enum class SampleFormat : std::uint8_t {
    float32, // 32-bit float, little-endian
    int32,   // signed 32-bit, little-endian
    int16,   // signed 16-bit, little-endian
};

struct DeviceConfig {
    std::uint32_t sample_rate = 44'100;
    std::uint16_t channel_count = 2;
    SampleFormat sample_format = SampleFormat::float32;
    // Frames the audio thread mixes and writes at a time.
    std::uint32_t period_frames = 512;
    // The device's buffer when it is of a fixed size; absent when left to the device.
    std::optional<std::uint32_t> buffer_frames;
};

// any thread
std::size_t bytes_per_sample(SampleFormat format);
// any thread
std::size_t bytes_per_frame(const DeviceConfig &config);

// any thread. Buffer frames over the sample rate, in double precision, to the nanosecond (by
// truncation); zero when the buffer size is left to the device.
std::chrono::nanoseconds output_latency(const DeviceConfig &config);

// any thread. Writes the interleaved stereo frames of `stereo` as device frames into `out`
// (stereo.size() / 2 frames; `out` holds at least that many times bytes_per_frame). One channel
// gets the mean of left and right; more than two get left and right first and silence in the
// rest. Integer formats clamp to full scale; not-a-number gives 0.
void encode_frames(std::span<const float> stereo, const DeviceConfig &config,
                   std::span<std::byte> out);

} // namespace tunelet::system
