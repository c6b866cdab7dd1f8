#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/ui_scale.h>
#include <bq_testing/render_check.h>

#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;


std::vector<BqKpi> fiveKpis() {
    return {{.label = QStringLiteral("Rows"), .value = QStringLiteral("10,000")},
            {.label = QStringLiteral("Solved"), .value = QStringLiteral("9,812"), .detail = QStringLiteral("98.1% of rows")},
            {.label = QStringLiteral("Loss limit"), .value = QStringLiteral("80%"), .meter = 0.8},
            {.label = QStringLiteral("P/L"), .value = QStringLiteral("-1.2k"), .color = BqTokens::dark().bad},
            {.label = QStringLiteral("Time"), .value = QStringLiteral("412 ms")}};
}

std::vector<BqMetric> sevenMetrics() {
    std::vector<BqMetric> out;
    for (int i = 0; i < 7; ++i)
        out.push_back({.label = QStringLiteral("Metric %1").arg(i + 1),
                       .value = QString::number(1.25 * (i + 1), 'f', 2),
                       .detail = i == 2 ? std::optional<QString>(QStringLiteral("a longer line that explains the figure in two lines"))
                                        : std::nullopt,
                       .hint = i == 0 ? std::optional<QString>(QStringLiteral("The first metric")) : std::nullopt});
    return out;
}

class Strips : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    void TearDown() override {
        bqSetUiScale(1.0);
        bqApplyTheme(BqTokens::dark());
    }
};

TEST_F(Strips, KpiColumnsReflowByWidth) {
    struct Case {
        double width;
        int cols, cells, rows;
    };
    BqKpiStrip strip(fiveKpis());
    for (const Case& c : std::vector<Case>{{1200, 5, 5, 1}, {1100, 5, 5, 1}, {800, 3, 6, 2}, {640, 3, 6, 2}, {500, 2, 6, 3}}) {
        EXPECT_EQ(BqKpiStrip::columnsFor(c.width, 5), c.cols) << c.width;
        const auto cells = strip.cellRects(c.width);
        ASSERT_EQ(static_cast<int>(cells.size()), c.cells) << c.width;
        EXPECT_DOUBLE_EQ(cells[1].width(), (c.width - 2) / c.cols);
        int rows = 1;
        for (std::size_t i = 1; i < cells.size(); ++i)
            if (cells[i].top() != cells[i - 1].top()) ++rows;
        EXPECT_EQ(rows, c.rows) << c.width;
        EXPECT_DOUBLE_EQ(strip.logicalHeight(c.width), cells.back().bottom() + 1);
    }
    BqKpiStrip empty({});
    EXPECT_EQ(empty.logicalHeight(800), 2);  // just the border
}

TEST_F(Strips, MeterFractionsAndColours) {
    const BqTokens& t = BqTokens::dark();
    EXPECT_EQ(bqMeterColor(t, BqKpiStrip::meterFraction(0.8)), t.warn);
    EXPECT_EQ(bqMeterColor(t, BqKpiStrip::meterFraction(0.95)), t.bad);
    EXPECT_EQ(BqKpiStrip::meterFraction(1.7), 1);
    EXPECT_EQ(bqMeterColor(t, BqKpiStrip::meterFraction(1.7)), t.bad);
    EXPECT_EQ(bqMeterColor(t, 0.75), t.accent);
    EXPECT_EQ(BqKpiStrip::meterFraction(-1), 0);
    EXPECT_EQ(BqKpiStrip::meterFraction(kNaN), 1);  // the KPI meter counts NaN as full
    EXPECT_EQ(BqMeter::fraction(kNaN), 0);          // BqMeter counts it as empty
    EXPECT_EQ(BqMeter::fraction(1.7), 1);
    EXPECT_EQ(BqMeter::fraction(std::numeric_limits<double>::infinity()), 0);
}

