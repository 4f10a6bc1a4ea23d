/*
 * Turns a layer's effect list into running kernels and drives them over interleaved stereo audio.
 * resolve_layer_effects first rewrites the song-dependent kinds into plain Echo and Reverb
 * entries. EffectChain then builds one kernel per entry, in list order, and reads parameter-driven
 * cutoffs once at construction. Each run passes a block through every kernel in turn and zeroes
 * any non-finite output between stages, and apply_effects feeds a whole buffer through a chain in
 * cache-sized blocks.
 */
#include "track/player/effects/apply_effects.hpp"

#include "track/player/effects/kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>
#include <vector>

namespace tunelet::track::player {

namespace {

// A parameter missing from the map reads as 0, which selects a filter's max_cutoff.
float lookup(const ParameterValues &params, const std::string &name) {
    const auto found = params.find(name);
    return found == params.end() ? 0.0f : found->second;
}

// The cutoff a parameter selects: 0 gives max_cutoff, 1 gives min_cutoff; not clamped.
float parameter_cutoff(float max_cutoff, float min_cutoff, float value) {
    // The cutoff moves linearly between the two bounds: max 8000, min 200 and value 0.5 give 8000
    // + (200 - 8000) * 0.5 = 4100.
    return max_cutoff + (min_cutoff - max_cutoff) * value;
}

// An effect pushed past its range (a gain of hundreds of decibels, a tremolo too fast to
// sample) can overflow; such a value would turn every later value of a recursive effect, and
// the whole mix, into a NaN, so it becomes silence instead. A finite buffer is left untouched.
void drop_non_finite(std::span<float> buffer) {
    bool broken = false;
    for (const float value : buffer) {
        // The negated comparison is true for infinities and for NaN, since any comparison with NaN
        // is false. The scan has no branch, and the buffer is rewritten only when the scan found
        // such a value.
        broken |= !(std::fabs(value) <= std::numeric_limits<float>::max());
    }
    if (!broken) {
        return;
    }
    for (float &value : buffer) {
        if (!std::isfinite(value)) {
            value = 0.0f;
        }
    }
}

} // namespace

Result<std::vector<song::Effect>, PlayerError>
resolve_layer_effects(std::span<const song::Effect> effects, const DocumentBank &bank,
                      const song::Tempo &tempo) {
    using E = song::Effect;
    std::vector<E> resolved;
    resolved.reserve(effects.size());
    for (const E &effect : effects) {
        // The beat count becomes seconds through the song's tempo, and feedback and mix are kept
        // as written.
        if (const auto *sync = std::get_if<E::DelaySync>(&effect.kind)) {
            resolved.push_back(
                E{E::Echo{tempo.seconds_at(sync->beats), sync->feedback, sync->mix}});
        } else if (const auto *named = std::get_if<E::NamedReverb>(&effect.kind)) {
            const song::ReverbPreset *preset = bank.reverb_preset(named->name);
            if (preset == nullptr) {
                // The first unknown reverb name fails the whole list, and nothing resolved so far
                // is returned.
                return unexpected(PlayerError{PlayerError::UnknownReverb{named->name}});
            }
            resolved.push_back(
                E{E::Reverb{preset->room_size, preset->decay, preset->mix, preset->predelay}});
        } else {
            resolved.push_back(effect);
        }
    }
    return resolved;
}

struct EffectChain::Stages {
    using Stage =
        std::variant<effects::Lowpass, effects::Highpass, effects::Echo, effects::Tremolo,
                     effects::Bitcrusher, effects::Compressor, effects::Eq, effects::Reverb>;
    std::vector<Stage> list;
};

EffectChain::EffectChain(std::span<const song::Effect> effects, std::uint64_t frames,
                         std::uint32_t sample_rate, const ParameterValues &params)
    : stages_(std::make_unique<Stages>()) {
    using E = song::Effect;
    // Echo and Reverb get the buffer's frame count, so their delay lines never grow longer than
    // the audio they run over.
    const auto length = static_cast<std::size_t>(frames);
    auto &list = stages_->list;
    for (const E &effect : effects) {
        std::visit(
            [&](const auto &e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, E::Lowpass>) {
                    list.emplace_back(effects::Lowpass(e.cutoff, sample_rate));
                } else if constexpr (std::is_same_v<T, E::Highpass>) {
                    list.emplace_back(effects::Highpass(e.cutoff, sample_rate));
                } else if constexpr (std::is_same_v<T, E::LowpassParam>) {
                    // The parameter value is read once here, so a later change to params does not
                    // reach this chain.
                    list.emplace_back(effects::Lowpass(
                        parameter_cutoff(e.max_cutoff, e.min_cutoff, lookup(params, e.param)),
                        sample_rate));
                } else if constexpr (std::is_same_v<T, E::HighpassParam>) {
                    list.emplace_back(effects::Highpass(
                        parameter_cutoff(e.max_cutoff, e.min_cutoff, lookup(params, e.param)),
                        sample_rate));
                } else if constexpr (std::is_same_v<T, E::Echo>) {
                    list.emplace_back(
                        effects::Echo(e.delay, e.feedback, e.mix, sample_rate, length));
                } else if constexpr (std::is_same_v<T, E::Tremolo>) {
                    list.emplace_back(effects::Tremolo(e.rate, e.depth, sample_rate));
                } else if constexpr (std::is_same_v<T, E::Bitcrusher>) {
                    list.emplace_back(effects::Bitcrusher(e.bits));
                } else if constexpr (std::is_same_v<T, E::Compressor>) {
                    list.emplace_back(effects::Compressor(e.threshold, e.ratio, e.attack, e.release,
                                                          sample_rate));
                } else if constexpr (std::is_same_v<T, E::Eq>) {
                    list.emplace_back(
                        effects::Eq(e.low_db, e.high_db, e.low_freq, e.high_freq, sample_rate));
                } else if constexpr (std::is_same_v<T, E::Reverb>) {
                    list.emplace_back(effects::Reverb(e.room_size, e.decay, e.mix, e.predelay,
                                                      sample_rate, length));
                } else {
                    // DelaySync and NamedReverb need the song; they are resolved beforehand.
                    static_assert(std::is_same_v<T, E::DelaySync> ||
                                  std::is_same_v<T, E::NamedReverb>);
                }
            },
            effect.kind);
    }
}

