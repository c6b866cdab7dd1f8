// Double-double arithmetic in the four lanes of an AVX2 register, for the
// FMA build of the streams (BQ_TA_FMA_PRODUCTS, compiled with AVX2 and FMA:
// BQ_TA_DD_LANES is defined there and nowhere else). Each lane runs the very
// operations of the scalar ones in exact.h in the same order (the two-sums,
// the renormalisations, the products with the same test between the fused
// and the split error), so a lane gives the bits of the scalar operation;
// kernels group independent operations of one bar into lanes.
#pragma once

#include "ta/exact.h"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(BQ_TA_FMA_PRODUCTS) && defined(__AVX2__) && defined(__FMA__)
#define BQ_TA_DD_LANES 1
#include <immintrin.h>

namespace bq::ta {

namespace ddLanes {

// Four double-doubles, lane by lane.
struct DD4 {
    __m256d hi, lo;
};

BQ_DD_INLINE DD4 pack(DD a, DD b, DD c, DD d) {
    return {_mm256_set_pd(d.hi, c.hi, b.hi, a.hi), _mm256_set_pd(d.lo, c.lo, b.lo, a.lo)};
}
BQ_DD_INLINE DD lane(const DD4& v, int k) {
    alignas(32) double hi[4], lo[4];
    _mm256_store_pd(hi, v.hi);
    _mm256_store_pd(lo, v.lo);
    return {hi[k], lo[k]};
}
BQ_DD_INLINE DD4 neg(DD4 a) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    return {_mm256_xor_pd(a.hi, sign), _mm256_xor_pd(a.lo, sign)};
}
// Lanes 2 and 3 in front (the upper half moved down); the upper half then
// repeats the lower one.
BQ_DD_INLINE DD4 upperHalf(DD4 a) {
    return {_mm256_permute2f128_pd(a.hi, a.hi, 0x11), _mm256_permute2f128_pd(a.lo, a.lo, 0x11)};
}

// quickTwoSum and twoSum of exact.h.
BQ_DD_INLINE DD4 quickTwoSum(__m256d a, __m256d b) {
    const __m256d s = _mm256_add_pd(a, b);
    return {s, _mm256_sub_pd(b, _mm256_sub_pd(s, a))};
}
BQ_DD_INLINE DD4 twoSum(__m256d a, __m256d b) {
    const __m256d s = _mm256_add_pd(a, b);
    const __m256d bb = _mm256_sub_pd(s, a);
    return {s, _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, bb)), _mm256_sub_pd(b, bb))};
}

// The error of the product p = a b: the fused one where every lane passes the
// range test of twoProd (there it equals the split's), Dekker's split in all
// lanes otherwise (where the test passes it is the fused error anyway). With
// constant factors b of 2^-99 to 2^900 the test of the factors' size follows
// from that of p, as in twoProd.
template <bool ConstantFactors> BQ_DD_INLINE __m256d productError(__m256d a, __m256d b, __m256d p) {
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d ap = _mm256_and_pd(p, absMask);
    __m256d ok = _mm256_and_pd(_mm256_cmp_pd(ap, _mm256_set1_pd(0x1p-800), _CMP_GE_OQ),
                               _mm256_cmp_pd(ap, _mm256_set1_pd(0x1p800), _CMP_LE_OQ));
    if constexpr (!ConstantFactors) {
        const __m256d big = _mm256_max_pd(_mm256_and_pd(a, absMask), _mm256_and_pd(b, absMask));
        ok = _mm256_and_pd(ok, _mm256_cmp_pd(big, _mm256_set1_pd(0x1p900), _CMP_LE_OQ));
    }
    if (_mm256_movemask_pd(ok) == 0xf) return _mm256_fmsub_pd(a, b, p);
    const __m256d split = _mm256_set1_pd(134217729.0);
    __m256d t = _mm256_mul_pd(split, a);
    const __m256d ah = _mm256_sub_pd(t, _mm256_sub_pd(t, a)), al = _mm256_sub_pd(a, ah);
    t = _mm256_mul_pd(split, b);
    const __m256d bh = _mm256_sub_pd(t, _mm256_sub_pd(t, b)), bl = _mm256_sub_pd(b, bh);
    const __m256d e = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(ah, bh), p), _mm256_mul_pd(ah, bl)),
                                    _mm256_mul_pd(al, bh));
    return _mm256_add_pd(e, _mm256_mul_pd(al, bl));
}

