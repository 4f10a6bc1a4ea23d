#pragma once

// An instrument: the oscillator partials, envelopes, LFOs, filter, sample zones and scalar
// settings of one block of the "Sounds" section, as the renderer reads them.

#include "base/curve.hpp"
#include "base/result.hpp"
#include "document/rename_map.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tunelet::song {

using base::Arpeggio;
using base::Curve;
using base::Envelope;

// One oscillator partial.
struct Harmonic {
    std::string name;        // a standard waveform or a wave of the document
    float multiplier = 1.0f; // frequency ratio to the note
    float weight = 0.0f;
    float duty = 0.0f; // 0 means no pulse; otherwise the pulse width in 0..1

    bool operator==(const Harmonic &) const = default;
};

struct SampleZone {
    std::string path; // as written between the quotes
    // Inclusive pitch range in scale steps.
    float low = -std::numeric_limits<float>::infinity();
    float high = std::numeric_limits<float>::infinity();

    bool operator==(const SampleZone &) const = default;
};

enum class VoiceParameter : std::uint8_t {
    formant_shift = 0,
    tilt = 1,
    breathiness = 2,
    vibrato = 3,
};

struct VoiceOverride {
    float value = 0.0f;
    VoiceParameter kind = VoiceParameter::formant_shift;

    bool operator==(const VoiceOverride &) const = default;
};

struct Lfo {
    std::string shape; // empty: the renderer uses a sine
    float rate = 0.0f; // cycles per second
    float depth = 0.0f;

    bool operator==(const Lfo &) const = default;
};

struct Sound {
    std::vector<Harmonic> harmonics;
    Lfo vibrato;
    Lfo tremolo;
    std::vector<SampleZone> samples;
    Arpeggio arpeggio;
    // A voice preset makes the sound unplayable here; the preset and its parameters are only
    // kept so that the renderer can say why.
    std::string voice;
    std::vector<VoiceOverride> voice_overrides;
    Envelope attack;
    Envelope decay;
    Envelope release;
    Envelope filter_envelope;
    float slide_amount = 0.0f; // semitones
    float slide_time = 0.0f;   // seconds
    std::size_t ensemble = 0;
    float distortion = 0.0f;
    float sustain = 1.0f;
    float noise = 0.0f;
    float volume = 1.0f;
    std::uint32_t steps = 0;
    float detune = 0.0f;
    float vol_jitter = 0.0f;
    float filter_cutoff = 0.0f;     // Hz
    float filter_env_amount = 0.0f; // Hz
    float duty_sweep = 0.0f;

    bool operator==(const Sound &) const = default;

    // The waveform or wave name of every harmonic.
    void rename_references(const document::RenameMap &renames);
};

} // namespace tunelet::song
