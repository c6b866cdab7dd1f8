// The vector kernel of the American quadratic start: each lane ends on the root
// of the start's smooth-pasting equation, on every path the machine has.
#include "simd/paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

double normCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// g(B) of the quadratic approximation's smooth-pasting condition for a put,
// relative to the strike.
double startEquation(double B, double tau, double r, double q, double sigma, double K) {
    const double s2 = sigma * sigma, alpha = 2.0 * r / s2, beta = 2.0 * (r - q) / s2;
    const double h = 1.0 - std::exp(-r * tau);
    const double lam = 0.5 * (-(beta - 1.0) - std::sqrt((beta - 1.0) * (beta - 1.0) + 4.0 * alpha / h));
    const double vt = sigma * std::sqrt(tau);
    const double d1 = (std::log(B / K) + (r - q) * tau) / vt + 0.5 * vt;
    const double eq = std::exp(-q * tau), Nm = normCdf(-d1);
    const double pe = K * std::exp(-r * tau) * normCdf(vt - d1) - B * eq * Nm;
    return (B * (1.0 - eq * Nm) + lam * (K - B - pe)) / K;
}

TEST(AmericanStart, EveryLaneEndsOnTheRootOfItsEquation) {
    struct Case {
        double r, q, sigma;
    };
    // q <= r (X = K) and q > r (X = K r / q), low and high volatility.
    const Case cases[] = {{0.05, 0.0, 0.2}, {0.04, 0.02, 0.45}, {0.03, 0.06, 0.3}, {0.08, 0.01, 0.12}};
    const double K = 100.0;
    // Eight times to expiry per register, a day to five years; the lanes settle
    // after different numbers of steps.
    std::vector<double> tau;
    for (int i = 0; i < 16; ++i) tau.push_back(std::pow(5.0 / 0.004, i / 15.0) * 0.004);
    for (bq::simd::Path path : {bq::simd::Path::avx2, bq::simd::Path::avx512}) {
        if (!bq::simd::available(path)) continue;
        for (const Case& c : cases) {
            const double X = c.q > c.r ? K * c.r / c.q : K;
            std::vector<double> B(tau.size());
            for (size_t i = 0; i < tau.size(); ++i) B[i] = X * (1.0 - 0.3 * c.sigma * std::sqrt(tau[i]));
            bq::simd::QuadraticStart m;
            m.n = static_cast<int>(tau.size());
            m.tau = tau.data();
            m.B = B.data();
            m.r = c.r;
            m.q = c.q;
            m.sigma = c.sigma;
            m.K = K;
            m.X = X;
            (path == bq::simd::Path::avx512 ? bq::simd::avx512::quadraticStart : bq::simd::avx2::quadraticStart)(m);
            for (size_t i = 0; i < tau.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " r " << c.r << " q " << c.q
                                                << " sigma " << c.sigma << " tau " << tau[i]);
                EXPECT_GT(B[i], 0.0);
                EXPECT_LT(B[i], X);
                // The distance to the root, g / g', relative to B (g' by a central difference); the
                // steps stop at a change of 1e-9 of B or after eight (a day to expiry: 2e-9 off).
                auto g = [&](double b) { return startEquation(b, tau[i], c.r, c.q, c.sigma, K); };
                const double slope = (g(B[i] * (1.0 + 1e-6)) - g(B[i] * (1.0 - 1e-6))) / (2e-6 * B[i]);
                EXPECT_LT(std::fabs(g(B[i]) / slope) / B[i], 1e-8);
            }
        }
    }
}

}  // namespace
