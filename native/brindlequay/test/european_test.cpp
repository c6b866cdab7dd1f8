// The European column kernels: vector paths against the scalar rows.
#include "brindlequay.h"
#include "pricing/bsm.h"
#include "pricing/columns.h"
#include "pricing/portable_log.h"
#include "pricing/taylor.h"
#include "simd/paths.h"
#include "test_numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// 2^-52, about 2.2e-16, the spacing of doubles just above 1. Tolerances written as 8 * kEps * x
// therefore mean a few rounding steps of x.
constexpr double kEps = std::numeric_limits<double>::epsilon();

// One option per index across seven parallel vectors. size() looks at S alone, so code that adds a
// row has to push to all seven or the kernels would read past the end of the shorter ones.
struct Columns {
    std::vector<double> S, K, T, r, q, sigma;
    std::vector<int32_t> kinds;
    size_t size() const { return S.size(); }
};

// Rows over wide moneyness, time and volatility, both kinds, with invalid rows mixed in.
Columns mixedRows(size_t n) {
    // The constant seed gives the same rows on each run of a build, so a failing row index can be
    // reproduced. The draws are made in the order of the pushes below, and reordering those would
    // change the rows.
    std::mt19937_64 g(7);
    // Moneyness, time and volatility are uniform in their logarithms, so small values are as well
    // covered as large ones: K runs from about 8.2 to 1218 around S = 100, T from 1e-4 to 30 and
    // sigma from 0.01 to 3. Rates may be negative.
    std::uniform_real_distribution<double> lm(-2.5, 2.5), lt(std::log(1e-4), std::log(30.0)), lv(std::log(0.01), std::log(3.0)),
        rate(-0.02, 0.12);
    Columns c;
    for (size_t i = 0; i < n; ++i) {
        c.S.push_back(100);
        c.K.push_back(100 * std::exp(lm(g)));
        c.T.push_back(std::exp(lt(g)));
        c.r.push_back(rate(g));
        c.q.push_back(rate(g) / 2);
        c.sigma.push_back(std::exp(lv(g)));
        // Kind 0 is a call and kind 1 a put, as the comparisons with bsmPrice below show; the two
        // alternate.
        c.kinds.push_back(static_cast<int32_t>(i % 2));
    }
    const double bad[] = {kNaN, -1.0, 0.0, std::numeric_limits<double>::infinity()};
    // With i = 5 + 37m the quotient i / 37 is m, which picks the value by m % 4 and the column by
    // m % 6. So row 5 gets S = NaN, row 42 K = -1, row 79 T = 0, row 116 sigma = infinity, row 153
    // r = NaN and row 190 q = NaN.
    for (size_t i = 5; i < n; i += 37) {
        const double b = bad[(i / 37) % 4];
        switch ((i / 37) % 6) {
            case 0: c.S[i] = b; break;
            case 1: c.K[i] = b; break;
            case 2: c.T[i] = b; break;
            case 3: c.sigma[i] = b; break;
            // The rates take NaN instead of b, because zero and negative rates are valid input and
            // would not make the row invalid.
            case 4: c.r[i] = kNaN; break;
            default: c.q[i] = kNaN; break;
        }
    }
    return c;
}

}  // namespace

// The name given out by the C interface has to be that of the path the dispatcher picked, and that
// path has to be one this machine can run.
TEST(EuropeanSimd, PathIsReportedAndRunnable) {
    const bq::simd::Path p = bq::simd::activePath();
    EXPECT_TRUE(bq::simd::available(p));
    EXPECT_STREQ(bq_cpu_path(), bq::simd::pathName(p));
}

TEST(EuropeanSimd, VectorFirstOrderAgreesWithScalar) {
    // Every length up to a few registers exercises the short last block.
    const Columns c = mixedRows(4003);
    // Seven values a row: the price in column 0, then the first partials by S, sigma, r, q, T and
    // K in columns 1 to 6.
    const int nvars = 6, w = nvars + 1;
    std::vector<double> ref(c.size() * w);
    // The scalar reference is computed once for the whole column. The shorter runs below are
    // compared with its first n rows, which works because a row's result must not depend on the
    // column's length.
    bq::columns::firstOrderEuropeanOn(bq::simd::Path::scalar, static_cast<int64_t>(c.size()), c.S.data(), c.K.data(),
                                      c.T.data(), c.r.data(), c.q.data(), c.sigma.data(), c.kinds.data(), nvars,
                                      ref.data());
    for (bq::simd::Path p : {bq::simd::Path::avx2, bq::simd::Path::avx512}) {
        // A path the processor lacks is skipped, since its instructions could not be executed. On
        // a machine with neither path this loop checks nothing.
        if (!bq::simd::available(p)) continue;
        // AVX2 holds four doubles and AVX-512 eight. Lengths 1 and 3 fill no register on either, 7
        // is 4 + 3 on AVX2 and still short on AVX-512, 13 is 12 + 1 or 8 + 5, and 4003 leaves
        // three rows over on both.
        for (size_t n : {size_t{1}, size_t{3}, size_t{7}, size_t{13}, c.size()}) {
            // The fill value marks cells the kernel has not written; the last loop of this block
            // looks for any that survived.
            std::vector<double> out(n * w, -7.0);
            bq::columns::firstOrderEuropeanOn(p, static_cast<int64_t>(n), c.S.data(), c.K.data(), c.T.data(),
                                              c.r.data(), c.q.data(), c.sigma.data(), c.kinds.data(), nvars,
                                              out.data());
            for (size_t i = 0; i < n; ++i) {
                const double S = c.S[i], K = c.K[i], T = c.T[i];
                // A tail value N(-z) moves by z^2 ulps when its argument moves by one: the
                // paths' logs may differ by an ulp, so the tolerance grows with d^2.
                const double sT = c.sigma[i] * std::sqrt(T);
                // These d1 and d2 only set the tolerance and are never compared with the kernel's
                // own. On invalid rows they may be NaN, which does no harm because such rows leave
                // the column loop before the tolerance is used.
                const double d1 = (std::log(S / K) + (c.r[i] - c.q[i]) * T) / sT + 0.5 * sT, d2 = d1 - sT;
                // With the larger of |d1| and |d2| at 5, cond is 26 and the relative tolerance 8 *
                // 26 * kEps, about 4.6e-14; near the money it stays close to 8 * kEps.
                const double cond = 1 + std::fmax(d1 * d1, d2 * d2);
                // Scales of the two terms each value is made of (price and theta differ terms).
                const double scale[7] = {S + K, 1, S * std::sqrt(T), K * T, S * T, S * (1 + 1 / std::sqrt(T)), 1};
                for (int k = 0; k < w; ++k) {
                    const double a = out[i * w + k], b = ref[i * w + k];
                    // NaN fails every EXPECT_NEAR, so rows without a value are compared by their
                    // NaN status instead.
                    if (std::isnan(b)) {
                        EXPECT_TRUE(std::isnan(a)) << bq::simd::pathName(p) << " row " << i << " col " << k;
                        continue;
                    }
                    // Products of exp and N: a few ulps relative; sums of two such terms: a few
                    // ulps of the larger term.
                    const bool product = k != 0 && k != 5;
                    // The added 1e-300 keeps the bound above zero where the reference underflows
                    // to 0 or to a subnormal number, whose few bits cannot meet a relative bound.
                    const double tol = product ? 8 * kEps * cond * std::fabs(b) + 1e-300
                                               : 8 * kEps * (cond * std::fabs(b) + scale[k]);
                    EXPECT_NEAR(a, b, tol) << bq::simd::pathName(p) << " row " << i << " col " << k << " K " << K
                                           << " T " << T << " sigma " << c.sigma[i];
                }
            }
            // Every cell must have been written, the last partial block included. Cells holding
            // NaN pass, since NaN differs from any number.
            for (size_t k = 0; k < n * w; ++k) ASSERT_NE(out[k], -7.0);
        }
    }
}

