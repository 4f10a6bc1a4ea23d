#pragma once

// The small value records that the format's readers produce and the synth evaluates per sample:
// transition shapes, drawn-wave points, envelopes and arpeggios. Plain data with their
// evaluation; the readers live in track/format.

#include <vector>

namespace tunelet::base {

// The shape of a transition between two values.
struct Curve {
    bool ease_in = false;
    bool ease_out = false;

    static constexpr Curve linear() { return {false, false}; }
    static constexpr Curve ease() { return {true, true}; }

    // s(t) for t in 0..1.
    float shape(float t) const;
    // a + (b - a) * s(t), as one fused multiply-add.
    float between(float a, float b, float t) const;

    bool operator==(const Curve &) const = default;
};

struct WavePoint {
    float x = 0.0f;
    float y = 0.0f;
    Curve curve;

    bool operator==(const WavePoint &) const = default;
};

struct Envelope {
    float duration = 0.0f; // seconds
    Curve curve = Curve::ease();

    bool operator==(const Envelope &) const = default;
};

struct Arpeggio {
    std::vector<float> offsets; // scale steps added to the pitch, in the order written
    float rate = 0.0f;          // steps per second; no offsets and 0 mean no arpeggio

    bool empty() const { return offsets.empty() && rate == 0.0f; }
    bool operator==(const Arpeggio &) const = default;
};

} // namespace tunelet::base
