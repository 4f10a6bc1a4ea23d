#pragma once

// A whole song's layers: resolved by name, measured, and rendered in parallel, one thread per
// layer.

#include "base/result.hpp"
#include "song/song.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/effects/apply_effects.hpp"
#include "track/player/layer_render.hpp"
#include "track/player/player_error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tunelet::track::player {

// The song's layers in its order; "unknown layer" names the first that the document lacks.
Result<std::vector<const song::Layer *>, PlayerError> resolve_layers(const DocumentBank &bank,
                                                                     const song::Song &song);

// Every layer rendered with its effects, each on its own thread; all threads have finished when
// this returns. The buffers come in the layers' order (each is present); when renders fail, the
// error is the one of the first failing layer in that order. Mute and solo are not applied.
Result<std::vector<std::optional<LayerBuffer>>, PlayerError>
render_layers_threaded(std::span<const song::Layer *const> layers, const DocumentBank &bank,
                       const std::optional<std::filesystem::path> &base_dir,
                       const song::Tempo &tempo, const ParameterValues &params);

// The song's length in beats: its own length when it sets one, else where the last content of
// its layers ends (own notes, motif instances and subtrack instances, without trims or
// overrides). Never an error: what does not exist counts nothing.
float song_length(const DocumentBank &bank, const song::Song &song,
                  std::span<const song::Layer *const> layers);

// The frame at which a song of `beats` ends; 0 for a negative or NaN time.
std::uint64_t song_end_frame(const song::Tempo &tempo, float beats);

} // namespace tunelet::track::player
