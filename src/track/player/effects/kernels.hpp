#pragma once

// The signal processing of each effect over an interleaved stereo buffer. All arithmetic is in
// 32-bit floats (but for the tremolo's phase over a long layer), and fused multiply-adds appear
// only where they are written as std::fma, so renders are bit-identical across compilers.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tunelet::track::player::effects {

inline constexpr float k_two_pi = 6.2831855f;

// exp(-2*pi*max(cutoff, 0) / sample_rate): the pole of a one-pole filter.
float one_pole_coefficient(float cutoff, std::uint32_t sample_rate);

// Float seconds-times-rate to a whole count: truncated, negative or NaN giving 0, too large
// giving the largest count.
std::uint64_t saturating_count(float value);

void lowpass(std::span<float> buffer, float cutoff, std::uint32_t sample_rate);
void highpass(std::span<float> buffer, float cutoff, std::uint32_t sample_rate);
void echo(std::span<float> buffer, float delay, float feedback, float mix,
          std::uint32_t sample_rate);
// The tremolo's phase is a float sum over this many frames of a layer, a double one after them.
inline constexpr std::size_t k_float_tremolo_frames = std::size_t{1} << 15;

void tremolo(std::span<float> buffer, float rate, float depth, std::uint32_t sample_rate);
void bitcrusher(std::span<float> buffer, std::uint8_t bits);
void compressor(std::span<float> buffer, float threshold, float ratio, float attack, float release,
                std::uint32_t sample_rate);
void eq(std::span<float> buffer, float low_db, float high_db, float low_freq, float high_freq,
        std::uint32_t sample_rate);
void reverb(std::span<float> buffer, float room_size, float decay, float mix, float predelay,
            std::uint32_t sample_rate);

} // namespace tunelet::track::player::effects
