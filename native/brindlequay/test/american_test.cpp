// American prices, Greeks and implied volatility of the spectral boundary method.
#include "brindlequay.h"
#include "pricing/american.h"
#include "pricing/bsm.h"
#include "test_numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using bq::AmericanSetting;

struct Case {
    bool call;
    double S, K, T, r, q, sigma;
};

double am(const Case& c, AmericanSetting st) { return bq::americanRow(c.call, c.S, c.K, c.T, c.r, c.q, c.sigma, st).price; }

double euro(const Case& c) { return bq::bsmPrice(c.call, c.S, c.K, c.T, c.r, c.q, c.sigma); }

// Short and long expiries, deep in and out of the money, low and high volatility,
// zero and positive rates and yields, both sides of q = r.
std::vector<Case> grid() {
    std::vector<Case> g;
    for (int call = 0; call <= 1; ++call)
        for (double S : {60.0, 95.0, 130.0})
            for (double T : {1.0 / 365, 0.25, 3.0})
                for (double sigma : {0.08, 0.3, 0.9})
                    for (double r : {0.0, 0.05})
                        for (double q : {0.0, 0.08}) g.push_back({call == 1, S, 100.0, T, r, q, sigma});
    return g;
}

TEST(AmericanPrice, PublishedPremium) {
    // S = K = 100, r = q = 5 %, sigma = 25 %, one year. The published figure is
    // the method's own value at 32 nodes and 65-point rules; our high setting
    // (56 nodes in tau^(1/4), 112 and 160 points) and the accurate one agree with
    // each other to 1e-14 and with it to 8e-11, its own discretisation error.
    const Case c{false, 100, 100, 1, 0.05, 0.05, 0.25};
    const double high = am(c, AmericanSetting::high) - euro(c);
    EXPECT_NEAR(high, 0.1069527028247546, 1e-10);
    EXPECT_NEAR(am(c, AmericanSetting::accurate) - euro(c), high, 1e-12);
    EXPECT_NEAR(am(c, AmericanSetting::fast) - euro(c), high, 1e-8 * am(c, AmericanSetting::high));
}

TEST(AmericanPrice, SettingsAgreeOverGrid) {
    double worstAcc = 0, worstFast = 0;
    for (const Case& c : grid()) {
        const double high = am(c, AmericanSetting::high);
        const double acc = am(c, AmericanSetting::accurate);
        const double fast = am(c, AmericanSetting::fast);
        ASSERT_TRUE(std::isfinite(high)) << c.call << " " << c.S << " " << c.T << " " << c.sigma;
        // Never below the European value or the exercise value.
        EXPECT_GE(high, euro(c) - 1e-12 * c.K);
        EXPECT_GE(high, (c.call ? c.S - c.K : c.K - c.S) - 1e-12 * c.K);
        // Relative to the price, with an absolute floor for worthless options.
        const double scale = high + 1e-6 * c.K;
        worstAcc = std::fmax(worstAcc, std::fabs(acc - high) / scale);
        worstFast = std::fmax(worstFast, std::fabs(fast - high) / scale);
        EXPECT_NEAR(acc, high, 1e-8 * scale) << c.call << " " << c.S << " " << c.T << " " << c.r << " " << c.q << " "
                                              << c.sigma;
        EXPECT_NEAR(fast, high, 1e-5 * scale) << c.call << " " << c.S << " " << c.T << " " << c.r << " " << c.q
                                              << " " << c.sigma;
    }
    RecordProperty("worst_accurate", std::to_string(worstAcc));
    RecordProperty("worst_fast", std::to_string(worstFast));
}

