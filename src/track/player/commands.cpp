/*
 * Turns text into player commands and carries them out. parse_command reads one line into a
 * Command, or into nothing when the line is blank or holds only a comment. check_command tests the
 * names a command refers to against a document's sections. apply_command performs the command on a
 * SongPlayer and the sound system. parse_script reads a timed script of 'at SECONDS COMMAND'
 * lines. It passes the rest of each line to parse_command and keeps the line number and text for
 * later reports.
 */
#include "track/player/commands.hpp"

#include "document/text.hpp"
#include "track/format/values.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tunelet::track::player {

namespace {

// The words of a line before any '#'.
std::vector<std::string_view> words_of(std::string_view line) {
    // Everything from the first '#' on is dropped, even inside a word: 'pause#x' reads as 'pause'.
    if (const auto hash = line.find('#'); hash != std::string_view::npos) {
        line = line.substr(0, hash);
    }
    std::vector<std::string_view> words;
    text::Words split(line);
    while (auto word = split.next()) {
        words.push_back(*word);
    }
    return words;
}

// A finite number that fits a 32-bit float.
Result<float, std::string> finite_float(std::string_view word) {
    const auto value = format::read_float(word);
    // Both an unreadable word and an infinity or NaN give this error, so the callers compare only
    // real numbers.
    if (!value || !std::isfinite(*value)) {
        return unexpected(fmt::format("not a finite number: '{}'", word));
    }
    return *value;
}

Result<float, std::string> at_least(std::string_view word, float low, bool inclusive) {
    auto value = finite_float(word);
    // When inclusive is false the bound itself is refused too: with low 0, '0' fails and '0.1'
    // passes. A parse failure is returned unchanged.
    if (value && (*value < low || (!inclusive && *value == low))) {
        return unexpected(
            fmt::format("'{}' must be {} {}", word, inclusive ? "at least" : "greater than", low));
    }
    return value;
}

std::string usage(std::string_view keyword) {
    // Only the keywords listed here get a usage form. Any other word is reported as an unknown
    // command.
    static constexpr std::pair<std::string_view, std::string_view> forms[] = {
        {"set", "set NAME VALUE"},     {"unset", "unset NAME"},      {"clear", "clear"},
        {"snapshot", "snapshot NAME"}, {"jump", "jump SONG [BEAT]"}, {"pause", "pause"},
        {"resume", "resume"},          {"seek", "seek SECONDS"},     {"speed", "speed X"},
        {"volume", "volume X"},
    };
    for (const auto &[word, form] : forms) {
        if (word == keyword) {
            return fmt::format("usage: {}", form);
        }
    }
    return fmt::format("unknown command '{}'", keyword);
}

// Wraps one command kind in an engaged optional, which is the result for every line that parses as
// a command.
template <class T> Result<std::optional<Command>, std::string> command(T kind) {
    return std::optional<Command>(Command{std::move(kind)});
}

} // namespace

Result<std::optional<Command>, std::string> parse_command(std::string_view line) {
    const std::vector<std::string_view> words = words_of(line);
    if (words.empty()) {
        // An empty optional rather than an error, because blank and comment-only lines are not
        // commands.
        return std::optional<Command>{};
    }
    const std::string_view keyword = words.front();
    const std::size_t arguments = words.size() - 1;
    // Wrong argument counts and unknown keywords both go through usage, which tells the two apart
    // by the keyword.
    const auto bad = [&] { return unexpected(usage(keyword)); };
    // Passes a number's parse error on in this function's result type.
    const auto number = [&](auto parsed) -> Result<std::optional<Command>, std::string> {
        return unexpected(std::move(parsed).error());
    };
    if (keyword == "set") {
        if (arguments != 2) {
            return bad();
        }
        auto value = finite_float(words[2]);
        if (!value) {
            return number(std::move(value));
        }
        // The name is taken as written. check_command tests snapshot and song names, but never the
        // names given to set.
        return command(Command::Set{std::string(words[1]), *value});
    }
    if (keyword == "unset" || keyword == "snapshot") {
        if (arguments != 1) {
            return bad();
        }
        if (keyword == "unset") {
            return command(Command::Unset{std::string(words[1])});
        }
        return command(Command::Snapshot{std::string(words[1])});
    }
    if (keyword == "clear" || keyword == "pause" || keyword == "resume") {
        if (arguments != 0) {
            return bad();
        }
        if (keyword == "clear") {
            return command(Command::Clear{});
        }
        if (keyword == "pause") {
            return command(Command::Pause{});
        }
        return command(Command::Resume{});
    }
    if (keyword == "jump") {
        if (arguments < 1 || arguments > 2) {
            return bad();
        }
        // Without a beat the jump enters the song at beat 0.
        float beat = 0.0f;
        if (arguments == 2) {
            // The beat may be 0 but not negative.
            auto parsed = at_least(words[2], 0.0f, true);
            if (!parsed) {
                return number(std::move(parsed));
            }
            beat = *parsed;
        }
        return command(Command::Jump{std::string(words[1]), beat});
    }
    if (keyword == "seek" || keyword == "speed" || keyword == "volume") {
        if (arguments != 1) {
            return bad();
        }
        // A speed of 0 would stop time; negative seeks and volumes mean nothing.
        auto value = at_least(words[1], 0.0f, keyword != "speed");
        if (!value) {
            return number(std::move(value));
        }
        if (keyword == "seek") {
            return command(Command::Seek{*value});
        }
        if (keyword == "speed") {
            return command(Command::Speed{*value});
        }
        return command(Command::Volume{*value});
    }
    // Only unknown keywords reach here, and usage finds no form for them.
    return bad();
}

