#pragma once

// Decoding of the audio files that sounds play into the renderer's own format: one channel of
// 32-bit floats at 44100 frames per second.

#include "base/audio_format.hpp"
#include "base/result.hpp"
#include "track/player/player_error.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tunelet::track::player {

inline constexpr std::uint32_t k_decoded_rate = base::k_sample_rate;

// The longest recording a sound may play: half an hour, far beyond any musical phrase, and a
// bound on what a damaged or hostile file can make a render allocate.
inline constexpr std::uint64_t k_max_decoded_frames = std::uint64_t{k_decoded_rate} * 60 * 30;

// WAV, FLAC, Ogg Vorbis, Opus and the rest of what libsndfile reads, and MPEG audio (MP3) read
// to the end of its stream whatever its header estimates. Channels are averaged into one; other
// rates are converted with a band-limited (sinc) converter. A file that cannot be opened gives
// `OpenAudio`, one that cannot be decoded, or that holds more than `max_frames` frames before or
// after the conversion, gives `DecodeAudio`.
Result<std::vector<float>, PlayerError>
decode_audio_file(const std::filesystem::path &path,
                  std::uint64_t max_frames = k_max_decoded_frames);

} // namespace tunelet::track::player
