#pragma once

// A drawn wave shape: one period as vertices with non-decreasing x in 0..1.

#include "base/curve.hpp"
#include "base/result.hpp"
#include "document/rename_map.hpp"

#include <string>
#include <vector>

namespace tunelet::song {

using base::WavePoint;

struct Wave {
    std::vector<WavePoint> points;

    bool operator==(const Wave &) const = default;

    // Refers to no other item.
    void rename_references(const document::RenameMap &) {}
};

} // namespace tunelet::song
