#include "base/curve.hpp"

#include <cmath>

namespace tunelet::base {

namespace {

// π and π/2 rounded to float, as the curve shapes have always used them.
constexpr float k_half_pi = 1.5707964f;
constexpr float k_pi = 3.1415927f;

} // namespace

float Curve::shape(float t) const {
    if (ease_in && ease_out) {
        return (1.0f - std::cos(t * k_pi)) / 2.0f;
    }
    if (ease_in) {
        return 1.0f - std::cos(t * k_half_pi);
    }
    if (ease_out) {
        return std::sin(t * k_half_pi);
    }
    return t;
}

float Curve::between(float a, float b, float t) const {
    return std::fma(b - a, shape(t), a);
}

} // namespace tunelet::base
