#pragma once

// A master mix together with the control side's ends of it, as the song player would hold them.

#include "track/mixer/master_mix.hpp"
#include "track/mixer/wired_mix.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tunelet::track::mixer::mix_test {

struct MixSetup {
    std::vector<MixerLayer> layers;
    // One target volume of 1.0 per layer when empty.
    std::vector<float> target_volumes;
    float master_volume = 1.0f;
    bool hold = false;
    std::uint64_t start_frame = 0;
    std::optional<LoopRegion> loop_region;
    std::optional<std::uint64_t> handoff_at;
    std::size_t stinger_capacity = k_stinger_capacity;

    MixSetup &with_layers(std::vector<MixerLayer> value) {
        layers = std::move(value);
        return *this;
    }
    MixSetup &with_targets(std::vector<float> value) {
        target_volumes = std::move(value);
        return *this;
    }
    MixSetup &with_master(float value) {
        master_volume = value;
        return *this;
    }
    MixSetup &with_hold(bool value = true) {
        hold = value;
        return *this;
    }
    MixSetup &with_start(std::uint64_t value) {
        start_frame = value;
        return *this;
    }
    MixSetup &with_loop(LoopRegion value) {
        loop_region = value;
        return *this;
    }
    MixSetup &with_handoff(std::uint64_t value) {
        handoff_at = value;
        return *this;
    }
    MixSetup &with_stinger_capacity(std::size_t value) {
        stinger_capacity = value;
        return *this;
    }
};

using MixRig = WiredMix;

inline MixRig make_rig(MixSetup setup) {
    if (setup.target_volumes.empty()) {
        setup.target_volumes.assign(setup.layers.size(), 1.0f);
    }
    return wire_mix(MixPlan{std::move(setup.layers), std::move(setup.target_volumes),
                            setup.master_volume, setup.hold, setup.start_frame, setup.loop_region,
                            setup.handoff_at, setup.stinger_capacity});
}

// Values that pass the mix unchanged at unit volumes (exact in float, below the clipper's knee),
// and tell apart every sample of a buffer: base + index / 4096.
inline std::vector<float> ramp(std::size_t values, float base = 0.0f) {
    std::vector<float> samples(values);
    for (std::size_t i = 0; i < values; ++i) {
        samples[i] = base + static_cast<float>(i + 1) / 4096.0f;
    }
    return samples;
}

inline MixerLayer layer(std::vector<float> samples, std::optional<std::uint64_t> loop_start = {},
                        std::uint64_t cursor = 0) {
    return MixerLayer{loop_start.has_value(), loop_start.value_or(0), std::move(samples), cursor};
}

// Pulls of one frame each, the mix's per-frame reference: every shared value and the stinger
// channel are read at every frame. Until the mix ends or `most` samples (whole frames) have come.
inline std::vector<float> pull_frames(MasterMix &mix, std::size_t most) {
    std::vector<float> out;
    float frame[2];
    while (out.size() + 2 <= most && mix.pull(frame) == 1) {
        out.insert(out.end(), frame, frame + 2);
    }
    return out;
}

// True when the mix has ended: a pull finds nothing more.
inline bool ended(MasterMix &mix) {
    float frame[2];
    return mix.pull(frame) == 0;
}

} // namespace tunelet::track::mixer::mix_test
