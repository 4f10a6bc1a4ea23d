#pragma once

// One layer of a song rendered to PCM: its placed notes timed against the song's tempo, each
// voiced by the synth and/or a replayed sample, panned and summed into one interleaved stereo
// buffer at 44100 frames per second.

#include "base/result.hpp"
#include "song/note/layer.hpp"
#include "song/song.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/effects/apply_effects.hpp"
#include "track/player/player_error.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace tunelet::track::player {

// Interleaved stereo 32-bit floats, left first.
using LayerBuffer = std::vector<float>;

struct PanGains {
    float left = 0.0f;
    float right = 0.0f;
};

// Constant-power panning over -1 (left) .. 1 (right); a NaN pan is the centre.
PanGains pan_gains(float pan);

// The layer's notes without its effects. A looping layer is exactly its loop long, with the
// notes that reach past it cut there; any other layer ends with the last frame a note wrote.
// `base_dir` is where relative sample paths start.
Result<LayerBuffer, PlayerError> render_layer(const song::Layer &layer, const DocumentBank &bank,
                                              const std::optional<std::filesystem::path> &base_dir,
                                              const song::Tempo &tempo);

// `render_layer`, then the layer's effect chain with the song's parameter values.
Result<LayerBuffer, PlayerError>
render_layer_buffer(const song::Layer &layer, const DocumentBank &bank,
                    const std::optional<std::filesystem::path> &base_dir, const song::Tempo &tempo,
                    const ParameterValues &params);

} // namespace tunelet::track::player
