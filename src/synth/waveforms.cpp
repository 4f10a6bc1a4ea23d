/*
 * Turns named shapes and drawn waves into one-period tables, reads those tables back at an angle,
 * and evaluates point curves. shape_named maps a name to a Shape, and standard_waveform fills its
 * table by calling shape_at at angle i·2π/size for each entry. sample_wave does the same for drawn
 * vertices through sample_wave_at at phase i/size. read_table first reduces the angle with
 * fmod_two_pi, then locates and interpolates between neighbouring entries. wrap_period reduces
 * double phases with the inline branch-free step and falls back to std::fmod only when that step
 * leaves the period.
 */
#include "synth/waveforms.hpp"

#include "base/audio_format.hpp"

#include <cmath>

namespace tunelet::synth {

namespace {

// Fractional part toward zero, so the sign follows v: frac(1.25) = 0.25 but frac(-1.25) = -0.25.
float frac(float v) {
    return v - std::trunc(v);
}

} // namespace

std::optional<Shape> shape_named(std::string_view name) {
    if (name == "sine") {
        return Shape::sine;
    }
    if (name == "saw") {
        return Shape::saw;
    }
    if (name == "triangle") {
        return Shape::triangle;
    }
    if (name == "hard_square") {
        return Shape::hard_square;
    }
    if (name == "soft_square") {
        return Shape::soft_square;
    }
    if (name == "hill") {
        return Shape::hill;
    }
    return std::nullopt;
}

float shape_at(Shape shape, float theta) {
    switch (shape) {
    case Shape::sine:
        return std::sin(theta);
    case Shape::saw:
        // Rises from -1 at phase 0 toward 1 at the period's end; theta = π gives frac 0.5 and so
        // 0.
        return std::fma(2.0f, frac(theta / k_two_pi), -1.0f);
    case Shape::triangle: {
        const float f = frac(theta / k_two_pi);
        // Rises 0→1 over the first quarter, falls 1→-1 up to three quarters, then rises -1→0; at f
        // = 0.25 both branches give 1, so the pieces join.
        if (f < 0.25f) {
            return 4.0f * f;
        }
        if (f < 0.75f) {
            return 2.0f - 4.0f * f;
        }
        return 4.0f * f - 4.0f;
    }
    case Shape::hard_square:
        return frac(theta / k_two_pi) < 0.5f ? 1.0f : -1.0f;
    case Shape::soft_square: {
        // A sine flattened towards a square; at |s| = 1 it peaks at ±0.5.
        const float s = std::sin(theta);
        // Between the peaks the curve is gentler, e.g. s = 0.5 gives 0.75 / 2 = 0.375.
        return 1.5f * s / (2.0f * std::fabs(s) + 1.0f);
    }
    case Shape::hill:
        // One arch of a sine over the whole period, from -1 at 0 up to 1 at π.
        return 2.0f * std::fabs(std::sin(theta / 2.0f)) - 1.0f;
    }
    // Reached only for a value outside the enumerators.
    return 0.0f;
}

std::optional<WaveTable> standard_waveform(std::string_view name, std::size_t size) {
    const auto shape = shape_named(name);
    if (!shape) {
        return std::nullopt;
    }
    WaveTable table(size);
    const float count = static_cast<float>(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The angle never reaches 2π, so the table holds exactly one period: size 4 samples 0,
        // π/2, π and 3π/2. A size of 0 gives an empty table.
        table[i] = shape_at(*shape, static_cast<float>(i) * k_two_pi / count);
    }
    return table;
}

float sample_wave_at(std::span<const WavePoint> points, float x) {
    if (points.empty()) {
        return 0.0f;
    }
    // Assumes vertices sorted by x; the first pair with p.x ≤ x < q.x wins, and p's curve shapes
    // the segment. A pair with equal x can never match, since no x satisfies both bounds.
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const WavePoint &p = points[k];
        const WavePoint &q = points[k + 1];
        if (p.x <= x && x < q.x) {
            const float span = q.x - p.x;
            const float t = span > 0.0f ? (x - p.x) / span : 1.0f;
            return p.curve.between(p.y, q.y, t);
        }
    }
    // The wrap segment runs from the last vertex to the first one period later. With the first at
    // 0.2 and the last at 0.8, the span is 0.4; x = 0.9 gives t = 0.25, and x = 0.1 is shifted to
    // 1.1, giving t = 0.75.
    const WavePoint &last = points.back();
    const WavePoint &first = points.front();
    const float span = first.x + 1.0f - last.x;
    const float wrapped = x < first.x ? x + 1.0f : x;
    const float t = span > 0.0f ? (wrapped - last.x) / span : 1.0f;
    return last.curve.between(last.y, first.y, t);
}

