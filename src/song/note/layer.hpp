#pragma once

#include "document/parse_error.hpp"
#include "document/rename_map.hpp"
#include "document/result.hpp"

#include <string>
#include <vector>

namespace tunelet::song {

// Placeholder record: its block grammar arrives with a later change.
struct Layer {
    static constexpr bool takes_block_name = true;
    std::string name;

    static Result<Layer, document::ParseError> parse(const std::vector<std::string> &lines);
    // The record carries its own block name, which follows the list's renaming.
    void rename_references(const document::RenameMap &renames) { document::rename(name, renames); }
};

} // namespace tunelet::song
