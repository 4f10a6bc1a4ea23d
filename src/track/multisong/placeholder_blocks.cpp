// Block parsers whose grammars have not been built yet: each block parses to an empty record.

#include "song/reverb.hpp"
#include "song/sound.hpp"
#include "song/tuning.hpp"
#include "song/wave.hpp"

namespace tunelet::song {

using Lines = std::vector<std::string>;
using Error = document::ParseError;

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

} // namespace tunelet::song
