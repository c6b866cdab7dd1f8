// One small vector abstraction for the column kernels: a register of doubles
// (Vd), its lane mask (Md) and the handful of operations the kernels use.
// exp and log come from SLEEF (1.0 ulp), erfc from glibc's vector math library
// (libmvec, within 2 ulp and five times faster than SLEEF's); all keep NaN.
//
// The width follows the instruction set the including file is compiled for:
// 8 lanes with AVX-512F, 4 with AVX2 and FMA, 2 with the SSE2 of the x86-64
// baseline (without fma, gather, floor and the vector exp, log and erfc).
// Everything here has internal linkage, so that code built for one
// instruction set never stands in for another's at link time; include it only
// from files compiled for one path (the engine's per-path kernel files and its
// baseline American sums, the chart kit's baseline scans and fills). Which
// path a processor runs is the one query of simd/paths.h. Outside the engine
// library the header is reached as <bq_simd/vec.h> through the header-only
// target bq_simd.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
// g++ 12's AVX-512 intrinsics start some results from a deliberately
// undefined register (`__Y = __Y`) and then warn about it wherever they are
// inlined; the warning is the compiler's own header talking to itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
#if defined(__AVX2__)
#include <sleef.h>
#endif

#include <cstdint>

#if defined(__AVX2__)
// glibc's libmvec, in its vector-function ABI names.
extern "C" __m512d _ZGVeN8v_erfc(__m512d);
extern "C" __m256d _ZGVdN4v_erfc(__m256d);
#endif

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
// For starting values only. SLEEF's 3.5-ulp AVX-512 logarithm measured some
// thirty times slower than its 1-ulp one (about 250 ns against 8 ns a
// register), so this path takes the 1-ulp one.
inline Vd logFast(Vd a) { return {Sleef_logd8_u10avx512f(a.v)}; }
inline Vd erfc(Vd a) { return {_ZGVeN8v_erfc(a.v)}; }
// The lane of a greater (max) or less (min) than b, else b: b where either is
// NaN or both are zeros, the rule of the instructions.
inline Vd max(Vd a, Vd b) { return {_mm512_max_pd(a.v, b.v)}; }
inline Vd min(Vd a, Vd b) { return {_mm512_min_pd(a.v, b.v)}; }
// a * b - c with one rounding.
inline Vd fms(Vd a, Vd b, Vd c) { return {_mm512_fmsub_pd(a.v, b.v, c.v)}; }
// Lanes whose int64 at p is zero.
inline Md zeroInt64(const int64_t* p) { return {_mm512_cmpeq_epi64_mask(_mm512_loadu_si512(p), _mm512_setzero_si512())}; }
// Lanes whose two values have the same bits (+0 and -0 differ, a NaN equals its own bits).
inline Md sameBits(Vd a, Vd b) { return {_mm512_cmpeq_epi64_mask(_mm512_castpd_si512(a.v), _mm512_castpd_si512(b.v))}; }
// Writes the lanes of m only.
inline void storeMasked(double* p, Md m, Vd a) { _mm512_mask_storeu_pd(p, m.m, a.v); }

