// Feeds arbitrary bytes through the whole offline export, the way `tunelet --export OUT.wav
// --stems FILE` runs it: imports, sample files, the song player on a virtual output, the master
// WAV and one WAV per layer. The input is a small folder packed into one text: the first part is
// the document, and every line "%% NAME" starts a file NAME beside it (a document to import or an
// audio file to play). Beyond not crashing, it checks rules: a failed export writes nothing and
// says why, a finished one writes a master whose every sample is finite and within -1..1, and
// stems whose every sample is finite.
//
// The limits are scaled down so that a run stays fast: songs longer than four seconds, songs with
// more than ten seconds of notes, and audio files that decode to more than ten seconds are
// loaded but not exported.

#include "player/export_mode.hpp"
#include "track/multisong/program.hpp"
#include "track/player/audio_file.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/song_entry.hpp"

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace tunelet;

namespace {

constexpr std::uint64_t k_max_song_frames = 4 * 44'100;
constexpr std::uint64_t k_max_note_frames = 10 * 44'100;
constexpr std::uint64_t k_max_sample_frames = 10 * 44'100;
constexpr std::size_t k_max_files = 8;
constexpr std::size_t k_max_name = 40;
constexpr std::string_view k_file_marker = "\n%% ";

const std::filesystem::path &work_dir() {
    static const std::filesystem::path dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tunelet-export-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return std::filesystem::path(pattern);
    }();
    return dir;
}

bool safe_name(std::string_view name) {
    if (name.empty() || name.size() > k_max_name || name == "." || name == ".." ||
        name == "out.wav" || name.starts_with("out-")) {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

void write_file(const std::filesystem::path &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Unpacks the input into the work folder: main.track, then the named files.
void unpack(std::string_view text) {
    const std::filesystem::path &dir = work_dir();
    std::size_t end = text.find(k_file_marker);
    write_file(dir / "main.track", text.substr(0, end));
    std::set<std::string, std::less<>> names{"main.track"};
    while (end != std::string_view::npos && names.size() <= k_max_files) {
        const std::size_t name_start = end + k_file_marker.size();
        const std::size_t name_end = std::min(text.find('\n', name_start), text.size());
        const std::string_view name = text.substr(name_start, name_end - name_start);
        const std::size_t body_start = std::min(name_end + 1, text.size());
        end = text.find(k_file_marker, body_start);
        const std::size_t body_end = std::min(end, text.size());
        if (safe_name(name) && names.insert(std::string(name)).second) {
            write_file(dir / name, text.substr(body_start, body_end - body_start));
        }
    }
}

void clear_work_dir() {
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(work_dir(), ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

// Every sample of a float WAV file the export wrote; aborts when it cannot be read.
std::vector<float> read_wav(const std::filesystem::path &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2 || info.samplerate != 44'100) {
        std::abort();
    }
    std::vector<float> values(static_cast<std::size_t>(info.frames) * 2);
    const sf_count_t read = sf_readf_float(file, values.data(), info.frames);
    sf_close(file);
    if (read != info.frames) {
        std::abort();
    }
    return values;
}

// Whether the document, as the export would load it, stays within the scaled-down limits.
bool small_enough(const std::filesystem::path &document) {
    auto program = track::multisong::SongProgram::load(document, false);
    if (!program) {
        return true; // the export reports the load error itself
    }
    const track::player::DocumentBank bank(program->document.sections);
    auto setup = track::player::set_up_song(bank, program->entry, std::nullopt, {});
    if (setup && setup->bounds.end_frame > k_max_song_frames) {
        return false;
    }
    track::player::RenderLimits limits;
    limits.max_buffer_bytes = std::uint64_t{64} << 20;
    limits.max_note_frames = k_max_note_frames;
    limits.max_placed_items = 10'000;
    if (!track::player::check_song_limits(bank, program->entry, program->base_dir, limits)) {
        return false;
    }
    // Audio files the sounds name: long ones are skipped, broken ones are the export's to report.
    for (const auto &file : track::multisong::program_files(*program)) {
        if (file.extension() == ".track") {
            continue;
        }
        auto decoded = track::player::decode_audio_file(file, k_max_sample_frames);
        if (!decoded) {
            const std::string text = track::player::to_string(decoded.error());
            if (text.find("audio has more than") != std::string::npos ||
                text.find("audio is longer than") != std::string::npos) {
                return false;
            }
        }
    }
    return true;
}

void export_once() {
    const std::filesystem::path &dir = work_dir();
    const std::filesystem::path document = dir / "main.track";
    if (!small_enough(document)) {
        return;
    }
    player::ExportArgs args;
    args.out = dir / "out.wav";
    args.stems = true;
    args.document = document.string();
    std::ostringstream err;
    const int status = player::run_export(args, err, false);
    const std::string message = err.str();
    std::vector<std::filesystem::path> stems;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with("out-")) {
            stems.push_back(entry.path());
        }
    }
    if (status != 0) {
        // A failure names the document and explains itself on one line.
        if (!message.starts_with(args.document + ": ") || !message.ends_with("\n") ||
            message.size() <= args.document.size() + 3) {
            std::abort();
        }
        return;
    }
    if (!message.empty()) {
        std::abort();
    }
    for (const float value : read_wav(args.out)) {
        if (!(std::fabs(value) <= 1.0f)) {
            std::abort();
        }
    }
    for (const auto &stem : stems) {
        for (const float value : read_wav(stem)) {
            if (!std::isfinite(value)) {
                std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    clear_work_dir();
    unpack(text);
    export_once();
    clear_work_dir();
    return 0;
}
