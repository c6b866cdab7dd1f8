// One small vector abstraction for the column kernels: a register of doubles
// (Vd), its lane mask (Md) and the handful of operations the kernels use.
// exp and log come from SLEEF (1.0 ulp), erfc from glibc's vector math library
// (libmvec, within 2 ulp and five times faster than SLEEF's); all keep NaN.
//
// The width follows the instruction set the including file is compiled for:
// 8 lanes with AVX-512F, 4 with AVX2 and FMA. Everything here has internal
// linkage, so that code built for one instruction set never stands in for
// another's at link time; include it only from the per-path kernel files.
#pragma once

#include <immintrin.h>
#include <sleef.h>

#include <cstdint>

// glibc's libmvec, in its vector-function ABI names.
extern "C" __m512d _ZGVeN8v_erfc(__m512d);
extern "C" __m256d _ZGVdN4v_erfc(__m256d);

namespace bq::simd {
namespace {

#if defined(__AVX512F__)

inline constexpr int kWidth = 8;

struct Vd {
    __m512d v;
};
struct Md {
    __mmask8 m;
};

inline Vd load(const double* p) { return {_mm512_loadu_pd(p)}; }
inline void store(double* p, Vd a) { _mm512_storeu_pd(p, a.v); }
inline Vd set1(double x) { return {_mm512_set1_pd(x)}; }
// Eight int32 flags as doubles.
inline Vd loadInt(const int32_t* p) {
    // The zero-masked forms: GCC 12 warns about the undefined source of the plain ones.
    return {_mm512_maskz_cvtepi32_pd(0xff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)))};
}
inline Vd operator+(Vd a, Vd b) { return {_mm512_add_pd(a.v, b.v)}; }
inline Vd operator-(Vd a, Vd b) { return {_mm512_sub_pd(a.v, b.v)}; }
inline Vd operator*(Vd a, Vd b) { return {_mm512_mul_pd(a.v, b.v)}; }
inline Vd operator/(Vd a, Vd b) { return {_mm512_div_pd(a.v, b.v)}; }
inline Vd operator-(Vd a) { return {_mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a.v), _mm512_set1_epi64(INT64_MIN)))}; }
// a * b + c with one rounding.
inline Vd fma(Vd a, Vd b, Vd c) { return {_mm512_fmadd_pd(a.v, b.v, c.v)}; }
inline Vd sqrt(Vd a) { return {_mm512_maskz_sqrt_pd(0xff, a.v)}; }
inline Vd abs(Vd a) { return {_mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(a.v), _mm512_set1_epi64(INT64_MAX)))}; }
// Ordered comparisons: false where either side is NaN.
inline Md operator<(Vd a, Vd b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ)}; }
inline Md operator>(Vd a, Vd b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GT_OQ)}; }
inline Md operator<=(Vd a, Vd b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_LE_OQ)}; }
inline Md operator>=(Vd a, Vd b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_GE_OQ)}; }
inline Md operator==(Vd a, Vd b) { return {_mm512_cmp_pd_mask(a.v, b.v, _CMP_EQ_OQ)}; }
inline Md operator&(Md a, Md b) { return {static_cast<__mmask8>(a.m & b.m)}; }
inline Md operator|(Md a, Md b) { return {static_cast<__mmask8>(a.m | b.m)}; }
inline Md operator!(Md a) { return {static_cast<__mmask8>(~a.m)}; }
inline bool any(Md a) { return a.m != 0; }
inline bool all(Md a) { return a.m == 0xff; }
inline unsigned bits(Md a) { return a.m; }
// m ? a : b per lane.
inline Vd select(Md m, Vd a, Vd b) { return {_mm512_mask_blend_pd(m.m, b.v, a.v)}; }
// p[idx[l]] per lane, idx from the truncation of a (0 <= a < 2^31).
inline Vd gather(const double* p, Vd a, int scale) {
    const __m256i i = _mm256_mullo_epi32(_mm512_maskz_cvttpd_epi32(0xff, a.v), _mm256_set1_epi32(scale));
    return {_mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xff, i, p, 8)};
}
inline Vd exp(Vd a) { return {Sleef_expd8_u10avx512f(a.v)}; }
inline Vd log(Vd a) { return {Sleef_logd8_u10avx512f(a.v)}; }
// Within 3.5 ulp, for starting values only.
inline Vd logFast(Vd a) { return {Sleef_logd8_u35avx512f(a.v)}; }
inline Vd erfc(Vd a) { return {_ZGVeN8v_erfc(a.v)}; }

