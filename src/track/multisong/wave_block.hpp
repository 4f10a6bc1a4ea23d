#pragma once

// The grammar of a wave block: one vertex per line.

#include "song/wave.hpp"
#include "track/format/parse_error.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tunelet::track::multisong {

// One "<x> <y> [curve]" line; `previous` is the vertex before it in the block, if any.
Result<base::WavePoint, format::ParseError>
parse_wave_point(const std::optional<base::WavePoint> &previous, std::string_view line,
                 std::size_t line_number);

} // namespace tunelet::track::multisong
