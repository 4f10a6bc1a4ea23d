#include "track/mixer/master_mix.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

namespace tunelet::track::mixer {

namespace {

// A block is mixed in segments of at most this many frames: the output buffer doubles as the
// accumulator, and a short segment keeps it in the first-level cache across the layer passes.
constexpr std::uint64_t k_segment_frames = 256;

// Below this magnitude the soft clipper leaves a value unchanged.
constexpr float k_knee = 0.8f;

// One-pole smoothing per frame: a target jump becomes a glide of about 200 frames.
constexpr float k_smoothing = 0.005f;

float smooth(float volume, float target) {
    return volume + (target - volume) * k_smoothing;
}

// The frame starting at sample index `index` lies whole inside a buffer of `length` values
// (`index + 1 < length`, written so that no index can overflow into a bogus read).
bool has_frame(std::uint64_t index, std::uint64_t length) {
    return length >= 2 && index <= length - 2;
}

// Whole frames left from `index` on; an odd last value never counts.
std::uint64_t frames_left(std::uint64_t index, std::uint64_t length) {
    return index < length ? (length - index) / 2 : 0;
}

// A layer's cursor for sample index `s` of the song: a looping layer shorter than that wraps
// into its own loop; the result never passes the end of the buffer.
std::uint64_t place_cursor(const MixerLayer &layer, std::uint64_t s) {
    const std::uint64_t length = layer.samples.size();
    if (layer.looping && s >= length && layer.loop_start < length) {
        s = layer.loop_start + (s - length) % (length - layer.loop_start);
    }
    return std::min(s, length);
}

bool loops_forever(const MixerLayer &layer) {
    return layer.looping && has_frame(layer.loop_start, layer.samples.size());
}

std::uint32_t bits(float x) {
    return std::bit_cast<std::uint32_t>(x);
}

// Adds `frames` frames of `source` (silence when null) at one volume.
void add_constant(float *out, const float *source, std::uint64_t frames, float volume) {
    const std::uint64_t count = 2 * frames;
    if (source) {
        for (std::uint64_t i = 0; i < count; ++i) {
            out[i] = out[i] + source[i] * volume;
        }
    } else {
        // Silence still goes through the volume: times an infinite one it is not silence.
        const float silence = 0.0f * volume;
        for (std::uint64_t i = 0; i < count; ++i) {
            out[i] = out[i] + silence;
        }
    }
}

// Adds `frames` frames of `source` (silence when null) at a volume per value: `ramp` holds each
// frame's volume twice, for its left and its right value.
void add_ramped(float *out, const float *source, std::uint64_t frames, const float *ramp) {
    const std::uint64_t count = 2 * frames;
    if (source) {
        for (std::uint64_t i = 0; i < count; ++i) {
            out[i] = out[i] + source[i] * ramp[i];
        }
    } else {
        for (std::uint64_t i = 0; i < count; ++i) {
            out[i] = out[i] + 0.0f * ramp[i];
        }
    }
}

// The master stage over a whole segment. Most segments stay below the clipper's knee, where it
// changes nothing: one pass that the compiler can vectorise finds that out, and only a segment
// with a louder value (or a not-a-number) takes the per-sample curve.
void apply_master(float *out, std::uint64_t count, float master) {
    int loud = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        out[i] = out[i] * master;
        loud |= static_cast<int>(!(std::fabs(out[i]) <= k_knee));
    }
    if (loud != 0) {
        for (std::uint64_t i = 0; i < count; ++i) {
            out[i] = soft_clip(out[i]);
        }
    }
}

} // namespace

float soft_clip(float x) {
    constexpr float headroom = 1.0f - k_knee;
    const float magnitude = std::fabs(x);
    if (std::isnan(magnitude)) {
        return 0.0f; // an overflow in the sum (infinities of both signs) is no sound
    }
    if (!(magnitude > k_knee)) {
        return x;
    }
    return std::copysign(k_knee + headroom * std::tanh((magnitude - k_knee) / headroom), x);
}