// Four lanes at any width (the 256-bit half of a register here).
struct Vd4 {
    __m256d v;
};
inline Vd4 load4(const double* p) { return {_mm256_loadu_pd(p)}; }
inline void store4(double* p, Vd4 a) { _mm256_storeu_pd(p, a.v); }
inline Vd4 set4(double x) { return {_mm256_set1_pd(x)}; }
inline Vd4 operator-(Vd4 a, Vd4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline Vd4 operator*(Vd4 a, Vd4 b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline Vd4 operator-(Vd4 a) { return {_mm256_xor_pd(a.v, _mm256_set1_pd(-0.0))}; }
inline Vd4 abs(Vd4 a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
inline Vd4 max(Vd4 a, Vd4 b) { return {_mm256_max_pd(a.v, b.v)}; }

#if defined(__AVX512DQ__)
// Eight int64 lanes, wrapping arithmetic.
struct Vi {
    __m512i v;
};
inline Vi loadInt64(const int64_t* p) { return {_mm512_loadu_si512(p)}; }
inline void storeInt64(int64_t* p, Vi a) { _mm512_storeu_si512(p, a.v); }
inline Vi set1Int64(int64_t x) { return {_mm512_set1_epi64(x)}; }
inline Vi operator+(Vi a, Vi b) { return {_mm512_add_epi64(a.v, b.v)}; }
inline Vi operator-(Vi a, Vi b) { return {_mm512_sub_epi64(a.v, b.v)}; }
inline Vi operator*(Vi a, Vi b) { return {_mm512_mullo_epi64(a.v, b.v)}; }
inline Md operator<(Vi a, Vi b) { return {_mm512_cmplt_epi64_mask(a.v, b.v)}; }
inline Md operator<=(Vi a, Vi b) { return {_mm512_cmple_epi64_mask(a.v, b.v)}; }
inline Md operator>=(Vi a, Vi b) { return {_mm512_cmpge_epi64_mask(a.v, b.v)}; }
// Lane j takes lane j - k (zero below k): the step of a prefix sum.
template <int k>
inline Vi shiftUp(Vi a) {
    return {_mm512_maskz_alignr_epi64(0xff, a.v, _mm512_setzero_si512(), 8 - k)};
}
// Every lane takes the last one.
inline Vi broadcastLast(Vi a) { return {_mm512_maskz_permutexvar_epi64(0xff, _mm512_set1_epi64(7), a.v)}; }
inline Vd toDouble(Vi a) { return {_mm512_cvtepi64_pd(a.v)}; }
#endif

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
inline Vd max(Vd a, Vd b) { return {_mm256_max_pd(a.v, b.v)}; }
inline Vd min(Vd a, Vd b) { return {_mm256_min_pd(a.v, b.v)}; }
inline Vd fms(Vd a, Vd b, Vd c) { return {_mm256_fmsub_pd(a.v, b.v, c.v)}; }
inline Md zeroInt64(const int64_t* p) {
    return {_mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_setzero_si256()))};
}
inline Md sameBits(Vd a, Vd b) {
    return {_mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_castpd_si256(a.v), _mm256_castpd_si256(b.v)))};
}
inline void storeMasked(double* p, Md m, Vd a) { _mm256_maskstore_pd(p, _mm256_castpd_si256(m.m), a.v); }

// Four lanes at any width: the register itself here.
using Vd4 = Vd;
inline Vd4 load4(const double* p) { return load(p); }
inline void store4(double* p, Vd4 a) { store(p, a); }
inline Vd4 set4(double x) { return set1(x); }

#elif defined(__SSE2__) || defined(_M_X64)

// The x86-64 baseline: two lanes, no fused multiply-add, no gather and no
// vector exp, log or erfc (code built for it: the chart kit's scans and
// fills, the American boundary sums).
inline constexpr int kWidth = 2;

struct Vd {
    __m128d v;
};
struct Md {
    __m128d m;  // all ones or all zeros per lane
};

