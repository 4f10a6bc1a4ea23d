/*
 * Parses the command line and sends it to the matching mode: --help first, then the lint forms,
 * then the export form, and otherwise the player. parse_player_args never fails outright. It marks
 * bad options as malformed, and run then prints the usage. A final number after at least one
 * document is taken as the playback speed rather than as a file.
 */
#include "player/command_line.hpp"

#include "player/check_mode.hpp"
#include "player/export_mode.hpp"
#include "player/player_mode.hpp"
#include "track/multisong/program.hpp"
#include "track/player/song_entry.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ostream>

namespace tunelet::player {

namespace {

// The usual decimal forms, with sign, exponent and the words for infinity and not-a-number.
bool read_speed(const std::string &word, float &value) {
    // strtof skips leading white space; the usual forms do not.
    if (word.empty() || std::isspace(static_cast<unsigned char>(word.front())) != 0) {
        // strtof would accept ' 1.5', so leading white space is rejected here.
        return false;
    }
    char *end = nullptr;
    const float parsed = std::strtof(word.c_str(), &end);
    // Trailing text fails the parse, so '1.5x' stops at 'x' and is rejected.
    if (end != word.c_str() + word.size()) {
        return false;
    }
    // strtof also takes hexadecimal; the usual decimal forms do not.
    if (word.find_first_of("xX") != std::string::npos) {
        // The end check has already passed, so an 'x' here can only be part of a hexadecimal float
        // such as '0x1p0'. 'inf' and 'nan' still pass.
        return false;
    }
    // value is written only on success.
    value = parsed;
    return true;
}

} // namespace

PlayerArgs parse_player_args(const std::vector<std::string> &args) {
    PlayerArgs parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--refresh" || arg == "-r") {
            parsed.refresh = true;
        } else if (arg == "--headless") {
            parsed.headless = true;
        } else if (arg == "--no-watch") {
            parsed.watch = false;
        } else if (arg == "--control") {
            // --control with nothing after it, or given a second time, is malformed. In the second
            // case its value is not consumed and is later read as a document.
            if (i + 1 >= args.size() || parsed.control) {
                parsed.malformed = true;
            } else {
                parsed.control = args[++i];
            }
        } else if (arg == "--set") {
            // --set as the last argument yields an empty setting and so counts as malformed. The
            // value is split at the first '=': 'gain=0.5' gives ('gain', 0.5), while '=2' and
            // 'a=b=1' are malformed. isfinite rejects the 'inf' and 'nan' that read_speed accepts.
            const std::string setting = i + 1 < args.size() ? args[++i] : std::string();
            const auto equals = setting.find('=');
            float value = 0.0f;
            if (equals == std::string::npos || equals == 0 ||
                !read_speed(setting.substr(equals + 1), value) || !std::isfinite(value)) {
                parsed.malformed = true;
            } else {
                parsed.sets.emplace_back(setting.substr(0, equals), value);
            }
        } else {
            // Any unrecognized argument, including an unknown option, becomes a document.
            parsed.documents.push_back(arg);
        }
    }
    // At least two entries are required, so a lone document is never taken as the speed. For
    // example, 'song.track 1.5' sets the speed to 1.5. 'song.track 0' keeps '0' as a document,
    // because the speed must be above zero, which also excludes 'nan'.
    if (parsed.documents.size() >= 2) {
        float speed = 0.0f;
        if (read_speed(parsed.documents.back(), speed) && speed > 0.0f) {
            parsed.speed = speed;
            parsed.documents.pop_back();
        }
    }
    return parsed;
}

int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
        bool err_is_terminal) {
    // --help counts only as the first argument.
    if (!args.empty() && args.front() == "--help") {
        out << k_help << std::flush;
        return 0;
    }
    // The lint and export forms are tried before player parsing, which would otherwise read their
    // options as documents.
    if (const auto status = run_lint_forms(args, out, err)) {
        return *status;
    }
    if (is_export_form(args)) {
        const auto parsed = parse_export_args(args);
        if (!parsed) {
            err << k_export_usage << '\n';
            return 1;
        }
        return run_export(*parsed, err, err_is_terminal);
    }
    const PlayerArgs parsed = parse_player_args(args);
    if (parsed.documents.empty() || parsed.malformed) {
        err << k_usage << '\n';
        return 1;
    }
    return run_player(parsed, err);
}

} // namespace tunelet::player
