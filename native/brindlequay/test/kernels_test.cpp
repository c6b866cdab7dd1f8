#include "brindlequay.h"
#include "test_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

bq_series_shape shapeOf(int64_t n, int64_t scale = 100) {
    bq_series_shape s;
    std::memset(&s, 0, sizeof s);
    s.version = 1;
    s.n = n;
    s.scale = scale;
    return s;
}

}  // namespace

TEST(GexKernel, StandardCustomerLongAndSuppliedPositions) {
    // Two rows on strike 0 (a call and a put) and one call on strike 1.
    const double S = 100.0;
    const std::vector<double> gamma{0.02, 0.03, 0.01}, delta{0.5, -0.4, 0.3}, vanna{0.1, -0.2, kNaN},
        charm{0.5, 0.25, 1.0}, oi{10, 20, kNaN}, own{3, kNaN, -2};
    const std::vector<int32_t> calls{1, 0, 1}, strikes{0, 0, 1};
    std::vector<double> out(24), totals(5);
    ASSERT_EQ(bq_gex_exposure(3, S, gamma.data(), delta.data(), vanna.data(), charm.data(), oi.data(), own.data(),
                              nullptr, calls.data(), 0, strikes.data(), 2, nullptr, out.data(), totals.data()),
              0);
    EXPECT_DOUBLE_EQ(out[0], 0.02 * 10 * S * S);            // call gex at strike 0
    EXPECT_DOUBLE_EQ(out[1], 0.5 * 10 * 100 * S);           // call dex
    EXPECT_DOUBLE_EQ(out[2], 10 * 0.1 * 100 * S / 100);     // call vex
    EXPECT_DOUBLE_EQ(out[3], 10 * 0.5 * 100 * S / 365);     // call cex
    EXPECT_DOUBLE_EQ(out[4], 10 * 0.02 * S * S);            // unsigned gex
    EXPECT_DOUBLE_EQ(out[5], 10);                           // oi
    EXPECT_DOUBLE_EQ(out[6], -0.03 * 20 * S * S);           // put gex: dealers short puts
    EXPECT_DOUBLE_EQ(out[11], 20);
    // Non-finite open interest counts as 0: the row adds nothing but a zero.
    for (int e = 0; e < 12; ++e) EXPECT_EQ(out[12 + e], 0.0) << e;
    EXPECT_DOUBLE_EQ(totals[0], out[0] + out[6]);

    ASSERT_EQ(bq_gex_exposure(3, S, gamma.data(), delta.data(), vanna.data(), charm.data(), oi.data(), own.data(),
                              nullptr, calls.data(), 1, strikes.data(), 2, nullptr, out.data(), totals.data()),
              0);
    EXPECT_DOUBLE_EQ(out[0], -0.02 * 10 * S * S);
    EXPECT_DOUBLE_EQ(out[4], 10 * 0.02 * S * S);  // unsigned stays positive

    ASSERT_EQ(bq_gex_exposure(3, S, gamma.data(), delta.data(), vanna.data(), charm.data(), oi.data(), own.data(),
                              nullptr, calls.data(), 4, strikes.data(), 2, nullptr, out.data(), totals.data()),
              0);
    EXPECT_DOUBLE_EQ(out[0], 0.02 * 3 * S * S);
    EXPECT_EQ(out[6], 0.0);  // a NaN supplied position counts as 0
    EXPECT_DOUBLE_EQ(out[12], 0.01 * -2 * S * S);
    EXPECT_EQ(out[14], 0.0);  // NaN vanna counts as 0
}

