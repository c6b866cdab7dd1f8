#include "brindlequay.h"
#include "pricing/american.h"
#include "pricing/bsm.h"
#include "pricing/taylor.h"
#include "test_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Row {
    double S, K, T, r, q, sigma;
};

std::vector<double> partials(int kind, const Row& w, int nvars, int order) {
    const int64_t c = bq_greeks_ncoef(nvars, order);
    std::vector<double> out(static_cast<size_t>(c));
    const int32_t k = kind;
    EXPECT_EQ(bq_greeks_european(1, &w.S, &w.K, &w.T, &w.r, &w.q, &w.sigma, &k, nvars, order, out.data()), 0);
    return out;
}

int indexOf(int nvars, int order, std::vector<int> e) {
    const int64_t c = bq_greeks_ncoef(nvars, order);
    for (int64_t i = 0; i < c; ++i) {
        int32_t m[6];
        EXPECT_EQ(bq_greeks_monomial(nvars, order, i, m), 0);
        bool same = true;
        for (int v = 0; v < nvars; ++v) same = same && m[v] == e[v];
        if (same) return static_cast<int>(i);
    }
    return -1;
}

double price(bool call, const Row& w) { return bq::bsmPrice(call, w.S, w.K, w.T, w.r, w.q, w.sigma); }

}  // namespace

TEST(European, PutCallParityAndWorkedValue) {
    const Row w{100, 95, 0.5, 0.03, 0.01, 0.25};
    const double c = price(true, w), p = price(false, w);
    EXPECT_NEAR(c - p, w.S * std::exp(-w.q * w.T) - w.K * std::exp(-w.r * w.T), 1e-12);
    // Textbook value: S = K = 100, T = 1, r = 5 %, q = 0, sigma = 20 %: call 10.450583572185565.
    EXPECT_NEAR(price(true, {100, 100, 1, 0.05, 0, 0.2}), 10.450583572185565, 1e-12);
}

TEST(European, ImpliedVolRoundTripsOverAGrid) {
    const double moneyness[] = {0.3, 0.6, 0.8, 0.95, 1.0, 1.05, 1.25, 1.7, 3.0};
    const double times[] = {1.0 / 365, 7.0 / 365, 0.1, 0.5, 1.0, 3.0, 10.0};
    const double vols[] = {0.01, 0.05, 0.15, 0.3, 0.6, 1.2, 3.0};
    int checked = 0;
    for (double m : moneyness)
        for (double T : times)
            for (double v : vols)
                for (int call = 0; call <= 1; ++call) {
                    const Row w{100, 100 * m, T, 0.04, 0.015, v};
                    const double p = price(call, w);
                    const double vega = bq::bsmVega(w.S, w.K, w.T, w.r, w.q, v);
                    double iv = kNaN;
                    const int32_t flag = call;
                    ASSERT_EQ(bq_iv_european_spot(1, &p, &w.S, &w.K, &w.T, &w.r, &w.q, &flag, &iv, nullptr, nullptr), 0);
                    // Where the price carries information about sigma, the volatility comes back and reprices.
                    const double intrinsic =
                        std::max(call ? w.S * std::exp(-w.q * T) - w.K * std::exp(-w.r * T)
                                      : w.K * std::exp(-w.r * T) - w.S * std::exp(-w.q * T),
                                 0.0);
                    const double timeValue = p - intrinsic;
                    if (!(timeValue > 1e-250)) continue;
                    if (vega * v < 1e-10 * p) continue;  // sigma not identifiable in double precision
                    ASSERT_TRUE(std::isfinite(iv)) << m << " " << T << " " << v << " " << call;
                    const double re = price(call, {w.S, w.K, T, w.r, w.q, iv});
                    // Rounding sigma to a double moves the price by vega * sigma * eps.
                    EXPECT_NEAR(re, p, 8e-15 * p + 4e-16 * vega * v + 1e-300) << m << " " << T << " " << v << " " << call;
                    if (vega * v > 1e-2 * p) {
                        EXPECT_NEAR(iv, v, 1e-12 * v * p / (vega * v) + 1e-14 * v) << m << " " << T << " " << v << " " << call;
                    }
                    ++checked;
                }
    EXPECT_GT(checked, 600);
}