TEST(EuropeanSimd, VectorValuesAgreeWithScalarPrices) {
    // The values alone (order 0): the scalar path is bsmPrice row by row; the
    // vector paths share its forward, discount and log-moneyness and differ
    // only by the vector exp and erfc of the normalised price, so they agree
    // to a few ulps of the price even deep out of the money.
    const Columns c = mixedRows(4003);
    std::vector<double> ref(c.size());
    bq::columns::valueEuropeanOn(bq::simd::Path::scalar, static_cast<int64_t>(c.size()), c.S.data(), c.K.data(),
                                 c.T.data(), c.r.data(), c.q.data(), c.sigma.data(), c.kinds.data(), ref.data());
    for (size_t i = 0; i < c.size(); ++i) {
        // The rule for a row that has a price: S, K, T and sigma positive and all six inputs
        // finite. The signs of r and q are free. Any other row must come out as NaN, not as an
        // error for the column.
        const bool valid = c.S[i] > 0 && c.K[i] > 0 && c.T[i] > 0 && c.sigma[i] > 0 && std::isfinite(c.S[i]) &&
                           std::isfinite(c.K[i]) && std::isfinite(c.T[i]) && std::isfinite(c.r[i]) &&
                           std::isfinite(c.q[i]) && std::isfinite(c.sigma[i]);
        // Exact equality, with no tolerance: the scalar column has to be the same computation as
        // the single-row function, so that later tests may use either as the reference.
        if (valid) ASSERT_EQ(ref[i], bq::bsmPrice(c.kinds[i] == 0, c.S[i], c.K[i], c.T[i], c.r[i], c.q[i], c.sigma[i]));
        else ASSERT_TRUE(std::isnan(ref[i])) << i;
    }
    for (bq::simd::Path p : {bq::simd::Path::avx2, bq::simd::Path::avx512}) {
        if (!bq::simd::available(p)) continue;
        for (size_t n : {size_t{1}, size_t{3}, size_t{7}, size_t{13}, c.size()}) {
            // A row the kernel skips keeps -7 and fails below either way: it is not NaN where NaN
            // is due, and no price is negative.
            std::vector<double> out(n, -7.0);
            bq::columns::valueEuropeanOn(p, static_cast<int64_t>(n), c.S.data(), c.K.data(), c.T.data(), c.r.data(),
                                         c.q.data(), c.sigma.data(), c.kinds.data(), out.data());
            for (size_t i = 0; i < n; ++i) {
                if (std::isnan(ref[i])) {
                    EXPECT_TRUE(std::isnan(out[i])) << bq::simd::pathName(p) << " row " << i;
                    continue;
                }
                // A tail value moves by about (x / s)^2 ulps when exp or erfc is off by one.
                const double s = c.sigma[i] * std::sqrt(c.T[i]);
                // The log of forward over strike, computed here with the standard library only to
                // size the tolerance.
                const double x = std::log(c.S[i] * std::exp((c.r[i] - c.q[i]) * c.T[i]) / c.K[i]);
                // Example: x = 1 with s = 0.1 gives h = 10 and cond of about 101, so the price may
                // differ by 8 * 101 * kEps, some 1.8e-13 of itself. The s * s term widens the
                // bound for very large total volatility.
                const double h = x / s, cond = 1 + h * h + s * s;
                EXPECT_NEAR(out[i], ref[i], 8 * kEps * cond * std::fabs(ref[i]) + 1e-300)
                    << bq::simd::pathName(p) << " row " << i << " K " << c.K[i] << " T " << c.T[i] << " sigma "
                    << c.sigma[i];
            }
        }
    }
}

