#pragma once

// Clip lines: the lines of a layer block that place a note, a motif or another layer.

#include "song/note/layer.hpp"
#include "track/format/values.hpp"

#include <cstddef>
#include <string_view>
#include <variant>

namespace tunelet::track::multisong {

using TrackLine = std::variant<song::Note, song::MotifInstance, song::SubtrackInstance>;

// Which array of the layer a clip line added to.
enum class ClipKind { Note, Motif, Subtrack };

format::ValueResult<TrackLine> parse_track_line(std::string_view line_text, std::size_t line);

format::ValueResult<ClipKind> add_clip_line(song::Layer &layer, std::string_view line_text,
                                            std::size_t line);

} // namespace tunelet::track::multisong
