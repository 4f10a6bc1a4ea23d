#pragma once

#include "document/parse_error.hpp"
#include "document/rename_map.hpp"
#include "document/result.hpp"

#include <string>
#include <vector>

namespace tunelet::song {

// Placeholder records: the block grammar arrives with a later change.
struct Subtitle {};

struct SubtitleTrack {
    std::vector<Subtitle> entries;
    static Result<SubtitleTrack, document::ParseError> parse(const std::vector<std::string> &lines);
    // Refers to no other item.
    void rename_references(const document::RenameMap &) {}
};

} // namespace tunelet::song
