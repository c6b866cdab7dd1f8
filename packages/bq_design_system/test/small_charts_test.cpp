/*
 * Tests the line, XY and bar charts in three ways: the arithmetic of their frames, the read-outs
 * after simulated pointer moves, and pixels of rendered images. A frame maps data values to
 * positions in the chart, so the tests ask it where to put the pointer and which pixel to sample
 * instead of fixing coordinates. Charts are shown and sized before the pointer moves. The small
 * builder functions supply data with gaps, so missing values are covered along the way.
 */
#include <bq_design_system/fonts.h>
#include <bq_design_system/small_charts.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/ui_scale.h>
#include <bq_testing/render_check.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;


// sendEvent() delivers before it returns, so the caller can check the cleared hover on the next
// line.
void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// Each of red, green and blue may differ by up to d, and alpha is ignored. With the default, 100
// matches 106 but not 107.
bool near(const QColor& a, const QColor& b, int d = 6) {
    return std::abs(a.red() - b.red()) <= d && std::abs(a.green() - b.green()) <= d && std::abs(a.blue() - b.blue()) <= d;
}

// Holds both kinds of gap: Calls has a NaN on Wednesday, and Puts ends after three of the five
// labels. The caller owns the chart.
BqLineChart* weekChart() {
    return new BqLineChart({{QStringLiteral("Calls"), {1200, 1800, kNaN, 2400, 3000}},
                            {QStringLiteral("Puts"), {800, 900, 1000}}},
                           {QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"), QStringLiteral("Thu"),
                            QStringLiteral("Fri")},
                           {.height = 220, .area = true, .dots = true});
}

// The last Market point has no valid x, so it must not take part in ranges or read-outs. The valid
// ones lie off the Smile points, which makes the nearest-point search visible.
BqXYChart* smileChart() {
    return new BqXYChart({{QStringLiteral("Smile"), {{-0.2, 0.30}, {-0.1, 0.25}, {0, 0.22}, {0.1, 0.24}, {0.2, 0.28}}, true, true},
                          {QStringLiteral("Market"), {{-0.15, 0.27}, {0.05, 0.23}, {kNaN, 1}}, false, false}},
                         {.height = 200, .xLabel = QStringLiteral("ln(K/F)"), .yPercent = true});
}

// One negative value for a bar below the zero line, and the third bar highlighted.
BqBarChart* barChart() {
    return new BqBarChart({3, -2, 5}, {QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed")},
                          {.height = 120, .highlight = 2});
}

class SmallCharts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    // Scale and theme apply beyond a single chart, so they are reset for the tests that follow.
    void TearDown() override {
        bqSetUiScale(1.0);
        bqApplyTheme(BqTokens::dark());
    }
};

// The low end is the smaller of zero and the lowest value, while the high end is the highest value
// and is not pulled up to zero: 400 to 450 gives 0 to 450, and -5 to -1 stays as it is.
TEST_F(SmallCharts, LineRangeNeverStartsAboveZero) {
    const QSizeF size(420, 220);
    auto frame = [&size](std::vector<double> v) { return BqLineChart::frameFor({{QStringLiteral("a"), v}}, static_cast<int>(v.size()), size); };
    const auto a = frame({400, 420, 450});
    EXPECT_EQ(a.lo, 0);
    EXPECT_EQ(a.hi, 450);
    EXPECT_EQ(a.ticks, (std::vector<double>{0, 200, 400}));
    // All zeros would give a range without height and nothing to divide by, so it becomes 0 to 1;
    // no data at all gives the same range.
    const auto zero = frame({0, 0});
    EXPECT_EQ(zero.lo, 0);
    EXPECT_EQ(zero.hi, 1);
    EXPECT_EQ(zero.y(0), zero.plot.bottom());
    const auto negative = frame({-5, -1, -3});
    EXPECT_EQ(negative.lo, -5);
    EXPECT_EQ(negative.hi, -1);
    const auto none = BqLineChart::frameFor({}, 0, size);
    EXPECT_EQ(none.lo, 0);
    EXPECT_EQ(none.hi, 1);
    // One label: every value on the plot's horizontal centre.
    const auto one = frame({7});
    EXPECT_EQ(one.x(0), one.plot.center().x());
    // For 420 by 220 the margins are 44 left, 8 top, 8 right and 22 below: 420 - 8 = 412 and 220 -
    // 22 = 198.
    EXPECT_EQ(one.plot, QRectF(QPointF(44, 8), QPointF(412, 198)));
}