#elif defined(__AVX2__) && defined(__FMA__)

inline constexpr int kWidth = 4;

struct Vd {
    __m256d v;
};
struct Md {
    __m256d m;  // all ones or all zeros per lane
};

inline Vd load(const double* p) { return {_mm256_loadu_pd(p)}; }
inline void store(double* p, Vd a) { _mm256_storeu_pd(p, a.v); }
inline Vd set1(double x) { return {_mm256_set1_pd(x)}; }
inline Vd loadInt(const int32_t* p) { return {_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))}; }
inline Vd operator+(Vd a, Vd b) { return {_mm256_add_pd(a.v, b.v)}; }
inline Vd operator-(Vd a, Vd b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline Vd operator*(Vd a, Vd b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline Vd operator/(Vd a, Vd b) { return {_mm256_div_pd(a.v, b.v)}; }
inline Vd operator-(Vd a) { return {_mm256_xor_pd(a.v, _mm256_set1_pd(-0.0))}; }
inline Vd fma(Vd a, Vd b, Vd c) { return {_mm256_fmadd_pd(a.v, b.v, c.v)}; }
inline Vd sqrt(Vd a) { return {_mm256_sqrt_pd(a.v)}; }
inline Vd abs(Vd a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
inline Md operator<(Vd a, Vd b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
inline Md operator>(Vd a, Vd b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
inline Md operator<=(Vd a, Vd b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ)}; }
inline Md operator>=(Vd a, Vd b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)}; }
inline Md operator==(Vd a, Vd b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
inline Md operator&(Md a, Md b) { return {_mm256_and_pd(a.m, b.m)}; }
inline Md operator|(Md a, Md b) { return {_mm256_or_pd(a.m, b.m)}; }
inline Md operator!(Md a) { return {_mm256_xor_pd(a.m, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)))}; }
inline bool any(Md a) { return _mm256_movemask_pd(a.m) != 0; }
inline bool all(Md a) { return _mm256_movemask_pd(a.m) == 0xf; }
inline unsigned bits(Md a) { return static_cast<unsigned>(_mm256_movemask_pd(a.m)); }
inline Vd select(Md m, Vd a, Vd b) { return {_mm256_blendv_pd(b.v, a.v, m.m)}; }
inline Vd gather(const double* p, Vd a, int scale) {
    const __m128i i = _mm_mullo_epi32(_mm256_cvttpd_epi32(a.v), _mm_set1_epi32(scale));
    return {_mm256_mask_i32gather_pd(_mm256_setzero_pd(), p, i, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8)};
}
inline Vd exp(Vd a) { return {Sleef_expd4_u10avx2(a.v)}; }
inline Vd log(Vd a) { return {Sleef_logd4_u10avx2(a.v)}; }
inline Vd logFast(Vd a) { return {Sleef_logd4_u35avx2(a.v)}; }
inline Vd erfc(Vd a) { return {_ZGVdN4v_erfc(a.v)}; }

#else
#error "simd/vec.h needs AVX-512F or AVX2 with FMA"
#endif

inline Vd floor(Vd a) {
#if defined(__AVX512F__)
    return {_mm512_maskz_roundscale_pd(0xff, a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)};
#else
    return {_mm256_floor_pd(a.v)};
#endif
}
inline Vd operator+(Vd a, double b) { return a + set1(b); }
inline Vd operator-(Vd a, double b) { return a - set1(b); }
inline Vd operator*(Vd a, double b) { return a * set1(b); }
inline Vd operator*(double a, Vd b) { return set1(a) * b; }
inline Vd operator/(Vd a, double b) { return a / set1(b); }
inline Vd operator+(double a, Vd b) { return set1(a) + b; }
inline Vd operator-(double a, Vd b) { return set1(a) - b; }
inline Vd operator/(double a, Vd b) { return set1(a) / b; }
inline Md operator>(Vd a, double b) { return a > set1(b); }
inline Md operator<(Vd a, double b) { return a < set1(b); }
inline Md operator>=(Vd a, double b) { return a >= set1(b); }
inline Md operator<=(Vd a, double b) { return a <= set1(b); }
// True where the lane is neither infinite nor NaN.
inline Md finite(Vd a) { return abs(a) < set1(__builtin_inf()); }

}  // namespace
}  // namespace bq::simd