TEST_F(Strips, MetricLayouts) {
    struct Case {
        int n;
        double width, minWidth;
        bool large;
        int cols;
        double cellWidth;
        int rows;
    };
    for (const Case& c : std::vector<Case>{{7, 780, 150, false, 5, 155, 2},
                                           {7, 780, 150, true, 4, 194, 2},
                                           {3, 2000, 120, false, 3, 666, 1},
                                           {4, 100, 150, false, 1, 98, 4},
                                           {0, 500, 150, true, 1, 498, 0}}) {
        const auto l = BqMetricStrip::layoutFor(c.n, c.width, c.minWidth, c.large);
        EXPECT_EQ(l.cols, c.cols) << c.n << " " << c.width;
        EXPECT_DOUBLE_EQ(l.cellWidth, c.cellWidth) << c.n << " " << c.width;
        EXPECT_EQ(l.rows, c.rows) << c.n << " " << c.width;
    }
    BqMetricStrip compact(sevenMetrics(), 150);
    const auto cells = compact.cellRects(780);
    ASSERT_EQ(cells.size(), 7u);
    EXPECT_EQ(cells[4].topLeft(), QPointF(1 + 4 * 155, 1));
    EXPECT_EQ(cells[5].left(), 1);
    EXPECT_GT(cells[5].top(), 1);
    EXPECT_EQ(compact.hintAt(cells[0].center()), QStringLiteral("The first metric"));
    EXPECT_FALSE(compact.hintAt(cells[1].center()));
    BqMetricStrip large(sevenMetrics(), 150, true);
    for (const QRectF& r : large.cellRects(780)) EXPECT_GE(r.height(), 104);
}

// The widths of one row: an even share when every cell fits in it; a cell
// that needs more takes it and the others (and a short row's empty slots)
// share the rest; needs beyond the total give no row.
TEST_F(Strips, MetricRowWidthsGiveEachCellWhatItNeeds) {
    struct Case {
        std::vector<double> needs;
        int columns;
        double total;
        std::vector<double> widths;
    };
    for (const Case& c : std::vector<Case>{{{100, 120, 90}, 3, 600, {200, 200, 200}},
                                           {{100, 260, 90}, 3, 600, {170, 260, 170}},
                                           {{250, 260, 90}, 3, 600, {250, 260, 90}},
                                           {{300, 90}, 3, 600, {300, 150}},  // a short row: the empty slot shares
                                           {{350, 260}, 3, 600, {}},
                                           {{601}, 1, 600, {}}}) {
        EXPECT_EQ(BqMetricStrip::rowWidths(c.needs, c.columns, c.total), c.widths) << c.needs.size() << " " << c.needs[0];
    }
}

// Seven cells of a surface fit at the widths of a laptop screen: long values
// ("free by construction", an engine's name) keep their width in one row
// while the row holds them, and the strip wraps into more rows before any of
// them is cut; the painted cells report their texts whole.
TEST_F(Strips, MetricValuesAreNeverCutWhileTheStripCanHoldThem) {
    std::vector<BqMetric> metrics{{.label = QStringLiteral("Symbol"), .value = QStringLiteral("DJX")},
                                  {.label = QStringLiteral("Expiries"), .value = QStringLiteral("10")},
                                  {.label = QStringLiteral("Quotes used"), .value = QStringLiteral("1,000")},
                                  {.label = QStringLiteral("RMSE (vol)"), .value = QStringLiteral("0.245%")},
                                  {.label = QStringLiteral("Arbitrage"), .value = QStringLiteral("free by construction")},
                                  {.label = QStringLiteral("Fit time"), .value = QStringLiteral("50.2 ms")},
                                  {.label = QStringLiteral("Engine"), .value = QStringLiteral("Engine 0.1.0 on this machine")}};
    BqMetricStrip strip(metrics, 150);
    for (const int width : {1190, 900, 600, 330}) {
        SCOPED_TRACE(width);
        const auto cells = strip.cellRects(width);
        ASSERT_EQ(cells.size(), metrics.size());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            EXPECT_FALSE(strip.hintAt(cells[i].center())) << i;  // nothing cut, so no tip is made up
            EXPECT_LE(cells[i].right(), width - 1 + 1e-9) << i;
            if (i > 0 && cells[i].top() == cells[i - 1].top()) {
                EXPECT_EQ(cells[i].left(), cells[i - 1].right());
            }
        }
        strip.resize(width, strip.heightForWidth(width));
        BqTextProbe probe;
        QImage image(strip.size(), QImage::Format_ARGB32_Premultiplied);
        strip.render(&image);
        ASSERT_EQ(probe.texts.size(), 2 * metrics.size());
        for (const BqDrawnText& d : probe.texts) {
            EXPECT_TRUE(d.ownBox);
            EXPECT_EQ(d.shown, d.text);
        }
    }
    // At 1190 all seven share one row; the two long values are wider than the others.
    const auto wide = strip.cellRects(1190);
    EXPECT_EQ(wide.back().top(), wide.front().top());
    EXPECT_GT(wide[6].width(), wide[0].width());
    EXPECT_GT(wide[4].width(), wide[0].width());
    // Where nothing is long, the cells stay even.
    BqMetricStrip even(sevenMetrics(), 150);
    const auto cells = even.cellRects(1190);
    for (const QRectF& r : cells) EXPECT_DOUBLE_EQ(r.width(), cells[0].width());
}

