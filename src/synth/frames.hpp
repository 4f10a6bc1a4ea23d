#pragma once

// The fixed output rate and the conversions from float times to whole frames.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace tunelet::synth {

inline constexpr std::uint32_t k_sample_rate = 44100;

// Truncates towards zero; negative and NaN values give 0, values beyond the range the largest
// count, so that no conversion is ever undefined.
inline std::uint64_t saturating_u64(float value) {
    // 2^64 is exactly representable as a float.
    constexpr float limit = 18446744073709551616.0f;
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= limit) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(value);
}

// seconds × 44100 in 32-bit floats, truncated with saturation.
inline std::uint64_t frames_from_seconds(float seconds) {
    return saturating_u64(seconds * static_cast<float>(k_sample_rate));
}

} // namespace tunelet::synth
