#pragma once

// A whole song's layers: resolved by name, measured, and rendered in parallel on a pool of
// threads.

#include "base/result.hpp"
#include "song/song.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/effects/apply_effects.hpp"
#include "track/player/layer_render.hpp"
#include "track/player/player_error.hpp"
#include "track/player/render_limits.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tunelet::track::player {

// The song's layers in its order; "unknown layer" names the first that the document lacks.
Result<std::vector<const song::Layer *>, PlayerError> resolve_layers(const DocumentBank &bank,
                                                                     const song::Song &song);

// Every layer rendered with its effects, on a pool of at most as many threads as the machine has
// cores; all threads have finished when this returns. First every layer is flattened and
// measured, and the song `song` is refused when its layers together pass `limits`; only then is
// anything rendered. The buffers come in the layers' order (each is present); when renders fail,
// the error is the one of the first failing layer in that order. Mute and solo are not applied.
Result<std::vector<std::optional<LayerBuffer>>, PlayerError>
render_layers_threaded(std::span<const song::Layer *const> layers, const DocumentBank &bank,
                       const std::optional<std::filesystem::path> &base_dir,
                       const song::Tempo &tempo, const ParameterValues &params,
                       std::string_view song = {},
                       const RenderLimits &limits = RenderLimits::for_machine());

// Every layer planned (samples decoded) with the renderer that will render it, and the song
// refused as `render_layers_threaded` refuses it. The renderers refer to everything passed in.
Result<std::vector<LayerRenderer>, PlayerError>
plan_song(std::span<const song::Layer *const> layers, const DocumentBank &bank,
          const std::optional<std::filesystem::path> &base_dir, const song::Tempo &tempo,
          std::string_view song, const RenderLimits &limits, SampleCache &samples);

// The limits alone, without rendering or decoding anything (samples count nothing here): the
// error a render of the song would meet at its limits, or nothing.
Result<void, PlayerError> check_render_limits(std::span<const song::Layer *const> layers,
                                              const DocumentBank &bank,
                                              const std::optional<std::filesystem::path> &base_dir,
                                              const song::Tempo &tempo, std::string_view song,
                                              const RenderLimits &limits);

// The song's length in beats: its own length when it sets one, else where the last content of
// its layers ends (own notes, motif instances and subtrack instances, without trims or
// overrides). Never an error: what does not exist counts nothing.
float song_length(const DocumentBank &bank, const song::Song &song,
                  std::span<const song::Layer *const> layers);

// The frame at which a song of `beats` ends; 0 for a negative or NaN time.
std::uint64_t song_end_frame(const song::Tempo &tempo, float beats);

} // namespace tunelet::track::player
