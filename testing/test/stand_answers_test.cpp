// The stand-in service computes its answers from the request: σ solves that
// invert the prices they are given, American values from a lattice, fits
// that recover the parameters their quotes were made with, indicators of the
// ticks sent, and a scan that finds the one quote planted off its smile.
#include <bq_data/samples.h>
#include <bq_testing/stand_console_modules.h>
#include <bq_testing/stand_pricer.h>

#include <gtest/gtest.h>

#include <cmath>

using bq::testing::PricerStandIn;
using Json = nlohmann::ordered_json;

namespace {
double ncdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double bsSpot(bool call, double S, double K, double T, double r, double q, double s) {
    const double v = s * std::sqrt(T);
    const double d1 = (std::log(S / K) + (r - q) * T + 0.5 * v * v) / v, d2 = d1 - v;
    return call ? S * std::exp(-q * T) * ncdf(d1) - K * std::exp(-r * T) * ncdf(d2)
                : K * std::exp(-r * T) * ncdf(-d2) - S * std::exp(-q * T) * ncdf(-d1);
}
}  // namespace

TEST(StandInAnswers, SigmaSolvesInvertTheGivenPrice) {
    // European from spot: the σ whose price is the one sent, whatever it is.
    struct Case {
        double S, K, T, r, q, sigma;
        bool call;
    };
    const Case cases[] = {{100, 105, 0.5, 0.04, 0.01, 0.222955, true}, {100, 90, 0.25, 0.03, 0.0, 0.35, false},
                          {6000, 6200, 0.1, 0.045, 0.012, 0.14, true}};
    for (const Case& c : cases) {
        const double price = bsSpot(c.call, c.S, c.K, c.T, c.r, c.q, c.sigma);
        const Json body = {{"S", {c.S}}, {"K", {c.K}}, {"T", {c.T}}, {"r", {c.r}}, {"q", {c.q}}, {"price", {price}},
                           {"is_call", {c.call ? 1 : 0}}};
        const Json a = PricerStandIn::impliedVol(body, false);
        EXPECT_NEAR(a["sigma"][0].get<double>(), c.sigma, 1e-9) << c.K;
    }
    // A price below the exercise value has no σ.
    const Json below = {{"S", {100}}, {"K", {80}}, {"T", {0.5}}, {"r", {0.0}}, {"q", {0.0}}, {"price", {10.0}}, {"is_call", {1}}};
    EXPECT_TRUE(PricerStandIn::impliedVol(below, false)["sigma"][0].is_null());
    // American: the σ at which the lattice's price is the one sent.
    const Json priced = PricerStandIn::americanPrice({{"S", {100}}, {"K", {105}}, {"T", {0.5}}, {"r", {0.04}}, {"q", {0.01}},
                                                      {"sigma", {0.3}}, {"is_call", {0}}});
    const Json iv = PricerStandIn::impliedVol({{"S", {100}}, {"K", {105}}, {"T", {0.5}}, {"r", {0.04}}, {"q", {0.01}},
                                               {"price", priced["price"]}, {"is_call", {0}}},
                                              true);
    EXPECT_NEAR(iv["sigma"][0].get<double>(), 0.3, 2e-3);
}

TEST(StandInAnswers, AmericanValuesCarryTheEarlyExercisePremium) {
    // The sample's put: about 8.916 on a fine lattice, above its European 8.787.
    const Json sample = PricerStandIn::sampleAmerican();
    const double american = sample["greeks"]["price"][0].get<double>();
    EXPECT_NEAR(american, 8.916, 0.006);
    EXPECT_GT(american, bsSpot(false, 100, 105, 0.5, 0.04, 0.01, 0.24) + 0.1);
    // A batch row: American Greeks from the lattice, European ones by the closed form.
    const Json body = {{"S", {100, 100}}, {"K", {110, 110}}, {"T", {1.0, 1.0}}, {"r", {0.05, 0.05}}, {"q", {0.0, 0.0}},
                       {"sigma", {0.25, 0.25}}, {"kind", {0, 0}}, {"american", true}};
    const Json g = PricerStandIn::greeks(body)["greeks"];
    const double exercise = 10;
    EXPECT_GT(g["price"][0].get<double>(), bsSpot(false, 100, 110, 1, 0.05, 0, 0.25));
    EXPECT_GT(g["price"][0].get<double>(), exercise);
    EXPECT_LT(g["delta"][0].get<double>(), 0);
    EXPECT_GT(g["gamma"][0].get<double>(), 0);
    EXPECT_GT(g["vega"][0].get<double>(), 0);
    // A call without dividends is never exercised early: its lattice value is the European one.
    const Json call = PricerStandIn::greeks({{"S", {100}}, {"K", {100}}, {"T", {0.5}}, {"r", {0.03}}, {"q", {0.0}},
                                            {"sigma", {0.2}}, {"kind", {1}}, {"american", true}})["greeks"];
    EXPECT_NEAR(call["price"][0].get<double>(), bsSpot(true, 100, 100, 0.5, 0.03, 0, 0.2), 0.01);
}

