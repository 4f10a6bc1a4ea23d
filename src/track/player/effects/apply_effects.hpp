#pragma once

// The layer effect chain: every effect runs once over the whole rendered buffer, in place, in
// the order written, each starting from silent state.

#include "base/result.hpp"
#include "song/effect.hpp"
#include "song/song.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/player_error.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tunelet::track::player {

// A song's parameter values at the moment of rendering, by name.
using ParameterValues = std::map<std::string, float, std::less<>>;

// Resolves what depends on the song, in order: a `DelaySync` becomes an `Echo` of that many
// beats at the song's tempo, a `NamedReverb` a `Reverb` with the document preset's values (or
// `UnknownReverb` when there is none). Every other effect is copied as it is.
Result<std::vector<song::Effect>, PlayerError>
resolve_layer_effects(std::span<const song::Effect> effects, const DocumentBank &bank,
                      const song::Tempo &tempo);

// `buffer` is interleaved stereo; a trailing odd value is left alone by the frame effects.
// Effects that still depend on the song (`DelaySync`, `NamedReverb`) are skipped: resolve them
// first.
void apply_effects(std::span<float> buffer, std::span<const song::Effect> effects,
                   std::uint32_t sample_rate, const ParameterValues &params);

} // namespace tunelet::track::player