inline Vd load(const double* p) { return {_mm_loadu_pd(p)}; }
inline void store(double* p, Vd a) { _mm_storeu_pd(p, a.v); }
inline Vd set1(double x) { return {_mm_set1_pd(x)}; }
inline Vd operator+(Vd a, Vd b) { return {_mm_add_pd(a.v, b.v)}; }
inline Vd operator-(Vd a, Vd b) { return {_mm_sub_pd(a.v, b.v)}; }
inline Vd operator*(Vd a, Vd b) { return {_mm_mul_pd(a.v, b.v)}; }
inline Vd operator/(Vd a, Vd b) { return {_mm_div_pd(a.v, b.v)}; }
inline Vd operator-(Vd a) { return {_mm_xor_pd(a.v, _mm_set1_pd(-0.0))}; }
inline Vd sqrt(Vd a) { return {_mm_sqrt_pd(a.v)}; }
inline Vd abs(Vd a) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)}; }
inline Md operator<(Vd a, Vd b) { return {_mm_cmplt_pd(a.v, b.v)}; }
inline Md operator>(Vd a, Vd b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
inline Md operator<=(Vd a, Vd b) { return {_mm_cmple_pd(a.v, b.v)}; }
inline Md operator>=(Vd a, Vd b) { return {_mm_cmpge_pd(a.v, b.v)}; }
inline Md operator==(Vd a, Vd b) { return {_mm_cmpeq_pd(a.v, b.v)}; }
inline Md operator&(Md a, Md b) { return {_mm_and_pd(a.m, b.m)}; }
inline Md operator|(Md a, Md b) { return {_mm_or_pd(a.m, b.m)}; }
inline Md operator!(Md a) { return {_mm_xor_pd(a.m, _mm_castsi128_pd(_mm_set1_epi64x(-1)))}; }
inline bool any(Md a) { return _mm_movemask_pd(a.m) != 0; }
inline bool all(Md a) { return _mm_movemask_pd(a.m) == 0x3; }
inline unsigned bits(Md a) { return static_cast<unsigned>(_mm_movemask_pd(a.m)); }
inline Vd select(Md m, Vd a, Vd b) { return {_mm_or_pd(_mm_and_pd(m.m, a.v), _mm_andnot_pd(m.m, b.v))}; }
// The lane of a greater (max) or less (min) than b, else b: b where either is
// NaN or both are zeros, the rule of the instructions.
inline Vd max(Vd a, Vd b) { return {_mm_max_pd(a.v, b.v)}; }
inline Vd min(Vd a, Vd b) { return {_mm_min_pd(a.v, b.v)}; }
// The bits of each lane as an int64, wrapping arithmetic: for steps that build
// or take apart a double's fields.
struct Vi {
    __m128i v;
};
inline Vi bitsOf(Vd a) { return {_mm_castpd_si128(a.v)}; }
inline Vd fromBits(Vi a) { return {_mm_castsi128_pd(a.v)}; }
inline Vi operator+(Vi a, int64_t b) { return {_mm_add_epi64(a.v, _mm_set1_epi64x(b))}; }
inline Vi operator-(Vi a, int64_t b) { return {_mm_sub_epi64(a.v, _mm_set1_epi64x(b))}; }
inline Vi operator<<(Vi a, int k) { return {_mm_slli_epi64(a.v, k)}; }

#else

// Other processors: one lane, the same rules.
inline constexpr int kWidth = 1;

struct Vd {
    double v;
};
struct Md {
    bool m;
};

inline Vd load(const double* p) { return {*p}; }
inline void store(double* p, Vd a) { *p = a.v; }
inline Vd set1(double x) { return {x}; }
inline Vd operator+(Vd a, Vd b) { return {a.v + b.v}; }
inline Vd operator-(Vd a, Vd b) { return {a.v - b.v}; }
inline Vd operator*(Vd a, Vd b) { return {a.v * b.v}; }
inline Vd operator/(Vd a, Vd b) { return {a.v / b.v}; }
inline Vd operator-(Vd a) { return {-a.v}; }
inline Vd sqrt(Vd a) { return {__builtin_sqrt(a.v)}; }
inline Vd abs(Vd a) { return {__builtin_fabs(a.v)}; }
inline Md operator<(Vd a, Vd b) { return {a.v < b.v}; }
inline Md operator>(Vd a, Vd b) { return {a.v > b.v}; }
inline Md operator<=(Vd a, Vd b) { return {a.v <= b.v}; }
inline Md operator>=(Vd a, Vd b) { return {a.v >= b.v}; }
inline Md operator==(Vd a, Vd b) { return {a.v == b.v}; }
inline Md operator&(Md a, Md b) { return {a.m && b.m}; }
inline Md operator|(Md a, Md b) { return {a.m || b.m}; }
inline Md operator!(Md a) { return {!a.m}; }
inline bool any(Md a) { return a.m; }
inline bool all(Md a) { return a.m; }
inline unsigned bits(Md a) { return a.m ? 1u : 0u; }
inline Vd select(Md m, Vd a, Vd b) { return m.m ? a : b; }
inline Vd max(Vd a, Vd b) { return a.v > b.v ? a : b; }
inline Vd min(Vd a, Vd b) { return a.v < b.v ? a : b; }
struct Vi {
    int64_t v;
};
inline Vi bitsOf(Vd a) {
    Vi r;
    __builtin_memcpy(&r.v, &a.v, sizeof r.v);
    return r;
}
inline Vd fromBits(Vi a) {
    Vd r;
    __builtin_memcpy(&r.v, &a.v, sizeof r.v);
    return r;
}
inline Vi operator+(Vi a, int64_t b) { return {static_cast<int64_t>(static_cast<uint64_t>(a.v) + static_cast<uint64_t>(b))}; }
inline Vi operator-(Vi a, int64_t b) { return {static_cast<int64_t>(static_cast<uint64_t>(a.v) - static_cast<uint64_t>(b))}; }
inline Vi operator<<(Vi a, int k) { return {static_cast<int64_t>(static_cast<uint64_t>(a.v) << k)}; }

#endif

#if defined(__AVX2__)
// out[t] lane k = in[k] lane t.
inline void transpose4(const Vd4 in[4], Vd4 out[4]) {
    const __m256d a0 = _mm256_unpacklo_pd(in[0].v, in[1].v), a1 = _mm256_unpackhi_pd(in[0].v, in[1].v);
    const __m256d a2 = _mm256_unpacklo_pd(in[2].v, in[3].v), a3 = _mm256_unpackhi_pd(in[2].v, in[3].v);
    out[0] = {_mm256_permute2f128_pd(a0, a2, 0x20)};
    out[1] = {_mm256_permute2f128_pd(a1, a3, 0x20)};
    out[2] = {_mm256_permute2f128_pd(a0, a2, 0x31)};
    out[3] = {_mm256_permute2f128_pd(a1, a3, 0x31)};
}
// Four int64 values from p as exact doubles; false (out unspecified) unless
// every one lies within +-2^50, where their differences are exact too.
inline bool exactDoubles4(const int64_t* p, Vd4& out) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i shifted = _mm256_add_epi64(v, _mm256_set1_epi64x(int64_t{1} << 50));
    const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi64(shifted, _mm256_set1_epi64x((int64_t{1} << 51) - 1)),
                                            _mm256_cmpgt_epi64(_mm256_setzero_si256(), shifted));
    // v + 1.5 * 2^52, read as a double, is exact in this range.
    out = {_mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(v, _mm256_set1_epi64x(0x4338000000000000))),
                         _mm256_set1_pd(0x1.8p52))};
    return _mm256_testz_si256(outside, outside);
}

