// ExactSum's fast paths (exact_sum.h) four lanes at a time: the usual terms as
// signed 192-bit numbers, the values of sums within 2^62 and their quotients
// by whole numbers; and the factors of AD's and PVT's terms from the columns.
// Integer steps and exact double steps only (the quotients: the scalar
// steps, the same operations), so the same numbers as the scalar ones; run on
// either vector path.
#include "ta/lanes_paths.h"

#if defined(__x86_64__)
#include "ta/exact_sum.h"
#include "ta/exact_sum_avx2.h"

#include <immintrin.h>

namespace bq::ta::lanes::avx2 {

namespace {
BQ_DD_INLINE __m256i set1(int64_t x) { return _mm256_set1_epi64x(x); }
// Whether each lane is negative, as all ones.
BQ_DD_INLINE __m256i negativeMask(__m256i x) { return _mm256_cmpgt_epi64(_mm256_setzero_si256(), x); }
}  // namespace

// ExactSum::fastParts in lanes: the same tests, the same steps.
bool exactSumParts(const double* hi, const double* lo, int count, uint64_t* s0, uint64_t* s1, uint64_t* s2) {
    return exactSumPartsOf(hi, lo, count, s0, s1, s2);
}

// ExactSum::value() for sums within 2^62 in lanes where 2 <= |sum| < 2^51
// (limb 2 a double by the usual magic constant), the scalar value() for any
// other: the integer part plus the fraction rounded to odd on the grid 2^-53
// (53 bits, below 2^53, as twice its upper 52 bits plus the last one).
bool exactSumValues(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, int count, double* out) {
    const __m256i zero = _mm256_setzero_si256(), one = set1(1), two = set1(2), top = set1((int64_t{1} << 51) - 1);
    const __m256i magic = set1(0x4338000000000000), magic52 = set1(0x4330000000000000);
    const __m256d offset = _mm256_set1_pd(0x1.8p52), offset52 = _mm256_set1_pd(0x1p52), unit = _mm256_set1_pd(0x1p-53);
    const auto scalar = [&](int k) {
        ExactSum s;
        s.limb[0] = l0[k];
        s.limb[1] = l1[k];
        s.limb[2] = l2[k];
        s.widen();
        out[k] = s.value();
    };
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l0 + j));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l1 + j));
        const __m256i a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l2 + j));
        const __m256i a = _mm256_xor_si256(a2, negativeMask(a2));
        const __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi64(two, a), _mm256_cmpgt_epi64(a, top));
        const __m256d whole = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(a2, magic)), offset);
        const __m256i below = _mm256_or_si256(_mm256_slli_epi64(a1, 53), a0);
        const __m256i odd = _mm256_or_si256(_mm256_srli_epi64(a1, 11), _mm256_andnot_si256(_mm256_cmpeq_epi64(below, zero), one));
        const __m256d h = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(odd, 1), magic52)), offset52);
        const __m256d b = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(odd, one), magic52)), offset52);
        const __m256d frac = _mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(h, h), b), unit);
        _mm256_storeu_pd(out + j, _mm256_add_pd(whole, frac));
        forEachSetLane(bad, j, scalar);
    }
    for (; j < count; ++j) scalar(j);
    return true;
}

// Whole numbers of at most 2^51 in magnitude as doubles (exactly): x + 1.5
// 2^52 as a double's bits, less 1.5 2^52.
BQ_DD_INLINE __m256d wholeToDouble(__m256i x) {
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(x, set1(0x4338000000000000))), _mm256_set1_pd(0x1.8p52));
}
// The factors' ranges: prices in [-2^50, 2^50), volumes, close locations and
// moves in [-2^51, 2^51) (every factor of the terms then a whole number
// within 2^51, converted exactly by wholeToDouble). In lanes, the values
// biased to start at 0 (p + 2^50 for a price, below 2^51 in range; (w +
// 2^51) / 2 for a wide one, likewise), wrapping, and ORed together, tested
// once at the end: a value out of its range, taken as unsigned, sets a bit
// from 51 up. A bar at a time by comparisons.
struct FactorRanges {
    static constexpr int64_t kPrice = int64_t{1} << 50, kWide = int64_t{1} << 51;
    const __m256i price = set1(kPrice), wide = set1(kWide);
    __m256i bits = _mm256_setzero_si256();
    BQ_DD_INLINE void prices(__m256i a) { bits = _mm256_or_si256(bits, _mm256_add_epi64(a, price)); }
    BQ_DD_INLINE void prices(__m256i a, __m256i b) {
        prices(a);
        prices(b);
    }
    BQ_DD_INLINE void wides(__m256i a) {
        bits = _mm256_or_si256(bits, _mm256_srli_epi64(_mm256_add_epi64(a, wide), 1));
    }
    static bool price1(int64_t p) { return p >= -kPrice && p < kPrice; }
    static bool wide1(int64_t w) { return w >= -kWide && w < kWide; }
    // Whether every lane of every vector taken fits.
    bool all() const { return _mm256_testz_si256(bits, set1(-kWide)) != 0; }
};

