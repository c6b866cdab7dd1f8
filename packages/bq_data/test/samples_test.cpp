/*
 * Pins the sample generators to exact numbers, so a change in the random sequence, the rounding or
 * the row layout shows up as a failure. The seeded generator comes first, then the grids and
 * prices, then a full synthetic quote table.
 */
#include <bq_data/samples.h>

#include <gtest/gtest.h>

using namespace bq::data;

TEST(Samples, Generator) {
    SampleRng a(20261204);
    EXPECT_EQ(a.next(), 0.4300469992962172);
    EXPECT_EQ(a.next(), 0.7987158389750084);
    EXPECT_EQ(a.next(), 0.8122676869968583);
    SampleRng b(8);
    EXPECT_EQ(b.next(), 0.00017982302250324099);
    // Each call advances its generator, so two with equal seeds are needed to compare the
    // arguments 100 and 0 on the same draws.
    SampleRng c(20261204), d(20261204);
    EXPECT_EQ(samples::ints(c, 100, 4), (std::vector<std::int64_t>{2207, 4013, 4080, 4870}));
    EXPECT_EQ(samples::ints(d, 0, 4), (std::vector<std::int64_t>{2150, 3993, 4061, 4867}));
}

TEST(Samples, GridsAndPrices) {
    auto g = samples::lin(32, 80, 120);
    EXPECT_EQ(samples::roundTo(g[1], 2), 81.29);
    EXPECT_EQ(samples::roundTo(g[30], 2), 118.71);
    EXPECT_EQ(g[31], 120);
    // The step is 0.95 / 31, so index 2 holds 0.05 + 0.06129, which rounds to 0.1113.
    EXPECT_EQ(samples::roundTo(samples::lin(32, 0.05, 1)[2], 4), 0.1113);
    EXPECT_EQ(samples::roundTo(samples::bs76(true, 100, 100, 0.25, 0.18), 6), 3.589282);
    EXPECT_EQ(samples::erf(0), 0);
    EXPECT_EQ(samples::erf(-0.7), -samples::erf(0.7));
    auto e = samples::eventChain(0.00821917808219178, 0.2);
    EXPECT_EQ(e["C"]["594"], 7.965);
    EXPECT_EQ(e["C"]["600"], 4.34);
    EXPECT_EQ(e["C"]["606"], 2.003);
    auto v = samples::ivixTerm(0.1);
    EXPECT_EQ(v["K"].size(), 41u);
    EXPECT_EQ(v["K"][0], 4800);
    EXPECT_EQ(v["K"][40], 7200);
}

TEST(Samples, SyntheticQuotes) {
    auto t = samples::syntheticQuotes("C", 7430, 3, 0.6);
    ASSERT_EQ(t["ts"].size(), 2160u);
    EXPECT_EQ(t["ts"][0], 1796230800000000000LL);
    EXPECT_EQ(t["strike"][0], 7175);
    EXPECT_EQ(t["bid"][0], 224.95);
    EXPECT_EQ(t["ask"][0], 225.05);
    EXPECT_EQ(t["contract"][0], "SPXW261202C07175000");
    EXPECT_EQ(t["spot"][0], 7400);
    EXPECT_EQ(t["snap"][0], "synthetic:SPX:20261202:1796230800");
    // Blocks hold 180 rows with strikes 5 apart from 7175, so the planted row is 540 + 51 = 591;
    // its bid and ask lie 0.05 either side of 0.6.
    const std::size_t planted = 3 * 180 + (7430 - 7175) / 5;
    EXPECT_EQ(t["strike"][planted], 7430);
    EXPECT_EQ(t["bid"][planted], 0.55);
    EXPECT_EQ(t["ask"][planted], 0.65);
}
