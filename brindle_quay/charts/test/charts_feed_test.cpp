// The synthetic market feed of the charts screen: calendars, bars, quotes,
// seeded fills, live ticks and sample drawings, all reproducible from the seed.
#include <bq_charts_screen/synthetic_feed.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace bq::app;

namespace {

double utcMs(int y, int m, int d, int hh, int mm) {
    return static_cast<double>(bq_charts::daysFromCivil(y, m, d)) * 86'400'000.0 + hh * 3'600'000.0 + mm * 60'000.0;
}

struct Loaded {
    BqBars bars;
    BqValues ask, bid, pnl;
    std::unique_ptr<BqMarkers> fills;
    SyntheticFeed feed;
    DemoPosition pos;
    explicit Loaded(DemoSet set) {
        fills = std::make_unique<BqMarkers>(bars, QStringLiteral("Fills"));
        feed.reseed();
        feed.fill(bars, set, ask, bid);
        pos = seedFills(bars, *fills, pnl);
    }
};

}  // namespace

// One row per set: the calendar's first and last bar, the count and the
// fill period with its phases.
TEST(ChartsFeed, SetsCalendarsAndFillPhases) {
    struct Row {
        DemoSet set;
        std::int64_t bars;
        double first;
        int lastY, lastM, lastD;
        std::int64_t period, buy, sell;
    };
    const Row rows[] = {
        {DemoSet::daily, 504, utcMs(2024, 12, 2, 21, 0), 2026, 11, 5, 40, 13, 33},
        {DemoSet::minutes, 3900, utcMs(2026, 11, 17, 14, 30), 2026, 11, 30, 162, 54, 135},
        {DemoSet::million, 1'000'000, utcMs(2016, 6, 6, 13, 30), 0, 0, 0, 41666, 13888, 34721},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(demoSetName(r.set).toStdString());
        Loaded l(r.set);
        ASSERT_EQ(l.bars.length(), r.bars);
        EXPECT_EQ(l.bars.time(0), r.first);
        EXPECT_EQ(l.bars.open()[0], 412.5);
        if (r.lastY) {
            const BqCivil c = bq_charts::civil(static_cast<std::int64_t>(l.bars.time(r.bars - 1)));
            EXPECT_EQ(c.year * 10000 + c.month * 100 + c.day, r.lastY * 10000 + r.lastM * 100 + r.lastD);
        }
        // The first buy at the buy phase, the first sell at the sell phase.
        ASSERT_GE(l.fills->markers.size(), 3u);
        EXPECT_EQ(l.fills->markers[0].time, l.bars.time(r.buy));
        EXPECT_EQ(l.fills->markers[0].label, QStringLiteral("B 100"));
        EXPECT_EQ(l.fills->markers[1].time, l.bars.time(r.sell));
        EXPECT_EQ(l.fills->markers[1].kind, BqMarkerKind::sell);
        EXPECT_EQ(l.fills->markers[2].time, l.bars.time(r.period + r.buy));
        // The signal marker closes the list, 25 bars from the end.
        EXPECT_EQ(l.fills->markers.back().label, QStringLiteral("Signal"));
        EXPECT_EQ(l.fills->markers.back().time, l.bars.time(r.bars - 25));
        EXPECT_FALSE(l.fills->markers.back().price.has_value());
        // P&L: NaN before the first buy, then defined.
        for (std::int64_t j = 0; j < r.buy; ++j) ASSERT_TRUE(std::isnan(l.pnl.at(j))) << j;
        EXPECT_EQ(l.pnl.at(r.buy), 0.0);
        EXPECT_TRUE(std::isfinite(l.pnl.at(r.bars - 1)));
        // The half-spread is at least a cent: bid below ask everywhere.
        for (std::int64_t k = 0; k < r.bars; ++k)
            ASSERT_GE(l.ask.at(k) - l.bid.at(k), 0.02 - 1e-9) << k;
        EXPECT_EQ(l.feed.lastPrice, l.bars.close()[r.bars - 1]);
    }
}

// The first daily bar worked out by hand from the generator.
TEST(ChartsFeed, FirstDailyBarFixture) {
    Loaded l(DemoSet::daily);
    EXPECT_NEAR(l.bars.open()[0], 412.5, 1e-9);
    EXPECT_NEAR(l.bars.high()[0], 413.27, 1e-9);
    EXPECT_NEAR(l.bars.low()[0], 408.86, 1e-9);
    EXPECT_NEAR(l.bars.close()[0], 409.15, 1e-9);
    EXPECT_EQ(l.bars.volume()[0], 847467);
    // Every bar opens at the previous close.
    for (std::int64_t j = 1; j < l.bars.length(); ++j) ASSERT_EQ(l.bars.open()[j], l.bars.close()[j - 1]);
}