// High rates and yields close together (r - q under 1 %) at a volatility of
// 2 to 3 % and 20 to 30 years: the smooth-pasting form of the fast setting
// passed its check here with prices up to 1e-6 off (the header says 5e-7 at
// most); each row within that of the high setting, a call by symmetry too.
TEST(AmericanPrice, FastSettingWhereRateAndYieldAreHighAndClose) {
    const Case rows[] = {{false, 100.0, 100.0, 20.0, 0.12, 0.115, 0.025},
                         {false, 110.0, 100.0, 25.0, 0.12, 0.115, 0.025},
                         {false, 100.0, 100.0, 30.0, 0.08, 0.077, 0.02},
                         {false, 100.07664452984719, 100.0, 29.24036269717839, 0.08607767577742621,
                          0.08126031655812002, 0.02984452639036777},
                         {true, 100.0, 110.0, 25.0, 0.115, 0.12, 0.025}};
    for (const Case& c : rows) {
        const double high = am(c, AmericanSetting::high);
        EXPECT_NEAR(am(c, AmericanSetting::fast), high, 5e-7 * (high + 1e-6 * c.K))
            << c.call << " " << c.S << " " << c.T << " " << c.r << " " << c.q << " " << c.sigma;
    }
}

TEST(AmericanPrice, EuropeanCasesSymmetryAndInvalidRows) {
    for (const Case& c : grid()) {
        // A call without a positive yield (r >= 0) and a put without a positive
        // rate are never exercised early: exactly the European value.
        if ((c.call && c.q <= 0 && c.r >= 0) || (!c.call && c.r <= 0 && c.q >= c.r)) {
            for (auto st : {AmericanSetting::fast, AmericanSetting::accurate})
                EXPECT_EQ(am(c, st), euro(c)) << c.call << " " << c.S << " " << c.T;
        }
        // A call is the put with spot and strike, rate and yield exchanged.
        const Case put{false, c.K, c.S, c.T, c.q, c.r, c.sigma};
        if (c.call) {
            EXPECT_NEAR(am(c, AmericanSetting::accurate), am(put, AmericanSetting::accurate), 1e-12 * c.K);
        }
    }
    // Negative yields on a put with a negative rate below them: two boundaries, no value.
    EXPECT_TRUE(std::isnan(am({false, 100, 100, 1, -0.01, -0.02, 0.2}, AmericanSetting::fast)));
    EXPECT_TRUE(std::isnan(am({false, kNaN, 100, 1, 0.05, 0, 0.2}, AmericanSetting::fast)));
    EXPECT_TRUE(std::isnan(am({false, 100, 100, 1, 0.05, 0, -0.2}, AmericanSetting::fast)));
    // Deep in the money the put is exercised: its value, delta -1, the boundary above spot.
    const auto deep = bq::americanRow(false, 40, 100, 1, 0.08, 0.0, 0.2, AmericanSetting::fast);
    EXPECT_EQ(deep.price, 60.0);
    EXPECT_EQ(deep.delta, -1.0);
    EXPECT_GT(deep.boundary, 40.0);
}

