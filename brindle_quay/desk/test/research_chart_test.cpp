// The research chart's series and axes, researchDay, and the sparkline.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QImage>
#include <QPainter>

#include <bq_desk/research/research_chart.h>

using namespace bq::gd::research;
using bq_core::Json;

namespace {

// Feeds chart and sparkline JSON to the research code and checks the geometry and texts that come
// out, without comparing pictures. researchPlotView() turns a chart into a BqPlotView whose series
// are held by base pointer, so the tests cast each one to BqPlotLine or BqPlotBars before reading
// it. ResearchChart puts texts around such a view, and ResearchSpark hands its numbers to a
// SparkPainter through a shared list. Ill-typed input is expected to be dropped or left blank, not
// to throw.
Json linePoints(int n) {
    Json points = Json::array();
    for (int i = 0; i < n; ++i) points.push_back(Json::array({i, i * i}));
    return points;
}

}  // namespace

TEST(ResearchDay, Labels) {
    // The value counts days from 1 January 1970 and is rounded down, not towards zero: -0.5
    // belongs to 31 December 1969, and 20791.99 is still the same day as 20791. January and
    // February 1970 have 59 days together, so day 59 is 1 March.
    const std::pair<double, const char*> cases[] = {
        {20791, "4 Dec 2026"}, {0, "1 Jan 1970"}, {-1, "31 Dec 1969"}, {20791.4, "4 Dec 2026"},
        {20791.99, "4 Dec 2026"}, {-0.5, "31 Dec 1969"}, {59, "1 Mar 1970"},
        // No date: not finite, or beyond 100 million days (the milliseconds would overflow).
        {std::numeric_limits<double>::quiet_NaN(), ""}, {std::numeric_limits<double>::infinity(), ""},
        {1e9, ""}, {-2e8, ""}, {1e300, ""},
    };
    for (const auto& [x, label] : cases) EXPECT_EQ(researchDay(x), QString::fromUtf8(label)) << x;
}

TEST(ResearchChartSeries, LinesDotsUpToSixtyPoints) {
    // The lengths sit on both sides of the limit: 60 points still get dots, 61 do not.
    const BqPlotView view = researchPlotView(
        Json{{"series", {{{"name", "a"}, {"points", linePoints(60)}}, {{"name", "b"}, {"points", linePoints(61)}}}}}, 320);
    ASSERT_EQ(view.series.size(), 2u);
    const auto* a = dynamic_cast<const BqPlotLine*>(view.series[0].get());
    const auto* b = dynamic_cast<const BqPlotLine*>(view.series[1].get());
    // Stops the test if either cast gave null, since the checks below dereference both pointers.
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->dots);
    EXPECT_FALSE(b->dots);
    EXPECT_DOUBLE_EQ(a->width, 2.0);
    EXPECT_FALSE(a->area || a->dashed || a->dotsOnly);
    EXPECT_EQ(a->name, QStringLiteral("a"));
    EXPECT_TRUE(view.legend);  // two series
    EXPECT_EQ(view.height, 320.0);
    EXPECT_FALSE(view.xTicks);
}

TEST(ResearchChartSeries, BarsSideBySideAndScatter) {
    Json three = Json::array();
    for (int i = 0; i < 3; ++i)
        three.push_back(Json{{"name", "s" + std::to_string(i)}, {"points", Json::parse("[[0, 1], [1, 2]]")}});
    const BqPlotView bars = researchPlotView(Json{{"type", "bar"}, {"series", three}}, 340);
    ASSERT_EQ(bars.series.size(), 3u);
    // Three bars of 0.26 take 0.78 of a step and leave a gap before the next group. The offsets
    // -1, 0 and 1 centre the group on its x value. The points lie 1 apart, so step() leaves the
    // width unchanged.
    for (int i = 0; i < 3; ++i) {
        const auto* b = dynamic_cast<const BqPlotBars*>(bars.series[i].get());
        ASSERT_TRUE(b);
        EXPECT_DOUBLE_EQ(b->width, 0.26);
        EXPECT_DOUBLE_EQ(b->offset, i - 1.0);
        EXPECT_DOUBLE_EQ(b->width * b->step(), 0.26);
    }
    // A single series gets a wider bar of 0.6 with no shift, and no legend, as there is nothing to
    // tell apart.
    const BqPlotView one = researchPlotView(Json{{"type", "bar"}, {"series", Json::array({three[0]})}}, 340);
    const auto* b = dynamic_cast<const BqPlotBars*>(one.series[0].get());
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ(b->width, 0.6);
    EXPECT_DOUBLE_EQ(b->offset, 0.0);
    EXPECT_FALSE(one.legend);

    // A scatter chart reuses the line type with dotsOnly set, so code that looks for lines by type
    // will find scatter series too.
    const BqPlotView dots = researchPlotView(Json{{"type", "scatter"}, {"series", Json::array({three[0]})}}, 340);
    const auto* d = dynamic_cast<const BqPlotLine*>(dots.series[0].get());
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->dotsOnly);
    EXPECT_DOUBLE_EQ(d->width, 1.6);
    EXPECT_FALSE(d->color);  // the plot gives the palette colours
}

