#include "system/samplerate_converter.hpp"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace tunelet::system {
namespace {

constexpr int k_channels = 2;
// Good quality without the cost of the best: about 97 dB of signal to noise over 90 % of the
// band. ALSA's own converter is linear; this is why the device is asked not to resample.
constexpr int k_quality = SRC_SINC_MEDIUM_QUALITY;

} // namespace

SamplerateConverter::SamplerateConverter(FrameFeed &feed, std::size_t chunk_frames)
    : feed_(feed), input_(k_channels * std::max<std::size_t>(chunk_frames, 1)),
      discard_(k_channels * k_history_frames) {}

Result<std::unique_ptr<RateConverter>, std::string>
SamplerateConverter::create(FrameFeed &feed, std::size_t chunk_frames) {
    std::unique_ptr<SamplerateConverter> converter(new SamplerateConverter(feed, chunk_frames));
    int error = 0;
    converter->state_ = src_callback_new(&SamplerateConverter::pull, k_quality, k_channels, &error,
                                         converter.get());
    if (converter->state_ == nullptr) {
        return unexpected(std::string(src_strerror(error)));
    }
    return converter;
}

SamplerateConverter::~SamplerateConverter() {
    if (state_ != nullptr) {
        src_delete(state_);
    }
}

void SamplerateConverter::reset() {
    src_reset(state_);
    history_ = {};
}

void SamplerateConverter::prime(std::span<const float> history) {
    history_ = history.first(std::min(history.size(), discard_.size()) / k_channels * k_channels);
    // At ratio 1 each output frame is one input frame further on, so discarding as many frames
    // as the history holds leaves the converter exactly at the first frame after it.
    src_set_ratio(state_, 1.0);
    long left = static_cast<long>(history_.size() / k_channels);
    while (left > 0) {
        const long got = src_callback_read(state_, 1.0, left, discard_.data());
        if (got <= 0) {
            break;
        }
        left -= got;
    }
    history_ = {};
}

std::size_t SamplerateConverter::read(double ratio, std::span<float> out) {
    const long frames = static_cast<long>(out.size() / k_channels);
    if (frames == 0) {
        return 0;
    }
    const long got = src_callback_read(state_, clamp_ratio(ratio), frames, out.data());
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

long SamplerateConverter::pull(void *self, float **samples) {
    auto &converter = *static_cast<SamplerateConverter *>(self);
    *samples = converter.input_.data();
    // The history first, then the feed. The data handed out stays in input_ until libsamplerate
    // has used all of it: it only asks again once it has.
    if (!converter.history_.empty()) {
        const std::size_t values = std::min(converter.history_.size(), converter.input_.size());
        std::copy_n(converter.history_.begin(), values, converter.input_.begin());
        converter.history_ = converter.history_.subspan(values);
        return static_cast<long>(values / k_channels);
    }
    return static_cast<long>(converter.feed_.feed(converter.input_));
}

} // namespace tunelet::system
