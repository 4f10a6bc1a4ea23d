#pragma once

// Placements of reusable content on a layer's timeline: motifs and other layers.

#include "song/note/note.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tunelet::song {

// Only the placed notes with from <= index < from + count play.
struct Trim {
    std::size_t from = 0;
    std::size_t count = 0;

    bool operator==(const Trim &) const = default;
};

struct MotifInstance {
    std::optional<Trim> trim;
    std::string name;
    std::string sound; // every note of the motif plays this sound
    std::vector<NoteOverride> overrides;
    std::optional<std::string> tuning;
    float start = 0.0f;     // beats
    float transpose = 0.0f; // tuning steps
};

struct SubtrackInstance {
    std::optional<Trim> trim;
    std::string name; // the layer placed
    std::vector<NoteOverride> overrides;
    std::optional<std::string> target; // a sound that replaces the sound of every placed note
    std::optional<std::string> tuning;
    float start = 0.0f;
    float transpose = 0.0f;
};

} // namespace tunelet::song
