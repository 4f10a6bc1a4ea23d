#pragma once

// The records the mix plays: rendered layers and stingers, all interleaved stereo PCM. Positions
// inside a buffer are sample indices (2 per frame).

#include "track/mixer/layer_pcm.hpp"

#include <cstdint>
#include <vector>

namespace tunelet::track::mixer {

struct MixerLayer {
    bool looping = false;
    // Where the layer's own loop begins; only read when `looping`.
    std::uint64_t loop_start = 0;
    // Read only below its ready index, which a layer still rendering moves on.
    LayerPcm samples;
    // The next frame to play.
    std::uint64_t cursor = 0;
};

// What the control side queues: a short sound to start at a given mix frame.
struct PendingStinger {
    std::vector<float> samples;
    std::uint64_t at_frame = 0;
};

// A stinger inside the mix, counting down to its first frame and then playing through.
struct ActiveStinger {
    std::vector<float> samples;
    // Frames still to wait before the first frame sounds.
    std::uint64_t delay = 0;
    std::uint64_t cursor = 0;
};

} // namespace tunelet::track::mixer