TEST(ResearchChartSeries, DroppedAndSortedPoints) {
    // Just [2, 5] and [1, 4] are pairs of two numbers, and they come out ordered by x. The others
    // fail by a text, a null, or one or three elements. The entry that is not a series still takes
    // its place as an empty line, so later series keep their index.
    const Json chart = Json::parse(R"({"series": [{"name": null,
                                                  "points": [[2, 5], [1, 4], [3, "7"], [4, 1, 2], "pt", [null, 1], [5]]},
                                                 "not a series"]})");
    const BqPlotView view = researchPlotView(chart, 340);
    ASSERT_EQ(view.series.size(), 2u);
    const auto* a = dynamic_cast<const BqPlotLine*>(view.series[0].get());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->xs, (std::vector<double>{1, 2}));
    EXPECT_EQ(a->ys, (std::vector<double>{4, 5}));
    EXPECT_EQ(a->name, QString());
    const auto* empty = dynamic_cast<const BqPlotLine*>(view.series[1].get());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->xs.empty());
}

TEST(ResearchChartAxes, CategoriesAndDates) {
    const BqPlotView cats = researchPlotView(
        Json::parse(R"({"x_categories": ["A", "B", "C"], "series": [{"points": [[0, 1], [2, 3]]}]})"), 340);
    ASSERT_TRUE(cats.xFormat);
    ASSERT_TRUE(cats.xTicks);
    // There is a tick for each category, including 1, where the series has no point.
    EXPECT_EQ(*cats.xTicks, (std::vector<double>{0, 1, 2}));
    // A label is given just close to a whole index: 1.005 still reads "B", while 1.02 and 0.5 are
    // blank. Values outside the list and NaN must also give an empty text instead of reaching past
    // its ends.
    const std::pair<double, const char*> labels[] = {
        {0, "A"}, {1, "B"}, {2, "C"}, {1.005, "B"}, {0.5, ""}, {1.02, ""}, {-1, ""}, {3, ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const auto& [x, label] : labels) EXPECT_EQ(cats.xFormat(x), QString::fromUtf8(label)) << x;

    const BqPlotView dates = researchPlotView(Json::parse(R"({"x_type": "date", "series": [{"points": [[20791, 1]]}]})"), 340);
    ASSERT_TRUE(dates.xFormat);
    EXPECT_EQ(dates.xFormat(20791), QStringLiteral("4 Dec 2026"));
    EXPECT_FALSE(dates.xTicks);
    EXPECT_FALSE(researchPlotView(Json{{"series", Json::array()}}, 340).xFormat);
}

TEST(ResearchChartWidget, TextsAroundThePlot) {
    // With no fields the subtitle keeps its fixed words and spacing, the note and sample texts are
    // empty, and the plot takes the default height of 340.
    ResearchChart bare(Json::object());
    EXPECT_EQ(bare.subtitle(), QStringLiteral("Up:   \u00b7  Across: "));
    EXPECT_EQ(bare.noteText(), QString());
    EXPECT_EQ(bare.thinnedText(), QString());
    EXPECT_EQ(bare.plotBox()->height(), 340);
    EXPECT_FALSE(bare.plot()->view().legend);

    ResearchChart full(Json::parse(R"({"title": "Fill rate by hour", "y_label": "fill rate", "x_label": "hour",
                                       "note": "Paper account only.", "thinned_from": 5000,
                                       "series": [{"points": [[1, 2]]}]})"),
                       300);
    EXPECT_EQ(full.title(), QStringLiteral("Fill rate by hour"));
    EXPECT_EQ(full.subtitle(), QStringLiteral("Up: fill rate  \u00b7  Across: hour"));
    EXPECT_EQ(full.noteText(), QStringLiteral("Paper account only."));
    EXPECT_EQ(full.thinnedText(), QStringLiteral("Showing an even sample of 5000 points."));
    EXPECT_EQ(full.plot()->view().label, QStringLiteral("Fill rate by hour"));
    EXPECT_EQ(full.plotBox()->height(), 300);
    // Setting a new chart replaces the old one completely: the sample text and the series must not
    // survive when the new JSON lacks them.
    full.setChart(Json{{"title", "Again"}});
    EXPECT_EQ(full.thinnedText(), QString());
    EXPECT_TRUE(full.plot()->view().series.empty());
}

