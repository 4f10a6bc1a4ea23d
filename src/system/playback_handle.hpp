#pragma once

// The control side of one playback handle: a queue of sources on the output's mixer with its own
// pause, speed, stop and seek. Sources play one after the other without a gap; every handle
// connected to an output is summed with the others. The handle's own volume is always 1.0:
// loudness is the sources' business.
//
// All calls are for the control thread (one thread at a time). Pause and speed are atomics the
// audio side reads once a period; appends, stops and seeks travel in order through a ring and
// take effect at the next period. Every call also frees the sources the audio side is done with.

#include "base/result.hpp"
#include "system/frame_source.hpp"
#include "system/output_errors.hpp"

#include <cstddef>
#include <memory>

namespace tunelet::system {

class PlaybackEngine;
namespace detail {
class HandleState;
}

class PlaybackHandle {
public:
    // control thread. Dropping a handle (or assigning over it) stops its sources.
    PlaybackHandle(PlaybackHandle &&other) noexcept;
    PlaybackHandle &operator=(PlaybackHandle &&other) noexcept;
    ~PlaybackHandle();
    PlaybackHandle(const PlaybackHandle &) = delete;
    PlaybackHandle &operator=(const PlaybackHandle &) = delete;

    // control thread. Queues `source` behind the others; it plays as soon as they have ended.
    // Once the output has stopped for good, the source is dropped at once.
    void append(std::unique_ptr<FrameSource> source);
    // control thread. While paused the handle gives silence and its source does not advance.
    void pause();
    // control thread
    void resume();
    // control thread
    bool is_paused() const;
    // control thread. Stored as given. The engine plays the source as if its rate were
    // 44,100 Hz times `factor` (at least 1 Hz), so pitch follows speed.
    void set_speed(float factor);
    // control thread
    float speed() const;
    // control thread. Drops every source queued so far, at the next period.
    void stop();
    // control thread. Moves the playing source to `seconds` times the speed factor, on the audio
    // side, and waits for that (at most the output's seek timeout, 1 s by default). With nothing
    // queued there is nothing to move and it succeeds at once. A seek that timed out may still
    // take effect later.
    Result<void, SeekError> seek(double seconds);
    // control thread. Sources appended and not yet ended or dropped; 0 once the output has
    // stopped for good.
    std::size_t queued() const;

private:
    friend class Backend;
    PlaybackHandle(std::shared_ptr<PlaybackEngine> engine, detail::HandleState *state);
    void tidy() const;
    void close();

    std::shared_ptr<PlaybackEngine> engine_;
    detail::HandleState *state_ = nullptr;
};

} // namespace tunelet::system
