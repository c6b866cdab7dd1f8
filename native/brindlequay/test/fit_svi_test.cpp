#include "brindlequay.h"
#include "fits/svi.h"
#include "test_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Raw {
    double a, b, rho, m, s;
};

// The out-of-the-money Black price per unit of forward (undiscounted) at
// log-moneyness k and total deviation v, and its derivative by v.
double blackOtm(double k, double v) {
    const double d1 = -k / v + v / 2, d2 = d1 - v;
    auto N = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
    return k >= 0 ? N(d1) - std::exp(k) * N(d2) : std::exp(k) * N(-d2) - N(-d1);
}
double vegaDensity(double k, double v) {
    const double d1 = -k / v + v / 2;
    return std::exp(-d1 * d1 / 2) / std::sqrt(2 * M_PI);
}

double rawW(const Raw& p, double k) {
    const double x = k - p.m;
    return p.a + p.b * (p.rho * x + std::sqrt(x * x + p.s * p.s));
}

// m smiles of npts points each on [-0.6, 0.6], exact implied volatilities of the given slices.
struct Surface {
    std::vector<int64_t> offsets{0};
    std::vector<double> k, iv, T;
    void add(double t, int npts, auto&& w) {
        for (int j = 0; j < npts; ++j) {
            const double x = -0.6 + 1.2 * j / (npts - 1);
            k.push_back(x);
            iv.push_back(std::sqrt(w(x) / t));
        }
        T.push_back(t);
        offsets.push_back(static_cast<int64_t>(k.size()));
    }
    int32_t m() const { return static_cast<int32_t>(T.size()); }
};

std::vector<bq_svi_record> fitSvi(const Surface& s) {
    std::vector<bq_svi_record> r(std::max<size_t>(s.T.size(), 1));
    EXPECT_EQ(bq_surface_fit_svi_batch(s.m(), s.offsets.data(), s.k.data(), s.iv.data(), nullptr, s.T.data(),
                                       r.data()),
              0);
    return r;
}

TEST(FitSvi, RecoversSyntheticSlices) {
    const Raw cases[] = {
        {0.04, 0.10, -0.40, 0.05, 0.20},
        {0.01, 0.20, -0.70, -0.10, 0.25},
        {0.09, 0.05, 0.30, 0.20, 0.40},
        {0.02, 0.40, 0.0, 0.0, 0.05},
    };
    // Each slice on its own: together these smiles cross beyond the quotes,
    // where the batch keeps a later expiry above an earlier one.
    double t = 0.25;
    for (size_t i = 0; i < std::size(cases); ++i, t += 0.25) {
        SCOPED_TRACE(i);
        Surface s;
        s.add(t, 50, [&](double x) { return rawW(cases[i], x); });
        const auto out = fitSvi(s);
        const bq_svi_record& r = out[0];
        EXPECT_EQ(r.status, 0);
        EXPECT_NEAR(r.a, cases[i].a, 1e-6);
        EXPECT_NEAR(r.b, cases[i].b, 1e-6);
        EXPECT_NEAR(r.rho, cases[i].rho, 1e-6);
        EXPECT_NEAR(r.m, cases[i].m, 1e-6);
        EXPECT_NEAR(r.s, cases[i].s, 1e-6);
        EXPECT_LT(r.rmse, 1e-7);
        EXPECT_GE(r.min_g, 0.0);
    }
}

