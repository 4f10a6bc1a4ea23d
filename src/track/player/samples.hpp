#pragma once

// Recorded audio that sounds play: where a sample file is, its decoded form shared by every note
// of a layer render, and its replay at another speed under a volume curve.

#include "base/result.hpp"
#include "track/format/values.hpp"
#include "track/player/player_error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tunelet::track::player {

// Mono 32-bit floats at 44100 frames per second, read-only once decoded.
using DecodedSample = std::vector<float>;
using SharedSample = std::shared_ptr<const DecodedSample>;

// Decoded samples keyed by the resolved path, shared by every layer of one song render, so that
// a file is decoded once however many layers play it. The key is the path's exact bytes, so two
// files whose names differ only in bytes that are not UTF-8 are still two samples. Any thread.
class SampleCache {
public:
    // Decoded samples held (a failed decode holds none).
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // What the decoded samples take, in bytes.
    std::uint64_t bytes() const;

private:
    friend Result<SharedSample, PlayerError> load_sample(const std::filesystem::path &path,
                                                         SampleCache &cache);
    // One per path; its own lock keeps a second layer waiting for the first one's decode
    // rather than decoding the file again.
    struct Entry {
        std::mutex mutex;
        SharedSample sample;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

// A relative path is taken from the document's directory when there is one; an absolute path,
// or any path without a directory, is used as written.
std::filesystem::path resolve_path(const std::optional<std::filesystem::path> &base_dir,
                                   std::string_view path);

// Decodes the file once per cache; a failure is not cached. A file with no audio in it gives
// an empty sample.
Result<SharedSample, PlayerError> load_sample(const std::filesystem::path &path,
                                              SampleCache &cache);

// Replays `sample` at `rate` (2 is an octave up, in half the time) with linear interpolation,
// times the volume curve (evaluated over 0..1 of the output) and the sound's volume. Gives exactly
// `length` values; the read position stops at the last input value. The caller bounds
// `length` (it is allocated whole).
std::vector<float> resample_with_volume(const DecodedSample &sample, float rate,
                                        std::span<const base::WavePoint> volume_curve,
                                        std::size_t length, float sound_volume);

// Where value `i` of a replay at `rate` reads an `n`-value sample: the index of the first of the
// two values it interpolates (never past the last), and how far it lies towards the second.
// Below this index the position is the float product i·rate, as it always has been; from it on,
// where a float no longer holds every index, the product is formed in double precision.
inline constexpr std::size_t k_float_position_limit = std::size_t{1} << 24;
struct ReadPosition {
    std::size_t index;
    float fraction;
};
ReadPosition read_position(std::size_t i, float rate, std::size_t n);

// Value `i` of that replay alone, for a caller that mixes it without holding it whole. The
// sample must not be empty.
float resampled_value(const DecodedSample &sample, float rate,
                      std::span<const base::WavePoint> volume_curve, std::size_t length,
                      float sound_volume, std::size_t i);

} // namespace tunelet::track::player