TEST(AmericanGreeks, NamedAgainstDifferencesOfAccuratePrices) {
    const Case cases[] = {{false, 95, 100, 0.75, 0.05, 0.01, 0.3},  {false, 100, 100, 1, 0.05, 0.05, 0.25},
                          {true, 110, 100, 2, 0.03, 0.06, 0.2},     {false, 80, 100, 0.5, 0.06, 0.0, 0.3},
                          {false, 120, 100, 0.1, 0.02, 0.0, 0.6},   {true, 100, 100, 1, 0.05, 0.0, 0.25}};
    for (const Case& c : cases) {
        auto P = [&](double S, double T, double r, double q, double v) {
            return am({c.call, S, c.K, T, r, q, v}, AmericanSetting::high);
        };
        auto D = [&](double S, double T, double v) {
            return bq::americanRow(c.call, S, c.K, T, c.r, c.q, v, AmericanSetting::high).delta;
        };
        const double hv = 1e-3 * c.sigma, h = 1e-4, hs = 1e-4 * c.S;
        // The first differences in volatility and the rates take small steps
        // (the high setting's prices carry little noise): at 1e-3 of sigma the
        // difference is 2.8e-6 off vega at the deep in-the-money put, above the
        // tolerance, and at 1e-4 in a rate it is off rho by (h T)^2 terms.
        const double hd = 1e-5 * c.sigma, hr = 1e-6;
        const double p0 = P(c.S, c.T, c.r, c.q, c.sigma);
        const double ref[11] = {
            p0,
            (P(c.S + hs, c.T, c.r, c.q, c.sigma) - P(c.S - hs, c.T, c.r, c.q, c.sigma)) / (2 * hs),
            (P(c.S + hs, c.T, c.r, c.q, c.sigma) - 2 * p0 + P(c.S - hs, c.T, c.r, c.q, c.sigma)) / (hs * hs),
            (P(c.S, c.T, c.r, c.q, c.sigma + hd) - P(c.S, c.T, c.r, c.q, c.sigma - hd)) / (2 * hd),
            -(P(c.S, c.T + h, c.r, c.q, c.sigma) - P(c.S, c.T - h, c.r, c.q, c.sigma)) / (2 * h),
            (P(c.S, c.T, c.r + hr, c.q, c.sigma) - P(c.S, c.T, c.r - hr, c.q, c.sigma)) / (2 * hr),
            (P(c.S, c.T, c.r, c.q + hr, c.sigma) - P(c.S, c.T, c.r, c.q - hr, c.sigma)) / (2 * hr),
            (D(c.S, c.T, c.sigma + hd) - D(c.S, c.T, c.sigma - hd)) / (2 * hd),
            -(D(c.S, c.T + h, c.sigma) - D(c.S, c.T - h, c.sigma)) / (2 * h),
            (P(c.S, c.T, c.r, c.q, c.sigma + 10 * hv) - 2 * p0 + P(c.S, c.T, c.r, c.q, c.sigma - 10 * hv)) /
                (100 * hv * hv),
            (D(c.S + 20 * hs, c.T, c.sigma) - 2 * D(c.S, c.T, c.sigma) + D(c.S - 20 * hs, c.T, c.sigma)) /
                (400 * hs * hs)};
        // Relative tolerances: the differences above carry their own truncation.
        const double tol[11] = {1e-10, 1e-6, 1e-4, 1e-6, 1e-6, 1e-6, 1e-6, 1e-5, 1e-4, 2e-3, 2e-2};
        for (auto st : {AmericanSetting::fast, AmericanSetting::accurate}) {
            double out[11];
            bq::americanNamed(c.call, c.S, c.K, c.T, c.r, c.q, c.sigma, st, out);
            const double loose = st == AmericanSetting::fast ? 300.0 : 1.0;
            for (int j = 0; j < 11; ++j)
                EXPECT_NEAR(out[j], ref[j], tol[j] * loose * (std::fabs(ref[j]) + 1e-3))
                    << "greek " << j << " setting " << static_cast<int>(st) << " S " << c.S << " T " << c.T;
        }
    }
}

// Vega, rho, phi and vanna against differences of the finest setting at small
// steps (its prices carry little noise, so these are its derivatives) on rows
// where the boundary moves far from linearly: q just above r (the level X =
// K r / q near expiry moves with the rate), a long expiry at a low volatility
// (a rate bump of 1e-4 is off rho by 2.6e-5 there), a call whose put has q
// just below r, and rows within 1e-4 of q = r (solved again from the
// boundary).
TEST(AmericanGreeks, NamedAreTheDerivativesWhereTheBoundaryMovesFarFromLinearly) {
    const Case cases[] = {{false, 185.4955, 100, 1.2054794520547945, 0.00878, 0.0093, 0.3549},
                          {true, 108.4916, 100, 4.4, 0.03389, 0.03937, 0.04398},
                          {false, 128.5137, 100, 12.498630136986302, 0.09735, 0.05412, 0.06379},
                          {false, 95, 100, 2, 0.05, 0.05005, 0.25},
                          {true, 105, 100, 3, 0.03, 0.02997, 0.2},
                          {false, 90, 100, 0.5, 0.04, 0.06, 0.3}};
    for (const Case& c : cases) {
        auto row = [&](double r, double q, double v) {
            return bq::americanRow(c.call, c.S, c.K, c.T, r, q, v, AmericanSetting::high);
        };
        const double hv = 1e-5 * c.sigma, h = 1e-6;
        const auto vu = row(c.r, c.q, c.sigma + hv), vd = row(c.r, c.q, c.sigma - hv);
        const double ref[4] = {(vu.price - vd.price) / (2 * hv),
                               (row(c.r + h, c.q, c.sigma).price - row(c.r - h, c.q, c.sigma).price) / (2 * h),
                               (row(c.r, c.q + h, c.sigma).price - row(c.r, c.q - h, c.sigma).price) / (2 * h),
                               (vu.delta - vd.delta) / (2 * hv)};
        const double p = row(c.r, c.q, c.sigma).price + 1e-6 * c.K;
        const double scale[4] = {p / c.sigma, p * c.T, p * c.T, 1.0 / c.sigma};
        const int slot[4] = {3, 5, 6, 7};
        for (auto st : {AmericanSetting::fast, AmericanSetting::accurate}) {
            double out[11];
            bq::americanNamed(c.call, c.S, c.K, c.T, c.r, c.q, c.sigma, st, out);
            const double tol[2][4] = {{5e-5, 5e-5, 5e-5, 2e-4}, {1e-5, 1e-5, 1e-5, 1e-5}};
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(out[slot[j]], ref[j], tol[static_cast<int>(st)][j] * (std::fabs(ref[j]) + scale[j]))
                    << "greek " << slot[j] << " setting " << static_cast<int>(st) << " S " << c.S << " T " << c.T
                    << " r " << c.r << " q " << c.q;
        }
    }
}

