/*
 * Locates, decodes, caches and replays sample audio. load_sample finds or creates a path's cache
 * entry under the cache-wide lock and then decodes under that entry's own lock, so different files
 * decode at the same time while two loads of one file share a single decode. resample_with_volume
 * and resampled_value take their read positions from read_position, which forms i·rate in float
 * below k_float_position_limit and in double from it on, then interpolate linearly between
 * neighbouring values.
 */
#include "track/player/samples.hpp"

#include "synth/waveforms.hpp"
#include "track/player/audio_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tunelet::track::player {

std::filesystem::path resolve_path(const std::optional<std::filesystem::path> &base_dir,
                                   std::string_view path) {
    std::filesystem::path written(path);
    if (!base_dir || written.is_absolute()) {
        return written;
    }
    return *base_dir / written;
}

std::size_t SampleCache::size() const {
    const std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto &[key, entry] : entries_) {
        // A load holds its entry's lock for the whole decode, so size and bytes wait for any
        // decode in progress; the cache lock is always taken before an entry's lock, never the
        // other way round.
        const std::lock_guard entry_lock(entry->mutex);
        count += entry->sample ? 1 : 0;
    }
    return count;
}

std::uint64_t SampleCache::bytes() const {
    const std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const auto &[key, entry] : entries_) {
        const std::lock_guard entry_lock(entry->mutex);
        total += entry->sample ? entry->sample->size() * sizeof(float) : 0;
    }
    return total;
}

Result<SharedSample, PlayerError> load_sample(const std::filesystem::path &path,
                                              SampleCache &cache) {
    std::shared_ptr<SampleCache::Entry> entry;
    {
        const std::lock_guard lock(cache.mutex_);
        // operator[] inserts a null slot for a path not seen before, which is then filled with a
        // new entry.
        auto &slot = cache.entries_[path.native()];
        if (!slot) {
            slot = std::make_shared<SampleCache::Entry>();
        }
        // The shared_ptr copy keeps the entry alive after the cache lock is released below, so the
        // decode runs without blocking loads of other paths.
        entry = slot;
    }
    const std::lock_guard lock(entry->mutex);
    if (entry->sample) {
        return entry->sample;
    }
    // A failure leaves the entry empty, so that a later load tries the file again.
    auto decoded = decode_audio_file(path);
    if (!decoded) {
        // The empty entry stays in the map; size and bytes skip it because its sample is null.
        return unexpected(std::move(decoded.error()));
    }
    entry->sample = std::make_shared<const DecodedSample>(std::move(*decoded));
    return entry->sample;
}

namespace {

// Truncation toward zero with saturation: negative or NaN positions read from the start.
std::size_t saturating_index(float position) {
    // Written as a negated comparison so that NaN, which compares false, falls here together with
    // zero and negative positions.
    if (!(position > 0.0f)) {
        return 0;
    }
    // Positions at or past this bound give the largest index instead of being converted;
    // read_position then clamps it to n - 1.
    if (position >= 18446744073709551616.0f) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(position);
}

// As above, for a double position.
std::size_t saturating_index(double position) {
    if (!(position > 0.0)) {
        return 0;
    }
    if (position >= 18446744073709551616.0) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(position);
}

} // namespace

ReadPosition read_position(std::size_t i, float rate, std::size_t n) {
    // Example: i = 3 at rate 1.5 reads position 4.5, so k = 4 and the fraction is 0.5.
    if (i < k_float_position_limit) {
        const float position = static_cast<float>(i) * rate;
        // n must be at least 1; resample_with_volume makes sure of it by returning zeros for an
        // empty sample.
        const std::size_t k = std::min(saturating_index(position), n - 1);
        // When k is clamped to the last value the fraction can exceed 1, but resampled_value then
        // interpolates between the last value and itself.
        return {k, position - static_cast<float>(k)};
    }
    const double position = static_cast<double>(i) * static_cast<double>(rate);
    const std::size_t k = std::min(saturating_index(position), n - 1);
    return {k, static_cast<float>(position - static_cast<double>(k))};
}

float resampled_value(const DecodedSample &sample, float rate,
                      std::span<const base::WavePoint> volume_curve, std::size_t length,
                      float sound_volume, std::size_t i) {
    const std::size_t n = sample.size();
    const auto [k, fraction] = read_position(i, rate, n);
    const float a = sample[k];
    const float b = k + 1 < n ? sample[k + 1] : a;
    // a + (b - a)·fraction with a single rounding.
    const float v = std::fma(b - a, fraction, a);
    const float gain =
        synth::curve_at(volume_curve, static_cast<float>(i) / static_cast<float>(length));
    return (v * gain) * sound_volume;
}

std::vector<float> resample_with_volume(const DecodedSample &sample, float rate,
                                        std::span<const base::WavePoint> volume_curve,
                                        std::size_t length, float sound_volume) {
    // Zero-filled, so an empty sample gives length values of silence.
    std::vector<float> out(length, 0.0f);
    if (sample.empty()) {
        return out;
    }
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = resampled_value(sample, rate, volume_curve, length, sound_volume, i);
    }
    return out;
}

} // namespace tunelet::track::player