// Lanes l0 .. l3, lane 0 first.
inline Vd4 set4(double l0, double l1, double l2, double l3) { return {_mm256_set_pd(l3, l2, l1, l0)}; }
// The lanes L0 .. L3 of a (each 0 .. 3), in that order.
template <int L0, int L1, int L2, int L3>
inline Vd4 shuffle4(Vd4 a) {
    return {_mm256_permute4x64_pd(a.v, L0 | L1 << 2 | L2 << 4 | L3 << 6)};
}
// Lane k of a.
inline double lane4(Vd4 a, int k) {
    alignas(32) double t[4];
    _mm256_store_pd(t, a.v);
    return t[k];
}
// a with its sign flipped in the lanes where s is -0.0 (s of 0.0 and -0.0).
inline Vd4 flipSigns(Vd4 a, Vd4 s) { return {_mm256_xor_pd(a.v, s.v)}; }
// The lanes of b where bit k of M is set, of a elsewhere.
template <int M>
inline Vd4 blend4(Vd4 a, Vd4 b) {
    return {_mm256_blend_pd(a.v, b.v, M)};
}

// y = 2^e m with m in [1, 2), both exact, for positive normal y (else unspecified).
inline void splitExponent(Vd y, Vd& e, Vd& m) {
#if defined(__AVX512F__)
    e = {_mm512_maskz_getexp_pd(0xff, y.v)};
    m = {_mm512_maskz_getmant_pd(0xff, y.v, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_zero)};
#else
    const __m256i b = _mm256_castpd_si256(y.v);
    // The biased exponent as a double: its integer in the low mantissa bits of 2^52.
    const __m256i be = _mm256_or_si256(_mm256_srli_epi64(b, 52), _mm256_set1_epi64x(0x4330000000000000));
    e = {_mm256_sub_pd(_mm256_castsi256_pd(be), _mm256_set1_pd(0x1p52 + 1023.0))};
    m = {_mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(b, _mm256_set1_epi64x(0x000fffffffffffff)),
                                             _mm256_set1_epi64x(0x3ff0000000000000)))};
