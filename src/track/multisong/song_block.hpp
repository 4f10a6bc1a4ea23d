#pragma once

// The grammar of song blocks: one '@' directive per line, and the clauses of a jump.

#include "document/text.hpp"
#include "song/song.hpp"
#include "track/format/parse_error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tunelet::track::multisong {

// What one directive line yields; `parse_song` applies it to the song.
struct SongDirective {
    struct Tempo {
        float bpm = 120.0f;
        float ratio = 1.0f;
    };
    struct TempoParam {
        std::string name;
        float scale = 1.0f;
    };
    struct Length {
        float beats = 0.0f;
    };
    struct Signature {
        std::uint32_t beats_per_bar = 4;
        std::uint32_t beat_unit = 4;
    };
    struct Jump {
        song::Jump jump;
    };
    struct JumpAt {
        song::JumpAt jump_at;
    };
    struct Marker {
        std::string name;
        float beat = 0.0f;
    };
    struct Param {
        std::string name;
        float default_value = 0.0f;
    };
    // Imports belong in the document header; inside a song they are an error.
    struct Import {};
    struct Seed {
        std::uint32_t value = 0;
    };
    std::variant<Tempo, TempoParam, Length, Signature, Jump, JumpAt, Marker, Param, Import, Seed>
        kind;
};

// `name` is the directive without its '@', `arguments` the trimmed rest of the line.
Result<SongDirective, format::ParseError>
parse_song_directive(std::string_view name, std::string_view arguments, std::size_t line);

// Reads the optional clauses after a jump's target, in their fixed order: skip, tempo,
// transition, condition. `label` is "jump" or "jump-at".
Result<song::Jump, format::ParseError> parse_jump_clauses(text::Words &words, std::size_t line,
                                                          std::string_view label,
                                                          std::string target);

} // namespace tunelet::track::multisong