MasterMix::MasterMix(std::vector<MixerLayer> layers, std::shared_ptr<SharedMix> shared,
                     std::uint64_t start_frame, std::optional<LoopRegion> loop_region,
                     std::optional<std::uint64_t> handoff_at, StingerReceiver stinger_rx,
                     NextMixReceiver next_rx)
    : loop_region_(loop_region), handoff_at_(handoff_at), stinger_rx_(std::move(stinger_rx)),
      next_rx_(std::move(next_rx)), layers_(std::move(layers)), shared_(std::move(shared)),
      position_(start_frame) {
    assert(shared_);
    volumes_.reserve(layers_.size());
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        volumes_.push_back(target_volume(i));
    }
    // Room for every stinger the sender can have in flight: taking one in never allocates.
    stingers_.reserve(stinger_rx_.capacity());
    glides_.resize(layers_.size());
    ramps_.resize(layers_.size() * 2 * k_segment_frames);
    shared_->set_frames(start_frame);
}

void MasterMix::swap(MasterMix &other) noexcept {
    std::swap(loop_region_, other.loop_region_);
    std::swap(handoff_at_, other.handoff_at_);
    stinger_rx_.swap(other.stinger_rx_);
    next_rx_.swap(other.next_rx_);
    layers_.swap(other.layers_);
    volumes_.swap(other.volumes_);
    stingers_.swap(other.stingers_);
    glides_.swap(other.glides_);
    ramps_.swap(other.ramps_);
    shared_.swap(other.shared_);
    std::swap(position_, other.position_);
    std::swap(stalled_, other.stalled_);
}

float MasterMix::target_volume(std::size_t index) const {
    return index < shared_->target_volume_count() ? shared_->target_volume(index) : 1.0f;
}

// Loop region, handoff and end, checked before each frame is mixed. False when the mix ends.
bool MasterMix::begin_frame() {
    for (;;) {
        if (loop_region_) {
            if (position_ >= loop_region_->end_frame) {
                const std::uint64_t s = base::sample_index(loop_region_->start_frame);
                for (MixerLayer &layer : layers_) {
                    layer.cursor = place_cursor(layer, s);
                }
                position_ = loop_region_->start_frame;
            }
            return true;
        }
        if (handoff_at_ && position_ >= *handoff_at_) {
            if (auto next = next_rx_.try_receive()) {
                hand_off(std::move(next));
                // The new mix computes this frame, from its own loop region and handoff on.
                continue;
            }
        }
        if (shared_->hold() || !all_exhausted()) {
            return true;
        }
        // Out of layers: silence until a handoff frame still ahead, otherwise the end.
        return handoff_at_ && position_ < *handoff_at_;
    }
}

bool MasterMix::all_exhausted() const {
    return std::none_of(layers_.begin(), layers_.end(), [](const MixerLayer &layer) {
        return has_frame(layer.cursor, layer.samples.size()) || loops_forever(layer);
    });
}

void MasterMix::hand_off(std::unique_ptr<MasterMix> next) {
    swap(*next);
    // `next` now holds the mix being replaced: nothing more reaches it, and it goes back to the
    // control side through the new mix's channel to be freed there.
    next->stinger_rx_.close();
    next->next_rx_.close();
    next_rx_.give_back(next);
}

void MasterMix::take_stingers() {
    while (auto pending = stinger_rx_.try_receive()) {
        const std::uint64_t delay =
            pending->at_frame > position_ ? pending->at_frame - position_ : 0;
        // Within the reserved room: the sender never has more in flight than the capacity.
        stingers_.push_back(ActiveStinger{{}, delay, 0});
        stingers_.back().samples.swap(pending->samples);
    }
}

