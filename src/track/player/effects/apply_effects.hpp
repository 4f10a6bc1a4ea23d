#pragma once

// The layer effect chain: every effect runs once over the whole rendered buffer, in place, in
// the order written, each starting from silent state.

#include "song/effect.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

namespace tunelet::track::player {

// A song's parameter values at the moment of rendering, by name.
using ParameterValues = std::map<std::string, float, std::less<>>;

// `buffer` is interleaved stereo; a trailing odd value is left alone by the frame effects.
// Effects that still depend on the song (`DelaySync`, `NamedReverb`) are skipped: resolve them
// first.
void apply_effects(std::span<float> buffer, std::span<const song::Effect> effects,
                   std::uint32_t sample_rate, const ParameterValues &params);

} // namespace tunelet::track::player
