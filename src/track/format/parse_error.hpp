#pragma once

// The error of the track format's line parsers.

#include "document/parse_error.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

namespace tunelet::track::format {

struct ParseError {
    struct Line {
        std::size_t line = 0;
        std::string message;
    };
    struct Document {
        std::string message;
    };
    struct ImportRead {
        std::filesystem::path path;
        std::string error; // the operating system's I/O error, as text
    };
    struct ImportDownload {
        std::string url;
        std::string message;
    };
    std::variant<Line, Document, ImportRead, ImportDownload> kind;

    static ParseError at(std::size_t line, std::string message) {
        return ParseError{Line{line, std::move(message)}};
    }
};

std::string to_string(const ParseError &error);

// How a block parser hands a line error to the container: a `Line` error becomes `AtLine` with
// its (block-relative) line and the bare message, so the section list can shift it to a file
// line; every other variant is carried as it is.
document::ParseError to_container(ParseError error);

} // namespace tunelet::track::format