// Speed is the slope of the setting's own gamma at the spot, also on rows
// within 1e-3 of the spot from their exercise boundary (a difference of gammas
// at S +- 1e-3 S takes one of them from the exercised side there: -0.0226
// against -0.0302 on the first row), and zero on an exercised row.
TEST(AmericanGreeks, SpeedIsTheSlopeOfGammaNextToTheExerciseBoundary) {
    const Case cases[] = {{false, 89.8599, 100, 3.5452054794520547, 0.10266, 0.06978, 0.10031},
                          {false, 92.0031, 100, 3.158904109589041, 0.09272, 0.0609, 0.08415},
                          {true, 112, 100, 2, 0.03, 0.06, 0.2},
                          {true, 145.705, 100, 0.005479452054794521, 0.02927, 0.108, 1.79348}};
    for (const Case& c : cases)
        for (auto st : {AmericanSetting::fast, AmericanSetting::accurate}) {
            auto gamma = [&](double S) { return bq::americanRow(c.call, S, c.K, c.T, c.r, c.q, c.sigma, st).gamma; };
            const double h = 1e-6 * c.S, g = gamma(c.S);
            const double ref = (gamma(c.S + h) - gamma(c.S - h)) / (2 * h);
            double out[11];
            bq::americanNamed(c.call, c.S, c.K, c.T, c.r, c.q, c.sigma, st, out);
            EXPECT_NEAR(out[10], ref, 2e-3 * (std::fabs(ref) + g / c.S) + 1e-12)
                << "setting " << static_cast<int>(st) << " S " << c.S << " T " << c.T;
        }
}

TEST(AmericanGreeks, ExportsShareTheRowAndTheSetting) {
    const double S[] = {95, 60, 130}, K[] = {100, 100, 100}, T[] = {0.75, 1, 0.5}, r[] = {0.05, 0.08, 0.03},
                 q[] = {0.01, 0, 0.07}, v[] = {0.3, 0.2, 0.25};
    const int32_t calls[] = {0, 0, 1};
    double named[33], alo[27], price[3];
    const bq_american_settings acc{sizeof(bq_american_settings), BQ_AMERICAN_ACCURATE};
    ASSERT_EQ(bq_greeks_american_named(3, S, K, T, r, q, v, calls, named, &acc), 0);
    ASSERT_EQ(bq_greeks_american_alo(3, S, K, T, r, q, v, calls, BQ_AMERICAN_ACCURATE, alo), 0);
    ASSERT_EQ(bq_price_american(3, S, K, T, r, q, v, calls, price, nullptr, &acc), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(named[11 * i], price[i]);
        EXPECT_EQ(alo[9 * i], price[i]);
        EXPECT_EQ(named[11 * i + 1], alo[9 * i + 1]);
        EXPECT_EQ(named[11 * i + 2], alo[9 * i + 2]);
    }
    // The second row is exercised: value, delta -1, no time decay, the boundary above spot.
    EXPECT_EQ(alo[9], 40.0);
    EXPECT_EQ(alo[10], -1.0);
    EXPECT_EQ(named[11 + 4], 0.0);
    EXPECT_GT(alo[9 + 4], 60.0);
    // A NaN row stays NaN and does not disturb the others.
    const double Sn[] = {kNaN, 60};
    double out[22];
    ASSERT_EQ(bq_greeks_american_named(2, Sn, K, T, r, q, v, calls, out, &acc), 0);
    for (int j = 0; j < 11; ++j) EXPECT_TRUE(std::isnan(out[j]));
    for (int j = 0; j < 11; ++j) EXPECT_EQ(out[11 + j], named[11 + j]);
}

