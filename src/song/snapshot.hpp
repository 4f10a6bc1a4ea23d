#pragma once

// A named set of parameter values. Kept with the document; nothing in playback reads it.

#include "document/parse_error.hpp"
#include "document/rename_map.hpp"
#include "base/result.hpp"

#include <map>
#include <string>
#include <vector>

namespace tunelet::song {

struct Snapshot {
    std::map<std::string, float> values; // by parameter name, byte-wise order

    static Result<Snapshot, document::ParseError> parse(const std::vector<std::string> &lines);
    // Refers to no other item.
    void rename_references(const document::RenameMap &) {}
};

} // namespace tunelet::song