TEST(European, ImpliedVolIsNaNOutsideBounds) {
    const double S = 100, K = 100, T = 1, r = 0.05, q = 0.0;
    const double cases[][2] = {{1, 101.0}, {1, -1.0}, {1, 0.0}, {0, 100.0}, {1, kNaN}, {0, 4.0}};
    for (auto& c : cases) {
        const int32_t flag = static_cast<int32_t>(c[0]);
        double iv = 0.0;
        ASSERT_EQ(bq_iv_european_spot(1, &c[1], &S, &K, &T, &r, &q, &flag, &iv, nullptr, nullptr), 0);
        // A put worth 4 is below K e^-rT - S = -4.88 + ... bound? It is above intrinsic 0, so solvable.
        if (c[0] == 0 && c[1] == 4.0) {
            EXPECT_TRUE(std::isfinite(iv));
        } else {
            EXPECT_TRUE(std::isnan(iv)) << c[0] << " " << c[1];
        }
    }
}

TEST(European, InvalidArgumentsAreNegativeWithText) {
    double out = 0;
    EXPECT_EQ(bq_iv_european_spot(-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &out, nullptr,
                                  nullptr),
              BQ_E_ARG);
    EXPECT_STRNE(bq_last_error(), "");
    EXPECT_EQ(bq_iv_european_spot(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr),
              0);
    EXPECT_EQ(bq_greeks_ncoef(0, 3), BQ_E_RANGE);
    EXPECT_EQ(bq_greeks_ncoef(7, 3), BQ_E_RANGE);
    EXPECT_EQ(bq_greeks_ncoef(5, 9), BQ_E_RANGE);
    EXPECT_STREQ(bq_last_error(), "nvars must be 1..6 and order 0..8");
    EXPECT_EQ(bq_greeks_ncoef(5, 3), 56);
    EXPECT_EQ(bq_greeks_ncoef(6, 8), 3003);
    const Row w{100, 100, 1, 0.05, 0, 0.2};
    const int32_t bad = 3;
    double o[56];
    EXPECT_EQ(bq_greeks_european(1, &w.S, &w.K, &w.T, &w.r, &w.q, &w.sigma, &bad, 5, 3, o), BQ_E_ARG);
    bq_american_settings st{4, 1};
    EXPECT_EQ(bq_price_american(1, &w.S, &w.K, &w.T, &w.r, &w.q, &w.sigma, &bad, o, nullptr, &st), BQ_E_ARG);
}

TEST(Partials, MonomialOrderIsGraded) {
    int32_t m[6];
    ASSERT_EQ(bq_greeks_monomial(5, 3, 0, m), 0);
    for (int v = 0; v < 5; ++v) EXPECT_EQ(m[v], 0);
    for (int v = 0; v < 5; ++v) {
        ASSERT_EQ(bq_greeks_monomial(5, 3, 1 + v, m), 0);
        for (int u = 0; u < 5; ++u) EXPECT_EQ(m[u], u == v ? 1 : 0);
    }
    EXPECT_EQ(bq_greeks_monomial(5, 3, 56, m), BQ_E_ARG);
}

