#pragma once

// What follows a clip line or hangs under it: note options, note curves and the overrides of
// placed content.

#include "document/text.hpp"
#include "song/note/note.hpp"
#include "song/note/placement.hpp"
#include "track/format/values.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tunelet::track::multisong {

// Reads the options that follow a note's duration until the words run out.
format::ValueResult<song::NoteOptions> parse_note_options(text::Words &words, std::size_t line);

// An indented 'note <index> ...' or 'trim <from> <count>' line under a placement.
format::ValueResult<void> apply_placement_override(std::vector<song::NoteOverride> &overrides,
                                                   std::optional<song::Trim> &trim,
                                                   std::string_view line_text, std::size_t line);
format::ValueResult<void> apply_placement_override(song::MotifInstance &instance,
                                                   std::string_view line_text, std::size_t line);
format::ValueResult<void> apply_placement_override(song::SubtrackInstance &instance,
                                                   std::string_view line_text, std::size_t line);

// An indented 'pitch <points>' or 'volume <points>' line under a note.
format::ValueResult<void> apply_note_curve(song::Note &note, std::string_view line_text,
                                           std::size_t line);

} // namespace tunelet::track::multisong
