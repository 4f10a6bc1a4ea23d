#pragma once

// The song-dependent effects of a layer made concrete before processing: delays in beats
// become echoes in seconds at the song's tempo, named reverbs take the document's preset.

#include "document/result.hpp"
#include "song/effect.hpp"
#include "song/song.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/player_error.hpp"

#include <span>
#include <vector>

namespace tunelet::track::player {

// The effects in order, ready for `apply_effects`; "unknown reverb" for a preset the document
// lacks.
Result<std::vector<song::Effect>, PlayerError>
apply_layer_effects(std::span<const song::Effect> effects, const DocumentBank &bank,
                    const song::Tempo &tempo);

} // namespace tunelet::track::player
