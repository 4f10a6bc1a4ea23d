#pragma once

// What the output's audio thread pulls from a playback handle: interleaved stereo float at
// base::k_sample_rate frames a second, whatever the device runs at.

#include "system/output_errors.hpp"

#include <cstddef>
#include <span>

namespace tunelet::system {

class FrameSource {
public:
    virtual ~FrameSource() = default;

    // audio thread. Writes up to out.size() / 2 frames and returns how many it wrote. Fewer than
    // asked means the source has ended: it is then dropped and its handle's queued count falls.
    // (A source that ends exactly where a render does says so by writing 0 frames next time.)
    virtual std::size_t render(std::span<float> out) = 0;
    // audio thread. Moves the source to `seconds`, already multiplied by the handle's speed.
    virtual void seek(double seconds) = 0;
};

} // namespace tunelet::system
