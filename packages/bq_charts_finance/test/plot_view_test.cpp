// The declarative plot view: one controller for the widget's life, and each
// new description mapped onto it (the x range rule that keeps a zoom, formats
// kept when none, fixed or parent height, series replaced at once).
#include <bq_charts_finance/plot_view.h>

#include <QImage>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Both series share the same xs and ys but are new objects on each call, so two calls with one
// range give equal pairs and different series. Passing std::nullopt leaves the description without
// an x range.
BqPlotView described(std::optional<std::pair<double, double>> range = std::make_pair(0.0, 10.0)) {
    BqPlotView v;
    std::vector<double> xs{0, 2, 4, 6, 8, 10}, ys{1, 3, 2, 5, 4, 6};
    v.series.push_back(std::make_shared<BqPlotLine>(xs, ys, QStringLiteral("A")));
    v.series.push_back(std::make_shared<BqPlotLine>(xs, ys, QStringLiteral("B")));
    v.xRange = range;
    v.label = QStringLiteral("Test plot");
    return v;
}

// The range tests paint before they read xScale.lo and hi, and the first paint here leaves them at
// 0 and 10. A null painter target is not needed: the image exists just to give the pass something
// to draw on.
void paint(BqPlotController& c) {
    QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    c.paintBase(p, QSizeF(400, 300), BqChartTheme::forTokens(BqTokens::light()), 1);
}

}  // namespace

TEST(PlotView, SameRangeKeepsTheZoomANewOneShowsIt) {
    BqPlotViewWidget w(described());
    BqPlotController& c = w.controller();
    paint(c);
    EXPECT_DOUBLE_EQ(c.xScale.lo, 0);
    EXPECT_DOUBLE_EQ(c.xScale.hi, 10);
    // Zooming turns autoScale off. The bounds it leaves are saved, because the next description
    // must not move them.
    c.zoom(QPointF(100, 100), 2);
    const double lo = c.xScale.lo, hi = c.xScale.hi;
    ASSERT_FALSE(c.xScale.autoScale);

    w.setView(described());  // the owner's rebuild, same range
    paint(c);
    EXPECT_EQ(&w.controller(), &c);
    EXPECT_FALSE(c.xScale.autoScale);
    EXPECT_DOUBLE_EQ(c.xScale.lo, lo);
    EXPECT_DOUBLE_EQ(c.xScale.hi, hi);

    // A range that differs by value, 2 to 8 against 0 to 10, drops the zoom: the scale goes back
    // to autoScale and shows the new bounds.
    w.setView(described(std::make_pair(2.0, 8.0)));
    paint(c);
    EXPECT_TRUE(c.xScale.autoScale);
    EXPECT_DOUBLE_EQ(c.xScale.lo, 2);
    EXPECT_DOUBLE_EQ(c.xScale.hi, 8);

    // No range leaves the scale as it is.
    c.zoom(QPointF(100, 100), 2);
    const double zlo = c.xScale.lo;
    w.setView(described(std::nullopt));
    paint(c);
    EXPECT_DOUBLE_EQ(c.xScale.lo, zlo);
}

TEST(PlotView, FormatsAreKeptWhenNoneAndOtherFieldsFollow) {
    BqPlotView v = described();
    v.xFormat = [](double x) { return QStringLiteral("x%1").arg(x); };
    v.yFormat = [](double y) { return QStringLiteral("y%1").arg(y); };
    v.xLabel = QStringLiteral("Strike");
    v.yLabel = QStringLiteral("GEX");
    v.title = QStringLiteral("Exposure");
    v.legend = false;
    v.xTicks = std::vector<double>{1, 2};
    std::vector<double> selected;
    // Captures the local vector by reference, so the vector has to outlive the calls. Nothing is
    // selected in this test; the callback is set so that its removal can be seen after the second
    // description.
    v.onSelect = [&](double x) { selected.push_back(x); };
    v.readout = [](double, std::optional<double>) { return std::vector<BqPlotRow>{{"r", "1", {}}}; };
    BqPlotViewWidget w(v);
    // The reference stays good across setView, since the widget keeps one controller and changes
    // its fields.
    BqPlotController& c = w.controller();
    EXPECT_EQ(c.xFormat(3), "x3");
    EXPECT_EQ(c.yFormat(3), "y3");
    EXPECT_EQ(c.xLabel, "Strike");
    EXPECT_EQ(c.title, "Exposure");
    EXPECT_FALSE(c.legend);
    EXPECT_EQ(*c.xTicks, (std::vector<double>{1, 2}));
    // Asserted, not just expected, because the next line calls it and an empty function cannot be
    // called.
    ASSERT_TRUE(c.extraRows);
    EXPECT_EQ(c.extraRows(0, std::nullopt).size(), 1u);
    EXPECT_EQ(w.chart().accessibleName(), "Test plot");

    // A description without formats keeps the earlier ones; the rest follows it.
    w.setView(described());
    EXPECT_EQ(c.xFormat(3), "x3");
    EXPECT_EQ(c.yFormat(3), "y3");
    EXPECT_TRUE(c.xLabel.isEmpty());
    EXPECT_TRUE(c.title.isEmpty());
    // described() does not touch legend, so true here is the default of a new description
    // replacing the earlier false.
    EXPECT_TRUE(c.legend);
    EXPECT_FALSE(c.xTicks);
    EXPECT_FALSE(c.onSelect);
    EXPECT_FALSE(c.extraRows);
}

