#pragma once

// A song: which layers play together, its tempo and signature, its parameters and markers, and
// the jumps by which the player moves on to other songs.

#include "base/result.hpp"
#include "document/rename_map.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tunelet::song {

struct Marker {
    std::string name;
    float beat = 0.0f;

    bool operator==(const Marker &) const = default;
};

// A stinger played over the switch: a motif voiced with a sound.
struct JumpTransition {
    std::string motif;
    std::string sound;

    bool operator==(const JumpTransition &) const = default;
};

enum class Comparison : std::uint8_t {
    Less = 0,
    LessOrEqual = 1,
    Greater = 2,
    GreaterOrEqual = 3,
    Equal = 4,
    NotEqual = 5,
};

struct ConditionSource {
    struct Param {
        std::string name;
        bool operator==(const Param &) const = default;
    };
    // The play count the song player keeps.
    struct Plays {
        bool operator==(const Plays &) const = default;
    };
    // A fresh uniform number in [0, 1) for each test.
    struct Random {
        bool operator==(const Random &) const = default;
    };
    std::variant<Param, Plays, Random> kind;

    bool operator==(const ConditionSource &) const = default;
};

// source <comparison> value, with the source's value on the left.
struct JumpCondition {
    ConditionSource source;
    Comparison comparison = Comparison::Less;
    float value = 0.0f;

    bool operator==(const JumpCondition &) const = default;
};

struct JumpTempo {
    // The current curve's end tempo times the factor.
    struct Carry {
        float factor = 1.0f;
        bool operator==(const Carry &) const = default;
    };
    struct Set {
        float bpm = 120.0f;
        bool operator==(const Set &) const = default;
    };
    // The target song's own tempo.
    struct Keep {
        bool operator==(const Keep &) const = default;
    };
    std::variant<Carry, Set, Keep> kind = Keep{};

    bool operator==(const JumpTempo &) const = default;
};

struct Jump {
    std::string target;
    std::optional<JumpTransition> transition;
    std::optional<JumpCondition> condition;
    JumpTempo tempo;
    float skip = 0.0f;    // beats into the target at which playback starts
    std::size_t line = 0; // body line of the directive, from 1; 0 when not read from a block

    bool operator==(const Jump &) const = default;
};

struct JumpPosition {
    struct Beat {
        // No initializer: inside the enclosing class one would make the variant below not
        // default-constructible (the variant value-initializes it anyway).
        float beat;
        bool operator==(const Beat &) const = default;
    };
    struct Marker {
        std::string name;
        bool operator==(const Marker &) const = default;
    };
    std::variant<Beat, Marker> kind;

    bool operator==(const JumpPosition &) const = default;
};

// A jump due while the song plays, at a beat or a marker of the song.
struct JumpAt : Jump {
    JumpPosition at;

    bool operator==(const JumpAt &) const = default;
};

// The playback speed follows this parameter times the scale.
struct TempoParam {
    std::string name;
    float scale = 1.0f;
    std::size_t line = 0; // body line of the directive, from 1; 0 when not read from a block

    bool operator==(const TempoParam &) const = default;
};

struct Signature {
    std::uint32_t beats_per_bar = 4;
    std::uint32_t beat_unit = 4;

    bool operator==(const Signature &) const = default;
};

struct Song {
    std::vector<std::string> layers;
    // The body line of each '@layer' line, from 1, in the order of `layers`; a song built in
    // code may leave it short.
    std::vector<std::size_t> layer_lines;
    std::vector<Jump> jumps; // tried in order when the song ends
    std::vector<JumpAt> jump_ats;
    std::vector<Marker> markers; // by beat
    float bpm = 120.0f;
    float tempo_ratio = 1.0f; // end tempo / start tempo
    std::optional<TempoParam> tempo_param;
    std::optional<float> length; // beats
    std::optional<std::uint32_t> seed;
    Signature signature;
    std::map<std::string, float, std::less<>> params; // name -> default value

    // Layer names, jump targets and transition motifs and sounds; markers and parameters are
    // the song's own and stay as they are.
    void rename_references(const document::RenameMap &renames);

    bool operator==(const Song &) const = default;
};

// A tempo moving linearly in beats from `bpm` at beat 0 to `bpm * ratio` at beat `span`. The
// song player fills it from a song and clamps the fields before use.
struct Tempo {
    float bpm = 120.0f;
    float ratio = 1.0f;
    float span = 0.0f;

    // Seconds from beat 0 to `beat`, in 32-bit arithmetic.
    float seconds_at(float beat) const;
};

} // namespace tunelet::song