TEST(Partials, MatchClosedFormsAndFiniteDifferences) {
    const Row w{105, 100, 0.75, 0.03, 0.02, 0.3};
    for (int kind = 0; kind <= 1; ++kind) {
        const bool call = kind == 0;
        const auto c = partials(kind, w, 6, 3);
        EXPECT_NEAR(c[0], price(call, w), 1e-12);
        // Closed-form delta, vega, gamma.
        const double sT = w.sigma * std::sqrt(w.T);
        const double d1 = (std::log(w.S / w.K) + (w.r - w.q) * w.T) / sT + 0.5 * sT;
        const double eq = std::exp(-w.q * w.T);
        const double delta = call ? eq * 0.5 * std::erfc(-d1 / std::sqrt(2.0)) : -eq * 0.5 * std::erfc(d1 / std::sqrt(2.0));
        const double pdf = std::exp(-0.5 * d1 * d1) / std::sqrt(2 * M_PI);
        EXPECT_NEAR(c[indexOf(6, 3, {1, 0, 0, 0, 0, 0})], delta, 1e-13);
        EXPECT_NEAR(c[indexOf(6, 3, {2, 0, 0, 0, 0, 0})], eq * pdf / (w.S * sT), 1e-13);
        EXPECT_NEAR(c[indexOf(6, 3, {0, 1, 0, 0, 0, 0})], w.S * eq * pdf * std::sqrt(w.T), 1e-11);
        // Every first and second partial against central differences of prices.
        const double h[6] = {1e-3 * w.S, 1e-4, 1e-4, 1e-4, 1e-4, 1e-3 * w.K};
        auto bumped = [&](int a, double da, int b, double db) {
            double x[6] = {w.S, w.sigma, w.r, w.q, w.T, w.K};
            x[a] += da;
            x[b] += db;
            return price(call, {x[0], x[5], x[4], x[2], x[3], x[1]});
        };
        for (int a = 0; a < 6; ++a) {
            std::vector<int> e(6, 0);
            e[a] = 1;
            const double fd = (bumped(a, h[a], a, 0) - bumped(a, -h[a], a, 0)) / (2 * h[a]);
            EXPECT_NEAR(c[indexOf(6, 3, e)], fd, 1e-6 * (1 + std::fabs(fd))) << a;
            for (int b = a; b < 6; ++b) {
                std::vector<int> e2(6, 0);
                e2[a] += 1;
                e2[b] += 1;
                const double fd2 = (bumped(a, h[a], b, h[b]) - bumped(a, h[a], b, -h[b]) - bumped(a, -h[a], b, h[b]) +
                                    bumped(a, -h[a], b, -h[b])) /
                                   (4 * h[a] * h[b]);
                EXPECT_NEAR(c[indexOf(6, 3, e2)], fd2, 2e-4 * (1 + std::fabs(fd2))) << a << b;
            }
        }
    }
}

TEST(Partials, HigherOrderAgreesAcrossSpaces) {
    // Order 8 in one variable against order 3 in five: shared coefficients agree, and
    // the eighth derivative in S agrees with a difference of the seventh.
    const Row w{98, 100, 0.4, 0.02, 0.01, 0.22};
    const auto a = partials(0, w, 1, 8);
    const auto b = partials(0, w, 5, 3);
    for (int k = 0; k <= 3; ++k) EXPECT_NEAR(a[k], b[indexOf(5, 3, {k, 0, 0, 0, 0})], 1e-12 * (1 + std::fabs(a[k])));
    const double h = 1e-3;
    const auto up = partials(0, {w.S + h, w.K, w.T, w.r, w.q, w.sigma}, 1, 8);
    const auto dn = partials(0, {w.S - h, w.K, w.T, w.r, w.q, w.sigma}, 1, 8);
    EXPECT_NEAR(a[8], (up[7] - dn[7]) / (2 * h), 1e-5 * std::fabs(a[8]) + 1e-14);
}

TEST(Partials, DigitalGivesDiscountedProbability) {
    const Row w{100, 110, 0.5, 0.04, 0.01, 0.3};
    const auto c = partials(2, w, 1, 0);
    const double sT = w.sigma * std::sqrt(w.T);
    const double d2 = (std::log(w.S / w.K) + (w.r - w.q) * w.T) / sT - 0.5 * sT;
    EXPECT_NEAR(c[0], std::exp(-w.r * w.T) * 0.5 * std::erfc(-d2 / std::sqrt(2.0)), 1e-15);
    // Its spot derivative is the difference of asset-or-nothing and call deltas over K.
    const auto d = partials(2, w, 1, 1);
    const double h = 1e-4;
    const auto up = partials(2, {w.S + h, w.K, w.T, w.r, w.q, w.sigma}, 1, 0);
    const auto dn = partials(2, {w.S - h, w.K, w.T, w.r, w.q, w.sigma}, 1, 0);
    EXPECT_NEAR(d[1], (up[0] - dn[0]) / (2 * h), 1e-9);
}