#endif
}
// t[j] per lane for whole j >= 0.
inline Vd gatherTable(const double* t, Vd j) { return gather(t, j, 1); }
// t[j] per lane for whole j in 0..15 from a table of sixteen: one two-register
// permute on AVX-512 (j + 2^52 carries j in its low bits), a gather elsewhere.
inline Vd lookup16(const double* t, Vd j) {
#if defined(__AVX512F__)
    const __m512i i = _mm512_castpd_si512(_mm512_add_pd(j.v, _mm512_set1_pd(0x1p52)));
    return {_mm512_permutex2var_pd(_mm512_loadu_pd(t), i, _mm512_loadu_pd(t + 8))};
#else
    return gatherTable(t, j);
#endif
}
// The double whose bits are a's less one, the bits read as a whole number
// (+0 gives the all-ones pattern, a NaN).
inline Vd bitsLessOne(Vd a) {
#if defined(__AVX512F__)
    return {_mm512_castsi512_pd(_mm512_sub_epi64(_mm512_castpd_si512(a.v), _mm512_set1_epi64(1)))};
#else
    return {_mm256_castsi256_pd(_mm256_sub_epi64(_mm256_castpd_si256(a.v), _mm256_set1_epi64x(1)))};
#endif
}
// c - a * b with one rounding.
inline Vd fnma(Vd a, Vd b, Vd c) {
#if defined(__AVX512F__)
    return {_mm512_fnmadd_pd(a.v, b.v, c.v)};
#else
    return {_mm256_fnmadd_pd(a.v, b.v, c.v)};
#endif
}
// An estimate of 1 / sqrt(a) for a in [2^-120, 2^120]: within 2^-14 relative
// on AVX-512, 1.5 2^-12 elsewhere (through single precision).
inline Vd rsqrtEstimate(Vd a) {
#if defined(__AVX512F__)
    return {_mm512_rsqrt14_pd(a.v)};
#else
    return {_mm256_cvtps_pd(_mm_rsqrt_ps(_mm256_cvtpd_ps(a.v)))};
#endif
}
// kWidth floats from p, widened.
inline Vd loadFloats(const float* p) {
#if defined(__AVX512F__)
    return {_mm512_cvtps_pd(_mm256_loadu_ps(p))};
#else
    return {_mm256_cvtps_pd(_mm_loadu_ps(p))};
#endif
}
// Whether lookup16 is one instruction (else a gather of each lane).
#if defined(__AVX512F__)
inline constexpr bool kLookup16Cheap = true;
#else
inline constexpr bool kLookup16Cheap = false;
#endif
inline Vd select(Md m, Vd a, double b) { return select(m, a, set1(b)); }
inline Md expInRange(Vd x) { return abs(x) <= set1(700.0); }
// 2^e for whole e in [-1022, 1023]: e + 1023 shifted into the exponent field.
inline Vd powerOfTwo(Vd e) {
    const Vd biased = e + set1(0x1p52 + 1023.0);  // e + 1023 in the low mantissa bits
#if defined(__AVX512F__)
    return {_mm512_castsi512_pd(_mm512_slli_epi64(_mm512_castpd_si512(biased.v), 52))};
#else
    return {_mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(biased.v), 52))};
