// Block parsers whose grammars have not been built yet: each block parses to an empty record.

#include "song/motif.hpp"
#include "song/note/layer.hpp"
#include "song/snapshot.hpp"
#include "song/song.hpp"
#include "song/subtitle.hpp"

namespace tunelet::song {

using Lines = std::vector<std::string>;
using Error = document::ParseError;

Result<Song, Error> Song::parse(const Lines &) {
    return Song{};
}
Result<Layer, Error> Layer::parse(const Lines &) {
    return Layer{};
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
