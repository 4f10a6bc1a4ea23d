#pragma once

// The per-kind item list of a section set: the blocks of every section of one kind, parsed.

#include "document/document.hpp"
#include "document/rename_map.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tunelet::document {

template <class T> struct Named {
    std::string name;
    T value;
    std::optional<std::filesystem::path> origin;
    // File lines, from 1, in the document that holds the block: its header line, and its first
    // body line, from which the body lines that records keep are counted. 0 when unknown.
    std::size_t line = 0;
    std::size_t first_line = 0;

    // The file line of body line `body_line` (from 1); the header line for 0, which records
    // built in code carry.
    std::size_t file_line(std::size_t body_line) const {
        return body_line == 0 || first_line == 0 ? line : first_line + body_line - 1;
    }
};

// An item type rewrites the names of other items it refers to when an import alias qualifies
// them (item types without references do nothing). Item types that want the block's name in the
// record (layers) say so with `takes_block_name`.
template <class T>
concept Section = requires(T &item, const RenameMap &renames) {
    item.rename_references(renames);
};

// Reads one block body into a T; line numbers in its errors count from 1 at the first body
// line.
template <class T> using BlockParser = Result<T, ParseError> (*)(const std::vector<std::string> &);

template <Section T> struct SectionList {
    std::vector<std::string> preamble;
    std::vector<Named<T>> items;

    static Result<SectionList, ParseError> from_blocks(const std::vector<Instance> &blocks,
                                                       BlockParser<T> parse) {
        SectionList list;
        list.items.reserve(blocks.size());
        for (const Instance &block : blocks) {
            auto parsed = parse(block.lines);
            if (!parsed) {
                return unexpected(parsed.error().shifted(block.first_line));
            }
            if constexpr (requires { T::takes_block_name; }) {
                parsed->name = block.name;
            }
            list.items.push_back(Named<T>{block.name, std::move(*parsed), std::nullopt,
                                          block.header_line, block.first_line});
        }
        return list;
    }

    // The first item of that name, or none.
    const T *find(std::string_view name) const {
        for (const Named<T> &item : items) {
            if (item.name == name) {
                return &item.value;
            }
        }
        return nullptr;
    }

    void merge_first_wins(SectionList &&other) {
        preamble.insert(preamble.end(), std::make_move_iterator(other.preamble.begin()),
                        std::make_move_iterator(other.preamble.end()));
        index_names();
        for (Named<T> &item : other.items) {
            if (names_.insert(item.name).second) {
                items.push_back(std::move(item));
            }
        }
        indexed_ = items.size();
        other.items.clear();
        other.preamble.clear();
        other.forget_names();
    }

    // Items that came from an imported document remember it; the entry document's have none.
    void set_origin(const std::filesystem::path &path) {
        for (Named<T> &item : items) {
            if (!item.origin) {
                item.origin = path;
            }
        }
    }

    // (old name, alias::old name) for each imported item whose name the existing list holds.
    static std::vector<std::pair<std::string, std::string>>
    collisions(const SectionList &imported, const SectionList &existing, std::string_view alias) {
        existing.index_names();
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const Named<T> &item : imported.items) {
            if (existing.names_.contains(item.name)) {
                pairs.emplace_back(item.name, qualified_name(alias, item.name));
            }
        }
        return pairs;
    }

    void apply_renames(const RenameMap &renames) {
        if (renames.empty()) {
            return;
        }
        for (Named<T> &item : items) {
            rename(item.name, renames);
            item.value.rename_references(renames);
        }
        forget_names();
    }

private:
    // The names of items[0, indexed_), kept from one merge to the next so that merging many
    // imports into one list costs time in proportion to the items, not to their square. Items
    // are only ever appended from outside; renaming goes through `apply_renames`, which drops
    // the index, and a list that shrank is indexed afresh.
    mutable std::unordered_set<std::string> names_;
    mutable std::size_t indexed_ = 0;

    void index_names() const {
        if (indexed_ > items.size()) {
            forget_names();
        }
        for (; indexed_ < items.size(); ++indexed_) {
            names_.insert(items[indexed_].name);
        }
    }
    void forget_names() const {
        names_.clear();
        indexed_ = 0;
    }
};

} // namespace tunelet::document
