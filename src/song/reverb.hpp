#pragma once

#include "document/parse_error.hpp"
#include "document/rename_map.hpp"
#include "document/result.hpp"

#include <string>
#include <vector>

namespace tunelet::song {

// Placeholder record: its block grammar arrives with a later change.
struct ReverbPreset {
    static Result<ReverbPreset, document::ParseError> parse(const std::vector<std::string> &lines);
    // Refers to no other item.
    void rename_references(const document::RenameMap &) {}
};

} // namespace tunelet::song
