// Render checks of the finance plots in the light and the dark scheme: each
// options chart builder shown through the plot view (BQ_UPDATE_CONTROLS=1
// rewrites the controls; look at them before committing), and the
// expected-move cone over a daily chart and the live P&L chart.
#include <bq_charts/render.h>
#include <bq_charts_finance/cone_layer.h>
#include <bq_charts_finance/live_pnl.h>
#include <bq_charts_finance/money.h>
#include <bq_charts_finance/option_charts.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>
#include <bq_testing/render_check.h>

#include <QWidget>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

namespace {

// Holds the function that returns the tokens, not the tokens themselves, so filling kSchemes calls
// neither function.
struct Scheme {
    const char* name;
    const BqTokens& (*tokens)();
};
// The names become part of the control file names and of the test names, so renaming one makes the
// checks look for other pictures.
const Scheme kSchemes[] = {{"light", &BqTokens::light}, {"dark", &BqTokens::dark}};

// Runs each TEST_P once per scheme. The chart builders get the scheme through context, while a
// shown widget, which is not a child of context, is given the same scope itself.
class PlotsRender : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no picture is compared
        // with fallback fonts.
        ASSERT_EQ(bq::loadFonts(), QString());
        BqTokens::setScope(&context, &GetParam().tokens());
    }
    // For example "option_charts_heat" becomes "option_charts_heat_dark", to which check() adds
    // ".png".
    std::string name(const char* scene) const { return std::string(scene) + "_" + GetParam().name; }

    // Shows a description in a plot view (hovered at x when given) and compares it.
    void check(const BqPlotView& v, const char* scene, QSize size = {560, 300}, std::optional<double> hoverX = {}) {
        BqPlotViewWidget w(v);
        BqTokens::setScope(&w, &GetParam().tokens());
        // A description's own height wins over the caller's: with a height of 260 the default 560
        // by 300 becomes 560 by 260.
        if (v.height) size.setHeight(static_cast<int>(*v.height));
        bq::testing::renderWidget(w, size);  // lays out and settles the value-axis column
        // Runs what the first render queued. Without it the hover below would be placed by a plot
        // rectangle that may still change, and the compared picture could show the unsettled
        // layout.
        QCoreApplication::processEvents();
        if (hoverX) {
            BqPlotController& c = w.controller();
            // Turns the x value into a widget position: plotXp gives the distance from the plot's
            // left edge, so the edge is added. The pointer goes 35% down the plot's height.
            const double px = c.plot.left() + bq_charts::plotXp(c.xScale, *hoverX);
            c.hover(QPointF(px, c.plot.top() + c.plot.height() * 0.35));
        }
        // Renders a second time, now with the settled axis and the hover, and compares that
        // picture.
        EXPECT_TRUE(bq::testing::matchesControl(bq::testing::renderWidget(w, size),
                                                QStringLiteral(BQ_TEST_DATA_DIR "/") +
                                                    QString::fromStdString(name(scene)) + ".png",
                                                QStringLiteral(BQ_TEST_OUT_DIR), {24, 600}));
    }

    QWidget context;
};

// The texts a plot view paints at a size (after its value axis settled),
// and the faults among them: two texts over each other.
std::vector<BqDrawnText> paintedTexts(BqPlotViewWidget& w, QSize size) {
    bq::testing::renderWidget(w, size);
    QCoreApplication::processEvents();
    // Made after the first render, so texts painted at unsettled places are not collected.
    BqTextProbe probe;
    w.controller().repaint();  // the base layer is painted again, not taken from its picture
    bq::testing::renderWidget(w, size);
    return probe.texts;
}

// Compares each pair once and returns readable lines such as "A over B", so a failed comparison
// with an empty list prints the texts concerned.
std::vector<std::string> overlaps(const std::vector<BqDrawnText>& texts) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            // Skipped only when both the text and its rectangle are equal. The same text painted
            // at a shifted place still counts as an overlap.
            if (texts[i].text == texts[j].text && texts[i].covered == texts[j].covered) continue;  // painted again
            const QRectF both = texts[i].covered.intersected(texts[j].covered);
            // The shared area must be more than one pixel both wide and high. Rectangles from 0 to
            // 20 and from 19.5 to 40 share half a pixel of width and pass.
            if (both.width() > 1 && both.height() > 1)
                out.push_back(texts[i].text.toStdString() + " over " + texts[j].text.toStdString());
        }
    return out;
}