// Only Snapshot and Jump refer to names in the document; every other command passes unchecked.
Result<void, std::string> check_command(const Command &command,
                                        const multisong::TrackSections &sections) {
    if (const auto *snapshot = std::get_if<Command::Snapshot>(&command.kind)) {
        if (sections.snapshots.find(snapshot->name) == nullptr) {
            return unexpected(fmt::format("unknown snapshot '{}'", snapshot->name));
        }
    }
    if (const auto *jump = std::get_if<Command::Jump>(&command.kind)) {
        if (sections.songs.find(jump->song) == nullptr) {
            return unexpected(fmt::format("unknown song '{}'", jump->song));
        }
    }
    return {};
}

Result<void, std::string> apply_command(const Command &command, SongPlayer &player,
                                        system::SoundSystem &sound) {
    return std::visit(
        [&](const auto &kind) -> Result<void, std::string> {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, Command::Set>) {
                player.set_override(kind.name, kind.value);
            } else if constexpr (std::is_same_v<Kind, Command::Unset>) {
                player.unset_override(kind.name);
            } else if constexpr (std::is_same_v<Kind, Command::Clear>) {
                player.clear_overrides();
            } else if constexpr (std::is_same_v<Kind, Command::Snapshot>) {
                // The snapshot is looked up in the document now playing, so this can fail even
                // after a passed check_command, and it always fails when nothing is playing.
                const auto *playback = player.playback();
                const song::Snapshot *snapshot =
                    playback == nullptr ? nullptr
                                        : playback->document->sections.snapshots.find(kind.name);
                if (snapshot == nullptr) {
                    return unexpected(fmt::format("unknown snapshot '{}'", kind.name));
                }
                // Each value in the snapshot becomes an override. Overrides the snapshot does not
                // name keep their current values.
                for (const auto &[name, value] : snapshot->values) {
                    player.set_override(name, value);
                }
            } else if constexpr (std::is_same_v<Kind, Command::Jump>) {
                // A jump is refused when nothing is playing, before enter_song is called.
                if (player.playback() == nullptr) {
                    return unexpected(std::string("nothing is playing"));
                }
                if (auto entered = player.enter_song(sound, kind.song, kind.beat, std::nullopt);
                    !entered) {
                    return unexpected(to_string(entered.error()));
                }
            } else if constexpr (std::is_same_v<Kind, Command::Pause>) {
                player.pause();
            } else if constexpr (std::is_same_v<Kind, Command::Resume>) {
                player.resume();
            } else if constexpr (std::is_same_v<Kind, Command::Seek>) {
                // The seconds are turned into the player's duration type, and the player's error
                // is turned into text.
                if (auto sought = player.seek(duration_from_seconds(kind.seconds)); !sought) {
                    return unexpected(system::to_string(sought.error()));
                }
            } else if constexpr (std::is_same_v<Kind, Command::Speed>) {
                player.set_speed(kind.factor);
            } else {
                // Any kind not matched above lands here. Of the kinds parse_command builds, that
                // is Volume.
                player.set_master_volume(kind.volume);
            }
            return {};
        },
        command.kind);
}

Result<std::vector<ScriptLine>, std::string> parse_script(std::string_view text) {
    std::vector<ScriptLine> lines;
    std::size_t number = 0;
    // Splits the text on '\n' by hand. A last line without a newline is still read, and a trailing
    // newline adds no empty line.
    for (std::size_t start = 0; start < text.size();) {
        // find gives npos on the last line, and min turns that into the end of the text.
        const auto end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // Dropping a trailing carriage return lets CRLF scripts read like LF ones.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const auto fail = [&](const std::string &message) {
            return unexpected(fmt::format("line {}: {}: {}", number, message, line));
        };
        const std::vector<std::string_view> words = words_of(line);
        if (words.empty()) {
            continue;
        }
        // A script line needs at least 'at', a time and a command word.
        if (words.front() != "at" || words.size() < 3) {
            return fail("expected 'at SECONDS COMMAND'");
        }
        const auto seconds = format::read_float(words[1]);
        // The time must be finite and not negative; 0 is allowed.
        if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0f) {
            return fail(fmt::format("not a time in seconds: '{}'", words[1]));
        }
        // The command is the rest of the line after the time.
        const auto rest = line.substr(static_cast<std::size_t>(words[2].data() - line.data()));
        // rest begins at the command word's position in line, found by pointer difference because
        // the words are views into line. The spacing and comment after it reach parse_command
        // unchanged.
        auto command = parse_command(rest);
        if (!command) {
            return fail(command.error());
        }
        // The optional is always engaged here, because rest starts with a word that comes before
        // any '#'. Lines keep their order in the file, and their times are neither sorted nor
        // required to increase.
        lines.push_back(ScriptLine{static_cast<double>(*seconds), std::move(**command), number,
                                   std::string(line)});
    }
    return lines;
}

} // namespace tunelet::track::player
