/*
 * Picks a handle's converter from the device rate alone and bounds the conversion ratio to the
 * range those converters take.
 */
#include "system/rate_converter.hpp"

#include "base/audio_format.hpp"
#include "system/samplerate_converter.hpp"
#include "system/sinc_converter.hpp"

#include <algorithm>
#include <cmath>

namespace tunelet::system {
namespace {

constexpr double k_max_ratio = 256.0;

} // namespace

Result<std::unique_ptr<RateConverter>, std::string>
RateConverter::create(FrameFeed &feed, std::size_t chunk_frames, std::uint32_t device_rate) {
    if (device_rate == base::k_sample_rate) {
        return std::unique_ptr<RateConverter>(std::make_unique<SincConverter>(feed, chunk_frames));
    }
    return SamplerateConverter::create(feed, chunk_frames);
}

double RateConverter::clamp_ratio(double ratio) {
    // Not-a-number would slip through std::clamp's comparisons, so it is handled first.
    if (std::isnan(ratio)) {
        return 1.0 / k_max_ratio;
    }
    // Example: 1000 becomes 256, and 0.001 becomes 1/256.
    return std::clamp(ratio, 1.0 / k_max_ratio, k_max_ratio);
}

} // namespace tunelet::system
