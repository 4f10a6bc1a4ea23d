#include "track/player/effects/apply_effects.hpp"

#include "track/player/effects/kernels.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

namespace tunelet::track::player {

namespace {

float lookup(const ParameterValues &params, const std::string &name) {
    const auto found = params.find(name);
    return found == params.end() ? 0.0f : found->second;
}

// The cutoff a parameter selects: 0 gives max_cutoff, 1 gives min_cutoff; not clamped.
float parameter_cutoff(float max_cutoff, float min_cutoff, float value) {
    return max_cutoff + (min_cutoff - max_cutoff) * value;
}

// An effect pushed past its range (a gain of hundreds of decibels, a tremolo too fast to
// sample) can overflow; such a value would turn every later value of a recursive effect, and
// the whole mix, into a NaN, so it becomes silence instead. A finite buffer is left untouched.
void drop_non_finite(std::span<float> buffer) {
    bool broken = false;
    for (const float value : buffer) {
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
        if (const auto *sync = std::get_if<E::DelaySync>(&effect.kind)) {
            resolved.push_back(
                E{E::Echo{tempo.seconds_at(sync->beats), sync->feedback, sync->mix}});
        } else if (const auto *named = std::get_if<E::NamedReverb>(&effect.kind)) {
            const song::ReverbPreset *preset = bank.reverb_preset(named->name);
            if (preset == nullptr) {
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

void apply_effects(std::span<float> buffer, std::span<const song::Effect> effects,
                   std::uint32_t sample_rate, const ParameterValues &params) {
    using E = song::Effect;
    for (const E &effect : effects) {
        std::visit(
            [&](const auto &e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, E::Lowpass>) {
                    effects::lowpass(buffer, e.cutoff, sample_rate);
                } else if constexpr (std::is_same_v<T, E::Highpass>) {
                    effects::highpass(buffer, e.cutoff, sample_rate);
                } else if constexpr (std::is_same_v<T, E::LowpassParam>) {
                    effects::lowpass(
                        buffer,
                        parameter_cutoff(e.max_cutoff, e.min_cutoff, lookup(params, e.param)),
                        sample_rate);
                } else if constexpr (std::is_same_v<T, E::HighpassParam>) {
                    effects::highpass(
                        buffer,
                        parameter_cutoff(e.max_cutoff, e.min_cutoff, lookup(params, e.param)),
                        sample_rate);
                } else if constexpr (std::is_same_v<T, E::Echo>) {
                    effects::echo(buffer, e.delay, e.feedback, e.mix, sample_rate);
                } else if constexpr (std::is_same_v<T, E::Tremolo>) {
                    effects::tremolo(buffer, e.rate, e.depth, sample_rate);
                } else if constexpr (std::is_same_v<T, E::Bitcrusher>) {
                    effects::bitcrusher(buffer, e.bits);
                } else if constexpr (std::is_same_v<T, E::Compressor>) {
                    effects::compressor(buffer, e.threshold, e.ratio, e.attack, e.release,
                                        sample_rate);
                } else if constexpr (std::is_same_v<T, E::Eq>) {
                    effects::eq(buffer, e.low_db, e.high_db, e.low_freq, e.high_freq, sample_rate);
                } else if constexpr (std::is_same_v<T, E::Reverb>) {
                    effects::reverb(buffer, e.room_size, e.decay, e.mix, e.predelay, sample_rate);
                } else {
                    // DelaySync and NamedReverb need the song; they are resolved beforehand.
                    static_assert(std::is_same_v<T, E::DelaySync> ||
                                  std::is_same_v<T, E::NamedReverb>);
                }
            },
            effect.kind);
        drop_non_finite(buffer);
    }
}

} // namespace tunelet::track::player
