#pragma once

// Reading document sources. Nothing is ever downloaded and the built-in "std:" library is not
// part of this build, so both kinds of source are refused with a message that says so.

#include "base/result.hpp"
#include "track/format/parse_error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tunelet::track::format {

bool is_std_path(const std::filesystem::path &path);

// The largest document read: far beyond any text written by hand.
inline constexpr std::uint64_t k_max_document_bytes = std::uint64_t{256} << 20;

// Reads a regular file of at most `k_max_document_bytes` as UTF-8 text; a pipe or device is
// refused without waiting on it.
Result<std::string, ParseError> read_source(const std::filesystem::path &path);

// Reads imports: a source that cannot be read is skipped, but the first refused "std:" source
// is remembered so that the load can fail with it afterwards.
class TrackLoader {
public:
    std::optional<std::string> operator()(const std::filesystem::path &path, bool refresh);
    const std::optional<ParseError> &recorded_error() const { return recorded_; }
    // Every source delivered, in the order read.
    const std::vector<std::filesystem::path> &read_paths() const { return read_; }

private:
    std::optional<ParseError> recorded_;
    std::vector<std::filesystem::path> read_;
};

} // namespace tunelet::track::format
