#pragma once

// The command language that steers playback: one command a line, blank-separated words, '#'
// starts a comment. Scripts, keys and the control socket all speak it.
//
//   set NAME VALUE    a run-time parameter value, seen before the song's own
//   unset NAME        forget one
//   clear             forget them all
//   snapshot NAME     every value of that snapshot (the first of the name) set at once
//   jump SONG [BEAT]  enter that song now, at beat 0 or BEAT
//   pause | resume
//   seek SECONDS
//   speed X
//   volume X

#include "base/result.hpp"
#include "system/sound_system.hpp"
#include "track/multisong/track_sections.hpp"
#include "track/player/song_player.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tunelet::track::player {

struct Command {
    struct Set {
        std::string name;
        float value = 0.0f;
        bool operator==(const Set &) const = default;
    };
    struct Unset {
        std::string name;
        bool operator==(const Unset &) const = default;
    };
    struct Clear {
        bool operator==(const Clear &) const = default;
    };
    struct Snapshot {
        std::string name;
        bool operator==(const Snapshot &) const = default;
    };
    struct Jump {
        std::string song;
        float beat = 0.0f;
        bool operator==(const Jump &) const = default;
    };
    struct Pause {
        bool operator==(const Pause &) const = default;
    };
    struct Resume {
        bool operator==(const Resume &) const = default;
    };
    struct Seek {
        double seconds = 0.0;
        bool operator==(const Seek &) const = default;
    };
    struct Speed {
        float factor = 1.0f;
        bool operator==(const Speed &) const = default;
    };
    struct Volume {
        float volume = 1.0f;
        bool operator==(const Volume &) const = default;
    };
    std::variant<Set, Unset, Clear, Snapshot, Jump, Pause, Resume, Seek, Speed, Volume> kind;

    bool operator==(const Command &) const = default;
};

// One line of the language; none for a blank or comment-only line. The error says what is wrong
// without the line itself.
Result<std::optional<Command>, std::string> parse_command(std::string_view line);

// What a command names must exist in the document: the snapshot of `snapshot` and the song of
// `jump`.
Result<void, std::string> check_command(const Command &command,
                                        const multisong::TrackSections &sections);

// Applies one command to the player. Speed and volume go to the player as given.
Result<void, std::string> apply_command(const Command &command, SongPlayer &player,
                                        system::SoundSystem &sound);

// A playback script: lines "at SECONDS COMMAND", applied when the output reaches that time, in
// file order. Blank and comment lines are skipped. The first bad line fails the whole script
// with "line N: MESSAGE: TEXT".
struct ScriptLine {
    double at_seconds = 0.0;
    Command command;
    std::size_t line = 0;
    std::string text;
};
Result<std::vector<ScriptLine>, std::string> parse_script(std::string_view text);

} // namespace tunelet::track::player
