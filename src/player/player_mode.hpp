#pragma once

// The player's plain form: start-up, the documents one after another, the end.

#include "player/command_line.hpp"
#include "player/terminal_loop.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace tunelet::player {

// Plays `documents` in order on `player`, each steered by the terminal loop. Speed and volume
// (in `session`) are applied again to every document right after it starts. A document that
// fails to load or start ends the run: "\r\n" on the console, then "Playing PATH: ERROR" on
// `err` (both made printable), status 1. Otherwise "\r\n\r\n" on the console and status 0
// after the last document or on quit.
int play_documents(const std::vector<std::string> &documents, bool refresh,
                   system::SoundSystem &sound, track::player::SongPlayer &player, Console &console,
                   Session &session, std::ostream &err);

// The whole plain form on the default sound output and the terminal of standard output and
// standard input; the exit status. Every way out after raw mode restores the terminal.
int run_player(const PlayerArgs &args, std::ostream &err);

// The documents without a terminal: no raw mode, no keys, no display; the control socket and
// `--set` steer them. Ends after the last document, or on SIGINT or SIGTERM, with status 0 (1
// when a document fails to load).
int run_headless(const PlayerArgs &args, system::SoundSystem &sound, LiveLinks &links,
                 std::ostream &err);

} // namespace tunelet::player
