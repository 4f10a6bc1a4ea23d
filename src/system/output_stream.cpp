#include "system/output_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tunelet::system {
namespace {

bool is_direct(const DeviceConfig &config) {
    return config.sample_format == SampleFormat::float32 && config.channel_count == 2;
}

} // namespace

OutputStream::OutputStream(std::unique_ptr<OutputDevice> device,
                           std::shared_ptr<PlaybackEngine> engine)
    : device_(std::move(device)), engine_(std::move(engine)) {
    const DeviceConfig &config = device_->config();
    const std::size_t frames = config.period_frames;
    if (!is_direct(config)) {
        mix_.resize(2 * frames);
    }
    period_.resize((frames * bytes_per_frame(config) + sizeof(float) - 1) / sizeof(float));
}

Result<std::unique_ptr<OutputStream>, std::string>
OutputStream::start(std::unique_ptr<OutputDevice> device, std::shared_ptr<PlaybackEngine> engine) {
    std::unique_ptr<OutputStream> stream(new OutputStream(std::move(device), std::move(engine)));
    try {
        stream->thread_ = std::thread([raw = stream.get()] { raw->run(); });
    } catch (const std::system_error &error) {
        // Nothing runs the engine: it counts as stopped, so its handles drop what they get.
        stream->engine_->shut_down();
        return unexpected(std::string("cannot start the audio thread: ") + error.what());
    }
    return stream;
}

OutputStream::~OutputStream() {
    running_.store(false, std::memory_order_release);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void OutputStream::run() {
    const DeviceConfig &config = device_->config();
    const std::size_t values = 2 * static_cast<std::size_t>(config.period_frames);
    const bool direct = is_direct(config);
    const std::span<float> block = direct ? std::span(period_).first(values) : std::span(mix_);
    const std::span<std::byte> bytes = std::as_writable_bytes(std::span(period_));
    while (running_.load(std::memory_order_acquire)) {
        engine_->render(block);
        if (!direct) {
            encode_frames(block, config, bytes);
        }
        if (!write_period()) {
            break;
        }
    }
    engine_->shut_down();
}

bool OutputStream::write_period() {
    const std::size_t frames = device_->config().period_frames;
    const std::size_t frame_bytes = bytes_per_frame(device_->config());
    const auto *bytes = reinterpret_cast<const std::byte *>(period_.data());
    std::size_t written = 0;
    // The period is written whole even when the stream is being stopped: the handles have
    // counted what is in it as played.
    while (written < frames) {
        const long result = device_->write(bytes + written * frame_bytes, frames - written);
        if (result >= 0) {
            written += std::min(static_cast<std::size_t>(result), frames - written);
            continue;
        }
        // An underrun, a suspend or a signal: recover and write the rest of the period again.
        // Anything else (the device is gone) ends the stream.
        const bool recoverable = result == -EPIPE || result == -ESTRPIPE || result == -EINTR;
        if (!recoverable || device_->recover(static_cast<int>(result)) < 0) {
            return false;
        }
    }
    return true;
}

} // namespace tunelet::system
