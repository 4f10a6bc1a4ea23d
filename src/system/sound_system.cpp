/*
 * Builds the sound output and forwards calls to it. `open` tries an ALSA device and, on any
 * failure, yields a `SoundSystem` with no backend. `open_device` starts a `PlaybackEngine` at the
 * device's rate and period, with an `OutputStream` driving it. `open_virtual` wraps a
 * `VirtualOutput`'s own engine with no stream. `Backend` passes connect, reclaim and the running
 * check to the shared engine, and `SoundSystem` first checks that a backend exists.
 */
#include "system/sound_system.hpp"

#include "system/output_stream.hpp"
#include "system/playback_engine.hpp"

#include <utility>

namespace tunelet::system {

Backend::Backend(DeviceConfig config, std::shared_ptr<PlaybackEngine> engine,
                 std::unique_ptr<OutputStream> stream,
                 std::shared_ptr<VirtualOutput> virtual_output)
    : config_(config), engine_(std::move(engine)), stream_(std::move(stream)),
      virtual_output_(std::move(virtual_output)) {}

Backend::~Backend() = default;
Backend::Backend(Backend &&) noexcept = default;
Backend &Backend::operator=(Backend &&) noexcept = default;

Result<PlaybackHandle, SinkError> Backend::connect() {
    auto state = engine_->connect();
    if (!state) {
        // The engine's error is passed on unchanged; only a successful state becomes a handle.
        return unexpected(std::move(state).error());
    }
    return PlaybackHandle(engine_, *state);
}

void Backend::reclaim() {
    engine_->reclaim();
}

bool Backend::is_running() const {
    return engine_->running();
}

SoundSystem::SoundSystem() = default;
SoundSystem::~SoundSystem() = default;
SoundSystem::SoundSystem(SoundSystem &&) noexcept = default;
SoundSystem &SoundSystem::operator=(SoundSystem &&) noexcept = default;

SoundSystem::SoundSystem(Backend backend) : backend_(std::move(backend)) {}

SoundSystem SoundSystem::open_default() {
    return open(StreamSettings{});
}

SoundSystem SoundSystem::open(const StreamSettings &settings) {
    auto device = open_alsa_device(settings);
    if (!device) {
        // The reason is of no use to anyone: the player only says there is no device.
        return SoundSystem();
    }
    return open_device(std::move(device).value(), settings.seek_timeout);
}

SoundSystem SoundSystem::open_device(std::unique_ptr<OutputDevice> device,
                                     std::chrono::nanoseconds seek_timeout) {
    if (!device) {
        return SoundSystem();
    }
    const DeviceConfig config = device->config();
    // The last setting is false here, where `VirtualOutput` passes true for synchronous: on a
    // device the stream's thread drives the engine.
    auto engine = std::make_shared<PlaybackEngine>(
        EngineSettings{config.sample_rate, config.period_frames, seek_timeout, false});
    auto stream = OutputStream::start(std::move(device), engine);
    // A stream that fails to start leaves no backend; the engine made for it is dropped here.
    if (!stream) {
        return SoundSystem();
    }
    return SoundSystem(Backend(config, std::move(engine), std::move(stream).value(), nullptr));
}

SoundSystem SoundSystem::open_virtual(std::shared_ptr<VirtualOutput> output) {
    if (!output) {
        return SoundSystem();
    }
    DeviceConfig config;
    config.sample_rate = base::k_sample_rate;
    config.channel_count = base::k_channel_count;
    config.sample_format = SampleFormat::float32;
    // The period is the engine's block size, and the buffer is the reported latency, so 4,410
    // latency frames at 44,100 Hz give an `output_latency` of 100 ms.
    config.period_frames = static_cast<std::uint32_t>(output->engine_->settings().block_frames);
    config.buffer_frames = output->latency_frames();
    // The engine pointer is copied out before `output` is moved into the backend in the same call;
    // reading `output->engine_` after the move would go through a null pointer.
    auto engine = output->engine_;
    return SoundSystem(Backend(config, std::move(engine), nullptr, std::move(output)));
}

std::chrono::nanoseconds SoundSystem::output_latency() const {
    return backend_ ? backend_->output_latency() : std::chrono::nanoseconds(0);
}

Result<PlaybackHandle, SinkError> SoundSystem::connect() {
    if (!backend_) {
        return unexpected(SinkError::no_output());
    }
    return backend_->connect();
}

void SoundSystem::reclaim() {
    if (backend_) {
        backend_->reclaim();
    }
}

} // namespace tunelet::system