TEST(FitSvi, WeightsAndUnusablePointsAreHonoured) {
    const Raw c{0.04, 0.10, -0.40, 0.05, 0.20};
    Surface s;
    s.add(0.5, 30, [&](double x) { return rawW(c, x); });
    std::vector<double> w(s.k.size(), 1.0);
    // A wild quote with zero weight, a NaN quote and a non-positive vol are all left out.
    s.iv[3] = 5.0;
    w[3] = 0.0;
    s.iv[7] = kNaN;
    s.iv[11] = -0.2;
    bq_svi_record r;
    ASSERT_EQ(bq_surface_fit_svi_batch(1, s.offsets.data(), s.k.data(), s.iv.data(), w.data(), s.T.data(), &r), 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_NEAR(r.a, c.a, 1e-6);
    EXPECT_NEAR(r.rho, c.rho, 1e-5);
    EXPECT_LT(r.rmse, 1e-7);
}

TEST(FitSvi, ArbitrageousQuotesGiveAnAdmissibleFit) {
    // A smile that bends down steeply at the wings violates the butterfly condition.
    Surface s;
    s.add(1.0, 41, [](double x) { return 0.04 + 0.5 * x * x - 1.2 * x * x * x * x; });
    const auto r = fitSvi(s);
    EXPECT_GE(r[0].status, 0);
    EXPECT_GE(r[0].b, 0.0);
    EXPECT_LT(std::fabs(r[0].rho), 1.0);
    EXPECT_GT(r[0].s, 0.0);
    EXPECT_LE(r[0].b * (1.0 + std::fabs(r[0].rho)), 2.0 + 1e-12);
    EXPECT_GE(r[0].a + r[0].b * r[0].s * std::sqrt(1.0 - r[0].rho * r[0].rho), 0.0);
    EXPECT_GE(r[0].min_g, -1e-6);
    const bq::fits::SviParams p{r[0].a, r[0].b, r[0].rho, r[0].m, r[0].s};
    for (double x = -3.0; x <= 3.0; x += 0.01) EXPECT_GE(bq::fits::sviDurrlemanG(p, x), -1e-6) << x;
}

TEST(FitSvi, DurrlemanGMatchesFiniteDifferences) {
    const bq::fits::SviParams p{0.02, 0.3, -0.5, 0.1, 0.15};
    for (double k : {-0.8, -0.2, 0.0, 0.3, 1.1}) {
        const double h = 1e-4;
        const double w = bq::fits::sviTotalVariance(p, k);
        const double w1 = (bq::fits::sviTotalVariance(p, k + h) - bq::fits::sviTotalVariance(p, k - h)) / (2 * h);
        const double w2 =
            (bq::fits::sviTotalVariance(p, k + h) - 2 * w + bq::fits::sviTotalVariance(p, k - h)) / (h * h);
        const double t = 1 - k * w1 / (2 * w);
        EXPECT_NEAR(bq::fits::sviDurrlemanG(p, k), t * t - w1 * w1 / 4 * (1 / w + 0.25) + w2 / 2, 1e-5) << k;
    }
}

TEST(FitSvi, SliceStatusCodes) {
    Surface s;
    const Raw c{0.04, 0.10, -0.40, 0.05, 0.20};
    s.add(0.5, 4, [&](double x) { return rawW(c, x); });   // too few points
    s.add(-1.0, 20, [](double) { return 0.04; });           // bad T (iv NaN too)
    s.add(0.5, 0, [](double) { return 0.0; });              // empty slice
    s.T[1] = -1.0;
    s.add(1.0, 20, [&](double x) { return rawW(c, x); });   // fine
    const auto r = fitSvi(s);
    EXPECT_EQ(r[0].status, bq::fits::kFitTooFewPoints);
    EXPECT_TRUE(std::isnan(r[0].a));
    EXPECT_EQ(r[1].status, bq::fits::kFitBadExpiry);
    EXPECT_EQ(r[2].status, bq::fits::kFitTooFewPoints);
    EXPECT_EQ(r[3].status, 0);
    // Failed slices are not compared for calendar arbitrage.
    EXPECT_EQ(bq_svi_calendar_violations(4, r.data(), s.T.data(), -0.5, 0.5, 101), 0);
}

TEST(FitSvi, EmptyBatchTouchesNothing) {
    EXPECT_EQ(bq_surface_fit_svi_batch(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(bq_svi_calendar_violations(0, nullptr, nullptr, -0.5, 0.5, 101), 0);
}

TEST(FitSvi, BadArguments) {
    const int64_t off[] = {0, 2};
    const int64_t badStart[] = {1, 2};
    const int64_t decreasing[] = {0, 2, 1};
    const double k[] = {0.0, 0.1}, iv[] = {0.2, 0.2}, T[] = {0.5, 1.0};
    bq_svi_record r[2];
    struct Case {
        int32_t m;
        const int64_t* off;
        const double *k, *iv, *T;
        void* out;
    };
    const Case cases[] = {
        {-1, off, k, iv, T, r},  {1, nullptr, k, iv, T, r}, {1, off, nullptr, iv, T, r},
        {1, off, k, nullptr, T, r}, {1, off, k, iv, nullptr, r}, {1, off, k, iv, T, nullptr},
        {1, badStart, k, iv, T, r}, {2, decreasing, k, iv, T, r},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bq_surface_fit_svi_batch(c.m, c.off, c.k, c.iv, nullptr, c.T, c.out), BQ_E_ARG);
        EXPECT_GT(std::strlen(bq_last_error()), 0u);
        double theta[2];
        bq_ssvi_params p;
        EXPECT_EQ(bq_surface_fit_ssvi(c.m, c.off, c.k, c.iv, nullptr, c.T, c.out ? static_cast<void*>(&p) : nullptr,
                                      theta),
                  BQ_E_ARG);
    }
    bq_ssvi_params p;
    EXPECT_EQ(bq_surface_fit_ssvi(1, off, k, iv, nullptr, T, &p, nullptr), BQ_E_ARG);
    EXPECT_EQ(bq_svi_calendar_violations(-1, r, T, -0.5, 0.5, 11), BQ_E_ARG);
    EXPECT_EQ(bq_svi_calendar_violations(2, nullptr, T, -0.5, 0.5, 11), BQ_E_ARG);
    EXPECT_EQ(bq_svi_calendar_violations(2, r, nullptr, -0.5, 0.5, 11), BQ_E_ARG);
    EXPECT_EQ(bq_svi_calendar_violations(2, r, T, -0.5, 0.5, 0), BQ_E_ARG);
    EXPECT_EQ(bq_svi_calendar_violations(2, r, T, 0.5, -0.5, 11), BQ_E_ARG);
    EXPECT_EQ(bq_svi_calendar_violations(2, r, T, kNaN, 0.5, 11), BQ_E_ARG);
}

bq_svi_record record(const Raw& p) {
    bq_svi_record r{};
    r.a = p.a;
    r.b = p.b;
    r.rho = p.rho;
    r.m = p.m;
    r.s = p.s;
    return r;
}

TEST(FitSvi, CalendarViolationsCountCrossings) {
    const Raw low{0.02, 0.1, -0.3, 0.0, 0.2}, high{0.04, 0.1, -0.3, 0.0, 0.2};
    const double T[] = {0.5, 1.0};
    const double Tswapped[] = {1.0, 0.5};
    const bq_svi_record rec[] = {record(low), record(high)};
    EXPECT_EQ(bq_svi_calendar_violations(2, rec, T, -0.5, 0.5, 101), 0);
    // The later expiry below the earlier one everywhere: every grid point counts.
    EXPECT_EQ(bq_svi_calendar_violations(2, rec, Tswapped, -0.5, 0.5, 101), 101);
    EXPECT_EQ(bq_svi_calendar_violations(2, rec, Tswapped, 0.0, 0.0, 1), 1);
    // Crossing smiles: only the part of the grid where the later one is lower.
    const Raw steep{0.0, 0.3, -0.9, 0.0, 0.1};
    const bq_svi_record cross[] = {record(low), record(steep)};
    int64_t expected = 0;
    for (int g = 0; g < 101; ++g) {
        const double x = -0.5 + g / 100.0;
        if (rawW(steep, x) < rawW(low, x)) ++expected;
    }
    ASSERT_GT(expected, 0);
    ASSERT_LT(expected, 101);
    EXPECT_EQ(bq_svi_calendar_violations(2, cross, T, -0.5, 0.5, 101), expected);
}

TEST(FitSvi, FittedIncreasingSurfaceHasNoCalendarViolations) {
    Surface s;
    for (double t : {0.25, 0.5, 1.0, 2.0}) {
        const Raw c{0.04 * t, 0.1 * std::sqrt(t), -0.4, 0.0, 0.2 * std::sqrt(t)};
        s.add(t, 50, [&](double x) { return rawW(c, x); });
    }
    const auto r = fitSvi(s);
    EXPECT_EQ(bq_svi_calendar_violations(s.m(), r.data(), s.T.data(), -0.5, 0.5, 101), 0);
}

double ssviW(double rho, double eta, double gamma, double theta, double k) {
    const double phi = eta / (std::pow(theta, gamma) * std::pow(1 + theta, 1 - gamma));
    const double u = phi * k + rho;
    return theta / 2 * (1 + rho * phi * k + std::sqrt(u * u + 1 - rho * rho));
}

TEST(FitSsvi, RecoversSyntheticSurface) {
    const double rho = -0.6, eta = 1.1, gamma = 0.4;
    // Theta in an order that is not sorted by input position.
    const double Ts[] = {1.0, 0.25, 2.0, 0.5};
    const double thetas[] = {0.04, 0.012, 0.075, 0.022};
    Surface s;
    for (int i = 0; i < 4; ++i) s.add(Ts[i], 50, [&](double x) { return ssviW(rho, eta, gamma, thetas[i], x); });
    bq_ssvi_params p;
    double theta[4];
    ASSERT_EQ(bq_surface_fit_ssvi(s.m(), s.offsets.data(), s.k.data(), s.iv.data(), nullptr, s.T.data(), &p, theta),
              0);
    EXPECT_EQ(p.status, 0);
    EXPECT_NEAR(p.rho, rho, 1e-5);
    EXPECT_NEAR(p.eta, eta, 1e-4);
    EXPECT_NEAR(p.gamma, gamma, 1e-4);
    EXPECT_LT(p.rmse, 1e-6);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(theta[i], thetas[i], 1e-7) << i;
    // The fitted parameters keep the surface free of butterfly arbitrage.
    EXPECT_LE(p.eta * (1 + std::fabs(p.rho)), 2.0);
    EXPECT_LE(p.gamma, 0.5);
}

TEST(FitSsvi, AShortExpiryKeepsItsAtTheMoneyLevel) {
    // A market whose smile has the same shape in standardised moneyness at
    // every expiry (not an SSVI surface), from three days to five months, on
    // one list of strikes from 90% to 109% of spot as a chain lists them: many
    // deviations wide at the shortest expiry, about one at the longest.
    const double Ts[] = {3.0 / 365, 10.0 / 365, 31.0 / 365, 80.0 / 365, 136.0 / 365};
    std::vector<int64_t> offsets{0};
    std::vector<double> k, iv;
    for (double t : Ts) {
        for (int j = 0; j < 39; ++j) {
            const double x = std::log(0.90 + 0.005 * j);
            const double z = x / (0.14 * std::sqrt(t));
            k.push_back(x);
            iv.push_back(0.14 * (1.0 - 0.03 * z + 0.01 * z * z));
        }
        offsets.push_back(static_cast<int64_t>(k.size()));
    }
    bq_ssvi_params p;
    double theta[5];
    ASSERT_EQ(bq_surface_fit_ssvi(5, offsets.data(), k.data(), iv.data(), nullptr, Ts, &p, theta), 0);
    ASSERT_GE(p.status, 0);
    // The fitted at-the-money volatility of every expiry stays within half a
    // volatility point of the quotes' 14%, the shortest included, and the
    // volatility error over all quotes stays small (fitting plain total
    // variances leaves the three-day expiry 1.4 points high and 0.74%).
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(std::sqrt(theta[i] / Ts[i]), 0.14, 0.005) << i;
    EXPECT_LT(p.rmse, 0.006);
}

TEST(FitSsvi, ThetaIsNonDecreasingInExpiry) {
    // Quotes whose at-the-money variance drops from the first to the second expiry.
    Surface s;
    s.add(0.5, 30, [&](double x) { return ssviW(-0.3, 0.8, 0.3, 0.05, x); });
    s.add(1.0, 30, [&](double x) { return ssviW(-0.3, 0.8, 0.3, 0.03, x); });
    bq_ssvi_params p;
    double theta[2];
    ASSERT_EQ(bq_surface_fit_ssvi(2, s.offsets.data(), s.k.data(), s.iv.data(), nullptr, s.T.data(), &p, theta), 0);
    EXPECT_GE(p.status, 0);
    EXPECT_LE(theta[0], theta[1]);
}

TEST(FitSsvi, StatusCodesAndEmptyInput) {
    bq_ssvi_params p;
    std::memset(&p, 0x7f, sizeof p);
    ASSERT_EQ(bq_surface_fit_ssvi(0, nullptr, nullptr, nullptr, nullptr, nullptr, &p, nullptr), 0);
    EXPECT_EQ(p.status, bq::fits::kFitTooFewPoints);
    EXPECT_TRUE(std::isnan(p.rho));

    // An expiry without usable points gets NaN theta; the others are fitted.
    Surface s;
    s.add(0.5, 30, [&](double x) { return ssviW(-0.3, 0.8, 0.3, 0.02, x); });
    s.add(0.75, 0, [](double) { return 0.0; });
    s.add(1.0, 30, [&](double x) { return ssviW(-0.3, 0.8, 0.3, 0.04, x); });
    double theta[3];
    ASSERT_EQ(bq_surface_fit_ssvi(3, s.offsets.data(), s.k.data(), s.iv.data(), nullptr, s.T.data(), &p, theta), 0);
    EXPECT_EQ(p.status, 0);
    EXPECT_NEAR(theta[0], 0.02, 1e-7);
    EXPECT_TRUE(std::isnan(theta[1]));
    EXPECT_NEAR(theta[2], 0.04, 1e-7);

    const double T[] = {-1.0};
    const int64_t off[] = {0, 2};
    const double k[] = {0.0, 0.1}, iv[] = {0.2, 0.2};
    ASSERT_EQ(bq_surface_fit_ssvi(1, off, k, iv, nullptr, T, &p, theta), 0);
    EXPECT_EQ(p.status, bq::fits::kFitBadExpiry);
    const double T2[] = {1.0};
    ASSERT_EQ(bq_surface_fit_ssvi(1, off, k, iv, nullptr, T2, &p, theta), 0);
    EXPECT_EQ(p.status, bq::fits::kFitTooFewPoints);
}

}  // namespace

namespace {

// A deterministic disturbance of about amp in volatility for quote j of slice i.
double wobble(int i, int j, double amp) { return amp * std::sin(1.7 * j + 2.3 * i + 0.4) * std::cos(0.9 * j - i); }

// An SSVI surface on strikes whose log-moneyness range widens with the
// square root of T, as listed chains do; noise in volatility units.
Surface ssviMarket(double rho, double eta, double gamma, const std::vector<double>& Ts,
                   const std::vector<double>& thetas, int npts, double noise) {
    Surface s;
    for (size_t i = 0; i < Ts.size(); ++i) {
        const double half = 0.35 * std::sqrt(Ts[i]) + 0.05;
        for (int j = 0; j < npts; ++j) {
            const double x = -half + 2 * half * j / (npts - 1) + 0.003;
            s.k.push_back(x);
            s.iv.push_back(std::sqrt(ssviW(rho, eta, gamma, thetas[i], x) / Ts[i]) +
                           wobble(static_cast<int>(i), j, noise));
        }
        s.T.push_back(Ts[i]);
        s.offsets.push_back(static_cast<int64_t>(s.k.size()));
    }
    return s;
}

struct SsviOut {
    bq_ssvi_params p;
    std::vector<double> theta;
};

SsviOut fitSsvi(const Surface& s) {
    SsviOut o;
    o.theta.assign(s.T.size(), kNaN);
    EXPECT_EQ(bq_surface_fit_ssvi(s.m(), s.offsets.data(), s.k.data(), s.iv.data(), nullptr, s.T.data(), &o.p,
                                  o.theta.data()),
              0);
    return o;
}

}  // namespace

TEST(FitSsvi, RecoversSurfacesWithAndWithoutNoise) {
    const std::vector<double> Ts{0.02, 0.05, 0.1, 0.2, 0.35, 0.5, 0.75, 1.0, 1.5, 2.0};
    struct Case {
        double rho, eta, gamma, noise;
        double tolRho, tolEta, tolGamma;
    };
    const Case cases[] = {
        {-0.6, 1.1, 0.4, 0.0, 1e-6, 1e-5, 1e-5},
        {-0.3, 0.7, 0.25, 0.0, 1e-6, 1e-5, 1e-5},
        {-0.6, 1.1, 0.4, 0.002, 0.03, 0.05, 0.03},
        {-0.75, 1.0, 0.45, 0.003, 0.04, 0.08, 0.04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noise);
        std::vector<double> thetas;
        for (double t : Ts) thetas.push_back(0.04 * t + 0.0008 * std::sqrt(t));
        const SsviOut o = fitSsvi(ssviMarket(c.rho, c.eta, c.gamma, Ts, thetas, 100, c.noise));
        EXPECT_EQ(o.p.status, 0);
        EXPECT_NEAR(o.p.rho, c.rho, c.tolRho);
        EXPECT_NEAR(o.p.eta, c.eta, c.tolEta);
        EXPECT_NEAR(o.p.gamma, c.gamma, c.tolGamma);
        // theta is the market's at-the-money level: within the noise of the
        // truth, and exact without.
        for (size_t i = 0; i < Ts.size(); ++i) {
            const double atm = std::sqrt(o.theta[i] / Ts[i]), truth = std::sqrt(thetas[i] / Ts[i]);
            EXPECT_NEAR(atm, truth, c.noise > 0 ? c.noise : 1e-7) << i;
        }
        if (c.noise == 0) EXPECT_LT(o.p.rmse, 1e-6);
        else EXPECT_LT(o.p.rmse, 1.2 * c.noise);
    }
}

TEST(FitSsvi, ABindingConstraintSitsExactlyOnItsBound) {
    // Curvature that falls faster with theta than gamma = 1/2 allows, and wings
    // steeper than eta (1 + |rho|) = 2: both bounds are reached, not approached.
    const std::vector<double> Ts{0.05, 0.25, 1.0, 2.0};
    std::vector<double> thetas;
    for (double t : Ts) thetas.push_back(0.04 * t);
    const SsviOut steepDecay = fitSsvi(ssviMarket(-0.5, 1.0, 0.8, Ts, thetas, 40, 0.0));
    EXPECT_EQ(steepDecay.p.gamma, bq::fits::kSsviGammaMax);
    const SsviOut wide = fitSsvi(ssviMarket(-0.2, 2.4, 0.3, Ts, thetas, 40, 0.0));
    EXPECT_DOUBLE_EQ(wide.p.eta * (1 + std::fabs(wide.p.rho)), 2.0);
    for (const SsviOut* o : {&steepDecay, &wide}) {
        EXPECT_GE(o->p.status, 0);
        EXPECT_LE(std::fabs(o->p.rho), bq::fits::kSsviRhoMax);
        EXPECT_LE(o->p.eta * (1 + std::fabs(o->p.rho)), 2.0 + 1e-15);
        EXPECT_GE(o->p.gamma, 0.0);
        EXPECT_LE(o->p.gamma, 0.5);
        // The at-the-money levels stay the market's whatever the shape does.
        for (size_t i = 0; i < Ts.size(); ++i)
            EXPECT_NEAR(std::sqrt(o->theta[i] / Ts[i]), std::sqrt(thetas[i] / Ts[i]), 5e-4) << i;
    }
}

TEST(FitSsvi, AtTheMoneyTotalVariance) {
    struct Case {
        std::vector<double> k, w;
        double expected;
    };
    // w = 0.04 + 0.1 k + 0.3 k^2 - 0.2 k^3 is reproduced exactly by the
    // polynomial through four or more quotes.
    auto cubic = [](double x) { return 0.04 + 0.1 * x + 0.3 * x * x - 0.2 * x * x * x; };
    std::vector<double> ks{-0.3, -0.17, -0.05, 0.04, 0.12, 0.25}, ws;
    for (double x : ks) ws.push_back(cubic(x));
    const Case cases[] = {
        {{-0.1, 0.0, 0.1}, {0.05, 0.041, 0.03}, 0.041},      // a quote at the forward is taken as it is
        {{0.05, 0.1, 0.2}, {0.03, 0.032, 0.04}, 0.03},       // all above: the nearest quote
        {{-0.3, -0.2, -0.1}, {0.06, 0.05, 0.045}, 0.045},    // all below: the nearest quote
        {{-0.1, 0.1}, {0.05, 0.03}, 0.04},                   // one each side: the line
        {ks, ws, 0.04},                                      // three each side: exact for a cubic
        {{-0.2, -0.1, 0.1, 0.1}, {0.05, 0.045, 0.03, 0.034}, 0.0},  // a doubled k counts as its mean
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(c);
        const Case& t = cases[c];
        std::vector<double> iv;
        for (double w : t.w) iv.push_back(std::sqrt(w / 0.5));
        const double got = bq::fits::atmTotalVariance(t.k.data(), iv.data(), nullptr, static_cast<int64_t>(t.k.size()), 0.5);
        double expected = t.expected;
        if (c == 5) {
            // The cubic through (-0.2, 0.05), (-0.1, 0.045) and (0.1, 0.032).
            const double xs[] = {-0.2, -0.1, 0.1}, ys[] = {0.05, 0.045, 0.032};
            expected = 0;
            for (int i = 0; i < 3; ++i) {
                double l = 1;
                for (int j = 0; j < 3; ++j)
                    if (j != i) l *= (0 - xs[j]) / (xs[i] - xs[j]);
                expected += l * ys[i];
            }
        }
        EXPECT_NEAR(got, expected, 1e-14);
    }
    EXPECT_TRUE(std::isnan(bq::fits::atmTotalVariance(nullptr, nullptr, nullptr, 0, 0.5)));
}

TEST(FitSvi, RecoversSlicesUnderNoiseOffTheirBounds) {
    const Raw cases[] = {
        {0.03, 0.12, -0.55, 0.02, 0.15},
        {0.008, 0.06, -0.8, 0.03, 0.05},
        {0.1, 0.25, -0.3, -0.05, 0.35},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Raw& c = cases[i];
        Surface s;
        const double t = 0.5;
        s.add(t, 60, [&](double x) { return rawW(c, x); });
        for (size_t j = 0; j < s.iv.size(); ++j) s.iv[j] += wobble(static_cast<int>(i), static_cast<int>(j), 0.002);
        const bq_svi_record r = fitSvi(s)[0];
        EXPECT_GE(r.status, 0);
        EXPECT_LT(r.rmse, 0.0025);
        // Off the bounds of the admissible set...
        EXPECT_LT(std::fabs(r.rho), 0.99);
        EXPECT_LT(r.b * (1 + std::fabs(r.rho)), 1.9);
        EXPECT_GT(r.s, 1e-3);
        EXPECT_GT(r.m, -1.0);
        EXPECT_LT(r.m, 1.0);
        // ... and near the smile that made the quotes over the quotes: in
        // volatility within two deviations of the money, and in premium (in
        // volatility units of the at-the-money vega) everywhere. Beyond that,
        // where a quote's premium is a few millionths of the forward, its
        // volatility moves the premium-weighted fit no more than that premium.
        const bq::fits::SviParams p{r.a, r.b, r.rho, r.m, r.s};
        const double atmVega = vegaDensity(0.0, std::sqrt(rawW(c, 0.0)));
        for (double x = -0.6; x <= 0.6; x += 0.05) {
            const double vf = std::sqrt(bq::fits::sviTotalVariance(p, x)), vt = std::sqrt(rawW(c, x));
            if (std::fabs(x) <= 2 * vt) {
                EXPECT_NEAR(vf / std::sqrt(t), vt / std::sqrt(t), 0.002) << x;
            }
            EXPECT_NEAR(blackOtm(x, vf) / atmVega, blackOtm(x, vt) / atmVega, 0.002 * std::sqrt(t)) << x;
        }
    }
}

TEST(FitSvi, FittedSlicesNeverCrossOnTheCalendarGrid) {
    // An arbitrage-free SSVI market with noisy quotes over ranges that widen
    // with expiry: each slice is kept at or below the one after it on the
    // calendar grid, and still fits its own quotes.
    const std::vector<double> Ts{0.02, 0.04, 0.06, 0.08, 0.1, 0.15, 0.2};
    std::vector<double> thetas;
    for (double t : Ts) thetas.push_back(0.025 * t);
    const Surface s = ssviMarket(-0.7, 1.4, 0.45, Ts, thetas, 25, 0.004);
    const auto together = fitSvi(s);
    EXPECT_EQ(bq_svi_calendar_violations(s.m(), together.data(), s.T.data(), -0.5, 0.5, 101), 0);
    for (int32_t i = 0; i < s.m(); ++i) {
        EXPECT_GE(together[static_cast<size_t>(i)].status, 0) << i;
        EXPECT_LT(together[static_cast<size_t>(i)].rmse, 0.006) << i;
    }

    // Quotes whose later expiry lies below the earlier one: the earlier slice
    // is held under the later one (no crossing), and its error shows the
    // market's calendar arbitrage instead.
    Surface bad;
    const Raw early{0.04, 0.1, -0.3, 0.0, 0.2}, late{0.03, 0.1, -0.3, 0.0, 0.2};
    bad.add(0.5, 40, [&](double x) { return rawW(early, x); });
    bad.add(1.0, 40, [&](double x) { return rawW(late, x); });
    const auto r = fitSvi(bad);
    EXPECT_EQ(bq_svi_calendar_violations(2, r.data(), bad.T.data(), -0.5, 0.5, 101), 0);
    EXPECT_LT(r[1].rmse, 1e-7);
    EXPECT_GT(r[0].rmse, 0.005);
    const bq::fits::SviParams p0{r[0].a, r[0].b, r[0].rho, r[0].m, r[0].s}, p1{r[1].a, r[1].b, r[1].rho, r[1].m, r[1].s};
    // On the calendar grid: the quotes' range (here +-0.6) in steps of 0.01.
    for (int j = -60; j <= 60; ++j)
        EXPECT_GE(bq::fits::sviTotalVariance(p1, j / 100.0), bq::fits::sviTotalVariance(p0, j / 100.0) - 1e-12) << j;
}

namespace {

// A listed chain on one strike list, spot 100 with no rates: strikes from 88
// to 112 every 0.5 for expiries of 3 days to 11 weeks, out-of-the-money
// volatilities of an SSVI surface. With `planted`, those of the five farthest
// strikes on each side of the two shortest expiries that are worth less than
// half a tick are quoted as a chain lists them: bid 0, ask 0.01, whose mid of
// 0.005 the library turns into a volatility far above the smile.
struct Chain {
    Surface s;
    std::vector<double> thetas;
    std::vector<std::vector<bool>> plantedAt;  // per expiry and strike
};
constexpr double kChainRho = -0.35, kChainEta = 1.4, kChainGamma = 0.25;

Chain listedChain(bool planted) {
    Chain c;
    const double days[] = {3, 10, 17, 24, 31, 45, 59, 80};
    for (size_t i = 0; i < std::size(days); ++i) {
        const double t = days[i] / 365.0, theta = 0.0196 * t;
        c.thetas.push_back(theta);
        c.plantedAt.emplace_back();
        for (int j = 0; j <= 48; ++j) {
            const double K = 88.0 + 0.5 * j, x = std::log(K / 100.0);
            double iv = std::sqrt(ssviW(kChainRho, kChainEta, kChainGamma, theta, x) / t);
            const bool plant = planted && i < 2 && (j < 5 || j > 43) && 100.0 * blackOtm(x, iv * std::sqrt(t)) < 0.005;
            if (plant) {
                const double price = 0.005, S = 100.0, zero = 0.0;
                const int32_t call = K >= 100.0 ? 1 : 0;
                double solved = kNaN;
                EXPECT_EQ(bq_iv_european_spot(1, &price, &S, &K, &t, &zero, &zero, &call, &solved, nullptr, nullptr),
                          0);
                // The tick's volatility is far above the smile's.
                EXPECT_GT(solved, iv + 0.05) << i << " " << K;
                iv = solved;
            }
            c.plantedAt.back().push_back(plant);
            c.s.k.push_back(x);
            c.s.iv.push_back(iv);
        }
        c.s.T.push_back(t);
        c.s.offsets.push_back(static_cast<int64_t>(c.s.k.size()));
    }
    return c;
}

}  // namespace

TEST(FitSsvi, OneTickFarQuotesDoNotDriveTheSurface) {
    const Chain clean = listedChain(false), planted = listedChain(true);
    const SsviOut a = fitSsvi(clean.s), b = fitSsvi(planted.s);
    // The clean chain gives back its surface.
    EXPECT_EQ(a.p.status, 0);
    EXPECT_NEAR(a.p.rho, kChainRho, 1e-6);
    EXPECT_NEAR(a.p.eta, kChainEta, 1e-5);
    EXPECT_NEAR(a.p.gamma, kChainGamma, 1e-5);
    EXPECT_LT(a.p.rmse, 1e-7);
    // The quotes worth a tick leave it where it was: gamma off its bound,
    // the other parameters close, the at-the-money levels the market's.
    EXPECT_GE(b.p.status, 0);
    EXPECT_LT(b.p.gamma, bq::fits::kSsviGammaMax - 0.1);
    EXPECT_NEAR(b.p.rho, kChainRho, 0.02);
    EXPECT_NEAR(b.p.eta, kChainEta, 0.05);
    EXPECT_NEAR(b.p.gamma, kChainGamma, 0.02);
    for (size_t i = 0; i < clean.thetas.size(); ++i) EXPECT_NEAR(b.theta[i], clean.thetas[i], 1e-12) << i;
    // The smile of every expiry stays on the truth out to three deviations
    // of the money, the put wing of the 24-day expiry included, and the fit's
    // error, weighted as the fit weighs the quotes, stays small.
    const bq_ssvi_params& p = b.p;
    for (size_t i = 0; i < clean.thetas.size(); ++i) {
        const double t = clean.s.T[i], th = clean.thetas[i];
        for (double z = -3.0; z <= 3.0; z += 0.25) {
            const double x = z * std::sqrt(th);
            EXPECT_NEAR(std::sqrt(ssviW(p.rho, p.eta, p.gamma, th, x) / t),
                        std::sqrt(ssviW(kChainRho, kChainEta, kChainGamma, th, x) / t), 0.002)
                << i << " " << z;
        }
    }
    EXPECT_LT(p.rmse, 0.001);
}

TEST(FitSvi, OneTickFarQuotesDoNotDriveASlice) {
    const Chain clean = listedChain(false), planted = listedChain(true);
    const auto a = fitSvi(clean.s), b = fitSvi(planted.s);
    // The two shortest expiries carry the planted quotes: each slice stays on
    // its clean fit near the money (the quotes it has there are the clean
    // ones), within a quarter of a volatility point out to two deviations and
    // within a point out to three, where the planted quotes' half tick is
    // still a price error the fit weighs; off the bounds of its admissible set.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(b[i].status, 0);
        EXPECT_LT(std::fabs(b[i].rho), 0.99);
        EXPECT_GT(b[i].s, 1e-3);
        const bq::fits::SviParams pa{a[i].a, a[i].b, a[i].rho, a[i].m, a[i].s};
        const bq::fits::SviParams pb{b[i].a, b[i].b, b[i].rho, b[i].m, b[i].s};
        const double t = clean.s.T[i], th = clean.thetas[i];
        for (double z = -3.0; z <= 3.0; z += 0.25) {
            const double x = z * std::sqrt(th);
            EXPECT_NEAR(std::sqrt(bq::fits::sviTotalVariance(pb, x) / t),
                        std::sqrt(bq::fits::sviTotalVariance(pa, x) / t), std::fabs(z) <= 2 ? 0.0025 : 0.01)
                << z;
        }
        EXPECT_LT(b[i].rmse, 0.003);
    }
}