// Every American export over a column: a row that comes back NaN sets its own
// reason (the last such row's stays), and a call whose rows all have values
// leaves no sentence, not even one from an earlier call. The columns hold an
// ordinary put (row 0) and one row of the case (row 1).
TEST(AmericanExports, EveryNaNRowSaysWhyAndAGoodCallLeavesNoStaleError) {
    struct Row {
        const char* what;
        int32_t call;
        double S, K, T, r, q, sigma;
        const char* reason;  // nullptr: the row has a value
    };
    const Row rows[] = {
        {"ordinary put", 0, 95, 100, 0.75, 0.05, 0.01, 0.3, nullptr},
        {"put, two boundaries", 0, 100, 100, 1, -0.01, -0.02, 0.2, "two exercise boundaries"},
        {"call, two boundaries", 1, 100, 100, 1, -0.02, -0.01, 0.2, "two exercise boundaries"},
        {"spot not finite", 0, kNaN, 100, 1, 0.05, 0, 0.2, "not all finite"},
        {"volatility negative", 1, 100, 100, 1, 0.05, 0.03, -0.2, "not all finite"},
        {"never exercised early", 1, 100, 100, 1, 0.05, 0.0, 0.2, nullptr},
        {"unsolvable", 0, 100, 80, 4, 0.04, 0.07, 5.0, "does not satisfy its equation"},
    };
    const bq_american_settings fast{sizeof(bq_american_settings), BQ_AMERICAN_FAST};
    using Call = std::function<int32_t(const double*, const double*, const double*, const double*, const double*,
                                       const double*, const int32_t*, double*)>;
    struct Export {
        const char* name;
        int perRow;
        Call run;
    };
    const Export exports[] = {
        {"price", 1,
         [&](auto S, auto K, auto T, auto r, auto q, auto v, auto c, double* out) {
             return bq_price_american(2, S, K, T, r, q, v, c, out, nullptr, &fast);
         }},
        {"named", 11,
         [&](auto S, auto K, auto T, auto r, auto q, auto v, auto c, double* out) {
             return bq_greeks_american_named(2, S, K, T, r, q, v, c, out, &fast);
         }},
        {"alo", 9,
         [&](auto S, auto K, auto T, auto r, auto q, auto v, auto c, double* out) {
             return bq_greeks_american_alo(2, S, K, T, r, q, v, c, BQ_AMERICAN_FAST, out);
         }},
        {"implied volatility", 1,
         [&](auto S, auto K, auto T, auto r, auto q, auto v, auto c, double* out) {
             // The target prices: each row's own fast price where it has one, else 10.
             double price[2];
             for (int i = 0; i < 2; ++i) {
                 price[i] = bq::americanRow(c[i] == 1, S[i], K[i], T[i], r[i], q[i], v[i], AmericanSetting::fast).price;
                 if (!std::isfinite(price[i])) price[i] = 10.0;
             }
             return bq_iv_american(2, price, S, K, T, r, q, c, out, nullptr, &fast);
         }},
    };
    for (const Export& e : exports) {
        for (const Row& row : rows) {
            // The unsolvable row's implied volatility is another matter (its
            // target 10 is priced at some volatility): priced rows only there.
            const bool iv = std::string(e.name) == "implied volatility";
            if (iv && std::string(row.what) == "unsolvable") continue;
            const Row& a = rows[0];
            const double S[] = {a.S, row.S}, K[] = {a.K, row.K}, T[] = {a.T, row.T}, r[] = {a.r, row.r},
                         q[] = {a.q, row.q}, v[] = {a.sigma, row.sigma};
            const int32_t c[] = {a.call, row.call};
            double out[22];
            ASSERT_LT(bq_set_threads(-1), 0);  // a sentence from an earlier, failed call
            ASSERT_EQ(e.run(S, K, T, r, q, v, c, out), 0) << e.name << ", " << row.what;
            EXPECT_TRUE(std::isfinite(out[0])) << e.name << ", " << row.what;
            const std::string text = bq_last_error();
            const char* want = row.reason;
            // The volatility of a row without an American value is NaN for
            // the same reason; a row with negative volatility has a price
            // target and valid inputs there (volatility is the answer).
            if (iv && row.sigma < 0) want = nullptr;
            if (want) {
                EXPECT_TRUE(std::isnan(out[e.perRow])) << e.name << ", " << row.what;
                EXPECT_NE(text.find(want), std::string::npos) << e.name << ", " << row.what << ": " << text;
            } else {
                EXPECT_TRUE(std::isfinite(out[e.perRow])) << e.name << ", " << row.what;
                EXPECT_EQ(text, "") << e.name << ", " << row.what;
            }
        }
    }
    // An implied volatility outside the bounds says so.
    const double S = 100, K = 100, T = 1, r = 0.05, q = 0.0, price = 100.0;
    const int32_t call = 1;
    double iv = 0;
    ASSERT_EQ(bq_iv_american(1, &price, &S, &K, &T, &r, &q, &call, &iv, nullptr, &fast), 0);
    EXPECT_TRUE(std::isnan(iv));
    EXPECT_NE(std::string(bq_last_error()).find("not strictly between"), std::string::npos) << bq_last_error();
    // A column whose last NaN row is not its last row: that row's reason stays.
    const double S2[] = {100, 95}, K2[] = {100, 100}, T2[] = {1, 0.75}, r2[] = {-0.01, 0.05}, q2[] = {-0.02, 0.01},
                 v2[] = {0.2, 0.3};
    const int32_t puts[] = {0, 0};
    double out2[2];
    ASSERT_EQ(bq_price_american(2, S2, K2, T2, r2, q2, v2, puts, out2, nullptr, &fast), 0);
    EXPECT_TRUE(std::isnan(out2[0]));
    EXPECT_TRUE(std::isfinite(out2[1]));
    EXPECT_NE(std::string(bq_last_error()).find("two exercise boundaries"), std::string::npos) << bq_last_error();
}

