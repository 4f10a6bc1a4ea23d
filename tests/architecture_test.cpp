// The modules' dependency order, checked on the sources: a file may include headers of its own
// module and of the modules below it, never of one above or beside it. A wrong include would
// still compile (every library sees all of src/), so this is what keeps the layers honest.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each module and the modules it may include, its own included.
const std::map<std::string, std::set<std::string>> &allowed() {
    static const std::map<std::string, std::set<std::string>> modules = [] {
        std::map<std::string, std::set<std::string>> m;
        m["base"] = {"base"};
        m["document"] = {"base", "document"};
        m["track/format"] = {"base", "document", "track/format"};
        m["song"] = {"base", "document", "track/format", "song"};
        for (const char *module : {"synth", "track/multisong", "track/mixer"}) {
            m[module] = {"base", "document", "track/format", "song", module};
        }
        m["system"] = {"base", "system"};
        m["track/player"] = {"base",        "document", "track/format",
                             "song",        "synth",    "track/multisong",
                             "track/mixer", "system",   "track/player"};
        m["player"] = m["track/player"];
        m["player"].insert("player");
        return m;
    }();
    return modules;
}

// The module a path under src/ belongs to: its first folder, or its first two under track/.
std::string module_of(const std::string &relative) {
    const auto slash = relative.find('/');
    if (slash == std::string::npos) {
        return {};
    }
    const std::string first = relative.substr(0, slash);
    if (first != "track") {
        return first;
    }
    const auto second = relative.find('/', slash + 1);
    return second == std::string::npos ? first : relative.substr(0, second);
}

TEST(Architecture, IncludesFollowTheDependencyOrder) {
    const fs::path src = fs::path(TUNELET_EXAMPLES).parent_path() / "src";
    ASSERT_TRUE(fs::is_directory(src));
    std::vector<std::string> violations;
    std::size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(src)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) {
            continue;
        }
        const std::string file = fs::relative(entry.path(), src).generic_string();
        const std::string module = module_of(file);
        if (module.empty()) {
            continue;
        }
        const auto rules = allowed().find(module);
        if (rules == allowed().end()) {
            violations.push_back(file + ": module '" + module + "' has no place in the order");
            continue;
        }
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            const std::string prefix = "#include \"";
            if (line.rfind(prefix, 0) != 0) {
                continue;
            }
            const std::string header =
                line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
            const std::string used = module_of(header);
            if (!rules->second.contains(used)) {
                violations.push_back(file + " includes " + header);
            }
        }
    }
    EXPECT_GT(files, 100u);
    EXPECT_TRUE(violations.empty()) << ::testing::PrintToString(violations);
}

} // namespace
