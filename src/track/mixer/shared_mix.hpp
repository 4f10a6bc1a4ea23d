#pragma once

// The block of single-word atomics that the control side and the audio thread share while a
// mix plays. Every field is an independent value: nothing else is published through them, so
// relaxed accesses suffice; each side sees the other's latest write at its next access.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tunelet::track::mixer {

class SharedMix {
public:
    // control thread. Copies the initial target volumes; frames start at 0, hold is off.
    SharedMix(std::span<const float> target_volumes, float master_volume);

    SharedMix(const SharedMix &) = delete;
    SharedMix &operator=(const SharedMix &) = delete;

    // any thread
    std::size_t target_volume_count() const { return target_volume_count_; }
    // any thread. `index` must be below target_volume_count().
    float target_volume(std::size_t index) const {
        return target_volumes_[index].load(std::memory_order_relaxed);
    }
    // control thread. Returns false, changing nothing, when `index` has no target volume.
    bool set_target_volume(std::size_t index, float volume);

    // any thread
    float master_volume() const { return master_volume_.load(std::memory_order_relaxed); }
    // control thread
    void set_master_volume(float volume) {
        master_volume_.store(volume, std::memory_order_relaxed);
    }

    // any thread
    bool hold() const { return hold_.load(std::memory_order_relaxed); }
    // control thread
    void set_hold(bool hold) { hold_.store(hold, std::memory_order_relaxed); }

    // any thread
    std::uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }
    // audio thread (and whoever builds or seeks the mix)
    void set_frames(std::uint64_t frames) { frames_.store(frames, std::memory_order_relaxed); }

    // any thread: how often the mix has had to wait in silence for a layer still rendering,
    // and for how many frames in all.
    std::uint64_t stalls() const { return stalls_.load(std::memory_order_relaxed); }
    std::uint64_t stalled_frames() const { return stalled_frames_.load(std::memory_order_relaxed); }
    // audio thread. `begins` when the mix was playing before these frames of silence.
    void count_stall(std::uint64_t frames, bool begins) {
        if (begins) {
            stalls_.store(stalls_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }
        stalled_frames_.store(stalled_frames_.load(std::memory_order_relaxed) + frames,
                              std::memory_order_relaxed);
    }

private:
    static_assert(std::atomic<float>::is_always_lock_free);
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

    std::unique_ptr<std::atomic<float>[]> target_volumes_;
    std::size_t target_volume_count_;
    std::atomic<float> master_volume_;
    std::atomic<bool> hold_{false};
    // The only fields the audio thread writes: kept off the line the control side writes.
    alignas(64) std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> stalls_{0};
    std::atomic<std::uint64_t> stalled_frames_{0};
};

} // namespace tunelet::track::mixer