TEST(EuropeanSimd, VectorValueOfARowDoesNotDependOnItsNeighbours) {
    // The vector values alone sort a column's rows by the branch of the
    // normalised price and put them back, and rows of one expiry and rates
    // share their factors: a row's bits are the same in the column, in the
    // column reversed and on its own. Rows far out of the money at short
    // expiries (priced by the scalar quadrature) sit among the others, then
    // chains of strikes by expiry, the expiry changing at any lane, some runs
    // broken by one row of another expiry or rate.
    Columns c = mixedRows(1501);
    // Rows 40, 137, 234 and so on. The step is odd, so the index changes parity each time and the
    // strikes 50 and 200 take turns. With s = 0.1 * sqrt(0.001), about 0.0032, either strike lies
    // some 219 total volatilities from the spot.
    for (size_t i = 40; i < c.size(); i += 97) {
        c.K[i] = i % 2 ? 200.0 : 50.0;
        c.T[i] = 1e-3;
        c.sigma[i] = 0.1;
    }
    // Seven chains of 37, 40, up to 55 strikes, 322 rows in all. These lengths are not multiples
    // of a register's width, so the change from one expiry to the next falls on different lanes.
    for (int e = 0; e < 7; ++e)
        for (int j = 0; j < 37 + 3 * e; ++j) {
            c.S.push_back(100);
            c.K.push_back(60 + 2.0 * j);
            // Strikes 5, 16, 27 and so on get expiry 0.9, which no chain has as its own (0.05,
            // 0.35, 0.65, 0.95, ...). Strikes 7, 20, 33 and so on get another rate below. Factors
            // carried over from the neighbouring row would be wrong for these.
            c.T.push_back(j % 11 == 5 ? 0.9 : 0.05 + 0.3 * e);
            c.r.push_back(j % 13 == 7 ? 0.01 : 0.04);
            c.q.push_back(0.01);
            c.sigma.push_back(0.15 + 0.01 * j);
            c.kinds.push_back(j % 2);
        }
    const size_t n = c.size();
    // Bits are compared because == would call NaN unequal to itself and -0.0 equal to 0.0. NaN
    // rows must thus match in their payload too.
    const auto bitsOf = [](double v) {
        uint64_t b = 0;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    Columns rev = c;
    // Row i of c becomes row n - 1 - i of rev, which the last assertion undoes. The kinds are
    // reversed separately only because their element type differs; leaving out any one column
    // would pair inputs of different options.
    for (auto* col : {&rev.S, &rev.K, &rev.T, &rev.r, &rev.q, &rev.sigma}) std::reverse(col->begin(), col->end());
    std::reverse(rev.kinds.begin(), rev.kinds.end());
    for (bq::simd::Path p : {bq::simd::Path::avx2, bq::simd::Path::avx512}) {
        if (!bq::simd::available(p)) continue;
        std::vector<double> out(n), back(n);
        bq::columns::valueEuropeanOn(p, static_cast<int64_t>(n), c.S.data(), c.K.data(), c.T.data(), c.r.data(),
                                     c.q.data(), c.sigma.data(), c.kinds.data(), out.data());
        bq::columns::valueEuropeanOn(p, static_cast<int64_t>(n), rev.S.data(), rev.K.data(), rev.T.data(),
                                     rev.r.data(), rev.q.data(), rev.sigma.data(), rev.kinds.data(), back.data());
        for (size_t i = 0; i < n; ++i) {
            double alone = 0.0;
            // The addresses of row i's elements serve as columns of length 1, so the row goes
            // through the same kernel with no neighbours at all.
            bq::columns::valueEuropeanOn(p, 1, &c.S[i], &c.K[i], &c.T[i], &c.r[i], &c.q[i], &c.sigma[i], &c.kinds[i],
                                         &alone);
            ASSERT_EQ(bitsOf(out[i]), bitsOf(alone)) << bq::simd::pathName(p) << " row " << i;
            ASSERT_EQ(bitsOf(out[i]), bitsOf(back[n - 1 - i])) << bq::simd::pathName(p) << " row " << i;
        }
    }
}

TEST(EuropeanSimd, Order3PartialsMatchTheGeneralTaylorPath) {
    // Every space of order <= 3, all three kinds, on each vector path, against the
    // general Taylor arithmetic row by row; one invalid row gives NaN.
    const int n = 21;
    // S runs from 70 to 130 around K = 100, T from 0.02 to 3.02, sigma from 0.08 to 0.88, and r
    // falls from 0.03 to -0.01. The 21 rows end in a partial block on both paths: 20 + 1 for AVX2
    // and 16 + 5 for AVX-512.
    std::vector<double> S, K, T, r, q, v;
    std::vector<int32_t> kinds;
    for (int i = 0; i < n; ++i) {
        S.push_back(70 + 3 * i);
        K.push_back(100);
        T.push_back(0.02 + 0.15 * i);
        r.push_back(0.03 - 0.002 * i);
        q.push_back(0.01 * (i % 4));
        v.push_back(0.08 + 0.04 * i);
        kinds.push_back(i % 3);
    }
    // The invalid row sits inside a full register on both paths (lane 2 of 4 and lane 2 of 8), so
    // its NaN must not spread to the lanes beside it.
    v[10] = kNaN;
    for (bq::simd::Path p : {bq::simd::Path::avx2, bq::simd::Path::avx512}) {
        if (!bq::simd::available(p)) continue;
        for (int nvars = 1; nvars <= 6; ++nvars)
            for (int order = 0; order <= 3; ++order) {
                const bq::taylor::Space* sp = bq::taylor::space(nvars, order);
                // The number of coefficients is also the row width: coefficient k of row i is at i
                // * c + k in out, in the same order as in the row that europeanPartials fills.
                const int c = sp->ncoef;
                std::vector<double> out(static_cast<size_t>(n) * c);
                // The kernels are called directly and not through a dispatcher, so the check for
                // availability above is all that keeps unsupported instructions from running.
                auto run = p == bq::simd::Path::avx512 ? bq::simd::avx512::partialsOrder3 : bq::simd::avx2::partialsOrder3;
                run(n, S.data(), K.data(), T.data(), r.data(), q.data(), v.data(), kinds.data(), nvars, c, out.data());
                std::vector<double> ref(static_cast<size_t>(c));
                for (int i = 0; i < n; ++i) {
                    if (i == 10) {
                        for (int k = 0; k < c; ++k) EXPECT_TRUE(std::isnan(out[i * c + k]));
                        continue;
                    }
                    bq::taylor::europeanPartials(*sp, kinds[i], S[i], K[i], T[i], r[i], q[i], v[i], ref.data());
                    // The tolerance is absolute for small coefficients and relative for large
                    // ones: 1e-12 near 0, about 1e-9 for a coefficient of 1000.
                    for (int k = 0; k < c; ++k)
                        EXPECT_NEAR(out[i * c + k], ref[k], 1e-12 * (1 + std::fabs(ref[k])))
                            << bq::simd::pathName(p) << " nvars " << nvars << " order " << order << " row " << i
                            << " coef " << k;
                }
            }
    }
}

namespace {

// The value at zero volatility: the discounted forward payoff, floored at 0. The round trip below
// subtracts it from a price to get the time value, the part that carries sigma.
double intrinsicValue(bool call, double S, double K, double T, double r, double q) {
    return std::max(call ? S * std::exp(-q * T) - K * std::exp(-r * T) : K * std::exp(-r * T) - S * std::exp(-q * T), 0.0);
}

}  // namespace

TEST(EuropeanIv, RoundTripsInTheWingsAndAtTheVarianceExtremes) {
    // Deep wings, total variance from 1e-10 to 400, both kinds, solved as one column on the
    // active path and row by row on the scalar path.
    std::vector<double> price, S, K, T, r, q, sig;
    std::vector<int32_t> call;
    // Ten log-strikes, nine total volatilities and two kinds make 180 rows. The log-strike 1e-6 is
    // beside the money without being on it.
    for (double lm : {-6.0, -2.0, -0.5, -0.05, 0.0, 1e-6, 0.05, 0.5, 2.0, 6.0})
        for (double sT : {1e-5, 1e-3, 0.01, 0.1, 0.5, 1.0, 3.0, 8.0, 20.0})
            for (int c = 0; c <= 1; ++c) {
                // Total volatility is the quantity under test, so sigma is derived from it: sT =
                // 0.5 at t = 0.75 gives s of about 0.577.
                const double t = 0.75, s = sT / std::sqrt(t);
                S.push_back(100);
                K.push_back(100 * std::exp(lm));
                T.push_back(t);
                r.push_back(0.03);
                q.push_back(0.01);
                sig.push_back(s);
                call.push_back(c);
                price.push_back(bq::bsmPrice(c == 1, 100, K.back(), t, 0.03, 0.01, s));
            }
    const size_t n = price.size();
    std::vector<double> iv(n), vega(n);
    // The return code reports on the call and not on single rows; a row without a solution shows
    // up as NaN in iv.
    ASSERT_EQ(bq_iv_european_spot(static_cast<int64_t>(n), price.data(), S.data(), K.data(), T.data(), r.data(),
                                  q.data(), call.data(), iv.data(), vega.data(), nullptr),
              0);
    int checked = 0;
    for (size_t i = 0; i < n; ++i) {
        const double p = price[i];
        const double scalar = bq::bsmImpliedVol(call[i] == 1, p, S[i], K[i], T[i], r[i], q[i]);
        const double tv = p - intrinsicValue(call[i] == 1, S[i], K[i], T[i], r[i], q[i]);
        // Vega at the volatility the price was made with, used to judge whether sigma can be
        // recovered at all.
        const double v = bq::bsmVega(S[i], K[i], T[i], r[i], q[i], sig[i]);
        // Only where the price still carries sigma in double precision.
        if (!(tv > 1e-280) || !(v * sig[i] > 1e-9 * p)) continue;
        ASSERT_TRUE(std::isfinite(iv[i])) << i;
        // The solved volatility is judged by the price it gives back and not against sig[i], since
        // several neighbouring sigmas can round to the same price.
        const double re = bq::bsmPrice(call[i] == 1, S[i], K[i], T[i], r[i], q[i], iv[i]);
        const double cond = v * sig[i] / p;  // relative price change per relative sigma change
        // The bound grows with cond because rounding sigma by one step moves the price by cond
        // steps. For cond = 1 it is 1e-14 of the price.
        EXPECT_NEAR(re, p, 2e-15 * p * (4 + cond)) << "K " << K[i] << " sT " << sig[i] * std::sqrt(T[i]) << " call " << call[i];
        // The column and the scalar row agree to the precision sigma is determined to.
        EXPECT_NEAR(iv[i], scalar, 4e-15 * iv[i] * (1 + 1 / cond)) << i;
        // The returned vega belongs to the volatility that was returned, so it is compared at
        // iv[i] and not at the original sigma.
        EXPECT_NEAR(vega[i], bq::bsmVega(S[i], K[i], T[i], r[i], q[i], iv[i]), 1e-12 * (1 + vega[i]));
        ++checked;
    }
    // Guards the filter above: if it skipped nearly all of the 180 rows, the assertions in the
    // loop would hold without proving anything.
    EXPECT_GT(checked, 80);
}

TEST(EuropeanIv, PricesAtAndJustInsideTheBounds) {
    // A call lies in (S e^-qT - K e^-rT, S e^-qT); a put in (K e^-rT - S e^-qT, K e^-rT).
    const double S = 100, K = 110, T = 0.5, r = 0.02, q = 0.01;
    // About 99.50 and 108.91. The call is out of the money, so its lower bound is 0, while the
    // put's is the difference, about 9.40.
    const double Sq = S * std::exp(-q * T), Kr = K * std::exp(-r * T);
    struct Case {
        int call;
        double price;
        bool solvable;
    };
    // Both bounds are exclusive: a price on a bound or beyond it gives NaN, one just inside gives
    // a volatility. The call at 1e-200 is just above its lower bound of 0 and must still be
    // solved.
    const Case cases[] = {{1, Sq, false},
                          {1, Sq * (1 - 1e-9), true},
                          {1, 1e-200, true},
                          {1, 0.0, false},
                          {1, std::nextafter(Sq, 2 * Sq), false},
                          {0, Kr - Sq, false},
                          {0, (Kr - Sq) * (1 + 1e-6), true},
                          {0, Kr, false},
                          {0, Kr * (1 - 1e-9), true},
                          {0, -1.0, false},
                          {0, kNaN, false},
                          {1, std::numeric_limits<double>::infinity(), false}};
    for (const Case& c : cases) {
        // Starting from a finite 0 means that an output left unwritten fails too: it counts as
        // finite for the unsolvable cases, and it is not greater than 0 for the solvable ones.
        double iv = 0;
        const int32_t flag = c.call;
        ASSERT_EQ(bq_iv_european_spot(1, &c.price, &S, &K, &T, &r, &q, &flag, &iv, nullptr, nullptr), 0);
        EXPECT_EQ(std::isfinite(iv), c.solvable) << c.call << " " << c.price << " " << iv;
        if (c.solvable) {
            EXPECT_GT(iv, 0.0);
            const double re = bq::bsmPrice(c.call == 1, S, K, T, r, q, iv);
            EXPECT_NEAR(re, c.price, 1e-9 * c.price);
        }
    }
}

TEST(EuropeanIv, VectorColumnMatchesScalarOverMixedRows) {
    const Columns c = mixedRows(2003);
    const size_t n = c.size();
    std::vector<double> price(n), ivScalar(n), ivVector(n);
    std::vector<int32_t> callFlags(n);
    for (size_t i = 0; i < n; ++i) {
        // The two encodings run in opposite directions: kinds holds 0 for a call, while the
        // implied volatility functions take 1 for a call.
        callFlags[i] = c.kinds[i] == 0;
        price[i] = bq::bsmPrice(callFlags[i] == 1, c.S[i], c.K[i], c.T[i], c.r[i], c.q[i], c.sigma[i]);
    }
    bq::columns::impliedVolEuropeanOn(bq::simd::Path::scalar, static_cast<int64_t>(n), price.data(), c.S.data(),
                                      c.K.data(), c.T.data(), c.r.data(), c.q.data(), callFlags.data(), ivScalar.data(),
                                      nullptr);
    for (bq::simd::Path p : {bq::simd::Path::avx2, bq::simd::Path::avx512}) {
        if (!bq::simd::available(p)) continue;
        bq::columns::impliedVolEuropeanOn(p, static_cast<int64_t>(n), price.data(), c.S.data(), c.K.data(), c.T.data(),
                                          c.r.data(), c.q.data(), callFlags.data(), ivVector.data(), nullptr);
        int finite = 0;
        for (size_t i = 0; i < n; ++i) {
            // Where sigma moves the price by less than 1e-8 of it, the time value is
            // rounding noise of the discounting, and either answer (or NaN) stands.
            const double vTrue = bq::bsmVega(c.S[i], c.K[i], c.T[i], c.r[i], c.q[i], c.sigma[i]);
            // The skip applies only to finite prices. A row with a NaN price goes on to the next
            // check, where both paths have to agree that it has no volatility.
            if (std::isfinite(price[i]) && !(vTrue * c.sigma[i] > 1e-8 * price[i])) continue;
            EXPECT_EQ(std::isnan(ivVector[i]), std::isnan(ivScalar[i]))
                << bq::simd::pathName(p) << " " << i << " K " << c.K[i] << " T " << c.T[i] << " sigma " << c.sigma[i]
                << " r " << c.r[i] << " q " << c.q[i] << " price " << price[i] << " iv " << ivVector[i];
            if (std::isnan(ivScalar[i])) continue;
            ++finite;
            const double v = bq::bsmVega(c.S[i], c.K[i], c.T[i], c.r[i], c.q[i], ivScalar[i]);
            // The relative change in price per relative change in sigma. At cond = 0.5 the
            // tolerance below is 8e-15 * 3 of the volatility.
            const double cond = v * ivScalar[i] / price[i];
            EXPECT_NEAR(ivVector[i], ivScalar[i], 8e-15 * ivScalar[i] * (1 + 1 / cond)) << bq::simd::pathName(p) << " " << i;
        }
        // At least 801 of the 2003 rows must have been compared by value, so that agreement on NaN
        // alone cannot pass the test.
        EXPECT_GT(finite, 800);
    }
}

TEST(EuropeanSimd, FirstOrderColumnMatchesFiniteDifferencesOfPrices) {
    struct R {
        double S, K, T, r, q, sigma;
        int32_t kind;
    };
    // Nine rows, one more than an AVX-512 register holds, mixing calls and puts with a negative
    // rate, zero dividend yields and volatilities from 0.05 to 1.5.
    const R rows[] = {{100, 100, 1, 0.05, 0, 0.2, 0},      {80, 100, 0.1, 0.02, 0.03, 0.45, 1},
                      {130, 100, 0.02, 0.04, 0.01, 0.15, 0}, {100, 60, 3, -0.01, 0.02, 0.8, 1},
                      {95, 100, 0.5, 0.03, 0.01, 0.3, 1},   {101, 100, 2, 0.06, 0.0, 0.05, 0},
                      {120, 100, 0.25, 0.01, 0.05, 1.5, 0}, {100, 140, 1.5, 0.02, 0.0, 0.25, 1},
                      {90, 100, 0.75, 0.03, 0.02, 0.35, 0}};
    const int n = sizeof rows / sizeof rows[0], w = 7;
    std::vector<double> S, K, T, r, q, v, out(n * w);
    std::vector<int32_t> kinds;
    for (const R& x : rows) {
        S.push_back(x.S);
        K.push_back(x.K);
        T.push_back(x.T);
        r.push_back(x.r);
        q.push_back(x.q);
        v.push_back(x.sigma);
        kinds.push_back(x.kind);
    }
    // Six variables at order 1 give the seven columns that w stands for.
    ASSERT_EQ(bq_greeks_european(n, S.data(), K.data(), T.data(), r.data(), q.data(), v.data(), kinds.data(), 6, 1,
                                 out.data()),
              0);
    for (int i = 0; i < n; ++i) {
        const R& x = rows[i];
        // Variables in the order S, sigma, r, q, T, K.
        const double base[6] = {x.S, x.sigma, x.r, x.q, x.T, x.K};
        // Reprices the row with variable a moved by d. The variables stand in the order of the
        // output columns, so the call has to map them back to bsmPrice's order S, K, T, r, q,
        // sigma, which are indices 0, 5, 4, 2, 3, 1.
        auto at = [&](int a, double d) {
            double y[6] = {base[0], base[1], base[2], base[3], base[4], base[5]};
            y[a] += d;
            return bq::bsmPrice(x.kind == 0, y[0], y[5], y[4], y[2], y[3], y[1]);
        };
        EXPECT_NEAR(out[i * w], at(0, 0.0), 1e-13 * (x.S + x.K)) << i;
        for (int a = 0; a < 6; ++a) {
            // The step is relative for S, K and T, so T = 0.02 moves by 2e-7 and stays positive.
            // For sigma, r and q it is a plain 1e-5, because a rate may be 0 and a relative step
            // would then vanish.
            const double h = 1e-5 * (a == 0 || a == 5 ? base[a] : a == 4 ? x.T : 1.0);
            // A central difference, whose error shrinks with h squared. Column 5 is thus the
            // derivative by time to expiry, not by the passing of calendar time.
            const double fd = (at(a, h) - at(a, -h)) / (2 * h);
            EXPECT_NEAR(out[i * w + 1 + a], fd, 1e-6 * (1 + std::fabs(fd))) << "row " << i << " variable " << a;
        }
    }
}

TEST(EuropeanSimd, LogMoneynessIsWithinAnUlpOfLibmAndTheSameBitsOnEveryPath) {
    // The prices' log-moneyness: near 1 densely (where F / K mostly lies), then
    // across the whole range, with the arguments the libm serves on both paths.
    std::mt19937_64 g(11);
    std::uniform_real_distribution<double> nearOne(-0.02, 0.02), wide(-700.0, 700.0);
    std::vector<double> y;
    // Every third argument is e^u with |u| up to 700, inside the range of doubles. The others lie
    // within 0.02 of 1, and when i is also a multiple of 7 within 2e-11 of 1, where the log is
    // almost the offset itself.
    for (int i = 0; i < 60000; ++i) y.push_back(i % 3 == 0 ? std::exp(wide(g)) : 1.0 + nearOne(g) * (i % 7 == 0 ? 1e-9 : 1.0));
    // The edges: 1 and its neighbours, the surroundings of sqrt(2) and its inverse, the smallest
    // normal number, a subnormal one, and arguments whose log is infinite or NaN.
    for (double v : {1.0, std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 1.4142135623730951, 1.4142135623730950,
                     0.70710678118654752, 2.0, 0.5, 0x1p-1022, 0x1p-1030, 0.0, -1.0, kNaN,
                     std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max()})
        y.push_back(v);
    std::vector<double> scalar(y.size());
    int exact = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        scalar[i] = bq::black::portableLog(y[i]);
        const double ref = std::log(y[i]);
        if (std::isnan(ref)) {
            ASSERT_TRUE(std::isnan(scalar[i])) << y[i];
            continue;
        }
        // The log of 0 and of infinity must match exactly, as a difference of two infinities would
        // be NaN and fail any bound.
        if (!std::isfinite(ref)) {
            ASSERT_EQ(scalar[i], ref) << y[i];
            continue;
        }
        // The distance from the reference to an adjacent double. For ref = 0 it is the smallest
        // subnormal, which in effect demands that the log of 1 be 0.
        const double ulp = std::fabs(std::nextafter(ref, 2 * ref + 1) - ref);
        ASSERT_LE(std::fabs(scalar[i] - ref), ulp) << std::hexfloat << y[i];
        exact += scalar[i] == ref;
    }
    // Being within an ulp is not enough: more than 97 % of the 60015 arguments must give the very
    // double the standard library gives. NaN and infinite results never reach the counter and so
    // count as misses.
    EXPECT_GT(exact, static_cast<int>(0.97 * static_cast<double>(y.size()))) << "rounded as the libm on too few";
    for (bq::simd::Path p : {bq::simd::Path::avx2, bq::simd::Path::avx512}) {
        if (!bq::simd::available(p)) continue;
        // Odd lengths: whole registers and a scalar tail.
        std::vector<double> out(y.size(), -7.0);
        // 60015 values leave three over after registers of four and seven after registers of
        // eight, so the tail includes some of the edge cases appended last.
        if (p == bq::simd::Path::avx2) bq::simd::avx2::logMoneyness(static_cast<int64_t>(y.size()), y.data(), out.data());
        else bq::simd::avx512::logMoneyness(static_cast<int64_t>(y.size()), y.data(), out.data());
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ(std::memcmp(&out[i], &scalar[i], sizeof(double)), 0)
                << bq::simd::pathName(p) << " " << std::hexfloat << y[i] << " " << out[i] << " " << scalar[i];
    }
}