TEST_F(SmallCharts, LineLabelsThinOut) {
    const auto every5 = BqLineChart::labelPositions(30, 500);  // ceil(30 × 70 / 500) = 5
    EXPECT_EQ(every5, (std::vector<int>{0, 5, 10, 15, 20, 25}));
    // 3 × 70 / 500 is 0.42, rounded up to a step of 1, so no label is dropped.
    EXPECT_EQ(BqLineChart::labelPositions(3, 500), (std::vector<int>{0, 1, 2}));
}

TEST_F(SmallCharts, LineHoverReadout) {
    std::unique_ptr<BqLineChart> c(weekChart());
    c->setAttribute(Qt::WA_DontShowOnScreen);
    c->resize(420, 220);
    c->show();
    const auto f = c->frame();
    move(c.get(), QPointF(f.x(1) + 20, 100));  // nearest position 1
    EXPECT_EQ(c->hoverIndex(), 1);
    EXPECT_EQ(c->readoutRows(), (QStringList{"Tue", "Calls  1.8k", "Puts  900"}));
    // Wednesday is the NaN in Calls, shown as a dash so that the row stays. 1000 is shortened to
    // 1.0k, while 900 above is written in full.
    move(c.get(), QPointF(f.x(2), 100));
    EXPECT_EQ(c->readoutRows(), (QStringList{"Wed", "Calls  —", "Puts  1.0k"}));
    move(c.get(), QPointF(f.x(4) + 200, 100));  // clamped to the last position
    // Puts has no fifth value; a series that is too short reads like one with a missing value.
    EXPECT_EQ(c->readoutRows(), (QStringList{"Fri", "Calls  3.0k", "Puts  —"}));
    // Left of the plot the line chart clamps to the first position; the XY chart shows no read-out
    // there.
    move(c.get(), QPointF(-50, 100));
    EXPECT_EQ(c->hoverIndex(), 0);
    leave(c.get());
    EXPECT_FALSE(c->hoverIndex());
    EXPECT_TRUE(c->readoutRows().isEmpty());
}

// The frame stays in unscaled units while widget sizes and pointer positions are scaled. At scale
// 2 an 840 by 440 widget has the frame of a 420 by 220 one, so a frame position is doubled before
// the pointer is moved to it.
TEST_F(SmallCharts, HoverFollowsTheInterfaceScale) {
    bqSetUiScale(2.0);
    std::unique_ptr<BqLineChart> c(weekChart());
    EXPECT_EQ(c->sizeHint().height(), 440);
    c->setAttribute(Qt::WA_DontShowOnScreen);
    c->resize(840, 440);
    c->show();
    const auto f = c->frame();  // in logical pixels: the same frame as at scale 1
    EXPECT_EQ(f.plot, QRectF(QPointF(44, 8), QPointF(412, 198)));
    move(c.get(), QPointF(2 * f.x(3), 200));
    EXPECT_EQ(c->hoverIndex(), 3);
    BqXYChart xy({{QStringLiteral("a"), {{0, 1}, {1, 2}}}}, {.height = 180, .xLabel = QStringLiteral("T (years)")});
    // The x label needs room below the chart, and that room scales too: at least 360 + 30 = 390.
    EXPECT_GE(xy.heightForWidth(800), 2 * 180 + 2 * 15);
}

