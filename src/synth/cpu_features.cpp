/*
 * Asks the processor for AVX2 and FMA on the first call only and keeps the answer in a
 * function-local static.
 */
#include "synth/cpu_features.hpp"

namespace tunelet::synth {

bool cpu_has_avx2_fma() {
#if defined(__x86_64__)
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return supported;
#else
    return false;
#endif
}

} // namespace tunelet::synth
