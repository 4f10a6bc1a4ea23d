#pragma once

// The note lines of a motif block; `parse_motif` reads the whole block.

#include "song/note/note.hpp"
#include "track/format/values.hpp"

#include <cstddef>
#include <string_view>

namespace tunelet::track::multisong {

// 'start pitch duration [note options]': a note without a sound of its own.
format::ValueResult<song::Note> parse_motif_note(std::string_view line_text, std::size_t line);

} // namespace tunelet::track::multisong