WaveTable sample_wave(std::span<const WavePoint> points, std::size_t size) {
    if (points.empty()) {
        return {};
    }
    // A single vertex is returned directly as a constant instead of going through the wrap
    // segment.
    if (points.size() == 1) {
        return WaveTable(size, points.front().y);
    }
    WaveTable table(size);
    const float count = static_cast<float>(size);
    for (std::size_t i = 0; i < size; ++i) {
        table[i] = sample_wave_at(points, static_cast<float>(i) / count);
    }
    return table;
}

WaveTable pulse_table(float duty) {
    WaveTable table(k_table_size);
    const float count = static_cast<float>(k_table_size);
    for (std::size_t i = 0; i < k_table_size; ++i) {
        // Duty 0.25 makes entries 0–63 equal 1 and 64–255 equal -1; a duty of 0 or less gives all
        // -1.
        table[i] = static_cast<float>(i) / count < duty ? 1.0f : -1.0f;
    }
    return table;
}

float fmod_two_pi(float x) {
    // Below 2^30 the quotient times 2π fits a double's 53 bits, and the remainder is a
    // multiple of 2^-21 (the last bit of 2π, and of any float at least 2π) smaller than 16, so
    // every step here is exact and the result equals fmod's, which is exact too.
    const double dx = x;
    // The negated test also sends NaN there, since every comparison with NaN is false.
    if (!(std::fabs(dx) < 1073741824.0)) {
        return std::fmod(x, k_two_pi);
    }
    const double y = k_two_pi;
    const double q = std::trunc(dx / y);
    double r = dx - q * y;
    // dx / y may round across a whole number: correct the quotient by one.
    if (dx >= 0.0) {
        // As with fmod, the remainder keeps x's sign: it lies in [0, 2π) for x ≥ 0 and in (-2π, 0]
        // otherwise.
        if (r < 0.0) {
            r += y;
        } else if (r >= y) {
            r -= y;
        }
    } else if (r > 0.0) {
        r -= y;
    } else if (r <= -y) {
        r += y;
    }
    // A zero remainder takes x's sign, as fmod's does; a negative exact multiple of 2π gives -0.
    if (r == 0.0) {
        return std::copysign(0.0f, x);
    }
    return static_cast<float>(r);
}

double wrap_period(double x, double period) {
    // When the step leaves the range, fmod reduces x, and negatives are lifted by one period. A
    // tiny negative w can round up to exactly period when lifted (w = -1e-20, period 1), so that
    // case maps to 0.
    const double r = wrap_period_step(x, period, 1.0 / period);
    if (r >= 0.0 && r < period) {
        return r;
    }
    const double w = std::fmod(x, period);
    const double up = w < 0.0 ? w + period : w;
    return up >= period ? 0.0 : up;
}

float read_table(std::span<const float> table, float theta) {
    if (table.empty()) {
        return 0.0f;
    }
    // After the lift w lies in [0, 2π], and f is the fractional table position: 256 entries at
    // theta = π give f = 128.
    float w = fmod_two_pi(theta);
    if (w < 0.0f) {
        w += k_two_pi;
    }
    const float f = static_cast<float>(table.size()) * (w / k_two_pi);
    std::uint64_t i = base::saturating_frames(std::floor(f));
    // w may round up to 2π, making f equal the size; the clamp keeps i on the last entry.
    if (i > table.size() - 1) {
        i = table.size() - 1;
    }
    // The entry after the last is the first, so interpolation wraps across the end of the period.
    const std::size_t j = i + 1 == table.size() ? 0 : static_cast<std::size_t>(i) + 1;
    const float a = table[i];
    // a + (b − a)·(f − i), the weight being the position past entry i.
    return std::fma(table[j] - a, f - static_cast<float>(i), a);
}

float curve_at(std::span<const WavePoint> points, float x) {
    if (points.empty()) {
        return 0.0f;
    }
    // Sorted points are assumed; x at or before the first point holds its y.
    if (points.size() == 1 || x <= points.front().x) {
        return points.front().y;
    }
    // The first point beyond x ends the segment, and its predecessor's curve interpolates; past
    // the last point, that point's y holds.
    for (std::size_t k = 1; k < points.size(); ++k) {
        const WavePoint &q = points[k];
        if (q.x > x) {
            const WavePoint &p = points[k - 1];
            const float span = q.x - p.x;
            const float t = span > 0.0f ? (x - p.x) / span : 1.0f;
            return p.curve.between(p.y, q.y, t);
        }
    }
    return points.back().y;
}

} // namespace tunelet::synth