#endif
}
inline Md normalPositive(Vd y) { return (y >= set1(0x1p-1022)) & (y < set1(__builtin_inf())); }

inline Vd floor(Vd a) {
#if defined(__AVX512F__)
    return {_mm512_maskz_roundscale_pd(0xff, a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)};
#else
    return {_mm256_floor_pd(a.v)};
#endif
}
#endif
#if defined(__AVX512F__) || (defined(__AVX2__) && defined(__FMA__))
// Two lane values side by side as one, lanes of lo first: for kernels whose
// rows are long chains of dependent steps (a divide, an exp, a compare), where
// independent chains side by side keep the units busy that one leaves
// waiting. Every operation is that of the halves on each half, so a row's
// bits do not depend on where it sits; any and all look at both halves.
// Vd2 is two registers (four lost more to spilled registers than they gained).
template <class V, class M>
struct Pair {
    V lo, hi;
};
template <class M>
struct MaskPair {
    M lo, hi;
};
using Vd2 = Pair<Vd, Md>;
using Md2 = MaskPair<Md>;
inline Vd2 load2(const double* p) { return {load(p), load(p + kWidth)}; }
inline void store2(double* p, Vd2 a) {
    store(p, a.lo);
    store(p + kWidth, a.hi);
}
#define BQ_PAIR_ARITH(op)                                                                                        \
    template <class V, class M>                                                                                  \
    inline Pair<V, M> operator op(Pair<V, M> a, Pair<V, M> b) { return {a.lo op b.lo, a.hi op b.hi}; }            \
    template <class V, class M>                                                                                  \
    inline Pair<V, M> operator op(Pair<V, M> a, double b) { return {a.lo op b, a.hi op b}; }                      \
    template <class V, class M>                                                                                  \
    inline Pair<V, M> operator op(double a, Pair<V, M> b) { return {a op b.lo, a op b.hi}; }
BQ_PAIR_ARITH(+)
BQ_PAIR_ARITH(-)
BQ_PAIR_ARITH(*)
BQ_PAIR_ARITH(/)
#undef BQ_PAIR_ARITH
#define BQ_PAIR_COMPARE(op)                                                                                      \
    template <class V, class M>                                                                                  \
    inline MaskPair<M> operator op(Pair<V, M> a, Pair<V, M> b) { return {a.lo op b.lo, a.hi op b.hi}; }           \
    template <class V, class M>                                                                                  \
    inline MaskPair<M> operator op(Pair<V, M> a, double b) { return {a.lo op b, a.hi op b}; }
BQ_PAIR_COMPARE(<)
BQ_PAIR_COMPARE(>)
BQ_PAIR_COMPARE(<=)
BQ_PAIR_COMPARE(>=)
BQ_PAIR_COMPARE(==)
#undef BQ_PAIR_COMPARE
template <class V, class M>
inline Pair<V, M> operator-(Pair<V, M> a) { return {-a.lo, -a.hi}; }
template <class M>
inline MaskPair<M> operator&(MaskPair<M> a, MaskPair<M> b) { return {a.lo & b.lo, a.hi & b.hi}; }
template <class M>
inline MaskPair<M> operator|(MaskPair<M> a, MaskPair<M> b) { return {a.lo | b.lo, a.hi | b.hi}; }
template <class M>
inline MaskPair<M> operator!(MaskPair<M> a) { return {!a.lo, !a.hi}; }
template <class M>
inline bool any(MaskPair<M> a) { return any(a.lo) || any(a.hi); }
template <class M>
inline bool all(MaskPair<M> a) { return all(a.lo) && all(a.hi); }
template <class V, class M>
inline Pair<V, M> select(MaskPair<M> m, Pair<V, M> a, Pair<V, M> b) { return {select(m.lo, a.lo, b.lo), select(m.hi, a.hi, b.hi)}; }
template <class V, class M>
inline Pair<V, M> fma(Pair<V, M> a, Pair<V, M> b, Pair<V, M> c) { return {fma(a.lo, b.lo, c.lo), fma(a.hi, b.hi, c.hi)}; }
#define BQ_PAIR_UNARY(f)                                                                                         \
    template <class V, class M>                                                                                  \
    inline Pair<V, M> f(Pair<V, M> a) { return {f(a.lo), f(a.hi)}; }
