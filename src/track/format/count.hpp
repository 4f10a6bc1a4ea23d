#pragma once

// Whole counts written in the track format ("steps", singer counts, "equal" step counts).

#include <cstdint>
#include <optional>
#include <string_view>

namespace tunelet::track::format {

// A non-empty run of decimal digits with an optional leading "+", at most `max`. Zero is a
// valid count; any sign other than a single leading "+" is not.
std::optional<std::uint64_t> read_count(std::string_view word, std::uint64_t max);

} // namespace tunelet::track::format
