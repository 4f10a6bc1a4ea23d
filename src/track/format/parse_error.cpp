/*
 * Turns the track format's error variant into text, one wording per alternative, and into the
 * document container's error type, where only line errors take the container's line form.
 */
#include "track/format/parse_error.hpp"

#include <fmt/format.h>

namespace tunelet::track::format {

std::string to_string(const ParseError &error) {
    struct Visitor {
        std::string operator()(const ParseError::Line &e) const {
            return fmt::format("line {}: {}", e.line, e.message);
        }
        std::string operator()(const ParseError::Document &e) const { return e.message; }
        std::string operator()(const ParseError::ImportRead &e) const {
            return fmt::format("import '{}': read error: {}", e.path.string(), e.error);
        }
        std::string operator()(const ParseError::ImportDownload &e) const {
            return fmt::format("import download '{}': {}", e.url, e.message);
        }
    };
    // std::visit calls the overload for the active alternative; an alternative added to the
    // variant without an overload here fails to compile.
    return std::visit(Visitor{}, error.kind);
}

document::ParseError to_container(ParseError error) {
    // get_if yields null for every other alternative, and those fall through to wrap with the
    // whole error moved in.
    if (auto *line = std::get_if<ParseError::Line>(&error.kind)) {
        return document::ParseError::at_line(line->line, std::move(line->message));
    }
    return document::ParseError::wrap(std::move(error));
}

} // namespace tunelet::track::format
