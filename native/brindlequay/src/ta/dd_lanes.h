// Double-double arithmetic in the four lanes of an AVX2 register (the
// packets of simd/vec.h), for the FMA build of the streams
// (BQ_TA_FMA_PRODUCTS, compiled with AVX2 and FMA: BQ_TA_DD_LANES is defined
// there and nowhere else). Each lane runs the very operations of the scalar
// ones in exact.h in the same order (the two-sums, the renormalisations, the
// products with the same test between the fused and the split error), so a
// lane gives the bits of the scalar operation; kernels group independent
// operations of one bar into lanes.
#pragma once

#include "ta/exact.h"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(BQ_TA_FMA_PRODUCTS) && defined(__AVX2__) && defined(__FMA__)
#define BQ_TA_DD_LANES 1
#include "simd/vec.h"

namespace bq::ta {
// Internal linkage, as the packets' own (simd/vec.h): the one file that
// defines BQ_TA_DD_LANES keeps these to itself.
namespace {
namespace ddLanes {

using V = simd::Vd;
static_assert(simd::kWidth == 4, "the lanes are those of an AVX2 register");

// Four double-doubles, lane by lane.
struct DD4 {
    V hi, lo;
};

BQ_DD_INLINE DD4 pack(DD a, DD b, DD c, DD d) { return {simd::set4(a.hi, b.hi, c.hi, d.hi), simd::set4(a.lo, b.lo, c.lo, d.lo)}; }
BQ_DD_INLINE DD4 broadcast(DD a) { return {simd::set1(a.hi), simd::set1(a.lo)}; }
BQ_DD_INLINE DD lane(const DD4& v, int k) { return {simd::lane4(v.hi, k), simd::lane4(v.lo, k)}; }
BQ_DD_INLINE DD4 neg(DD4 a) { return {-a.hi, -a.lo}; }
template <int L0, int L1, int L2, int L3> BQ_DD_INLINE DD4 shuffle(DD4 a) {
    return {simd::shuffle4<L0, L1, L2, L3>(a.hi), simd::shuffle4<L0, L1, L2, L3>(a.lo)};
}
// Lanes 2 and 3 in front, repeated.
BQ_DD_INLINE DD4 upperHalf(DD4 a) { return shuffle<2, 3, 2, 3>(a); }
BQ_DD_INLINE DD4 select(simd::Md m, DD4 a, DD4 b) { return {simd::select(m, a.hi, b.hi), simd::select(m, a.lo, b.lo)}; }

// quickTwoSum and twoSum of exact.h.
BQ_DD_INLINE DD4 quickTwoSum(V a, V b) {
    const V s = a + b;
    return {s, b - (s - a)};
}
BQ_DD_INLINE DD4 twoSum(V a, V b) {
    const V s = a + b;
    const V bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// The error of the product p = a b: the fused one where every lane passes the
// range test of twoProd (there it equals the split's), Dekker's split in all
// lanes otherwise (where the test passes it is the fused error anyway). With
// constant factors b of 2^-99 to 2^900 the test of the factors' size follows
// from that of p, as in twoProd.
template <bool ConstantFactors> BQ_DD_INLINE V productError(V a, V b, V p) {
    const V ap = simd::abs(p);
    simd::Md ok = (ap >= simd::set1(0x1p-800)) & (ap <= simd::set1(0x1p800));
    if constexpr (!ConstantFactors) ok = ok & (simd::max(simd::abs(a), simd::abs(b)) <= simd::set1(0x1p900));
    if (simd::all(ok)) return simd::fms(a, b, p);
    const V split = simd::set1(134217729.0);
    V t = split * a;
    const V ah = t - (t - a), al = a - ah;
    t = split * b;
    const V bh = t - (t - b), bl = b - bh;
    return (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
}

// operator+(DD, DD) of exact.h.
BQ_DD_INLINE DD4 add(DD4 a, DD4 b) {
    DD4 s = twoSum(a.hi, b.hi);
    const DD4 t = twoSum(a.lo, b.lo);
    s = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(s.hi, s.lo + t.lo);
}
// ddAddSmaller of exact.h (b's high parts no higher than a's, not -0).
BQ_DD_INLINE DD4 addSmaller(DD4 a, DD4 b) {
    DD4 s = quickTwoSum(a.hi, b.hi);
    const DD4 t = twoSum(a.lo, b.lo);
    s = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(s.hi, s.lo + t.lo);
}
// operator*(DD, double) for constant factors of 2^-99 to 2^900.
BQ_DD_INLINE DD4 mulConstants(DD4 a, V b) {
    const V p = a.hi * b;
    return quickTwoSum(p, productError<true>(a.hi, b, p) + a.lo * b);
}
// operator*(DD, double).
BQ_DD_INLINE DD4 mul(DD4 a, V b) {
    const V p = a.hi * b;
    return quickTwoSum(p, productError<false>(a.hi, b, p) + a.lo * b);
}
// operator*(DD, DD).
BQ_DD_INLINE DD4 mul(DD4 a, DD4 b) {
    const V p = a.hi * b.hi;
    return quickTwoSum(p, productError<false>(a.hi, b.hi, p) + (a.hi * b.lo + a.lo * b.hi));
}

// Lanes 0 and 1: p0 + p1 and p2 - p3 (the sum with the negated term, as
// operator-(DD, DD)); lanes 2 and 3 repeat p0 + p1.
BQ_DD_INLINE DD4 sumAndDifference(DD4 p) {
    const V flip = simd::set4(0.0, -0.0, 0.0, 0.0);
    const DD4 second = shuffle<1, 3, 0, 0>(p);
    return add(shuffle<0, 2, 0, 0>(p), DD4{simd::flipSigns(second.hi, flip), simd::flipSigns(second.lo, flip)});
}

// Two sums of DotSum (common.h) in lanes 0 and 1: add(productHi, rest) of
// each, the same steps in each lane, from hi[0 .. 1] and rest[0 .. 1] (four
// doubles are read from each; lanes 2 and 3 are not looked at).
struct DotSums2 {
    V s = simd::set1(0.0), e = simd::set1(0.0);
    BQ_DD_INLINE void add(const double* hi, const double* restOf) {
        const V p = simd::load(hi), rest = simd::load(restOf);
        const V sum = s + p, bb = sum - s;
        const V lo = (s - (sum - bb)) + (p - bb);
        s = sum;
        e = e + (lo + rest);
    }
    void values(DD& v0, DD& v1) const {
        v0 = ::bq::ta::twoSum(simd::lane4(s, 0), simd::lane4(e, 0));
        v1 = ::bq::ta::twoSum(simd::lane4(s, 1), simd::lane4(e, 1));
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
    const V c = simd::set4(x.c, y.c, x.c, y.c);
    const DD4 prods = mul(pack(x.b, y.b, x.a, y.a), c);
    const V negateLow = simd::set4(-0.0, -0.0, 0.0, 0.0);
    const DD4 plain = pack(x.a, y.a, x.b, y.b);
    const DD4 reduced = add(plain, DD4{simd::flipSigns(prods.hi, negateLow), simd::flipSigns(prods.lo, negateLow)});
    // Lanes 0, 1 hold the numerators and 2, 3 the denominators (a and b
    // where j is 0); both halves of the quotient repeat the pair.
    const DD4 nd = select(c == simd::set1(0.0), plain, reduced);
    const DD4 numer = shuffle<0, 1, 0, 1>(nd), denom = upperHalf(nd);
    // ddQuot: q1 = a.hi / b.hi, the remainder a - b q1, its quotient.
    const V q1 = numer.hi / denom.hi;
    const DD4 rem = add(numer, neg(mul(denom, q1)));
    const DD4 t = quickTwoSum(q1, rem.hi / denom.hi);
    const DD4 t2 = mul(t, t);
    const double t2hi[2] = {simd::lane4(t2.hi, 0), simd::lane4(t2.hi, 1)};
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
    DD4 sum{simd::set4(tail[0], tail[1], tail[0], tail[1]), simd::set1(0.0)};
    const V wideLanes = simd::set4(wide[0], wide[1], wide[0], wide[1]);
    for (int k = std::max(wide[0], wide[1]) - 1; k >= 0; --k) {
        const DD4 next = addSmaller(broadcast(term(k)), mul(sum, t2));
        sum = k < wide[0] && k < wide[1] ? next : select(wideLanes > simd::set1(k), next, sum);
    }
    const auto& table = ddAtanTable();
    const DD4 r = addSmaller(pack(table[static_cast<size_t>(x.j)], table[static_cast<size_t>(y.j)],
                                  table[static_cast<size_t>(x.j)], table[static_cast<size_t>(y.j)]),
                             mul(sum, t));
    auto finish = [](DD v, const Reduced& z) {
        if (z.invert) v = ddAddSmaller(kHalfPi, -v);
        return z.negative ? -v : v;
    };
    r0 = finish(lane(r, 0), x);
    r1 = finish(lane(r, 1), y);
}

}  // namespace ddLanes
}  // namespace

}  // namespace bq::ta

#endif