TEST(Named, EuropeanSetNamesAndSigns) {
    ASSERT_EQ(bq_greeks_named_count(0), 20);
    std::vector<std::string> names;
    for (int i = 0; i < bq_greeks_named_count(0); ++i) names.push_back(bq_greeks_named_name(0, i));
    EXPECT_EQ(names[0], "price");
    EXPECT_EQ(bq_greeks_named_name(0, 20), nullptr);
    EXPECT_LT(bq_greeks_named_count(2), 0);
    const Row w{100, 100, 0.5, 0.05, 0.01, 0.2};
    const int32_t putFlags[2] = {0, 1};
    const double S[2] = {w.S, w.S}, K[2] = {w.K, w.K}, T[2] = {w.T, w.T}, r[2] = {w.r, w.r}, q[2] = {w.q, w.q},
                 v[2] = {w.sigma, w.sigma};
    std::vector<double> out(40);
    ASSERT_EQ(bq_greeks_european_named(2, S, K, T, r, q, v, putFlags, out.data()), 0);
    auto get = [&](int row, const std::string& n) {
        for (int i = 0; i < 20; ++i)
            if (names[i] == n) return out[row * 20 + i];
        return kNaN;
    };
    EXPECT_NEAR(get(0, "price"), price(true, w), 1e-13);
    EXPECT_NEAR(get(1, "price"), price(false, w), 1e-13);
    // Theta is calendar decay: a call loses value as time passes.
    const double h = 1e-5;
    EXPECT_NEAR(get(0, "theta"), -(price(true, {w.S, w.K, w.T + h, w.r, w.q, w.sigma}) -
                                   price(true, {w.S, w.K, w.T - h, w.r, w.q, w.sigma})) / (2 * h),
                1e-6);
    EXPECT_LT(get(0, "theta"), 0.0);
    EXPECT_NEAR(get(0, "gamma"), get(1, "gamma"), 1e-13);
    EXPECT_NEAR(get(0, "vega"), get(1, "vega"), 1e-11);
    EXPECT_NEAR(get(0, "delta") - get(1, "delta"), std::exp(-w.q * w.T), 1e-13);
    const char* wanted[] = {"delta", "gamma", "vega", "theta", "rho", "phi", "vanna", "charm", "volga", "veta",
                            "vera", "speed", "color", "zomma", "ultima", "vanna_vol", "rho2", "phi2", "delta_rho"};
    for (const char* n : wanted) EXPECT_TRUE(std::isfinite(get(0, n))) << n;
}

TEST(American, PublishedPremiumAndSettings) {
    // Early-exercise premium of the at-the-money put, S = K = 100, r = q = 5 %, sigma = 25 %, T = 1.
    const double ref = 0.1069527028247546;
    const double euro = price(false, {100, 100, 1, 0.05, 0.05, 0.25});
    const auto hi = bq::americanRow(false, 100, 100, 1, 0.05, 0.05, 0.25, bq::AmericanSetting::high);
    const auto acc = bq::americanRow(false, 100, 100, 1, 0.05, 0.05, 0.25, bq::AmericanSetting::accurate);
    const auto fast = bq::americanRow(false, 100, 100, 1, 0.05, 0.05, 0.25, bq::AmericanSetting::fast);
    EXPECT_NEAR(hi.price - euro, ref, 1e-10);
    EXPECT_NEAR(acc.price - euro, ref, 1e-7 * acc.price);
    EXPECT_NEAR(fast.price - euro, ref, 1e-5 * fast.price);
    // The call with r = q is the same by symmetry.
    const auto call = bq::americanRow(true, 100, 100, 1, 0.05, 0.05, 0.25, bq::AmericanSetting::accurate);
    EXPECT_NEAR(call.price, acc.price, 1e-10);
}

