#pragma once

// The effect line: the argument text of a layer's "effect" directive, read into an `Effect`
// with its defaults and clamps applied.

#include "base/result.hpp"
#include "song/effect.hpp"
#include "track/format/parse_error.hpp"

#include <cstddef>
#include <string_view>

namespace tunelet::track::multisong {

// `line` is the block line of the directive, carried by any error.
Result<song::Effect, format::ParseError> parse_effect(std::string_view text, std::size_t line);

} // namespace tunelet::track::multisong
