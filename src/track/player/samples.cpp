#include "track/player/samples.hpp"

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

float curve_at(std::span<const format::WavePoint> points, float x) {
    if (points.empty()) {
        return 0.0f;
    }
    if (points.size() == 1 || x <= points.front().x) {
        return points.front().y;
    }
    for (std::size_t i = 1; i < points.size(); ++i) {
        const format::WavePoint &q = points[i];
        if (q.x > x) {
            const format::WavePoint &p = points[i - 1];
            const float span = q.x - p.x;
            const float t = span > 0.0f ? (x - p.x) / span : 1.0f;
            return p.curve.between(p.y, q.y, t);
        }
    }
    return points.back().y;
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

std::vector<float> resample_with_volume(const DecodedSample &sample, float rate,
                                        std::span<const format::WavePoint> volume_curve,
                                        std::size_t length, float sound_volume) {
    std::vector<float> out(length, 0.0f);
    const std::size_t n = sample.size();
    if (n == 0) {
        return out;
    }
    const auto total = static_cast<float>(length);
    for (std::size_t i = 0; i < length; ++i) {
        const float position = static_cast<float>(i) * rate;
        const std::size_t k = std::min(saturating_index(position), n - 1);
        const float a = sample[k];
        const float b = k + 1 < n ? sample[k + 1] : a;
        const float v = std::fma(b - a, position - static_cast<float>(k), a);
        const float gain = curve_at(volume_curve, static_cast<float>(i) / total);
        out[i] = (v * gain) * sound_volume;
    }
    return out;
}

} // namespace tunelet::track::player
