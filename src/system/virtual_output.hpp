#pragma once

// An output without a device or a thread: the caller pulls the mixed frames itself, and in doing
// so plays the part of the audio thread. The engine, the handles, their controls and the rate
// conversion are those of the ALSA output, at 44,100 Hz stereo; only the timing is the
// caller's. It serves tests and scripted offline playback.
//
// The caller's thread is the audio side, so `pull`, `playing_sources` and every call on the
// handles connected to it must come from one thread. A seek is performed at once, as the next
// period would on ALSA.

#include "system/playback_engine.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tunelet::system {

class VirtualOutput {
public:
    // control thread. `latency_frames` is the latency the output reports, in frames at
    // 44,100 Hz (its "buffer").
    explicit VirtualOutput(std::uint32_t latency_frames = 0);
    // control thread. Handles still connected then count as on a stopped output.
    ~VirtualOutput();
    VirtualOutput(const VirtualOutput &) = delete;
    VirtualOutput &operator=(const VirtualOutput &) = delete;

    // the caller's thread (the audio side). Fills exactly out.size() / 2 frames, silence where
    // nothing plays (and 0 in an odd last value), applying the pending controls first and again
    // every 512 frames, as the audio thread does once a period.
    void pull(std::span<float> out);
    // the caller's thread. Sources still queued over all handles; 0 when nothing is left to play.
    std::size_t playing_sources() const;
    // any thread
    std::uint32_t latency_frames() const { return latency_frames_; }

private:
    friend class SoundSystem;

    std::shared_ptr<PlaybackEngine> engine_;
    std::uint32_t latency_frames_;
};

} // namespace tunelet::system
