// The European column kernels: vector paths against the scalar rows.
#include "brindlequay.h"
#include "pricing/bsm.h"
#include "pricing/columns.h"
#include "simd/paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEps = std::numeric_limits<double>::epsilon();

struct Columns {
    std::vector<double> S, K, T, r, q, sigma;
    std::vector<int32_t> kinds;
    size_t size() const { return S.size(); }
};

// Rows over wide moneyness, time and volatility, both kinds, with invalid rows mixed in.
Columns mixedRows(size_t n) {
    std::mt19937_64 g(7);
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
        c.kinds.push_back(static_cast<int32_t>(i % 2));
    }
    const double bad[] = {kNaN, -1.0, 0.0, std::numeric_limits<double>::infinity()};
    for (size_t i = 5; i < n; i += 37) {
        const double b = bad[(i / 37) % 4];
        switch ((i / 37) % 6) {
            case 0: c.S[i] = b; break;
            case 1: c.K[i] = b; break;
            case 2: c.T[i] = b; break;
            case 3: c.sigma[i] = b; break;
            case 4: c.r[i] = kNaN; break;
            default: c.q[i] = kNaN; break;
        }
    }
    return c;
}

}  // namespace

TEST(EuropeanSimd, PathIsReportedAndRunnable) {
    const bq::simd::Path p = bq::simd::activePath();
    EXPECT_TRUE(bq::simd::available(p));
    EXPECT_STREQ(bq_cpu_path(), bq::simd::pathName(p));
}

TEST(EuropeanSimd, VectorFirstOrderAgreesWithScalar) {
    // Every length up to a few registers exercises the short last block.
    const Columns c = mixedRows(4003);
    const int nvars = 6, w = nvars + 1;
    std::vector<double> ref(c.size() * w);
    bq::columns::firstOrderEuropeanOn(bq::simd::Path::scalar, static_cast<int64_t>(c.size()), c.S.data(), c.K.data(),
                                      c.T.data(), c.r.data(), c.q.data(), c.sigma.data(), c.kinds.data(), nvars,
                                      ref.data());
    for (bq::simd::Path p : {bq::simd::Path::avx2, bq::simd::Path::avx512}) {
        if (!bq::simd::available(p)) continue;
        for (size_t n : {size_t{1}, size_t{3}, size_t{7}, size_t{13}, c.size()}) {
            std::vector<double> out(n * w, -7.0);
            bq::columns::firstOrderEuropeanOn(p, static_cast<int64_t>(n), c.S.data(), c.K.data(), c.T.data(),
                                              c.r.data(), c.q.data(), c.sigma.data(), c.kinds.data(), nvars,
                                              out.data());
            for (size_t i = 0; i < n; ++i) {
                const double S = c.S[i], K = c.K[i], T = c.T[i];
                // A tail value N(-z) moves by z^2 ulps when its argument moves by one: the
                // paths' logs may differ by an ulp, so the tolerance grows with d^2.
                const double sT = c.sigma[i] * std::sqrt(T);
                const double d1 = (std::log(S / K) + (c.r[i] - c.q[i]) * T) / sT + 0.5 * sT, d2 = d1 - sT;
                const double cond = 1 + std::fmax(d1 * d1, d2 * d2);
                // Scales of the two terms each value is made of (price and theta differ terms).
                const double scale[7] = {S + K, 1, S * std::sqrt(T), K * T, S * T, S * (1 + 1 / std::sqrt(T)), 1};
                for (int k = 0; k < w; ++k) {
                    const double a = out[i * w + k], b = ref[i * w + k];
                    if (std::isnan(b)) {
                        EXPECT_TRUE(std::isnan(a)) << bq::simd::pathName(p) << " row " << i << " col " << k;
                        continue;
                    }
                    // Products of exp and N: a few ulps relative; sums of two such terms: a few
                    // ulps of the larger term.
                    const bool product = k != 0 && k != 5;
                    const double tol = product ? 8 * kEps * cond * std::fabs(b) + 1e-300
                                               : 8 * kEps * (cond * std::fabs(b) + scale[k]);
                    EXPECT_NEAR(a, b, tol) << bq::simd::pathName(p) << " row " << i << " col " << k << " K " << K
                                           << " T " << T << " sigma " << c.sigma[i];
                }
            }
            for (size_t k = 0; k < n * w; ++k) ASSERT_NE(out[k], -7.0);
        }
    }
}
