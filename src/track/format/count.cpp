/*
 * Parses a bounded decimal count, refusing any value above max before the arithmetic could
 * overflow.
 */
#include "track/format/count.hpp"

namespace tunelet::track::format {

std::optional<std::uint64_t> read_count(std::string_view word, std::uint64_t max) {
    if (!word.empty() && word.front() == '+') {
        word.remove_prefix(1);
    }
    if (word.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests value * 10 + digit <= max without overflow. With max 255, value 25 and digit 6, 25
        // > (255 - 6) / 10 = 24, so 256 is refused.
        if (digit > max || value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

} // namespace tunelet::track::format