TEST(StandInAnswers, SabrFitRecoversItsParameters) {
    // Quotes made by the fitted model itself come back with their parameters.
    const double F = 100, T = 0.5, alpha = 0.25, rho = -0.4, nu = 0.9;
    Json K = Json::array(), iv = Json::array(), mat = Json::array();
    auto hagan = [&](double k) {
        const double z = nu / alpha * std::log(F / k);
        const double x = std::log((std::sqrt(1 - 2 * rho * z + z * z) + z - rho) / (1 - rho));
        const double corr = 1 + (rho * nu * alpha / 4 + (2 - 3 * rho * rho) * nu * nu / 24) * T;
        return std::fabs(z) < 1e-9 ? alpha * corr : alpha * z / x * corr;
    };
    for (double k = 80; k <= 120; k += 5) {
        K.push_back(k);
        iv.push_back(hagan(k));
        mat.push_back(0);
    }
    const Json a = bq::testing::calibrateSabr({{"T", {T}}, {"F", {F}}, {"mat_idx", mat}, {"K", K}, {"iv_mkt", iv}, {"beta", 1.0}});
    ASSERT_EQ(a["params"].size(), 1u);
    EXPECT_NEAR(a["params"][0][0].get<double>(), alpha, 1e-3);
    EXPECT_NEAR(a["params"][0][1].get<double>(), rho, 1e-2);
    EXPECT_NEAR(a["params"][0][2].get<double>(), nu, 1e-2);
    EXPECT_EQ(a["n"], 9);
}

TEST(StandInAnswers, IndicatorsOfTheTicksSent) {
    const Json body = {{"indicator", "sma"}, {"inputs", {{"close", {100, 102, 104, 106, 108}}}}, {"scale", 100}, {"params", {{"w", 3}}}};
    const Json a = bq::testing::computeIndicator(body);
    ASSERT_EQ(a["outputs"].size(), 1u);
    EXPECT_TRUE(a["outputs"][0][1].is_null());
    EXPECT_DOUBLE_EQ(a["outputs"][0][2].get<double>(), 1.02);
    EXPECT_DOUBLE_EQ(a["outputs"][0][4].get<double>(), 1.06);
    EXPECT_EQ(a["lookback"], 2);
    // Bands around the average, and a refusal of a name it does not know.
    const Json bands = bq::testing::computeIndicator({{"indicator", "bbands"}, {"inputs", {{"close", {1, 2, 3, 4}}}}, {"params", {{"w", 4}}}});
    EXPECT_NEAR(bands["outputs"][1][3].get<double>(), 2.5, 1e-12);
    EXPECT_NEAR(bands["outputs"][0][3].get<double>() - 2.5, 2 * std::sqrt(1.25), 1e-12);
    EXPECT_TRUE(bq::testing::computeIndicator({{"indicator", "nope"}, {"inputs", {{"close", {1}}}}}).contains("error"));
}

TEST(StandInAnswers, TheScanFlagsThePlantedQuote) {
    // 0.60 added to the 7430 call's mid at the fourth snapshot only.
    const Json quotes = bq::data::samples::syntheticQuotes("C", 7430, 3, 0.6);
    const Json a = bq::testing::scanQuotes({{"quotes", quotes}});
    ASSERT_TRUE(a["flags"].is_array());
    const std::string plantedSnap = quotes["snap"][2 * 90 * 3].get<std::string>();
    int flagged = 0, plantedFlagged = 0, elsewhere = 0, elsewhereRows = 0;
    double worst = 0;
    std::string worstAt;
    for (const Json& f : a["flags"]) {
        // The quote furthest off its smile, in half-spreads.
        const double off = std::fabs(f["iv"].get<double>() - f["loo_iv"].get<double>()) / f["half_spread_iv"].get<double>();
        if (off > worst) worst = off, worstAt = f["snap"].get<std::string>() + " " + f["right"].get<std::string>() + std::to_string(f["strike"].get<int>());
        if (f["snap"] != plantedSnap) ++elsewhereRows;
        if (!f["flag_loo"].get<bool>()) continue;
        ++flagged;
        if (f["snap"] != plantedSnap) ++elsewhere;
        if (f["snap"] == plantedSnap && f["strike"] == 7430 && f["right"] == "C") ++plantedFlagged;
    }
    EXPECT_EQ(plantedFlagged, 1);
    EXPECT_EQ(worstAt, plantedSnap + " C7430");
    // The snapshots without the planted quote are clean: tick rounding puts
    // at most one quote in twenty just past its half-spread there.
    EXPECT_LE(elsewhere * 20, elsewhereRows) << elsewhere << " of " << elsewhereRows << ", " << flagged << " in all";
    EXPECT_EQ(a["n_fitted"].get<std::size_t>(), a["flags"].size());
}

TEST(StandInAnswers, ReplayAttributionAddsUp) {
    const Json a = bq::testing::replayStrategy(
        {{"synthetic", {{"sym", "SPX"}, {"days", 3}, {"seed", 7}}}, {"strategy", {{"name", "iron_condor"}, {"params", Json::object()}}}, {"fill", {{"kind", "natural"}}}});
    ASSERT_EQ(a["positions"].size(), 3u);
    const Json& t = a["attribution"]["totals"];
    double buckets = 0;
    for (const Json& b : a["attribution"]["buckets"]) buckets += t[b.get<std::string>()].get<double>();
    // The buckets explain the gross P/L; costs take the rest.
    EXPECT_NEAR(buckets - t["spread_cost"].get<double>() - t["commission"].get<double>(), t["realized_pnl"].get<double>(), 1e-6);
    double perPosition = 0;
    for (const Json& p : a["per_position"]) perPosition += p["realized_pnl"].get<double>();
    EXPECT_NEAR(perPosition, t["realized_pnl"].get<double>(), 1e-9);
    // The same request gives the same replay; another seed another one.
    EXPECT_EQ(a, bq::testing::replayStrategy({{"synthetic", {{"sym", "SPX"}, {"days", 3}, {"seed", 7}}},
                                              {"strategy", {{"name", "iron_condor"}, {"params", Json::object()}}},
                                              {"fill", {{"kind", "natural"}}}}));
    EXPECT_TRUE(bq::testing::replayStrategy({{"strategy", {{"name", "martingale"}}}}).contains("error"));
}
