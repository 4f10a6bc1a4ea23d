#pragma once

// One effect of a layer's chain, applied to the layer's rendered buffer in the order written.
// Frequencies are in Hz, times in seconds, gains linear unless a field says decibels.

#include <cstdint>
#include <string>
#include <variant>

namespace tunelet::song {

struct Effect {
    struct Lowpass {
        float cutoff = 0.0f;
        bool operator==(const Lowpass &) const = default;
    };
    struct Highpass {
        float cutoff = 0.0f;
        bool operator==(const Highpass &) const = default;
    };
    // The cutoff moves from max_cutoff (parameter 0) to min_cutoff (parameter 1).
    struct LowpassParam {
        float max_cutoff = 0.0f;
        float min_cutoff = 0.0f;
        std::string param;
        bool operator==(const LowpassParam &) const = default;
    };
    struct HighpassParam {
        float max_cutoff = 0.0f;
        float min_cutoff = 0.0f;
        std::string param;
        bool operator==(const HighpassParam &) const = default;
    };
    struct Echo {
        float delay = 0.0f;
        float feedback = 0.0f;
        float mix = 0.0f;
        bool operator==(const Echo &) const = default;
    };
    struct Tremolo {
        float rate = 0.0f;
        float depth = 0.0f;
        bool operator==(const Tremolo &) const = default;
    };
    struct Bitcrusher {
        std::uint8_t bits = 16;
        bool operator==(const Bitcrusher &) const = default;
    };
    struct Compressor {
        float threshold = 0.0f;
        float ratio = 1.0f;
        float attack = 0.0f;
        float release = 0.0f;
        bool operator==(const Compressor &) const = default;
    };
    struct Eq {
        float low_db = 0.0f;
        float high_db = 0.0f;
        float low_freq = 0.0f;
        float high_freq = 0.0f;
        bool operator==(const Eq &) const = default;
    };
    // An echo whose delay is in beats; it becomes an `Echo` once the song's tempo is known.
    struct DelaySync {
        float beats = 0.0f;
        float feedback = 0.0f;
        float mix = 0.0f;
        bool operator==(const DelaySync &) const = default;
    };
    struct Reverb {
        float room_size = 0.0f;
        float decay = 0.0f;
        float mix = 0.0f;
        float predelay = 0.0f;
        bool operator==(const Reverb &) const = default;
    };
    // A reverb preset of the document, resolved into a `Reverb` before rendering.
    struct NamedReverb {
        std::string name;
        bool operator==(const NamedReverb &) const = default;
    };

    // The alternatives keep this order: the index is the effect's stored tag.
    std::variant<Lowpass, Highpass, LowpassParam, HighpassParam, Echo, Tremolo, Bitcrusher,
                 Compressor, Eq, DelaySync, Reverb, NamedReverb>
        kind;

    bool operator==(const Effect &) const = default;
};

} // namespace tunelet::song
