// The XY plot's controller, series kinds and view: the worked values of
// layout, formats, snapping, stepping, marks, read-out rows and input.
#include <bq_charts/plot.h>
#include <bq_charts/plot_chart.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/zoom.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <gtest/gtest.h>
#include <cmath>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

const BqChartTheme& light() { return BqChartTheme::forTokens(BqTokens::light()); }

std::shared_ptr<BqPlotLine> line(std::vector<double> xs, std::vector<double> ys, QString name = {}) {
    return std::make_shared<BqPlotLine>(xs, ys, std::move(name));
}

// Paints both layers once into a scratch image.
void paint(BqPlotController& c, QSizeF size = {400, 300}) {
    QImage img(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    c.paintBase(p, size, light(), 1);
    c.paintOverlay(p, size, light());
}

TEST(PlotFormat, DefaultFormatTable) {
    struct Case {
        double v;
        const char* want;
    } cases[] = {
        {150, "150"},       {2.5, "2.50"},  {0.25, "0.250"},  {0.005, "0.0050"}, {1e-13, "0"},
        {-1e-13, "0"},      {-2.5, "-2.50"}, {12345, "12.3k"}, {kNaN, "\u2014"},
        {std::numeric_limits<double>::infinity(), "\u2014"}, {99.996, "100.00"}, {100.4, "100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bq_charts::plotDefFmt(c.v).toStdString(), std::string(c.want)) << c.v;
    EXPECT_EQ(bq_charts::plotDefFmt(12345), bq_charts::formatCompact(12345));
}

TEST(PlotController, LayoutOf400By300) {
    BqPlotController c;
    EXPECT_EQ(c.plot, QRectF());
    c.layout({400, 300});
    EXPECT_EQ(c.plot, QRectF(QPointF(0, 4), QPointF(342, 276)));
    EXPECT_EQ(c.xScale.height, 342);
    EXPECT_EQ(c.yScale.height, 272);
    // A tiny size keeps a plot at least one pixel wide and reaching to 5.
    c.layout({10, 10});
    EXPECT_EQ(c.plot, QRectF(QPointF(0, 4), QPointF(1, 5)));
    // Default scales: margins 0.02 on x, 0.08 on y, both automatic.
    EXPECT_EQ(c.xScale.top, 0.02);
    EXPECT_EQ(c.yScale.bottom, 0.08);
    EXPECT_TRUE(c.xScale.autoScale && c.yScale.autoScale);
}

TEST(PlotController, MirroredXScale) {
    BqPlotController c;
    c.layout({400, 300});
    c.xScale.lo = 0;
    c.xScale.hi = 10;
    c.xScale.top = c.xScale.bottom = 0;
    EXPECT_NEAR(bq_charts::plotXp(c.xScale, 0), 0, 1e-9);
    EXPECT_NEAR(bq_charts::plotXp(c.xScale, 10), 342, 1e-9);
    EXPECT_NEAR(c.dataX(171), 5, 1e-9);
    EXPECT_NEAR(bq_charts::plotXv(c.xScale, bq_charts::plotXp(c.xScale, 3.3)), 3.3, 1e-9);
}

TEST(PlotController, AxisWidthGrowsOnceAndNeverShrinks) {
    ASSERT_EQ(bq::loadFonts(), QString());
    BqPlotController c;
    c.setSeries({line({0, 1}, {0, 1})}, {});
    const QString wide = QStringLiteral("1234567.000");
    c.yFormat = [&](double) { return wide; };
    paint(c);
    BqPlotFrame& f = c.frameFor(light());
    const double w = c.cache.get(wide, f.style(BqPlotFrame::Face::mono, 10.5, light().muted, 400)).width();
    ASSERT_GT(std::ceil(w + 14), 58);
    EXPECT_EQ(c.axisW, std::ceil(w + 14));
    EXPECT_EQ(c.plot.right(), 342);  // the layout waits for the queued step
    int bases = 0;
    auto cb = bqCallback([&] { ++bases; });
    c.baseSignal.addListener(cb);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.plot.right(), 400 - c.axisW);
    EXPECT_EQ(bases, 1);
    c.yFormat = [](double) { return QStringLiteral("1"); };
    paint(c);
    EXPECT_EQ(c.axisW, std::ceil(w + 14));
}

TEST(PlotController, NearestTable) {
    const std::vector<double> l{1, 2, 3, 4};
    struct Case {
        double x;
        std::int64_t want;
    } cases[] = {{2.5, 1}, {10, 3}, {-5, 0}, {1.5, 0}, {3.51, 3}, {3, 2}};
    for (const auto& c : cases) EXPECT_EQ(bq_charts::plotNearest(l, c.x), c.want) << c.x;
    EXPECT_EQ(bq_charts::plotNearest({}, 1), -1);
    const std::vector<double> one{7};
    EXPECT_EQ(bq_charts::plotNearest(one, -100), 0);
}

TEST(PlotController, StepThroughSnaps) {
    BqPlotController c;
    c.layout({400, 300});
    c.step(1);  // no data: nothing
    EXPECT_FALSE(c.hoverX);
    c.setSeries({line({1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}), line({3, 5, kNaN}, {0, 0, 0})}, {});
    paint(c);
    c.step(1);
    EXPECT_EQ(c.hoverX, 3);
    EXPECT_TRUE(c.keyed);
    ASSERT_TRUE(c.hoverAt);
    EXPECT_NEAR(c.hoverAt->y(), 4 + 0.3 * 272, 1e-9);
    EXPECT_NEAR(c.hoverAt->x(), bq_charts::plotXp(c.xScale, 3), 1e-9);
    c.step(5);
    EXPECT_EQ(c.hoverX, 5);
    c.step(-4);
    EXPECT_EQ(c.hoverX, 1);
    c.step(-1);
    EXPECT_EQ(c.hoverX, 1);
}

TEST(PlotController, HoverSnapsAndRightEdgeClears) {
    BqPlotController c;
    c.setSeries({line({0, 10, 20}, {1, 2, 3})}, {});
    paint(c);
    c.hover({c.plot.left() + bq_charts::plotXp(c.xScale, 8), 100});
    EXPECT_EQ(c.hoverX, 10);
    EXPECT_FALSE(c.keyed);
    c.hover({c.plot.right(), 100});
    EXPECT_FALSE(c.hoverX);
    EXPECT_FALSE(c.hoverAt);
    c.hover({0, c.plot.top()});  // left and top edges are inside
    EXPECT_EQ(c.hoverX, 0);
    // Without snap values the raw x is kept.
    c.setSeries({}, {});
    c.hover({171, 100});
    EXPECT_NEAR(*c.hoverX, c.dataX(171), 1e-12);
}

TEST(PlotController, PaletteIndexCountsUncolouredSeries) {
    BqPlotController c;
    auto a = line({0}, {0}), b = line({0}, {0}), d = line({0}, {0});
    b->color = 0xFF112233;
    c.setSeries({a, b, d}, {});
    EXPECT_EQ(a->paletteIndex, 0);
    EXPECT_EQ(d->paletteIndex, 1);
    BqPlotFrame f(light(), c.cache);
    EXPECT_EQ(b->colorOf(f), 0xFF112233u);
    d->paletteIndex = -1;  // a negative index wraps to the palette's end
    EXPECT_EQ(d->colorOf(f), light().series.back());
}

TEST(PlotController, BoundsAndFitAndReset) {
    BqPlotController c;
    c.setSeries({line({0, 10}, {1, kNaN})},
                {BqPlotMark{.value = 5, .vertical = false}, BqPlotMark{.value = 100, .vertical = true}});
    const auto b = c.dataBounds();
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 10);  // a vertical mark does not widen x
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(b[3], 5);  // a horizontal mark widens y
    paint(c);
    const double lo = c.xScale.lo, hi = c.xScale.hi;
    c.zoom({100, 100}, 2);
    EXPECT_FALSE(c.xScale.autoScale);
    EXPECT_LT(c.xScale.hi - c.xScale.lo, hi - lo);
    c.pan({0, 30});
    EXPECT_FALSE(c.yScale.autoScale);
    c.reset();
    paint(c);
    EXPECT_DOUBLE_EQ(c.xScale.lo, lo);
    EXPECT_DOUBLE_EQ(c.xScale.hi, hi);
}

TEST(PlotController, ZoomKeepsValueUnderFocus) {
    BqPlotController c;
    c.setSeries({line({0, 10}, {0, 10})}, {});
    paint(c);
    const double before = c.dataX(100), beforeY = c.dataY(80);
    c.zoom({100, 80}, 1.7);
    EXPECT_NEAR(c.dataX(100), before, 1e-9);
    c.zoom({100, 80}, 1.7, true);
    EXPECT_NEAR(c.dataY(80), beforeY, 1e-9);
}

TEST(PlotController, VerticalMarkTagsStack) {
    ASSERT_EQ(bq::loadFonts(), QString());
    BqPlotController c;
    c.setSeries({line({0, 10}, {0, 1})}, {});  // unnamed: no legend, tags start at top + 4
    std::vector<BqPlotMark> marks;
    for (int i = 0; i < 20; ++i)
        marks.push_back(BqPlotMark{.value = 5 + i * 0.01, .label = QStringLiteral("K"), .color = 0xFF3366CC,
                                   .vertical = true, .labelTop = true});
    c.setSeries(c.series, marks);
    paint(c, {400, 420});
    ASSERT_EQ(c.tagRects.size(), 20u);
    const double h = c.tagRects[0].height() - 1;
    // Two to a row, right of the line and then left of it, each row down.
    EXPECT_NEAR(c.tagRects[0].top(), c.plot.top() + 4, 1e-9);
    EXPECT_NEAR(c.tagRects[1].top(), c.plot.top() + 4, 1e-9);
    EXPECT_LT(c.tagRects[1].right(), c.tagRects[0].left());
    EXPECT_NEAR(c.tagRects[2].top(), c.plot.top() + 4 + (h + 3), 1e-9);
    EXPECT_NEAR(c.tagRects[17].top(), c.plot.top() + 4 + 8 * (h + 3), 1e-9);
    EXPECT_NEAR(c.tagRects[19].top(), c.tagRects[17].top(), 1e-9);  // past row 8 they share it
    for (std::size_t i = 0; i < 18; ++i)
        for (std::size_t j = i + 1; j < 18; ++j) EXPECT_TRUE(c.tagRects[i].intersected(c.tagRects[j]).isEmpty()) << i << " " << j;
    // A named series shows a legend in the top left corner: a tag beside it
    // shares its row, one that would meet it goes below it.
    c.series[0]->name = QStringLiteral("P/L");
    c.marks.insert(c.marks.begin(), BqPlotMark{.value = 0.3, .label = QStringLiteral("LOW"), .vertical = true});
    paint(c, {400, 420});
    ASSERT_EQ(c.tagRects.size(), 21u);
    EXPECT_GE(c.tagRects[0].top(), c.plot.top() + 4 + 18);
    EXPECT_LT(c.tagRects[0].top(), c.plot.top() + 4 + 18 + (h + 3));
    EXPECT_NEAR(c.tagRects[1].top(), c.plot.top() + 4, 1e-9);
    c.marks.erase(c.marks.begin());
    // Tags at the bottom stack upwards.
    for (auto& m : c.marks) m.labelTop = false;
    paint(c, {400, 420});
    EXPECT_NEAR(c.tagRects[0].top(), c.plot.bottom() - 4 - (h + 3), 1e-9);
}

// The data are fitted between the tags' bands: a line that reaches the top
// of the range passes below the top tags, one at the bottom above the bottom
// tags; a zoomed scale keeps the user's range.
TEST(PlotController, DataFitBetweenTheTagBands) {
    ASSERT_EQ(bq::loadFonts(), QString());
    BqPlotController c;
    c.setSeries({line({0, 10}, {0, 1})},
                {BqPlotMark{.value = 3, .label = QStringLiteral("SPOT 3"), .vertical = true},
                 BqPlotMark{.value = 3.05, .label = QStringLiteral("WALL 3.05"), .vertical = true},
                 BqPlotMark{.value = 3.1, .label = QStringLiteral("FLIP 3.1"), .vertical = true},
                 BqPlotMark{.value = 7, .label = QStringLiteral("LOW 7"), .vertical = true, .labelTop = false}});
    paint(c);
    ASSERT_EQ(c.tagRects.size(), 4u);
    const double highest = c.plot.top() + c.yScale.yOf(1), lowest = c.plot.top() + c.yScale.yOf(0);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_GE(highest, c.tagRects[i].bottom()) << i;
    EXPECT_LE(lowest, c.tagRects[3].top());
    // Without tags the line takes the plot's height less the scale's margins.
    BqPlotController plain;
    plain.setSeries({line({0, 10}, {0, 1})}, {});
    paint(plain);
    EXPECT_NEAR(plain.yScale.yOf(1), 0.08 * plain.yScale.height, 1e-6);
    c.zoom({100, 100}, 2, true);
    const double lo = c.yScale.lo, hi = c.yScale.hi;
    paint(c);
    EXPECT_EQ(c.yScale.lo, lo);
    EXPECT_EQ(c.yScale.hi, hi);
}

// The y title has a band of its own above the plot.
TEST(PlotController, YTitleBandAboveThePlot) {
    BqPlotController c;
    c.yLabel = QStringLiteral("DAYS LEFT");
    c.layout({400, 300});
    EXPECT_EQ(c.plot, QRectF(QPointF(0, 4 + BqPlotController::kTitleBand), QPointF(342, 276)));
    EXPECT_EQ(c.yScale.height, 276 - 4 - BqPlotController::kTitleBand);
    c.yLabel.clear();
    paint(c);  // a paint lays out again when the band changes
    EXPECT_EQ(c.plot.top(), 4);
}

TEST(PlotController, ReadOutRows) {
    BqPlotController c;
    auto l = line({1, 2, 3}, {10, 20, 30});
    auto bars = std::make_shared<BqPlotBars>(std::vector<double>{1, 2, 3}, std::vector<double>{5, 0, kNaN},
                                             QStringLiteral("OI"), 0.6,
                                             BqPlotBarsOptions{.yAxisFormat = [](double v) {
                                                 return QStringLiteral("#%1").arg(v);
                                             }});
    auto heat = std::make_shared<BqHeatmap>(std::vector<double>{1, 2, 3}, std::vector<double>{0, 100},
                                            std::vector<std::vector<double>>{{1, 2, 3}, {-4, -5, -6}},
                                            [](double v) { return QString::number(v); }, QString(), 0xFFFF0000,
                                            0xFF00FF00);
    std::optional<double> seenY = 42;
    int extraCalls = 0;
    c.extraRows = [&](double, std::optional<double> y) {
        seenY = y;
        ++extraCalls;
        return std::vector<BqPlotRow>{{QStringLiteral("Spot"), QStringLiteral("1"), std::nullopt}};
    };
    c.setSeries({l, bars, heat}, {});
    paint(c);
    c.hover({c.plot.left() + bq_charts::plotXp(c.xScale, 1.1), c.plot.top() + c.yScale.yOf(90)});
    paint(c);
    ASSERT_EQ(c.rowList.size(), 4u);
    EXPECT_EQ(c.rowList[0].label, QString());  // an unnamed line still has its row
    EXPECT_EQ(c.rowList[0].value, QStringLiteral("10.00"));
    EXPECT_EQ(c.rowList[1].value, QStringLiteral("#5"));
    EXPECT_EQ(c.rowList[2].label, QStringLiteral("Value"));
    EXPECT_EQ(c.rowList[2].value, QStringLiteral("-4"));
    EXPECT_EQ(c.rowList[2].color, 0xFFFF0000u);
    EXPECT_EQ(c.rowList[3].label, QStringLiteral("Spot"));
    ASSERT_TRUE(seenY);
    EXPECT_NEAR(*seenY, 90, 1e-6);
    // A keyboard crosshair knows no y: no heatmap row, and the extra rows get none.
    c.step(1);
    paint(c);
    EXPECT_FALSE(seenY);
    ASSERT_EQ(c.rowList.size(), 3u);
    EXPECT_EQ(c.rowList[1].value, QStringLiteral("#0"));  // a bar of 0 still reads out
    EXPECT_EQ(extraCalls, 2);
}

TEST(PlotSeries, BarStepAndBounds) {
    struct Case {
        std::vector<double> xs;
        double step;
    } cases[] = {{{1, 2, 4}, 1}, {{5}, 1}, {{}, 1}, {{0, 0.5, 0.5, 2}, 0.5}, {{3, 1}, 1}};
    for (const auto& c : cases) {
        BqPlotBars b(c.xs, std::vector<double>(c.xs.size(), 1), {}, 0.5);
        EXPECT_EQ(b.step(), c.step);
    }
    BqPlotBars b(std::vector<double>{1, 2, 4}, std::vector<double>{3, -3, kNaN}, {}, 0.5);
    const auto r = b.bounds();
    EXPECT_EQ(r[0], 0.5);
    EXPECT_EQ(r[1], 4.5);
    EXPECT_EQ(r[2], -3);
    EXPECT_EQ(r[3], 3);
    EXPECT_TRUE(std::isnan(b.valueAt(3.9)));
    EXPECT_EQ(b.valueAt(-100), 3);
    BqPlotBars positive(std::vector<double>{1}, std::vector<double>{2}, {}, 0.5);
    EXPECT_EQ(positive.bounds()[2], 0);  // always includes 0
}

TEST(PlotSeries, LongLineBoundsPassOverNaNInEveryLane) {
    // The bounds scan reads several values at a time: NaN runs, and the extremes,
    // at every offset of a register and in the tail must give the bounds of the
    // finite values.
    for (size_t n : {size_t{4}, size_t{9}, size_t{64}, size_t{1001}}) {
        for (size_t at = 0; at < n; at += n / 4 + 1) {
            std::vector<double> xs(n), ys(n);
            for (size_t i = 0; i < n; ++i) {
                xs[i] = static_cast<double>(i % 7);
                ys[i] = i % 5 == 1 || (i / 3) % 4 == 2 ? kNaN : static_cast<double>(i % 11) - 5;
            }
            xs[at] = -40;
            ys[at] = 90;
            if (at + 1 < n) xs[at + 1] = kNaN;
            double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
            for (size_t i = 0; i < n; ++i) {
                if (!std::isnan(xs[i])) x0 = std::min(x0, xs[i]), x1 = std::max(x1, xs[i]);
                if (!std::isnan(ys[i])) y0 = std::min(y0, ys[i]), y1 = std::max(y1, ys[i]);
            }
            BqPlotLine l(xs, ys, {});
            EXPECT_EQ(l.bounds(), (std::array<double, 4>{x0, x1, y0, y1})) << n << " " << at;
        }
    }
}

TEST(PlotSeries, LineBounds) {
    BqPlotLine l(std::vector<double>{1, 2, kNaN}, std::vector<double>{3, kNaN, 5}, {});
    EXPECT_EQ(l.bounds(), (std::array<double, 4>{1, 2, 3, 5}));
    BqPlotLine a(std::vector<double>{1}, std::vector<double>{3}, {}, {.area = true});
    EXPECT_EQ(a.bounds()[2], 0);
    BqPlotLine e(std::vector<double>{}, std::vector<double>{}, {});
    EXPECT_TRUE(std::isinf(e.bounds()[0]));
    EXPECT_TRUE(std::isnan(e.valueAt(1)));
    // NaN at every position of a longer list (the blocked and the trailing part of the scan).
    for (std::size_t at = 0; at < 11; ++at) {
        std::vector<double> ys{4, 9, -2, 7, 3, 8, 1, 6, 0.5, 5, 2};
        const double lo = at == 2 ? 0.5 : -2, hi = at == 1 ? 8 : 9;
        ys[at] = kNaN;
        BqPlotLine n(std::vector<double>(ys.size(), 1), ys, {});
        EXPECT_EQ(n.bounds()[2], lo) << at;
        EXPECT_EQ(n.bounds()[3], hi) << at;
    }
    BqPlotLine allNaN(std::vector<double>{1, 2, 3, 4, 5}, std::vector<double>(5, kNaN), {});
    EXPECT_TRUE(std::isinf(allNaN.bounds()[2]) && std::isinf(allNaN.bounds()[3]));
}

// The figures on strong heat cells read in both schemes: along each scheme's
// ramps, from where the figures turn strong to the full colour, the chosen
// colour stands at least 3:1 from the cell.
TEST(PlotSeries, HeatmapFiguresContrastWithTheirCells) {
    const auto luminance = [](QRgb c) {
        const auto ch = [](int v) {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(qRed(c)) + 0.7152 * ch(qGreen(c)) + 0.0722 * ch(qBlue(c));
    };
    for (const BqTokens* t : {&BqTokens::dark(), &BqTokens::light()}) {
        for (const QColor& end : {t->blue, t->bad, t->ok}) {
            for (double share = std::pow(0.55, 1 / 0.6); share <= 1.0; share += 0.05) {
                const QRgb cell = BqHeatmap::rampAt(t->input.rgba(), end.rgba(), share);
                const double a = luminance(cell), b = luminance(BqHeatmap::figureOn(cell));
                const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
                EXPECT_GE(ratio, 3.0) << (t->isDark ? "dark " : "light ") << end.name().toStdString() << " at " << share;
            }
        }
    }
    EXPECT_EQ(BqHeatmap::figureOn(0xFF000000u), 0xFFFFFFFFu);
    EXPECT_NE(BqHeatmap::figureOn(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(PlotSeries, HeatmapHalfBoundsAtAndColour) {
    auto fmt = [](double v) { return QString::number(v); };
    BqHeatmap h(std::vector<double>{10, 20, 30}, std::vector<double>{1, 2},
                {{1, kNaN, 3}, {-4, 5}}, fmt, {}, 0xFFFF0000, 0xFF0000FF);
    EXPECT_EQ(BqHeatmap::half(h.xs), 5);
    EXPECT_EQ(BqHeatmap::half(std::vector<double>{7}), 0.5);
    EXPECT_EQ(h.bounds(), (std::array<double, 4>{5, 35, 0.5, 2.5}));
    EXPECT_EQ(h.at(14, 1.4), 1);
    EXPECT_EQ(h.at(15, 1), 1);  // a tie goes to the lower index
    EXPECT_TRUE(std::isnan(h.at(30, 2)));  // row 2 is short
    EXPECT_TRUE(std::isnan(h.at(20, 1)));  // an empty cell
    EXPECT_TRUE(std::isnan(h.valueAt(10)));
    EXPECT_EQ(h.max(), 5);

    BqPlotController c;
    BqPlotFrame f(light(), c.cache);
    const QColor in = BqTokens::light().input;
    const QColor full = QColor::fromRgba(h.colorFor(f, 5));
    EXPECT_NEAR(full.red(), in.red() + (0 - in.red()) * 0.82, 1);
    EXPECT_NEAR(full.blue(), in.blue() + (255 - in.blue()) * 0.82, 1);
    const QColor neg = QColor::fromRgba(h.colorFor(f, -5));
    EXPECT_NEAR(neg.red(), in.red() + (255 - in.red()) * 0.82, 1);
    BqHeatmap zeros(std::vector<double>{1, 2}, std::vector<double>{1}, {{0, 0}}, fmt, {}, 0xFFFF0000, 0xFF0000FF);
    EXPECT_EQ(zeros.max(), 1);
    const QColor z = QColor::fromRgba(zeros.colorFor(f, 0));
    EXPECT_NEAR(z.blue(), in.blue() + (255 - in.blue()) * 0.1, 1);
}

// The painted cells take the ramp colour of their value exactly, across the
// whole ramp of both signs (the painter reads the ramp from a table).
TEST(PlotSeries, HeatmapCellsPaintTheirRampColour) {
    const int n = 64;
    std::vector<double> xs, values;
    for (int j = 0; j < n; ++j) {
        xs.push_back(j);
        const double t = static_cast<double>(j) / (n - 1) * 2 - 1;  // -1 … 1
        values.push_back(t * std::fabs(t) * 7.3 + (j % 3) * 1e-4);
    }
    auto heat = std::make_shared<BqHeatmap>(xs, std::vector<double>{0}, std::vector<std::vector<double>>{values},
                                            bq_charts::plotDefFmt, QString(), 0xFFE5484D, 0xFF3E63DD);
    BqPlotController c;
    c.setSeries({heat}, {});
    const QSize size(n * 8 + 80, 200);
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    c.paintBase(p, QSizeF(size), light(), 1);
    p.end();
    BqPlotFrame f(light(), c.cache);
    for (int j = 0; j < n; ++j) {
        const QPoint at(static_cast<int>(c.plot.left() + bq_charts::plotXp(c.xScale, j)), 100);
        EXPECT_EQ(img.pixel(at), heat->colorFor(f, values[static_cast<std::size_t>(j)])) << j;
    }
}

// A dense line lifts its pen over a gap, and paints at any zoom.
TEST(PlotSeries, DenseLineGapAndFarZoom) {
    std::vector<double> xs, ys;
    for (int i = 0; i < 20'000; ++i) {
        xs.push_back(i);
        ys.push_back(i >= 9'000 && i < 11'000 ? kNaN : std::sin(i * 0.05) * 10);
    }
    BqPlotController c;
    c.legend = false;
    c.setSeries({line(xs, ys)}, {});
    QImage img(QSize(400, 300), QImage::Format_ARGB32_Premultiplied);
    auto draw = [&] {
        QPainter p(&img);
        c.paintBase(p, QSizeF(400, 300), light(), 1);
    };
    draw();
    const QRgb bg = img.pixel(5, 150);
    auto inked = [&](double x) {
        const int px = static_cast<int>(c.plot.left() + bq_charts::plotXp(c.xScale, x));
        for (int y = static_cast<int>(c.plot.top()); y < static_cast<int>(c.plot.bottom()); ++y)
            if (img.pixel(px, y) != bg && img.pixel(px, y) != light().grid) return true;
        return false;
    };
    EXPECT_TRUE(inked(5'000));
    EXPECT_FALSE(inked(10'000));  // the gap
    EXPECT_TRUE(inked(15'000));
    c.zoom({200, 150}, 1e14);
    draw();
    c.zoom({200, 150}, 1e-30);
    draw();  // squeezed into a single column
    SUCCEED();
}

// ---- view ------------------------------------------------------------------

struct View {
    BqPlotController c;
    BqPlotChart v{c, QStringLiteral("Strike Plot")};
    std::int64_t now = 1'000'000'000;  // microseconds
    std::vector<double> selected;
    View() {
        v.clock = [this] { return now; };
        c.onSelect = [this](double x) { selected.push_back(x); };
        c.setSeries({line({1, 2, 3, 4, 5}, {1, 2, 3, 2, 1})}, {});
        v.resize(400, 300);
        paint(c);
    }
    QPointF at(double x) const { return {c.plot.left() + bq_charts::plotXp(c.xScale, x), 120}; }
    void tap(QPointF p) {
        v.press(p);
        v.release(p);
    }
};

TEST(PlotView, TapSelectsAndDoubleTapResetsAt320Ms) {
    View w;
    w.tap(w.at(2.1));
    ASSERT_EQ(w.selected, std::vector<double>{2});
    struct Case {
        std::int64_t gap;
        bool reset;
    } cases[] = {{319'999, true}, {320'000, false}, {0, true}, {5'000'000, false}};
    for (const auto& k : cases) {
        w.c.zoom({100, 100}, 2);
        ASSERT_FALSE(w.c.xScale.autoScale);
        const auto before = w.selected.size();
        w.now += 1'000'000;  // a fresh first tap
        w.tap({171, 120});
        w.now += k.gap;
        w.tap({171, 120});
        EXPECT_EQ(w.c.xScale.autoScale, k.reset) << k.gap;
        EXPECT_EQ(w.selected.size(), before + (k.reset ? 1 : 2)) << k.gap;
    }
}

TEST(PlotView, DragPansPastFourPixels) {
    View w;
    const double lo = w.c.xScale.lo;
    w.v.press({100, 100});
    w.v.move({103, 100});
    EXPECT_FALSE(w.v.dragging());
    EXPECT_EQ(w.c.xScale.lo, lo);
    EXPECT_TRUE(w.c.hoverX);  // the crosshair follows
    w.v.move({110, 100});
    EXPECT_TRUE(w.v.dragging());
    EXPECT_GT(w.c.xScale.lo, lo);  // a drag to the right moves the range to larger values
    w.v.release({110, 100});
    EXPECT_FALSE(w.v.dragging());
    EXPECT_TRUE(w.selected.empty());  // a drag is no tap
}

TEST(PlotView, KeyMap) {
    View w;
    EXPECT_FALSE(w.v.handleKey(Qt::Key_Escape, {}, {}));  // no crosshair: ignored
    EXPECT_FALSE(w.v.handleKey(Qt::Key_Return, {}, {}));
    EXPECT_TRUE(w.v.handleKey(Qt::Key_Right, {}, {}));
    EXPECT_EQ(w.c.hoverX, 3);
    EXPECT_TRUE(w.v.handleKey(Qt::Key_Right, Qt::ShiftModifier, {}));
    EXPECT_EQ(w.c.hoverX, 5);
    EXPECT_TRUE(w.v.handleKey(Qt::Key_Left, {}, {}));
    EXPECT_EQ(w.c.hoverX, 4);
    EXPECT_FALSE(w.v.handleKey(Qt::Key_Left, Qt::ControlModifier, {}));
    EXPECT_EQ(w.c.hoverX, 4);
    EXPECT_TRUE(w.v.handleKey(Qt::Key_Return, {}, {}));
    EXPECT_EQ(w.selected, std::vector<double>{4});
    const double span = w.c.xScale.hi - w.c.xScale.lo;
    const double under = w.c.dataX(w.c.plot.left() + bq_charts::plotXp(w.c.xScale, 4));
    EXPECT_TRUE(w.v.handleKey(Qt::Key_Plus, {}, QStringLiteral("+")));
    EXPECT_NEAR(w.c.xScale.hi - w.c.xScale.lo, span / 1.25, 1e-9);
    EXPECT_NEAR(w.c.dataX(w.c.plot.left() + bq_charts::plotXp(w.c.xScale, 4)), under, 1e-9);
    EXPECT_TRUE(w.v.handleKey(Qt::Key_Minus, {}, QStringLiteral("-")));
    EXPECT_NEAR(w.c.xScale.hi - w.c.xScale.lo, span / 1.25 / 0.8, 1e-9);
    EXPECT_TRUE(w.v.handleKey(Qt::Key_0, {}, QStringLiteral("0")));
    EXPECT_TRUE(w.c.xScale.autoScale);
    EXPECT_TRUE(w.v.handleKey(Qt::Key_Escape, {}, {}));
    EXPECT_FALSE(w.c.hoverX);
    EXPECT_FALSE(w.v.handleKey(Qt::Key_A, {}, QStringLiteral("a")));
}

TEST(PlotView, PinchZoomsAboutFingers) {
    View w;
    const double span = w.c.xScale.hi - w.c.xScale.lo;
    w.v.touch(1, QEventPoint::Pressed, {100, 100});
    w.v.touch(2, QEventPoint::Pressed, {199, 100});  // distance 99 + 1
    w.v.touch(2, QEventPoint::Updated, {299, 100});  // 200
    EXPECT_NEAR(w.c.xScale.hi - w.c.xScale.lo, span / 2, 1e-9);
    w.v.touch(2, QEventPoint::Released, {299, 100});
    w.v.touch(1, QEventPoint::Released, {100, 100});
    EXPECT_TRUE(w.selected.empty());
    w.v.pinchBegin();
    w.v.pinchUpdate(1.5, {100, 100});
    EXPECT_NEAR(w.c.xScale.hi - w.c.xScale.lo, span / 2 / 1.5, 1e-9);
}

// The same input delivered as Qt events: Ctrl+wheel (notches and trackpad
// pixels), a trackpad pinch, a mouse drag past 4 px and a double click.
TEST(PlotView, WheelGestureAndMouseEvents) {
    View w;
    const double span = w.c.xScale.hi - w.c.xScale.lo;
    auto spanNow = [&] { return w.c.xScale.hi - w.c.xScale.lo; };
    auto wheel = [&](QPoint pixels, QPoint angle, Qt::KeyboardModifiers mods) {
        QWheelEvent e(QPointF(200, 120), QPointF(200, 120), pixels, angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&w.v, &e);
        return e.isAccepted();
    };
    EXPECT_FALSE(wheel({}, {0, 120}, Qt::NoModifier));  // a plain wheel scrolls the page
    EXPECT_DOUBLE_EQ(spanNow(), span);
    EXPECT_TRUE(wheel({}, {0, 120}, Qt::ControlModifier));  // one notch up: 100 px
    EXPECT_NEAR(spanNow(), span / std::exp(100.0 / 300), 1e-9);
    EXPECT_TRUE(wheel({0, -30}, {0, -36}, Qt::ControlModifier));  // trackpad pixels win over the angle
    EXPECT_NEAR(spanNow(), span / std::exp(100.0 / 300) * std::exp(30.0 / 300), 1e-9);

    w.c.reset();
    paint(w.c);  // the fit comes with the next paint
    const QPointingDevice* pad = QPointingDevice::primaryPointingDevice();
    QNativeGestureEvent begin(Qt::BeginNativeGesture, pad, 2, QPointF(150, 120), QPointF(150, 120), QPointF(150, 120),
                              0, QPointF());
    QCoreApplication::sendEvent(&w.v, &begin);
    QNativeGestureEvent zoom(Qt::ZoomNativeGesture, pad, 2, QPointF(150, 120), QPointF(150, 120), QPointF(150, 120),
                             0.5, QPointF());
    QCoreApplication::sendEvent(&w.v, &zoom);
    EXPECT_NEAR(spanNow(), span / 1.5, 1e-9);

    w.c.reset();
    paint(w.c);  // the fit comes with the next paint
    auto mouse = [&](QEvent::Type type, QPointF at) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, at, at, Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&w.v, &e);
    };
    const double lo = w.c.xScale.lo;
    mouse(QEvent::MouseButtonPress, {100, 100});
    mouse(QEvent::MouseMove, {104, 100});
    EXPECT_FALSE(w.v.dragging());  // 4 px is still a tap
    mouse(QEvent::MouseMove, {110, 100});
    EXPECT_TRUE(w.v.dragging());
    EXPECT_GT(w.c.xScale.lo, lo);
    mouse(QEvent::MouseButtonRelease, {110, 100});
    EXPECT_TRUE(w.selected.empty());

    ASSERT_FALSE(w.c.xScale.autoScale);
    w.now += 1'000'000;
    mouse(QEvent::MouseButtonPress, {171, 120});
    mouse(QEvent::MouseButtonRelease, {171, 120});
    w.now += 200'000;
    mouse(QEvent::MouseButtonDblClick, {171, 120});
    mouse(QEvent::MouseButtonRelease, {171, 120});
    EXPECT_TRUE(w.c.xScale.autoScale);  // a double tap within 320 ms resets the view
}

TEST(PlotView, LeaveKeepsKeyboardCrosshair) {
    View w;
    w.c.step(1);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&w.v, &leave);
    EXPECT_TRUE(w.c.hoverX);
    w.c.hover(w.at(2));
    QCoreApplication::sendEvent(&w.v, &leave);
    EXPECT_FALSE(w.c.hoverX);
}

// Touch pointers and trackpad gestures are claimed from an enclosing zoom
// while the view handles them, and every claim ends with its pointer.
TEST(PlotView, ZoomClaimsFollowTouchesAndGestures) {
    const QPointingDevice screen(QStringLiteral("plot test screen"), 7100, QInputDevice::DeviceType::TouchScreen,
                                        QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
    auto w = std::make_unique<View>();
    auto send = [&](QEvent::Type type, std::initializer_list<std::pair<int, QEventPoint::State>> points) {
        QList<QEventPoint> list;
        for (const auto& [id, state] : points) {
            const QPointF local(120 + id % 10, 120);
            list.append(QEventPoint(id, state, local, w->v.mapToGlobal(local)));
        }
        QTouchEvent e(type, &screen, Qt::NoModifier, list);
        QCoreApplication::sendEvent(&w->v, &e);
    };
    const int a = 9101, b = 9102, c = 9103;
    send(QEvent::TouchBegin, {{a, QEventPoint::Pressed}});
    EXPECT_TRUE(BqZoomClaims::has(a));
    send(QEvent::TouchUpdate, {{a, QEventPoint::Stationary}, {b, QEventPoint::Pressed}});
    EXPECT_TRUE(BqZoomClaims::has(a));
    EXPECT_TRUE(BqZoomClaims::has(b));
    send(QEvent::TouchUpdate, {{a, QEventPoint::Stationary}, {b, QEventPoint::Released}});
    EXPECT_TRUE(BqZoomClaims::has(a));
    EXPECT_FALSE(BqZoomClaims::has(b));
    send(QEvent::TouchCancel, {{a, QEventPoint::Released}});
    EXPECT_FALSE(BqZoomClaims::has(a));
    EXPECT_TRUE(w->selected.empty());  // a cancelled touch is no tap

    // A plain touch tap: claimed while down, released with its release.
    send(QEvent::TouchBegin, {{c, QEventPoint::Pressed}});
    EXPECT_TRUE(BqZoomClaims::has(c));
    send(QEvent::TouchEnd, {{c, QEventPoint::Released}});
    EXPECT_FALSE(BqZoomClaims::has(c));
    EXPECT_EQ(w->selected.size(), 1u);

    // A trackpad gesture holds its pointer from start to end.
    const QPointingDevice* pad = QPointingDevice::primaryPointingDevice();
    QNativeGestureEvent begin(Qt::BeginNativeGesture, pad, 2, QPointF(150, 120), QPointF(150, 120), QPointF(150, 120),
                              0, QPointF());
    const int g = begin.points().first().id();
    QCoreApplication::sendEvent(&w->v, &begin);
    EXPECT_TRUE(BqZoomClaims::has(g));
    QNativeGestureEvent end(Qt::EndNativeGesture, pad, 2, QPointF(150, 120), QPointF(150, 120), QPointF(150, 120), 0,
                            QPointF());
    QCoreApplication::sendEvent(&w->v, &end);
    EXPECT_FALSE(BqZoomClaims::has(g));

    // Destroyed with two fingers and a gesture down: no claim is left behind.
    send(QEvent::TouchBegin, {{a, QEventPoint::Pressed}, {b, QEventPoint::Pressed}});
    QNativeGestureEvent again(Qt::BeginNativeGesture, pad, 2, QPointF(150, 120), QPointF(150, 120), QPointF(150, 120),
                              0, QPointF());
    QCoreApplication::sendEvent(&w->v, &again);
    ASSERT_TRUE(BqZoomClaims::has(a) && BqZoomClaims::has(b) && BqZoomClaims::has(g));
    w.reset();
    EXPECT_FALSE(BqZoomClaims::has(a));
    EXPECT_FALSE(BqZoomClaims::has(b));
    EXPECT_FALSE(BqZoomClaims::has(g));
}

}  // namespace
