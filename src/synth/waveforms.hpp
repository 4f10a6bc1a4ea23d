#pragma once

// The built-in waveform shapes, drawn waves sampled into tables, and the two readers the voice
// uses on every sample: the table lookup and the curve evaluation.

#include "base/curve.hpp"

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tunelet::synth {

using base::WavePoint;

inline constexpr std::size_t k_table_size = 256;
inline constexpr float k_two_pi = 6.2831855f;

// One period of a shape. An empty table reads as 0.
using WaveTable = std::vector<float>;
// One table per harmonic of a sound, in harmonic order.
using WaveTables = std::vector<WaveTable>;

enum class Shape { sine, saw, triangle, hard_square, soft_square, hill };

std::optional<Shape> shape_named(std::string_view name);

// The shape's value at the angle theta (radians).
float shape_at(Shape shape, float theta);

// The table of a built-in shape: entry i is the shape at i·2π/size. None for other names.
std::optional<WaveTable> standard_waveform(std::string_view name, std::size_t size);

// The drawn wave at the phase x in 0..1; the span after the last vertex wraps to the first.
float sample_wave_at(std::span<const WavePoint> points, float x);

// No vertices give an empty table, one vertex a constant table.
WaveTable sample_wave(std::span<const WavePoint> points, std::size_t size);

// A 256-entry pulse: 1 while i/256 is below the duty, -1 after.
WaveTable pulse_table(float duty);

// The table at the angle theta, interpolated linearly and wrapping around the period.
float read_table(std::span<const float> table, float theta);

// std::fmod(x, k_two_pi), exactly, and several times faster on the large phases of long notes.
float fmod_two_pi(float x);

// x less its whole periods, given 1/period. The quotient from the multiplication is at most one
// off, which the two selects correct; below 2^29 periods (hours of any audible note) every step
// is exact, and beyond that the result stays within a few units of x's last place. Outside
// 0 <= r < period only for NaN, infinities and absurd angles, which wrap_period hands to fmod.
// Plain arithmetic without branches, so that a loop of it vectorises.
inline double wrap_period_step(double x, double period, double inverse) {
    const double q = std::floor(x * inverse);
    double r = x - q * period;
    r = r < 0.0 ? r + period : r;
    return r >= period ? r - period : r;
}

// x reduced to one period, 0 <= result < period (NaN and infinities give NaN). Long notes carry
// their phase in doubles: reduced here, an angle keeps its fraction of the period however many
// periods lie before it.
double wrap_period(double x, double period);

// The value of a point curve at x: held before the first point and after the last.
float curve_at(std::span<const WavePoint> points, float x);

} // namespace tunelet::synth
