#include "document/parse_error.hpp"

#include <fmt/format.h>

namespace tunelet::document {

ParseError ParseError::shifted(std::size_t first_line) const {
    if (const auto *at = std::get_if<AtLine>(&kind)) {
        // Lines count from 1 within the block: body line 1 is the block's first line.
        std::size_t line = first_line + at->line;
        line = line == 0 ? 0 : line - 1;
        return ParseError{AtLine{at->error, line}};
    }
    return *this;
}

ParseError ParseError::at_line(std::size_t line, std::string message) {
    return ParseError{AtLine{box_error(MessageError{std::move(message)}), line}};
}

ParseError ParseError::in_import(std::string path, ParseError inner) {
    // An error already inside an import names the failing document itself; nesting would
    // repeat the path of every document on the way.
    if (std::holds_alternative<InImport>(inner.kind)) {
        return inner;
    }
    return ParseError{
        InImport{std::move(path), std::make_shared<const ParseError>(std::move(inner))}};
}

std::string to_string(const ParseError &error) {
    struct Visitor {
        std::string operator()(const MissingEnclosingHeader &) const {
            return "subheader without an enclosing header";
        }
        std::string operator()(const LineOutsideSection &e) const {
            return fmt::format("line outside any section: {}", e.text);
        }
        std::string operator()(const Wrapped &e) const {
            return e.error ? e.error->to_string() : std::string{};
        }
        std::string operator()(const AtLine &e) const {
            return fmt::format("line {}: {}", e.line,
                               e.error ? e.error->to_string() : std::string{});
        }
        std::string operator()(const InImport &e) const {
            return fmt::format("in import {}: {}", e.path,
                               e.error ? to_string(*e.error) : std::string{});
        }
    };
    return std::visit(Visitor{}, error.kind);
}

} // namespace tunelet::document
