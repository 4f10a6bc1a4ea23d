#pragma once

// The grammar of a tuning block: ratio lines, "period" and "equal".

#include "song/tuning.hpp"
#include "track/format/parse_error.hpp"

#include <cstddef>
#include <string_view>

namespace tunelet::track::multisong {

// Applies one trimmed line to the tuning under construction.
Result<void, format::ParseError> apply_tuning_line(song::Tuning &tuning, std::string_view line,
                                                   std::size_t line_number);

} // namespace tunelet::track::multisong