// The money-flow volumes' factors of count bars (clv, v and the range) as
// the scalar fill's conversions give them, where every bar's prices lie
// within 2^50, its volume and close location within 2^51; false otherwise
// (the scalar fill then decides).
bool moneyFlowFactors(const int64_t* h, const int64_t* l, const int64_t* c, const int64_t* v, int count, double* x,
                      double* y, double* z) {
    FactorRanges r;
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256i hv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + j));
        const __m256i lv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + j));
        const __m256i cv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + j));
        const __m256i vv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + j));
        const __m256i clv = _mm256_sub_epi64(_mm256_sub_epi64(cv, lv), _mm256_sub_epi64(hv, cv));
        const __m256i range = _mm256_sub_epi64(hv, lv);
        r.prices(hv, lv);
        r.prices(cv);
        r.wides(vv);
        r.wides(clv);
        _mm256_storeu_pd(x + j, wholeToDouble(clv));
        _mm256_storeu_pd(y + j, wholeToDouble(vv));
        _mm256_storeu_pd(z + j, wholeToDouble(range));
    }
    const bool fits = r.all();
    for (; j < count; ++j) {
        if (!(fits && r.price1(h[j]) && r.price1(l[j]) && r.price1(c[j]) && r.wide1(v[j]))) return false;
        const int64_t clv = (c[j] - l[j]) - (h[j] - c[j]);
        if (!r.wide1(clv)) return false;
        x[j] = static_cast<double>(clv);
        y[j] = static_cast<double>(v[j]);
        z[j] = static_cast<double>(h[j] - l[j]);
    }
    return fits;
}

// ExactSum::quotient(den[k]) of the three-limb sums (l2 l1 l0, within 2^62:
// limbs 3 and 4 the sign of l2) over whole den[k] below 2^53, 0 where den[k]
// is 0: exactQuotient4 in lanes by each lane's reciprocal (one division, beside
// the steps that take the sum apart), the scalar quotient for any lane it
// does not decide or whose divisor is 0.
void exactQuotientsOver(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, const double* den, int count,
                        double* out) {
    const auto scalar = [&](int k) {
        ExactSum s;
        s.limb[0] = l0[k];
        s.limb[1] = l1[k];
        s.limb[2] = l2[k];
        s.widen();
        out[k] = den[k] == 0.0 ? 0.0 : s.quotient(static_cast<uint64_t>(den[k]));
    };
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l0 + j));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l1 + j));
        const __m256i a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l2 + j));
        const __m256d d = _mm256_loadu_pd(den + j);
        __m256i others = _mm256_castpd_si256(_mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_EQ_OQ));
        const __m256d x = _mm256_div_pd(_mm256_set1_pd(1.0), d);
        _mm256_storeu_pd(out + j, exactQuotient4(a0, a1, a2, d, x, others));
        forEachSetLane(others, j, scalar);
    }
    for (; j < count; ++j) scalar(j);
}