// A compact cell's detail wraps in a narrow cell instead of being cut, and
// the row grows to hold it; a cell whose texts are still cut and that has no
// hint of its own shows them whole in its tip.
TEST_F(Strips, CompactDetailsWrapAndCutCellsShowTheirTextsInTheTip) {
    const QString two = QStringLiteral("12 trades, 30 signals, 9 fills");
    const QString longer = QStringLiteral("net of fees and of the hedge, since the open, on the paper account "
                                          "DU1234567 at the broker, before the close, after the limit");
    std::vector<BqMetric> metrics = {
        {.label = QStringLiteral("Day P&L"), .value = QStringLiteral("+$1,204"), .detail = two},
        {.label = QStringLiteral("Realised"), .value = QStringLiteral("+$310"), .detail = QStringLiteral("3 closed")},
        {.label = QStringLiteral("Open"), .value = QStringLiteral("+$894"), .detail = longer},
        {.label = QStringLiteral("Hedge"), .value = QStringLiteral("-$12"), .detail = longer,
         .hint = QStringLiteral("The stock hedge's P&L")},
    };
    BqMetricStrip strip(metrics, 120);
    const double narrow = 4 * 120 + 2;  // cells of 120: the first detail takes two lines
    strip.resize(static_cast<int>(narrow), strip.heightForWidth(static_cast<int>(narrow)));
    const auto cells = strip.cellRects(narrow);
    ASSERT_EQ(cells.size(), 4u);
    BqMetricStrip wide({metrics[1]}, 120);
    EXPECT_GT(cells[0].height(), wide.cellRects(narrow)[0].height());
    EXPECT_EQ(cells[0].height(), cells[1].height());  // one row, one height
    // Nothing is cut in the first two cells: no tip is made up for them.
    EXPECT_FALSE(strip.hintAt(cells[0].center()));
    EXPECT_FALSE(strip.hintAt(cells[1].center()));
    // Three lines do not hold the third detail: its tip shows everything.
    EXPECT_EQ(strip.hintAt(cells[2].center()), QStringLiteral("Open: +$894\n") + longer);
    EXPECT_EQ(strip.hintAt(cells[3].center()), QStringLiteral("The stock hedge's P&L"));
}

TEST_F(Strips, ReflowFollowsTheInterfaceScale) {
    BqKpiStrip kpis(fiveKpis());
    const int one = kpis.heightForWidth(1200);  // one row of five
    bqSetUiScale(2.0);
    // 1200 pixels are 600 logical ones: three rows of two, twice as tall.
    EXPECT_EQ(kpis.heightForWidth(1200), static_cast<int>(std::ceil(2 * kpis.logicalHeight(600))));
    EXPECT_GT(kpis.heightForWidth(1200), 2 * one);
    BqMetricStrip metrics(sevenMetrics(), 150);
    EXPECT_EQ(metrics.heightForWidth(1560), static_cast<int>(std::ceil(2 * metrics.logicalHeight(780))));
}