TEST(PlotView, EnterSelectsThroughTheDescription) {
    BqPlotView v = described();
    std::vector<double> selected;
    v.onSelect = [&](double x) { selected.push_back(x); };
    BqPlotViewWidget w(v);
    w.resize(400, 300);
    paint(w.controller());
    // The selected x is the hovered one, so there has to be a hover before Return is handled. This
    // sets it from the keyboard side, without a pointer position.
    w.controller().step(0);
    ASSERT_TRUE(w.chart().handleKey(Qt::Key_Return, Qt::NoModifier, QString()));
    // The size is asserted first because the next line indexes the vector.
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_DOUBLE_EQ(selected[0], *w.controller().hoverX);
}

TEST(PlotView, FixedOrParentHeight) {
    QWidget parent;
    auto* box = new QVBoxLayout(&parent);
    // With the layout's default margins the free plot would be shorter than its parent and the 333
    // below would not hold.
    box->setContentsMargins(0, 0, 0, 0);
    BqPlotView v = described();
    v.height = 220;
    // The layout hands the widget to parent, which deletes it, so there is no delete here and the
    // plain pointer is good until parent goes out of scope.
    auto* fixed = new BqPlotViewWidget(v);
    box->addWidget(fixed);
    parent.resize(500, 600);
    parent.show();
    EXPECT_EQ(fixed->height(), 220);

    QWidget other;
    auto* box2 = new QVBoxLayout(&other);
    box2->setContentsMargins(0, 0, 0, 0);
    auto* free = new BqPlotViewWidget(described());
    box2->addWidget(free);
    other.resize(500, 333);
    other.show();
    EXPECT_EQ(free->height(), 333);

    // A later description without a height frees it again.
    fixed->setView(described());
    // One pixel more than before, so the resize is a real change of size. activate() then runs the
    // layout at once instead of waiting for the event loop.
    parent.resize(500, 601);
    box->activate();
    EXPECT_EQ(fixed->height(), 601);
}

TEST(PlotView, FewerSeriesLeavePlotAndLegendAtOnce) {
    BqPlotViewWidget w(described());
    BqPlotController& c = w.controller();
    EXPECT_EQ(c.series.size(), 2u);
    BqPlotView one = described();
    // Takes B away and leaves A. The checks after setView run without a paint or an event loop
    // turn, so the series must be replaced inside the call.
    one.series.pop_back();
    w.setView(one);
    ASSERT_EQ(c.series.size(), 1u);
    EXPECT_EQ(c.series[0]->name, "A");
    EXPECT_TRUE(c.legendShown());
    // Edits the line through its shared pointer, so the next setView brings the same object with
    // an empty name. One named series still has a legend; one nameless series has none.
    one.series[0]->name.clear();
    w.setView(one);
    EXPECT_FALSE(c.legendShown());
}

TEST(PlotView, DisposingReleasesTheControllerANewViewStartsAfresh) {
    // A QPointer turns null when its QObject is destroyed, so it shows that the controller went
    // with the widget without touching freed memory.
    QPointer<BqPlotController> first;
    {
        BqPlotViewWidget w(described());
        first = &w.controller();
        w.controller().zoom(QPointF(100, 100), 2);
    }
    EXPECT_TRUE(first.isNull());
    BqPlotViewWidget again(described());
    EXPECT_TRUE(again.controller().xScale.autoScale);
}

// Unlike xRange, a changed yScale in a later description is ignored: top stays 0 although the
// second description asks for 0.3.
TEST(PlotView, ScalesAreReadOnlyWhenTheControllerIsMade) {
    BqPlotView v = described();
    BqPriceScale tight;
    tight.top = 0;
    tight.bottom = 0;
    v.yScale = tight;
    BqPlotViewWidget w(v);
    EXPECT_EQ(w.controller().yScale.top, 0);
    BqPlotView later = described();
    BqPriceScale wide;
    wide.top = 0.3;
    later.yScale = wide;
    w.setView(later);
    EXPECT_EQ(w.controller().yScale.top, 0);
}