// A strike plot of a book around 447.5 with the walls and the flip within a
// few strikes of the spot (as the demo book has them).
BqPlotView crowdedStrikePlot(const QWidget* context) {
    // Strikes run from 410 to 490. Calls peak at 2e8 on 449 and puts at -2.1e8 on 443, so the tall
    // bars stand right where the four marks crowd together.
    std::vector<double> strikes, calls, puts;
    for (int i = 0; i < 81; ++i) {
        const double k = 410 + i;
        strikes.push_back(k);
        calls.push_back(2e8 * std::exp(-std::pow((k - 449) / 9, 2)));
        puts.push_back(-2.1e8 * std::exp(-std::pow((k - 443) / 8, 2)));
    }
    // The marks are 448 and 442 for the walls, 447.5 for the spot and 447.7 for the flip, so three
    // of the four lie within half a strike.
    return strikePlot(context, {}, puts, 447.7, {}, {}, 448, 442, 447.5, strikes, calls, "GEX");
}

}  // namespace

TEST_P(PlotsRender, StrikePlot) {
    std::vector<double> strikes, calls, puts;
    for (int i = 0; i < 41; ++i) {
        const double k = 80 + i;
        strikes.push_back(k);
        // Zero below 96, then a hump with its peak of 9e6 at 104. Strike 99 is cut on purpose:
        // about 3.3e6 less 2.5e6 leaves 0.8e6, a notch among its neighbours.
        calls.push_back(k < 96 ? 0 : 9e6 * std::exp(-std::pow((k - 104) / 5, 2)) - (k == 99 ? 2.5e6 : 0));
        puts.push_back(k > 108 ? 0 : -7e6 * std::exp(-std::pow((k - 97) / 4, 2)));
    }
    // Both value lists run parallel to strikes, one entry per strike, and are mixes of the call
    // and put values.
    std::vector<BqNamedValues> days{{"Mon", {}}, {"Fri", {}}};
    for (std::size_t i = 0; i < strikes.size(); ++i) {
        days[0].values.push_back(calls[i] * 0.8 + puts[i] * 0.7);
        days[1].values.push_back(calls[i] * 0.5 + puts[i] * 0.9);
    }
    // Takes the strike's index, not its price, and reads calls and puts by reference, so it works
    // while these vectors live. check() finishes within this scope.
    auto rows = [&](std::int64_t i) {
        return std::vector<BqPlotRow>{{"Net", money(calls[static_cast<std::size_t>(i)] + puts[static_cast<std::size_t>(i)]), {}}};
    };
    // Hovers strike 104, the call peak, which is index 24. Its net row is 9e6 less about 0.33e6 of
    // puts, roughly 8.7e6.
    check(strikePlot(&context, rows, puts, 101.5, days, {}, 104, 97, 102.3, strikes, calls, "Call GEX"),
          "option_charts_strike", {560, 300}, 104);
}

// The mark tags of a crowded strike plot (spot, walls and flip within six
// strikes) stay apart, and the bars are fitted below them, at a laptop's and
// at the smallest screen's widths.
TEST_P(PlotsRender, StrikePlotTagsStayApartAndAboveTheBars) {
    for (const QSize size : {QSize(900, 260), QSize(560, 300), QSize(420, 240)}) {
        // Adds the width to a failure message, since the three sizes share the same checks.
        SCOPED_TRACE(size.width());
        BqPlotViewWidget w(crowdedStrikePlot(&context));
        BqTokens::setScope(&w, &GetParam().tokens());
        const auto texts = paintedTexts(w, size);
        EXPECT_EQ(overlaps(texts), std::vector<std::string>{});
        const BqPlotController& c = w.controller();
        // Counted first, because the loop below would pass without checking anything if no tags
        // were there.
        ASSERT_EQ(c.tagRects.size(), 4u);
        double tagsEnd = 0;
        for (const QRectF& r : c.tagRects) {
            tagsEnd = std::max(tagsEnd, r.bottom());
            EXPECT_GE(r.left(), c.plot.left());
            EXPECT_LE(r.right(), c.plot.right());
        }
        // The tallest bar (2e8 at 449) tops out below the last row of tags.
        EXPECT_GE(c.plot.top() + c.yScale.yOf(2e8), tagsEnd);
        // Strikes are written with one decimal, so 448 reads "448.0". The flip's tag is covered by
        // the count of four, not by its text.
        for (const char* tag : {"SPOT 447.5", "CALL WALL 448.0", "PUT WALL 442.0"}) {
            const bool seen = std::any_of(texts.begin(), texts.end(), [&](const BqDrawnText& d) { return d.text == tag; });
            EXPECT_TRUE(seen) << tag;
        }
    }
}

