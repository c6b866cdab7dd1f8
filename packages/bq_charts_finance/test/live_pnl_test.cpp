// The live P&L chart: samples kept in place (an appended sample keeps the
// zoom and scroll, the same time replaces the last point), whole reloads when
// the list shrinks, starts elsewhere or goes back in time, and the fills.
#include <bq_charts_finance/live_pnl.h>

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <cmath>

namespace {

std::vector<BqPnlSample> samples(int n, double t0 = 1.76e12) {
    std::vector<BqPnlSample> s;
    for (int i = 0; i < n; ++i) s.emplace_back(t0 + i * 60'000.0, std::sin(i * 0.3) * 500 + i * 4);
    return s;
}

struct Shown {
    BqLivePnlChart w;
    explicit Shown(std::span<const BqPnlSample> s, std::vector<BqMarker> fills = {})
        : w(s, QStringLiteral("Day P&L"), 170, 0, std::move(fills)) {
        w.setAttribute(Qt::WA_DontShowOnScreen);
        w.resize(600, 170);
        w.show();
        QCoreApplication::processEvents();
    }
};

BqMarker fill(double t) {
    BqMarker m;
    m.time = t;
    m.kind = BqMarkerKind::buy;
    return m;
}

}  // namespace

TEST(LivePnlChart, ViewSeriesAndHeight) {
    const auto s = samples(3);
    Shown v(s);
    EXPECT_EQ(v.w.height(), 170);
    EXPECT_EQ(v.w.view().accessibleName(), "Day P&L");
    EXPECT_FALSE(v.w.view().hasFocus());
    EXPECT_FALSE(v.w.controller().wheelZoom);
    EXPECT_EQ(v.w.controller().decimals, 0);
    ASSERT_EQ(v.w.controller().panes.size(), 1u);
    const BqChartPane& pane = v.w.pane();
    EXPECT_EQ(pane.title, "Day P&L");
    EXPECT_DOUBLE_EQ(pane.priceScale->top, 0.12);
    EXPECT_DOUBLE_EQ(pane.priceScale->bottom, 0.12);
    ASSERT_EQ(pane.series.size(), 2u);
    EXPECT_NE(dynamic_cast<BqBaseline*>(pane.series[0]), nullptr);
    EXPECT_EQ(pane.series[0]->name, "Day P&L");
    EXPECT_EQ(pane.series[1], &v.w.marks());
    EXPECT_EQ(v.w.marks().name, "Fills");
    EXPECT_EQ(v.w.bars().high()[1], s[1].second);
    EXPECT_EQ(v.w.values().at(2), s[2].second);
}

TEST(LivePnlChart, FirstSamplesAfterAnEmptyStartAreAppendedAndFitted) {
    Shown v(std::span<const BqPnlSample>{});
    EXPECT_EQ(v.w.bars().length(), 0);
    const auto s = samples(20);
    v.w.setSamples(s);
    EXPECT_EQ(v.w.bars().length(), 20);
    EXPECT_EQ(v.w.values().length(), 20);
    EXPECT_EQ(v.w.reloads(), 0);
    const BqTimeScale& ts = v.w.controller().timeScale;
    // Fitted: every bar in view.
    EXPECT_LE(ts.xOf(0), ts.width);
    EXPECT_GE(ts.xOf(0), 0);
    EXPECT_LE(ts.xOf(19), ts.width);
}

TEST(LivePnlChart, AnAppendedSampleKeepsZoomAndScroll) {
    auto s = samples(51);
    Shown v{std::span<const BqPnlSample>(s).first(50)};
    BqChartController& c = v.w.controller();
    c.zoom(2, 200);
    c.pan(120);  // away from the latest bar
    ASSERT_FALSE(c.timeScale.follow);
    const double spacing = c.timeScale.spacing, right = c.timeScale.rightEdge;
    const auto version = v.w.bars().version();
    v.w.setSamples(s);
    EXPECT_EQ(v.w.bars().length(), 51);
    EXPECT_EQ(v.w.values().at(50), s[50].second);
    EXPECT_EQ(v.w.bars().version(), version + 2);  // the last bar put again, one appended
    EXPECT_EQ(v.w.reloads(), 0);
    EXPECT_DOUBLE_EQ(c.timeScale.spacing, spacing);
    EXPECT_DOUBLE_EQ(c.timeScale.rightEdge, right);
}

TEST(LivePnlChart, SameTimeReplacesTheLastPointANewTimeAddsOne) {
    auto s = samples(10);
    Shown v(s);
    s.back().second = 1234;
    v.w.setSamples(s);
    EXPECT_EQ(v.w.bars().length(), 10);
    EXPECT_EQ(v.w.values().at(9), 1234);
    EXPECT_EQ(v.w.bars().close()[9], 1234);
    s.emplace_back(s.back().first + 1000, -50);
    v.w.setSamples(s);
    EXPECT_EQ(v.w.bars().length(), 11);
    EXPECT_EQ(v.w.values().at(10), -50);
    EXPECT_EQ(v.w.reloads(), 0);
}

TEST(LivePnlChart, ShrunkListOrNewFirstTimeReloadsAndRefits) {
    const auto s = samples(50);
    struct Case {
        const char* name;
        std::vector<BqPnlSample> next;
        std::int64_t length;
    } cases[] = {
        {"shrunk", samples(40), 40},
        {"new first time", samples(50, 1.77e12), 50},
    };
    for (const auto& k : cases) {
        Shown v(s);
        BqChartController& c = v.w.controller();
        c.zoom(3, 300);
        c.pan(200);
        v.w.setSamples(k.next);
        EXPECT_EQ(v.w.reloads(), 1) << k.name;
        EXPECT_EQ(v.w.bars().length(), k.length) << k.name;
        EXPECT_EQ(v.w.values().length(), k.length) << k.name;
        EXPECT_EQ(v.w.bars().time(0), k.next[0].first) << k.name;
        EXPECT_EQ(v.w.values().at(k.length - 1), k.next.back().second) << k.name;
        // Refitted: the first and the last bar in view again.
        EXPECT_GE(c.timeScale.xOf(0), 0) << k.name;
        EXPECT_LE(c.timeScale.xOf(static_cast<double>(k.length - 1)), c.timeScale.width) << k.name;
    }
}

TEST(LivePnlChart, ASampleBeforeTheLastBarReloadsInsteadOfThrowing) {
    auto s = samples(30);
    Shown v(s);
    // Same first time, one more sample, but the tail was rewritten earlier than the last bar.
    auto next = samples(31);
    next[30].first = next[20].first + 1;
    ASSERT_NO_THROW(v.w.setSamples(next));
    EXPECT_EQ(v.w.reloads(), 1);
    // The sample out of order is left out; the rest are the bars.
    EXPECT_EQ(v.w.bars().length(), 30);
    EXPECT_EQ(v.w.values().length(), 30);
    // A list that went back in time itself keeps only the samples later than the one before.
    std::vector<BqPnlSample> bad{{1000, 1}, {3000, 3}, {2000, 2}, {std::nan(""), 9}, {4000, 4}};
    ASSERT_NO_THROW(v.w.setSamples(bad));
    EXPECT_EQ(v.w.bars().length(), 3);
    EXPECT_EQ(v.w.bars().time(2), 4000);
    EXPECT_EQ(v.w.values().at(2), 4);
    // And the view keeps working.
    bad.emplace_back(5000, 5);
    ASSERT_NO_THROW(v.w.setSamples(bad));
    EXPECT_EQ(v.w.bars().time(v.w.bars().length() - 1), 5000);
}

TEST(LivePnlChart, FillsAreReplacedOnEverySync) {
    auto s = samples(5);
    Shown v(s, {fill(s[1].first), fill(s[3].first)});
    EXPECT_EQ(v.w.marks().markers.size(), 2u);
    v.w.setSamples(s, {fill(s[4].first)});
    ASSERT_EQ(v.w.marks().markers.size(), 1u);
    EXPECT_EQ(v.w.marks().markers[0].time, s[4].first);
    v.w.setSamples(s);
    EXPECT_TRUE(v.w.marks().markers.empty());
}
