#pragma once

// What entering a song computes before its mix can start: the clamped tempo curve, the parameter
// values, the mixer layers with their first volumes, and where the mix loops or hands over.
// The song player and the offline export share these, so that a file sounds like playback.

#include "song/note/layer.hpp"
#include "song/song.hpp"
#include "track/mixer/master_mix.hpp"
#include "track/mixer/mixer_layer.hpp"
#include "track/player/effects/apply_effects.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tunelet::track::player {

// The song's tempo curve over `length` beats, at `bpm_override` when given. Bounded so that the
// time formula stays finite: bpm at least 1, ratio at least 0.001, span at least 2^-23; a NaN
// takes its bound.
song::Tempo build_tempo(const song::Song &song, std::optional<float> bpm_override, float length);

// The song's defaults with every override written over them.
ParameterValues effective_params(const ParameterValues &song_params,
                                 const ParameterValues &overrides);

// The bound parameter (overrides first, then the song's values, else 0) times the scale, never
// below 0.
float eval_volume_binding(const song::VolumeBinding &binding, const ParameterValues &overrides,
                          const ParameterValues &params);

struct MixerBuild {
    std::vector<mixer::MixerLayer> layers;
    // One per mixer layer: its volume when the song starts.
    std::vector<float> initial_volumes;
    // One per song layer, in song order: its index among the mixer layers, none when it
    // produced no audio.
    std::vector<std::optional<std::size_t>> slots;
};

// Turns the rendered buffers (consumed, one per song layer in song order) into mixer layers
// placed at `start_frame`. A looping layer starts inside its own loop when the start lies
// beyond its buffer.
MixerBuild build_mixer_from(std::span<const song::Layer *const> layers,
                            const ParameterValues &params,
                            std::vector<std::optional<std::vector<float>>> buffers,
                            const song::Tempo &tempo, std::uint64_t start_frame,
                            const ParameterValues &overrides);

// Whether the song loops inside its mix: its only jump is an unconditional jump back into itself
// (`name` is the song's own name), at its own tempo and to a beat before its end (`length`
// beats, before the tempo's clamp).
bool loops_in_mix(const song::Song &song, std::string_view name, float length);

// How the mix of a song ends: a song whose only jump is an unconditional jump back into itself,
// at its own tempo and to a beat before its end, loops inside the mix from that beat to its end
// and never hands over; any other song hands over (or ends) at its end frame.
struct MixBounds {
    std::uint64_t end_frame = 0;
    std::optional<mixer::LoopRegion> loop_region;
    std::optional<std::uint64_t> handoff_at;
};

// `name` is the song's own name; `length` its length in beats before the tempo's clamp.
MixBounds mix_bounds(const song::Song &song, std::string_view name, const song::Tempo &tempo,
                     float length);

} // namespace tunelet::track::player
