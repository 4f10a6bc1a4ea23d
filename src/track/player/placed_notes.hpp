#pragma once

// A layer's notes, motif instances and subtrack instances expanded into one list of notes, each
// with the placement applied and the tuning and root it plays with.

#include "base/result.hpp"
#include "song/note/layer.hpp"
#include "song/tuning.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/player_error.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tunelet::track::player {

// What a placed note plays with besides the note itself.
struct Voicing {
    const song::Tuning *tuning = nullptr; // the document's or the default tuning; never null
    float root = 440.0f;                  // the frequency of step 0, in Hz
};

struct PlacedNote {
    song::Note note;
    Voicing voicing;
};

// Which notes of placed content play, and the changes to single notes.
struct Placement {
    std::optional<song::Trim> trim;
    std::span<const song::NoteOverride> overrides;
};

// Appends `notes` as placed: kept by the trim, skipped or changed by the first override of
// their index, their sound replaced by `sound_override` when given, shifted by `offset` beats
// and `transposition` steps.
void push_placed_notes(std::vector<PlacedNote> &out, std::span<const song::Note> notes,
                       const Placement *placement, const std::string *sound_override, float offset,
                       float transposition, Voicing voicing);

// Expands `layer` depth first: its own notes, then each motif instance, then each subtrack
// instance with its own content in the same order. Fails on the first unknown motif or layer,
// on a subtrack that places itself through the chain of subtracks being expanded, and on an
// expansion beyond `k_max_placed_items`.
Result<void, PlayerError> flatten_into(std::vector<PlacedNote> &out, const song::Layer &layer,
                                       const DocumentBank &bank);

} // namespace tunelet::track::player
