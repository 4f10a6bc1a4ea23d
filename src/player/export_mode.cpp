#include "player/export_mode.hpp"

#include "player/wav_writer.hpp"
#include "track/mixer/master_mix.hpp"
#include "track/multisong/program.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/player_error.hpp"
#include "track/player/song_entry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <ostream>
#include <span>
#include <utility>

namespace tunelet::player {

namespace {

using track::mixer::MasterMix;
using track::player::PlayerError;

// Frames pulled from the mix and written per call: 128 KiB, small beside the layer buffers.
constexpr std::uint64_t k_block_frames = 16384;

// A WAV file counts its data in 32 bits: beyond this many frames (about 3 hours 22 minutes) its
// header would wrap, so such a song is refused before anything is rendered.
constexpr std::uint64_t k_max_export_frames = (0xFFFF'FFFFull - 4096) / 8;

// Longest layer name kept in a stem's file name, in bytes.
constexpr std::size_t k_max_stem_name = 64;

// A status line on a terminal, redrawn in place; silent without one.
class Progress {
public:
    explicit Progress(std::ostream *out) : out_(out) {}

    void show(const std::string &text) {
        if (out_ != nullptr) {
            // Back to the start of the line, clear it, draw.
            *out_ << "\r\x1b[K" << text << std::flush;
        }
    }

    void start_writing(std::uint64_t total_frames) {
        total_ = total_frames;
        done_ = 0;
        percent_ = -1;
    }

    void advance(std::uint64_t frames, const std::filesystem::path &file) {
        done_ += frames;
        const int percent = total_ == 0 ? 100 : static_cast<int>(done_ * 100 / total_);
        if (percent != percent_) {
            percent_ = percent;
            show(fmt::format("writing {}: {}%", file.string(), percent));
        }
    }

    void clear() { show(""); }

private:
    std::ostream *out_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    int percent_ = -1;
};

struct Stem {
    std::size_t index; // the layer's position in the song
    std::string name;
    std::size_t slot; // its mixer layer
};

// The song entered as the player enters it, with its mix ready to pull from frame 0; no mix when
// no layer sounds (the file is then all silence).
struct PreparedSong {
    std::optional<track::mixer::WiredMix> wired;
    std::uint64_t end_frame;
    std::vector<Stem> stems;
};

std::string message(const PlayerError &error) {
    return track::player::to_string(error);
}

Result<PreparedSong, std::string> prepare_song(const track::multisong::SongProgram &program,
                                               const std::string &name, Progress &progress) {
    namespace player = track::player;
    const player::DocumentBank bank(program.document.sections);
    auto setup = player::set_up_song(bank, name, std::nullopt, {});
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

    progress.show(fmt::format("rendering '{}'", name));
    auto buffers = player::render_song(*setup, bank, program.base_dir);
    if (!buffers) {
        return unexpected(message(buffers.error()));
    }
    player::SongMix song_mix = player::build_song_mix(*setup, std::move(*buffers), 0, {}, 1.0f);

    std::vector<Stem> stems;
    for (std::size_t i = 0; i < song_mix.slots.size(); ++i) {
        if (song_mix.slots[i]) {
            stems.push_back(Stem{i, setup->layers[i]->name, *song_mix.slots[i]});
        }
    }
    return PreparedSong{std::move(song_mix.wired), end_frame, std::move(stems)};
}

Result<void, std::string> write_mix(MasterMix *mix, std::uint64_t end_frame,
                                    const std::filesystem::path &out, Progress &progress) {
    auto writer = WavWriter::create(out);
    if (!writer) {
        return unexpected(std::move(writer).error());
    }
    std::vector<float> block(2 * std::min(end_frame, k_block_frames));
    for (std::uint64_t done = 0; done < end_frame;) {
        const std::uint64_t frames = std::min(end_frame - done, k_block_frames);
        const std::span<float> samples(block.data(), static_cast<std::size_t>(2 * frames));
        // A looping mix never ends, and any other one keeps playing (silence, once its layers
        // have run out) up to its hand-off frame, the end frame: a short pull cannot happen
        // here, and would stand for silence if it did.
        const std::size_t pulled = mix == nullptr ? 0 : 2 * mix->pull(samples);
        std::fill(samples.begin() + static_cast<std::ptrdiff_t>(pulled), samples.end(), 0.0f);
        if (auto written = writer->write(samples); !written) {
            return written;
        }
        done += frames;
        progress.advance(frames, out);
    }
    return writer->finish();
}

Result<void, std::string> write_stem(std::span<const float> samples,
                                     const std::filesystem::path &path, Progress &progress) {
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
        progress.advance(part.size() / 2, path);
    }
    return writer->finish();
}

Result<void, std::string> export_song(const ExportArgs &args, Progress &progress) {
    auto program = track::multisong::SongProgram::load(args.document, false);
    if (!program) {
        return unexpected(
            message(PlayerError{PlayerError::BadDocument{std::move(program).error()}}));
    }
    std::error_code ignored;
    if (std::filesystem::equivalent(args.out, args.document, ignored)) {
        return unexpected(fmt::format("the output '{}' is the document itself", args.out.string()));
    }
    const std::string name = args.song.value_or(program->entry);
    auto prepared = prepare_song(*program, name, progress);
    if (!prepared) {
        return unexpected(std::move(prepared).error());
    }

    std::uint64_t total = prepared->end_frame;
    if (args.stems) {
        for (const Stem &stem : prepared->stems) {
            total += prepared->wired->mix->layers()[stem.slot].samples.size() / 2;
        }
    }
    progress.start_writing(total);
    MasterMix *mix = prepared->wired ? prepared->wired->mix.get() : nullptr;
    if (auto written = write_mix(mix, prepared->end_frame, args.out, progress); !written) {
        return written;
    }
    if (args.stems) {
        for (const Stem &stem : prepared->stems) {
            const auto &samples = mix->layers()[stem.slot].samples;
            if (auto written =
                    write_stem(samples, stem_path(args.out, stem.index, stem.name), progress);
                !written) {
                return written;
            }
        }
    }
    return {};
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
    return !args.empty() &&
           (args.front() == "--export" || args.front() == "--song" || args.front() == "--stems");
}

std::optional<ExportArgs> parse_export_args(const std::vector<std::string> &args) {
    ExportArgs parsed;
    bool has_out = false;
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
        } else {
            return std::nullopt;
        }
    }
    // A document is still required after the options; a lone option word is not one.
    if (!has_out || i + 1 != args.size() || is_export_form({args[i]})) {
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

int run_export(const ExportArgs &args, std::ostream &err, bool progress) {
    Progress status(progress ? &err : nullptr);
    auto exported = export_song(args, status);
    status.clear();
    if (!exported) {
        err << args.document << ": " << exported.error() << '\n';
        err.flush();
        return 1;
    }
    return 0;
}

} // namespace tunelet::player
