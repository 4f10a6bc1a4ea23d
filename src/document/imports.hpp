#pragma once

// '@import' lines in a document's header pull in the sections of other documents. The
// container knows nothing of how a source is read: the caller supplies a loader.

#include "document/document.hpp"

#include <concepts>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tunelet::document {

struct Import {
    std::string path; // as written
    std::optional<std::string> alias;
    bool refresh = false; // asks for a fresh copy of a downloaded source

    bool operator==(const Import &) const = default;
};

// One import per header line that begins with exactly "@import " at its first column.
std::vector<Import> parse_imports(const std::vector<std::string> &header_lines);

bool is_url(std::string_view text);

// The path to read for `text` in a document that lives in `directory`. The joined path is not
// normalised: the file system resolves "..", and `cache_key` recognises the result.
std::filesystem::path resolve_import_path(const std::optional<std::filesystem::path> &directory,
                                          std::string_view text);

// The canonical form of a file path (so that two spellings of one file are one document), or
// the path itself for URLs and paths that do not resolve.
std::filesystem::path cache_key(const std::filesystem::path &path);

// The directory that holds `path`, or none when the path has no parent.
std::optional<std::filesystem::path> parent_directory(const std::filesystem::path &path);

// The documents loaded as imports during one resolution, by cache key.
using VisitedSet = std::set<std::filesystem::path>;

// A loader answers an import's text, or nothing to skip the import.
template <class L>
concept ImportLoader = requires(L &loader, const std::filesystem::path &path, bool refresh) {
    { loader(path, refresh) } -> std::convertible_to<std::optional<std::string>>;
};

// Loads one import and, depth first, the imports it names, merging each into `sections`: an
// import, then its own imports, then the next import of the importing document. The
// traversal keeps its own stack, so a long chain of imports costs no call depth.
template <Sections S, ImportLoader L>
Result<void, ParseError>
load_import(S &sections, const std::optional<std::filesystem::path> &directory,
            std::string_view path_text, const std::optional<std::string> &alias, bool refresh,
            bool nested_refresh, bool strict, L &loader, VisitedSet &visited) {
    struct Pending {
        std::optional<std::filesystem::path> directory;
        Import import;
        bool refresh;
    };
    std::vector<Pending> pending;
    pending.push_back(Pending{directory, Import{std::string(path_text), alias, false}, refresh});
    while (!pending.empty()) {
        Pending current = std::move(pending.back());
        pending.pop_back();

        const std::filesystem::path resolved =
            resolve_import_path(current.directory, current.import.path);
        if (!visited.insert(cache_key(resolved)).second) {
            continue;
        }
        std::optional<std::string> text = loader(resolved, current.refresh);
        if (!text) {
            continue;
        }
        auto imported = Document<S>::parse_with(*text, strict);
        text.reset();
        if (!imported) {
            return unexpected(
                ParseError::in_import(resolved.string(), std::move(imported).error()));
        }
        imported->sections.set_origin(resolved);
        if (current.import.alias) {
            S::qualify_collisions(sections, imported->sections, *current.import.alias);
        }
        sections.merge_first_wins(std::move(imported->sections));

        // Reversed onto the stack, so that they come off it in the order written.
        std::vector<Import> nested = parse_imports(imported->header_lines);
        const std::optional<std::filesystem::path> nested_directory = parent_directory(resolved);
        for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
            const bool flag = it->refresh || nested_refresh;
            pending.push_back(Pending{nested_directory, std::move(*it), flag});
        }
    }
    return {};
}

// Loads every import of the entry document into its sections. Only sections come across: the
// header, meta block and unknown sections of imported documents are dropped.
template <Sections S, ImportLoader L>
Result<void, ParseError>
resolve_imports_with_strictness(Document<S> &document,
                                const std::optional<std::filesystem::path> &directory, bool refresh,
                                bool strict, L &loader) {
    if (strict) {
        if (auto checked = reject_stray_meta(document.header_lines); !checked) {
            return checked;
        }
    }
    VisitedSet visited;
    for (const Import &import : parse_imports(document.header_lines)) {
        auto loaded = load_import(document.sections, directory, import.path, import.alias,
                                  import.refresh || refresh, refresh, strict, loader, visited);
        if (!loaded) {
            return loaded;
        }
    }
    return {};
}

} // namespace tunelet::document
