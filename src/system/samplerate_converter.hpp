#pragma once

// A rate converter on libsamplerate's callback API, for a device that does not run at the
// sources' rate. libsamplerate glides from the old ratio to the new one across a read without
// resetting its filter.

#include "system/rate_converter.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct SRC_STATE_tag;

namespace tunelet::system {

class SamplerateConverter final : public RateConverter {
public:
    // control thread. Fails only when libsamplerate cannot make a converter; the text says why.
    static Result<std::unique_ptr<RateConverter>, std::string> create(FrameFeed &feed,
                                                                      std::size_t chunk_frames);
    // control thread
    ~SamplerateConverter() override;
    SamplerateConverter(const SamplerateConverter &) = delete;
    SamplerateConverter &operator=(const SamplerateConverter &) = delete;

    // audio thread
    void reset() override;
    // audio thread. Runs the filter at ratio 1 over the history and discards what that gives.
    void prime(std::span<const float> history) override;
    // audio thread
    std::size_t read(double ratio, std::span<float> out) override;

private:
    SamplerateConverter(FrameFeed &feed, std::size_t chunk_frames);
    static long pull(void *self, float **samples);

    FrameFeed &feed_;
    SRC_STATE_tag *state_ = nullptr;
    std::vector<float> input_;
    std::vector<float> discard_;
    std::span<const float> history_;
};

} // namespace tunelet::system