// operator+(DD, DD) of exact.h.
BQ_DD_INLINE DD4 add(DD4 a, DD4 b) {
    DD4 s = twoSum(a.hi, b.hi);
    const DD4 t = twoSum(a.lo, b.lo);
    s = quickTwoSum(s.hi, _mm256_add_pd(s.lo, t.hi));
    return quickTwoSum(s.hi, _mm256_add_pd(s.lo, t.lo));
}
// operator*(DD, double) for constant factors of 2^-99 to 2^900.
BQ_DD_INLINE DD4 mulConstants(DD4 a, __m256d b) {
    const __m256d p = _mm256_mul_pd(a.hi, b);
    const __m256d e = productError<true>(a.hi, b, p);
    return quickTwoSum(p, _mm256_add_pd(e, _mm256_mul_pd(a.lo, b)));
}
// operator*(DD, double).
BQ_DD_INLINE DD4 mul(DD4 a, __m256d b) {
    const __m256d p = _mm256_mul_pd(a.hi, b);
    const __m256d e = productError<false>(a.hi, b, p);
    return quickTwoSum(p, _mm256_add_pd(e, _mm256_mul_pd(a.lo, b)));
}
// operator*(DD, DD).
BQ_DD_INLINE DD4 mul(DD4 a, DD4 b) {
    const __m256d p = _mm256_mul_pd(a.hi, b.hi);
    const __m256d e = productError<false>(a.hi, b.hi, p);
    return quickTwoSum(p, _mm256_add_pd(e, _mm256_add_pd(_mm256_mul_pd(a.hi, b.lo), _mm256_mul_pd(a.lo, b.hi))));
}

// Lanes 0 and 1: p0 + p1 and p2 - p3 (the sum with the negated term, as
// operator-(DD, DD)); lanes 2 and 3 repeat p0 + p1.
BQ_DD_INLINE DD4 sumAndDifference(DD4 p) {
    const __m256d flip = _mm256_set_pd(0.0, 0.0, -0.0, 0.0);
    return add(DD4{_mm256_permute4x64_pd(p.hi, 0x08), _mm256_permute4x64_pd(p.lo, 0x08)},
               DD4{_mm256_xor_pd(_mm256_permute4x64_pd(p.hi, 0x0d), flip),
                   _mm256_xor_pd(_mm256_permute4x64_pd(p.lo, 0x0d), flip)});
}

// Two sums of DotSum (common.h) in the two lanes of a 128-bit register:
// add(productHi, rest) of each, the same steps in each lane.
struct DotSums2 {
    __m128d s = _mm_setzero_pd(), e = _mm_setzero_pd();
    BQ_DD_INLINE void add(double hi0, double rest0, double hi1, double rest1) {
        const __m128d p = _mm_set_pd(hi1, hi0), rest = _mm_set_pd(rest1, rest0);
        const __m128d sum = _mm_add_pd(s, p), bb = _mm_sub_pd(sum, s);
        const __m128d lo = _mm_add_pd(_mm_sub_pd(s, _mm_sub_pd(sum, bb)), _mm_sub_pd(p, bb));
        s = sum;
        e = _mm_add_pd(e, _mm_add_pd(lo, rest));
    }
    void values(DD& v0, DD& v1) const {
        alignas(16) double sv[2], ev[2];
        _mm_store_pd(sv, s);
        _mm_store_pd(ev, e);
        v0 = ::bq::ta::twoSum(sv[0], ev[0]);
        v1 = ::bq::ta::twoSum(sv[1], ev[1]);
    }
};

