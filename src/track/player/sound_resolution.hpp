#pragma once

// Turns the names a note and its harmonics carry into a sound and wave tables. The lookups go
// through the document, so they live here rather than in the synth, which knows no document.

#include "song/sound.hpp"
#include "synth/waveforms.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/player_error.hpp"

#include <string_view>

namespace tunelet::track::player {

// The document's sound of that name, else the built-in instrument, else "unknown sound".
Result<song::Sound, PlayerError> resolve_sound(const DocumentBank &bank, std::string_view name);

// A 256-entry table: the document's wave of that name (which hides a built-in shape of the same
// name), else the built-in shape, else "unknown wave".
Result<synth::WaveTable, PlayerError> resolve_table(const DocumentBank &bank,
                                                    std::string_view name);

// One table per harmonic, in order: a pulse for a positive duty, else the named table.
Result<synth::WaveTables, PlayerError> resolve_waves(const DocumentBank &bank,
                                                     const song::Sound &sound);

} // namespace tunelet::track::player
