// Double-double arithmetic and the exact helpers of the technical-analysis code.
#include "ta/common.h"
#include "ta/exact.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace bq::ta;

TEST(TaExact, DoubleDoubleCarriesTheBitsADoubleLoses) {
    const DD third = DD(1.0) / 3.0;
    // 3 * (1/3) in double-double is 1 within 2^-104.
    const DD one = third * 3.0;
    EXPECT_LT(std::fabs((one - 1.0).value()), 1e-31);
    const DD big = ddOf(int64_t{(int64_t{1} << 60) + 1});
    EXPECT_EQ(big.hi, 1152921504606846976.0);
    EXPECT_EQ(big.lo, 1.0);
    EXPECT_EQ(ddOf(INT64_MAX).hi + ddOf(INT64_MAX).lo, 9223372036854775807.0);
    const DD huge = ddOf((static_cast<i128>(1) << 100) + 3);
    EXPECT_EQ(huge.hi, std::ldexp(1.0, 100));
    EXPECT_EQ(huge.lo, 3.0);
    const DD negative = ddOf(-(static_cast<i128>(1) << 90) - (static_cast<i128>(1) << 40) - 5);
    EXPECT_EQ(negative.hi, -std::ldexp(1.0, 90) - std::ldexp(1.0, 40));
    EXPECT_EQ(negative.lo, -5.0);
    const DD r = ddSqrt(DD(2.0));
    EXPECT_LT(std::fabs(((r * r) - 2.0).value()), 1e-30);
}

TEST(TaExact, RatioRoundsCorrectly) {
    EXPECT_EQ(ratio(1, 3), 1.0 / 3.0);
    EXPECT_EQ(ratio(-2, 7), -2.0 / 7.0);
    // Beyond 2^53 the numerator is not a double; the quotient still rounds once.
    const i128 num = (static_cast<i128>(1) << 80) + 1;
    EXPECT_EQ(ratio(num, static_cast<i128>(1) << 27), std::ldexp(1.0, 53));
}

TEST(TaExact, ArcTangentMatchesLongDouble) {
    for (double x : {-50.0, -1.0, -0.3, 0.0, 1e-9, 0.0491, 0.5, 1.0, 1.7, 12.0, 1e6}) {
        const DD a = ddAtan(DD(x));
        EXPECT_NEAR(static_cast<double>((static_cast<long double>(a.hi) + a.lo) - std::atan(static_cast<long double>(x))),
                    0.0, 1e-18)
            << x;
        EXPECT_EQ(a.value(), static_cast<double>(std::atan(static_cast<long double>(x)))) << x;
    }
    EXPECT_LT(std::fabs((ddAtan(DD(1.0)) * 4.0 - kPi).value()), 4e-31);
}

// The series logarithm keeps double-double precision from ratios a tick
// away from 1 (a one-bar return, a few terms) to the edges of its reduced
// range and far powers of two: exp undoes it and log(2^k) is k log 2.
TEST(TaExact, LogarithmKeepsDoubleDoublePrecision) {
    for (double x : {1.0 + 1e-12, 1.0 - 1e-7, 1.0001, 0.999, 1.2, 0.7072, 1.414, 3.0, 1e-300, 2.5e17, 1e300}) {
        const DD l = ddLog(DD(x));
        EXPECT_EQ(l.value(), static_cast<double>(std::log(static_cast<long double>(x)))) << x;
        const DD back = ddExp(l);
        EXPECT_LT(std::fabs(((back - x) / x).value()), 1e-29) << x;
    }
    // Up to the edge of the double range exp stays finite and exact.
    for (double x : {690.0, 700.0, 709.0, -700.0, -740.0}) {
        const DD e = ddExp(DD(x));
        EXPECT_TRUE(std::isfinite(e.hi)) << x;
        EXPECT_EQ(e.value(), static_cast<double>(std::exp(static_cast<long double>(x)))) << x;
    }
    EXPECT_TRUE(std::isinf(ddExp(DD(710.0)).hi));
    const DD tickRatio = ddOf(int64_t{100001}) / ddOf(int64_t{100000});
    EXPECT_LT(std::fabs(((ddExp(ddLog(tickRatio)) - tickRatio)).value()), 1e-30);
    EXPECT_LT(std::fabs((ddLog(DD(std::ldexp(1.0, -700))) + kLn2 * 700.0).value()), 1e-28);
    EXPECT_EQ(ddLog(DD(1.0)).value(), 0.0);
    EXPECT_TRUE(std::isnan(ddLog(DD(-1.0)).hi));
}

