/*
 * Reads '@import' header lines and turns an import's written path into the path to load and the
 * key that detects repeats. parse_imports takes a path, then any 'as ALIAS' and 'refresh' words.
 * resolve_import_path joins a relative path to the importing document's directory, by string
 * concatenation for URL bases and by path join otherwise. cache_key canonicalises local files, and
 * parent_directory gives the directory for an import's own imports.
 */
#include "document/imports.hpp"

#include "document/text.hpp"

namespace tunelet::document {

std::vector<Import> parse_imports(const std::vector<std::string> &header_lines) {
    constexpr std::string_view prefix = "@import ";
    std::vector<Import> imports;
    for (const std::string &line : header_lines) {
        if (!line.starts_with(prefix)) {
            continue;
        }
        text::Words words(std::string_view(line).substr(prefix.size()));
        const auto path = words.next();
        // A line holding only the prefix and spaces adds no import.
        if (!path) {
            continue;
        }
        Import import{std::string(*path), std::nullopt, false};
        while (const auto word = words.next()) {
            // Unknown words are ignored. A later 'as' replaces an earlier alias, and a trailing
            // 'as' with no word after it clears the alias.
            if (*word == "as") {
                const auto alias = words.next();
                import.alias = alias ? std::optional<std::string>(*alias) : std::nullopt;
            } else if (*word == "refresh") {
                import.refresh = true;
            }
        }
        imports.push_back(std::move(import));
    }
    return imports;
}

bool is_url(std::string_view text) {
    return text.find("://") != std::string_view::npos;
}

std::filesystem::path resolve_import_path(const std::optional<std::filesystem::path> &directory,
                                          std::string_view text) {
    // A ':' before the first '/' marks "std:" sources, URLs and drive letters.
    if (text.substr(0, text.find('/')).find(':') != std::string_view::npos) {
        // Example: "std:drums" and "C:/x" have a ':' before any '/', so they come back unchanged,
        // while "a/b:c" does not.
        return std::filesystem::path(text);
    }
    std::filesystem::path path(text);
    if (path.is_absolute() || !directory) {
        return path;
    }
    const std::string &base = directory->native();
    if (is_url(base)) {
        // Trailing slashes are stripped before one is added, so the join has a single separator. A
        // base of only slashes leaves just "/" before the text.
        const std::size_t end = base.find_last_not_of('/');
        std::string joined = base.substr(0, end == std::string::npos ? 0 : end + 1);
        joined += '/';
        joined += text;
        return std::filesystem::path(std::move(joined));
    }
    return *directory / path;
}

std::filesystem::path cache_key(const std::filesystem::path &path) {
    // A NUL byte would cut the path short in the system call and name another file.
    if (is_url(path.native()) || path.native().find('\0') != std::string::npos) {
        return path;
    }
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(path, error);
    // When canonicalisation fails, for example for a missing file, the path as given serves as the
    // key.
    return error ? path : canonical;
}

std::optional<std::filesystem::path> parent_directory(const std::filesystem::path &path) {
    std::filesystem::path parent = path.parent_path();
    // A bare file name has an empty parent, and returning none makes that file's own imports
    // resolve as written.
    if (parent.empty()) {
        return std::nullopt;
    }
    return parent;
}

} // namespace tunelet::document
