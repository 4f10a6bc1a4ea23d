#pragma once

// The command line of the player and of its offline modes.

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tunelet::player {

inline constexpr const char *k_usage = "Usage: tunelet [--refresh] <input.track>... [speed]";

// `tunelet --help`: every form, then the keys.
inline constexpr const char *k_help =
    "Usage: tunelet [--refresh] <input.track>... [speed]\n"
    "       tunelet --check [--strict] <input.track>...\n"
    "       tunelet --graph <input.track>\n"
    "       tunelet --export <out.wav> [--song <name>] [--stems] <input.track>\n"
    "       tunelet --export <out.wav> --follow [--song <name>] [--max-seconds <s>]\n"
    "               [--set <name>=<value>]... [--script <file>] <input.track>\n"
    "       tunelet [--set <name>=<value>]... [--control <socket>] [--headless] [--no-watch]\n"
    "               <input.track>... [speed]\n"
    "       tunelet --help\n"
    "\n"
    "Plays the documents one after another on the default sound output. A last argument that\n"
    "reads as a number above 0 is the speed (1.0 when absent); -r or --refresh may stand\n"
    "anywhere, as may the options of live playback: --set gives a parameter a value before the\n"
    "first document plays, --control listens for commands on a UNIX socket, --headless plays\n"
    "without a terminal, and --no-watch stops reloading a document when its files change.\n"
    "  --check   loads each document and prints \"FILE: ok\" or \"FILE: MESSAGE\", with warnings\n"
    "            about the adaptive structure; --strict makes a warning fail the document\n"
    "  --graph   writes the song graph as Graphviz DOT\n"
    "  --export  renders a song (the entry song unless --song names one) to a 32-bit float\n"
    "            WAV file; --stems also writes each audible layer; --follow plays on through\n"
    "            every jump, with parameters from --set and a script, until the music ends\n"
    "\n"
    "Keys: Space pause \xC2\xB7 Enter next \xC2\xB7 q/Esc quit \xC2\xB7 \xE2\x86\x90/\xE2\x86\x92 "
    "seek \xC2\xB7 [/] speed \xC2\xB7 \xE2\x86\x91/\xE2\x86\x93 volume\n"
    "      Tab parameter \xC2\xB7 +/- change \xC2\xB7 1-9 snapshot \xC2\xB7 0 clear\n";

struct PlayerArgs {
    std::vector<std::string> documents;
    bool refresh = false;
    float speed = 1.0f;
    // Run-time parameter values set before the first document plays.
    std::vector<std::pair<std::string, float>> sets;
    // Where the control socket listens, when it does.
    std::optional<std::string> control;
    // No terminal: no raw mode, no keys, no display.
    bool headless = false;
    // Reload a document when its files change.
    bool watch = true;
    // A malformed option: the usage is printed instead of playing.
    bool malformed = false;
};

// The player's plain form: flags anywhere, then an optional trailing speed.
PlayerArgs parse_player_args(const std::vector<std::string> &args);

// Dispatches on the first argument; returns the exit status. `err_is_terminal` lets the
// offline modes draw progress on `err`.
int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
        bool err_is_terminal = false);

} // namespace tunelet::player
