#include "player/export_mode.hpp"

#include "player/export_progress.hpp"
#include "player/interrupt_cleanup.hpp"
#include "player/wav_writer.hpp"
#include "system/sound_system.hpp"
#include "system/virtual_output.hpp"
#include "track/format/values.hpp"
#include "track/multisong/program.hpp"
#include "track/player/commands.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/player_error.hpp"
#include "track/player/samples.hpp"
#include "track/player/song_entry.hpp"
#include "track/player/song_player.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <span>
#include <utility>

namespace tunelet::player {

namespace {

using track::player::PlayerError;

// Frames pulled from the mix and written per call: 128 KiB, small beside the layer buffers.
constexpr std::uint64_t k_block_frames = 16384;

// A WAV file counts its data in 32 bits: beyond this many frames (about 3 hours 22 minutes) its
// header would wrap, so such a song is refused before anything is rendered.
constexpr std::uint64_t k_max_export_frames = (0xFFFF'FFFFull - 4096) / 8;

// Longest layer name kept in a stem's file name, in bytes.
constexpr std::size_t k_max_stem_name = 64;

std::string message(const PlayerError &error) {
    return track::player::to_string(error);
}

// An output must not replace what the song is made of: the documents the load read (compared
// by file identity, so other spellings and links count too) or an audio file a sound names.
Result<void, std::string> check_not_an_input(const std::filesystem::path &out,
                                             const track::multisong::SongProgram &program) {
    const auto same = [&out](const std::filesystem::path &path) {
        std::error_code ignored;
        return std::filesystem::equivalent(out, path, ignored);
    };
    for (std::size_t i = 0; i < program.sources.size(); ++i) {
        if (!same(program.sources[i])) {
            continue;
        }
        if (i == 0) {
            return unexpected(fmt::format("the output '{}' is the document itself", out.string()));
        }
        return unexpected(fmt::format("the output '{}' is the imported document '{}'", out.string(),
                                      program.sources[i].string()));
    }
    for (const auto &sound : program.document.sections.sounds.items) {
        for (const song::SampleZone &zone : sound.value.samples) {
            const std::filesystem::path path =
                track::player::resolve_path(program.base_dir, zone.path);
            if (same(path)) {
                return unexpected(
                    fmt::format("the output '{}' is the audio file '{}' of sound '{}'",
                                out.string(), path.string(), sound.name));
            }
        }
    }
    return {};
}

// What the song's mix will take before anything is rendered: its end frame, refused when a WAV
// file could not hold it.
Result<std::uint64_t, std::string> planned_frames(const track::multisong::SongProgram &program,
                                                  const std::string &name) {
    const track::player::DocumentBank bank(program.document.sections);
    auto setup = track::player::set_up_song(bank, name, std::nullopt, {});
    if (!setup) {
        return unexpected(message(setup.error()));
    }
    const std::uint64_t end_frame = setup->bounds.end_frame;
    if (end_frame > k_max_export_frames) {
        return unexpected(
            fmt::format("song '{}' lasts {:.0f} s, longer than a WAV file can hold ({} s)", name,
                        static_cast<double>(end_frame) / base::k_sample_rate,
                        k_max_export_frames / base::k_sample_rate));
    }
    return end_frame;
}

// Writes `frames` frames of what the virtual output plays.
Result<void, std::string> write_output(system::VirtualOutput &output, std::uint64_t frames,
                                       const std::filesystem::path &out, ExportProgress &progress) {
    auto writer = WavWriter::create(out);
    if (!writer) {
        return unexpected(std::move(writer).error());
    }
    std::vector<float> block(2 * std::min(frames, k_block_frames));
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t count = std::min(frames - done, k_block_frames);
        const std::span<float> samples(block.data(), static_cast<std::size_t>(2 * count));
        // A looping mix never ends, and any other one is held (silence, once its layers have
        // run out) up to its end frame: the output is never short here.
        output.pull(samples);
        if (auto written = writer->write(samples); !written) {
            return written;
        }
        done += count;
        progress.advance(count, out.string());
    }
    return writer->finish();
}

Result<void, std::string> write_stem(std::span<const float> samples,
                                     const std::filesystem::path &path, ExportProgress &progress) {
    auto writer = WavWriter::create(path);
    if (!writer) {
        return unexpected(std::move(writer).error());
    }
    const std::size_t block = static_cast<std::size_t>(2 * k_block_frames);
    for (std::size_t at = 0; at + 1 < samples.size(); at += block) {
        const auto part =
            samples.subspan(at, std::min(block, samples.size() - at) & ~std::size_t{1});
        if (auto written = writer->write(part); !written) {
            return written;
        }
        progress.advance(part.size() / 2, path.string());
    }
    return writer->finish();
}

// Every audible layer of the song, rendered as the player renders it, each to its own file.
Result<void, std::string> write_stems(const track::multisong::SongProgram &program,
                                      const std::string &name, const std::filesystem::path &out,
                                      ExportProgress &progress) {
    namespace player = track::player;
    const player::DocumentBank bank(program.document.sections);
    auto setup = player::set_up_song(bank, name, std::nullopt, {});
    if (!setup) {
        return unexpected(message(setup.error()));
    }
    progress.show(fmt::format("rendering the stems of '{}'", name));
    auto buffers = player::render_song(*setup, bank, program.base_dir);
    if (!buffers) {
        return unexpected(message(buffers.error()));
    }
    std::uint64_t total = 0;
    for (const auto &buffer : *buffers) {
        total += buffer ? buffer->size() / 2 : 0;
    }
    progress.start_writing(total);
    for (std::size_t i = 0; i < buffers->size(); ++i) {
        const auto &buffer = (*buffers)[i];
        if (!buffer || buffer->empty()) {
            continue;
        }
        if (auto written = write_stem(*buffer, stem_path(out, i, setup->layers[i]->name), progress);
            !written) {
            return written;
        }
    }
    return {};
}

// The document, loaded as the player loads it, when the output would replace none of its files.
Result<track::multisong::SongProgram, std::string> load_for_export(const ExportArgs &args) {
    auto program = track::multisong::SongProgram::load(args.document, false);
    if (!program) {
        return unexpected(
            message(PlayerError{PlayerError::BadDocument{std::move(program).error()}}));
    }
    if (auto kept = check_not_an_input(args.out, *program); !kept) {
        return unexpected(std::move(kept).error());
    }
    return std::move(*program);
}

Result<void, std::string> export_song(const ExportArgs &args, ExportProgress &progress) {
    auto program = load_for_export(args);
    if (!program) {
        return unexpected(std::move(program).error());
    }
    const std::string name = args.song.value_or(program->entry);
    auto frames = planned_frames(*program, name);
    if (!frames) {
        return unexpected(std::move(frames).error());
    }
    if (args.stems) {
        const track::player::DocumentBank bank(program->document.sections);
        auto setup = track::player::set_up_song(bank, name, std::nullopt, {});
        if (!setup) {
            return unexpected(message(setup.error()));
        }
        for (std::size_t i = 0; i < setup->layers.size(); ++i) {
            if (auto kept =
                    check_not_an_input(stem_path(args.out, i, setup->layers[i]->name), *program);
                !kept) {
                return kept;
            }
        }
    }
    // The stems need the document after the player has taken it.
    std::optional<track::multisong::SongProgram> for_stems;
    if (args.stems) {
        for_stems = *program;
    }

    // The song plays through the song player on a virtual output, exactly as it would live.
    auto output = std::make_shared<system::VirtualOutput>();
    system::SoundSystem sound = system::SoundSystem::open_virtual(output);
    track::player::SongPlayer player;
    program->entry = name;
    progress.show(fmt::format("rendering '{}'", name));
    if (auto played = player.play(sound, std::move(*program)); !played) {
        return unexpected(message(played.error()));
    }
    progress.start_writing(*frames);
    if (auto written = write_output(*output, *frames, args.out, progress); !written) {
        return written;
    }
    player.stop();
    if (for_stems) {
        return write_stems(*for_stems, name, args.out, progress);
    }
    return {};
}

// The script's commands, checked against the document before anything plays: a script with a
// bad line applies nothing.
Result<std::vector<track::player::ScriptLine>, std::string>
read_script(const std::filesystem::path &path, const track::multisong::TrackSections &sections) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return unexpected(fmt::format("cannot read the script '{}'", path.string()));
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto lines = track::player::parse_script(text);
    if (!lines) {
        return unexpected(fmt::format("{}: {}", path.string(), lines.error()));
    }
    for (const auto &line : *lines) {
        if (auto checked = track::player::check_command(line.command, sections); !checked) {
            return unexpected(fmt::format("{}: line {}: {}: {}", path.string(), line.line,
                                          checked.error(), line.text));
        }
    }
    return lines;
}

// Plays the document through the song player on a virtual output, calling `update` every 50 ms
// of output and applying the script at its times, and writes every frame the output plays
// until the music has ended or the time limit is reached.
Result<void, std::string> export_following(const ExportArgs &args, ExportProgress &progress) {
    auto program = load_for_export(args);
    if (!program) {
        return unexpected(std::move(program).error());
    }
    std::vector<track::player::ScriptLine> script;
    if (args.script) {
        auto lines = read_script(*args.script, program->document.sections);
        if (!lines) {
            return unexpected(std::move(lines).error());
        }
        script = std::move(*lines);
    }
    const std::uint64_t limit = base::frames_from_seconds(args.max_seconds);
    if (limit > k_max_export_frames) {
        return unexpected(fmt::format("--max-seconds {} is longer than a WAV file can hold ({} s)",
                                      args.max_seconds, k_max_export_frames / base::k_sample_rate));
    }
    if (args.song) {
        program->entry = *args.song;
    }

    auto output = std::make_shared<system::VirtualOutput>();
    system::SoundSystem sound = system::SoundSystem::open_virtual(output);
    track::player::SongPlayer player;
    for (const auto &[name, value] : args.sets) {
        player.set_override(name, value);
    }
    progress.show(fmt::format("rendering '{}'", program->entry));
    if (auto played = player.play(sound, std::move(*program)); !played) {
        return unexpected(message(played.error()));
    }
    auto writer = WavWriter::create(args.out);
    if (!writer) {
        return unexpected(std::move(writer).error());
    }
    progress.start_writing(limit);

    std::vector<float> block(2 * k_update_frames);
    std::size_t next_line = 0;
    std::uint64_t written = 0;
    while (written < limit) {
        // Between two updates, and never past a script line's time.
        std::uint64_t frames =
            std::min(k_update_frames - written % k_update_frames, limit - written);
        if (written % k_update_frames == 0) {
            // An error is the player's to report and the music's to survive, as it is live.
            if (auto updated = player.update(sound); !updated) {
                progress.message(args.document + ": " + message(updated.error()));
            }
            if (auto settled = player.settle_next(); !settled) {
                progress.message(args.document + ": " + message(settled.error()));
            }
        }
        while (next_line < script.size() &&
               base::frames_from_seconds(script[next_line].at_seconds) <= written) {
            const auto &line = script[next_line++];
            if (auto applied = track::player::apply_command(line.command, player, sound);
                !applied) {
                progress.message(fmt::format("{}: line {}: {}", args.script->string(), line.line,
                                             applied.error()));
            }
        }
        if (next_line < script.size()) {
            const std::uint64_t due = base::frames_from_seconds(script[next_line].at_seconds);
            frames = std::min(frames, due - written);
        }
        if (player.playback() == nullptr && output->playing_sources() == 0) {
            break;
        }
        const std::span<float> samples(block.data(), static_cast<std::size_t>(2 * frames));
        output->pull(samples);
        if (auto wrote = writer->write(samples); !wrote) {
            return wrote;
        }
        written += frames;
        progress.advance(frames, args.out.string());
    }
    if (written >= limit && (player.playback() != nullptr || output->playing_sources() > 0)) {
        progress.message(fmt::format("{}: stopped at the limit of {} s; the music plays on",
                                     args.document, args.max_seconds));
    }
    return writer->finish();
}

// Letters, digits, '-', '_', '.' and non-ASCII characters stay; everything else (separators,
// spaces, control characters) becomes '_'.
std::string file_safe(std::string_view name) {
    std::string safe;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (safe.size() >= k_max_stem_name && (byte & 0xC0) != 0x80) {
            break; // never inside a UTF-8 sequence
        }
        const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' ||
                          byte == '.' || byte >= 0x80;
        safe += keep ? static_cast<char>(byte) : '_';
    }
    return safe;
}

} // namespace

