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
