#pragma once

// Timed text lines shown while the song of the same name plays.

#include "document/parse_error.hpp"
#include "document/rename_map.hpp"
#include "base/result.hpp"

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

    static Result<SubtitleTrack, document::ParseError> parse(const std::vector<std::string> &lines);
    // Refers to no other item.
    void rename_references(const document::RenameMap &) {}
};

} // namespace tunelet::song
