#include "synth/table_block.hpp"

#include "synth/cpu_features.hpp"
#include "synth/waveforms.hpp"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define TUNELET_TABLE_AVX2 1
#endif

namespace tunelet::synth {

namespace {

void read_scalar(std::span<const float> table, float scale, std::span<const float> xs,
                 std::span<float> out) {
    for (std::size_t i = 0; i < xs.size(); ++i) {
        out[i] = read_table(table, scale * xs[i]);
    }
}

// Indices are 32-bit in the vector path; real tables hold 256 entries.
constexpr std::size_t k_vector_table_limit = std::size_t{1} << 24;

} // namespace

BlockTable::BlockTable(std::span<const float> table) : table_(table) {
    if (table.empty() || table.size() >= k_vector_table_limit || !cpu_has_avx2_fma()) {
        return;
    }
    pairs_.resize(2 * table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        pairs_[2 * i] = table[i];
        pairs_[2 * i + 1] = table[i + 1 == table.size() ? 0 : i + 1];
    }
}

#ifdef TUNELET_TABLE_AVX2

namespace {

// fmod(θ, 2π) for eight angles in 0 ≤ θ < 2^24, in floats. The quotient q from a
// multiplication by 1/2π is never too small over this range (1/2π rounds up) and at most one
// too large, which leaves θ − q·2π in −2π..2π. That value is a multiple of 2^-21 below 8 (or
// θ itself), so the fused multiply-add takes it exactly, and a negative one gains 2π exactly.
// Every float of the range was checked against fmod in double precision.
__attribute__((target("avx2,fma"))) __m256 reduce_small(__m256 theta) {
    const __m256 y = _mm256_set1_ps(k_two_pi);
    const __m256 q = _mm256_round_ps(_mm256_mul_ps(theta, _mm256_set1_ps(1.0f / k_two_pi)),
                                     _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256 r = _mm256_fnmadd_ps(q, y, theta);
    return _mm256_blendv_ps(r, _mm256_add_ps(r, y),
                            _mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_LT_OQ));
}

// fmod(x, 2π) of four doubles made from floats below 2^30 in magnitude, either sign. The
// quotient comes from a multiplication by 1/2π, off by at most one near whole numbers, and one
// correction puts it right; the product and the differences are exact (see fmod_two_pi).
__attribute__((target("avx2,fma"))) __m256d reduce_wide(__m256d x) {
    const __m256d y = _mm256_set1_pd(static_cast<double>(k_two_pi));
    const __m256d inverse = _mm256_set1_pd(1.0 / static_cast<double>(k_two_pi));
    const __m256d zero = _mm256_setzero_pd();
    const __m256d q =
        _mm256_round_pd(_mm256_mul_pd(x, inverse), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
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

__attribute__((target("avx2,fma"))) void read_avx2(std::span<const float> table, const float *pairs,
                                                   float scale, std::span<const float> xs,
                                                   std::span<float> out) {
    const auto *pair_data = reinterpret_cast<const double *>(pairs);
    const __m256 scale_v = _mm256_set1_ps(scale);
    const __m256 length_f = _mm256_set1_ps(static_cast<float>(table.size()));
    const __m256 two_pi = _mm256_set1_ps(k_two_pi);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 small_limit = _mm256_set1_ps(16777216.0f);
    const __m256 wide_limit = _mm256_set1_ps(1073741824.0f);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i last = _mm256_set1_epi32(static_cast<std::int32_t>(table.size()) - 1);
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));

    const std::size_t count = xs.size();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 theta = _mm256_mul_ps(scale_v, _mm256_loadu_ps(xs.data() + i));
        __m256 w;
        // Positive angles below 2^24 (every sign bit clear, and not NaN): the common case.
        if (_mm256_movemask_ps(theta) == 0 &&
            _mm256_movemask_ps(_mm256_cmp_ps(theta, small_limit, _CMP_LT_OQ)) == 0xff) {
            w = reduce_small(theta);
        } else if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(theta, magnitude), wide_limit,
                                                    _CMP_LT_OQ)) == 0xff) {
            const __m256d low = reduce_wide(_mm256_cvtps_pd(_mm256_castps256_ps128(theta)));
            const __m256d high = reduce_wide(_mm256_cvtps_pd(_mm256_extractf128_ps(theta, 1)));
            w = _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
            w = _mm256_blendv_ps(w, _mm256_add_ps(w, two_pi), _mm256_cmp_ps(w, zero, _CMP_LT_OQ));
        } else {
            // Huge angles, infinities and NaN.
            read_scalar(table, scale, xs.subspan(i, 8), out.subspan(i, 8));
            continue;
        }
        const __m256 f = _mm256_mul_ps(length_f, _mm256_div_ps(w, two_pi));
        // f ≥ 0 here, so truncation is the floor; f may round up to the length itself.
        const __m256i index = _mm256_min_epi32(_mm256_cvttps_epi32(f), last);
        // Lanes 0, 1, 4, 5 from the first gather and 2, 3, 6, 7 from the second, so that the
        // two shuffles below give the eight pairs back in order.
        const __m256i order = _mm256_permute4x64_epi64(index, 0xd8);
        const __m256 first = _mm256_castpd_ps(_mm256_mask_i32gather_pd(
            _mm256_setzero_pd(), pair_data, _mm256_castsi256_si128(order), all, 8));
        const __m256 second = _mm256_castpd_ps(_mm256_mask_i32gather_pd(
            _mm256_setzero_pd(), pair_data, _mm256_extracti128_si256(order, 1), all, 8));
        const __m256 a = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 b = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 t = _mm256_sub_ps(f, _mm256_cvtepi32_ps(index));
        _mm256_storeu_ps(out.data() + i, _mm256_fmadd_ps(_mm256_sub_ps(b, a), t, a));
    }
    read_scalar(table, scale, xs.subspan(i), out.subspan(i));
}

} // namespace

void BlockTable::read(float scale, std::span<const float> xs, std::span<float> out) const {
    if (pairs_.empty()) {
        read_scalar(table_, scale, xs, out);
        return;
    }
    read_avx2(table_, pairs_.data(), scale, xs, out);
}

#else

void BlockTable::read(float scale, std::span<const float> xs, std::span<float> out) const {
    read_scalar(table_, scale, xs, out);
}

#endif

} // namespace tunelet::synth
