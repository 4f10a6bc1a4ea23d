#include "player/wav_writer.hpp"

#include "base/audio_format.hpp"
#include "player/interrupt_cleanup.hpp"

#include <fmt/format.h>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace tunelet::player {

namespace {

std::string os_error_text(int error) {
    return std::generic_category().message(error);
}

// A hidden file beside `path`, so that the final rename stays within one file system.
Result<std::filesystem::path, int> make_temporary(const std::filesystem::path &path) {
    std::filesystem::path pattern = path.parent_path();
    pattern /= fmt::format(".{}.XXXXXX", path.filename().string());
    std::string name = pattern.native();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return unexpected(errno);
    }
    // mkstemp creates the file for its owner alone; the result gets what a new file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    return std::filesystem::path(name);
}

} // namespace

Result<WavWriter, std::string> WavWriter::create(const std::filesystem::path &path) {
    auto temporary = make_temporary(path);
    if (!temporary) {
        return unexpected(fmt::format("could not write '{}': {}", path.string(),
                                      os_error_text(temporary.error())));
    }
    register_temp_file(*temporary);
    SF_INFO info{};
    info.samplerate = static_cast<int>(base::k_sample_rate);
    info.channels = base::k_channel_count;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(temporary->c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        const std::string reason = sf_strerror(nullptr);
        std::error_code ignored;
        std::filesystem::remove(*temporary, ignored);
        unregister_temp_file(*temporary);
        return unexpected(fmt::format("could not write '{}': {}", path.string(), reason));
    }
    // The peak chunk carries the time of writing: without it, the same song always gives the
    // same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return WavWriter(file, path, std::move(*temporary));
}

WavWriter::WavWriter(WavWriter &&other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)) {}

WavWriter::~WavWriter() {
    if (file_ != nullptr) {
        sf_close(file_);
        discard();
    }
}

void WavWriter::discard() {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    unregister_temp_file(temporary_);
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
        discard();
        return unexpected(failure(sf_error_number(status)));
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        discard();
        return unexpected(failure(os_error_text(error)));
    }
    unregister_temp_file(temporary_);
    return {};
}

} // namespace tunelet::player
