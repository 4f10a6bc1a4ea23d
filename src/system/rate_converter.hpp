#pragma once

// The rate conversion of one playback handle: its speed and the device's own rate together. The
// ratio may change from one read to the next without resetting the filter, so a speed change is
// heard without a click. Which converter a handle gets depends only on the device's rate, which
// is fixed for the life of the stream (see create).

#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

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
    // The most frames `prime` takes: enough to fill a filter's left half at any ratio a speed
    // change is likely to start from.
    static constexpr std::size_t k_history_frames = 128;

    // control thread. A converter for a device at `device_rate` that reads `feed`
    // `chunk_frames` at a time. At 44,100 Hz only the speed changes the rate, and the sinc
    // converter of this module does it (fast enough for several handles on one core); at any
    // other rate libsamplerate does. Fails only when libsamplerate cannot make a converter; the
    // text says why.
    static Result<std::unique_ptr<RateConverter>, std::string>
    create(FrameFeed &feed, std::size_t chunk_frames, std::uint32_t device_rate);

    // control thread
    virtual ~RateConverter() = default;

    // audio thread. Forgets all input: the next read starts afresh from the feed.
    virtual void reset() = 0;
    // audio thread. Right after a reset: takes `history` (the last stereo frames played before
    // the converter took over, at most k_history_frames) as the input before the feed's first
    // frame, so that the next read continues those frames without a step.
    virtual void prime(std::span<const float> history) = 0;
    // audio thread. Writes up to out.size() / 2 frames at `ratio` (output rate / input rate,
    // see clamp_ratio) and returns how many. Fewer than asked only once the feed has run dry and
    // the filter has been emptied; reset before the next read then.
    virtual std::size_t read(double ratio, std::span<float> out) = 0;

    // any thread. `ratio` within the range the converters take (1/256 to 256); not-a-number
    // gives the lowest.
    static double clamp_ratio(double ratio);

protected:
    RateConverter() = default;
    RateConverter(const RateConverter &) = default;
    RateConverter &operator=(const RateConverter &) = default;
};

} // namespace tunelet::system
