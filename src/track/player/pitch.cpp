#include "track/player/pitch.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace tunelet::track::player {

const song::Tuning &default_tuning() {
    static const song::Tuning tuning{{1.0f, 1.0594631f, 1.122462f, 1.1892071f, 1.2599211f,
                                      1.3348398f, 1.4142135f, 1.4983071f, 1.587401f, 1.6817929f,
                                      1.7817974f, 1.8877486f},
                                     2.0f};
    return tuning;
}

float pitch_ratio(const song::Tuning &tuning, float step) {
    const std::size_t n = tuning.ratios.size();
    // A tuning without ratios has one step per period, of ratio 1.
    const float count = static_cast<float>(n == 0 ? 1 : n);
    const auto ratio_at = [&](std::size_t k) { return k < n ? tuning.ratios[k] : 1.0f; };

    float periods = std::floor(step / count);
    float rest = step - periods * count;
    if (!std::isfinite(rest)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // Rounding can put a step a hair below a period boundary onto the boundary (or a hair below
    // the period's first step): that is the first step of the next period (or of this one), not
    // a step past the end of the table, which would sound a whole period off.
    if (rest >= count) {
        periods += 1.0f;
        rest = 0.0f;
    } else if (rest < 0.0f) {
        rest = 0.0f;
    }
    const float whole = std::floor(rest);
    const float fraction = rest - whole;
    const auto k = static_cast<std::size_t>(whole);

    float ratio = std::pow(tuning.period, periods) * ratio_at(k);
    if (fraction != 0.0f) {
        const float next = k + 1 < n ? tuning.ratios[k + 1] : tuning.period * ratio_at(0);
        ratio = ratio * std::pow(next / ratio_at(k), fraction);
    }
    return ratio;
}

} // namespace tunelet::track::player
