/*
 * Passes each harmonic's waveform name through the rename map, and nothing else of the sound.
 */
#include "song/sound.hpp"

namespace tunelet::song {

void Sound::rename_references(const document::RenameMap &renames) {
    for (Harmonic &harmonic : harmonics) {
        document::rename(harmonic.name, renames);
    }
}

} // namespace tunelet::song