// A strike plot as low as the workspace gives it on the smallest screen keeps
// all four tags inside the plot and apart (the fourth went below the edge).
TEST_P(PlotsRender, ALowStrikePlotKeepsEveryTagInside) {
    BqPlotViewWidget w(crowdedStrikePlot(&context));
    BqTokens::setScope(&w, &GetParam().tokens());
    // At 84 pixels high there is little room for stacked rows of tags, so this checks the bottom
    // edge and the overlaps, not the bars.
    const auto texts = paintedTexts(w, {540, 84});
    EXPECT_EQ(overlaps(texts), std::vector<std::string>{});
    const BqPlotController& c = w.controller();
    ASSERT_EQ(c.tagRects.size(), 4u);
    for (const QRectF& r : c.tagRects) EXPECT_LE(r.bottom(), c.plot.bottom()) << r.top();
}

// A heat chart's y title stands above its value axis, clear of the first
// row's label, which is shown.
TEST_P(PlotsRender, HeatChartTitleClearsItsFirstTick) {
    std::vector<double> xs, ys;
    for (int j = 0; j < 17; ++j) xs.push_back(90 + j * 1.25);
    // Days go down from 30 in steps of 4 to 2, so "30 d" is the first row's label and "2 d" the
    // last one's.
    for (int i = 0; i < 8; ++i) ys.push_back(30 - i * 4);
    // One value in all cells is enough: the texts are tested here, not the colours.
    std::vector<std::vector<double>> cells(ys.size(), std::vector<double>(xs.size(), 1e5));
    const BqPlotFormat days = [](double d) { return QString::number(d, 'f', 0) + QStringLiteral(" d"); };
    for (const int height : {220, 160}) {
        SCOPED_TRACE(height);
        BqPlotViewWidget w(heatChart(&context, money, "P/L", days, "DAYS LEFT", ys, 100.6, xs, cells, {.height = height}));
        BqTokens::setScope(&w, &GetParam().tokens());
        const auto texts = paintedTexts(w, {560, height});
        EXPECT_EQ(overlaps(texts), std::vector<std::string>{});
        // Looked for by text as well, because a label that was simply left out would also give no
        // overlap.
        for (const char* text : {"DAYS LEFT", "30 d", "2 d"}) {
            const bool seen = std::any_of(texts.begin(), texts.end(), [&](const BqDrawnText& d) { return d.text == text; });
            EXPECT_TRUE(seen) << text;
        }
    }
}

TEST_P(PlotsRender, HeatChart) {
    std::vector<double> xs, ys;
    for (int j = 0; j < 17; ++j) xs.push_back(90 + j * 1.25);
    for (int i = 0; i < 8; ++i) ys.push_back(0.12 + i * 0.03);
    // Each row's values change sign at x = 100 and grow with the row: the factor goes from 1 in
    // the first row to 3.8 in the last, so the picture has both signs at many strengths.
    std::vector<std::vector<double>> cells(ys.size());
    for (std::size_t i = 0; i < ys.size(); ++i)
        for (double x : xs) cells[i].push_back(std::sin((x - 100) / 4) * (1 + i * 0.4) * 1e6);
    check(heatChart(&context, money, "GEX", pctFormat, "IV", ys, 100.6, xs, cells, {.height = 260}),
          "option_charts_heat");
}

