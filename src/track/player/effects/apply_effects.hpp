#pragma once

// The layer effect chain: every effect runs once over the whole rendered buffer, in place, in
// the order written, each starting from silent state. The chain can also follow a render block by
// block, with the same bits.

#include "base/result.hpp"
#include "song/effect.hpp"
#include "song/song.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/player_error.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

// A layer's chain over consecutive blocks of one buffer of `frames` frames: each block is
// final once run (every effect is causal), and the blocks together come out exactly as one run
// of `apply_effects` over the whole. Effects that still depend on the song are skipped.
class EffectChain {
public:
    EffectChain(std::span<const song::Effect> effects, std::uint64_t frames,
                std::uint32_t sample_rate, const ParameterValues &params);
    EffectChain(EffectChain &&) noexcept;
    EffectChain &operator=(EffectChain &&) noexcept;
    ~EffectChain();

    // The next whole frames of the buffer, interleaved stereo.
    void run(std::span<float> block);
    bool empty() const;

private:
    struct Stages;
    std::unique_ptr<Stages> stages_;
};

// `buffer` is interleaved stereo; a trailing odd value is left alone by the frame effects.
// Effects that still depend on the song (`DelaySync`, `NamedReverb`) are skipped: resolve them
// first.
void apply_effects(std::span<float> buffer, std::span<const song::Effect> effects,
                   std::uint32_t sample_rate, const ParameterValues &params);

} // namespace tunelet::track::player
