#pragma once

// A named set of reverb settings that a layer's reverb effect can refer to.

#include "base/result.hpp"
#include "document/rename_map.hpp"

#include <string>
#include <vector>

namespace tunelet::song {

struct ReverbPreset {
    float room_size = 0.5f; // 0..1
    float decay = 0.7f;     // 0..1
    float mix = 0.4f;       // 0..1
    float predelay = 0.01f; // seconds, at least 0

    bool operator==(const ReverbPreset &) const = default;

    // Refers to no other item.
    void rename_references(const document::RenameMap &) {}
};

} // namespace tunelet::song