TEST(ChartsFeed, TwoLoadsAreIdentical) {
    Loaded a(DemoSet::minutes), b(DemoSet::minutes);
    for (std::int64_t j = 0; j < a.bars.length(); ++j) {
        ASSERT_EQ(a.bars.close()[j], b.bars.close()[j]);
        ASSERT_EQ(a.bars.volume()[j], b.bars.volume()[j]);
        ASSERT_EQ(a.bid.at(j), b.bid.at(j));
        ASSERT_EQ(a.ask.at(j), b.ask.at(j));
        ASSERT_TRUE(a.pnl.at(j) == b.pnl.at(j) || (std::isnan(a.pnl.at(j)) && std::isnan(b.pnl.at(j))));
    }
    ASSERT_EQ(a.fills->markers.size(), b.fills->markers.size());
    EXPECT_EQ(a.feed.x, b.feed.x);
    EXPECT_EQ(a.feed.nextPrice(), b.feed.nextPrice());
}

TEST(ChartsFeed, GeneratorRule) {
    SyntheticFeed f;
    f.reseed();
    const double u = f.u();
    const std::uint32_t x = (11u * 1103515245u + 12345u) & 0x7fffffffu;
    EXPECT_EQ(f.x, x);
    EXPECT_DOUBLE_EQ(u, (x + 1.0) / 2147483649.0);
    EXPECT_DOUBLE_EQ(cent(409.1512), 409.15);
    EXPECT_DOUBLE_EQ(cent(-2.346), -2.35);
}

// Streaming folds 59 trades into the last bar and opens a new one at the
// 60th frame, one timeline step later (a day on the daily set).
TEST(ChartsFeed, LiveTicksOpenABarEverySixtyFrames) {
    Loaded l(DemoSet::daily);
    const std::int64_t n = l.bars.length();
    const double last = l.bars.time(n - 1);
    int frames = 0;
    for (int i = 0; i < 59; ++i) liveTick(l.feed, l.bars, l.bid, l.ask, l.pnl, l.pos, frames);
    EXPECT_EQ(l.bars.length(), n);
    EXPECT_EQ(frames, 59);
    EXPECT_EQ(l.bars.close()[n - 1], l.feed.lastPrice);
    liveTick(l.feed, l.bars, l.bid, l.ask, l.pnl, l.pos, frames);
    ASSERT_EQ(l.bars.length(), n + 1);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(l.bars.time(n), last + 86'400'000);
    EXPECT_EQ(l.bid.length(), n + 1);
    EXPECT_LT(l.bid.at(n), l.ask.at(n));
    EXPECT_GE(l.ask.at(n) - l.bid.at(n), 0.02 - 1e-9);
    const double expected = l.pos.realized + (l.feed.lastPrice - l.pos.entry) * l.pos.quantity;
    EXPECT_DOUBLE_EQ(l.pnl.at(n), expected);
}

TEST(ChartsFeed, FewBarsNoSignalAndNoDrawings) {
    BqBars bars;
    std::vector<double> t, o;
    for (int i = 0; i < 60; ++i) {
        t.push_back(1.7e12 + i * 60'000.0);
        o.push_back(100 + i);
    }
    bars.load(t, o, o, o, o);
    BqMarkers fills(bars, QStringLiteral("Fills"));
    BqValues pnl;
    seedFills(bars, fills, pnl);
    for (const BqMarker& m : fills.markers) EXPECT_NE(m.kind, BqMarkerKind::signal);
    EXPECT_TRUE(demoDrawings(bars).empty());
}

TEST(ChartsFeed, SampleDrawings) {
    Loaded l(DemoSet::daily);
    const std::vector<BqDrawing> d = demoDrawings(l.bars);
    ASSERT_EQ(d.size(), 5u);
    const std::int64_t n = l.bars.length();
    EXPECT_EQ(d[0].kind, BqDrawKind::fib);
    EXPECT_EQ(d[0].color, 2);
    ASSERT_TRUE(d[0].b.has_value());
    EXPECT_LT(d[0].a.t, d[0].b->t);
    // The retracement spans the lowest low and the highest high of its window.
    double lo = 1e300, hi = -1e300;
    for (std::int64_t i = n - 300; i <= n - 41; ++i) {
        lo = std::min(lo, l.bars.low()[i]);
        hi = std::max(hi, l.bars.high()[i]);
    }
    EXPECT_EQ(std::min(d[0].a.p, d[0].b->p), lo);
    EXPECT_EQ(std::max(d[0].a.p, d[0].b->p), hi);
    EXPECT_EQ(d[1].kind, BqDrawKind::trend);
    EXPECT_TRUE(d[1].extend);
    EXPECT_EQ(d[1].a, (BqAnchor{l.bars.time(n - 120), l.bars.high()[n - 120]}));
    EXPECT_EQ(d[2].kind, BqDrawKind::hline);
    EXPECT_EQ(d[2].a.p, l.bars.close()[n - 60]);
    EXPECT_FALSE(d[2].b.has_value());
    EXPECT_EQ(d[3].kind, BqDrawKind::rect);
    EXPECT_EQ(d[3].b->p, l.bars.low()[n - 55] - 0.5);
    EXPECT_EQ(d[4].kind, BqDrawKind::text);
    EXPECT_EQ(d[4].text, QStringLiteral("Range before the break"));
    for (const BqDrawing& x : d) EXPECT_EQ(x.pane, QStringLiteral("price"));
}
