/*
 * Computes 2^y and e^x as floats by splitting y into a multiple of 1/64 and a small remainder. A
 * table gives the 1/64 power, a degree-5 polynomial the remainder's power, and the exponent bits
 * the whole powers. A scalar path and an AVX2 path take the same double-precision steps in the
 * same order, so a block's bits don't depend on which one the processor gets. e^x is taken as
 * 2^(x·log2 e), with the product formed in double.
 */
#include "synth/exponentials.hpp"

#include "synth/cpu_features.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#define TUNELET_EXPONENTIALS_AVX2 1
#endif

namespace tunelet::synth {

namespace {

// 2^(j/64), each the double nearest the true value.
alignas(64) constexpr double k_powers[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};

// ln(2)^n / n!, for 2^r = e^(r ln 2) with |r| ≤ 1/128; the next term is below 2^-54.
constexpr double k_c1 = 0x1.62e42fefa39efp-1;
constexpr double k_c2 = 0x1.ebfbdff82c58fp-3;
constexpr double k_c3 = 0x1.c6b08d704a0c0p-5;
constexpr double k_c4 = 0x1.3b2ab6fba4e77p-7;
constexpr double k_c5 = 0x1.5d87fe78a6731p-10;

constexpr double k_log2_e = 0x1.71547652b82fep+0;

// Beyond these every float result is infinite or 0; inside them 2^k stays a normal double.
constexpr double k_low = -160.0;
constexpr double k_high = 130.0;

// 2^y rounded to a float: y = k/64 + r, 2^y = 2^(k div 64) · 2^((k mod 64)/64) · 2^r.
float exp2_rounded(double y) {
    // The test is written negated so that NaN, which fails both comparisons, also lands here.
    if (!(y > k_low && y < k_high)) {
        if (std::isnan(y)) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        return y > 0.0 ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    // k is 64y rounded to nearest, so r lies in −1/128..1/128. For example, y = 1.5 gives k = 96
    // and r = 0, and k splits into 2^1 · 2^(32/64) ≈ 2.828.
    const double k = std::nearbyint(y * 64.0);
    const double r = y - k * 0.015625; // exact
    // |k| is at most 160·64 = 10240, so it fits in 32 bits.
    const auto ki = static_cast<std::int32_t>(k);
    // Horner's scheme with fused multiply-adds evaluates the polynomial for 2^r.
    double p = std::fma(k_c5, r, k_c4);
    p = std::fma(p, r, k_c3);
    p = std::fma(p, r, k_c2);
    p = std::fma(p, r, k_c1);
    p = std::fma(p, r, 1.0);
    // The shift is arithmetic, so it floors negatives, and ki & 63 is the matching remainder: ki =
    // −1 gives 2^−1 · 2^(63/64). Within the range the biased exponent stays between 863 and 1153,
    // so the bit pattern is a normal double.
    const double scale = std::bit_cast<double>(static_cast<std::uint64_t>((ki >> 6) + 1023) << 52);
    // Only this final conversion rounds to float.
    return static_cast<float>(k_powers[ki & 63] * p * scale);
}

// The factor is applied in double before the reduction, exactly as the vector path does it.
void exp2_scalar(std::span<const float> ys, std::span<float> out, double factor) {
    for (std::size_t i = 0; i < ys.size(); ++i) {
        out[i] = exp2_rounded(static_cast<double>(ys[i]) * factor);
    }
}

#ifdef TUNELET_EXPONENTIALS_AVX2

// exp2_rounded of four doubles inside k_low..k_high, with the same operations.
__attribute__((target("avx2,fma"))) __m128 exp2_four(__m256d y) {
    // Rounds to nearest even, as nearbyint does under the default rounding mode.
    const __m256d k = _mm256_round_pd(_mm256_mul_pd(y, _mm256_set1_pd(64.0)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d r = _mm256_sub_pd(y, _mm256_mul_pd(k, _mm256_set1_pd(0.015625)));
    // k already holds whole numbers, so this conversion is exact.
    const __m128i ki = _mm256_cvtpd_epi32(k);
    __m256d p = _mm256_fmadd_pd(_mm256_set1_pd(k_c5), r, _mm256_set1_pd(k_c4));
    p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(k_c3));
    p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(k_c2));
    p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(k_c1));
    p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(1.0));
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    // The all-ones mask enables every lane, and the scale 8 steps through the table by doubles.
    const __m256d power = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), k_powers,
                                                   _mm_and_si128(ki, _mm_set1_epi32(63)), all, 8);
    // The arithmetic shift gives the same floor as ki >> 6, and the result is widened to 64 bits
    // before the bias and the shift into the exponent field.
    const __m256i exponent = _mm256_slli_epi64(
        _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm_srai_epi32(ki, 6)), _mm256_set1_epi64x(1023)),
        52);
    // The products are taken in the scalar order, (power·p)·scale, so the bits are the same.
    return _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(power, p), _mm256_castsi256_pd(exponent)));
}

// Whether all four lie inside k_low..k_high (false for NaN).
__attribute__((target("avx2,fma"))) bool inside(__m256d y) {
    // Ordered comparisons are false for NaN.
    const __m256d above = _mm256_cmp_pd(y, _mm256_set1_pd(k_low), _CMP_GT_OQ);
    const __m256d below = _mm256_cmp_pd(y, _mm256_set1_pd(k_high), _CMP_LT_OQ);
    return _mm256_movemask_pd(_mm256_and_pd(above, below)) == 0xf;
}

__attribute__((target("avx2,fma"))) void exp2_avx2(std::span<const float> ys, std::span<float> out,
                                                   double factor) {
    const __m256d scale = _mm256_set1_pd(factor);
    std::size_t i = 0;
    for (; i + 8 <= ys.size(); i += 8) {
        // All eight inputs are read before this group's outputs are written, so out may be ys
        // itself.
        const __m256 x = _mm256_loadu_ps(ys.data() + i);
        const __m256d a = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), scale);
        const __m256d b = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), scale);
        // If one lane is out of range, the whole group of eight goes to the scalar path, which
        // handles NaN, infinities and the saturated ends.
        if (!inside(a) || !inside(b)) {
            exp2_scalar(ys.subspan(i, 8), out.subspan(i, 8), factor);
            continue;
        }
        // _mm256_set_m128 takes the high half first, so b's results follow a's and the order is
        // kept.
        _mm256_storeu_ps(out.data() + i, _mm256_set_m128(exp2_four(b), exp2_four(a)));
    }
    // The fewer than eight leftover values go through the scalar path.
    exp2_scalar(ys.subspan(i), out.subspan(i), factor);
}

void exp2_any(std::span<const float> ys, std::span<float> out, double factor) {
    if (cpu_has_avx2_fma()) {
        exp2_avx2(ys, out, factor);
    } else {
        exp2_scalar(ys, out, factor);
    }
}

#else

void exp2_any(std::span<const float> ys, std::span<float> out, double factor) {
    exp2_scalar(ys, out, factor);
}

#endif

} // namespace

float exp2_of(float y) {
    return exp2_rounded(static_cast<double>(y));
}

float exp_of(float x) {
    // The product is formed in double, so the only rounding is the final one.
    return exp2_rounded(static_cast<double>(x) * k_log2_e);
}

void exp2_block(std::span<const float> ys, std::span<float> out) {
    // A factor of 1 leaves y unchanged, so the block matches exp2_of value by value.
    exp2_any(ys, out, 1.0);
}

void exp_block(std::span<const float> xs, std::span<float> out) {
    exp2_any(xs, out, k_log2_e);
}

} // namespace tunelet::synth
