/*
 * Computes elapsed seconds under a tempo that changes linearly over the beats, and passes a song's
 * references to other items through a rename map. Jumps due at a position are renamed the same way
 * as jumps tried at the end.
 */
#include "song/song.hpp"

#include <cmath>

namespace tunelet::song {

float Tempo::seconds_at(float beat) const {
    const float bps = bpm / 60.0f;
    const float k = ratio - 1.0f;
    // Close to a constant tempo the logarithmic form divides by almost nothing.
    if (std::fabs(k) < 0.0001f) {
        return beat / bps;
    }
    // The integral of 1/(bps·(1 + k·b/span)) over the beats: at 60 bpm with ratio 2 and span 4,
    // beat 4 gives 4·ln 2 ≈ 2.77 s instead of 4 s.
    return (span / (bps * k)) * std::log1p(beat * k / span);
}

namespace {

void rename_jump(Jump &jump, const document::RenameMap &renames) {
    document::rename(jump.target, renames);
    if (jump.transition) {
        document::rename(jump.transition->motif, renames);
        document::rename(jump.transition->sound, renames);
    }
}

} // namespace

void Song::rename_references(const document::RenameMap &renames) {
    for (std::string &layer : layers) {
        document::rename(layer, renames);
    }
    for (Jump &jump : jumps) {
        rename_jump(jump, renames);
    }
    // Each JumpAt binds to Jump&, so only its target and transition change and its position stays
    // as it is.
    for (JumpAt &jump : jump_ats) {
        rename_jump(jump, renames);
    }
}

} // namespace tunelet::song
