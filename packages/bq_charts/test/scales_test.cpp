/*
 * Checks the arithmetic behind the axes without painting: price ticks and ranges, zooming and
 * panning in time, and the text of dates and numbers. Scales are filled in by hand and the results
 * compared with figures that can be worked out on paper. Empty, flat and NaN input is mixed in,
 * since it must still give a usable scale or label.
 */
#include <bq_charts/scales.h>

#include <gtest/gtest.h>

using namespace bq_charts;

TEST(Scales, NiceStep) {
    // Steps round up, so 2.4 gives 2.5 and 3 gives 5; zero, negative and NaN input fall back to 1.
    struct {
        double x, step;
    } cases[] = {{0.7, 1}, {3, 5}, {2.4, 2.5}, {7, 10}, {0, 1}, {NAN, 1}, {100, 100}, {-3, 1}};
    for (auto c : cases) EXPECT_DOUBLE_EQ(niceStep(c.x), c.step) << c.x;
}

TEST(Scales, PriceTicks) {
    std::vector<double> out;
    BqPriceScale lin;
    lin.lo = 0, lin.hi = 100, lin.height = 300;
    // The step is returned and out gets the prices: 300 px at 30 px a tick allows 10 gaps, hence
    // 11 ticks.
    EXPECT_EQ(priceTicks(lin, out, 30), 10);
    ASSERT_EQ(out.size(), 11u);
    EXPECT_DOUBLE_EQ(out.back(), 100);
    BqPriceScale lg;
    lg.mode = BqScaleMode::log;
    lg.lo = 1, lg.hi = 10000, lg.height = 300;
    // Decades have no common step, so 0 is returned.
    EXPECT_EQ(priceTicks(lg, out, 30), 0);
    EXPECT_EQ(out, (std::vector<double>{1, 10, 100, 1000, 10000}));
    lg.lo = 90, lg.hi = 110;
    EXPECT_EQ(priceTicks(lg, out, 30), 2);
    ASSERT_FALSE(out.empty());
    EXPECT_DOUBLE_EQ(out[0], 90);
    // Equal steps shrink upwards on a log scale: 90 to 92 takes about 33 px, 108 to 110 about 27,
    // so each gap is checked.
    for (std::size_t i = 1; i < out.size(); ++i) EXPECT_GE(std::fabs(lg.yOf(out[i - 1]) - lg.yOf(out[i])), 30);
    BqPriceScale pc;
    pc.mode = BqScaleMode::percent;
    pc.base = 200, pc.lo = 190, pc.hi = 210, pc.height = 120;
    // The step is in percent of base while out holds prices: 2.5 % of 200 is 5.
    EXPECT_EQ(priceTicks(pc, out, 30), 2.5);
    ASSERT_EQ(out.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[static_cast<std::size_t>(i)], 190 + 5 * i, 1e-9);
}

TEST(Scales, FitTo) {
    BqPriceScale s;
    s.top = 0.1, s.bottom = 0.1;
    s.fitTo(5, 5);
    EXPECT_LT(s.lo, 5);
    EXPECT_GT(s.hi, 5);
    // A flat range is first widened to about 0.01, then divided by the 0.8 the margins leave.
    EXPECT_NEAR(s.hi - s.lo, (0.01 + 2e-9) / 0.8, 1e-12);
    BqPriceScale m;
    m.top = 0.1, m.bottom = 0.1, m.min = 0;
    m.fitTo(10, 20);
    // min pins the bottom to 0; the margin alone would give 8.75.
    EXPECT_EQ(m.lo, 0);
    EXPECT_DOUBLE_EQ(m.hi, 20 + 0.1 * 10 / 0.8);
    BqPriceScale w;
    w.top = 0.5, w.bottom = 0.47;
    w.fitTo(0, 1);
    // Margins of 0.97 leave only 0.03 for the data, so the divisor is held at 0.05 and the span is
    // 20.4.
    EXPECT_DOUBLE_EQ(w.hi - w.lo, 1 + 0.97 / 0.05);
    BqPriceScale n;
    n.fitTo(NAN, INFINITY);
    EXPECT_LT(n.lo, 0);
    EXPECT_GT(n.hi, 1);
}