// Sine, cosine and exp by their series from the last term back keep
// double-double precision: identities hold far beyond a long double's reach.
TEST(TaExact, SineCosineAndExpKeepDoubleDoublePrecision) {
    for (double a : {-40.0, -3.0, -0.785, -1e-9, 0.0, 0.3, 0.7853981, 1.0, 2.5, 100.0}) {
        DD s, c;
        ddSinCos(DD(a), s, c);
        EXPECT_LT(std::fabs((s * s + c * c - 1.0).value()), 1e-30) << a;
        EXPECT_EQ(s.value(), static_cast<double>(std::sin(static_cast<long double>(a)))) << a;
        EXPECT_EQ(c.value(), static_cast<double>(std::cos(static_cast<long double>(a)))) << a;
        if (std::fabs(a) < 50) {
            EXPECT_LT(std::fabs((ddExp(DD(a)) * ddExp(DD(-a)) - 1.0).value()), 1e-29) << a;
        }
    }
    DD s, c;
    ddSinCos(kPi / 6.0, s, c);
    EXPECT_LT(std::fabs((s - 0.5).value()), 1e-31);
    EXPECT_LT(std::fabs((ddExp(kLn2) - 2.0).value()), 1e-30);
}

// The table-reduced arc tangent agrees with the angle-halving one (each
// near double-double precision by its own route) across [0, 1], at the table's
// points and between them, and beyond 1 through 1/x.
TEST(TaExact, ArcTangentByTableMatchesAngleHalvings) {
    for (int i = 0; i <= 1000; ++i) {
        const DD x = DD(i / 1000.0) + DD(i % 7 * 1e-20);
        const DD d = ddAtan(x) - ddAtanByHalvings(x);
        EXPECT_LT(std::fabs(d.value()), 2e-31) << i;
    }
    for (double x : {1.0 / 128, 63.5 / 64, 1.0, 1.5, 64.0, 1e12}) {
        const DD big = ddAtan(DD(x));
        const DD want = x <= 1.0 ? ddAtanByHalvings(DD(x)) : kHalfPi - ddAtanByHalvings(DD(1.0) / DD(x));
        EXPECT_LT(std::fabs((big - want).value()), 2e-31) << x;
        EXPECT_EQ((-ddAtan(DD(-x))).value(), big.value()) << x;
    }
}

// The logarithm of a ratio of ticks, near 1 from the integers' own
// difference and sum, far from 1 through the quotient, agrees with the
// logarithm of the quotient.
TEST(TaExact, LogarithmOfATickRatioMatchesTheQuotientsLogarithm) {
    const std::vector<std::pair<int64_t, int64_t>> pairs = {
        {100001, 100000}, {99999, 100000}, {7, 7}, {3, 4}, {4, 3}, {1, 2}, {5, 1}, {1, 1000000},
        {INT64_MAX, INT64_MAX - 1}, {INT64_MAX - 12345, INT64_MAX}, {1, INT64_MAX}};
    for (const auto& [a, b] : pairs) {
        const DD want = ddLog(ddOf(a) / ddOf(b));
        const DD got = ddLogRatio(a, b);
        EXPECT_LT(std::fabs((got - want).value()), 1e-30 * std::max(1.0, std::fabs(want.hi))) << a << "/" << b;
    }
    EXPECT_EQ(ddLogRatio(42, 42).value(), 0.0);
}

// The two-digit quotient of integers agrees with the double-double division
// to double-double precision, on both signs, near 2^53 and beyond it.
TEST(TaExact, QuotientOfIntegersKeepsDoubleDoublePrecision) {
    const i128 big = static_cast<i128>(1) << 53;
    const std::vector<std::pair<i128, i128>> pairs = {
        {1, 3}, {-2, 7}, {100, 100000}, {-99, 100001}, {7, 7}, {0, 5}, {big - 1, 3}, {-(big - 1), big - 2},
        {1, big - 1}, {big + 1, 3}, {3, big + 1}, {static_cast<i128>(INT64_MAX) + 5, -12345}};
    for (const auto& [num, den] : pairs) {
        const DD got = ddQuotient(num, den), want = ddOf(num) / ddOf(den);
        EXPECT_EQ(got.hi, want.hi) << static_cast<double>(num) << "/" << static_cast<double>(den);
        EXPECT_LE(std::fabs((got - want).value()), 0x1p-104 * std::fabs(want.hi))
            << static_cast<double>(num) << "/" << static_cast<double>(den);
        // The remainder of the quotient is below its last digit's rounding.
        EXPECT_LT(std::fabs((ddOf(num) - got * ddOf(den)).value()), 0x1p-103 * std::fabs(static_cast<double>(num)) + 1e-300);
    }
}