TEST_F(SmallCharts, XYRangesAndLegend) {
    // Equal values would leave no span, so the range is first widened to 0.3. The padding is then
    // 0.3 × 0.06 = 0.018, which gives 1.882 to 2.218.
    const auto flat = BqXYChart::frameFor({{QStringLiteral("a"), {{0, 2}, {1, 2}}}}, QSizeF(400, 200));
    // 1.9 … 2.2, then 6 % of the span either side.
    EXPECT_NEAR(flat.ymin, 1.9 - 0.018, 1e-12);
    EXPECT_NEAR(flat.ymax, 2.2 + 0.018, 1e-12);
    EXPECT_EQ(flat.plot, QRectF(QPointF(52, 6), QPointF(390, 180)));
    // A point with a NaN coordinate does not count, so this series is the same as no data.
    EXPECT_TRUE(BqXYChart::frameFor({{QStringLiteral("a"), {{kNaN, 1}}}}, QSizeF(400, 200)).empty);

    BqXYChart one({{QStringLiteral("a"), {{0, 1}, {86400000.0 * 30, 2}}}}, {.height = 180, .xTime = true});
    one.resize(400, one.heightForWidth(400));
    EXPECT_EQ(one.plotTop(), 0);  // one series: no legend
    EXPECT_EQ(one.heightForWidth(400), 180);
    EXPECT_EQ(one.xTickValues().size(), 6u);
    std::unique_ptr<BqXYChart> two(smileChart());
    two->resize(420, two->heightForWidth(420));
    // Two series bring a legend above the plot. plotTop() is its offset, which has to be added to
    // y positions taken from the frame.
    EXPECT_GT(two->plotTop(), 10);
    // The decimals depend on the size of the number: 5 percent keeps one, 25 percent none.
    EXPECT_EQ(two->fy(0.05), QStringLiteral("5.0%"));
    EXPECT_EQ(two->fy(-0.25), QStringLiteral("-25%"));
    EXPECT_EQ(two->fx(0.5), QStringLiteral("0.5"));
    BqXYChart formatted({{QStringLiteral("a"), {{0, 1}, {1, 2}}}},
                        {.xFormat = [](double x) -> std::optional<QString> {
                            // The formatter may decline a value by returning nullopt; the chart
                            // then writes the number itself, as 0.75 shows.
                            if (x > 0.5) return std::nullopt;
                            return QStringLiteral("early");
                        }});
    EXPECT_EQ(formatted.fx(0.2), QStringLiteral("early"));
    EXPECT_EQ(formatted.fx(0.75), QStringLiteral("0.75"));
}