TEST_P(PlotsRender, PayoffChart) {
    std::vector<double> xs;
    for (int i = 0; i <= 80; ++i) xs.push_back(80 + i * 0.5);
    std::vector<BqNamedValues> curves{{"Today", {}}, {"In 10 days", {}}, {"In 20 days", {}}, {"At expiry", {}}};
    for (double x : xs) {
        // Flat at -420 up to 100, rising by 100 per point to 110, then flat at 1000 - 420 = 580.
        // It crosses zero at 104.2, the value handed to payoffChart below.
        const double expiry = std::max(x - 100, 0.0) * 100 - std::max(x - 110, 0.0) * 100 - 420;
        curves[3].values.push_back(expiry);
        // Fills the three earlier curves, which come closer to the expiry one as c grows: its
        // share goes 0.4, 0.6, 0.8 while the smooth part shrinks from 300 to 120. They must stay
        // in front of index 3 in curves.
        for (int c = 0; c < 3; ++c)
            curves[static_cast<std::size_t>(c)].values.push_back(expiry * (0.4 + 0.2 * c) +
                                                                 std::tanh((x - 105) / (6 - c)) * 300 * (1 - 0.3 * c));
    }
    check(payoffChart(&context, std::vector<double>{104.2}, curves, xs, std::vector<double>{100, 110}, 102.8),
          "option_charts_payoff", {560, 220}, 108);
}

TEST_P(PlotsRender, TermAndSmile) {
    std::vector<double> days{3, 10, 17, 31, 45, 80, 140, 260}, atm{0.31, 0.27, 0.25, 0.235, 0.228, 0.224, 0.222, 0.221};
    check(termChart(&context, days, atm), "option_charts_term", {420, 220});

    auto curve = [](QString label, double level, bool main) {
        SmileCurve c{std::move(label), {}, {}, {}, {}, main};
        for (int i = 0; i < 25; ++i) {
            // Strikes run from 85 to 115. The twelve below 100 go to the itm lists and the
            // thirteen from 100 up to the others, and each strike goes with its vol so that the
            // pairs keep their order.
            const double k = 85 + i * 1.25;
            const double m = (k - 100) / 100;
            (k < 100 ? c.itmStrikes : c.strikes).push_back(k);
            (k < 100 ? c.itmVols : c.vols).push_back(level + 0.9 * m * m - 0.12 * m);
        }
        // The other curves lose their lower part and start at 100, so the picture shows one whole
        // smile and two halves.
        if (!main) {
            c.itmStrikes.clear();
            c.itmVols.clear();
        }
        return c;
    };
    const std::vector<SmileCurve> curves{curve("Mar 20", 0.21, true), curve("Apr 17", 0.225, false),
                                         curve("Jun 18", 0.24, false)};
    check(smileChart(&context, curves, 100.4), "option_charts_smile", {420, 240});
}

TEST_P(PlotsRender, GreekProfile) {
    std::vector<double> xs, delta, gamma;
    for (int i = 0; i <= 60; ++i) {
        // From 85 to 115 in half points. Delta runs from about -40 to 40 through zero at 100,
        // while gamma peaks at 19 there and falls towards -6, crossing zero near 94 and 106.
        const double x = 85 + i * 0.5;
        xs.push_back(x);
        delta.push_back(std::tanh((x - 100) / 5) * 40);
        gamma.push_back(std::exp(-std::pow((x - 100) / 5, 2)) * 25 - 6);
    }
    const std::vector<std::pair<QString, std::vector<double>>> greeks{{"Delta", delta}, {"Gamma", gamma}};
    check(greekProfileChart(&context, 0, greeks, xs, 99.2), "option_charts_greeks", {480, 110});
}

