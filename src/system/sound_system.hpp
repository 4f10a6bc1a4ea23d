#pragma once

// The sound output, opened once at start and kept for the whole run. A `SoundSystem` always
// exists; it holds a `Backend` only when an output could be opened, and everything that plays
// checks for that. Each song connects a playback handle of its own to the backend's mixer.

#include "base/result.hpp"
#include "system/alsa_device.hpp"
#include "system/device_format.hpp"
#include "system/output_device.hpp"
#include "system/output_errors.hpp"
#include "system/playback_handle.hpp"
#include "system/virtual_output.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace tunelet::system {

class PlaybackEngine;
class OutputStream;

// The open output: the configuration the device took, and the stream with its mixer.
class Backend {
public:
    // control thread. Stops the audio thread and closes the device.
    ~Backend();
    Backend(Backend &&) noexcept;
    Backend &operator=(Backend &&) noexcept;

    // any thread
    const DeviceConfig &config() const { return config_; }
    // any thread. Buffer frames over the device rate (zero when the device chose the buffer).
    std::chrono::nanoseconds output_latency() const { return system::output_latency(config_); }
    // control thread. A new handle on the mixer, summed with the others.
    Result<PlaybackHandle, SinkError> connect();
    // control thread. Frees the sources and dropped handles the audio side is done with.
    void reclaim();
    // any thread. False once the audio thread has ended for good (the device failed).
    bool is_running() const;

private:
    friend class SoundSystem;
    Backend(DeviceConfig config, std::shared_ptr<PlaybackEngine> engine,
            std::unique_ptr<OutputStream> stream, std::shared_ptr<VirtualOutput> virtual_output);

    DeviceConfig config_;
    // Declared before the stream, so that the stream (and its thread) goes first.
    std::shared_ptr<PlaybackEngine> engine_;
    std::unique_ptr<OutputStream> stream_;
    std::shared_ptr<VirtualOutput> virtual_output_;
};

class SoundSystem {
public:
    // No output at all.
    SoundSystem();
    ~SoundSystem();
    SoundSystem(SoundSystem &&) noexcept;
    SoundSystem &operator=(SoundSystem &&) noexcept;

    // control thread. ALSA's "default" device with our buffer of 4 periods of 512 frames.
    // Never fails: without a usable device the result has no backend.
    static SoundSystem open_default();
    // control thread. The same with another device name, buffer or seek timeout.
    static SoundSystem open(const StreamSettings &settings);
    // control thread. A stream on a device opened elsewhere (tests hand in stand-ins).
    static SoundSystem open_device(std::unique_ptr<OutputDevice> device,
                                   std::chrono::nanoseconds seek_timeout = k_seek_timeout);
    // control thread. A backend whose device is `output`; none when it is null.
    static SoundSystem open_virtual(std::shared_ptr<VirtualOutput> output);

    // any thread
    bool has_backend() const { return backend_.has_value(); }
    // any thread. Null without a backend.
    const Backend *backend() const { return backend_ ? &*backend_ : nullptr; }
    // any thread. Zero without a backend.
    std::chrono::nanoseconds output_latency() const;
    // control thread. Fails without a backend.
    Result<PlaybackHandle, SinkError> connect();
    // control thread. Frees what the audio side has given back (handle calls do this too).
    void reclaim();

private:
    explicit SoundSystem(Backend backend);

    std::optional<Backend> backend_;
};

} // namespace tunelet::system
