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
    // Writes into a new temporary file beside `path`, which replaces `path` only when `finish`
    // succeeds: until then a file already at `path` keeps its bytes. A device or pipe at
    // `path` is written directly. The temporary file is
    // removed if the process is interrupted (see `InterruptCleanup`). Failures are messages
    // naming the path.
    static Result<WavWriter, std::string> create(const std::filesystem::path &path);

    WavWriter(WavWriter &&other) noexcept;
    WavWriter &operator=(WavWriter &&) = delete;
    // A file that was not finished is removed: a failed export leaves no truncated audio.
    ~WavWriter();
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    // `samples` holds whole frames (left, right).
    Result<void, std::string> write(std::span<const float> samples);
    // Completes the header, closes the file and puts it in place.
    Result<void, std::string> finish();

private:
    WavWriter(SNDFILE *file, std::filesystem::path path, std::filesystem::path temporary)
        : file_(file), path_(std::move(path)), temporary_(std::move(temporary)) {}

    // Opens `file_path` for writing; messages name `path`.
    static Result<WavWriter, std::string> open(const std::filesystem::path &path,
                                               const std::filesystem::path &file_path);
    std::string failure(const std::string &reason) const;
    void discard();

    SNDFILE *file_;
    std::filesystem::path path_;
    // Empty when the file is written in place.
    std::filesystem::path temporary_;
    // What the temporary file replaces: the path, or the file a link at the path names.
    std::filesystem::path target_;
};

} // namespace tunelet::player
