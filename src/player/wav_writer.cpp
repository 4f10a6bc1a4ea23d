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
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A device or a pipe (/dev/null, a FIFO) is written as it is: renaming a file over it would
    // replace it.
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return open(path, path);
    }
    // Through a link, the file it names is replaced, not the link.
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(path, error)) {
        if (auto resolved = std::filesystem::canonical(path, error); !error) {
            target = resolved;
        }
    }
    auto temporary = make_temporary(target);
    if (!temporary) {
        return unexpected(fmt::format("could not write '{}': {}", path.string(),
                                      os_error_text(temporary.error())));
    }
    register_temp_file(*temporary);
    auto writer = open(path, *temporary);
    if (!writer) {
        std::error_code ignored;
        std::filesystem::remove(*temporary, ignored);
        unregister_temp_file(*temporary);
        return writer;
    }
    writer->target_ = std::move(target);
    return writer;
}

Result<WavWriter, std::string> WavWriter::open(const std::filesystem::path &path,
                                               const std::filesystem::path &file_path) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(base::k_sample_rate);
    info.channels = base::k_channel_count;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(file_path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return unexpected(
            fmt::format("could not write '{}': {}", path.string(), sf_strerror(nullptr)));
    }
    // The peak chunk carries the time of writing: without it, the same song always gives the
    // same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return WavWriter(file, path, file_path == path ? std::filesystem::path() : file_path);
}

WavWriter::WavWriter(WavWriter &&other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)), target_(std::move(other.target_)) {}

WavWriter::~WavWriter() {
    if (file_ != nullptr) {
        sf_close(file_);
        discard();
    }
}

void WavWriter::discard() {
    if (temporary_.empty()) {
        return; // written in place: a device or a pipe
    }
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
    if (temporary_.empty()) {
        return {};
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        return unexpected(failure(os_error_text(error)));
    }
    unregister_temp_file(temporary_);
    return {};
}

} // namespace tunelet::player
