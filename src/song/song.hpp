#pragma once

#include "document/parse_error.hpp"
#include "document/result.hpp"

#include <string>
#include <vector>

namespace tunelet::song {

// Placeholder record: its block grammar arrives with a later change.
struct Song {
    static Result<Song, document::ParseError> parse(const std::vector<std::string> &lines);
};

} // namespace tunelet::song