// Next to the exercise boundary of low-volatility rows with a large drift the
// premium's quadrature resolves the value less well than the settings' figures
// elsewhere (the header's band: ln(S / B) under 3 sigma for a put, B the
// boundary at the row's expiry), and its spot derivatives worse. Against the
// high setting, on long-dated puts at high rates (27 years, r 8 %, q 3 %, the
// accurate setting's 6.1e-8 among them) and on pocket rows: in the band the
// price within the header's band figures, gamma within its shares (up to half
// of itself within 0.1 % of the boundary, on every setting); beyond it the
// price within the settings' own figures and theta within their accuracy of
// its equation's largest term.
TEST(AmericanAccuracy, NextToTheExerciseBoundaryAndBeyond) {
    struct Family {
        double T, r, q, sigma;
    };
    const Family families[] = {{27, 0.08, 0.03, 0.06}, {27, 0.08, 0.03, 0.09}, {25, 0.12, 0.0, 0.04},
                               {20, 0.08, 0.0, 0.02},  {30, 0.10, 0.02, 0.03}, {10, 0.12, 0.03, 0.02},
                               {5, 0.06, 0.02, 0.15},  {1, 0.08, 0.0, 0.3}};
    const double inBand[2] = {1.5e-5, 2e-6}, beyond[2] = {5e-7, 5e-8}, gammaShare[2] = {0.04, 0.005},
                 thetaShare[2] = {1e-6, 5e-8};
    double worstIn[2] = {0, 0}, worstGamma[2][2] = {};
    const double K = 100;
    for (const Family& f : families) {
        const double B = bq::americanRow(false, 1.0, K, f.T, f.r, f.q, f.sigma, AmericanSetting::high).boundary;
        ASSERT_TRUE(std::isfinite(B));
        for (double x : {1e-5, 1e-4, 3e-4, 1e-3, 3e-3, 1e-2, 0.03}) {
            const double S = B * (1.0 + x);
            if (!(std::log(S / B) < 3.0 * f.sigma)) continue;
            double h[11], o[11];
            bq::americanNamed(false, S, K, f.T, f.r, f.q, f.sigma, AmericanSetting::high, h);
            for (int st = 0; st < 2; ++st) {
                bq::americanNamed(false, S, K, f.T, f.r, f.q, f.sigma, static_cast<AmericanSetting>(st), o);
                const double e = std::fabs(o[0] - h[0]) / (std::fabs(h[0]) + 1e-6 * K);
                worstIn[st] = std::max(worstIn[st], e);
                EXPECT_LE(e, inBand[st]) << st << " T " << f.T << " sigma " << f.sigma << " S/B - 1 " << x;
                const double g = std::fabs(o[2] - h[2]) / std::fabs(h[2]);
                worstGamma[st][x < 1e-3 ? 0 : 1] = std::max(worstGamma[st][x < 1e-3 ? 0 : 1], g);
            }
        }
        for (double z : {3.0, 4.0, 6.0}) {
            const double S = B * std::exp(z * f.sigma);
            if (!(S < 2.0 * K)) continue;
            double h[11], o[11];
            bq::americanNamed(false, S, K, f.T, f.r, f.q, f.sigma, AmericanSetting::high, h);
            const double terms = std::max({std::fabs(f.r * h[0]), std::fabs((f.r - f.q) * S * h[1]),
                                           0.5 * f.sigma * f.sigma * S * S * std::fabs(h[2])});
            for (int st = 0; st < 2; ++st) {
                bq::americanNamed(false, S, K, f.T, f.r, f.q, f.sigma, static_cast<AmericanSetting>(st), o);
                EXPECT_LE(std::fabs(o[0] - h[0]), beyond[st] * (std::fabs(h[0]) + 1e-6 * K))
                    << st << " T " << f.T << " sigma " << f.sigma << " ln(S/B) " << z << " sigma";
                EXPECT_LE(std::fabs(o[4] - h[4]), thetaShare[st] * terms)
                    << st << " T " << f.T << " sigma " << f.sigma << " ln(S/B) " << z << " sigma";
            }
        }
    }
    for (int st = 0; st < 2; ++st) {
        EXPECT_LE(worstGamma[st][0], 0.6) << st;
        EXPECT_LE(worstGamma[st][1], gammaShare[st]) << st;
    }
    // The band is where the settings' own figures are missed: the accurate
    // setting's 5e-8 (6.1e-8 and more on the 27-year puts) and the fast one's 5e-7.
    EXPECT_GT(worstIn[1], 5e-8);
    EXPECT_GT(worstIn[0], 5e-7);
}