// These are defaulted here rather than in the header because Stages is complete only in this file,
// and unique_ptr needs the complete type to destroy it.
EffectChain::EffectChain(EffectChain &&) noexcept = default;
EffectChain &EffectChain::operator=(EffectChain &&) noexcept = default;
EffectChain::~EffectChain() = default;

bool EffectChain::empty() const {
    return stages_->list.empty();
}

void EffectChain::run(std::span<float> block) {
    for (auto &stage : stages_->list) {
        std::visit([&](auto &kernel) { kernel.run(block); }, stage);
        // Cleaning after every stage keeps an overflowed value out of the next stage's recursive
        // state.
        drop_non_finite(block);
    }
}

void apply_effects(std::span<float> buffer, std::span<const song::Effect> effects,
                   std::uint32_t sample_rate, const ParameterValues &params) {
    // The chain is sized for the whole buffer, buffer.size() / 2 frames, even though it then runs
    // block by block.
    EffectChain chain(effects, buffer.size() / 2, sample_rate, params);
    // Blocks that stay in the cache while every effect runs over them.
    constexpr std::size_t k_block_values = 2 * 4096;
    // Each block is 8192 values, an even count, so every block starts on a frame boundary. A
    // buffer of 20000 values runs as blocks of 8192, 8192 and 3616.
    for (std::size_t at = 0; at < buffer.size(); at += k_block_values) {
        chain.run(buffer.subspan(at, std::min(k_block_values, buffer.size() - at)));
    }
}

} // namespace tunelet::track::player
