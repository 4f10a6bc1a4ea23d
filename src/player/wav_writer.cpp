#include "player/wav_writer.hpp"

#include "base/audio_format.hpp"

#include <fmt/format.h>
#include <sndfile.h>

#include <system_error>
#include <utility>

namespace tunelet::player {

Result<WavWriter, std::string> WavWriter::create(const std::filesystem::path &path) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(base::k_sample_rate);
    info.channels = base::k_channel_count;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return unexpected(
            fmt::format("could not write '{}': {}", path.string(), sf_strerror(nullptr)));
    }
    // The peak chunk carries the time of writing: without it, the same song always gives the
    // same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return WavWriter(file, path);
}

WavWriter::WavWriter(WavWriter &&other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

WavWriter::~WavWriter() {
    if (file_ != nullptr) {
        sf_close(file_);
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

std::string WavWriter::failure(const std::string &reason) const {
    return fmt::format("could not write '{}': {}", path_.string(), reason);
}

Result<void, std::string> WavWriter::write(std::span<const float> samples) {
    const auto frames = static_cast<sf_count_t>(samples.size() / 2);
    if (sf_writef_float(file_, samples.data(), frames) != frames) {
        return unexpected(failure(sf_strerror(file_)));
    }
    return {};
}

Result<void, std::string> WavWriter::finish() {
    const int status = sf_close(std::exchange(file_, nullptr));
    if (status != SF_ERR_NO_ERROR) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        return unexpected(failure(sf_error_number(status)));
    }
    return {};
}

} // namespace tunelet::player
