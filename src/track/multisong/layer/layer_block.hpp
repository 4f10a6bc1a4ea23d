#pragma once

// The '@' directives of a layer block; `parse_layer` reads the whole block.

#include "song/note/layer.hpp"
#include "track/format/values.hpp"

#include <cstddef>
#include <string_view>

namespace tunelet::track::multisong {

format::ValueResult<void> apply_layer_directive(song::Layer &layer, std::string_view keyword,
                                                std::string_view argument, std::size_t line);

} // namespace tunelet::track::multisong
