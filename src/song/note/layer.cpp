/*
 * Applies a rename map to every name a layer holds: its own name, its tuning, its notes' sounds,
 * its motif and subtrack placements, and its named reverb presets. It also gives messages for the
 * two structural errors of a layer block. Optional names are renamed only when they are present.
 */
#include "song/note/layer.hpp"

namespace tunelet::song {

namespace {

void rename_optional(std::optional<std::string> &name, const document::RenameMap &renames) {
    if (name) {
        document::rename(*name, renames);
    }
}

} // namespace

void Layer::rename_references(const document::RenameMap &renames) {
    // The record carries its block name, which follows the list's renaming.
    document::rename(name, renames);
    rename_optional(tuning, renames);
    for (Note &note : notes) {
        document::rename(note.sound, renames);
    }
    for (MotifInstance &motif : motifs) {
        document::rename(motif.name, renames);
        document::rename(motif.sound, renames);
        rename_optional(motif.tuning, renames);
    }
    // A subtrack placement renames its name, plus its target and tuning when those are set.
    for (SubtrackInstance &subtrack : subtracks) {
        document::rename(subtrack.name, renames);
        rename_optional(subtrack.target, renames);
        rename_optional(subtrack.tuning, renames);
    }
    for (Effect &effect : effects) {
        // Only NamedReverb effects carry a name; every other effect kind is left untouched.
        if (auto *reverb = std::get_if<Effect::NamedReverb>(&effect.kind)) {
            document::rename(reverb->name, renames);
        }
    }
}

std::string to_string(const LayerBodyError &error) {
    switch (error.kind) {
    case LayerBodyError::Kind::CurveWithoutNote:
        return "indented pitch/volume curve without a preceding note";
    case LayerBodyError::Kind::OverrideWithoutPlacement:
        return "indented override without a preceding motif or subtrack instance";
    }
    return {};
}

} // namespace tunelet::song
