/*
 * Checks the made-up market data: the missing call or put filled in by parity, bid and ask placed
 * around a price, reproducible daily bars, and a rolling variance. Expected values are mostly
 * recomputed here from the formulas, so changing a constant in the library means changing it here
 * as well.
 */
#include <bq_data/synthetic.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace bq::data;

namespace {
Quote q(bool call, double strike, double price) {
    return Quote{.underlying = "X", .expiry = "2026-06-19", .strike = strike, .call = call, .american = true,
                 .price = price, .spot = 105, .T = 0.5, .r = 0.04, .q = 0};
}
}  // namespace

TEST(Synthetic, MissingSideByParity) {
    auto out = completeSyntheticChain({q(true, 100, 8), q(true, 100, 9)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].call);
    EXPECT_EQ(out[0].price, 8);  // the first of a side wins
    EXPECT_FALSE(out[1].call);
    // Put = call - (spot - strike * exp(-rT)); with rT = 0.02 this is 8 - (105 - 98.0199) =
    // 1.0199.
    EXPECT_NEAR(out[1].price, 8 - (105 - 100 * std::exp(-0.02)), 1e-12);
    EXPECT_NEAR(out[1].price, 1.0199, 1e-4);
    EXPECT_TRUE(out[1].bid && out[1].ask);
    // a put below intrinsic + 0.01 is raised to it
    auto deep = completeSyntheticChain({q(true, 150, 0.01)});
    // Parity alone would give 0.01 - (105 - 147.0298) = 42.04, under the floor of 150 - 105 +
    // 0.01.
    EXPECT_NEAR(deep[1].price, 45.01, 1e-12);
    // T agreeing to six decimals shares a group
    Quote a = q(true, 100, 8), b = q(false, 100, 2);
    b.T = 0.5000004;
    // Call and put complete each other; in separate groups each would gain a partner and the
    // result would hold four quotes.
    EXPECT_EQ(completeSyntheticChain({a, b}).size(), 2u);
}

TEST(Synthetic, Spreads) {
    Quote base = q(true, 200, 2.0);
    base.T = 30;
    auto s = withSpread(base, 2.0, true);
    EXPECT_NEAR(*s.bid, 1.95, 1e-12);
    EXPECT_NEAR(*s.ask, 2.05, 1e-12);
    auto tiny = withSpread(base, 0.02, false);
    // The bid stops at zero where the spread is wider than the price allows.
    EXPECT_EQ(*tiny.bid, 0.0);
    EXPECT_GE(*tiny.ask, 0.05 - 1e-12);
    Quote withBid = base;
    // A bid already present is kept, and only the missing ask is computed.
    withBid.bid = 1.1;
    auto kept = withSpread(withBid, 2.0, true);
    EXPECT_EQ(*kept.bid, 1.1);
    EXPECT_NEAR(*kept.ask, 2.05, 1e-12);
    // The sum comes to about 0.1129, so the lower bound of 0.1 does not take effect here.
    EXPECT_NEAR(syntheticHalfSpread(base, 10), std::max(0.1, 0.05 + 0.006 * 10 * (1 + 1.5 / std::sqrt(30 * 365.0)) + 0.002), 1e-15);
}

TEST(Synthetic, Bars) {
    auto a = syntheticBars();
    auto b = syntheticBars();
    ASSERT_EQ(a.size(), 260u);
    EXPECT_EQ(a.close, b.close);
    EXPECT_NE(syntheticBars({.seed = 12}).close, a.close);
    EXPECT_EQ(a.time[0], 1764547200000.0);  // 2025-12-01T00:00:00Z
    EXPECT_EQ(a.time[1] - a.time[0], 86'400'000.0);
    EXPECT_EQ(a.open[0], 412.5);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Half a cent of slack leaves room for prices rounded to cents.
        EXPECT_LE(a.low[i], std::min(a.open[i], a.close[i]) + 0.005);
        EXPECT_GE(a.high[i], std::max(a.open[i], a.close[i]) - 0.005);
        EXPECT_GE(a.volume[i], 600000);
        EXPECT_LE(a.volume[i], 1600000);
        if (i) {
            EXPECT_EQ(a.open[i], a.close[i - 1]);
        }
    }
    // the first state after seed 11 drives the first draw
    const double u1 = ((1103515245ull * 11 + 12345) % 2147483648ull + 1) / 2147483649.0;
    // The second state feeds the cosine of the Box-Muller transform. Adding 1 and dividing by 2^31
    // + 1 keeps draws strictly between 0 and 1, so the logarithm never sees zero.
    const std::uint64_t s2 = (1103515245ull * ((1103515245ull * 11 + 12345) % 2147483648ull) + 12345) % 2147483648ull;
    const double z = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * (s2 + 1) / 2147483649.0);
    EXPECT_EQ(a.close[0], std::round(std::exp(0.012 * z + 0.0003) * 412.5 * 100) / 100);
    EXPECT_EQ(syntheticBars({.n = 0}).size(), 0u);
}

TEST(Synthetic, RollingVariance) {
    // The window is 20 values, so 19 give no result at all.
    auto v19 = float64RollingVariance(std::vector<double>(19, 3.0));
    for (double x : v19) EXPECT_TRUE(std::isnan(x));
    auto eq = float64RollingVariance(std::vector<double>(20, 3.0));
    EXPECT_EQ(eq[19], 0.0);
    std::vector<double> ramp;
    for (int i = 1; i <= 20; ++i) ramp.push_back(i);
    // The variance divides by n: (20 * 20 - 1) / 12 = 33.25, where dividing by n - 1 would give
    // 35.
    EXPECT_EQ(float64RollingVariance(ramp)[19], 33.25);
}
