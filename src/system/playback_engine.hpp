#pragma once

// The playback engine: every playback handle's queue of sources, its controls and its rate
// conversion, summed into one stereo block at the device's rate. Both outputs drive it: the ALSA
// stream from its audio thread, a period at a time, and the virtual output from its caller.
//
// Real time: the audio side never allocates, frees, locks or waits. Handles and sources are made
// and freed on the control side; they reach the audio side through SPSC rings, and the audio
// side tells the control side it is done with one by setting its `released` flag. `reclaim`
// (which every handle call runs too) frees what has been released. Once the audio side has shut
// down for good, the control side frees everything itself.

#include "base/audio_format.hpp"
#include "base/result.hpp"
#include "base/spsc_ring.hpp"
#include "system/frame_source.hpp"
#include "system/output_errors.hpp"
#include "system/rate_converter.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace tunelet::system {

inline constexpr std::chrono::nanoseconds k_seek_timeout = std::chrono::seconds(1);
// Handles open at once (including dropped ones the audio side has not let go of yet).
inline constexpr std::size_t k_max_handles = 64;

struct EngineSettings {
    // Frames a second of the blocks the engine renders.
    std::uint32_t device_rate = base::k_sample_rate;
    // The most frames between two checks of the controls (the ALSA period).
    std::size_t block_frames = 512;
    // How long a seek waits for the audio side before it gives up.
    std::chrono::nanoseconds seek_timeout = k_seek_timeout;
    // The audio side runs on the control thread (the virtual output): a seek is performed at
    // once instead of waited for.
    bool synchronous = false;
};

class PlaybackEngine;

namespace detail {

struct SourceNode {
    std::unique_ptr<FrameSource> source;
    // audio side: the link of the handle's queue
    SourceNode *next = nullptr;
    // set by the audio side once it is done with the source
    std::atomic<bool> released{false};
};

struct Command {
    enum class Kind : std::uint8_t { append, stop, seek };
    Kind kind = Kind::append;
    SourceNode *node = nullptr;
    double seconds = 0.0;
    std::uint64_t serial = 0;
};

// One handle's state. Its control side is driven by `PlaybackHandle` on the control thread, its
// audio side by the engine; the atomics and the command ring are what the two share.
class HandleState final : private FrameFeed {
public:
    // control thread
    explicit HandleState(PlaybackEngine &engine);
    ~HandleState();
    HandleState(const HandleState &) = delete;
    HandleState &operator=(const HandleState &) = delete;
    // control thread. Fails only when no rate converter can be made.
    Result<void, std::string> init();

    // control thread
    void append(std::unique_ptr<FrameSource> source);
    void stop();
    void set_paused(bool paused) { paused_.store(paused, std::memory_order_release); }
    bool paused() const { return paused_.load(std::memory_order_acquire); }
    void set_speed(float factor) { speed_.store(factor, std::memory_order_release); }
    float speed() const { return speed_.load(std::memory_order_acquire); }
    std::size_t queued() const;
    // control thread. Queues a seek; `seek_done` tells when the audio side has performed it.
    std::uint64_t send_seek(double seconds);
    bool seek_done(std::uint64_t serial) const {
        return seeks_done_.load(std::memory_order_acquire) >= serial;
    }
    // control thread. Pushes commands that found the ring full.
    void flush();
    // control thread. Frees the sources the audio side has finished with (all of them once the
    // audio side has stopped).
    void reclaim_sources(bool audio_running);
    // control thread. The handle is dropped: the audio side drops its sources and lets it go.
    void close();
    bool reclaimable(bool audio_running) const;

