/*
 * Checks how chart series turn bar data into slots, paths, value ranges, legend entries and marker
 * positions, and how themes are derived from tokens. Most tests load a few bars or values and hand
 * the series a frame wired up by the fixture, so no controller or layout is involved. Legend calls
 * also share a global item count, which has to be reset before each call. Only the marker stacking
 * test paints, reading single pixels back.
 */
#include <bq_charts/markers.h>
#include <bq_charts/series.h>

#include <QImage>
#include <gtest/gtest.h>

namespace {
// A frame over a 400 by 200 plot with last at the right edge. Prices 0 to 200 span 200 px, so one
// price unit is one pixel. The frame points at the fixture's own time and price members, so a
// copied fixture would still refer to the scales of the first; texts is declared before f because
// f is built from it.
struct FrameFixture {
    TextCache texts;
    BqTimeScale time;
    BqPriceScale price;
    BqFrame f{BqChartTheme::darkSet(), texts};
    FrameFixture(double spacing, std::int64_t first, std::int64_t last) {
        time.spacing = spacing;
        time.width = 400;
        time.rightEdge = static_cast<double>(last);
        price.lo = 0;
        price.hi = 200;
        price.height = 200;
        f.time = &time;
        f.price = &price;
        f.plot = QRectF(0, 0, 400, 200);
        f.first = f.viewFirst = first;
        f.last = last;
    }
};
void load(BqBars& b, int n) {
    std::vector<double> t, o, h, l, c;
    for (int i = 0; i < n; ++i) {
        t.push_back(1e12 + i * 60000.0);
        o.push_back(100 + i);
        // Closes alternate half above and half below the open, giving 100.5, 100.5, 102.5: the
        // first change is zero and the second is 2, which the legend test relies on.
        c.push_back(100 + i + (i % 2 ? -0.5 : 0.5));
        h.push_back(110 + i);
        l.push_back(90 + i);
    }
    b.load(t, o, h, l, c);
}
}  // namespace

TEST(Series, SlotsAlignToMultiples) {
    // At 0.25 px a bar, four bars share a pixel slot. Slots start at multiples of four, so first =
    // 5 is pulled back to 4, while the last slot is cut at bar 20.
    FrameFixture fx(0.25, 5, 20);
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    fx.f.eachSlot([&](std::int64_t a, std::int64_t b) { got.emplace_back(a, b); });
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 7}, {8, 11}, {12, 15}, {16, 19}, {20, 20}}));
}

TEST(Series, LinePathBreaksAtNaN) {
    BqValues v;
    const double vals[] = {10, 20, NAN, 30, 40};
    v.load(vals);
    FrameFixture fx(10, 0, 4);
    ASSERT_TRUE(bq_charts::buildLinePath(fx.f, v.values(), &v.mm()));
    int moves = 0;
    for (int i = 0; i < fx.f.path.elementCount(); ++i) moves += fx.f.path.elementAt(i).isMoveTo();
    // One move for 10, 20 and another for 30, 40: the NaN leaves a gap instead of being bridged.
    EXPECT_EQ(moves, 2);
    BqValues empty;
    EXPECT_FALSE(bq_charts::buildLinePath(fx.f, empty.values()));
}

TEST(Series, RangesKeepZeroAndLegends) {
    BqValues v;
    const double vals[] = {50, 60, 70};
    v.load(vals);
    BqHistogram h(v, "H");
    BqBaseline b(v, "B");
    // Both are drawn from zero, so zero joins the range although the smallest value is 50.
    EXPECT_EQ(h.range(0, 2), std::make_pair(0.0, 70.0));
    EXPECT_EQ(b.range(0, 2), std::make_pair(0.0, 70.0));
    BqBars bars;
    load(bars, 3);
    BqCandles c(bars, "P");
    FrameFixture fx(10, 0, 2);
    std::vector<BqLegendItem> items;
    // The entries of items are reused between calls, and legendCount tells how many are current.
    // Without the reset the next legend would be placed after the previous one.
    bq_charts::legendCount = 0;
    c.legend(0, fx.f, items);
    // The first bar has no previous close, so the change entry is left out; later bars have it as
    // a fifth, unlabelled item.
    EXPECT_EQ(bq_charts::legendCount, 4);
    bq_charts::legendCount = 0;
    c.legend(1, fx.f, items);
    EXPECT_EQ(bq_charts::legendCount, 5);
    EXPECT_TRUE(items[4].label.isEmpty());
    EXPECT_EQ(items[4].value, "+0.00 (+0.00%)");
    bq_charts::legendCount = 0;
    c.legend(2, fx.f, items);
    // The close goes from 100.5 to 102.5, and 2 / 100.5 is 1.99 %.
    EXPECT_EQ(items[4].value, "+2.00 (+1.99%)");
    BqValues up, lo;
    const double u[] = {101}, l[] = {100};
    up.load(u);
    lo.load(l);
    BqBand quotes(up, lo, "Q");
    BqBand plain(up, lo, "P", {.quotes = false});
    bq_charts::legendCount = 0;
    quotes.legend(0, fx.f, items);
    EXPECT_EQ(bq_charts::legendCount, 3);
    EXPECT_EQ(items[2].label, "Spread");
    bq_charts::legendCount = 0;
    plain.legend(0, fx.f, items);
    EXPECT_EQ(bq_charts::legendCount, 2);
}

