#pragma once

#include <functional>
#include <map>
#include <string>

namespace tunelet::document {

// Old name -> new name, for the names qualified under an import alias. One map serves every
// list of an import, so it is keyed by name alone, whatever kind of item the name belongs to.
using RenameMap = std::map<std::string, std::string, std::less<>>;

// Rewrites `name` when the map holds it.
inline void rename(std::string &name, const RenameMap &renames) {
    if (auto found = renames.find(name); found != renames.end()) {
        name = found->second;
    }
}

} // namespace tunelet::document