// The arc tangent of a ratio, with its one division, agrees with the angle
// halvings of the quotient on every sign and on both sides of 1, and with
// the arc tangent of a double's quotient.
TEST(TaExact, ArcTangentOfARatioMatchesTheQuotientsArcTangent) {
    const std::vector<std::pair<double, double>> pairs = {
        {1.0, 3.0}, {-2.0, 7.0}, {3.0, -1.0}, {-5.0, -4.0}, {7.0, 7.0}, {-7.0, 7.0}, {1e-9, 1.0}, {1.0, 1e-9},
        {0.0, -3.0}, {123456.0, 1000.0}, {1000.0, 123457.0}, {63.5, 64.0}, {64.0, 63.5}};
    for (const auto& [num, den] : pairs) {
        const DD n = DD(num) + DD(num * 1e-19), d = DD(den);
        const DD x = n / d;
        const bool negative = x.hi < 0.0;
        const DD ax = ddAbs(x);
        DD want = ax.hi <= 1.0 ? ddAtanByHalvings(ax) : kHalfPi - ddAtanByHalvings(DD(1.0) / ax);
        if (negative) want = -want;
        const DD got = ddAtanRatio(n, d);
        EXPECT_LT(std::fabs((got - want).value()), 4e-31) << num << "/" << den;
        EXPECT_EQ(got.value(), static_cast<double>(std::atan(static_cast<long double>(x.hi) + x.lo))) << num << "/" << den;
    }
    EXPECT_EQ(ddAtanRatio(DD(0.0), DD(-2.0)).value(), 0.0);
    EXPECT_FALSE(std::signbit(ddAtanRatio(DD(0.0), DD(-2.0)).value()));
    EXPECT_TRUE(std::isnan(ddAtanRatio(DD(bq::ta::kNaN), DD(1.0)).hi));
}

// The sum with a second term no larger in binade than the first, in its
// short form, gives the bits of operator+ in either order: the binades equal
// and far apart, a zero term, an exact sum (error +0), sums that cancel in the
// highs or the lows, -0 lows, subnormal parts, large and negative values, and
// a sweep of normalized pairs at ratios up to 1.
TEST(TaExact, SumWithTheSmallerSecondGivesTheSumsBits) {
    auto bitsOf = [](double v) {
        uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    std::vector<std::pair<DD, DD>> cases = {
        {DD(1.0), DD(0.75)},
        {DD(1.5), DD(1.25)},
        {DD(1.0), DD(0x1p-60, 0x1p-115)},
        {DD(-1.0 / 3.0, -1.850371707708594e-17), DD(0x1.99999999999ap-17, 1e-33)},
        {DD(1.0), DD(0.0)},
        {DD(0.0), DD(0x1p-20, 1e-40)},
        {DD(0.0), DD(0.0)},
        {DD(1.0, -0x1p-60), DD(-0x1.fffffffffffffp-1, 0x1p-56)},
        {DD(1.0, 0x1p-54), DD(0.25, -0x1p-54)},
        {DD(1.0, -0.0), DD(0.5, -0.0)},
        {DD(-2.0, -0.0), DD(2.0, -0.0)},
        {DD(0x1p-1000, 0x1p-1060), DD(0x1p-1010, 0x1p-1070)},
        {DD(0x1p-1022, 0x1p-1074), DD(-0x1p-1023, -0x1p-1074)},
        {DD(0x1p60, 3.0), DD(-0x1p59, 1.0)},
        {DD(4503599627370497.0, 0.25), DD(1.5, -1e-17)},
        {DD(-0x1p52, -0.5), DD(-0x1p52, 0.5)},
    };
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        const double ah = std::ldexp(unit(rng), static_cast<int>(rng() % 200) - 100);
        const double bh = ah * unit(rng) * (i % 3 == 0 ? std::ldexp(1.0, -static_cast<int>(rng() % 60)) : 1.0);
        const DD a = twoSum(ah, ah * unit(rng) * 0x1p-54), b = twoSum(bh, bh * unit(rng) * 0x1p-54);
        cases.push_back({a, b});
    }
    for (const auto& [a, b] : cases) {
        const DD got = ddAddSmaller(a, b);
        for (const DD want : {a + b, b + a}) {
            ASSERT_EQ(bitsOf(got.hi), bitsOf(want.hi)) << a.hi << " " << a.lo << " + " << b.hi << " " << b.lo;
            ASSERT_EQ(bitsOf(got.lo), bitsOf(want.lo)) << a.hi << " " << a.lo << " + " << b.hi << " " << b.lo;
        }
    }
}

