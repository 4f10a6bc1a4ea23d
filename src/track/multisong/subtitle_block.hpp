#pragma once

// The lines of a subtitle block; `parse_subtitle_track` reads the whole block.

#include "song/subtitle.hpp"
#include "track/format/values.hpp"

#include <cstddef>
#include <string_view>

namespace tunelet::track::multisong {

// '<beat> [text]': the text keeps its inner spacing and may be empty.
format::ValueResult<song::Subtitle> parse_subtitle_line(std::string_view line_text,
                                                        std::size_t line);

} // namespace tunelet::track::multisong
