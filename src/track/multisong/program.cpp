/*
 * Builds a SongProgram from a file in these steps: read the text, parse the document, resolve
 * imports through a TrackLoader, then validate and choose the entry song. load wraps these steps
 * so that allocation failures become a document error. After a successful load, sources lists the
 * entry path followed by the loader's read paths. program_files adds every sample file the sounds
 * name, without duplicates. Each check function returns the first error it finds.
 */
#include "track/multisong/program.hpp"

#include "document/imports.hpp"
#include "document/text.hpp"
#include "track/format/parse_error.hpp"
#include "track/format/source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace tunelet::track::multisong {

using document::ParseError;
using format::to_container;

std::optional<std::filesystem::path> parent_dir(const std::filesystem::path &path) {
    return document::parent_directory(path);
}

// Only std::bad_alloc and std::length_error are caught, and both become the same message. Any
// other exception propagates.
Result<SongProgram, ParseError> SongProgram::load(const std::filesystem::path &path, bool refresh) {
    try {
        return load_unguarded(path, refresh);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    return unexpected(ParseError::wrap(
        format::ParseError{format::ParseError::Document{"out of memory while loading"}}));
}

Result<SongProgram, ParseError> SongProgram::load_unguarded(const std::filesystem::path &path,
                                                            bool refresh) {
    auto text = format::read_source(path);
    if (!text) {
        return unexpected(ParseError::wrap(std::move(text).error()));
    }
    auto document = TrackDocument::parse_with(*text, false);
    if (!document) {
        return unexpected(std::move(document).error());
    }
    format::TrackLoader loader;
    // Imports are resolved against the directory of the entry file, and refresh is passed through
    // unchanged.
    auto resolved = document::resolve_imports_with_strictness(*document, parent_dir(path), refresh,
                                                              false, loader);
    if (!resolved) {
        return unexpected(std::move(resolved).error());
    }
    // The loader can record an error even when resolution reports success. That error is checked
    // separately and fails the load.
    if (loader.recorded_error()) {
        return unexpected(ParseError::wrap(*loader.recorded_error()));
    }
    // Sources are filled in only after from_document succeeds, with the entry path first.
    auto program = from_document(std::move(*document), parent_dir(path));
    if (program) {
        program->sources.push_back(path);
        program->sources.insert(program->sources.end(), loader.read_paths().begin(),
                                loader.read_paths().end());
    }
    return program;
}

std::vector<std::filesystem::path> program_files(const SongProgram &program) {
    // Starts from the document paths so that they stay ahead of the sample files, in their own
    // order.
    std::vector<std::filesystem::path> files = program.sources;
    for (const auto &sound : program.document.sections.sounds.items) {
        for (const song::SampleZone &zone : sound.value.samples) {
            std::filesystem::path file(zone.path);
            // Relative sample paths are joined to base_dir, and stay relative when there is none.
            // Duplicates are found by comparing paths as written, so 'a.wav' and './a.wav' are
            // both kept.
            if (file.is_relative() && program.base_dir) {
                file = *program.base_dir / file;
            }
            if (std::find(files.begin(), files.end(), file) == files.end()) {
                files.push_back(std::move(file));
            }
        }
    }
    return files;
}

Result<SongProgram, ParseError>
SongProgram::from_document(TrackDocument document, std::optional<std::filesystem::path> base_dir) {
    // Meta directives are checked before preambles, so a document with both faults reports the
    // directive.
    if (auto checked = check_meta_directives(document); !checked) {
        return unexpected(std::move(checked).error());
    }
    if (auto checked = check_section_preambles(document); !checked) {
        return unexpected(std::move(checked).error());
    }
    if (document.sections.songs.items.empty()) {
        return unexpected(
            ParseError::wrap(format::ParseError::at(0, "the entry document defines no song")));
    }
    // The first song in the Songs section becomes the entry, and sources starts empty.
    std::string entry = document.sections.songs.items.front().name;
    return SongProgram{std::move(document), std::move(entry), std::move(base_dir), {}};
}

// Header lines are numbered from 1, and blank lines count because the number is increased before
// trimming.
Result<void, ParseError> check_meta_directives(const TrackDocument &document) {
    std::size_t number = 0;
    for (const std::string &line : document.header_lines) {
        ++number;
        const std::string_view trimmed = text::trim(line);
        if (!trimmed.starts_with('@')) {
            continue;
        }
        const std::string_view rest = trimmed.substr(1);
        // The word runs from after '@' to the first white space. When there is none, npos makes
        // substr take the rest.
        const std::string_view word = rest.substr(0, text::find_white_space(rest));
        if (word != "import") {
            return unexpected(ParseError::wrap(format::ParseError::at(
                number,
                fmt::format("'@{}' outside a song block does nothing: only '@import' is a "
                            "document-level directive, a song header belongs in a '## <name>' "
                            "block under '# Songs'",
                            word))));
        }
    }
    return {};
}

namespace {

// In Sounds, a line whose text before the first colon is a single word, such as 'bell: sine', gets
// a hint naming a '## bell' block. Every other line gets the generic hint.
std::string preamble_hint(std::string_view section, std::string_view line) {
    if (section == "Sounds") {
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view before = line.substr(0, colon);
            if (!before.empty() && !text::contains_white_space(before)) {
                return fmt::format("the pre-0.20 one-line sound syntax was replaced by a '## {}' "
                                   "block, one harmonic per line and every setting as its own "
                                   "'@' directive",
                                   before);
            }
        }
    }
    return fmt::format("move it into a '## <name>' block under '# {}'", section);
}

} // namespace

Result<void, ParseError> check_section_preambles(const TrackDocument &document) {
    std::optional<ParseError> error;
    // Once error is set, the callback returns at once, so only the first non-blank preamble line
    // across all sections is reported.
    document.sections.for_each_list([&](std::string_view section, const auto &list) {
        if (error) {
            return;
        }
        for (const std::string &line : list.preamble) {
            const std::string_view trimmed = text::trim(line);
            if (trimmed.empty()) {
                continue;
            }
            error = ParseError::wrap(format::ParseError{format::ParseError::Document{fmt::format(
                "'{}' sits before the first block of '# {}', where nothing reads it: {}", trimmed,
                section, preamble_hint(section, trimmed))}});
            return;
        }
    });
    if (error) {
        return unexpected(std::move(*error));
    }
    return {};
}

const song::Song *resolve_song(const TrackDocument &document, std::string_view name) {
    return document.sections.songs.find(name);
}

// A name with no subtitle track gives an empty list. A found track's subtitles are returned by
// value.
std::vector<song::Subtitle> resolve_subtitles(const TrackDocument &document,
                                              std::string_view name) {
    if (const song::SubtitleTrack *track = document.sections.subtitles.find(name)) {
        return track->subtitles;
    }
    return {};
}

} // namespace tunelet::track::multisong