TEST(Scales, TimeScaleOps) {
    BqTimeScale t;
    EXPECT_EQ(t.visible(0), std::make_pair(std::int64_t(0), std::int64_t(-1)));
    t.fit(0);
    EXPECT_EQ(t.spacing, 8);
    t.width = 800;
    t.fit(1000);
    EXPECT_DOUBLE_EQ(t.spacing, 800.0 / 1004);
    t.spacing = 10;
    t.rightEdge = 500;
    const double before = 500 - (800 - 300) / 10.0;  // bar at x = 300
    // Zooming keeps the bar under the given x, here bar 450, in place; spacing stops at 80 and
    // 0.0001.
    t.zoom(2, 300);
    EXPECT_DOUBLE_EQ(t.rightEdge - (800 - 300) / t.spacing, before);
    t.zoom(100, 300);
    EXPECT_EQ(t.spacing, 80);
    t.zoom(1e-12, 300);
    EXPECT_EQ(t.spacing, 0.0001);
    t.spacing = 10;
    t.rightEdge = 500;
    t.pan(1e6);
    t.clamp(1000);
    EXPECT_DOUBLE_EQ(t.rightEdge, 40 - 1);  // half a screen is 40 bars
}

TEST(Scales, TimeTicksOfOneSession) {
    BqBars bars;
    const double open = static_cast<double>((daysFromCivil(2025, 1, 14) * 86400 + 14 * 3600 + 30 * 60) * 1000LL);
    for (int i = 0; i < 390; ++i) bars.put(open + i * 60000.0, 1, 1, 1, 1);
    BqTimeScale ts;
    ts.width = 920;
    ts.fit(390);
    std::vector<BqTimeTick> ticks;
    timeTicks(bars, ts, ticks);
    std::vector<QString> labels;
    for (const auto& t : ticks) labels.push_back(timeLabel(bars.local(t.index), 2, true));
    // Labelled as clock times despite the first tick's weight of 10. 10:00 is absent: at 920 / 394
    // px a bar it lies just 70 px from 09:30.
    EXPECT_EQ(ticks[0].weight, 10);
    EXPECT_EQ(labels, (std::vector<QString>{"09:30", "11:00", "12:00", "13:00", "14:00", "15:00"}));
}

TEST(Texts, Labels) {
    auto at = [](int y, int mo, int d, int h, int mi, int s) {
        return (daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000;
    };
    EXPECT_EQ(timeLabel(at(2025, 1, 1, 0, 0, 0), 10, true), "2025");
    EXPECT_EQ(timeLabel(at(2025, 1, 1, 9, 5, 7), 1, true), "09:05:07");
    EXPECT_EQ(timeLabel(at(2025, 3, 1, 0, 0, 0), 9, false), "Mar");
    EXPECT_EQ(timeLabel(at(2025, 3, 3, 0, 0, 0), 9, true), "3 Mar");
    EXPECT_EQ(timeLabel(at(2025, 3, 3, 0, 0, 0), 8, false), "3");
    EXPECT_EQ(timeLabelFull(at(2025, 3, 3, 9, 30, 0), true), "Mon 3 Mar '25  09:30");
    EXPECT_EQ(timeLabelFull(at(2005, 3, 3, 9, 30, 0), false), "Thu 3 Mar '05");
    // -1 falls just before Thursday 1 January 1970, so the weekday must wrap downwards for
    // negative input.
    EXPECT_EQ(weekdayName(-1), "Wed");
}

TEST(Texts, Numbers) {
    // A tiny negative keeps its sign but -0.0 loses it; 0.125 rounds away from zero, while 1.005
    // is stored slightly below its decimal value.
    struct {
        double v;
        int d;
        const char16_t* text;
    } prices[] = {{1234.5, 2, u"1234.50"},  {12345.678, 2, u"12,345.68"}, {-1234567, 0, u"\u22121,234,567"},
                  {NAN, 2, u"\u2014"},       {-0.001, 2, u"\u22120.00"},   {0.125, 2, u"0.13"},
                  {-0.0, 2, u"0.00"},        {1.005, 2, u"1.00"}, {999.995, 2, u"1000.00"},      {99999.5, 0, u"100,000"}};
    for (auto c : prices) EXPECT_EQ(formatPrice(c.v, c.d), QString::fromUtf16(c.text)) << c.v;
    struct {
        double step;
        int d;
    } decs[] = {{5, 0}, {0.25, 2}, {0.1, 1}, {1.0 / 3, 7}, {1.0 / 7, 8}, {0, 2}, {-1, 2}, {NAN, 2}};
    for (auto c : decs) EXPECT_EQ(decimalsFor(c.step), c.d) << c.step;
    // The suffix is picked before rounding, so 999999 reads 1000k and not 1.00M.
    struct {
        double v;
        const char16_t* text;
    } compact[] = {{1234, u"1.23k"},  {12345, u"12.3k"}, {123456, u"123k"},   {1500000, u"1.50M"},
                   {2.5e9, u"2.50B"}, {999.5, u"999.50"}, {42, u"42"},        {-1500, u"-1.50k"},
                   {999999, u"1000k"}, {-2500000, u"-2.50M"}, {INFINITY, u"\u2014"}};
    for (auto c : compact) EXPECT_EQ(formatCompact(c.v), QString::fromUtf16(c.text)) << c.v;
}
