// ExactSum's fast paths (exact_sum.h) four lanes at a time, for the sources
// compiled for AVX2 (lanes_avx2_exact_sum.cpp, lanes_avx2_coppock.cpp, and
// the FMA build's batches): fastParts by integer steps only, the same numbers as the scalar ones; the
// quotients by a bound on their rounding, the same doubles where it decides.
#pragma once

#if defined(__x86_64__)
#include "ta/exact_sum.h"

#include <immintrin.h>

namespace bq::ta::lanes::avx2 {

// f(j + k) for each lane k whose mask (all ones or zeros a lane) is set:
// the bars a vector leaves to the scalar steps.
template <class F> BQ_DD_INLINE void forEachSetLane(__m256i mask, int j, F&& f) {
    for (int m = _mm256_movemask_pd(_mm256_castsi256_pd(mask)); m != 0; m &= m - 1) f(j + __builtin_ctz(m));
}

// The signed 192-bit numbers of the terms (hb, lb: their high and low parts'
// bits) stored to s0, s1, s2 (lowest first), as fastParts gives them where
// it takes the term; answers the lanes it does not take (all ones), whose
// stored parts mean nothing.
BQ_DD_INLINE __m256i exactSumParts4(__m256i hb, __m256i lb, uint64_t* s0, uint64_t* s1, uint64_t* s2) {
    using namespace exactsum;
    const auto set1 = [](int64_t x) __attribute__((always_inline)) { return _mm256_set1_epi64x(x); };
    const __m256i zero = _mm256_setzero_si256();
    const auto negative = [&](__m256i x) __attribute__((always_inline)) { return _mm256_cmpgt_epi64(zero, x); };
    // (m ^ s) - s: m negated where s is all ones.
    const auto withSign = [](__m256i m, __m256i s) __attribute__((always_inline)) {
        return _mm256_sub_epi64(_mm256_xor_si256(m, s), s);
    };
    const __m256i m7ff = set1(0x7ff), mant = set1(static_cast<int64_t>(kMantissa)), hidden = set1(static_cast<int64_t>(kHidden));
    const __m256i c1023 = set1(1023), c60 = set1(60), c1011 = set1(1011), c54 = set1(54), c63 = set1(63), c10 = set1(10),
                  c64 = set1(64);
    const __m256i hz = _mm256_cmpeq_epi64(_mm256_slli_epi64(hb, 1), zero);
    const __m256i lz = _mm256_cmpeq_epi64(_mm256_slli_epi64(lb, 1), zero);
    const __m256i e = _mm256_blendv_epi8(_mm256_and_si256(_mm256_srli_epi64(hb, 52), m7ff), c1023, hz);
    const __m256i el =
        _mm256_blendv_epi8(_mm256_and_si256(_mm256_srli_epi64(lb, 52), m7ff), _mm256_sub_epi64(e, c60), lz);
    const __m256i r = _mm256_sub_epi64(e, c1011);
    const __m256i d = _mm256_sub_epi64(_mm256_sub_epi64(e, c54), el);  // 0 to 10 on the path
    const __m256i bad = _mm256_or_si256(_mm256_or_si256(negative(r), _mm256_cmpgt_epi64(r, c63)),
                                        _mm256_or_si256(negative(d), _mm256_cmpgt_epi64(d, c10)));
    const __m256i ml = _mm256_or_si256(_mm256_and_si256(lb, mant), _mm256_andnot_si256(lz, hidden));
    const __m256i yi = withSign(_mm256_sllv_epi64(ml, _mm256_sub_epi64(c10, d)), negative(lb));
    const __m256i mh = _mm256_or_si256(_mm256_and_si256(hb, mant), _mm256_andnot_si256(hz, hidden));
    const __m256i th = _mm256_sub_epi64(withSign(mh, negative(hb)), _mm256_srli_epi64(yi, 63));
    const __m256i left = _mm256_sub_epi64(c64, r);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s0), _mm256_sllv_epi64(yi, r));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s1),
                        _mm256_or_si256(_mm256_sllv_epi64(th, r), _mm256_srlv_epi64(yi, left)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s2),
                        _mm256_or_si256(_mm256_srlv_epi64(th, left), _mm256_sllv_epi64(negative(th), r)));
    return bad;
}

