#pragma once

// The block parsers of the nine track sections: each reads one block body into its record. Line
// numbers in their errors count from 1 at the first body line; the section list shifts them to
// file lines.

#include "base/result.hpp"
#include "document/parse_error.hpp"
#include "song/motif.hpp"
#include "song/note/layer.hpp"
#include "song/reverb.hpp"
#include "song/snapshot.hpp"
#include "song/song.hpp"
#include "song/sound.hpp"
#include "song/subtitle.hpp"
#include "song/tuning.hpp"
#include "song/wave.hpp"

#include <string>
#include <vector>

namespace tunelet::track::multisong {

using BlockLines = std::vector<std::string>;

Result<song::Song, document::ParseError> parse_song(const BlockLines &lines);
Result<song::Layer, document::ParseError> parse_layer(const BlockLines &lines);
Result<song::Sound, document::ParseError> parse_sound(const BlockLines &lines);
Result<song::Tuning, document::ParseError> parse_tuning(const BlockLines &lines);
Result<song::Wave, document::ParseError> parse_wave(const BlockLines &lines);
Result<song::SubtitleTrack, document::ParseError> parse_subtitle_track(const BlockLines &lines);
Result<song::Motif, document::ParseError> parse_motif(const BlockLines &lines);
Result<song::Snapshot, document::ParseError> parse_snapshot(const BlockLines &lines);
Result<song::ReverbPreset, document::ParseError> parse_reverb_preset(const BlockLines &lines);

} // namespace tunelet::track::multisong