    // audio side
    void apply_controls();
    bool close_requested() const { return closed_.load(std::memory_order_acquire); }
    bool audible() const { return !paused_now_ && (head_ != nullptr || engaged_); }
    // audio side. Writes exactly out.size() / 2 frames (silence after the last source).
    void render(std::span<float> out);
    std::span<float> scratch(std::size_t values) { return std::span(scratch_).first(values); }
    // audio side. Drops every source, linked or still in the ring.
    void give_back_all();
    // audio side, its last touch of this handle
    void release() { released_.store(true, std::memory_order_release); }

private:
    std::size_t feed(std::span<float> out) override;
    void submit(const Command &command);
    void link(SourceNode *node);
    void finish(SourceNode *node);
    void finish_head();
    void lower_count(std::size_t sources);
    void settle_ends();
    void drop_all();
    void restart();
    void engage();
    void remember(std::span<const float> played);

    PlaybackEngine &engine_;

    // shared
    std::atomic<bool> paused_{false};
    std::atomic<float> speed_{1.0f};
    std::atomic<bool> closed_{false};
    std::atomic<bool> released_{false};
    std::atomic<std::size_t> queued_{0};
    std::atomic<std::uint64_t> seeks_done_{0};
    base::SpscRing<Command> commands_;

    // control side
    std::deque<Command> overflow_;
    std::vector<std::unique_ptr<SourceNode>> nodes_;
    std::uint64_t seeks_sent_ = 0;
    bool dropped_ = false;

    // audio side
    SourceNode *head_ = nullptr;
    SourceNode *tail_ = nullptr;
    std::unique_ptr<RateConverter> converter_;
    // The converter is in the path: from the first block not at speed 1.0 (or at all, on a
    // device not at 44,100 Hz) until the queue runs dry, a seek or a stop. Going back to the
    // direct path half-way would skip the frames the filter holds, so it stays at ratio 1.
    bool engaged_ = false;
    // Sources that have ended while the converter still holds their last frames: they count as
    // queued until those have played.
    std::size_t unplayed_ends_ = 0;
    bool paused_now_ = false;
    bool direct_ = true;
    double ratio_ = 1.0;
    double factor_ = 1.0;
    std::vector<float> scratch_;
    // The last frames played on the direct path, to prime the converter when it takes over.
    std::vector<float> history_;
    std::size_t history_frames_ = 0;
};

} // namespace detail

class PlaybackEngine {
public:
    // control thread
    explicit PlaybackEngine(const EngineSettings &settings);
    // control thread, once the audio side has stopped calling
    ~PlaybackEngine();
    PlaybackEngine(const PlaybackEngine &) = delete;
    PlaybackEngine &operator=(const PlaybackEngine &) = delete;

    // any thread
    const EngineSettings &settings() const { return settings_; }

    // control thread. A new handle, owned by the engine; give it back with `close`.
    Result<detail::HandleState *, SinkError> connect();
    // control thread. The handle's sources are dropped on the audio side, then it is freed.
    void close(detail::HandleState *handle);
    // control thread. Frees whatever the audio side has finished with.
    void reclaim();

    // audio thread. Mixes every handle into `out` (interleaved stereo at the device rate),
    // applying the pending controls before each block of block_frames. An odd last value is 0.
    void render(std::span<float> out);
    // audio thread. Takes in new handles and applies every handle's pending controls.
    void apply_controls();
    // audio thread, its last call: gives every source back. The engine then counts as stopped
    // and the control side frees everything itself.
    void shut_down();

    // any thread. False once the audio side has shut down.
    bool running() const { return running_.load(std::memory_order_acquire); }
    // any thread. Sources appended and not yet ended or dropped, over all handles.
    std::size_t queued() const;

private:
    friend class detail::HandleState;

    void mix(std::span<float> block);

    EngineSettings settings_;
    std::atomic<bool> running_{true};
    std::atomic<std::size_t> queued_{0};
    base::SpscRing<detail::HandleState *> connects_;

    // control side
    std::vector<std::unique_ptr<detail::HandleState>> handles_;

    // audio side, with room for k_max_handles from the start
    std::vector<detail::HandleState *> active_;
};

} // namespace tunelet::system