BQ_PAIR_UNARY(sqrt)
BQ_PAIR_UNARY(abs)
BQ_PAIR_UNARY(exp)
BQ_PAIR_UNARY(log)
BQ_PAIR_UNARY(logFast)
BQ_PAIR_UNARY(erfc)
#undef BQ_PAIR_UNARY
#endif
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
inline Vd max(double a, Vd b) { return max(set1(a), b); }
inline Vd min(double a, Vd b) { return min(set1(a), b); }
// How many lanes of a are true.
inline int count(Md a) {
    const unsigned b = bits(a);
    if constexpr (kWidth <= 2) return static_cast<int>((b & 1u) + (b >> 1));
    else return __builtin_popcount(b);
}
// base + l for the lanes l of a that are true, in order, at out (which has
// room for kWidth); returns how many.
inline int appendLanes(int* out, Md a, int base) {
#if defined(__AVX512F__)
    const __m512i at = _mm512_add_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                        _mm512_set1_epi32(base));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_castsi512_si256(_mm512_maskz_compress_epi32(a.m, at)));
    return __builtin_popcount(a.m);
#else
    const unsigned b = bits(a);
    int c = 0;
    for (int l = 0; l < kWidth; ++l) {
        out[c] = base + l;
        c += static_cast<int>((b >> l) & 1u);
    }
    return c;
#endif
}

// The same rules on one plain double, so that a step written once as a
// template runs on a value or on a register of them (V = double or Vd).
inline double max(double a, double b) { return a > b ? a : b; }
inline double min(double a, double b) { return a < b ? a : b; }
inline int64_t bitsOf(double a) {
    int64_t r;
    __builtin_memcpy(&r, &a, sizeof r);
    return r;
}
inline double fromBits(int64_t a) {
    double r;
    __builtin_memcpy(&r, &a, sizeof r);
    return r;
}