TEST(EuropeanSimd, ForwardExpIsWithinAnUlpOfLibmAndTheSameBitsOnEveryPath) {
    // Growth and discount exponents: small ones densely, then out to the
    // libm's range, with the ends and the arguments the libm serves on both paths.
    std::mt19937_64 g(12);
    std::uniform_real_distribution<double> small(-0.5, 0.5), wide(-700.0, 700.0);
    std::vector<double> x;
    // A third of the exponents span -700 to 700. The rest stay within 0.5 of 0, some scaled down
    // to 5e-13, where the result is 1 or only a few thousand steps from it.
    for (int i = 0; i < 60000; ++i) x.push_back(i % 3 == 0 ? wide(g) : small(g) * (i % 7 == 0 ? 1e-12 : 1.0));
    // 709.7 still gives a finite result while 709.9 overflows to infinity, and -745 gives a
    // subnormal one. The infinities and NaN close the list.
    for (double v : {0.0, -0.0, 700.0, -700.0, 700.5, -745.0, 709.7, 709.9, 1e-300, -1e-300, 0.69314718055994530942 / 256,
                     kNaN, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        x.push_back(v);
    std::vector<double> scalar(x.size());
    int exact = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        scalar[i] = bq::black::portableExp(x[i]);
        const double ref = std::exp(x[i]);
        if (std::isnan(ref)) {
            ASSERT_TRUE(std::isnan(scalar[i])) << x[i];
            continue;
        }
        // Overflow to infinity and underflow to 0 have to match exactly; the bound of one ulp
        // serves only finite results above 0.
        if (!std::isfinite(ref) || ref == 0.0) {
            ASSERT_EQ(scalar[i], ref) << x[i];
            continue;
        }
        const double ulp = std::fabs(std::nextafter(ref, std::numeric_limits<double>::infinity()) - ref);
        ASSERT_LE(std::fabs(scalar[i] - ref), ulp) << std::hexfloat << x[i];
        exact += scalar[i] == ref;
    }
    EXPECT_GT(exact, static_cast<int>(0.97 * static_cast<double>(x.size()))) << "rounded as the libm on too few";
    for (bq::simd::Path p : {bq::simd::Path::avx2, bq::simd::Path::avx512}) {
        if (!bq::simd::available(p)) continue;
        std::vector<double> out(x.size(), -7.0);
        if (p == bq::simd::Path::avx2) bq::simd::avx2::forwardExp(static_cast<int64_t>(x.size()), x.data(), out.data());
        else bq::simd::avx512::forwardExp(static_cast<int64_t>(x.size()), x.data(), out.data());
        // memcmp demands the same bits as the scalar function, which is stricter than the ulp
        // bound above and also covers the NaN results.
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(std::memcmp(&out[i], &scalar[i], sizeof(double)), 0)
                << bq::simd::pathName(p) << " " << std::hexfloat << x[i] << " " << out[i] << " " << scalar[i];
    }
}

TEST(EuropeanIv, APriceAtItsUpperBoundHasNoVolatility) {
    // At the money with r 5 %: the call's bound S e^-qT is exactly 100, the
    // put's K e^-rT. No volatility reaches either; a row beside them is solved.
    const double S[] = {100, 100, 100, 100}, K[] = {100, 100, 100, 110}, T[] = {1, 1, 1, 0.5};
    const double r[] = {0.05, 0.05, 0.05, 0.02}, q[] = {0, 0, 0, 0.01};
    const int32_t call[] = {1, 0, 1, 1};
    // The put's bound is about 95.12. Row 2 is priced one double below the call's bound of 100 and
    // is still expected to count as being at it.
    const double price[] = {100.0, 100.0 * std::exp(-0.05), std::nextafter(100.0, 0.0), 3.0};
    // The ten windows of consecutive rows put each row at different places in a register and
    // beside different neighbours. The solvable row 3 must be solved in each window it belongs to.
    for (int64_t n : {1, 2, 3, 4}) {
        for (int64_t first = 0; first + n <= 4; ++first) {
            std::vector<double> iv(static_cast<size_t>(n)), vega(static_cast<size_t>(n));
            ASSERT_EQ(bq_iv_european_spot(n, price + first, S + first, K + first, T + first, r + first, q + first,
                                          call + first, iv.data(), vega.data(), nullptr),
                      0);
            // Only the window holding row 3 alone has no row at its bound, so it is the one call
            // after which the message must not mention the upper bound.
            bool anyAtBound = false;
            for (int64_t i = 0; i < n; ++i) {
                const int64_t row = first + i;
                if (row < 3) {
                    EXPECT_TRUE(std::isnan(iv[static_cast<size_t>(i)])) << "row " << row << ": " << iv[static_cast<size_t>(i)];
                    EXPECT_TRUE(std::isnan(vega[static_cast<size_t>(i)])) << "row " << row;
                    anyAtBound = true;
                } else {
                    EXPECT_NEAR(bq::bsmPrice(true, S[3], K[3], T[3], r[3], q[3], iv[static_cast<size_t>(i)]), 3.0, 1e-12);
                }
            }
            // The call returned 0, yet it leaves an explanation for the rows it answered with NaN.
            // The text is copied before anything else can replace it.
            const std::string why = bq_last_error();
            EXPECT_EQ(why.find("upper bound") != std::string::npos, anyAtBound) << why;
        }
    }
}

TEST(EuropeanRows, ARowsValuesAreTheSameAloneInAnyColumnAndOrder) {
    // Calls, puts and digitals mixed, order 0 and 1 (where a digital row once
    // moved the column onto another kernel) and 2; and the implied volatility
    // of each call and put row alone and in the column.
    Columns c = mixedRows(389);
    // As 7 % 3 is 1, the kinds simply run 0, 1, 2: call, put, digital. Neighbouring rows therefore
    // always differ in kind.
    for (size_t i = 0; i < c.size(); ++i) c.kinds[i] = static_cast<int32_t>((i * 7) % 3);
    const size_t n = c.size();
    const auto bitsOf = [](double v) {
        uint64_t b = 0;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    std::vector<size_t> shuffled(n);
    // 389 is prime, so multiplying by 151 modulo 389 visits each row exactly once: places 0, 1, 2,
    // 3 hold rows 0, 151, 302, 64. With a common factor some rows would repeat and others go
    // missing.
    for (size_t i = 0; i < n; ++i) shuffled[i] = (i * 151) % n;
    Columns sh = c;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = shuffled[i];
        sh.S[i] = c.S[j], sh.K[i] = c.K[j], sh.T[i] = c.T[j], sh.r[i] = c.r[j], sh.q[i] = c.q[j];
        sh.sigma[i] = c.sigma[j], sh.kinds[i] = c.kinds[j];
    }
    for (int order = 0; order <= 2; ++order) {
        const int nvars = 3;
        const auto cc = static_cast<size_t>(bq_greeks_ncoef(nvars, order));
        std::vector<double> col(n * cc), other(n * cc), alone(cc);
        ASSERT_EQ(bq_greeks_european(static_cast<int64_t>(n), c.S.data(), c.K.data(), c.T.data(), c.r.data(),
                                     c.q.data(), c.sigma.data(), c.kinds.data(), nvars, order, col.data()),
                  0);
        ASSERT_EQ(bq_greeks_european(static_cast<int64_t>(n), sh.S.data(), sh.K.data(), sh.T.data(), sh.r.data(),
                                     sh.q.data(), sh.sigma.data(), sh.kinds.data(), nvars, order, other.data()),
                  0);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(bq_greeks_european(1, &c.S[i], &c.K[i], &c.T[i], &c.r[i], &c.q[i], &c.sigma[i], &c.kinds[i],
                                         nvars, order, alone.data()),
                      0);
            for (size_t k = 0; k < cc; ++k)
                ASSERT_EQ(bitsOf(col[i * cc + k]), bitsOf(alone[k]))
                    << "order " << order << " row " << i << " kind " << c.kinds[i] << " coefficient " << k;
        }
        // Place i of the shuffled run holds original row shuffled[i], so that is the row of col it
        // is compared with.
        for (size_t i = 0; i < n; ++i)
            for (size_t k = 0; k < cc; ++k)
                ASSERT_EQ(bitsOf(other[i * cc + k]), bitsOf(col[shuffled[i] * cc + k]))
                    << "order " << order << " shuffled row " << i;
    }
    // Implied volatilities: calls and puts priced at their volatilities.
    std::vector<double> price(n), iv(n), ivShuffled(n);
    std::vector<int32_t> flags(n);
    for (size_t i = 0; i < n; ++i) {
        // Only kind 0 gets the call flag. Rows of kind 2 get flag 0 like the puts, and are both
        // priced and solved as puts in this part.
        flags[i] = c.kinds[i] == 0;
        price[i] = bq::bsmPrice(flags[i] == 1, c.S[i], c.K[i], c.T[i], c.r[i], c.q[i], c.sigma[i]);
    }
    ASSERT_EQ(bq_iv_european_spot(static_cast<int64_t>(n), price.data(), c.S.data(), c.K.data(), c.T.data(),
                                  c.r.data(), c.q.data(), flags.data(), iv.data(), nullptr, nullptr),
              0);
    // The prices and flags are new columns, so they have to follow the same permutation as sh,
    // whose other columns are used again.
    std::vector<double> pS(n);
    std::vector<int32_t> fS(n);
    for (size_t i = 0; i < n; ++i) {
        pS[i] = price[shuffled[i]];
        fS[i] = flags[shuffled[i]];
    }
    ASSERT_EQ(bq_iv_european_spot(static_cast<int64_t>(n), pS.data(), sh.S.data(), sh.K.data(), sh.T.data(),
                                  sh.r.data(), sh.q.data(), fS.data(), ivShuffled.data(), nullptr, nullptr),
              0);
    int finite = 0;
    for (size_t i = 0; i < n; ++i) {
        double one = 0;
        ASSERT_EQ(bq_iv_european_spot(1, &price[i], &c.S[i], &c.K[i], &c.T[i], &c.r[i], &c.q[i], &flags[i], &one,
                                      nullptr, nullptr),
                  0);
        EXPECT_EQ(bitsOf(iv[i]), bitsOf(one)) << "row " << i << ": " << iv[i] << " alone " << one;
        // Counts rows that really have a volatility. Without the minimum checked at the end, a
        // solver that returned the same NaN everywhere would pass the bit comparisons.
        finite += std::isfinite(one);
    }
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(bitsOf(ivShuffled[i]), bitsOf(iv[shuffled[i]])) << "shuffled row " << i;
    EXPECT_GT(finite, 150);
}

