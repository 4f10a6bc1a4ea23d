#pragma once

// A song whose mix may play while its layers are still rendering. Every layer is planned and
// the song checked against its limits first (the errors come back before anything plays), then
// each buffer is allocated at its final size and rendered on background threads, a step at a
// time and always the layer furthest behind first, so that all layers become final from the
// front together. The mix reads each buffer only below its ready index (mixer::PcmStore).

#include "base/result.hpp"
#include "track/mixer/layer_pcm.hpp"
#include "track/multisong/track_sections.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/player_error.hpp"
#include "track/player/render_limits.hpp"
#include "track/player/song_entry.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tunelet::track::player {

// A song starts once every layer is final this far past its start frame: about 0.19 s, four
// times the output's buffer, so the first periods never wait while the render threads (which run
// many times faster than real time) settle in; small enough to be rendered in milliseconds.
inline constexpr std::uint64_t k_start_margin_frames = 8192;

// Waits until every background render (song renders, next songs, reloads) has finished. This is
// for whoever ends a process and wants nothing left running.
void wait_for_background_renders();

// Counts a thread that renders in the background for `wait_for_background_renders`, from its
// construction to its end.
class BackgroundRender {
public:
    BackgroundRender();
    BackgroundRender(const BackgroundRender &) = delete;
    BackgroundRender &operator=(const BackgroundRender &) = delete;
    ~BackgroundRender();
};

class SongStream {
public:
    // Plans and checks the song `setup` describes (its layers' errors and the song's limits, as
    // `render_song` meets them) and starts rendering it in the background. `sections` holds
    // the song; `keep_alive` keeps it (and everything `setup` points into) alive for as long as
    // the render runs.
    static Result<std::shared_ptr<SongStream>, PlayerError>
    start(std::shared_ptr<const void> keep_alive, const multisong::TrackSections &sections,
          const SongSetup &setup, std::optional<std::filesystem::path> base_dir,
          const RenderLimits &limits = RenderLimits::for_machine());

    SongStream(const SongStream &) = delete;
    SongStream &operator=(const SongStream &) = delete;
    ~SongStream();

    // One per song layer, in song order, as `build_song_mix` takes them: none for a layer
    // without audio.
    std::vector<std::optional<mixer::LayerPcm>> buffers() const;

    // Waits until every layer is final up to `frame` (or as a whole), the render has failed
    // (its first error, in song order; the failed layer stays unfinished, so a mix of it waits
    // in silence from there), or it was cancelled.
    Result<void, PlayerError> wait_ready(std::uint64_t frame);
    // Waits until every layer is final as a whole (or the render has failed or been cancelled).
    Result<void, PlayerError> wait_finished();
    // Whether every layer is final up to `frame`, without waiting.
    bool ready(std::uint64_t frame) const;
    // Whether every layer is rendered whole.
    bool finished() const;

    // Stops rendering at the next step. A mix still reading the buffers waits in silence where
    // they end: it is being dropped, and half-rendered frames must not reach the output.
    void cancel();

    // For tests: from now on, render steps (of every song) wait until they are allowed, `steps`
    // more of them (none when given 0); nothing (the default) lifts the gate. A test holds a
    // render at a known place this way, as a slow machine would.
    static void gate_steps(std::optional<std::uint64_t> steps);

    struct State;

private:
    explicit SongStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

// A stream held on behalf of the mix that plays it: dropping it cancels the render, so that a
// song nobody will hear stops taking the machine's time.
class OwnedStream {
public:
    OwnedStream() = default;
    explicit OwnedStream(std::shared_ptr<SongStream> stream) : stream_(std::move(stream)) {}
    OwnedStream(OwnedStream &&other) noexcept : stream_(std::move(other.stream_)) {}
    OwnedStream &operator=(OwnedStream &&other) noexcept {
        if (this != &other) {
            reset();
            stream_ = std::move(other.stream_);
        }
        return *this;
    }
    ~OwnedStream() { reset(); }

    void reset() {
        if (stream_) {
            stream_->cancel();
            stream_.reset();
        }
    }
    SongStream *operator->() const { return stream_.get(); }
    SongStream &operator*() const { return *stream_; }
    explicit operator bool() const { return stream_ != nullptr; }

private:
    std::shared_ptr<SongStream> stream_;
};

} // namespace tunelet::track::player
