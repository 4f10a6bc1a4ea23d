#pragma once

// Writes interleaved stereo 32-bit float WAV files at 44,100 frames per second, block by block.

#include "base/result.hpp"

#include <filesystem>
#include <span>
#include <string>

typedef struct sf_private_tag SNDFILE;

namespace tunelet::player {

class WavWriter {
public:
    // Creates (or truncates) the file. Failures are messages naming the path.
    static Result<WavWriter, std::string> create(const std::filesystem::path &path);

    WavWriter(WavWriter &&other) noexcept;
    WavWriter &operator=(WavWriter &&) = delete;
    // A file that was not finished is removed: a failed export leaves no truncated audio.
    ~WavWriter();

    // `samples` holds whole frames (left, right).
    Result<void, std::string> write(std::span<const float> samples);
    // Completes the header and closes the file.
    Result<void, std::string> finish();

private:
    WavWriter(SNDFILE *file, std::filesystem::path path) : file_(file), path_(std::move(path)) {}

    std::string failure(const std::string &reason) const;

    SNDFILE *file_;
    std::filesystem::path path_;
};

} // namespace tunelet::player
