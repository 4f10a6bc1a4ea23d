/*
 * Cuts a document's text into header lines, '#' sections and nested blocks, then trims the blank
 * lines at the edges of every body. split_lines gives the raw lines. Parser::line classifies each
 * one through parse_header and PathChanges::apply, keeping the path of open header names.
 * split_document then files each content line under the innermost open block and records its file
 * line numbers. Deeply nested blocks are walked with explicit work lists rather than recursion.
 */
#include "document/document.hpp"

#include "document/text.hpp"

namespace tunelet::document {

Instance::~Instance() {
    // Flatten the subtree into a work list so that a block nested thousands of levels deep
    // does not recurse once per level.
    if (children.empty()) {
        return;
    }
    // Each popped Instance has its children moved out before it is destroyed, so its own
    // destructor finds an empty list and returns at once.
    std::vector<Instance> work = std::move(children);
    children.clear();
    while (!work.empty()) {
        Instance last = std::move(work.back());
        work.pop_back();
        for (Instance &child : last.children) {
            work.push_back(std::move(child));
        }
        last.children.clear();
    }
}

std::size_t PathChanges::apply() {
    // Example: path [A,B,C] and a '##' header give pop 2, leaving [A]. The new name then makes
    // [A,name], and apply returns level 1.
    for (std::size_t i = 0; i < pop && !path->empty(); ++i) {
        path->pop_back();
    }
    path->push_back(name.value_or(std::string{}));
    return path->size() - 1;
}

std::optional<PathChanges> parse_header(Parser &parser, std::string_view line) {
    std::size_t depth = 0;
    while (depth < line.size() && line[depth] == '#') {
        ++depth;
    }
    if (depth == 0) {
        return std::nullopt;
    }
    PathChanges changes;
    changes.path = &parser.path_;
    const std::size_t current = parser.path_.size();
    // A header may be at most one level deeper than the open path. A '###' under path [A] fails 1
    // >= 2, so name stays empty and Parser::line reports MissingEnclosingHeader.
    if (current >= depth - 1) {
        // A lone '#' gives an empty name, which is still a set optional and so a valid header.
        changes.name = std::string(text::trim(line.substr(depth)));
        changes.pop = current - (depth - 1);
    }
    return changes;
}

Result<Parser::Line, ParseError> Parser::line(std::string_view line) {
    auto changes = parse_header(*this, line);
    if (!changes) {
        return Line{false, 0, line};
    }
    if (!changes->name) {
        return unexpected(ParseError{MissingEnclosingHeader{}});
    }
    const std::size_t level = changes->apply();
    // The text views path_.back(), so it is valid only until the next call changes path_.
    return Line{true, level, path_.back()};
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // A text ending in '\n' yields no empty last line. For example, "a\n\nb" gives "a", "", "b".
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t end = lf;
        // The end > start guard keeps an empty line from stripping the previous line's final byte.
        if (end > start && text[end - 1] == '\r') {
            --end;
        }
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

namespace {

bool blank(const std::string &line) {
    return text::is_blank(line);
}

// Trailing blanks go first, then leading ones. first_line, when given, moves by the leading count,
// so it still names the first kept line.
void trim_lines(std::vector<std::string> &lines, std::size_t *first_line) {
    std::size_t end = lines.size();
    while (end > 0 && blank(lines[end - 1])) {
        --end;
    }
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
    std::size_t lead = 0;
    while (lead < lines.size() && blank(lines[lead])) {
        ++lead;
    }
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lead));
    if (first_line != nullptr) {
        *first_line += lead;
    }
}

} // namespace

void trim_blank_edges(Instance &block) {
    // Iterative for the same reason as the destructor.
    std::vector<Instance *> work{&block};
    while (!work.empty()) {
        Instance *current = work.back();
        work.pop_back();
        // Leading blank lines shift the first line; trailing ones do not, so count the
        // leading run before anything is removed.
        std::size_t lead = 0;
        while (lead < current->lines.size() && blank(current->lines[lead])) {
            ++lead;
        }
        current->first_line += lead;
        current->lines.erase(current->lines.begin(),
                             current->lines.begin() + static_cast<std::ptrdiff_t>(lead));
        // The leading run is already gone, so this call only drops trailing blanks.
        trim_lines(current->lines, nullptr);
        for (Instance &child : current->children) {
            work.push_back(&child);
        }
    }
}

Result<SplitDocument, ParseError> split_document(std::string_view text) {
    SplitDocument split;
    Parser parser;
    // The open blocks, outermost first. Each is the last block of its parent's list, and a
    // parent's list only grows after deeper entries were cut, so the pointers stay valid.
    std::vector<Instance *> open;
    std::size_t index = 0;
    for (std::string_view line : split_lines(text)) {
        auto parsed = parser.line(line);
        if (!parsed) {
            return unexpected(std::move(parsed).error());
        }
        // Text before any section goes to the header. Otherwise it goes to the section body when
        // no block is open, and else to the innermost open block.
        if (!parsed->is_header) {
            if (split.sections.empty()) {
                split.header_lines.emplace_back(line);
            } else if (open.empty()) {
                split.sections.back().lines.emplace_back(line);
            } else {
                open.back()->lines.emplace_back(line);
            }
        } else if (parsed->level == 0) {
            // A '#' header starts a new section and closes every open block.
            split.sections.push_back(RawSection{std::string(parsed->text), {}, {}});
            open.clear();
        } else {
            if (split.sections.empty()) {
                return unexpected(ParseError{MissingEnclosingHeader{}});
            }
            const std::size_t level = parsed->level;
            // Closes open blocks at this level and deeper. A '###' (level 2) keeps one open block
            // and nests under it.
            if (open.size() > level - 1) {
                open.resize(level - 1);
            }
            std::vector<Instance> &parent =
                open.empty() ? split.sections.back().blocks : open.back()->children;
            // The header is file line index+1, and its body starts at index+2 before trimming.
            parent.emplace_back(std::string(parsed->text), std::vector<std::string>{},
                                std::vector<Instance>{}, index + 2, index + 1);
            open.push_back(&parent.back());
        }
        ++index;
    }
    // Trimming waits until every line is placed, because a body is only complete at the end of the
    // text.
    for (RawSection &section : split.sections) {
        trim_lines(section.lines, nullptr);
        for (Instance &block : section.blocks) {
            trim_blank_edges(block);
        }
    }
    return split;
}

// A header line passes when it is blank after trimming or starts with '@'. The first line that
// does neither becomes the error.
Result<void, ParseError> reject_stray_meta(const std::vector<std::string> &header_lines) {
    for (const std::string &line : header_lines) {
        const std::string_view trimmed = text::trim(line);
        if (!trimmed.empty() && trimmed.front() != '@') {
            return unexpected(ParseError{LineOutsideSection{std::string(trimmed)}});
        }
    }
    return {};
}

} // namespace tunelet::document