#if defined(__SSE2__) || defined(_M_X64)
// Four int32 lanes at any width (one 128-bit register), such as four pixels of
// a 32-bit image; Mi4 is their lane mask.
struct Vi4 {
    __m128i v;
};
struct Mi4 {
    __m128i m;  // all ones or all zeros per lane
};
inline Vi4 load4i(const int32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline Vi4 load4i(const uint32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline void store4i(uint32_t* p, Vi4 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline Vi4 set4i(int32_t x) { return {_mm_set1_epi32(x)}; }
// Signed comparison.
inline Mi4 operator>(Vi4 a, Vi4 b) { return {_mm_cmpgt_epi32(a.v, b.v)}; }
// !a & b.
inline Mi4 andNot(Mi4 a, Mi4 b) { return {_mm_andnot_si128(a.m, b.m)}; }
inline bool any(Mi4 a) { return _mm_movemask_epi8(a.m) != 0; }
inline bool all(Mi4 a) { return _mm_movemask_epi8(a.m) == 0xffff; }
inline Vi4 select(Mi4 m, Vi4 a, Vi4 b) { return {_mm_or_si128(_mm_and_si128(m.m, a.v), _mm_andnot_si128(m.m, b.v))}; }
// Per-lane factors for scaleBytes, each spread over the 16-bit widths of its
// lane's four bytes.
struct ByteScale {
    __m128i lo, hi;
};
// f: one factor in 0..255 per lane.
inline ByteScale byteScale(Vi4 f) {
    const __m128i f16 = _mm_or_si128(f.v, _mm_slli_epi32(f.v, 16));
    return {_mm_unpacklo_epi32(f16, f16), _mm_unpackhi_epi32(f16, f16)};
}
// Every byte b of lane l as b f_l / 255 rounded to nearest, exactly:
// (m + (m >> 8)) >> 8 with m = b f_l + 128.
inline Vi4 scaleBytes(Vi4 a, ByteScale f) {
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
    const auto mul = [&](__m128i b16, __m128i f16) {
        const __m128i m = _mm_add_epi16(_mm_mullo_epi16(b16, f16), half);
        return _mm_srli_epi16(_mm_add_epi16(m, _mm_srli_epi16(m, 8)), 8);
    };
    return {_mm_packus_epi16(mul(_mm_unpacklo_epi8(a.v, zero), f.lo), mul(_mm_unpackhi_epi8(a.v, zero), f.hi))};
}
// Byte by byte, wrapping.
inline Vi4 addBytes(Vi4 a, Vi4 b) { return {_mm_add_epi8(a.v, b.v)}; }
#else
// Other processors: the same lanes one at a time.
struct Vi4 {
    uint32_t v[4];
};
struct Mi4 {
    uint32_t m[4];
};
inline Vi4 load4i(const int32_t* p) {
    Vi4 r;
    __builtin_memcpy(r.v, p, sizeof r.v);
    return r;
}
inline Vi4 load4i(const uint32_t* p) {
    Vi4 r;
    __builtin_memcpy(r.v, p, sizeof r.v);
    return r;
}
inline void store4i(uint32_t* p, Vi4 a) { __builtin_memcpy(p, a.v, sizeof a.v); }
inline Vi4 set4i(int32_t x) {
    const auto u = static_cast<uint32_t>(x);
    return {{u, u, u, u}};
}
inline Mi4 operator>(Vi4 a, Vi4 b) {
    Mi4 r;
    for (int l = 0; l < 4; ++l) r.m[l] = static_cast<int32_t>(a.v[l]) > static_cast<int32_t>(b.v[l]) ? ~0u : 0u;
    return r;
}
inline Mi4 andNot(Mi4 a, Mi4 b) {
    Mi4 r;
    for (int l = 0; l < 4; ++l) r.m[l] = ~a.m[l] & b.m[l];
    return r;
}
inline bool any(Mi4 a) { return (a.m[0] | a.m[1] | a.m[2] | a.m[3]) != 0; }
inline bool all(Mi4 a) { return (a.m[0] & a.m[1] & a.m[2] & a.m[3]) == ~0u; }
inline Vi4 select(Mi4 m, Vi4 a, Vi4 b) {
    Vi4 r;
    for (int l = 0; l < 4; ++l) r.v[l] = (m.m[l] & a.v[l]) | (~m.m[l] & b.v[l]);
    return r;
}
struct ByteScale {
    uint32_t f[4];
};
inline ByteScale byteScale(Vi4 f) { return {{f.v[0], f.v[1], f.v[2], f.v[3]}}; }
inline Vi4 scaleBytes(Vi4 a, ByteScale f) {
    Vi4 r;
    for (int l = 0; l < 4; ++l) {
        uint32_t out = 0;
        for (int s = 0; s < 32; s += 8) {
            const uint32_t m = ((a.v[l] >> s) & 0xffu) * f.f[l] + 128u;
            out |= ((m + (m >> 8)) >> 8) << s;
        }
        r.v[l] = out;
    }
    return r;
}
inline Vi4 addBytes(Vi4 a, Vi4 b) {
    Vi4 r;
    for (int l = 0; l < 4; ++l)
        r.v[l] = (((a.v[l] & 0x00ff00ffu) + (b.v[l] & 0x00ff00ffu)) & 0x00ff00ffu) |
                 (((a.v[l] & 0xff00ff00u) + (b.v[l] & 0xff00ff00u)) & 0xff00ff00u);
    return r;
}
#endif

}  // namespace
}  // namespace bq::simd
