// Feeds arbitrary bytes to the audio file decoder as a sample file, the way a sound's sample is
// read: WAV, FLAC, Ogg and the rest of libsndfile's formats, and MPEG audio. Beyond not crashing,
// it checks rules: a decode either fails with a decode error that says why, or gives at most the
// frames it was allowed, every one a finite number. The cap is scaled down to ten seconds so that
// a run stays fast.

#include "track/player/audio_file.hpp"
#include "track/player/player_error.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <variant>

using namespace tunelet;

namespace {

constexpr std::uint64_t k_max_frames = 10 * 44'100;

const std::filesystem::path &sample_path() {
    static const std::filesystem::path path = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tunelet-decode-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return std::filesystem::path(pattern) / "sample";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::filesystem::path &path = sample_path();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    auto decoded = track::player::decode_audio_file(path, k_max_frames);
    if (!decoded) {
        const auto *failure =
            std::get_if<track::player::PlayerError::DecodeAudio>(&decoded.error().kind);
        if (failure == nullptr || track::player::to_string(decoded.error()).empty()) {
            std::abort();
        }
        return 0;
    }
    if (decoded->size() > k_max_frames) {
        std::abort();
    }
    for (const float value : *decoded) {
        if (!std::isfinite(value)) {
            std::abort();
        }
    }
    return 0;
}
