#pragma once

// Live parameters and remote control: what keys, `--set` and the control socket do to the song
// player between ticks, and the status report the socket answers with. Pure over the player's
// state, so that tables of cases test them on the virtual output.

#include "system/sound_system.hpp"
#include "track/player/song_player.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunelet::player {

// What the player's loop keeps for the whole run and shows.
struct LiveState {
    float speed = 1.0f;
    float volume = 1.0f;
    std::string document; // as given on the command line
    std::size_t index = 0;
    std::size_t count = 1;
    // Why the last reload failed, when it did.
    std::optional<std::string> reload_error;
};

// The parameter names a composer can move now, sorted and unique: the current song's values,
// the overrides, and every parameter that a volume binding, a tempo parameter or a condition of
// the document names.
std::vector<std::string> parameter_names(const track::player::SongPlayer &player);

// The value a parameter has now: its override, else the current song's value, else 0.
float parameter_value(const track::player::SongPlayer &player, std::string_view name);

// Tab: the name after `selected` in `names`, the first when none is selected, none after the
// last (or when the selected one has gone).
std::optional<std::string> next_parameter(const std::vector<std::string> &names,
                                          const std::optional<std::string> &selected);

// The end of the status line while a parameter is selected: " · NAME VALUE" (two decimals).
std::string parameter_suffix(std::string_view name, float value);

// The snapshot names of the document in document order (the first nine are keys 1 to 9).
std::vector<std::string> snapshot_names(const track::player::SongPlayer &player);

// The state word of the status display: "paused ", "playing", or "ended" when nothing plays.
std::string_view state_word(const track::player::SongPlayer &player);

// One line of the control socket, applied to the player; the reply line: "ok", "error: ...", or
// for `status` one line of JSON.
std::string control_reply(std::string_view line, track::player::SongPlayer &player,
                          system::SoundSystem &sound, LiveState &state);

// The `status` report.
std::string status_json(const track::player::SongPlayer &player, const LiveState &state);

} // namespace tunelet::player