TEST_P(PlotsRender, ExpectedMoveCone) {
    BqBars bars;
    std::vector<double> t, o, h, l, c;
    double v = 96;
    for (int i = 0; i < 90; ++i) {
        // Each bar opens at the previous close, and high and low lie 0.6 beyond the body, so the
        // made-up bars have no gaps and are consistent.
        const double open = v;
        v += std::sin(i * 0.37) * 1.1 + std::cos(i * 0.11) * 0.6 + 0.05;
        // Times are in milliseconds; 86'400'000 of them make one day.
        t.push_back(1.75e12 + i * 86'400'000.0);
        o.push_back(open);
        h.push_back(std::max(open, v) + 0.6);
        l.push_back(std::min(open, v) - 0.6);
        c.push_back(v);
    }
    bars.load(t, o, h, l, c);
    BqChartController chart(bars);
    BqPriceScale scale;
    BqChartPane& pane = chart.addPane(scale, QStringLiteral("Price"), {.id = QStringLiteral("price")});
    BqCandles candles(bars, QStringLiteral("Price"));
    pane.add(candles);
    BqConeLayer cone(pane, bars);
    chart.addLayer(cone);
    cone.iv = 0.32;
    cone.days = 30;
    // Called after iv and days are set, as it works from the layer's state at that moment.
    cone.syncScale();
    chart.initialBars = 60;
    // Leaves room to the right of the last bar for the cone's whole length in bars, and one more.
    chart.timeScale.rightOffset = cone.days * BqConeLayer::barsPerDay + 1;
    const QSize size(600, 300);
    // The chart is given its size before goLatest, which places the last bars within it.
    chart.layout(QSizeF(size));
    chart.goLatest();
    const BqChartTheme& theme = BqChartTheme::forTokens(GetParam().tokens());
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass after the price axis settled
        QPainter p(&img);
        chart.renderer().paintBase(p, QSizeF(size), theme, 1);
        // Ends the painter before events run, and frees the image for the next pass, as an image
        // takes one painter at a time.
        p.end();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(bq::testing::matchesControl(img, QStringLiteral(BQ_TEST_DATA_DIR "/cone_layer_") + GetParam().name +
                                                     ".png",
                                            QStringLiteral(BQ_TEST_OUT_DIR), {24, 600}));
    // Disposed while the objects it was given still exist: locals are destroyed in reverse order,
    // so cone and candles would be gone before chart.
    chart.dispose();
}

TEST_P(PlotsRender, LivePnl) {
    std::vector<BqPnlSample> s;
    const double open = 1.7653842e12;  // a session morning, one sample a minute
    // Slow and quick waves over a steady rise of 6 a sample, starting at -400, so the line passes
    // through zero instead of staying on one side.
    for (int i = 0; i < 180; ++i)
        s.emplace_back(open + i * 60'000.0, std::sin(i / 17.0) * 900 + i * 6 - 400 + std::sin(i * 1.3) * 60);
    // The fills take their times from samples 40 and 130, so they fall exactly on the line and lie
    // within the 170 samples of the first picture.
    std::vector<BqMarker> fills(2);
    fills[0].time = s[40].first;
    fills[0].kind = BqMarkerKind::buy;
    fills[0].shape = BqMarkerShape::arrowUp;
    fills[0].place = BqMarkerPlace::belowBar;
    fills[1].time = s[130].first;
    fills[1].kind = BqMarkerKind::sell;
    fills[1].shape = BqMarkerShape::arrowDown;
    BqLivePnlChart w(std::span<const BqPnlSample>(s).first(170), QStringLiteral("Day P&L"), 170, 0, fills);
    BqTokens::setScope(&w, &GetParam().tokens());
    const QSize size(520, 170);
    // Shows the first 170 samples before the rest arrive, so the compared picture comes from an
    // update of a chart already laid out and not from a new one.
    bq::testing::renderWidget(w, size);
    // Passes the full list of 180, the known samples included, not just the new ten.
    w.setSamples(s, fills);  // ten more samples arrive
    QCoreApplication::processEvents();
    EXPECT_TRUE(bq::testing::matchesControl(bq::testing::renderWidget(w, size),
                                            QStringLiteral(BQ_TEST_DATA_DIR "/live_pnl_") + GetParam().name + ".png",
                                            QStringLiteral(BQ_TEST_OUT_DIR), {24, 600}));
}

// The name given here ends the test's name, so scheme names must differ and hold just letters,
// digits or underscores, as the test library requires.
INSTANTIATE_TEST_SUITE_P(Schemes, PlotsRender, ::testing::ValuesIn(kSchemes),
                         [](const auto& info) { return std::string(info.param.name); });
