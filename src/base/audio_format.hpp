#pragma once

// The one audio format inside tunelet: 32-bit float, interleaved stereo, 44,100 frames a second;
// and the arithmetic on frame counts that every module shares.

#include <cstdint>
#include <limits>

namespace tunelet::base {

inline constexpr std::uint32_t k_sample_rate = 44'100;
inline constexpr std::uint16_t k_channel_count = 2;

inline constexpr std::uint64_t k_max_frames = std::numeric_limits<std::uint64_t>::max();

// a + b, the largest count when the sum would wrap.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > k_max_frames - b ? k_max_frames : a + b;
}

// The sample index of a frame (two values a frame), saturating.
constexpr std::uint64_t sample_index(std::uint64_t frame) {
    return frame > k_max_frames / 2 ? k_max_frames : 2 * frame;
}

// The saturation rule of every conversion to a frame count: truncation towards zero; negative
// and not-a-number values give 0, values beyond the range the largest count, so that no
// conversion is ever undefined.
constexpr std::uint64_t saturating_frames(double value) {
    if (!(value > 0.0)) {
        return 0;
    }
    // 2^64 is exact in a double (and in a float).
    if (value >= 18446744073709551616.0) {
        return k_max_frames;
    }
    return static_cast<std::uint64_t>(value);
}

// Seconds to frames. The renderer's times are floats and their product with the rate is taken
// in float (renders are bit-exact 32-bit arithmetic); the mix clock's are doubles. Both then
// follow the one saturation rule above (a float converts to double exactly).
inline std::uint64_t frames_from_seconds(float seconds) {
    return saturating_frames(static_cast<double>(seconds * static_cast<float>(k_sample_rate)));
}
inline std::uint64_t frames_from_seconds(double seconds) {
    return saturating_frames(seconds * static_cast<double>(k_sample_rate));
}

} // namespace tunelet::base