TEST(American, SettingsAgreeWithReferenceOverCases) {
    const Row cases[] = {{80, 100, 0.5, 0.06, 0.0, 0.3},  {120, 100, 2.0, 0.04, 0.02, 0.2},
                         {100, 100, 0.1, 0.03, 0.06, 0.4}, {95, 100, 5.0, 0.05, 0.01, 0.15},
                         {100, 90, 1.0, 0.02, 0.04, 0.6}};
    for (const auto& w : cases)
        for (int call = 0; call <= 1; ++call) {
            const auto hi = bq::americanRow(call, w.S, w.K, w.T, w.r, w.q, w.sigma, bq::AmericanSetting::high);
            const auto acc = bq::americanRow(call, w.S, w.K, w.T, w.r, w.q, w.sigma, bq::AmericanSetting::accurate);
            const auto fast = bq::americanRow(call, w.S, w.K, w.T, w.r, w.q, w.sigma, bq::AmericanSetting::fast);
            EXPECT_GE(hi.price, price(call, w) - 1e-12);
            EXPECT_NEAR(acc.price, hi.price, 1e-7 * hi.price) << w.S << " " << w.T << " " << call;
            EXPECT_NEAR(fast.price, hi.price, 1e-5 * hi.price) << w.S << " " << w.T << " " << call;
            // Delta and gamma against differences of prices at the same setting.
            const double h = 1e-3 * w.S;
            const auto up = bq::americanRow(call, w.S + h, w.K, w.T, w.r, w.q, w.sigma, bq::AmericanSetting::high);
            const auto dn = bq::americanRow(call, w.S - h, w.K, w.T, w.r, w.q, w.sigma, bq::AmericanSetting::high);
            EXPECT_NEAR(hi.delta, (up.price - dn.price) / (2 * h), 1e-5);
            EXPECT_NEAR(hi.gamma, (up.price - 2 * hi.price + dn.price) / (h * h), 1e-4);
        }
}

TEST(American, SharedBoundaryAcrossSpotsMatchesRows) {
    // One boundary serves every spot of a row: puts directly, calls through homogeneity.
    const Row cases[] = {{100, 100, 1, 0.05, 0.05, 0.25}, {120, 100, 2.0, 0.04, 0.08, 0.2}, {80, 100, 0.5, 0.06, 0.0, 0.3}};
    for (const auto& w : cases)
        for (int call = 0; call <= 1; ++call)
            for (auto st : {bq::AmericanSetting::fast, bq::AmericanSetting::accurate}) {
                const double spots[] = {w.S, w.S * 1.001, w.S * 0.999, 0.5 * w.S, 1.6 * w.S, kNaN};
                bq::AmericanResult out[6];
                bq::americanRowSpots(call, w.S, w.K, w.T, w.r, w.q, w.sigma, st, spots, 6, out);
                for (int j = 0; j < 6; ++j) {
                    const auto ref = bq::americanRow(call, spots[j], w.K, w.T, w.r, w.q, w.sigma, st);
                    if (std::isnan(ref.price)) {
                        EXPECT_TRUE(std::isnan(out[j].price));
                        continue;
                    }
                    const double tol = 1e-12 * (1 + std::fabs(ref.price));
                    EXPECT_NEAR(out[j].price, ref.price, tol) << call << " " << j;
                    EXPECT_NEAR(out[j].delta, ref.delta, 1e-11) << call << " " << j;
                    EXPECT_NEAR(out[j].gamma, ref.gamma, 1e-11) << call << " " << j;
                    if (std::isnan(ref.boundary))
                        EXPECT_TRUE(std::isnan(out[j].boundary)) << call << " " << j;
                    else
                        EXPECT_NEAR(out[j].boundary, ref.boundary, 1e-9 * ref.boundary) << call << " " << j;
                }
            }
}

TEST(American, EuropeanCasesAndExercise) {
    // A call without dividends is never exercised early.
    const Row w{100, 100, 1, 0.05, 0.0, 0.25};
    EXPECT_NEAR(bq::americanRow(true, w.S, w.K, w.T, w.r, w.q, w.sigma, bq::AmericanSetting::fast).price,
                price(true, w), 1e-12);
    // A deep in-the-money put is worth its exercise value.
    const auto deep = bq::americanRow(false, 40, 100, 1, 0.08, 0.0, 0.2, bq::AmericanSetting::accurate);
    EXPECT_DOUBLE_EQ(deep.price, 60.0);
    EXPECT_DOUBLE_EQ(deep.delta, -1.0);
    EXPECT_TRUE(std::isnan(bq::americanRow(false, kNaN, 100, 1, 0.05, 0, 0.2, bq::AmericanSetting::fast).price));
    EXPECT_TRUE(std::isnan(bq::americanRow(false, 100, 100, 0, 0.05, 0, 0.2, bq::AmericanSetting::fast).price));
}

