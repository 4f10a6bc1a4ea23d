#pragma once

// The error of rendering and playback: one variant per failure, each with a fixed text.

#include "document/parse_error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace tunelet::track::player {

struct PlayerError {
    struct SinkCreation {};
    struct UnknownSound {
        std::string name;
    };
    struct UnknownSong {
        std::string name;
    };
    struct UnknownLayer {
        std::string name;
    };
    struct UnknownMotif {
        std::string name;
    };
    struct CyclicSubtrack {
        std::string name;
    };
    struct UnknownReverb {
        std::string name;
    };
    struct UnknownWave {
        std::string name;
    };
    struct VoiceSound {
        std::string sound;
    };
    struct OpenAudio {
        std::string path;
        std::string error;
    };
    struct DecodeAudio {
        std::string path;
        std::string error;
    };
    struct BadDocument {
        document::ParseError error;
    };
    // Limits that keep an absurd document from exhausting memory or time while rendering.
    struct LayerTooLong {
        std::string layer;
    };
    struct LayerTooLarge {
        std::string layer;
    };
    // Limits of a whole song: the layer is where the running total over the song's layers, in
    // song order, passes the limit.
    struct SongTooLarge {
        std::string song;
        std::uint64_t needed_bytes = 0;
        std::uint64_t allowed_bytes = 0;
    };
    struct SongTooManyNotes {
        std::string song;
        std::string layer;
        std::size_t allowed = 0;
    };
    struct SongTooMuchWork {
        std::string song;
        std::string layer;
        std::uint64_t allowed_frames = 0;
    };
    struct OutOfMemory {
        std::string layer;
    };
    std::variant<SinkCreation, UnknownSound, UnknownSong, UnknownLayer, UnknownMotif,
                 CyclicSubtrack, UnknownReverb, UnknownWave, VoiceSound, OpenAudio, DecodeAudio,
                 BadDocument, LayerTooLong, LayerTooLarge, SongTooLarge, SongTooManyNotes,
                 SongTooMuchWork, OutOfMemory>
        kind;
};

std::string to_string(const PlayerError &error);

} // namespace tunelet::track::player
