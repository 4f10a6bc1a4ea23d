#pragma once

// The composer's lint: what a loaded program gets wrong in its adaptive structure that the player
// would silently ignore or only find out while playing (jumps that cannot be taken, parameters
// nothing sets, songs nothing reaches, layers nobody hears). It measures and places notes the
// way the renderer does, but renders no audio.

#include "song/song.hpp"
#include "track/multisong/program.hpp"
#include "track/player/document_bank.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tunelet::track::player {

struct LintWarning {
    // The imported document that holds the line, as the load resolved its path; none for the
    // entry document.
    std::optional<std::filesystem::path> file;
    std::size_t line = 0; // file line, from 1
    std::string message;

    bool operator==(const LintWarning &) const = default;
};

// The song's length in beats as the renderer measures it, over those of its layers that exist.
float measured_length(const DocumentBank &bank, const song::Song &song);

// Every warning of the program, the entry document's first, then by imported path, each file's
// by line (warnings on one line in the order they were found).
std::vector<LintWarning> lint_program(const multisong::SongProgram &program);

} // namespace tunelet::track::player
