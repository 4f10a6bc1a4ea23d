#include "synth/table_block.hpp"

#include "synth/waveforms.hpp"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define TUNELET_TABLE_AVX2 1
#endif

namespace tunelet::synth {

void read_table_block_scalar(std::span<const float> table, float scale,
                             std::span<const float> xs, std::span<float> out) {
    for (std::size_t i = 0; i < xs.size(); ++i) {
        out[i] = read_table(table, scale * xs[i]);
    }
}

#ifdef TUNELET_TABLE_AVX2

namespace {

// fmod(x, 2π) of four exact doubles, each below 2^30 in magnitude. The quotient comes from a
// multiplication by 1/2π, off by at most one near whole numbers, and one correction step puts
// it right; the product and the differences are exact (see fmod_two_pi).
__attribute__((target("avx2,fma"))) __m256d reduce_two_pi(__m256d x) {
    const __m256d y = _mm256_set1_pd(static_cast<double>(k_two_pi));
    const __m256d inverse = _mm256_set1_pd(1.0 / static_cast<double>(k_two_pi));
    const __m256d zero = _mm256_setzero_pd();
    const __m256d q = _mm256_round_pd(_mm256_mul_pd(x, inverse), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(q, y));
    const __m256d positive = _mm256_cmp_pd(x, zero, _CMP_GE_OQ);
    // x ≥ 0: r < 0 gains 2π, r ≥ 2π loses it; x < 0: r > 0 loses 2π, r ≤ −2π gains it.
    const __m256d raise = _mm256_blendv_pd(_mm256_cmp_pd(r, _mm256_sub_pd(zero, y), _CMP_LE_OQ),
                                           _mm256_cmp_pd(r, zero, _CMP_LT_OQ), positive);
    const __m256d lower = _mm256_blendv_pd(_mm256_cmp_pd(r, zero, _CMP_GT_OQ),
                                           _mm256_cmp_pd(r, y, _CMP_GE_OQ), positive);
    r = _mm256_blendv_pd(r, _mm256_add_pd(r, y), raise);
    r = _mm256_blendv_pd(r, _mm256_sub_pd(r, y), lower);
    // A zero remainder takes the sign of x, as fmod's does.
    const __m256d sign = _mm256_and_pd(x, _mm256_set1_pd(-0.0));
    return _mm256_blendv_pd(r, sign, _mm256_cmp_pd(r, zero, _CMP_EQ_OQ));
}

__attribute__((target("avx2,fma"))) void read_block_avx2(std::span<const float> table,
                                                          float scale,
                                                          std::span<const float> xs,
                                                          std::span<float> out) {
    const float *data = table.data();
    const auto length = static_cast<std::int32_t>(table.size());
    const __m256 scale_v = _mm256_set1_ps(scale);
    const __m256 length_f = _mm256_set1_ps(static_cast<float>(table.size()));
    const __m256 two_pi = _mm256_set1_ps(k_two_pi);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 limit = _mm256_set1_ps(1073741824.0f);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i last = _mm256_set1_epi32(length - 1);
    const __m256i length_i = _mm256_set1_epi32(length);
    const __m256i one = _mm256_set1_epi32(1);

    const std::size_t count = xs.size();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 theta = _mm256_mul_ps(scale_v, _mm256_loadu_ps(xs.data() + i));
        // Huge angles, infinities and NaN take the scalar path (false for NaN).
        const __m256 small = _mm256_cmp_ps(_mm256_and_ps(theta, magnitude), limit, _CMP_LT_OQ);
        if (_mm256_movemask_ps(small) != 0xff) {
            read_table_block_scalar(table, scale, xs.subspan(i, 8), out.subspan(i, 8));
            continue;
        }
        const __m256d low = reduce_two_pi(_mm256_cvtps_pd(_mm256_castps256_ps128(theta)));
        const __m256d high = reduce_two_pi(_mm256_cvtps_pd(_mm256_extractf128_ps(theta, 1)));
        __m256 w = _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
        w = _mm256_blendv_ps(w, _mm256_add_ps(w, two_pi), _mm256_cmp_ps(w, zero, _CMP_LT_OQ));
        const __m256 f = _mm256_mul_ps(length_f, _mm256_div_ps(w, two_pi));
        // f ≥ 0 here, so truncation is the floor; f may round up to the length itself.
        const __m256i index = _mm256_min_epi32(_mm256_cvttps_epi32(f), last);
        const __m256i after = _mm256_add_epi32(index, one);
        const __m256i next = _mm256_andnot_si256(_mm256_cmpeq_epi32(after, length_i), after);
        const __m256 a = _mm256_i32gather_ps(data, index, 4);
        const __m256 b = _mm256_i32gather_ps(data, next, 4);
        const __m256 t = _mm256_sub_ps(f, _mm256_cvtepi32_ps(index));
        _mm256_storeu_ps(out.data() + i, _mm256_fmadd_ps(_mm256_sub_ps(b, a), t, a));
    }
    read_table_block_scalar(table, scale, xs.subspan(i), out.subspan(i));
}

bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

} // namespace

bool table_block_is_vectorised() {
    static const bool supported = detect_avx2();
    return supported;
}

void read_table_block(std::span<const float> table, float scale, std::span<const float> xs,
                      std::span<float> out) {
    // Indices are 32-bit in the vector path; real tables hold 256 entries.
    if (table.empty() || table.size() >= (std::size_t{1} << 24) || !table_block_is_vectorised()) {
        read_table_block_scalar(table, scale, xs, out);
        return;
    }
    read_block_avx2(table, scale, xs, out);
}

#else

bool table_block_is_vectorised() {
    return false;
}

void read_table_block(std::span<const float> table, float scale, std::span<const float> xs,
                      std::span<float> out) {
    read_table_block_scalar(table, scale, xs, out);
}

#endif

} // namespace tunelet::synth