TEST(GexKernel, RefusesBadArgumentsAndSkipsNonFiniteGreeks) {
    const double g[] = {kNaN}, d[] = {0.5}, z[] = {0.0}, oi[] = {5};
    const int32_t c[] = {1}, k[] = {0}, bad[] = {3};
    double out[12], tot[5];
    EXPECT_EQ(bq_gex_exposure(1, 100, g, d, z, z, oi, z, nullptr, c, 0, k, 1, nullptr, out, tot), 0);
    for (double v : out) EXPECT_EQ(v, 0.0);  // not even the open interest
    EXPECT_EQ(tot[0], 0.0);
    EXPECT_EQ(bq_gex_exposure(1, 100, g, d, z, z, oi, z, nullptr, c, 2, k, 1, nullptr, out, tot), BQ_E_ARG);
    EXPECT_EQ(bq_gex_exposure(1, 100, g, d, z, z, oi, z, nullptr, c, 0, bad, 1, nullptr, out, tot), BQ_E_ARG);
    EXPECT_EQ(bq_gex_exposure(0, 100, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                              nullptr, 0, nullptr, out, tot),
              0);
    EXPECT_EQ(tot[0], 0.0);
}

TEST(IndicatorKernels, RollingVarianceIsExactFarFromZero) {
    // Prices near 1,000,000 with cents: double running sums lose every digit
    // here; the integer sums give the variance of the cents themselves.
    std::mt19937_64 rng(7);
    const int n = 500, w = 20;
    std::vector<int64_t> ticks(n);
    for (auto& t : ticks) t = 100000000 + static_cast<int64_t>(rng() % 2001) - 1000;
    const bq_series_shape sh = shapeOf(n);
    std::vector<double> mean(n), var(n), sd(n);
    ASSERT_EQ(bq_indicators_rolling_var(&sh, ticks.data(), w, 0, mean.data(), var.data(), sd.data()), 0);
    for (int i = 0; i < w - 1; ++i) EXPECT_TRUE(std::isnan(var[i]));
    for (int i = w - 1; i < n; ++i) {
        // Reference in long double over the differences to the window's first value.
        long double s = 0, ss = 0;
        for (int k = i + 1 - w; k <= i; ++k) {
            const long double x = static_cast<long double>(ticks[k] - ticks[i + 1 - w]);
            s += x;
            ss += x * x;
        }
        const long double v = (ss / w - (s / w) * (s / w)) / 10000.0L;
        ASSERT_NEAR(var[i], static_cast<double>(v), 1e-12 * static_cast<double>(v) + 1e-15) << i;
        EXPECT_DOUBLE_EQ(sd[i], std::sqrt(var[i]));
    }
    // ddof 1 is the sample variance; a null output is skipped.
    std::vector<double> sample(n);
    ASSERT_EQ(bq_indicators_rolling_var(&sh, ticks.data(), w, 1, nullptr, sample.data(), nullptr), 0);
    EXPECT_NEAR(sample[n - 1], var[n - 1] * w / (w - 1), 1e-12 * var[n - 1]);
}

