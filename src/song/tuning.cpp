/*
 * Builds equal divisions of the octave: step k gets 2^(k/n), so 12 steps give 1, about 1.0595, and
 * so on up to about 1.888; 0 steps give the single ratio 1.
 */
#include "song/tuning.hpp"

#include <cmath>

namespace tunelet::song {

Tuning Tuning::equal(std::uint64_t steps) {
    const std::uint64_t count = steps == 0 ? 1 : steps;
    Tuning tuning;
    tuning.ratios.reserve(count);
    const float divisions = static_cast<float>(count);
    for (std::uint64_t k = 0; k < count; ++k) {
        tuning.ratios.push_back(std::exp2(static_cast<float>(k) / divisions));
    }
    tuning.period = 2.0f;
    return tuning;
}

} // namespace tunelet::song