// Sine and cosine through the table of j/64 agree with the plain series of
// the reduced angle across the table's points and the midpoints between them.
TEST(TaExact, SineCosineByTableMatchTheSeries) {
    for (int i = -520; i <= 520; ++i) {
        const DD r = DD(i / 660.0) + DD(i % 5 * 1e-21);  // |r| < pi/4
        DD s, c, ws, wc;
        ddSinCosReduced(r, s, c);
        ddSinCosSmall(r, ws, wc);
        EXPECT_LT(std::fabs((s - ws).value()), 2e-31) << i;
        EXPECT_LT(std::fabs((c - wc).value()), 2e-31) << i;
    }
    for (double r : {1.0 / 128, 3.0 / 128, 49.5 / 64, -49.5 / 64, 0.78539816339744828, -0.78539816339744828}) {
        DD s, c, ws, wc;
        ddSinCosReduced(DD(r), s, c);
        ddSinCosSmall(DD(r), ws, wc);
        EXPECT_LT(std::fabs((s - ws).value()), 2e-31) << r;
        EXPECT_LT(std::fabs((c - wc).value()), 2e-31) << r;
    }
}

// A sum of products in twice the precision agrees with the double-double
// sum of double-double products, also where the terms cancel to a small sum.
TEST(TaExact, DotSumMatchesTheDoubleDoubleSum) {
    for (int trial = 0; trial < 3; ++trial) {
        DotSum dot;
        DD sum, scale;
        for (int i = 0; i < 50; ++i) {
            const DD a = DD(std::sin(i * 0.37 + trial)) / 3.0, b = DD(1000.0 + i * 7.25) / 7.0;
            dot.add(a, b);
            sum += a * b;
            scale += ddAbs(a * b);
        }
        EXPECT_LT(std::fabs((dot.value() - sum).value()), 1e-30 * scale.hi) << trial;
    }
    DotSum cancel;
    cancel.add(DD(1e10) / 3.0, DD(3.0));
    cancel.add(DD(-1e10), DD(1.0));
    cancel.add(DD(1.0) / 7.0, DD(1.0));
    EXPECT_LT(std::fabs((cancel.value() - (DD(1e10) / 3.0 * 3.0 - 1e10 + DD(1.0) / 7.0)).value()), 1e-22);
}

// The two-digit quotient of double-doubles agrees with the three-digit
// division to about 2^-104 of the quotient, on every sign, with low parts of
// either sign, from ratios near 1 to far magnitudes; its remainder is below
// the last digit's rounding.
TEST(TaExact, TwoDigitQuotientKeepsDoubleDoublePrecision) {
    const std::vector<DD> values = {DD(1.0),
                                    DD(3.0) + DD(1e-17),
                                    DD(-7.0) / 3.0,
                                    DD(100.0) / 7.0,
                                    DD(1e-150) * 3.0,
                                    DD(2.5e17) + DD(0.75),
                                    DD(-1e150) / 9.0,
                                    DD(0.999999999999) - DD(3e-29),
                                    DD(1.0) + DD(-0x1p-54),
                                    ddSqrt(DD(2.0))};
    for (const DD& a : values) {
        for (const DD& b : values) {
            const DD got = ddQuot(a, b), want = a / b;
            const double scale = std::fabs(want.hi);
            if (scale < 1e-280 || scale > 1e280) continue;  // quotients past the double range
            EXPECT_LE(std::fabs((got - want).value()), 0x1p-103 * scale) << a.hi << " / " << b.hi;
            EXPECT_LE(std::fabs((a - got * b).value()), 0x1p-102 * std::fabs(a.hi)) << a.hi << " / " << b.hi;
            EXPECT_EQ(got.value(), want.value()) << a.hi << " / " << b.hi;
        }
    }
}
