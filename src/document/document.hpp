#pragma once

// The sectioned container: a text cut into a header, sections ('#'), blocks ('##') and nested
// blocks ('###' and deeper), with the file line of every block body kept for error messages.

#include "base/result.hpp"
#include "document/meta.hpp"
#include "document/parse_error.hpp"

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunelet::document {

// One block. Nesting can be as deep as the text has '#' characters, so destruction is
// iterative rather than recursive.
struct Instance {
    std::string name;
    std::vector<std::string> lines;
    std::vector<Instance> children;
    // File lines, from 1: of the first body line once blank edges are trimmed, and of the
    // block's own header line.
    std::size_t first_line = 0;
    std::size_t header_line = 0;

    Instance() = default;
    Instance(std::string name_, std::vector<std::string> lines_, std::vector<Instance> children_,
             std::size_t first_line_, std::size_t header_line_ = 0)
        : name(std::move(name_)), lines(std::move(lines_)), children(std::move(children_)),
          first_line(first_line_), header_line(header_line_) {}
    Instance(const Instance &) = default;
    Instance &operator=(const Instance &) = default;
    Instance(Instance &&) noexcept = default;
    Instance &operator=(Instance &&) noexcept = default;
    ~Instance();
};

struct RawSection {
    std::string name;
    std::vector<std::string> lines;
    std::vector<Instance> blocks;
};

using UnknownSection = RawSection;

struct SplitDocument {
    std::vector<std::string> header_lines;
    std::vector<RawSection> sections;
};

struct PathChanges {
    std::optional<std::string> name;
    std::vector<std::string> *path = nullptr;
    std::size_t pop = 0;

    // Returns the level index of the header: its depth minus 1.
    std::size_t apply();
};

class Parser {
public:
    struct Line {
        bool is_header;
        std::size_t level;
        std::string_view text;
    };

    // A header at its level index (0 for '#'), a content line, or MissingEnclosingHeader.
    Result<Line, ParseError> line(std::string_view line);
    const std::vector<std::string> &path() const { return path_; }

private:
    friend std::optional<PathChanges> parse_header(Parser &parser, std::string_view line);
    std::vector<std::string> path_;
};

std::optional<PathChanges> parse_header(Parser &parser, std::string_view line);

// Cuts the text into lines: at LF, with a CR right before the LF removed too; a last line only
// when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text);

Result<SplitDocument, ParseError> split_document(std::string_view text);
void trim_blank_edges(Instance &block);
Result<void, ParseError> reject_stray_meta(const std::vector<std::string> &header_lines);

// What a section set offers the container: parsing its sections, and what imports need
// (marking where items came from, qualifying colliding names under an alias, merging).
template <class S>
concept Sections = requires(S &s, const S &existing, S &&other, const std::string &name,
                            const std::vector<std::string> &preamble,
                            const std::vector<Instance> &blocks,
                            const std::filesystem::path &origin, std::string_view alias) {
    { s.try_parse_into(name, preamble, blocks) } -> std::same_as<Result<bool, ParseError>>;
    s.set_origin(origin);
    S::qualify_collisions(existing, s, alias);
    s.merge_first_wins(std::move(other));
};

template <class S> struct Document {
    std::vector<std::string> header_lines;
    Meta meta;
    S sections;
    std::vector<UnknownSection> unknown_sections;

    static Result<Document, ParseError> parse_with(std::string_view text, bool strict);
};

template <class S>
Result<Document<S>, ParseError> Document<S>::parse_with(std::string_view text, bool strict) {
    auto split = split_document(text);
    if (!split) {
        return unexpected(std::move(split).error());
    }
    if (strict) {
        if (auto checked = reject_stray_meta(split->header_lines); !checked) {
            return unexpected(std::move(checked).error());
        }
    }
    Document document;
    document.header_lines = std::move(split->header_lines);
    for (RawSection &section : split->sections) {
        if (section.name == "Meta") {
            auto meta = Meta::from_block(section.lines, section.blocks);
            if (!meta) {
                return unexpected(std::move(meta).error());
            }
            document.meta = std::move(*meta);
            continue;
        }
        auto claimed =
            document.sections.try_parse_into(section.name, section.lines, section.blocks);
        if (!claimed) {
            return unexpected(std::move(claimed).error());
        }
        if (!*claimed) {
            document.unknown_sections.push_back(std::move(section));
        } else {
            // The parsed items hold what they need; the raw text need not stay for the rest.
            section = RawSection{};
        }
    }
    return document;
}

} // namespace tunelet::document