TEST_F(Strips, RenderAtSeveralWidths) {
    for (bool dark : {true, false}) {
        const BqTokens& t = dark ? BqTokens::dark() : BqTokens::light();
        bqApplyTheme(t);
        struct Piece {
            QImage image;
            int y;
        };
        std::vector<Piece> pieces;
        int y = 0;
        auto put = [&pieces, &y](BqStripBase& w, int width) {
            const int h = w.heightForWidth(width);
            pieces.push_back({bq::testing::renderWidget(w, QSize(width, h)), y});
            y += h + 8;
            return pieces.back().image;
        };
        for (int width : {1200, 800, 500}) {
            BqKpiStrip kpis(fiveKpis());
            const QImage img = put(kpis, width);
            if (width == 800) {
                // The meter of the third cell: four fifths filled in the warning colour.
                BqKpiStrip probe(fiveKpis());
                const QRectF cell = probe.cellRects(800)[2];
                const double x0 = cell.left() + 1 + 12, x1 = cell.right() - 12;
                const int meterY = static_cast<int>(cell.top() + 9 + 10.5 + 6 + 20.4 + 7 + 2);
                EXPECT_EQ(img.pixelColor(static_cast<int>(x0 + 0.7 * (x1 - x0)), meterY), over(t.bg, t.warn));
                EXPECT_EQ(img.pixelColor(static_cast<int>(x0 + 0.9 * (x1 - x0)), meterY), over(t.bg, t.raised));
                // The empty sixth cell keeps its left rule.
                const QRectF sixth = probe.cellRects(800)[5];
                EXPECT_EQ(img.pixelColor(static_cast<int>(sixth.left()), static_cast<int>(sixth.center().y())),
                          over(t.bg, t.line));
            }
        }
        BqMetricStrip compact(sevenMetrics(), 150);
        const QImage mc = put(compact, 780);
        const auto cells = compact.cellRects(780);
        // No visible top rule on the first row, nor a left rule at a row's start.
        EXPECT_EQ(mc.pixelColor(static_cast<int>(cells[1].left()) + 20, 1), over(t.bg, t.input));
        EXPECT_EQ(mc.pixelColor(static_cast<int>(cells[5].left()) + 20, static_cast<int>(cells[5].top())), over(t.bg, t.line));
        EXPECT_EQ(mc.pixelColor(1, static_cast<int>(cells[5].center().y())), over(t.bg, t.input));
        EXPECT_EQ(mc.pixelColor(static_cast<int>(cells[6].left()), static_cast<int>(cells[6].center().y())), over(t.bg, t.line));
        BqMetricStrip large(sevenMetrics(), 150, true);
        put(large, 780);

        BqMeter nan(kNaN);
        nan.resize(200, 8);
        const QImage mi = bq::testing::renderWidget(nan, QSize(200, 8));
        EXPECT_EQ(mi.pixelColor(100, 4), over(t.bg, t.raised));
        pieces.push_back({mi, y});
        BqMeter high(0.95);
        pieces.push_back({bq::testing::renderWidget(high, QSize(200, 8)), y});
        pieces.back().image = pieces.back().image;
        EXPECT_EQ(pieces.back().image.pixelColor(100, 4), over(t.bg, t.bad));
        y += 8;

        QImage sheet(1200, y, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(t.bg);
        {
            QPainter p(&sheet);
            int meters = 0;
            for (const Piece& piece : pieces) {
                const bool meter = piece.image.height() == 8;
                p.drawImage(meter ? 220 * meters++ : 0, piece.y, piece.image);
            }
        }
        EXPECT_TRUE(bq::testing::matchesControl(sheet, control(dark ? QStringLiteral("strips_dark.png") : QStringLiteral("strips_light.png")),
                                                QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 300}));
    }
}

}  // namespace
