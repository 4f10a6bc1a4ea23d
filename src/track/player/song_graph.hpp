#pragma once

// The song graph of a loaded program as Graphviz DOT: what `tunelet --graph` prints for
// `dot -Tsvg` to draw.

#include "track/multisong/program.hpp"

#include <string>
#include <string_view>

namespace tunelet::track::player {

// `text` as a DOT double-quoted string: backslashes and quotes escaped, so that no name can end
// the string or start an escape sequence; control characters become spaces.
std::string dot_quote(std::string_view text);

// One node a song (the entry song with a double border; a jump target that does not exist as a
// dashed red node), one edge a jump (solid) or jump-at (dashed) labelled with its position, skip,
// tempo clause, transition and condition. A song that loops inside its mix has a bold "loop" edge
// to itself instead of its jump.
std::string song_graph_dot(const multisong::SongProgram &program);

} // namespace tunelet::track::player