// MACDEXT's simple signal and histogram: for each bar k the window's exact
// sum S (l2 l1 l0, within 2^62) and the line m = DD(mh[k], ml[k]), S / den
// to sig and (w m - S) / den to hist (den = w scale, whole, below 2^53),
// the nearest doubles, as the kernel's quotients of S and of addTimes(m, w)
// less S. The signal by exactQuotient4. The histogram's numerator from the
// same split h + l of S, in doubles, its quotient by quotientDigits4 with a
// wider bound; with u = 2^-53 (|h| >= 1, so M below is at least 1: a step
// that underflows errs by 2^-1074 or so, far inside the bounds):
// - m: |ml| <= u |mh| (tested; a lane beyond goes the scalar way). As
//   ExactSum places it, m is m on the grid 2^-128: w m differs from the
//   kernel's addTimes(m, w) by at most w 2^-128.
// - P = RN(w mh), Pe = w mh - P exactly (one fused step), |Pe| <= u |P|;
//   T = RN(w ml): |w ml| <= 1.01 u |P|, its rounding at most 1.01 u^2 |P|.
// - A + Ae = P - h exactly (two-sum), |Ae| <= u |A|, |A| <= (1 + u) M with
//   M = |P| + |h|.
// - e1 = RN(Pe + T) (|Pe + T| <= 2.01 u |P|: rounding 2.01 u^2 |P|), e =
//   RN(e1 - l) (|l| <= 2.01 u |h|: |e1 - l| <= 2.02 u M, rounding 2.02 u^2
//   M, |e| <= 2.03 u M), c = RN(Ae + e) (rounding 3.04 u^2 M).
// - (Nh, Nl) = twoSum(A, c): Nh + Nl = A + c exactly, |Nl| <= u |Nh|.
//   Then Nh + Nl = w m - (h + l) + the four roundings, and |h + l - S| <=
//   4.01 u^2 |h|: |Nh + Nl - (w m - S)| <= 12.1 u^2 M, and the kernel's
//   numerator H lies within 12.1 u^2 M + w 2^-128 of Nh + Nl.
// - The digits Q0, Q1 of (Nh + Nl) / den as exactQuotient4's (their input
//   exact here, |Nl| <= u |Nh|): within 27.2 u^2 |Q0| of it, |Q1| <= 5.06 u
//   |Q0|. Mx = RN(RN(M) x) >= (M / den) (1 - 3.01 u), so H / den lies
//   within 27.2 u^2 |Q0| + 12.2 u^2 Mx + 2^-128 (den >= w) of Q0 + Q1.
// - B = RN(64 u^2 |Q0| + extra), extra = RN(64 u^2 Mx + 2^-127), each one
//   fused step: B >= (1 - 2.01 u) (64 u^2 (|Q0| + Mx) + 2^-127). Q1 - B and Q1
//   + B round by at most u (5.06 u |Q0| + B), so that Q0 + RN(Q1 - B) lies
//   below H / den and Q0 + RN(Q1 + B) above it (by (58.9 - 27.2) u^2 |Q0|
//   + (63.9 - 12.2) u^2 Mx + (0.99 2^-127 - 2^-128) at least); where both round
//   to one double, H / den does too, and that double is the kernel's. A
//   zero numerator never agrees (B > 0 on either side of it).
// Any lane either bound does not decide, or whose sum lies outside
// exactQuotient4's range (then both), takes the scalar quotients.
void macdSignals(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, const double* mh, const double* ml,
                 int count, uint64_t w, uint64_t den, double* sig, double* hist) {
    const auto sum = [&](int k) {
        ExactSum s;
        s.limb[0] = l0[k];
        s.limb[1] = l1[k];
        s.limb[2] = l2[k];
        s.widen();
        return s;
    };
    const auto scalarSignal = [&](int k) { sig[k] = sum(k).quotient(den); };
    const auto scalarHistogram = [&](int k) {
        ExactSum h;
        h.addTimes(DD(mh[k], ml[k]), w);
        h.subtract(sum(k));
        hist[k] = h.quotient(den);
    };
    const __m256d d = _mm256_set1_pd(static_cast<double>(den)), x = _mm256_set1_pd(1.0 / static_cast<double>(den));
    const __m256d wv = _mm256_set1_pd(static_cast<double>(w)), sign = _mm256_set1_pd(-0.0);
    const __m256d unit = _mm256_set1_pd(0x1p-53), slack = _mm256_set1_pd(0x1p-100), floor = _mm256_set1_pd(0x1p-127);
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l0 + j));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l1 + j));
        const __m256i a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l2 + j));
        const __m256d m = _mm256_loadu_pd(mh + j), mLow = _mm256_loadu_pd(ml + j);
        __m256i others = _mm256_setzero_si256();
        __m256d h, l;
        exactSumSplit4(a0, a1, a2, h, l, others);
        __m256i histOthers = _mm256_or_si256(
            others, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_andnot_pd(sign, mLow),
                                                      _mm256_mul_pd(_mm256_andnot_pd(sign, m), unit), _CMP_GT_OQ)));
        _mm256_storeu_pd(sig + j, quotientDigits4(h, l, d, x, _mm256_setzero_pd(), others));
        const __m256d p = _mm256_mul_pd(wv, m), pe = _mm256_fmsub_pd(wv, m, p), t = _mm256_mul_pd(wv, mLow);
        // twoSum(p, -h)
        const __m256d a = _mm256_sub_pd(p, h);
        const __m256d ab = _mm256_sub_pd(a, p);
        const __m256d ae = _mm256_sub_pd(_mm256_sub_pd(p, _mm256_sub_pd(a, ab)), _mm256_add_pd(h, ab));
        const __m256d c = _mm256_add_pd(ae, _mm256_sub_pd(_mm256_add_pd(pe, t), l));
        // twoSum(a, c)
        const __m256d nh = _mm256_add_pd(a, c);
        const __m256d nb = _mm256_sub_pd(nh, a);
        const __m256d nl = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(nh, nb)), _mm256_sub_pd(c, nb));
        const __m256d mx = _mm256_mul_pd(_mm256_add_pd(_mm256_andnot_pd(sign, p), _mm256_andnot_pd(sign, h)), x);
        const __m256d extra = _mm256_fmadd_pd(mx, slack, floor);
        _mm256_storeu_pd(hist + j, quotientDigits4(nh, nl, d, x, extra, histOthers));
        forEachSetLane(others, j, scalarSignal);
        forEachSetLane(histOthers, j, scalarHistogram);
    }
    for (; j < count; ++j) {
        scalarSignal(j);
        scalarHistogram(j);
    }
}