TEST(ResearchSparkPainter, GeometryOfFlatAndCrossingSeries) {
    const QSizeF size(120, 44);
    // Equal values have a range of 0, which cannot be used to scale, so the line runs through the
    // middle of the height, 22 of 44. Across, the points keep 4 pixels clear of each side, from 4
    // to 116.
    const SparkPainter flat(std::make_shared<const std::vector<double>>(std::vector<double>{3, 3, 3}), Qt::blue, Qt::gray, true);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(flat.pointAt(i, size).y(), 22.0);
    EXPECT_DOUBLE_EQ(flat.pointAt(0, size).x(), 4.0);
    EXPECT_DOUBLE_EQ(flat.pointAt(2, size).x(), 116.0);
    EXPECT_FALSE(flat.zeroY(size));

    // The usable height is 36, from 40 up to 4. In the range -1 to 2, zero lies a third of the way
    // up, so its line is at 40 - 12 = 28. It is drawn just when values lie on both sides of zero;
    // a lowest value of 0 is not enough.
    const SparkPainter cross(std::make_shared<const std::vector<double>>(std::vector<double>{-1, 2}), Qt::blue, Qt::gray, true);
    ASSERT_TRUE(cross.zeroY(size));
    EXPECT_DOUBLE_EQ(*cross.zeroY(size), 28.0);
    EXPECT_DOUBLE_EQ(cross.pointAt(0, size).y(), 40.0);
    EXPECT_DOUBLE_EQ(cross.pointAt(1, size).y(), 4.0);
    const SparkPainter touching(std::make_shared<const std::vector<double>>(std::vector<double>{0, 2}), Qt::blue, Qt::gray, true);
    EXPECT_FALSE(touching.zeroY(size));
}

TEST(ResearchSparkPainter, RepaintTest) {
    const auto values = std::make_shared<const std::vector<double>>(std::vector<double>{1, 2});
    const SparkPainter a(values, Qt::blue, Qt::gray, true);
    EXPECT_FALSE(SparkPainter(values, Qt::blue, Qt::red, true).shouldRepaint(a));  // the zero colour does not count
    EXPECT_TRUE(SparkPainter(values, Qt::green, Qt::gray, true).shouldRepaint(a));
    EXPECT_TRUE(SparkPainter(values, Qt::blue, Qt::gray, false).shouldRepaint(a));
    // The list is compared by identity, not by content: an equal copy still asks for a repaint.
    // Changing a shared list in place would therefore go unnoticed.
    EXPECT_TRUE(SparkPainter(std::make_shared<const std::vector<double>>(*values), Qt::blue, Qt::gray, true).shouldRepaint(a));
}

TEST(ResearchSparkWidget, NothingWithFewerThanTwoNumbers) {
    // Two numbers are the minimum for a line. The text "2" does not count as one, and the text
    // "12" is not taken as a list of two characters.
    for (const Json& spark : {Json(), Json("x"), Json::parse(R"({"y": [1]})"), Json::parse(R"({"y": [1, "2"]})"),
                              Json::parse(R"({"y": "12"})")}) {
        ResearchSpark w(spark);
        EXPECT_TRUE(w.empty()) << spark.dump();
        EXPECT_EQ(w.sizeHint(), QSize(0, 0));
        EXPECT_EQ(w.maximumSize(), QSize(0, 0));
    }
    ResearchSpark w(Json::parse(R"({"title": "Fill rate", "y": [1, "skip", 2, 3]})"));
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(*w.painter()->values(), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(w.title(), QStringLiteral("Fill rate"));
    // Holding the old list keeps its memory in use, so the new one cannot get the same address and
    // make the comparison below fail by chance.
    const auto before = w.painter()->values();
    w.setSpark(Json::parse(R"({"y": [1, 2, 3]})"));  // every build makes a new list: it repaints
    EXPECT_NE(w.painter()->values(), before);
    EXPECT_EQ(w.heightForWidth(200), 44);  // no title: the canvas alone
}
