#pragma once

// The signal processing of each effect over an interleaved stereo buffer. All arithmetic is in
// 32-bit floats (but for the tremolo's phase over a long layer), and fused multiply-adds appear
// only where they are written as std::fma, so renders are bit-identical across compilers.
//
// Each effect is a small state machine run over consecutive blocks of one buffer: running it
// over the buffer in any split into blocks gives the same bits as one run over the whole, which
// lets a layer's effects follow its render while it is still in progress. Blocks hold whole
// frames; a trailing odd value of the buffer is left alone by the frame effects.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tunelet::track::player::effects {

inline constexpr float k_two_pi = 6.2831855f;

// exp(-2*pi*max(cutoff, 0) / sample_rate): the pole of a one-pole filter.
float one_pole_coefficient(float cutoff, std::uint32_t sample_rate);

// Float seconds-times-rate to a whole count: truncated, negative or NaN giving 0, too large
// giving the largest count.
std::uint64_t saturating_count(float value);

class Lowpass {
public:
    Lowpass(float cutoff, std::uint32_t sample_rate);
    void run(std::span<float> block);

private:
    float g_;
    float left_ = 0.0f;
    float right_ = 0.0f;
};

class Highpass {
public:
    Highpass(float cutoff, std::uint32_t sample_rate);
    void run(std::span<float> block);

private:
    float c_;
    std::array<float, 2> y_{};
    std::array<float, 2> previous_{};
};

// `frames` is the length of the whole buffer the blocks come from.
class Echo {
public:
    Echo(float delay, float feedback, float mix, std::uint32_t sample_rate, std::size_t frames);
    void run(std::span<float> block);

private:
    float fb_;
    float m_;
    float dry_;
    std::vector<float> left_;
    std::vector<float> right_;
    std::size_t k_ = 0;
};

// The tremolo's phase is a float sum over this many frames of a layer, a double one after them.
inline constexpr std::size_t k_float_tremolo_frames = std::size_t{1} << 15;

class Tremolo {
public:
    Tremolo(float rate, float depth, std::uint32_t sample_rate);
    void run(std::span<float> block);

private:
    float step_;
    float d_;
    float floor_gain_;
    float phase_ = 0.0f;
    double long_phase_ = 0.0;
    // Frames of the layer run so far.
    std::size_t frame_ = 0;
};

class Bitcrusher {
public:
    explicit Bitcrusher(std::uint8_t bits);
    void run(std::span<float> block) const;

private:
    float levels_;
};

class Compressor {
public:
    Compressor(float threshold, float ratio, float attack, float release,
               std::uint32_t sample_rate);
    void run(std::span<float> block);

private:
    float threshold_;
    float ratio_;
    float attack_e_;
    float release_e_;
    float gain_ = 1.0f;
};

class Eq {
public:
    Eq(float low_db, float high_db, float low_freq, float high_freq, std::uint32_t sample_rate);
    void run(std::span<float> block);

private:
    bool unity_;
    float high_gain_;
    float k_;
    float low_extra_;
    std::array<float, 2> low_{};
};

// `frames` is the length of the whole buffer the blocks come from.
class Reverb {
public:
    Reverb(float room_size, float decay, float mix, float predelay, std::uint32_t sample_rate,
           std::size_t frames);
    void run(std::span<float> block);

private:
    std::array<std::size_t, 4> lengths_{};
    std::array<std::size_t, 4> offsets_{};
    std::size_t total_ = 0;
    // Left lines first, then the right ones with the same lengths.
    std::vector<float> lines_;
    std::array<std::size_t, 4> cursors_{};
    float gain_;
    float m_;
    float dry_;
    // Predelay as an interleaved line of whole frames; shorter than one frame means none.
    std::vector<float> pre_;
    std::size_t pre_cursor_ = 0;
};

} // namespace tunelet::track::player::effects