TEST(IndicatorKernels, EveryKernelAnswersAndRefusesBadShapes) {
    const int n = 60;
    std::vector<int64_t> c(n), h(n), l(n);
    for (int i = 0; i < n; ++i) {
        c[i] = 10000 + 37 * (i % 7) - 11 * (i % 5);
        h[i] = c[i] + 25;
        l[i] = c[i] - 30;
    }
    const bq_series_shape sh = shapeOf(n);
    std::vector<double> a(n), b(n), d(n);
    ASSERT_EQ(bq_indicators_sma(&sh, c.data(), 5, a.data()), 0);
    EXPECT_DOUBLE_EQ(a[4], (c[0] + c[1] + c[2] + c[3] + c[4]) / 500.0);
    EXPECT_TRUE(std::isnan(a[3]));
    EXPECT_EQ(bq_indicators_ema(&sh, c.data(), 10, a.data()), 0);
    EXPECT_TRUE(std::isfinite(a[n - 1]));
    EXPECT_EQ(bq_indicators_rsi(&sh, c.data(), 14, a.data()), 0);
    EXPECT_GE(a[n - 1], 0.0);
    EXPECT_LE(a[n - 1], 100.0);
    ASSERT_EQ(bq_indicators_bbands(&sh, c.data(), 5, 2.0, 2.0, a.data(), b.data(), d.data()), 0);
    EXPECT_DOUBLE_EQ(a[4], (c[0] + c[1] + c[2] + c[3] + c[4]) / 500.0);  // middle band first
    EXPECT_GT(b[10], a[10]);
    EXPECT_LT(d[10], a[10]);
    EXPECT_EQ(bq_indicators_macd(&sh, c.data(), 12, 26, 9, a.data(), nullptr, d.data()), 0);
    EXPECT_EQ(bq_indicators_atr(&sh, h.data(), l.data(), c.data(), 14, a.data()), 0);
    EXPECT_GT(a[n - 1], 0.5);
    EXPECT_EQ(bq_indicators_rv_close(&sh, c.data(), 20, 252.0, a.data()), 0);
    EXPECT_GT(a[n - 1], 0.0);

    bq_series_shape bad = shapeOf(n);
    bad.version = 2;
    EXPECT_LT(bq_indicators_sma(&bad, c.data(), 5, a.data()), 0);
    EXPECT_LT(bq_indicators_sma(nullptr, c.data(), 5, a.data()), 0);
    EXPECT_LT(bq_indicators_rolling_var(&sh, c.data(), 0, 0, nullptr, a.data(), nullptr), 0);
    EXPECT_LT(bq_indicators_rolling_var(&sh, c.data(), 5, 5, nullptr, a.data(), nullptr), 0);
    const bq_series_shape empty = shapeOf(0);
    EXPECT_EQ(bq_indicators_rolling_var(&empty, c.data(), 20, 0, nullptr, a.data(), nullptr), 0);
    EXPECT_EQ(bq_indicators_sma(&empty, c.data(), 20, a.data()), 0);
}

TEST(IndicatorKernels, LargeTicksTakeTheWindowedPath) {
    const int64_t base = int64_t{1} << 50;
    std::vector<int64_t> t{base, base + 2, base + 4, base + 6};
    const bq_series_shape sh = shapeOf(4, 1);
    std::vector<double> v(4);
    ASSERT_EQ(bq_indicators_rolling_var(&sh, t.data(), 4, 0, nullptr, v.data(), nullptr), 0);
    EXPECT_DOUBLE_EQ(v[3], 5.0);  // population variance of 0, 2, 4, 6
}

TEST(IndicatorKernels, RollingVarianceHoldsAtTheLargestTickScales) {
    // w (w - ddof) scale^2 passes 2^127 at these scales; the values 0, 2, 4, 6
    // ticks have the population variance 5 ticks^2 and the sample variance
    // 20/3, in price units divided by scale^2.
    const std::vector<int64_t> t{0, 2, 4, 6};
    struct Case {
        int64_t scale;
        int ddof;
        double ticksVar;
    };
    for (const Case& c : {Case{int64_t{1} << 50, 0, 5.0}, Case{int64_t{1} << 62, 0, 5.0},
                          Case{INT64_MAX, 0, 5.0}, Case{int64_t{1} << 62, 1, 20.0 / 3.0},
                          Case{int64_t{3000000000000000000}, 1, 20.0 / 3.0}}) {
        const bq_series_shape sh = shapeOf(4, c.scale);
        std::vector<double> mean(4), v(4), sd(4);
        ASSERT_EQ(bq_indicators_rolling_var(&sh, t.data(), 4, c.ddof, mean.data(), v.data(), sd.data()), 0) << c.scale;
        const long double s = static_cast<long double>(c.scale);
        const double want = static_cast<double>(static_cast<long double>(c.ticksVar) / (s * s));
        EXPECT_NEAR(v[3], want, 1e-15 * want) << c.scale << " ddof " << c.ddof;
        EXPECT_DOUBLE_EQ(sd[3], std::sqrt(v[3]));
        EXPECT_DOUBLE_EQ(mean[3], static_cast<double>(3.0L / s));
    }
}
