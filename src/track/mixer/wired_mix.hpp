#pragma once

// A master mix wired to its control ends: the shared block of atomics and the senders of its two
// channels, as whoever starts a mix holds them. The one place that builds a `MasterMix`, so that
// every mix starts the same way.

#include "track/mixer/channels.hpp"
#include "track/mixer/master_mix.hpp"
#include "track/mixer/mixer_layer.hpp"
#include "track/mixer/shared_mix.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tunelet::track::mixer {

// What a mix starts with.
struct MixPlan {
    std::vector<MixerLayer> layers;
    // The layers' first target volumes (1.0 for a layer beyond them).
    std::vector<float> target_volumes;
    float master_volume = 1.0f;
    // Keep going in silence once every layer has run out, until the control side clears it.
    bool hold = false;
    std::uint64_t start_frame = 0;
    std::optional<LoopRegion> loop_region;
    std::optional<std::uint64_t> handoff_at;
    std::size_t stinger_capacity = k_stinger_capacity;
};

struct WiredMix {
    // Heap-allocated: it is appended to an output or sent to a running mix as it is.
    std::unique_ptr<MasterMix> mix;
    std::shared_ptr<SharedMix> shared;
    StingerSender stinger_tx;
    NextMixSender mix_tx;
};

// control thread
WiredMix wire_mix(MixPlan plan);

} // namespace tunelet::track::mixer
