// Exact arithmetic for the technical-analysis functions: 128-bit integer
// helpers, correctly rounded ratios and double-double numbers.
//
// Everything here relies on IEEE double arithmetic without contraction or
// fast-math (the library is built with -ffp-contract=off -fno-fast-math), so
// the same operations give the same bits on every machine.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#define BQ_DD_INLINE inline __attribute__((always_inline))

namespace bq::ta {

using i128 = __int128;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A double-double number: hi + lo with |lo| <= ulp(hi) / 2.
struct DD {
    double hi = 0.0;
    double lo = 0.0;
    constexpr DD() = default;
    constexpr DD(double h) : hi(h), lo(0.0) {}  // NOLINT: implicit on purpose
    constexpr DD(double h, double l) : hi(h), lo(l) {}
    double value() const { return hi + lo; }
};

BQ_DD_INLINE DD quickTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

BQ_DD_INLINE DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Dekker's exact product: a * b = p + e exactly (barring overflow).
//
// Where BQ_TA_FMA_PRODUCTS is defined (code compiled for processors with
// FMA, chosen at run time) the error comes from one fused multiply-add,
// also exact: the same bits wherever Dekker's split is exact, which the
// range test below guarantees; elsewhere the split decides as everywhere.
BQ_DD_INLINE DD twoProd(double a, double b) {
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    const double p = a * b;
#if defined(BQ_TA_FMA_PRODUCTS)
    // The same test in fewer instructions: 2^-800 <= |p| <= 2^800 as one
    // unsigned comparison of p's bits without the sign (the order of the bit
    // patterns is the order of the magnitudes; zero lies below, infinity and
    // NaN above), |a|, |b| <= 2^900 as one comparison of the larger magnitude
    // (a NaN operand makes p NaN, which the first comparison rejects). With
    // a constant factor of 2^-99 to 2^900 the second holds whenever the first
    // does (|p| <= 2^800 bounds the other factor by 2^900) and is left out.
    uint64_t bp;
    __builtin_memcpy(&bp, &p, sizeof bp);
    constexpr uint64_t kLow = uint64_t{1023 - 800} << 53, kHigh = uint64_t{1023 + 800} << 53;
    const double fa = __builtin_fabs(a), fb = __builtin_fabs(b);
    const bool factorsBounded = (__builtin_constant_p(b) && fb >= 0x1p-99 && fb <= 0x1p900) ||
                                (__builtin_constant_p(a) && fa >= 0x1p-99 && fa <= 0x1p900) ||
                                (fa > fb ? fa : fb) <= 0x1p900;
    if ((bp << 1) - kLow <= kHigh - kLow && factorsBounded) return {p, __builtin_fma(a, b, -p)};
#endif
    double t = kSplit * a;
    const double ah = t - (t - a), al = a - ah;
    t = kSplit * b;
    const double bh = t - (t - b), bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// twoProd for factors each zero or finite whose magnitudes the caller bounds
// (both nonzero: 2^-800 <= |a b| <= 2^800 and |a|, |b| <= 2^900): the test of
// twoProd always passes there, so the FMA builds take the fused error without
// it. A zero factor gives (+-0, +0) both ways, the split's error being
// +0 - +0 + ... = +0 and the fused one a zero plus its negation.
BQ_DD_INLINE DD twoProdBounded(double a, double b) {
#if defined(BQ_TA_FMA_PRODUCTS)
    const double p = a * b;
    return {p, __builtin_fma(a, b, -p)};
#else
    return twoProd(a, b);
#endif
}

BQ_DD_INLINE DD operator+(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    const DD t = twoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = quickTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return quickTwoSum(s.hi, s.lo);
}
BQ_DD_INLINE DD operator+(DD a, double b) {
    DD s = twoSum(a.hi, b);
    s.lo += a.lo;
    return quickTwoSum(s.hi, s.lo);
}
// a + b where b's high part lies in a binade no higher than a's (or a's is
// 0) and is not -0, as for a series' next term plus the small product of
// the sum so far: operator+ with its first two-sum in the short form, whose
// error is then the same exact one (and 0 the same +0); the lows' two-sum in
// either order gives the same exact parts. Finite operands.
BQ_DD_INLINE DD ddAddSmaller(DD a, DD b) {
    DD s = quickTwoSum(a.hi, b.hi);
    const DD t = twoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = quickTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return quickTwoSum(s.hi, s.lo);
}

// s + t as operator+(DD, DD) for the batches' running sums, whose chain is
// their time, in fewer dependent steps, the same bits:
// - Shorter: the first error by the shorter exact sum (s.hi, t.hi), for a
//   caller that has s.hi the larger and both nonzero (the same exact error,
//   +0 where it is zero);
// - the last renormalization, quickTwoSum(u.hi, u.lo), is (u.hi, u.lo)
//   itself where u.hi is not zero and u.hi + u.lo rounds to it (then
//   u.lo - (u.hi - u.hi) is u.lo, a zero's sign included; a zero u.hi
//   could take the sign of u.lo's zero), almost always: u.lo is at most
//   about half an ulp of u.hi. The test lies off the chain, a branch that
//   goes one way; the chain then ends at u.hi and u.lo, three additions
//   earlier.
template <bool Shorter> BQ_DD_INLINE DD sumStep(DD s, DD t) {
    DD u = Shorter ? quickTwoSum(s.hi, t.hi) : twoSum(s.hi, t.hi);
    const DD v = twoSum(s.lo, t.lo);
    u.lo += v.hi;
    u = quickTwoSum(u.hi, u.lo);
    u.lo += v.lo;
    if (__builtin_expect(u.hi + u.lo == u.hi && u.hi != 0.0, 1)) return u;
    return quickTwoSum(u.hi, u.lo);
}
// A sum that outgrows its terms (ADOSC's line): the shorter first error
// wherever it applies, a branch, not a selection (whose latency would be on
// the chain too).
BQ_DD_INLINE DD addToSum(DD s, DD t) {
    if (__builtin_expect(std::fabs(s.hi) >= std::fabs(t.hi) && t.hi != 0.0, 1)) return sumStep<true>(s, t);
    return sumStep<false>(s, t);
}
// A faster sum for terms of one sign (errors relative to |a| + |b|).
BQ_DD_INLINE DD sloppyAdd(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    s.lo += a.lo + b.lo;
    return quickTwoSum(s.hi, s.lo);
}
BQ_DD_INLINE DD operator-(DD a) { return {-a.hi, -a.lo}; }
BQ_DD_INLINE DD operator-(DD a, DD b) { return a + (-b); }
BQ_DD_INLINE DD operator-(DD a, double b) { return a + (-b); }
// a b in double-double from the exact product p of the high parts.
BQ_DD_INLINE DD ddProductFrom(DD p, DD a, DD b) {
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return quickTwoSum(p.hi, p.lo);
}
BQ_DD_INLINE DD operator*(DD a, DD b) { return ddProductFrom(twoProd(a.hi, b.hi), a, b); }
// a * b for high parts that twoProdBounded takes (each zero or finite, and
// where both are nonzero 2^-800 <= |a.hi b.hi| <= 2^800, |a.hi|, |b.hi| <=
// 2^900): the same bits.
BQ_DD_INLINE DD ddMulBounded(DD a, DD b) { return ddProductFrom(twoProdBounded(a.hi, b.hi), a, b); }
BQ_DD_INLINE DD operator*(DD a, double b) {
    DD p = twoProd(a.hi, b);
    p.lo += a.lo * b;
    return quickTwoSum(p.hi, p.lo);
}
BQ_DD_INLINE DD operator/(DD a, DD b) {
    const double q1 = a.hi / b.hi;
    DD r = a - b * q1;
    const double q2 = r.hi / b.hi;
    r = r - b * q2;
    const double q3 = r.hi / b.hi;
    return quickTwoSum(q1, q2) + q3;
}
BQ_DD_INLINE DD operator/(DD a, double b) {
    const double q1 = a.hi / b;
    DD r = a - twoProd(q1, b);
    const double q2 = r.hi / b;
    r = r - twoProd(q2, b);
    const double q3 = r.hi / b;
    return quickTwoSum(q1, q2) + q3;
}
// a / b in double-double from two quotient digits (the division above takes
// a third, which only moves the last bits): q1 = a / b in double, the
// remainder a - b q1 in double-double, its quotient the second digit. Error
// about 2^-104 of the quotient.
BQ_DD_INLINE DD ddQuot(DD a, DD b) {
    const double q1 = a.hi / b.hi;
    const DD r = a - b * q1;
    return quickTwoSum(q1, r.hi / b.hi);
}
BQ_DD_INLINE DD& operator+=(DD& a, DD b) { return a = a + b; }
BQ_DD_INLINE DD& operator-=(DD& a, DD b) { return a = a - b; }

BQ_DD_INLINE bool operator<(DD a, DD b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }
BQ_DD_INLINE bool operator>(DD a, DD b) { return b < a; }
BQ_DD_INLINE bool operator<=(DD a, DD b) { return !(b < a); }
BQ_DD_INLINE bool operator>=(DD a, DD b) { return !(a < b); }
BQ_DD_INLINE bool operator==(DD a, DD b) { return a.hi == b.hi && a.lo == b.lo; }
BQ_DD_INLINE bool operator!=(DD a, DD b) { return !(a == b); }

BQ_DD_INLINE DD ddAbs(DD a) { return a.hi < 0.0 || (a.hi == 0.0 && a.lo < 0.0) ? -a : a; }
BQ_DD_INLINE DD ddMax(DD a, DD b) { return a < b ? b : a; }
BQ_DD_INLINE DD ddMin(DD a, DD b) { return b < a ? b : a; }

// One Newton step from the double square root doubles the bits to about 106.
BQ_DD_INLINE DD ddSqrt(DD a) {
    if (a.hi <= 0.0) return DD(0.0);
    const double q = std::sqrt(a.hi);
    const DD r = a - twoProd(q, q);
    return quickTwoSum(q, r.hi / (2.0 * q));
}

// ddSqrt(DD(a)) with fewer steps, for a double a (a whole number, or any of
// 2^-900 or more): the remainder a - q^2 of q = RN(sqrt(a)) is a double, and
// a - p.hi is exact for the exact product p = q q (Sterbenz's lemma), so
// ddSqrt's double-double difference a - p comes out as (a - p.hi) - p.lo
// with the low part +0 (a zero remainder +0 both ways).
BQ_DD_INLINE DD ddSqrtOf(double a) {
    if (a <= 0.0) return DD(0.0);
    const double q = std::sqrt(a);
    const DD p = twoProd(q, q);
    return quickTwoSum(q, ((a - p.hi) - p.lo) / (2.0 * q));
}

// DD(num) / DD(den) as operator/ takes it, with fewer steps, for doubles num
// and den > 0 whose quotients' remainders stay clear of underflow (whole
// numbers do): the operator's remainders num - den q1 and r1 - den q2 (those
// of correctly rounded quotients) are doubles, which its double-double steps
// reach exactly (high part the remainder, low part +0); here each is
// (x - p.hi) - p.lo of the exact product p, x - p.hi exact by Sterbenz's
// lemma.
BQ_DD_INLINE DD ddDivDoubles(double num, double den) {
    const double q1 = num / den;
    const DD p1 = twoProd(q1, den);
    const double r1 = (num - p1.hi) - p1.lo;
    const double q2 = r1 / den;
    const DD p2 = twoProd(q2, den);
    return quickTwoSum(q1, q2) + ((r1 - p2.hi) - p2.lo) / den;
}

// DD(num) / DD(d) as operator/ takes it, for num a zero or a double of
// 2^-600 to 2^800 in magnitude and d a whole number, 0 < |d| < 2^53: the
// first remainder as in ddDivDoubles, and the operator's last step,
// quickTwoSum(q1, q2) plus the third digit, as (q1 + w, w) for w = q2 + 0:
// q2 lies below half an ulp of q1 and the third digit below a rounding of
// q2's, so neither moves (the argument, and why the zeros' signs do not
// reach the result, at exactNumeratorQuotient in lanes_ops.inc, which takes
// these steps in lanes).
BQ_DD_INLINE DD ddDivByWhole(double num, double d) {
    const double q1 = num / d;
    const DD p1 = twoProd(q1, d);
    const double w = ((num - p1.hi) - p1.lo) / d + 0.0;
    return DD(q1 + w, w);
}

constexpr int64_t kExact53i = int64_t{1} << 53;

// An integer as a double-double, exactly.
BQ_DD_INLINE DD ddOf(int64_t v) {
    if (v > -kExact53i && v < kExact53i) return DD(static_cast<double>(v));
    const double hi = static_cast<double>(v);
    // hi may be 2^63, outside int64: take the difference in 128 bits.
    const double lo = static_cast<double>(static_cast<int64_t>(static_cast<__int128>(v) - static_cast<__int128>(hi)));
    return quickTwoSum(hi, lo);
}
// Exact for |v| < 2^106 (three exact parts, summed in double-double).
BQ_DD_INLINE DD ddOf(i128 v) {
    if (v >= INT64_MIN && v <= INT64_MAX) return ddOf(static_cast<int64_t>(v));
    const int64_t high = static_cast<int64_t>(v >> 64);
    const auto low = static_cast<uint64_t>(v);
    return ddOf(high) * 18446744073709551616.0 + static_cast<double>(low >> 32) * 4294967296.0 +
           static_cast<double>(low & 0xffffffffu);
}

// a / b rounded to a double: two quotient digits, one final rounding. The
// remainder a - q1 * b is taken from the exact product q1 * b = p + e, where
// a.hi - p is exact (Sterbenz).
BQ_DD_INLINE double ddDiv(DD a, double b) {
    const double q1 = a.hi / b;
    const DD p = twoProd(q1, b);
    return q1 + (((a.hi - p.hi) - p.lo) + a.lo) / b;
}
BQ_DD_INLINE double ddDiv(DD a, DD b) {
    const double q1 = a.hi / b.hi;
    const DD r = a - b * q1;
    return q1 + r.hi / b.hi;
}

constexpr i128 kExact53 = static_cast<i128>(1) << 53;

// num / den rounded to the nearest double (den > 0). Both fit 53 bits in the
// common case, where IEEE division rounds correctly; larger values go through
// double-double with one final rounding.
BQ_DD_INLINE double ratio(i128 num, i128 den) {
    if (num < kExact53 && num > -kExact53 && den < kExact53)
        return static_cast<double>(static_cast<int64_t>(num)) / static_cast<double>(static_cast<int64_t>(den));
    return (ddOf(num) / ddOf(den)).value();
}

// Whether x is a whole double exactly (|x| < 2^53).
BQ_DD_INLINE bool exact53(i128 x) { return x < kExact53 && x > -kExact53; }

// ratio() for a divisor of either sign (den != 0; a negative one comes of
// highs below lows): of the negated pair where den < 0, the same double, as
// rounding to nearest is symmetric. Operands within 2^126.
BQ_DD_INLINE double signedRatio(i128 num, i128 den) { return den < 0 ? ratio(-num, -den) : ratio(num, den); }

// num / den in double-double (den != 0): where both are exact doubles, two
// quotient digits with an exact remainder (error below 2^-105 of the
// quotient); through the double-double division otherwise.
BQ_DD_INLINE DD ddQuotient(i128 num, i128 den) {
    if (num >= kExact53 || num <= -kExact53 || den >= kExact53 || den <= -kExact53) return ddOf(num) / ddOf(den);
    const double x = static_cast<double>(static_cast<int64_t>(num)), y = static_cast<double>(static_cast<int64_t>(den));
    const double q1 = x / y;
    // Integers below 2^53, den not 0: q1 is 0 or of 2^-53 to 2^53, q1 y near x.
    const DD p = twoProdBounded(q1, y);
    return quickTwoSum(q1, ((x - p.hi) - p.lo) / y);
}

// pi and 180/pi as double-double constants.
constexpr DD kPi{3.141592653589793116e+00, 1.224646799147353207e-16};
constexpr DD kHalfPi{1.570796326794896558e+00, 6.123233995736766036e-17};
constexpr DD kTwoPi{6.283185307179586232e+00, 2.449293598294706414e-16};
inline DD degreesPerRadian() {
    static const DD v = DD(180.0) / kPi;
    return v;
}

// 1 / (2k + 1) as double-doubles, k = 0 .. 39 (the remainder of a correctly
// rounded reciprocal is exact in a fused multiply-add).
inline const std::array<DD, 40>& ddOddReciprocals() {
    static const std::array<DD, 40> table = [] {
        std::array<DD, 40> t{};
        for (int k = 0; k < 40; ++k) {
            const double d = 2.0 * k + 1.0, hi = 1.0 / d;
            t[static_cast<size_t>(k)] = DD(hi, std::fma(-hi, d, 1.0) / d);
        }
        return t;
    }();
    return table;
}

// 1/k! as double-doubles, k = 0 .. 27 (each the quotient of the one before).
inline const std::array<DD, 28>& ddInverseFactorials() {
    static const std::array<DD, 28> table = [] {
        std::array<DD, 28> t{};
        t[0] = DD(1.0);
        for (size_t k = 1; k < t.size(); ++k) t[k] = t[k - 1] / static_cast<double>(k);
        return t;
    }();
    return table;
}

// atan of 0 <= x <= 1 by four angle halvings, which bring x below
// tan(pi/64), where 14 terms of the series reach the double-double precision.
inline DD ddAtanByHalvings(DD x) {
    for (int i = 0; i < 4; ++i) x = x / (ddSqrt(x * x + 1.0) + 1.0);
    // x (1 - x^2/3 + x^4/5 - ... - x^26/27), from the last term back.
    const DD x2 = x * x;
    const auto& inv = ddOddReciprocals();
    DD sum = -inv[13];
    for (int k = 12; k >= 0; --k) sum = sum * x2 + (k % 2 ? -inv[static_cast<size_t>(k)] : inv[static_cast<size_t>(k)]);
    return sum * x * 16.0;
}

// atan(j / 64) for j = 0 .. 64, computed once.
inline const std::array<DD, 65>& ddAtanTable() {
    static const std::array<DD, 65> table = [] {
        std::array<DD, 65> t{};
        for (size_t j = 0; j < t.size(); ++j) t[j] = ddAtanByHalvings(DD(static_cast<double>(j) / 64.0));
        return t;
    }();
    return table;
}

// The term counts of a series in u^2 from the exponent e of u^2 (u^2 below
// 2^-e, 1 <= e <= 110): ceil(110 / e) terms reach 2^-110, the first
// ceil(56 / e) of them in double-double; a table, not two integer divisions
// a call.
struct SeriesTerms {
    std::array<int, 111> all{}, wide{};
};
inline constexpr SeriesTerms kSeriesTerms = [] {
    SeriesTerms t;
    for (int e = 1; e <= 110; ++e) {
        t.all[static_cast<size_t>(e)] = (110 + e - 1) / e;
        t.wide[static_cast<size_t>(e)] = (56 + e - 1) / e;
    }
    return t;
}();

// atan(num / den) in double-double (den != 0) with one division: for
// x = |num / den| <= 1, with c = j/64 the nearest, atan x = atan c + atan t,
// t = (x - c) / (1 + x c) = (|num| - c |den|) / (|den| + c |num|); beyond 1,
// pi/2 - atan(1/x), t = (|den| - c |num|) / (|num| + c |den|) with c near
// 1/x. |t| < 1/128, where nine terms of the series reach the double-double
// precision.
inline DD ddAtanRatio(DD num, DD den) {
    if (std::isnan(num.hi) || std::isnan(den.hi)) return DD(kNaN);
    if (num.hi == 0.0) return DD(0.0);
    const bool negative = (num.hi < 0.0) != (den.hi < 0.0);
    DD a = ddAbs(num), b = ddAbs(den);
    const bool invert = a > b;
    if (invert) std::swap(a, b);
    int j = static_cast<int>(a.hi / b.hi * 64.0 + 0.5);
    if (j > 64) j = 64;
    const double c = static_cast<double>(j) / 64.0;
    const DD t = j == 0 ? ddQuot(a, b) : ddQuot(a - b * c, b + a * c);
    // t (1 - t^2/3 + ... +- t^2k/(2k+1)), from the last term back, up to the
    // first term below 2^-110 (t^2 below 2^-e, e from its exponent); the
    // terms below 2^-56 in double, the larger in double-double.
    const DD t2 = t * t;
    uint64_t qb;
    __builtin_memcpy(&qb, &t2.hi, sizeof qb);
    const int e = std::min(110, 1022 - static_cast<int>(qb >> 52));
    const size_t ei = static_cast<size_t>(std::max(1, e));
    const int terms = std::min(12, kSeriesTerms.all[ei]), wide = std::min(terms, kSeriesTerms.wide[ei]);
    const auto& inv = ddOddReciprocals();
    auto term = [&](int k) { return k % 2 ? -inv[static_cast<size_t>(k)] : inv[static_cast<size_t>(k)]; };
    double tail = term(terms).hi;
    for (int k = terms - 1; k >= wide; --k) tail = tail * t2.hi + term(k).hi;
    DD sum(tail);
    // Each term outweighs the sum so far times t^2 (below 2^-14 of it), the
    // table's atan(j / 64) (0, or above 2^-7) the sum times t (below 2^-7),
    // and pi/2 the arc tangent up to 1: the sums' short form (products' high
    // parts are never -0, nor is -r for r > 0).
    for (int k = wide - 1; k >= 0; --k) sum = ddAddSmaller(term(k), sum * t2);
    DD r = ddAddSmaller(ddAtanTable()[static_cast<size_t>(j)], sum * t);
    if (invert) r = ddAddSmaller(kHalfPi, -r);
    return negative ? -r : r;
}

inline DD ddAtan(DD x) { return ddAtanRatio(x, DD(1.0)); }

}  // namespace bq::ta
