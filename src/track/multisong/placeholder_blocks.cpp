// Block parsers whose grammars have not been built yet: each block parses to an empty record.

#include "song/motif.hpp"
#include "song/note/layer.hpp"
#include "song/reverb.hpp"
#include "song/snapshot.hpp"
#include "song/song.hpp"
#include "song/sound.hpp"
#include "song/subtitle.hpp"
#include "song/tuning.hpp"
#include "song/wave.hpp"

namespace tunelet::song {

using Lines = std::vector<std::string>;
using Error = document::ParseError;

// These member parse functions never read their lines. Unlike parse_snapshot or
// parse_reverb_preset, any block body parses without error to a default-constructed value.
Result<Song, Error> Song::parse(const Lines &) {
    return Song{};
}
Result<Layer, Error> Layer::parse(const Lines &) {
    return Layer{};
}
Result<Sound, Error> Sound::parse(const Lines &) {
    return Sound{};
}
Result<Tuning, Error> Tuning::parse(const Lines &) {
    return Tuning{};
}
Result<Wave, Error> Wave::parse(const Lines &) {
    return Wave{};
}
Result<ReverbPreset, Error> ReverbPreset::parse(const Lines &) {
    return ReverbPreset{};
}
Result<Motif, Error> Motif::parse(const Lines &) {
    return Motif{};
}
Result<Snapshot, Error> Snapshot::parse(const Lines &) {
    return Snapshot{};
}
Result<SubtitleTrack, Error> SubtitleTrack::parse(const Lines &) {
    return SubtitleTrack{};
}

} // namespace tunelet::song