TEST_F(SmallCharts, YTickTextsNeverRepeat) {
    // A narrow range puts several ticks on one whole percent or one whole
    // number: the ticks are then written with the decimals of their step.
    const struct {
        const char* what;
        std::vector<std::pair<double, double>> points;
        bool percent;
    } cases[] = {
        {"a wide percent range keeps its texts", {{0, 0.1}, {1, 0.5}}, true},
        {"volatilities within a tenth of a point", {{0, 0.2001}, {1, 0.2009}}, true},
        {"prices within a unit above 100", {{0, 150.1}, {1, 150.9}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BqXYChart chart({{QStringLiteral("a"), c.points}}, {.height = 180, .yPercent = c.percent});
        chart.resize(420, chart.heightForWidth(420));
        const auto ticks = chart.yTicks();
        // With fewer than two ticks the loop below would compare nothing and pass.
        ASSERT_GE(ticks.size(), 2u);
        for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_NE(ticks[i].second, ticks[i - 1].second) << i;
        for (const auto& [v, text] : ticks) EXPECT_EQ(text.endsWith(u'%'), c.percent);
    }
    // Distinct texts stay as the axis writes them.
    BqXYChart wide({{QStringLiteral("a"), {{0, 0.1}, {1, 0.5}}}}, {.height = 180, .yPercent = true});
    wide.resize(420, wide.heightForWidth(420));
    for (const auto& [v, text] : wide.yTicks()) EXPECT_EQ(text, wide.fy(v));
    // The step's decimals: 0.2002, 0.2004 … read 20.02%, 20.04%.
    BqXYChart narrow({{QStringLiteral("a"), {{0, 0.2001}, {1, 0.2009}}}}, {.height = 180, .yPercent = true});
    narrow.resize(420, narrow.heightForWidth(420));
    const auto ticks = narrow.yTicks();
    // The step as shown, in percent: from 0.2002 to 0.2004 it is 0.02.
    const double step = (ticks[1].first - ticks[0].first) * 100;
    // The number of decimals needed to tell two ticks apart: for 0.02, -log10 is about 1.7,
    // rounded up to 2. The small subtraction guards exact powers of ten, where a result a hair
    // above 2 would otherwise round up to 3.
    const int decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    EXPECT_EQ(ticks[0].second, QString::number(ticks[0].first * 100, 'f', decimals) + u'%');
}

TEST_F(SmallCharts, XYReadoutTakesTheNearestPoints) {
    std::unique_ptr<BqXYChart> c(smileChart());
    c->setAttribute(Qt::WA_DontShowOnScreen);
    c->resize(420, c->heightForWidth(420));
    c->show();
    const auto f = c->frame();
    // At x 0 Smile has a point of its own, 0.22. Market has none, so 0.05 wins over -0.15 as the
    // nearer one and gives 23%.
    move(c.get(), QPointF(f.x(0), c->plotTop() + 100));
    EXPECT_EQ(c->readoutRows(), (QStringList{"0", "Smile  22%", "Market  23%"}));
    move(c.get(), QPointF(20, c->plotTop() + 100));  // left of the plot: no read-out
    EXPECT_TRUE(c->readoutRows().isEmpty());
    // On a tie the earlier point wins.
    BqXYChart tie({{QStringLiteral("a"), {{0, 1}, {2, 3}}}});
    tie.setAttribute(Qt::WA_DontShowOnScreen);
    tie.resize(400, tie.heightForWidth(400));
    tie.show();
    // x 1 is equally far from 0 and 2. The heading is the pointer's own x, not that of the chosen
    // point, and the value 1 is the y of the first point; the second would read 3.
    move(&tie, QPointF(tie.frame().x(1), 50));
    EXPECT_EQ(tie.readoutRows(), (QStringList{"1", "a  1"}));
}

// Colour tells the sign and alpha tells the highlight. Positive bars use accent and negative ones
// bad; with a highlight set the others fade to 0.5 while the chosen bar has 0.9, and without one
// all bars have 0.9.
TEST_F(SmallCharts, BarsAndHighlight) {
    const BqTokens& t = BqTokens::dark();
    std::unique_ptr<BqBarChart> c(barChart());
    const QSizeF size(300, 120);
    const auto f = BqBarChart::frameFor({3, -2, 5}, size);
    EXPECT_EQ(f.lo, -2);
    EXPECT_EQ(f.hi, 5);
    const auto bars = c->bars(t, size);
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0].color.rgb(), t.accent.rgb());
    // QColor stores alpha as a 16-bit integer, so 0.5 does not come back exactly and needs a
    // tolerance.
    EXPECT_NEAR(bars[0].color.alphaF(), 0.5, 1e-3);
    EXPECT_EQ(bars[1].color.rgb(), t.bad.rgb());
    EXPECT_NEAR(bars[1].color.alphaF(), 0.5, 1e-3);
    EXPECT_NEAR(bars[2].color.alphaF(), 0.9, 1e-3);
    EXPECT_DOUBLE_EQ(bars[1].rect.top(), f.y(0));  // hangs down from the zero line
    EXPECT_DOUBLE_EQ(bars[1].rect.bottom(), f.y(-2));
    const double slot = f.plot.width() / 3;
    // A bar starts 18 percent into its slot; the plot itself begins at 44.
    EXPECT_DOUBLE_EQ(bars[0].rect.left(), 44 + 0.18 * slot);
    BqBarChart plain({3, -2, kNaN, 5}, {});
    const auto plainBars = plain.bars(t, size);
    ASSERT_EQ(plainBars.size(), 3u);  // the slot of the missing value stays empty
    for (const auto& b : plainBars) EXPECT_NEAR(b.color.alphaF(), 0.9, 1e-3);
}

