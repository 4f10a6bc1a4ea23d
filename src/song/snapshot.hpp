#pragma once

// A named set of parameter values. Kept with the document; nothing in playback reads it.

#include "base/result.hpp"
#include "document/rename_map.hpp"

#include <map>
#include <string>
#include <vector>

namespace tunelet::song {

struct Snapshot {
    std::map<std::string, float> values; // by parameter name, byte-wise order

    // Refers to no other item.
    void rename_references(const document::RenameMap &) {}
};

} // namespace tunelet::song