TEST(AmericanImpliedVol, RoundTripsOverGrid) {
    for (auto setting : {BQ_AMERICAN_FAST, BQ_AMERICAN_ACCURATE}) {
        const bq_american_settings st{sizeof(bq_american_settings), setting};
        for (int call = 0; call <= 1; ++call)
            for (double m : {0.8, 1.0, 1.25})
                for (double T : {0.05, 1.0, 4.0})
                    for (double sigma : {0.1, 0.4, 1.2}) {
                        const double S = 100, K = 100 * m, r = 0.04, q = 0.07;
                        const int32_t flag = call;
                        double p = 0, iv = 0, vega = 0;
                        ASSERT_EQ(bq_price_american(1, &S, &K, &T, &r, &q, &sigma, &flag, &p, nullptr, &st), 0);
                        ASSERT_EQ(bq_iv_american(1, &p, &S, &K, &T, &r, &q, &flag, &iv, &vega, &st), 0);
                        const double intrinsic = call ? std::fmax(S - K, 0) : std::fmax(K - S, 0);
                        // Where the price hardly moves with volatility it tells nothing about it.
                        if (p - intrinsic < 1e-9 * K || vega * sigma < 1e-6 * p) continue;
                        // The error the price's own rounding allows, and a floor.
                        const double tol = 1e-9 + 1e-13 * p / vega;
                        EXPECT_NEAR(iv, sigma, tol) << setting << " " << call << " " << m << " " << T << " " << sigma;
                        EXPECT_GT(vega, 0.0);
                    }
    }
    // Puts worth a hair over their exercise value (2.8e-11 and 9.4e-11): the
    // search ends on a volatility where the row is exercised, and the
    // volatility returned prices back to the target within the search's
    // tolerance on the setting asked.
    struct Flat {
        double S, T, r, q, price;
    };
    for (const Flat& f : {Flat{70.7089, 6.657534246575342, 0.09151, 0.05075, 29.291100000027846},
                          Flat{86.3269, 9.564383561643835, 0.02437, -0.01487, 13.673100000094353}})
        for (auto setting : {BQ_AMERICAN_FAST, BQ_AMERICAN_ACCURATE}) {
            const bq_american_settings st{sizeof(bq_american_settings), setting};
            const double K = 100;
            const int32_t put = 0;
            double iv = 0, back = 0;
            ASSERT_EQ(bq_iv_american(1, &f.price, &f.S, &K, &f.T, &f.r, &f.q, &put, &iv, nullptr, &st), 0);
            ASSERT_TRUE(std::isfinite(iv) && iv > 0.0) << setting << " " << f.S;
            ASSERT_EQ(bq_price_american(1, &f.S, &K, &f.T, &f.r, &f.q, &iv, &put, &back, nullptr, &st), 0);
            EXPECT_NEAR(back, f.price, 1e-11 * f.price) << setting << " " << f.S;
        }
    // Outside the bounds there is no volatility.
    const double S = 90, K = 100, T = 1, r = 0.05, q = 0;
    const int32_t put = 0;
    for (double p : {9.0, 10.0, 100.0, kNaN}) {
        double iv = 0;
        ASSERT_EQ(bq_iv_american(1, &p, &S, &K, &T, &r, &q, &put, &iv, nullptr, nullptr), 0);
        EXPECT_TRUE(std::isnan(iv)) << p;
    }
}