TEST(Series, HeikinAshiNeedsMatchingBars) {
    BqBars bars, ha;
    load(bars, 5);
    load(ha, 4);
    BqCandles c(bars, "P", BqCandleStyle::heikinAshi);
    c.setHeikinAshi(&ha);
    // Four bars against five do not match. The sizes are compared at the time of the call, so
    // appending to ha is enough to switch it on without setting it again.
    EXPECT_FALSE(c.isHa());
    ha.put(1e12 + 4 * 60000.0, 1, 2, 0, 1);
    EXPECT_TRUE(c.isHa());
    // The highs tell the two sources apart: 113 in ha, 114 in bars.
    EXPECT_EQ(c.range(0, 4).second, ha.hi().range(0, 4).second);
}

TEST(Markers, SyncOrderAndStacking) {
    BqBars bars;
    load(bars, 10);
    BqMarkers m(bars, "M");
    std::vector<BqMarker> list;
    // Unsorted on purpose. A time inside a bar belongs to that bar, one before the first bar goes
    // to bar 0, and one after the last goes to bar 9.
    for (double t : {1e12 + 3 * 60000.0 + 10, 1e12 - 5, 1e12 + 2 * 60000.0, 2e12}) {
        BqMarker k;
        k.time = t;
        k.place = BqMarkerPlace::belowBar;
        list.push_back(k);
    }
    m.addAll(list);
    EXPECT_EQ(m.at(0).size(), 1u);
    EXPECT_EQ(m.at(3).size(), 1u);
    EXPECT_EQ(m.at(9).size(), 1u);
    EXPECT_EQ(m.at(5).size(), 0u);
    EXPECT_TRUE(std::is_sorted(m.markers.begin(), m.markers.end(),
                               [](const BqMarker& a, const BqMarker& b) { return a.time < b.time; }));
    // a bar appended at the late marker's time takes it
    bars.put(2e12, 1, 1, 1, 1);
    EXPECT_EQ(m.at(10).size(), 1u);
    // three below-bar markers of size 1 at spacing 10 sit 11, 24 and 37 px under the low
    BqMarkers s(bars, "S");
    std::vector<BqMarker> three(3);
    for (auto& k : three) k.time = 1e12 + 5 * 60000.0, k.place = BqMarkerPlace::belowBar, k.shape = BqMarkerShape::square;
    s.addAll(three);
    FrameFixture fx(10, 0, 9);
    QImage img(400, 400, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    fx.f.canvas = &p;
    s.paint(fx.f);
    p.end();
    const int x = static_cast<int>(fx.f.x(5));
    const int low = static_cast<int>(fx.f.y(bars.low()[5]));
    for (int d : {11, 24, 37}) EXPECT_NE(img.pixel(x, low + d), qRgb(0, 0, 0)) << d;
    // The stacking pitch is 13 px, so these rows fall between neighbouring squares and must stay
    // background.
    for (int d : {17, 30}) EXPECT_EQ(img.pixel(x, low + d), qRgb(0, 0, 0)) << d;
}

TEST(Theme, CachedPerTokenSetWithPalette) {
    const auto& a = BqChartTheme::forTokens(BqTokens::dark());
    // Addresses are compared, not colours: repeated lookups must return the same cached object, as
    // must darkSet.
    EXPECT_EQ(&a, &BqChartTheme::forTokens(BqTokens::dark()));
    EXPECT_EQ(&a, &BqChartTheme::darkSet());
    const auto& l = BqChartTheme::forTokens(BqTokens::light());
    EXPECT_NE(&a, &l);
    EXPECT_EQ(a.crosshairText, l.crosshairText);
    EXPECT_NE(a.crosshair, l.crosshair);
    ASSERT_EQ(a.series.size(), 7u);
    const auto& t = BqTokens::dark();
    // The palette takes the links in an order of its own, so series and link indexes differ.
    EXPECT_EQ(a.series[4], t.links[5].rgba());
    EXPECT_EQ(a.series[6], t.links[3].rgba());
    // The dark wick keeps the ok colour but sets its alpha byte to 230; the light one is fully
    // opaque.
    EXPECT_EQ(a.upWick, (t.ok.rgba() & 0xFFFFFF) | (230u << 24));
    EXPECT_EQ(l.upWick, BqTokens::light().ok.rgba() | 0xFF000000u);
    EXPECT_EQ(a.mono(10.5).color.rgba(), a.muted);
    EXPECT_EQ(a.label(a.ink, 11).font.weight(), 500);
}