bool is_export_form(const std::vector<std::string> &args) {
    static constexpr std::string_view options[] = {
        "--export", "--song", "--stems", "--follow", "--set", "--script", "--max-seconds"};
    if (args.empty() ||
        std::find(std::begin(options), std::end(options), args.front()) == std::end(options)) {
        return false;
    }
    // The player takes --set too: it is an export only when --export comes with it.
    return args.front() != "--set" || std::find(args.begin(), args.end(), "--export") != args.end();
}

std::optional<ExportArgs> parse_export_args(const std::vector<std::string> &args) {
    ExportArgs parsed;
    bool has_out = false;
    bool has_max = false;
    std::size_t i = 0;
    for (; i + 1 < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--stems" && !parsed.stems) {
            parsed.stems = true;
        } else if (arg == "--export" && !has_out && i + 2 < args.size()) {
            parsed.out = args[++i];
            has_out = true;
        } else if (arg == "--song" && !parsed.song && i + 2 < args.size()) {
            parsed.song = args[++i];
        } else if (arg == "--follow" && !parsed.follow) {
            parsed.follow = true;
        } else if (arg == "--max-seconds" && !has_max && i + 2 < args.size()) {
            const auto seconds = track::format::read_float(args[++i]);
            if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0.0f)) {
                return std::nullopt;
            }
            parsed.max_seconds = *seconds;
            has_max = true;
        } else if (arg == "--set" && i + 2 < args.size()) {
            const std::string &setting = args[++i];
            const auto equals = setting.find('=');
            const auto value = equals == std::string::npos
                                   ? std::nullopt
                                   : track::format::read_float(setting.substr(equals + 1));
            if (equals == 0 || !value || !std::isfinite(*value) ||
                setting.find_first_of(" \t") != std::string::npos) {
                return std::nullopt;
            }
            parsed.sets.emplace_back(setting.substr(0, equals), *value);
        } else if (arg == "--script" && !parsed.script && i + 2 < args.size()) {
            parsed.script = args[++i];
        } else {
            return std::nullopt;
        }
    }
    // A document is still required after the options; a lone option word is not one. The
    // options of scripted playback ask for it.
    const bool scripted = has_max || !parsed.sets.empty() || parsed.script;
    if (!has_out || i + 1 != args.size() || is_export_form({args[i]}) ||
        (scripted && !parsed.follow) || (parsed.follow && parsed.stems)) {
        return std::nullopt;
    }
    parsed.document = args[i];
    return parsed;
}

std::filesystem::path stem_path(const std::filesystem::path &out, std::size_t index,
                                std::string_view layer_name) {
    std::filesystem::path base = out;
    std::string extension = base.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".wav") {
        base.replace_extension();
    }
    base += fmt::format("-{}-{}.wav", index, file_safe(layer_name));
    return base;
}

int run_export(const ExportArgs &args, std::ostream &err, bool progress,
               std::chrono::milliseconds progress_delay) {
    // An interrupted export leaves neither a partial file nor a changed one.
    const InterruptCleanup cleanup;
    ExportProgress status(err, progress, progress_delay);
    auto exported = args.follow ? export_following(args, status) : export_song(args, status);
    status.clear();
    if (!exported) {
        status.message(args.document + ": " + exported.error());
        return 1;
    }
    return 0;
}

} // namespace tunelet::player