TEST(EuropeanRows, ASuccessfulCallLeavesNoEarlierError) {
    const double S = 100, K = 100, T = 1, r = 0.05, q = 0, sigma = 0.2;
    const int32_t call = 1, kind = 0;
    // Leaves a known error behind, so that an empty message after the next call proves that this
    // call cleared it. The failed assertions here return from the lambda alone, not from the test.
    auto failFirst = [] {
        bq_ta_info_t info;
        ASSERT_LT(bq_ta_info(-1, &info), 0);
        ASSERT_STRNE(bq_last_error(), "");
    };
    double price = 0, iv = 0, vega = 0, out[4];
    failFirst();
    // One variable at order 0 yields a single coefficient, the price, which the implied volatility
    // calls below take as their input.
    ASSERT_EQ(bq_greeks_european(1, &S, &K, &T, &r, &q, &sigma, &kind, 1, 0, &price), 0);
    EXPECT_STREQ(bq_last_error(), "");
    failFirst();
    ASSERT_EQ(bq_iv_european_spot(1, &price, &S, &K, &T, &r, &q, &call, &iv, &vega, nullptr), 0);
    EXPECT_STREQ(bq_last_error(), "");
    EXPECT_NEAR(iv, sigma, 1e-12);
    // A bound row sets its reason; the next good call clears it.
    const double atBound = 100;
    ASSERT_EQ(bq_iv_european_spot(1, &atBound, &S, &K, &T, &r, &q, &call, &iv, nullptr, nullptr), 0);
    EXPECT_STRNE(bq_last_error(), "");
    ASSERT_EQ(bq_iv_european_spot(1, &price, &S, &K, &T, &r, &q, &call, &iv, nullptr, nullptr), 0);
    EXPECT_STREQ(bq_last_error(), "");
    failFirst();
    // A column of no rows is a successful call as well and has to clear the message like any
    // other.
    ASSERT_EQ(bq_greeks_european(0, &S, &K, &T, &r, &q, &sigma, &kind, 1, 1, out), 0);
    EXPECT_STREQ(bq_last_error(), "");
    // The technical-analysis calls and streams likewise.
    int sma = -1;
    // The function's index is looked up by name, so the test does not depend on its place in the
    // table.
    for (int i = 0; i < bq_ta_count(); ++i) {
        bq_ta_info_t info;
        if (bq_ta_info(i, &info) == 0 && std::string(info.name) == "SMA") sma = i;
    }
    ASSERT_GE(sma, 0);
    const int64_t closes[3] = {100, 101, 102};
    // All inputs start as null and only the close column is set, the one input this call supplies.
    const void* slots[BQ_TA_SLOTS] = {};
    slots[BQ_TA_IN_CLOSE] = closes;
    const double period = 2;
    double values[3];
    double* outs[1] = {values};
    const bq_ta_call_t h{1, 3, 100, {0, 0, 0}};
    failFirst();
    ASSERT_EQ(bq_ta_call(sma, &h, slots, &period, 1, outs), 0);
    EXPECT_STREQ(bq_last_error(), "");
    void* s = nullptr;
    failFirst();
    // Creation hands back a handle through s. The update needs it, and it is released at the end
    // of the test.
    ASSERT_EQ(bq_ta_stream_create(sma, 1, 100, &period, 1, &s), 0);
    EXPECT_STREQ(bq_last_error(), "");
    failFirst();
    ASSERT_EQ(bq_ta_stream_update(s, slots, values), 0);
    EXPECT_STREQ(bq_last_error(), "");
    bq_ta_stream_free(s);
}
