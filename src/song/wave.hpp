#pragma once

// A drawn wave shape: one period as vertices with non-decreasing x in 0..1.

#include "document/parse_error.hpp"
#include "document/rename_map.hpp"
#include "base/result.hpp"
#include "track/format/values.hpp"

#include <string>
#include <vector>

namespace tunelet::song {

using track::format::WavePoint;

struct Wave {
    std::vector<WavePoint> points;

    bool operator==(const Wave &) const = default;

    static Result<Wave, document::ParseError> parse(const std::vector<std::string> &lines);
    // Refers to no other item.
    void rename_references(const document::RenameMap &) {}
};

} // namespace tunelet::song