// ddAtanRatio of two ratios at once, lanes 0 and 1 (2 and 3 repeat them):
// the same steps per ratio, the reduction's products and quotient, the
// square and the double-double part of the series side by side; each
// ratio's own series length is kept by leaving its lane unchanged until its
// first double-double term. NaN or a zero numerator goes the scalar way.
inline void atanRatios(DD num0, DD den0, DD num1, DD den1, DD& r0, DD& r1) {
    if (std::isnan(num0.hi) || std::isnan(den0.hi) || std::isnan(num1.hi) || std::isnan(den1.hi) ||
        num0.hi == 0.0 || num1.hi == 0.0) {
        r0 = ddAtanRatio(num0, den0);
        r1 = ddAtanRatio(num1, den1);
        return;
    }
    struct Reduced {
        DD a, b;
        bool negative, invert;
        int j;
        double c;
    };
    auto reduce = [](DD num, DD den) {
        Reduced r;
        r.negative = (num.hi < 0.0) != (den.hi < 0.0);
        r.a = ddAbs(num);
        r.b = ddAbs(den);
        r.invert = r.a > r.b;
        if (r.invert) std::swap(r.a, r.b);
        r.j = static_cast<int>(r.a.hi / r.b.hi * 64.0 + 0.5);
        if (r.j > 64) r.j = 64;
        r.c = static_cast<double>(r.j) / 64.0;
        return r;
    };
    const Reduced x = reduce(num0, den0), y = reduce(num1, den1);
    // t = (a - b c) / (b + a c), or a / b where j is 0.
    const DD4 prods = mul(pack(x.b, y.b, x.a, y.a), _mm256_set_pd(y.c, x.c, y.c, x.c));
    const __m256d negateLow = _mm256_set_pd(0.0, 0.0, -0.0, -0.0);
    const DD4 reduced = add(pack(x.a, y.a, x.b, y.b), DD4{_mm256_xor_pd(prods.hi, negateLow), _mm256_xor_pd(prods.lo, negateLow)});
    const DD4 plain = pack(x.a, y.a, x.b, y.b);
    const int keep = (x.j == 0 ? 0x5 : 0) | (y.j == 0 ? 0xa : 0);  // lanes that take a / b
    DD4 nd = reduced;
    if (keep) {
        const __m256d m = _mm256_castsi256_pd(_mm256_set_epi64x(keep & 8 ? -1 : 0, keep & 4 ? -1 : 0, keep & 2 ? -1 : 0, keep & 1 ? -1 : 0));
        nd = {_mm256_blendv_pd(reduced.hi, plain.hi, m), _mm256_blendv_pd(reduced.lo, plain.lo, m)};
    }
    // Lanes 0, 1 hold the numerators and 2, 3 the denominators; both halves
    // of the quotient repeat the pair.
    const DD4 numer{_mm256_permute2f128_pd(nd.hi, nd.hi, 0x00), _mm256_permute2f128_pd(nd.lo, nd.lo, 0x00)};
    const DD4 denom = upperHalf(nd);
    // ddQuot: q1 = a.hi / b.hi, the remainder a - b q1, its quotient.
    const __m256d q1 = _mm256_div_pd(numer.hi, denom.hi);
    const DD4 rem = add(numer, neg(mul(denom, q1)));
    const DD4 t = quickTwoSum(q1, _mm256_div_pd(rem.hi, denom.hi));
    const DD4 t2 = mul(t, t);
    alignas(32) double t2hi[4];
    _mm256_store_pd(t2hi, t2.hi);
    const auto& inv = ddOddReciprocals();
    auto term = [&](int k) { return k % 2 ? -inv[static_cast<size_t>(k)] : inv[static_cast<size_t>(k)]; };
    int wide[2];
    double tail[2];
    for (int l = 0; l < 2; ++l) {
        uint64_t qb;
        __builtin_memcpy(&qb, &t2hi[l], sizeof qb);
        const int e = std::min(110, 1022 - static_cast<int>(qb >> 52));
        const size_t ei = static_cast<size_t>(std::max(1, e));
        const int terms = std::min(12, kSeriesTerms.all[ei]);
        wide[l] = std::min(terms, kSeriesTerms.wide[ei]);
        tail[l] = term(terms).hi;
        for (int k = terms - 1; k >= wide[l]; --k) tail[l] = tail[l] * t2hi[l] + term(k).hi;
    }
    DD4 sum{_mm256_set_pd(tail[1], tail[0], tail[1], tail[0]), _mm256_setzero_pd()};
    for (int k = std::max(wide[0], wide[1]) - 1; k >= 0; --k) {
        const DD tk = term(k);
        const DD4 next = add(mul(sum, t2), DD4{_mm256_set1_pd(tk.hi), _mm256_set1_pd(tk.lo)});
        if (k < wide[0] && k < wide[1]) {
            sum = next;
        } else {
            const int lanes = k < wide[0] ? 0x5 : 0xa;
            const __m256d m = _mm256_castsi256_pd(_mm256_set_epi64x(lanes & 8 ? -1 : 0, lanes & 4 ? -1 : 0, lanes & 2 ? -1 : 0, lanes & 1 ? -1 : 0));
            sum = {_mm256_blendv_pd(sum.hi, next.hi, m), _mm256_blendv_pd(sum.lo, next.lo, m)};
        }
    }
    const auto& table = ddAtanTable();
    const DD4 r = add(pack(table[static_cast<size_t>(x.j)], table[static_cast<size_t>(y.j)], table[static_cast<size_t>(x.j)],
                           table[static_cast<size_t>(y.j)]),
                      mul(sum, t));
    auto finish = [](DD v, const Reduced& z) {
        if (z.invert) v = kHalfPi - v;
        return z.negative ? -v : v;
    };
    r0 = finish(lane(r, 0), x);
    r1 = finish(lane(r, 1), y);
}

}  // namespace ddLanes

}  // namespace bq::ta

#endif