// PVT's factors of count bars (the close change, v and the close before,
// c[-1] the one before the first), as moneyFlowFactors.
bool trendFactors(const int64_t* c, const int64_t* v, int count, double* x, double* y, double* z) {
    FactorRanges r;
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256i cv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + j));
        const __m256i pv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + j - 1));
        const __m256i vv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + j));
        r.prices(cv, pv);
        r.wides(vv);
        _mm256_storeu_pd(x + j, wholeToDouble(_mm256_sub_epi64(cv, pv)));
        _mm256_storeu_pd(y + j, wholeToDouble(vv));
        _mm256_storeu_pd(z + j, wholeToDouble(pv));
    }
    const bool fits = r.all();
    for (; j < count; ++j) {
        if (!(fits && r.price1(c[j]) && r.price1(c[j - 1]) && r.wide1(v[j]))) return false;
        x[j] = static_cast<double>(c[j] - c[j - 1]);
        y[j] = static_cast<double>(v[j]);
        z[j] = static_cast<double>(c[j - 1]);
    }
    return fits;
}

// EOM's factors of count bars (x the move of twice the midpoint from the bar
// before, h[-1] and l[-1] its prices; y the range; z the volume), as
// moneyFlowFactors: where every price lies within 2^50 and every volume and
// move within 2^51.
bool easeFactors(const int64_t* h, const int64_t* l, const int64_t* v, int count, double* x, double* y, double* z) {
    FactorRanges r;
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256i hv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + j));
        const __m256i lv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + j));
        const __m256i hp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + j - 1));
        const __m256i lp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + j - 1));
        const __m256i vv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + j));
        const __m256i move = _mm256_sub_epi64(_mm256_add_epi64(hv, lv), _mm256_add_epi64(hp, lp));
        r.prices(hv, lv);
        r.prices(hp, lp);
        r.wides(vv);
        r.wides(move);
        _mm256_storeu_pd(x + j, wholeToDouble(move));
        _mm256_storeu_pd(y + j, wholeToDouble(_mm256_sub_epi64(hv, lv)));
        _mm256_storeu_pd(z + j, wholeToDouble(vv));
    }
    const bool fits = r.all();
    for (; j < count; ++j) {
        if (!(fits && r.price1(h[j]) && r.price1(l[j]) && r.price1(h[j - 1]) && r.price1(l[j - 1]) && r.wide1(v[j])))
            return false;
        const int64_t move = (h[j] + l[j]) - (h[j - 1] + l[j - 1]);
        if (!r.wide1(move)) return false;
        x[j] = static_cast<double>(move);
        y[j] = static_cast<double>(h[j] - l[j]);
        z[j] = static_cast<double>(v[j]);
    }
    return fits;
}

}  // namespace bq::ta::lanes::avx2

#endif