// ExactSum::fastParts of count terms (hi, lo) to s0, s1 and s2, four at a
// time by exactSumParts4; answers whether every term is of the fast path
// (the stored parts of any other mean nothing).
BQ_DD_INLINE bool exactSumPartsOf(const double* hi, const double* lo, int count, uint64_t* s0, uint64_t* s1,
                                  uint64_t* s2) {
    __m256i bad = _mm256_setzero_si256();
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256i hb = _mm256_castpd_si256(_mm256_loadu_pd(hi + j));
        const __m256i lb = _mm256_castpd_si256(_mm256_loadu_pd(lo + j));
        bad = _mm256_or_si256(bad, exactSumParts4(hb, lb, s0 + j, s1 + j, s2 + j));
    }
    bool fits = _mm256_testz_si256(bad, bad);
    for (; j < count; ++j) fits &= ExactSum::fastParts(DD(hi[j], lo[j]), s0[j], s1[j], s2[j]);
    return fits;
}

// ExactSum::quotient(d) of the sums (a2 a1 a0: limbs 2, 1 and 0, limbs 3
// and 4 the sign of limb 2, which the caller checks) over whole d in [1,
// 2^53) with reciprocals x = RN(1 / d) (so x d = 1 + eta, |eta| <= u =
// 2^-53, a bound the steps below take as 2u): where 1 <=
// |sum| < 2^51 and the bound below decides it, the nearest double to the
// quotient; any other lane is set in others (all ones, its value of no use),
// for the scalar quotient.
//
// h + l is the sum as quotientOfParts takes it (limb 2 and the fraction's
// top 53 bits by one two-sum, the next 52 into l; exact steps, the same
// doubles): with u = 2^-53, |h| >= 1, |h + l - sum| <= 4.01 u^2 |h|, |l| <=
// 2.01 u |h|. The digits by the reciprocal, the divisions' work shared, each
// step's error bounded (|eta| <= 2u; each rounding at most u of its
// result):
// - q0 = RN(h x): |q0 - h / d| <= (|eta| + u (1 + |eta|)) |h| / d <= 3.01 u |h| / d.
// - r = RN(h - q0 d) by one fused step: the exact remainder r' = h - q0 d
//   is at most 3.01 u |h|, |r - r'| <= 3.01 u^2 |h|.
// - t = RN(r + l): |r + l| <= 5.03 u |h|, its rounding at most 5.04 u^2 |h|.
// - q1 = RN(t x): |q1 - t / d| <= |t| |eta| / d + u |t x| <= (10.08 + 5.05) u^2 |h| / d.
// sum / d = q0 + (r' + l) / d - (h + l - sum) / d and r' + l = t + (r + l - t)
// + (r' - r), so |sum / d - q0 - q1| <= (15.13 + 5.04 + 3.01 + 4.01) u^2 |h|
// / d <= 27.2 u^2 |q0| (|h| / d <= |q0| (1 + 3.02 u)). With B = 64 u^2 |q0|
// (exact, a power of two times q0) and |q1| <= 5.06 u |q0|, q1 - B and q1 +
// B round by at most 5.07 u^2 |q0|, so q0 + RN(q1 - B) lies below the
// quotient and q0 + RN(q1 + B) above it (by (58.9 - 27.2) u^2 |q0| or
// more);
// where both round to one double, the quotient does too (rounding is
// monotone), and that double is quotient()'s: one definition.
// exactQuotient4's first steps: the sum (a2 a1 a0) as h + l (as
// quotientOfParts takes it, exactly), the lanes outside 1 <= |sum| < 2^51
// set in others.
BQ_DD_INLINE void exactSumSplit4(__m256i a0, __m256i a1, __m256i a2, __m256d& h, __m256d& l, __m256i& others) {
    const __m256i one = _mm256_set1_epi64x(1), top51 = _mm256_set1_epi64x((int64_t{1} << 51) - 1);
    const __m256i low11 = _mm256_set1_epi64x(0x7ff), magic = _mm256_set1_epi64x(0x4338000000000000);
    const __m256d offset = _mm256_set1_pd(0x1.8p52);
    // m 2^(e - 52) for m below 2^52, exactly: the double of m's bits under
    // the exponent e (2^e (1 + m 2^-52)) less 2^e.
    const auto scaled = [](__m256i m, int e) __attribute__((always_inline)) {
        const __m256i exponent = _mm256_set1_epi64x(static_cast<int64_t>(1023 + e) << 52);
        return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(m, exponent)), _mm256_set1_pd(exactsum::powerOfTwo(e)));
    };
    const __m256i a = _mm256_xor_si256(a2, _mm256_cmpgt_epi64(_mm256_setzero_si256(), a2));  // |floor| or |floor| - 1
    others = _mm256_or_si256(others, _mm256_or_si256(_mm256_cmpgt_epi64(one, a), _mm256_cmpgt_epi64(a, top51)));
    const __m256d whole = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(a2, magic)), offset);
    // The fraction's top 53 bits times 2^-53: its top 52 at 2^-52 and the
    // 53rd (bit 11 of a1, moved to the sign) as 2^-53 or 0; the sum exact.
    const __m256d lastBit = _mm256_and_pd(
        _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_setzero_si256(), _mm256_slli_epi64(a1, 52))), _mm256_set1_pd(0x1p-53));
    const __m256d top = _mm256_add_pd(scaled(_mm256_srli_epi64(a1, 12), 0), lastBit);
    const __m256i nextBits = _mm256_or_si256(_mm256_slli_epi64(_mm256_and_si256(a1, low11), 41), _mm256_srli_epi64(a0, 23));
    const __m256d next = scaled(nextBits, -53);  // times 2^-105
    // twoSum(whole, top) as quickTwoSum: |whole| >= 1 > top >= 0 on the
    // path, so the fast form's error is the exact one, the same doubles.
    h = _mm256_add_pd(whole, top);
    const __m256d e = _mm256_sub_pd(top, _mm256_sub_pd(h, whole));
    l = _mm256_add_pd(e, next);
}

