#pragma once

// Opening an ALSA PCM for the output stream, with a buffer size of our own choosing: a device's
// default can be anything (a null or file sink offers hours of buffer in one-frame periods), and
// the latency the song player subtracts has to be known.

#include "base/result.hpp"
#include "system/output_device.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tunelet::system {

struct StreamSettings {
    std::string device = "default";
    // 4 periods of 512 frames: 46 ms at 44,100 Hz, a period of 11.6 ms between control checks.
    std::uint32_t period_frames = 512;
    std::uint32_t period_count = 4;
    std::chrono::nanoseconds seek_timeout = std::chrono::seconds(1);
};

// control thread. Opens `settings.device` for playback and asks for 32-bit float stereo at
// 44,100 Hz with ALSA's own resampling off; where the device cannot, it takes the nearest rate
// and channel count (and 32- or 16-bit integers for a device without float), which the engine
// and the stream convert to. ALSA's error messages are silenced for the whole process, so that
// it never prints into the terminal. The error text says what failed.
Result<std::unique_ptr<OutputDevice>, std::string> open_alsa_device(const StreamSettings &settings);

} // namespace tunelet::system
