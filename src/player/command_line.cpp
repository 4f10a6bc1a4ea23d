#include "player/command_line.hpp"

#include "player/export_mode.hpp"
#include "player/printable.hpp"
#include "track/multisong/program.hpp"
#include "track/player/song_entry.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ostream>

namespace tunelet::player {

namespace {

// The usual decimal forms, with sign, exponent and the words for infinity and not-a-number.
bool read_speed(const std::string &word, float &value) {
    if (word.empty()) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const float parsed = std::strtof(word.c_str(), &end);
    if (end != word.c_str() + word.size()) {
        return false;
    }
    // strtof also takes hexadecimal; the usual decimal forms do not.
    if (word.find_first_of("xX") != std::string::npos) {
        return false;
    }
    value = parsed;
    return true;
}

} // namespace

PlayerArgs parse_player_args(const std::vector<std::string> &args) {
    PlayerArgs parsed;
    for (const std::string &arg : args) {
        if (arg == "--refresh" || arg == "-r") {
            parsed.refresh = true;
        } else {
            parsed.documents.push_back(arg);
        }
    }
    if (parsed.documents.size() >= 2) {
        float speed = 0.0f;
        if (read_speed(parsed.documents.back(), speed) && speed > 0.0f) {
            parsed.speed = speed;
            parsed.documents.pop_back();
        }
    }
    return parsed;
}

int run_check(const std::vector<std::string> &files, std::ostream &out, std::ostream &err) {
    int status = 0;
    for (const std::string &file : files) {
        auto program = track::multisong::SongProgram::load(file, false);
        if (program) {
            // A document that loads may still ask for more than any render allows.
            if (auto limits = track::player::check_document_limits(program->document.sections,
                                                                   program->base_dir);
                !limits) {
                err << printable(file + ": " + track::player::to_string(limits.error())) << '\n';
                status = 1;
                continue;
            }
            out << printable(file) << ": ok\n";
        } else {
            err << printable(file + ": " + document::to_string(program.error())) << '\n';
            status = 1;
        }
    }
    out.flush();
    // A result that could not be written (a full disk, a closed pipe) is not a pass.
    if (!out) {
        err << "tunelet: could not write the result of --check\n";
        status = 1;
    }
    err.flush();
    return status;
}

int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
        bool err_is_terminal) {
    if (!args.empty() && args.front() == "--check") {
        if (args.size() < 2) {
            err << "Usage: tunelet --check <input.track>...\n";
            return 1;
        }
        return run_check({args.begin() + 1, args.end()}, out, err);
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
    if (parsed.documents.empty()) {
        err << k_usage << '\n';
        return 1;
    }
    // Live playback is not part of this build yet; the documents are still loaded so that a
    // broken one is reported as the player would report it.
    for (const std::string &path : parsed.documents) {
        auto program = track::multisong::SongProgram::load(path, parsed.refresh);
        if (!program) {
            err << "Playing " << printable(path + ": " + document::to_string(program.error()))
                << '\n';
            return 1;
        }
    }
    err << "No audio device available\n";
    return 1;
}

} // namespace tunelet::player
