#pragma once

// The command line of the player and of its offline modes.

#include <iosfwd>
#include <string>
#include <vector>

namespace tunelet::player {

inline constexpr const char *k_usage = "Usage: tunelet [--refresh] <input.track>... [speed]";

struct PlayerArgs {
    std::vector<std::string> documents;
    bool refresh = false;
    float speed = 1.0f;
};

// The player's plain form: flags anywhere, then an optional trailing speed.
PlayerArgs parse_player_args(const std::vector<std::string> &args);

// Dispatches on the first argument; returns the exit status. `err_is_terminal` lets the
// offline modes draw progress on `err`.
int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
        bool err_is_terminal = false);

} // namespace tunelet::player
