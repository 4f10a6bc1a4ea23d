#pragma once

// A minimal section set over plain line items, so that container tests see the container's own
// behaviour: it claims sections named "S"; an item fails on a line "bad" and refers to other
// items by lines "ref NAME".

#include "document/document.hpp"
#include "document/rename_map.hpp"
#include "document/section_list.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tunelet::document::fixtures {

// Items of the section "S" are their body lines; a line "bad" fails, and a line "ref NAME"
// refers to another item by name.
struct Item {
    std::vector<std::string> lines;
    static Result<Item, ParseError> parse(const std::vector<std::string> &lines) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == "bad") {
                return unexpected(ParseError::at_line(i + 1, "bad line"));
            }
        }
        return Item{lines};
    }
    void rename_references(const RenameMap &renames) {
        for (std::string &line : lines) {
            if (line.starts_with("ref ")) {
                std::string name = line.substr(4);
                rename(name, renames);
                line = "ref " + name;
            }
        }
    }
};

struct TestSections {
    SectionList<Item> items;
    Result<bool, ParseError> try_parse_into(const std::string &name,
                                            const std::vector<std::string> &preamble,
                                            const std::vector<Instance> &blocks) {
        if (name != "S") {
            return false;
        }
        auto list = SectionList<Item>::from_blocks(blocks, Item::parse);
        if (!list) {
            return unexpected(list.error());
        }
        items.preamble.insert(items.preamble.end(), preamble.begin(), preamble.end());
        for (auto &item : list->items) {
            items.items.push_back(std::move(item));
        }
        return true;
    }
    void merge_first_wins(TestSections &&other) { items.merge_first_wins(std::move(other.items)); }
    void set_origin(const std::filesystem::path &path) { items.set_origin(path); }
    static void qualify_collisions(const TestSections &existing, TestSections &imported,
                                   std::string_view alias) {
        RenameMap renames;
        for (auto &pair : SectionList<Item>::collisions(imported.items, existing.items, alias)) {
            renames.insert(std::move(pair));
        }
        imported.items.apply_renames(renames);
    }
};
static_assert(Sections<TestSections>);

} // namespace tunelet::document::fixtures
