#pragma once

// The rate conversion of one playback handle: its speed and the device's own rate together, in
// one libsamplerate converter driven through the callback API. The ratio may change from one read
// to the next without resetting the filter (libsamplerate glides from the old ratio to the new
// one across the read), so a speed change is heard without a click.

#include "base/result.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct SRC_STATE_tag;

namespace tunelet::system {

// Where a converter's input comes from.
class FrameFeed {
public:
    // audio thread. Fills up to out.size() / 2 stereo frames and returns how many it wrote;
    // fewer only when there is no more input.
    virtual std::size_t feed(std::span<float> out) = 0;

protected:
    ~FrameFeed() = default;
};

class RateConverter {
public:
    // The most frames `prime` takes: enough to fill the sinc filter's left half at any ratio a
    // speed change is likely to start from.
    static constexpr std::size_t k_history_frames = 128;

    // control thread. The converter reads `feed` `chunk_frames` at a time. Fails only when
    // libsamplerate cannot make a converter; the text says why.
    static Result<std::unique_ptr<RateConverter>, std::string> create(FrameFeed &feed,
                                                                      std::size_t chunk_frames);
    // control thread
    ~RateConverter();
    RateConverter(const RateConverter &) = delete;
    RateConverter &operator=(const RateConverter &) = delete;

    // audio thread. Forgets all input: the next read starts afresh from the feed.
    void reset();
    // audio thread. Right after a reset: runs the filter at ratio 1 over `history` (the last
    // stereo frames played before the converter took over, at most k_history_frames) and
    // discards what that gives, so that the next read continues those frames without a step.
    void prime(std::span<const float> history);
    // audio thread. Writes up to out.size() / 2 frames at `ratio` (output rate / input rate,
    // see clamp_ratio) and returns how many. Fewer than asked only once the feed has run dry and
    // the filter has been emptied; reset before the next read then.
    std::size_t read(double ratio, std::span<float> out);

    // any thread. `ratio` within the range libsamplerate converts (1/256 to 256); not-a-number
    // gives the lowest.
    static double clamp_ratio(double ratio);

private:
    RateConverter(FrameFeed &feed, std::size_t chunk_frames);
    static long pull(void *self, float **samples);

    FrameFeed &feed_;
    SRC_STATE_tag *state_ = nullptr;
    std::vector<float> input_;
    std::vector<float> discard_;
    std::span<const float> history_;
};

} // namespace tunelet::system
