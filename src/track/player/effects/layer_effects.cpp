/*
 * Makes a layer's song-dependent effects concrete in one pass, keeping their order: each
 * beat-synced delay becomes an echo whose delay the tempo converts from beats to seconds, each
 * named reverb takes the bank's preset values, and every other effect is copied unchanged.
 */
#include "track/player/effects/layer_effects.hpp"

namespace tunelet::track::player {

Result<std::vector<song::Effect>, PlayerError>
apply_layer_effects(std::span<const song::Effect> effects, const DocumentBank &bank,
                    const song::Tempo &tempo) {
    using E = song::Effect;
    std::vector<E> ready;
    // Every input gives exactly one output, so this reservation is exact.
    ready.reserve(effects.size());
    for (const E &effect : effects) {
        if (const auto *delay = std::get_if<E::DelaySync>(&effect.kind)) {
            ready.push_back(
                E{E::Echo{tempo.seconds_at(delay->beats), delay->feedback, delay->mix}});
        } else if (const auto *named = std::get_if<E::NamedReverb>(&effect.kind)) {
            const song::ReverbPreset *preset = bank.reverb_preset(named->name);
            if (preset == nullptr) {
                // The first missing preset fails the whole call, and effects already converted are
                // dropped.
                return unexpected(PlayerError{PlayerError::UnknownReverb{named->name}});
            }
            ready.push_back(
                E{E::Reverb{preset->room_size, preset->decay, preset->mix, preset->predelay}});
        } else {
            ready.push_back(effect);
        }
    }
    return ready;
}

} // namespace tunelet::track::player
