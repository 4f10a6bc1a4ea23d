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
#include "track/player/samples.hpp"

#include <cstddef>
#include <cstdint>

#include <filesystem>
#include <memory>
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
// The same with samples decoded through `samples`, which other layers of the song share.
Result<LayerBuffer, PlayerError>
render_layer_buffer(const song::Layer &layer, const DocumentBank &bank,
                    const std::optional<std::filesystem::path> &base_dir, const song::Tempo &tempo,
                    const ParameterValues &params, SampleCache &samples);

// What rendering a layer will take, known before anything is rendered.
struct LayerPlan {
    // The buffer's length.
    std::uint64_t frames = 0;
    // Note audio to synthesise or replay, over all its placed notes, as far as the layer keeps it.
    std::uint64_t note_frames = 0;
    std::size_t placed = 0;
};

// Flattens and measures the layer, meeting the errors its render would meet first. Without
// `load_samples`, sample parts are neither decoded nor counted.
Result<LayerPlan, PlayerError> plan_layer(const song::Layer &layer, const DocumentBank &bank,
                                          const std::optional<std::filesystem::path> &base_dir,
                                          const song::Tempo &tempo, SampleCache &samples,
                                          bool load_samples = true);

// A layer rendered step by step into storage its caller owns, so that the buffer can be played
// while it is still being written: `plan`, then `begin`, then `advance` until `finished`. The
// notes are mixed in the order they were placed (as every render does, so the bits are the
// same); the buffer is final below the earliest start of the notes still to come, and the
// effect chain follows it block by block. Everything passed in by reference must outlive it.
class LayerRenderer {
public:
    LayerRenderer(const song::Layer &layer, const DocumentBank &bank,
                  const std::optional<std::filesystem::path> &base_dir, const song::Tempo &tempo,
                  SampleCache &samples);
    LayerRenderer(LayerRenderer &&) noexcept;
    LayerRenderer &operator=(LayerRenderer &&) noexcept;
    ~LayerRenderer();

    // Flattens and measures the layer (samples decoded), meeting the errors its render would.
    Result<LayerPlan, PlayerError> plan();
    // After `plan`: resolves the layer's effects (meeting their errors) and starts on `out`,
    // 2 * plan().frames values that are all zero. `untouched` storage (fresh zero pages, never
    // written) is written ahead of the render, step by step.
    Result<void, PlayerError> begin(float *out, const ParameterValues &params,
                                    bool untouched = false);
    // Renders on until every frame below `until` is final, or to the end. Returns the frame
    // below which the buffer is final (its length once finished).
    Result<std::uint64_t, PlayerError> advance(std::uint64_t until);
    bool finished() const;
    // The buffer's length in frames, once planned.
    std::uint64_t frames() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tunelet::track::player
