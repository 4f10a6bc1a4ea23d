/*
 * Reads the song player's state to list the parameters a composer can move, find a parameter's
 * current value, step through names and list snapshots, and builds the status line's pieces and
 * the control socket's JSON report. control_reply is the socket's entry point. It answers a bare
 * `status` itself. Any other line goes through parse_command, and speed and volume are copied into
 * LiveState before apply_command runs, so the loop's display shows them.
 */
#include "player/live_control.hpp"

#include "player/control_socket.hpp"
#include "track/player/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace tunelet::player {

namespace {

// Only a condition whose source is a named parameter adds a name; a missing condition or any other
// source adds nothing.
void add_condition(std::set<std::string> &names, const std::optional<song::JumpCondition> &cond) {
    if (!cond) {
        return;
    }
    if (const auto *param = std::get_if<song::ConditionSource::Param>(&cond->source.kind)) {
        names.insert(param->name);
    }
}

// The shortest text that reads back as the same value: a float stays a float (0.8, not
// 0.800000011920929). JSON has no infinities or NaN; a report must stay valid whatever comes.
template <class Number> std::string json_number(Number value) {
    return std::isfinite(value) ? fmt::format("{}", value) : "null";
}

// Pairs come out in the map's own iteration order, e.g. {"gain":0.8,"mood":1}; an empty map gives
// {}.
std::string json_object(const track::player::ParameterValues &values) {
    std::string out = "{";
    for (const auto &[name, value] : values) {
        // Anything past the opening brace means a pair is already written, so a comma goes only
        // between pairs.
        if (out.size() > 1) {
            out += ',';
        }
        out += json_string(name) + ':' + json_number(value);
    }
    return out + '}';
}

} // namespace

std::vector<std::string> parameter_names(const track::player::SongPlayer &player) {
    // The set keeps names sorted and collapses one named both as a song value and as an override;
    // next_parameter's upper_bound depends on that order.
    std::set<std::string> names;
    for (const auto &[name, value] : player.controls().params) {
        names.insert(name);
    }
    for (const auto &[name, value] : player.overrides()) {
        names.insert(name);
    }
    // Without a playback (nothing loaded) only the song values and overrides count.
    if (const auto *playback = player.playback()) {
        const auto &sections = playback->document->sections;
        for (const auto &layer : sections.layers.items) {
            if (layer.value.volume_binding) {
                names.insert(layer.value.volume_binding->param);
            }
        }
        for (const auto &song : sections.songs.items) {
            if (song.value.tempo_param) {
                names.insert(song.value.tempo_param->name);
            }
            for (const auto &jump : song.value.jumps) {
                add_condition(names, jump.condition);
            }
            for (const auto &jump : song.value.jump_ats) {
                add_condition(names, jump.condition);
            }
        }
    }
    return {names.begin(), names.end()};
}

float parameter_value(const track::player::SongPlayer &player, std::string_view name) {
    // An override wins over the song's own value; a name found in neither reads as 0.
    if (const auto found = player.overrides().find(name); found != player.overrides().end()) {
        return found->second;
    }
    const auto &params = player.controls().params;
    if (const auto found = params.find(name); found != params.end()) {
        return found->second;
    }
    return 0.0f;
}

std::optional<std::string> next_parameter(const std::vector<std::string> &names,
                                          const std::optional<std::string> &selected) {
    if (!selected) {
        return names.empty() ? std::nullopt : std::optional(names.front());
    }
    // upper_bound gives the first name sorting after `selected`. With {gain, mood, tension},
    // "mood" gives "tension", and "tension" gives none, which ends the cycle. A selected name that
    // is no longer listed gives the first name after it.
    const auto found = std::upper_bound(names.begin(), names.end(), *selected);
    if (found == names.end()) {
        return std::nullopt;
    }
    return *found;
}

std::string parameter_suffix(std::string_view name, float value) {
    // With name "tension" and 0.8 this gives " · tension 0.80".
    return fmt::format(" · {} {:.2f}", name, value);
}

std::vector<std::string> snapshot_names(const track::player::SongPlayer &player) {
    std::vector<std::string> names;
    if (const auto *playback = player.playback()) {
        for (const auto &snapshot : playback->document->sections.snapshots.items) {
            names.push_back(snapshot.name);
        }
    }
    return names;
}

std::string_view state_word(const track::player::SongPlayer &player) {
    // "paused " has seven characters, like "playing"; status_json drops the trailing space.
    if (player.is_paused()) {
        return "paused ";
    }
    // A playback with an `end_at` set still counts as playing even when is_playing is false.
    if (player.is_playing() || (player.playback() && player.playback()->end_at)) {
        return "playing";
    }
    return "ended";
}

std::string status_json(const track::player::SongPlayer &player, const LiveState &state) {
    const auto subtitle = player.current_subtitle();
    const auto *playback = player.playback();
    std::string word(state_word(player));
    if (word == "paused ") {
        word = "paused";
    }
    // The index becomes one-based, so the first of three documents reports 1 and count 3. The
    // loop's own reload error takes precedence over the player's.
    return fmt::format(
        "{{\"document\":{},\"index\":{},\"count\":{},\"song\":{},\"state\":{},\"position\":{},"
        "\"speed\":{},\"volume\":{},\"subtitle\":{},\"params\":{},\"overrides\":{},"
        "\"reload_error\":{}}}",
        json_string(state.document), state.index + 1, state.count,
        playback ? json_string(playback->song) : "null", json_string(word),
        json_number(track::player::seconds_of(player.position())), json_number(state.speed),
        json_number(state.volume), subtitle ? json_string(*subtitle) : "null",
        json_object(track::player::effective_params(player.controls().params, player.overrides())),
        json_object(player.overrides()),
        state.reload_error      ? json_string(*state.reload_error)
        : player.reload_error() ? json_string(*player.reload_error())
                                : "null");
}

std::string control_reply(std::string_view line, track::player::SongPlayer &player,
                          system::SoundSystem &sound, LiveState &state) {
    const auto first = line.find_first_not_of(" \t");
    // Only "status" with nothing but blanks around it takes this path. "status x" or "statusx"
    // goes on to parse_command; 6 is the length of "status".
    if (first != std::string_view::npos && line.substr(first).starts_with("status")) {
        const auto rest = line.substr(first + 6);
        if (rest.find_first_not_of(" \t") == std::string_view::npos) {
            return status_json(player, state);
        }
    }
    auto command = track::player::parse_command(line);
    if (!command) {
        return "error: " + command.error();
    }
    // A line that parses to no command, such as a blank line, is an error rather than a silent
    // "ok".
    if (!*command) {
        return "error: empty command";
    }
    using Command = track::player::Command;
    // Speed and volume are the loop's own values too, so that the display follows.
    if (const auto *speed = std::get_if<Command::Speed>(&(*command)->kind)) {
        // These are set before apply_command runs, and they are not undone if it fails.
        state.speed = speed->factor;
    } else if (const auto *volume = std::get_if<Command::Volume>(&(*command)->kind)) {
        state.volume = volume->volume;
    }
    if (auto applied = track::player::apply_command(**command, player, sound); !applied) {
        return "error: " + applied.error();
    }
    return "ok";
}

} // namespace tunelet::player
