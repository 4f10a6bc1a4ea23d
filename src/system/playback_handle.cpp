/*
 * Wraps one engine-owned HandleState for the control thread, keeping the engine alive through a
 * shared_ptr and handing the state back through the engine's close when dropped. Calls that change
 * or read the queue first run tidy, which pushes overflowed commands and frees finished sources.
 * seek sends a numbered command and polls for its answer. On a synchronous engine it runs the
 * engine's apply_controls itself instead of sleeping.
 */
#include "system/playback_handle.hpp"

#include "system/playback_engine.hpp"

#include <chrono>
#include <thread>
#include <utility>

namespace tunelet::system {
namespace {

// How often a waiting seek looks for the audio side's answer: far below a period.
constexpr std::chrono::microseconds k_seek_poll{500};

} // namespace

PlaybackHandle::PlaybackHandle(std::shared_ptr<PlaybackEngine> engine, detail::HandleState *state)
    : engine_(std::move(engine)), state_(state) {}

// The moved-from handle is left with no state, so its destructor and close do nothing to the
// engine.
PlaybackHandle::PlaybackHandle(PlaybackHandle &&other) noexcept
    : engine_(std::move(other.engine_)), state_(std::exchange(other.state_, nullptr)) {}

PlaybackHandle &PlaybackHandle::operator=(PlaybackHandle &&other) noexcept {
    // close drops this handle's own sources before it takes over the other's.
    if (this != &other) {
        close();
        engine_ = std::move(other.engine_);
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

PlaybackHandle::~PlaybackHandle() {
    close();
}

void PlaybackHandle::close() {
    if (state_ != nullptr) {
        engine_->close(std::exchange(state_, nullptr));
    }
    // The engine pointer is released even without state, so a closed handle no longer keeps the
    // engine alive.
    engine_.reset();
}

void PlaybackHandle::tidy() const {
    state_->flush();
    engine_->reclaim();
}

void PlaybackHandle::append(std::unique_ptr<FrameSource> source) {
    if (state_ == nullptr) {
        return;
    }
    tidy();
    state_->append(std::move(source));
}

void PlaybackHandle::pause() {
    if (state_ != nullptr) {
        state_->set_paused(true);
    }
}

void PlaybackHandle::resume() {
    if (state_ != nullptr) {
        state_->set_paused(false);
    }
}

bool PlaybackHandle::is_paused() const {
    return state_ != nullptr && state_->paused();
}

void PlaybackHandle::set_speed(float factor) {
    if (state_ != nullptr) {
        state_->set_speed(factor);
    }
}

float PlaybackHandle::speed() const {
    return state_ != nullptr ? state_->speed() : 1.0f;
}

void PlaybackHandle::stop() {
    if (state_ == nullptr) {
        return;
    }
    tidy();
    state_->stop();
}

Result<void, SeekError> PlaybackHandle::seek(double seconds) {
    if (state_ == nullptr) {
        return {};
    }
    tidy();
    // Checked after tidy, which frees everything once the engine has stopped.
    if (!engine_->running()) {
        return unexpected(SeekError::output_stopped());
    }
    // The count includes sources that have ended but whose last frames the converter still holds.
    if (state_->queued() == 0) {
        return {};
    }
    const std::uint64_t serial = state_->send_seek(seconds);
    const EngineSettings &settings = engine_->settings();
    const auto deadline = std::chrono::steady_clock::now() + settings.seek_timeout;
    for (;;) {
        state_->flush();
        if (settings.synchronous) {
            // This thread is the audio side: perform the seek now, as the next period would.
            engine_->apply_controls();
        }
        // Checking done before running and the deadline means a seek already performed still
        // succeeds even if the stream stopped or time ran out meanwhile.
        if (state_->seek_done(serial)) {
            return {};
        }
        if (!engine_->running()) {
            return unexpected(SeekError::output_stopped());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return unexpected(SeekError::timed_out());
        }
        // The synchronous engine loops without sleeping, since its own apply_controls just
        // performed the seek.
        if (!settings.synchronous) {
            std::this_thread::sleep_for(k_seek_poll);
        }
    }
}

std::size_t PlaybackHandle::queued() const {
    if (state_ == nullptr) {
        return 0;
    }
    tidy();
    return state_->queued();
}

} // namespace tunelet::system
