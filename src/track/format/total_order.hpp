#pragma once

// The IEEE total order of 32-bit floats: negative NaN, -inf ... -0, +0 ... +inf, positive NaN.
// Sorting by it is well defined even when starts or beats are NaN.

#include <bit>
#include <cstdint>

namespace tunelet::track::format {

constexpr std::uint32_t total_order_key(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

constexpr bool total_order_less(float a, float b) {
    return total_order_key(a) < total_order_key(b);
}

} // namespace tunelet::track::format