TEST_F(SmallCharts, RenderWithReadouts) {
    for (bool dark : {true, false}) {
        const BqTokens& t = dark ? BqTokens::dark() : BqTokens::light();
        bqApplyTheme(t);
        std::unique_ptr<BqLineChart> line(weekChart());
        std::unique_ptr<BqXYChart> xy(smileChart());
        std::unique_ptr<BqBarChart> bar(barChart());
        line->setAttribute(Qt::WA_DontShowOnScreen);
        line->resize(420, 220);
        line->show();
        xy->setAttribute(Qt::WA_DontShowOnScreen);
        const int xyH = xy->heightForWidth(420);
        xy->resize(420, xyH);
        xy->show();

        const auto lf = line->frame();
        // The pointer is moved before the render, so the read-out and the hover dot are part of
        // the image.
        move(line.get(), QPointF(lf.x(1), 100));
        const QImage li = bq::testing::renderWidget(*line, QSize(420, 220));
        // The read-out box right of the hairline, the hover dot in the series colour.
        EXPECT_EQ(li.pixelColor(static_cast<int>(lf.x(1)) + 14, 11), over(t.bg, t.surface));
        EXPECT_TRUE(near(li.pixelColor(static_cast<int>(std::round(lf.x(1))), static_cast<int>(std::round(lf.y(1800)))),
                         t.series[0]));
        // The grid line of the zero tick.
        EXPECT_TRUE(near(li.pixelColor(200, static_cast<int>(std::round(lf.y(0)))), over(t.bg, t.grid), 2));

        const auto xf = xy->frame();
        const double top = xy->plotTop();
        move(xy.get(), QPointF(xf.x(0), top + 100));
        const QImage xi = bq::testing::renderWidget(*xy, QSize(420, xyH));
        EXPECT_EQ(xi.pixelColor(static_cast<int>(xf.x(0)) + 14, static_cast<int>(top) + 9), over(t.bg, t.surface));
        // The Smile point at x 0 has y 0.22, so its hover dot is centred here. The frame starts
        // below the legend, hence the added top.
        EXPECT_TRUE(near(xi.pixelColor(static_cast<int>(std::round(xf.x(0))), static_cast<int>(std::round(top + xf.y(0.22)))),
                         t.series[0]));

        const QImage bi = bq::testing::renderWidget(*bar, QSize(420, 120));
        // Asked for with the same tokens and size as the render, so that the rectangles match its
        // pixels.
        const auto bars = bar->bars(t, QSizeF(420, 120));
        // Bar colours are partly transparent, so the expected pixel is the colour laid over the
        // background. The highlighted bar and the faded negative one cover both alphas.
        EXPECT_TRUE(near(bi.pixelColor(bars[2].rect.center().toPoint()), over(t.bg, bars[2].color), 2));
        EXPECT_TRUE(near(bi.pixelColor(bars[1].rect.center().toPoint()), over(t.bg, bars[1].color), 2));

        // The three renders are stacked in one image, so a scheme needs a single control.
        QImage sheet(420, 220 + xyH + 120, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(t.bg);
        {
            // The inner scope ends the painter before the sheet is compared.
            QPainter p(&sheet);
            p.drawImage(0, 0, li);
            p.drawImage(0, 220, xi);
            p.drawImage(0, 220 + xyH, bi);
        }
        EXPECT_TRUE(bq::testing::matchesControl(
            sheet, control(dark ? QStringLiteral("small_charts_dark.png") : QStringLiteral("small_charts_light.png")),
            QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 200}));
    }
}

}  // namespace
