#pragma once

// `tunelet --export OUT.wav [--song NAME] [--stems] FILE`: renders a song offline, exactly as the
// player would start it, and writes the master mix (and optionally every layer) to WAV files.
// With `--follow` the export plays the document as the player would, through every jump, with
// parameters set from the command line and a script, until the music ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tunelet::player {

inline constexpr const char *k_export_usage =
    "Usage: tunelet --export <out.wav> [--song <name>] [--stems] <input.track>\n"
    "       tunelet --export <out.wav> --follow [--song <name>] [--max-seconds <s>]\n"
    "               [--set <name>=<value>]... [--script <file>] <input.track>";

// Scripted offline playback calls the player's update every this many output frames (50 ms),
// as the interactive loop does.
inline constexpr std::uint64_t k_update_frames = 2205;

struct ExportArgs {
    std::filesystem::path out;
    std::optional<std::string> song; // the entry song when absent
    bool stems = false;
    bool follow = false;
    // Only with `follow`.
    double max_seconds = 600.0;
    std::vector<std::pair<std::string, float>> sets;
    std::optional<std::filesystem::path> script;
    std::string document;
};

// Whether the arguments take the export form: they begin with one of its options.
bool is_export_form(const std::vector<std::string> &args);

// The export options in any order, each at most once, then the document as the last argument.
// None when the arguments do not fit that form.
std::optional<ExportArgs> parse_export_args(const std::vector<std::string> &args);

// Where the stem of the layer at `index` (its position in the song) goes: OUT without its .wav
// extension, then "-<index>-<name>.wav", the name reduced to characters safe in a file name.
std::filesystem::path stem_path(const std::filesystem::path &out, std::size_t index,
                                std::string_view layer_name);

// Renders and writes; a failure is reported on `err` as "DOCUMENT: MESSAGE". With `progress`
// (err is a terminal), a status line on `err` is redrawn while the song renders and the files
// are written, once the export has run for `progress_delay`. Returns the exit status.
int run_export(const ExportArgs &args, std::ostream &err, bool progress,
               std::chrono::milliseconds progress_delay = std::chrono::seconds(1));

} // namespace tunelet::player
