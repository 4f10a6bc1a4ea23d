#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tunelet::document {

// Old name -> new name, for the names qualified under an import alias. One map serves every
// list of an import, so it is keyed by name alone, whatever kind of item the name belongs to.
using RenameMap = std::map<std::string, std::string, std::less<>>;

// The name an alias gives an imported item whose name collides: "alias::name".
inline std::string qualified_name(std::string_view alias, std::string_view name) {
    std::string qualified;
    qualified.reserve(alias.size() + 2 + name.size());
    qualified.append(alias).append("::").append(name);
    return qualified;
}

// Rewrites `name` when the map holds it.
inline void rename(std::string &name, const RenameMap &renames) {
    if (auto found = renames.find(name); found != renames.end()) {
        name = found->second;
    }
}

} // namespace tunelet::document