TEST(American, ImpliedVolRoundTrips) {
    const Row cases[] = {{90, 100, 0.5, 0.05, 0.01, 0.3}, {110, 100, 1.0, 0.03, 0.05, 0.2}, {100, 100, 2, 0.06, 0, 0.45}};
    for (const auto& w : cases)
        for (int call = 0; call <= 1; ++call) {
            const int32_t flag = call;
            double p = 0, iv = 0;
            ASSERT_EQ(bq_price_american(1, &w.S, &w.K, &w.T, &w.r, &w.q, &w.sigma, &flag, &p, nullptr, nullptr), 0);
            ASSERT_EQ(bq_iv_american(1, &p, &w.S, &w.K, &w.T, &w.r, &w.q, &flag, &iv, nullptr, nullptr), 0);
            EXPECT_NEAR(iv, w.sigma, 1e-9) << w.S << " " << call;
        }
    // Below the exercise value there is no volatility.
    const double p = 9.0, S = 90, K = 100, T = 1, r = 0.05, q = 0;
    const int32_t put = 0;
    double iv = 0;
    ASSERT_EQ(bq_iv_american(1, &p, &S, &K, &T, &r, &q, &put, &iv, nullptr, nullptr), 0);
    EXPECT_TRUE(std::isnan(iv));
}

TEST(American, NamedAndAloLayouts) {
    ASSERT_EQ(bq_greeks_named_count(1), 11);
    const double S = 95, K = 100, T = 0.75, r = 0.05, q = 0.01, v = 0.3;
    const int32_t put = 0;
    double named[11], alo[9];
    ASSERT_EQ(bq_greeks_american_named(1, &S, &K, &T, &r, &q, &v, &put, named, nullptr), 0);
    // Without settings the named set uses the fast setting; with them, the one given.
    ASSERT_EQ(bq_greeks_american_alo(1, &S, &K, &T, &r, &q, &v, &put, BQ_AMERICAN_FAST, alo), 0);
    EXPECT_NEAR(named[0], alo[0], 1e-12);
    double accurate[11], aloAccurate[9];
    const bq_american_settings st{sizeof(bq_american_settings), BQ_AMERICAN_ACCURATE};
    ASSERT_EQ(bq_greeks_american_named(1, &S, &K, &T, &r, &q, &v, &put, accurate, &st), 0);
    ASSERT_EQ(bq_greeks_american_alo(1, &S, &K, &T, &r, &q, &v, &put, BQ_AMERICAN_ACCURATE, aloAccurate), 0);
    EXPECT_NEAR(accurate[0], aloAccurate[0], 1e-12);
    EXPECT_NEAR(accurate[3], named[3], 1e-4 * named[3]);
    EXPECT_NEAR(named[1], alo[1], 1e-12);
    EXPECT_NEAR(named[2], alo[2], 1e-12);
    EXPECT_LT(alo[1], 0.0);
    EXPECT_GT(alo[0], alo[5]);
    EXPECT_GT(named[3], 0.0);  // vega
    EXPECT_LT(named[4], 0.0);  // theta
    EXPECT_LT(alo[4], K);
}

TEST(Partials, FirstOrderClosedFormsMatchTaylor) {
    // Order 1 takes the closed-form path, order 2 the Taylor arithmetic: their shared entries agree.
    const Row w{97, 100, 0.6, 0.04, 0.015, 0.27};
    for (int kind = 0; kind <= 1; ++kind) {
        const auto a = partials(kind, w, 6, 1);
        const auto b = partials(kind, w, 6, 2);
        ASSERT_EQ(a.size(), 7u);
        for (int k = 0; k < 7; ++k) EXPECT_NEAR(a[k], b[k], 1e-12 * (1 + std::fabs(b[k]))) << kind << " " << k;
    }
}