// exactQuotient4's digits of (h + l) / d by the reciprocal x, the bound B =
// 64 u^2 |q0| widened by extra (>= 0; +0 leaves B as it is): the nearest
// double where q0 + RN(q1 - B) and q0 + RN(q1 + B) agree, any other lane set
// in others.
BQ_DD_INLINE __m256d quotientDigits4(__m256d h, __m256d l, __m256d d, __m256d x, __m256d extra, __m256i& others) {
    const __m256d slack = _mm256_set1_pd(0x1p-100);
    const __m256d q0 = _mm256_mul_pd(h, x);
    const __m256d r = _mm256_fnmadd_pd(q0, d, h);
    const __m256d q1 = _mm256_mul_pd(_mm256_add_pd(r, l), x);
    const __m256d b = _mm256_fmadd_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), q0), slack, extra);
    const __m256d below = _mm256_add_pd(q0, _mm256_sub_pd(q1, b));
    const __m256d above = _mm256_add_pd(q0, _mm256_add_pd(q1, b));
    others = _mm256_or_si256(others, _mm256_castpd_si256(_mm256_cmp_pd(below, above, _CMP_NEQ_UQ)));
    return below;
}

// The quotient of the comment above for 1 <= |sum| < 2^51: the split, then
// the digits and B.
BQ_DD_INLINE __m256d exactQuotientOfLimbs4(__m256i a0, __m256i a1, __m256i a2, __m256d d, __m256d x,
                                           __m256i& others) {
    __m256d h, l;
    exactSumSplit4(a0, a1, a2, h, l, others);
    return quotientDigits4(h, l, d, x, _mm256_setzero_pd(), others);
}

