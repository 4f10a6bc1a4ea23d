#pragma once

// Timed text lines shown while the song of the same name plays.

#include "base/result.hpp"
#include "document/rename_map.hpp"

#include <string>
#include <vector>

namespace tunelet::song {

struct Subtitle {
    std::string text;
    float beat = 0.0f;

    bool operator==(const Subtitle &) const = default;
};

struct SubtitleTrack {
    std::vector<Subtitle> subtitles; // sorted by beat, stably

    // Refers to no other item.
    void rename_references(const document::RenameMap &) {}
};

} // namespace tunelet::song
