#pragma once

// The master mix: the one audio source a song hands to the output. It plays the song's rendered
// layers side by side at smoothed volumes, adds stingers on top, applies the master volume and a
// soft clipper, and counts frames. It can loop a region of the song and, from a chosen frame on,
// hand over without a gap to the next song's mix once that arrives through its next-mix channel.
//
// Output: interleaved stereo at 44,100 frames per second, pulled in whole frames; the length is
// not known in advance. The mix ends when its
// layers have run out, unless the shared hold flag keeps it going in silence.
//
// Real time: once handed to the output, the mix belongs to the audio thread, which never
// allocates, frees, locks or waits in it. Stingers arrive into room reserved at construction;
// finished stinger buffers go back through the stinger channel and a replaced mix through the
// new mix's next-mix channel (channels.hpp). Whoever drops a mix for good (the output, when a
// playback stops) should do so on a control thread.

#include "base/audio_format.hpp"
#include "track/mixer/channels.hpp"
#include "track/mixer/mixer_layer.hpp"
#include "track/mixer/shared_mix.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tunelet::track::mixer {

// The output never exceeds magnitude 1.0: values above 0.8 in magnitude bend smoothly towards
// it; a not-a-number (infinities of both signs summed) becomes 0.
float soft_clip(float x); // any thread

struct LoopRegion {
    std::uint64_t start_frame = 0;
    std::uint64_t end_frame = 0;
};

class MasterMix {
public:
    // control thread. Position and the shared frames start at `start_frame`; layer volumes start
    // at the shared target volumes (1.0 for a layer beyond them). `shared` must not be null.
    MasterMix(std::vector<MixerLayer> layers, std::shared_ptr<SharedMix> shared,
              std::uint64_t start_frame, std::optional<LoopRegion> loop_region,
              std::optional<std::uint64_t> handoff_at, StingerReceiver stinger_rx,
              NextMixReceiver next_rx);

    // control thread
    MasterMix(MasterMix &&) noexcept = default;
    MasterMix &operator=(MasterMix &&) noexcept = default;

    // audio thread. Fills the first out.size() / 2 frames of `out` (an odd last value is left
    // alone) and returns how many frames it wrote: fewer only when the mix ends on the way, and
    // none from then on.
    std::size_t pull(std::span<float> out);
    // audio thread. Moves every layer and the mix clock to `seconds` (already scaled by the
    // playback speed). Always succeeds; stingers and the smoothed volumes are kept.
    void seek(double seconds);

    // any thread
    static constexpr std::uint16_t channels() { return base::k_channel_count; }
    static constexpr std::uint32_t sample_rate() { return base::k_sample_rate; }
    static constexpr std::optional<std::uint64_t> total_frames() { return std::nullopt; }

    // audio thread: what the mix holds now (after a handoff, the new song's state).
    std::uint64_t position() const { return position_; }
    const std::vector<MixerLayer> &layers() const { return layers_; }
    const std::vector<float> &volumes() const { return volumes_; }
    const std::vector<ActiveStinger> &stingers() const { return stingers_; }
    const std::shared_ptr<SharedMix> &shared() const { return shared_; }

    // audio thread. Exchanges the whole state of two mixes without allocating or freeing.
    void swap(MasterMix &other) noexcept;

private:
    // A layer's volume target for the segment being mixed, and whether its volume still moves.
    struct Glide {
        float target = 1.0f;
        bool active = false;
    };

    bool begin_frame();
    bool all_exhausted() const;
    std::uint64_t segment_length(std::uint64_t most) const;
    std::uint64_t ready_frames(std::uint64_t most) const;
    std::uint64_t render_segment(float *out, std::uint64_t most);
    void glide_volumes(std::uint64_t frames);
    void mix_layer(std::size_t index, float *out, std::uint64_t frames);
    void mix_stingers(float *out, std::uint64_t frames);
    void take_stingers();
    template <class Play> void play_stingers(Play play);
    void hand_off(std::unique_ptr<MasterMix> next);
    void advance(std::uint64_t frames);
    float target_volume(std::size_t index) const;

    std::optional<LoopRegion> loop_region_;
    std::optional<std::uint64_t> handoff_at_;
    StingerReceiver stinger_rx_;
    NextMixReceiver next_rx_;
    std::vector<MixerLayer> layers_;
    std::vector<float> volumes_;
    std::vector<ActiveStinger> stingers_;
    std::shared_ptr<SharedMix> shared_;
    std::uint64_t position_ = 0;
    // Waiting in silence for a layer still rendering.
    bool stalled_ = false;
    // Scratch of the block pull, sized at construction: per layer, its glide and the volume of
    // each value of the segment.
    std::vector<Glide> glides_;
    std::vector<float> ramps_;
};

} // namespace tunelet::track::mixer