TEST(Named, EuropeanClosedFormsMatchTaylorPartials) {
    // The named set's closed forms against the independent Taylor arithmetic, over a table
    // of rows, with the calendar-time signs of theta, charm, veta and color.
    struct Named {
        const char* name;
        std::vector<int> e;
        double sign;
    };
    const Named named[] = {{"price", {0, 0, 0, 0, 0}, 1},  {"delta", {1, 0, 0, 0, 0}, 1},  {"gamma", {2, 0, 0, 0, 0}, 1},
                           {"vega", {0, 1, 0, 0, 0}, 1},   {"theta", {0, 0, 0, 0, 1}, -1}, {"rho", {0, 0, 1, 0, 0}, 1},
                           {"phi", {0, 0, 0, 1, 0}, 1},    {"vanna", {1, 1, 0, 0, 0}, 1},  {"charm", {1, 0, 0, 0, 1}, -1},
                           {"volga", {0, 2, 0, 0, 0}, 1},  {"veta", {0, 1, 0, 0, 1}, -1},  {"vera", {0, 1, 1, 0, 0}, 1},
                           {"speed", {3, 0, 0, 0, 0}, 1},  {"color", {2, 0, 0, 0, 1}, -1}, {"zomma", {2, 1, 0, 0, 0}, 1},
                           {"ultima", {0, 3, 0, 0, 0}, 1}, {"vanna_vol", {1, 2, 0, 0, 0}, 1}, {"rho2", {0, 0, 2, 0, 0}, 1},
                           {"phi2", {0, 0, 0, 2, 0}, 1},   {"delta_rho", {1, 0, 1, 0, 0}, 1}};
    const Row rows[] = {{100, 100, 0.5, 0.05, 0.01, 0.2}, {80, 100, 2.0, 0.02, 0.03, 0.45}, {130, 100, 0.05, 0.04, 0.0, 0.15},
                        {100, 90, 1.0, -0.01, 0.02, 0.8}};
    for (const Row& w : rows)
        for (int put = 0; put <= 1; ++put) {
            double out[20];
            const int32_t flag = put;
            ASSERT_EQ(bq_greeks_european_named(1, &w.S, &w.K, &w.T, &w.r, &w.q, &w.sigma, &flag, out), 0);
            const auto c = partials(put, w, 5, 3);
            for (int k = 0; k < 20; ++k) {
                EXPECT_STREQ(bq_greeks_named_name(0, k), named[k].name);
                const double ref = named[k].sign * c[indexOf(5, 3, named[k].e)];
                EXPECT_NEAR(out[k], ref, 1e-9 * (1 + std::fabs(ref))) << named[k].name << " put " << put << " S " << w.S;
            }
        }
}

TEST(Partials, BlocksOfRowsMatchRowByRow) {
    // 19 rows (two full blocks and a short one) of mixed kinds, with one invalid row.
    const int n = 19;
    std::vector<double> S, K, T, r, q, v;
    std::vector<int32_t> kinds;
    for (int i = 0; i < n; ++i) {
        S.push_back(90 + i);
        K.push_back(100);
        T.push_back(0.1 + 0.05 * i);
        r.push_back(0.03);
        q.push_back(0.01 * (i % 3));
        v.push_back(0.15 + 0.02 * i);
        kinds.push_back(i % 3);
    }
    T[9] = -1.0;
    const bq::taylor::Space* sp = bq::taylor::space(5, 3);
    std::vector<double> out(static_cast<size_t>(n) * 56);
    ASSERT_EQ(bq_greeks_european(n, S.data(), K.data(), T.data(), r.data(), q.data(), v.data(), kinds.data(), 5, 3,
                                 out.data()),
              0);
    for (int i = 0; i < n; ++i) {
        if (i == 9) {
            for (int k = 0; k < 56; ++k) EXPECT_TRUE(std::isnan(out[i * 56 + k]));
            continue;
        }
        double ref[56];
        bq::taylor::europeanPartials(*sp, kinds[i], S[i], K[i], T[i], r[i], q[i], v[i], ref);
        for (int k = 0; k < 56; ++k) EXPECT_NEAR(out[i * 56 + k], ref[k], 1e-12 * (1 + std::fabs(ref[k]))) << i << " " << k;
    }
}