// exactQuotientOfLimbs4 for any sum whose limbs 3 and 4 are the sign of
// limb 2 (the caller checks them).
//
// A sum below 1 in magnitude (limb 2 its sign: 0 or -1) takes quotient()'s
// first shift: the steps above on the sum times 2^32 (the limbs shifted by
// 32 bits, exactly), where that is 1 or more, and the quotient times 2^-32,
// exact (a nonzero quotient is then 2^-85 or more, far from the
// subnormals): the nearest double to the shifted quotient scaled back is
// the nearest to the quotient. Sums still below 1 after it (zero among
// them) are left to the scalar quotient.
BQ_DD_INLINE __m256d exactQuotient4(__m256i a0, __m256i a1, __m256i a2, __m256d d, __m256d x, __m256i& others) {
    const __m256i small = _mm256_cmpeq_epi64(a2, _mm256_cmpgt_epi64(_mm256_setzero_si256(), a2));
    if (__builtin_expect(!_mm256_testz_si256(small, small), 0)) {
        const auto shifted = [](__m256i upper, __m256i lower) __attribute__((always_inline)) {
            return _mm256_or_si256(_mm256_slli_epi64(upper, 32), _mm256_srli_epi64(lower, 32));
        };
        const __m256i b2 = _mm256_blendv_epi8(a2, shifted(a2, a1), small);
        const __m256i b1 = _mm256_blendv_epi8(a1, shifted(a1, a0), small);
        const __m256i b0 = _mm256_blendv_epi8(a0, _mm256_slli_epi64(a0, 32), small);
        const __m256d scale = _mm256_blendv_pd(_mm256_set1_pd(1.0), _mm256_set1_pd(0x1p-32), _mm256_castsi256_pd(small));
        return _mm256_mul_pd(exactQuotientOfLimbs4(b0, b1, b2, d, x, others), scale);
    }
    return exactQuotientOfLimbs4(a0, a1, a2, d, x, others);
}

// ExactSum::quotient(den) of count sums four lanes at a time by
// exactQuotient4 (the one reciprocal RN(1 / den) for every lane): sums of
// four limbs (l3 l2 l1 l0, the fifth l3's sign) where Four, whose lanes
// with limb 3 other than limb 2's sign go to the scalar quotient, else of
// three (limbs 3 and 4 limb 2's sign, l3 unused); any lane the bound does
// not decide by the scalar quotient, and every lane where den is 2^53 or
// more.
template <bool Four>
BQ_DD_INLINE void exactQuotientsBy(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, const uint64_t* l3,
                                   int count, uint64_t den, double* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256d d = _mm256_set1_pd(static_cast<double>(den)), x = _mm256_set1_pd(1.0 / static_cast<double>(den));
    const auto scalar = [&](int k) {
        ExactSum s;
        s.limb[0] = l0[k];
        s.limb[1] = l1[k];
        s.limb[2] = l2[k];
        if constexpr (Four) {
            s.limb[3] = l3[k];
            s.limb[4] = static_cast<uint64_t>(static_cast<int64_t>(l3[k]) >> 63);
        } else {
            s.widen();
        }
        out[k] = s.quotient(den);
    };
    const int lanes = den < (uint64_t{1} << 53) ? count : 0;  // the lanes' divisors: whole doubles
    int j = 0;
    for (; j + 4 <= lanes; j += 4) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l0 + j));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l1 + j));
        const __m256i a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l2 + j));
        __m256i others = zero;
        if constexpr (Four) {
            const __m256i a3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l3 + j));
            others = _mm256_xor_si256(_mm256_cmpeq_epi64(a3, _mm256_cmpgt_epi64(zero, a2)), _mm256_set1_epi64x(-1));
        }
        _mm256_storeu_pd(out + j, exactQuotient4(a0, a1, a2, d, x, others));
        forEachSetLane(others, j, scalar);
    }
    for (; j < count; ++j) scalar(j);
}

}  // namespace bq::ta::lanes::avx2
#endif