// Lets `play` advance every active stinger in order; one for which it returns false has
// finished: its buffer goes back to the control side and the rest keep their order. Entries
// behind `kept` only ever hold emptied buffers, so shrinking the list frees nothing.
template <class Play> void MasterMix::play_stingers(Play play) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < stingers_.size(); ++i) {
        ActiveStinger &stinger = stingers_[i];
        if (!play(stinger)) {
            stinger_rx_.give_back(stinger.samples);
            continue;
        }
        if (kept != i) {
            stingers_[kept].samples.swap(stinger.samples);
            stingers_[kept].delay = stinger.delay;
            stingers_[kept].cursor = stinger.cursor;
        }
        ++kept;
    }
    stingers_.erase(stingers_.begin() + static_cast<std::ptrdiff_t>(kept), stingers_.end());
}

void MasterMix::advance(std::uint64_t frames) {
    position_ = base::saturating_add(position_, frames);
    shared_->set_frames(position_);
}

void MasterMix::seek(double seconds) {
    const std::uint64_t frame = base::frames_from_seconds(seconds);
    const std::uint64_t s = base::sample_index(frame);
    for (MixerLayer &layer : layers_) {
        layer.cursor = place_cursor(layer, s);
    }
    position_ = frame;
    shared_->set_frames(frame);
}

// --- pull ---------------------------------------------------------------------------------
//
// The mix is computed a segment at a time: within a segment nothing can happen that
// `begin_frame` would act on after its first frame, so the per-frame checks run once per
// segment and each layer and stinger is added over the whole segment in one pass. Every output
// value is the result of the same float operations in the same order as frame by frame. The
// shared values (target and master volumes, hold) and the stinger channel are read once per
// segment, which the control side cannot tell apart from its writes landing a little later.

std::size_t MasterMix::pull(std::span<float> out) {
    const std::uint64_t wanted = out.size() / 2;
    std::uint64_t done = 0;
    while (done < wanted) {
        const std::uint64_t frames = render_segment(out.data() + 2 * done, wanted - done);
        if (frames == 0) {
            break;
        }
        done += frames;
    }
    return static_cast<std::size_t>(done);
}

// How many frames, from the current one on, pass no loop end, handoff frame or end of the mix.
std::uint64_t MasterMix::segment_length(std::uint64_t most) const {
    most = std::min(most, k_segment_frames);
    if (loop_region_) {
        return position_ < loop_region_->end_frame
                   ? std::min(most, loop_region_->end_frame - position_)
                   : 1;
    }
    if (handoff_at_) {
        // At or past the handoff frame the next mix is looked for on every frame.
        return position_ < *handoff_at_ ? std::min(most, *handoff_at_ - position_) : 1;
    }
    if (shared_->hold()) {
        return most;
    }
    // The mix can only end at a frame where every layer has run out.
    std::uint64_t alive = 1;
    for (const MixerLayer &layer : layers_) {
        if (loops_forever(layer)) {
            return most;
        }
        alive = std::max(alive, frames_left(layer.cursor, layer.samples.size()));
    }
    return std::min(most, alive);
}

// How many of `most` frames every layer has final from its cursor on. A layer still rendering
// has not wrapped yet (it wraps only at its end), so its cursor only has to stay below its ready
// index; one that has reached it holds the whole mix.
std::uint64_t MasterMix::ready_frames(std::uint64_t most) const {
    for (const MixerLayer &layer : layers_) {
        const std::uint64_t ready = layer.samples.ready();
        if (ready < layer.samples.size()) {
            most = std::min(most, layer.cursor < ready ? (ready - layer.cursor) / 2 : 0);
        }
    }
    return most;
}

std::uint64_t MasterMix::render_segment(float *out, std::uint64_t most) {
    if (!begin_frame()) {
        return 0;
    }
    const std::uint64_t frames = ready_frames(segment_length(most));
    if (frames == 0) {
        // Silence without advancing anything (clock, volumes, stingers): once the layer is
        // ready the music goes on exactly where it was.
        std::fill(out, out + 2 * most, 0.0f);
        shared_->count_stall(most, !stalled_);
        stalled_ = true;
        return most;
    }
    stalled_ = false;
    std::fill(out, out + 2 * frames, 0.0f);
    glide_volumes(frames);
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        mix_layer(i, out, frames);
    }
    take_stingers();
    mix_stingers(out, frames);
    apply_master(out, 2 * frames, shared_->master_volume());
    advance(frames);
    return frames;
}

