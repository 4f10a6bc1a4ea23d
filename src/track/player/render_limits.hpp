#pragma once

// The bounds a render keeps to, so that an absurd document is refused with a message instead of
// exhausting memory or running for days. Each lies far beyond what music written by hand needs.

#include "base/audio_format.hpp"

#include <cstddef>
#include <cstdint>

namespace tunelet::track::player {

// One hour of audio per layer: 1.27 GB of interleaved stereo floats.
inline constexpr std::uint64_t k_max_layer_frames = std::uint64_t{3600} * base::k_sample_rate;

// Notes and instances one layer may expand into (subtrack chains can multiply them).
inline constexpr std::size_t k_max_placed_items = 500'000;

// Subtrack visits `song_length` makes at most. Only a document with subtrack cycles (which no
// render accepts) can need more than one visit per layer.
inline constexpr std::size_t k_max_length_visits = std::size_t{1} << 20;

// Notes and instances a whole song may expand into, over all its layers.
inline constexpr std::size_t k_max_song_placed_items = 4'000'000;

// Note audio a song may render, summed over every placed note (synth and sample parts, as far
// as its layer keeps them): 200 hours, a few minutes of work on one core.
inline constexpr std::uint64_t k_max_song_note_frames =
    std::uint64_t{200} * 3600 * base::k_sample_rate;

// The bounds of one song render. The memory bound depends on the machine; tests pass their own.
struct RenderLimits {
    // Layer buffers and decoded samples together, in bytes.
    std::uint64_t max_buffer_bytes = 0;
    std::uint64_t max_note_frames = k_max_song_note_frames;
    std::size_t max_placed_items = k_max_song_placed_items;

    // Half of the machine's physical memory.
    static RenderLimits for_machine();
};

} // namespace tunelet::track::player
