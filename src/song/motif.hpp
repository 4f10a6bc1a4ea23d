#pragma once

// A named, reusable note pattern; the instance that places it supplies the sound.

#include "base/result.hpp"
#include "document/rename_map.hpp"
#include "song/note/note.hpp"

#include <string>
#include <vector>

namespace tunelet::song {

struct Motif {
    // In the order written: placements override notes by their written position. Every note's
    // sound is empty.
    std::vector<Note> notes;

    // Refers to no other item.
    void rename_references(const document::RenameMap &) {}
};

// A structural error of a motif block.
struct MotifBodyError {
    enum class Kind { NonCurveIndent, CurveWithoutNote };
    Kind kind;
};

std::string to_string(const MotifBodyError &error);

} // namespace tunelet::song
