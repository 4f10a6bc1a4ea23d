#pragma once

// The device end of the output stream: an open ALSA PCM, or a stand-in in tests.

#include "system/device_format.hpp"

#include <cstddef>

namespace tunelet::system {

class OutputDevice {
public:
    virtual ~OutputDevice() = default;

    // any thread. What the device was opened with; it does not change.
    virtual const DeviceConfig &config() const = 0;
    // audio thread. Writes up to `frames` frames in the device's format from `data` and returns
    // how many it wrote, or a negative errno. Waits while the device is full: a return of 0
    // comes only after waiting for room, never at once again and again.
    virtual long write(const void *data, std::size_t frames) = 0;
    // audio thread. After `write` failed with `error`: 0 once the device can be written again,
    // a negative errno when it cannot.
    virtual int recover(int error) = 0;
};

} // namespace tunelet::system