// The volatility does not depend on whether the vega is asked for: the
// polish takes the same steps either way (its slope is the implicit vega over
// its own first solve, which is also the vega returned). Rows of the grid
// whose price moves with the volatility, both settings.
TEST(AmericanImpliedVol, SameVolatilityWithAndWithoutVega) {
    int compared = 0;
    for (auto setting : {BQ_AMERICAN_FAST, BQ_AMERICAN_ACCURATE}) {
        const bq_american_settings st{sizeof(bq_american_settings), setting};
        for (const Case& c : grid()) {
            if (c.T < 0.1) continue;
            const int32_t flag = c.call;
            double p = 0;
            ASSERT_EQ(bq_price_american(1, &c.S, &c.K, &c.T, &c.r, &c.q, &c.sigma, &flag, &p, nullptr, &st), 0);
            double with = 0, vega = 0, without = 0;
            ASSERT_EQ(bq_iv_american(1, &p, &c.S, &c.K, &c.T, &c.r, &c.q, &flag, &with, &vega, &st), 0);
            ASSERT_EQ(bq_iv_american(1, &p, &c.S, &c.K, &c.T, &c.r, &c.q, &flag, &without, nullptr, &st), 0);
            if (!std::isfinite(with) || !(vega * c.sigma > 1e-4 * p)) continue;
            ++compared;
            EXPECT_EQ(with, without) << setting << " " << c.call << " " << c.S << " " << c.T << " " << c.r << " "
                                     << c.q << " " << c.sigma;
        }
    }
    EXPECT_GT(compared, 100);
}

}  // namespace