// The volume of every layer for each frame of the segment. A volume that one smoothing step no
// longer changes stays where it is; the others glide, and their steps are taken for all layers
// side by side, frame by frame, so that the independent chains overlap instead of each one
// waiting on its own previous step.
void MasterMix::glide_volumes(std::uint64_t frames) {
    bool any = false;
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        Glide &glide = glides_[i];
        glide.target = target_volume(i);
        glide.active = bits(smooth(volumes_[i], glide.target)) != bits(volumes_[i]);
        any = any || glide.active;
    }
    if (!any) {
        return;
    }
    // Eight chains at a time in locals, which nothing else can alias.
    constexpr std::size_t k_batch = 8;
    std::size_t next = 0;
    while (next < layers_.size()) {
        std::size_t index[k_batch];
        float volume[k_batch];
        float target[k_batch];
        float *ramp[k_batch];
        std::size_t count = 0;
        for (; next < layers_.size() && count < k_batch; ++next) {
            if (glides_[next].active) {
                index[count] = next;
                volume[count] = volumes_[next];
                target[count] = glides_[next].target;
                ramp[count] = ramps_.data() + next * 2 * k_segment_frames;
                ++count;
            }
        }
        for (std::uint64_t frame = 0; frame < frames; ++frame) {
            for (std::size_t j = 0; j < count; ++j) {
                volume[j] = smooth(volume[j], target[j]);
                ramp[j][2 * frame] = volume[j];
                ramp[j][2 * frame + 1] = volume[j];
            }
        }
        for (std::size_t j = 0; j < count; ++j) {
            volumes_[index[j]] = volume[j];
        }
    }
}

void MasterMix::mix_layer(std::size_t index, float *out, std::uint64_t frames) {
    MixerLayer &layer = layers_[index];
    const float *ramp =
        glides_[index].active ? ramps_.data() + index * 2 * k_segment_frames : nullptr;
    const float volume = volumes_[index];
    const auto add = [&](std::uint64_t at, const float *source, std::uint64_t count) {
        if (ramp) {
            add_ramped(out + 2 * at, source, count, ramp + 2 * at);
        } else {
            add_constant(out + 2 * at, source, count, volume);
        }
    };
    const std::uint64_t length = layer.samples.size();
    std::uint64_t done = 0;
    while (done < frames) {
        if (!has_frame(layer.cursor, length)) {
            if (!loops_forever(layer)) {
                add(done, nullptr, frames - done);
                return;
            }
            layer.cursor = layer.loop_start;
        }
        const std::uint64_t run = std::min(frames - done, frames_left(layer.cursor, length));
        add(done, layer.samples.data() + layer.cursor, run);
        layer.cursor += 2 * run;
        done += run;
    }
}

void MasterMix::mix_stingers(float *out, std::uint64_t frames) {
    play_stingers([&](ActiveStinger &stinger) {
        const std::uint64_t waited = std::min(stinger.delay, frames);
        stinger.delay -= waited;
        if (waited == frames) {
            return true;
        }
        const std::uint64_t run =
            std::min(frames - waited, frames_left(stinger.cursor, stinger.samples.size()));
        const float *source = stinger.samples.data() + stinger.cursor;
        float *target = out + 2 * waited;
        for (std::uint64_t k = 0; k < 2 * run; ++k) {
            target[k] = target[k] + source[k];
        }
        stinger.cursor += 2 * run;
        // A frame of this segment that found nothing left to play is where the stinger ends.
        return waited + run == frames;
    });
}

} // namespace tunelet::track::mixer
