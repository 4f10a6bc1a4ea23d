#pragma once

// Quiet reproducible noise that the benchmarks mix: interleaved stereo, values within ±0.1.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tunelet::bench {

inline std::vector<float> noise(std::size_t frames, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.1f, 0.1f);
    std::vector<float> samples(2 * frames);
    for (float &v : samples) {
        v = value(random);
    }
    return samples;
}

} // namespace tunelet::bench
