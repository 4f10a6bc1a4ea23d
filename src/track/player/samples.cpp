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

Result<SharedSample, PlayerError> load_sample(const std::filesystem::path &path,
                                              SampleCache &cache) {
    const std::string &key = path.native();
    if (const auto found = cache.find(key); found != cache.end()) {
        return found->second;
    }
    auto decoded = decode_audio_file(path);
    if (!decoded) {
        return unexpected(std::move(decoded.error()));
    }
    SharedSample sample = std::make_shared<const DecodedSample>(std::move(*decoded));
    cache.emplace(key, sample);
    return sample;
}

namespace {

// Truncation toward zero with saturation: negative or NaN positions read from the start.
std::size_t saturating_index(float position) {
    if (!(position > 0.0f)) {
        return 0;
    }
    if (position >= 18446744073709551616.0f) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(position);
}

} // namespace

float resampled_value(const DecodedSample &sample, float rate,
                      std::span<const base::WavePoint> volume_curve, std::size_t length,
                      float sound_volume, std::size_t i) {
    const std::size_t n = sample.size();
    const float position = static_cast<float>(i) * rate;
    const std::size_t k = std::min(saturating_index(position), n - 1);
    const float a = sample[k];
    const float b = k + 1 < n ? sample[k + 1] : a;
    const float v = std::fma(b - a, position - static_cast<float>(k), a);
    const float gain =
        synth::curve_at(volume_curve, static_cast<float>(i) / static_cast<float>(length));
    return (v * gain) * sound_volume;
}

std::vector<float> resample_with_volume(const DecodedSample &sample, float rate,
                                        std::span<const base::WavePoint> volume_curve,
                                        std::size_t length, float sound_volume) {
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
