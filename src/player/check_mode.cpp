/*
 * Implements the --check and --graph command forms, which run_lint_forms picks by the first
 * argument. run_check loads each file in turn, then checks it against the document limits, then
 * lints it. A failure of any kind sets the exit status to 1 but does not stop the remaining files.
 * run_graph loads one file and writes its song graph as DOT. Text built from file names or
 * contents goes through printable before it is written.
 */
#include "player/check_mode.hpp"

#include "player/printable.hpp"
#include "track/multisong/program.hpp"
#include "track/player/song_entry.hpp"
#include "track/player/song_graph.hpp"

#include <fmt/format.h>

#include <ostream>

namespace tunelet::player {

std::string format_warning(const std::string &entry_file,
                           const track::player::LintWarning &warning) {
    // A warning with no file belongs to the entry document, so the name given on the command line
    // is used.
    return fmt::format("{}:{}: warning: {}", warning.file ? warning.file->string() : entry_file,
                       warning.line, warning.message);
}

int run_check(const std::vector<std::string> &files, bool strict, std::ostream &out,
              std::ostream &err) {
    int status = 0;
    for (const std::string &file : files) {
        auto program = track::multisong::SongProgram::load(file, false);
        if (!program) {
            err << printable(file + ": " + document::to_string(program.error())) << '\n';
            status = 1;
            // A file that fails to load gets neither warnings nor an 'ok' line. The status stays 1
            // whatever the later files do.
            continue;
        }
        // A document that loads may still ask for more than any render allows.
        if (auto limits =
                track::player::check_document_limits(program->document.sections, program->base_dir);
            !limits) {
            err << printable(file + ": " + track::player::to_string(limits.error())) << '\n';
            status = 1;
            continue;
        }
        const auto warnings = track::player::lint_program(*program);
        for (const auto &warning : warnings) {
            err << printable(format_warning(file, warning)) << '\n';
        }
        // Without strict, the warnings are printed yet the file is still reported ok and the
        // status is unchanged. Under strict, two warnings give 'FILE: 2 warnings under --strict'
        // and status 1.
        if (strict && !warnings.empty()) {
            err << printable(file) << ": " << warnings.size()
                << (warnings.size() == 1 ? " warning" : " warnings") << " under --strict\n";
            status = 1;
        } else {
            out << printable(file) << ": ok\n";
        }
    }
    // Flushing first makes a failed buffered write show up in the stream state tested next.
    out.flush();
    // A result that could not be written (a full disk, a closed pipe) is not a pass.
    if (!out) {
        err << "tunelet: could not write the result of --check\n";
        status = 1;
    }
    err.flush();
    return status;
}

int run_graph(const std::string &file, std::ostream &out, std::ostream &err) {
    auto program = track::multisong::SongProgram::load(file, false);
    if (!program) {
        err << printable(file + ": " + document::to_string(program.error())) << '\n';
        err.flush();
        return 1;
    }
    out << track::player::song_graph_dot(*program);
    out.flush();
    return 0;
}

std::optional<int> run_lint_forms(const std::vector<std::string> &args, std::ostream &out,
                                  std::ostream &err) {
    if (args.empty()) {
        return std::nullopt;
    }
    if (args.front() == "--check") {
        bool strict = false;
        std::vector<std::string> files;
        // --strict may appear anywhere after --check. Every other argument, including unknown
        // options, is taken as a file.
        for (auto arg = args.begin() + 1; arg != args.end(); ++arg) {
            if (*arg == "--strict") {
                strict = true;
            } else {
                files.push_back(*arg);
            }
        }
        // '--check --strict' with no file prints the usage and returns 1.
        if (files.empty()) {
            err << k_check_usage << '\n';
            return 1;
        }
        return run_check(files, strict, out, err);
    }
    if (args.front() == "--graph") {
        // Exactly one file must follow --graph.
        if (args.size() != 2) {
            err << k_graph_usage << '\n';
            return 1;
        }
        return run_graph(args[1], out, err);
    }
    // An empty result lets run go on to the export and player forms.
    return std::nullopt;
}

} // namespace tunelet::player
