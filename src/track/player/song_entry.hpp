#pragma once

// The one way from a song to its mix: what entering a song computes before its layers are
// rendered (the song, its layers, the clamped tempo curve, the parameter values, where the mix
// loops or hands over), and the mix built from the rendered buffers, wired to its control ends.
// The song player, the next song's preparation and the offline export all go this way, so that
// a file sounds exactly like playback.

#include "base/result.hpp"
#include "song/note/layer.hpp"
#include "song/song.hpp"
#include "track/mixer/layer_pcm.hpp"
#include "track/mixer/master_mix.hpp"
#include "track/mixer/mixer_layer.hpp"
#include "track/mixer/wired_mix.hpp"
#include "track/multisong/track_sections.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/effects/apply_effects.hpp"
#include "track/player/layer_render.hpp"
#include "track/player/player_error.hpp"
#include "track/player/render_limits.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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
                            std::vector<std::optional<mixer::LayerPcm>> buffers,
                            const song::Tempo &tempo, std::uint64_t start_frame,
                            const ParameterValues &overrides);

// Whole buffers as the mix holds them.
std::vector<std::optional<mixer::LayerPcm>>
whole_buffers(std::vector<std::optional<LayerBuffer>> buffers);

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

// A song about to be entered: everything decided before its layers are rendered.
struct SongSetup {
    std::string name;
    const song::Song *song = nullptr;
    // In song order.
    std::vector<const song::Layer *> layers;
    // Beats, before the tempo's clamp.
    float length = 0.0f;
    song::Tempo tempo;
    // The song's values with the overrides written over them.
    ParameterValues params;
    MixBounds bounds;
};

// Finds the song (the first of that name) and resolves its layers: "unknown song" and the
// layers' errors. The bank's document must outlive the setup.
Result<SongSetup, PlayerError> set_up_song(const DocumentBank &bank, std::string_view name,
                                           std::optional<float> bpm_override,
                                           const ParameterValues &overrides);

// The song's layers rendered with its tempo and parameter values, on a pool of threads, once the
// whole song is known to stay within `limits`.
Result<std::vector<std::optional<LayerBuffer>>, PlayerError>
render_song(const SongSetup &setup, const DocumentBank &bank,
            const std::optional<std::filesystem::path> &base_dir,
            const RenderLimits &limits = RenderLimits::for_machine());

// Whether entering the song `name` would pass the render limits, found without rendering:
// the limit's error, or nothing (also when the song fails for another reason).
Result<void, PlayerError>
check_song_limits(const DocumentBank &bank, std::string_view name,
                  const std::optional<std::filesystem::path> &base_dir,
                  const RenderLimits &limits = RenderLimits::for_machine());

// `check_song_limits` for every song the document can enter, in document order: the first
// song's limit error, or nothing.
Result<void, PlayerError>
check_document_limits(const multisong::TrackSections &sections,
                      const std::optional<std::filesystem::path> &base_dir,
                      const RenderLimits &limits = RenderLimits::for_machine());

struct SongMix {
    // No mix (and no control ends) when no layer produced audio.
    std::optional<mixer::WiredMix> wired;
    // One per song layer, in song order: its index among the mix's layers.
    std::vector<std::optional<std::size_t>> slots;
    // One per mixer layer: its volume at the start.
    std::vector<float> volumes;
};

// The mix of the rendered song from `start_frame` on, at `master_volume`. A song that hands over
// holds its mix (silence past its last layer) until the control side lets it end. With
// `silent_start` every layer starts at volume 0, to be faded in by setting its target to
// `volumes`.
SongMix build_song_mix(const SongSetup &setup, std::vector<std::optional<mixer::LayerPcm>> buffers,
                       std::uint64_t start_frame, const ParameterValues &overrides,
                       float master_volume, bool silent_start = false);

} // namespace tunelet::track::player
