#pragma once

// The loaded program and the load pipeline that builds it from a file path.

#include "track/multisong/track_sections.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tunelet::track::multisong {

struct SongProgram {
    TrackDocument document;
    std::string entry;
    std::optional<std::filesystem::path> base_dir;
    // The documents the load read: the entry document, then every import. Empty for a program
    // made from a document in memory.
    std::vector<std::filesystem::path> sources;

    // An allocation failure anywhere in the load is an error, not the end of the process.
    static Result<SongProgram, document::ParseError> load(const std::filesystem::path &path,
                                                          bool refresh);
    static Result<SongProgram, document::ParseError>
    from_document(TrackDocument document, std::optional<std::filesystem::path> base_dir);

private:
    static Result<SongProgram, document::ParseError>
    load_unguarded(const std::filesystem::path &path, bool refresh);
};

Result<void, document::ParseError> check_meta_directives(const TrackDocument &document);
Result<void, document::ParseError> check_section_preambles(const TrackDocument &document);

const song::Song *resolve_song(const TrackDocument &document, std::string_view name);
std::vector<song::Subtitle> resolve_subtitles(const TrackDocument &document, std::string_view name);

// Every file the program is made of: its documents and the audio files its sounds name
// (resolved against the base directory), each once.
std::vector<std::filesystem::path> program_files(const SongProgram &program);

// The directory that holds `path`, or none when the path has no parent.
std::optional<std::filesystem::path> parent_dir(const std::filesystem::path &path);

} // namespace tunelet::track::multisong
