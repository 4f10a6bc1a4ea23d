/*
 * Reads a document's metadata from its preamble lines and its named subsection blocks, and turns a
 * MetaError into a message. Each non-blank preamble line must be '@name value', and only title and
 * author are accepted. Blocks named Tags and Description fill the tag list and the description,
 * and a block with any other name is an error. The first bad line or block stops the read. Its
 * MetaError is boxed into a ParseError through ParseError::wrap, with no line number attached
 * here.
 */
#include "document/meta.hpp"

#include "document/document.hpp"
#include "document/text.hpp"

#include <fmt/format.h>

namespace tunelet::document {

// std::visit needs a case for every alternative of MetaError::kind, so a new error kind must also
// get a message here.
std::string to_string(const MetaError &error) {
    struct Visitor {
        std::string operator()(const MetaError::EmptyValue &e) const {
            return fmt::format("meta '@{}' needs a value", e.name);
        }
        std::string operator()(const MetaError::UnknownDirective &e) const {
            return fmt::format("unknown meta directive '@{}'", e.name);
        }
        std::string operator()(const MetaError::NotADirective &e) const {
            return fmt::format("expected a '@directive value' line, got '{}'", e.line);
        }
        std::string operator()(const MetaError::UnknownSubsection &e) const {
            return fmt::format("unknown meta subsection '## {}'", e.name);
        }
    };
    return std::visit(Visitor{}, error.kind);
}

Result<Meta, ParseError> Meta::from_block(const std::vector<std::string> &preamble,
                                          const std::vector<Instance> &blocks) {
    // Accepts any MetaError alternative and returns it as the failed Result, so each error site is
    // one line.
    const auto fail = [](auto variant) {
        return unexpected(ParseError::wrap(MetaError{std::move(variant)}));
    };
    Meta meta;
    for (const std::string &raw : preamble) {
        const std::string_view line = text::trim(raw);
        if (line.empty()) {
            continue;
        }
        if (line.front() != '@') {
            return fail(MetaError::NotADirective{std::string(line)});
        }
        const std::string_view rest = line.substr(1);
        const std::size_t space = text::find_white_space(rest);
        const std::string name(rest.substr(0, space));
        // With no white space at all, as in '@title' or a bare '@', the value is empty and the
        // line fails as EmptyValue. A bare '@' gives an empty name.
        const std::string_view value = space == std::string_view::npos
                                           ? std::string_view{}
                                           : text::trim_start(rest.substr(space));
        if (value.empty()) {
            return fail(MetaError::EmptyValue{name});
        }
        // A repeated directive overwrites the earlier value.
        if (name == "title") {
            meta.title = std::string(value);
        } else if (name == "author") {
            meta.author = std::string(value);
        } else {
            return fail(MetaError::UnknownDirective{name});
        }
    }
    for (const Instance &block : blocks) {
        if (block.name == "Tags") {
            // A later Tags block replaces the tags of an earlier one rather than adding to them.
            // Each non-blank line becomes one trimmed tag, and duplicates are kept.
            meta.tags.clear();
            for (const std::string &line : block.lines) {
                if (!text::is_blank(line)) {
                    meta.tags.emplace_back(text::trim(line));
                }
            }
        } else if (block.name == "Description") {
            // Lines are joined with '\n' untrimmed, and blank lines are kept, so ["a", "", "b"]
            // gives "a\n\nb". A block with no lines sets the description to an empty string rather
            // than leaving it unset.
            std::string description;
            for (std::size_t i = 0; i < block.lines.size(); ++i) {
                if (i > 0) {
                    description += '\n';
                }
                description += block.lines[i];
            }
            meta.description = std::move(description);
        } else {
            return fail(MetaError::UnknownSubsection{block.name});
        }
    }
    return meta;
}

} // namespace tunelet::document
