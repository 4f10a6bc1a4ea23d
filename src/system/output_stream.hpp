#pragma once

// The output stream: the audio thread that feeds the device. Each period it has the engine mix
// every handle, converts the block to the device's format and writes it; it recovers from an
// underrun or a suspend, and ends for good when the device fails otherwise (a device that
// disappears), after giving every source back to the control side.

#include "base/result.hpp"
#include "system/output_device.hpp"
#include "system/playback_engine.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tunelet::system {

class OutputStream {
public:
    // control thread. Starts the audio thread on `device`, pulling `engine` (whose block must be
    // the device's period). Fails only when no thread can be started.
    static Result<std::unique_ptr<OutputStream>, std::string>
    start(std::unique_ptr<OutputDevice> device, std::shared_ptr<PlaybackEngine> engine);

    // control thread. Stops the audio thread after the period it is writing, then closes the
    // device.
    ~OutputStream();
    OutputStream(const OutputStream &) = delete;
    OutputStream &operator=(const OutputStream &) = delete;

private:
    OutputStream(std::unique_ptr<OutputDevice> device, std::shared_ptr<PlaybackEngine> engine);
    void run();
    bool write_period();

    std::unique_ptr<OutputDevice> device_;
    std::shared_ptr<PlaybackEngine> engine_;
    // Allocated here, before the thread starts: the engine's stereo block, and the period in
    // the device's format (floats, so that a stereo float device is mixed into it directly).
    std::vector<float> mix_;
    std::vector<float> period_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

} // namespace tunelet::system
