#pragma once

// `tunelet --check [--strict] FILE...`, the composer's lint, and `tunelet --graph FILE`, the
// song graph as Graphviz DOT.

#include "track/player/lint.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace tunelet::player {

inline constexpr const char *k_check_usage = "Usage: tunelet --check [--strict] <input.track>...";
inline constexpr const char *k_graph_usage = "Usage: tunelet --graph <input.track>";

// One warning as "FILE:LINE: warning: MESSAGE", FILE being `entry_file` (as given on the command
// line) for the entry document's lines and the import's resolved path for an import's.
std::string format_warning(const std::string &entry_file,
                           const track::player::LintWarning &warning);

// Loads each document and reports its warnings, then "FILE: ok" on `out`, or "FILE: MESSAGE" on
// `err` for a document that does not load. With `strict`, a document with warnings fails too.
// Returns the exit status.
int run_check(const std::vector<std::string> &files, bool strict, std::ostream &out,
              std::ostream &err);

// Writes the song graph of the document on `out`; a load error goes to `err` as for --check.
int run_graph(const std::string &file, std::ostream &out, std::ostream &err);

// The --check and --graph forms, chosen by the first argument; none for any other command line.
std::optional<int> run_lint_forms(const std::vector<std::string> &args, std::ostream &out,
                                  std::ostream &err);

} // namespace tunelet::player
