// The options chart builders and their number texts: the worked values of
// the formats, the strike plot's range and marks, heat ticks, payoff, term,
// smile and Greek profile settings, and lists shorter than their x values.
#include <bq_charts_finance/money.h>
#include <bq_charts_finance/option_charts.h>
#include <bq_design_system/tokens.h>

#include <QWidget>
#include <gtest/gtest.h>
#include <cmath>

namespace {

// Input for the formats that answer a dash when there is no number.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A context that carries the light token set.
struct Context {
    QWidget w;
    // The builders get a widget and no token set, so the light tokens are bound to it here. The
    // expected colours then come from the same set through t().
    Context() { BqTokens::setScope(&w, &BqTokens::light()); }
    const BqTokens& t() const { return BqTokens::light(); }
};

// Tokens hold QColor while series and marks hold QRgb; this brings the expected side to the same
// type, alpha included.
QRgb rgb(const QColor& c) { return c.rgba(); }

// Gives series i as its concrete type so a test can read fields the base lacks. A missing index
// throws from at(). The reference points into the view, so the view has to be kept in a variable
// while it is used.
template <typename S>
const S& as(const BqPlotView& v, std::size_t i) {
    const auto* s = dynamic_cast<const S*>(v.series.at(i).get());
    EXPECT_NE(s, nullptr) << "series " << i;
    return *s;
}

}  // namespace

TEST(OptionFormats, Table) {
    // The format is a function pointer, so one table covers them all. Decimals and units are
    // chosen from the magnitude before rounding: 99.995 is below 100, keeps two decimals and reads
    // "100.00"; 999.5 stays in plain dollars as "$1000"; 999999 stays in thousands as "$1000K".
    // The sign does not count, so -450 has one decimal like 450. money writes a true minus sign,
    // pnlFormat a hyphen.
    struct Case {
        QString (*f)(double);
        double v;
        const char* text;
    } cases[] = {
        {strikeFormat, 4500, "4500"},      {strikeFormat, 450, "450.0"},     {strikeFormat, 45, "45.00"},
        {strikeFormat, -450, "-450.0"},    {strikeFormat, 99.995, "100.00"}, {strikeFormat, kNaN, "\u2014"},
        {pctFormat, 0.1234, "12.3%"},      {pctFormat, -0.005, "-0.5%"},     {pctFormat, 0, "0.0%"},
        {pnlFormat, 1234, "1.2k"},         {pnlFormat, -2500, "-2.5k"},      {pnlFormat, 999.4, "999"},
        {pnlFormat, -12.6, "-13"},         {pnlFormat, 1000, "1.0k"},        {daysFormat, 10, "10"},
        {daysFormat, 9.96, "10.0"},        {daysFormat, 2.25, "2.3"},        {daysFormat, 45.5, "46"},
        {money, 1.234e9, "$1.23B"},        {money, -2.5e6, "\u2212$2.5M"},   {money, 12345, "$12K"},
        {money, 999.5, "$1000"},           {money, 0, "$0"},                 {money, -40, "\u2212$40"},
        {money, 1e6, "$1.0M"},             {money, 999999, "$1000K"},        {money, kNaN, "\u2014"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.f(c.v), QString::fromUtf8(c.text)) << c.v;
}

namespace {
// Seven strikes with a peak of 8e6 at 105. The outer strikes 90, 115 and 120 are zero on both
// sides, so the automatic range has something to cut off. Tests change the lists before they call
// build().
struct Strike {
    Context ctx;
    std::vector<double> strikes{90, 95, 100, 105, 110, 115, 120};
    std::vector<double> calls{0, 0, 5e6, 8e6, 2e6, 0, 0};
    std::vector<double> puts{0, -3e6, -6e6, -1e6, 0, 0, 0};
    std::vector<std::int64_t> asked;
    // Call wall 105, put wall 95 and spot 101 are fixed; flip and day lines vary. The readout
    // callback captures this object and logs the index it is asked for, so the Strike must outlive
    // the view whose readout is called.
    BqPlotView build(std::optional<double> flip, std::vector<BqNamedValues> days = {}) {
        return strikePlot(
            &ctx.w, [this](std::int64_t i) { asked.push_back(i); return std::vector<BqPlotRow>{{"row", "v", {}}}; },
            puts, flip, days, {}, 105, 95, 101, strikes, calls, QStringLiteral("Calls"));
    }
};
}  // namespace

TEST(StrikePlot, RangeSeriesAndMarks) {
    Strike s;
    const BqPlotView v = s.build(std::nullopt, {{"Mon", {1, 2, 3, 4, 5, 6, 7}}, {"Fri", {7, 6, 5, 4, 3, 2, 1}}});
    // Strikes 95..110 carry more than 1 % of the 8e6 peak; with the spot and walls: 95..110.
    ASSERT_TRUE(v.xRange);
    // The kept strikes span 110 - 95 = 15, and 4 % of that plus 1e-9 is added at both ends, giving
    // about 94.4 to 110.6.
    const double pad = 15 * 0.04 + 1e-9;
    EXPECT_DOUBLE_EQ(v.xRange->first, 95 - pad);
    EXPECT_DOUBLE_EQ(v.xRange->second, 110 + pad);
    // Calls and puts come first as bars, then one line for every day passed in, here two.
    ASSERT_EQ(v.series.size(), 4u);
    const auto& calls = as<BqPlotBars>(v, 0);
    EXPECT_EQ(calls.name, "Calls");
    EXPECT_DOUBLE_EQ(calls.width, 0.76);
    // The colour follows the sign of the value given, not the series: zero takes the accent and a
    // negative value the bad colour.
    EXPECT_EQ(calls.colorAt(0, 0), rgb(s.ctx.t().accent));
    EXPECT_EQ(calls.colorAt(0, -1), rgb(s.ctx.t().bad));
    EXPECT_EQ(calls.yAxisFormat(2.5e6), "$2.5M");
    EXPECT_TRUE(as<BqPlotBars>(v, 1).name.isEmpty());
    const auto& first = as<BqPlotLine>(v, 2);
    // Only the first day is worded as yesterday and drawn in the stronger ink2. The later one
    // keeps its bare label and is drawn in muted.
    EXPECT_EQ(first.name, "yesterday (Mon)");
    EXPECT_TRUE(first.dashed);
    EXPECT_DOUBLE_EQ(first.width, 1.2);
    EXPECT_EQ(*first.color, bq_charts::withAlpha(rgb(s.ctx.t().ink2), 0.8));
    EXPECT_EQ(as<BqPlotLine>(v, 3).name, "Fri");
    EXPECT_EQ(*as<BqPlotLine>(v, 3).color, bq_charts::withAlpha(rgb(s.ctx.t().muted), 0.8));

    // The order is fixed: a horizontal line, then spot, call wall and put wall. The checks below
    // go by index, so a mark put in between would shift them.
    ASSERT_EQ(v.marks.size(), 4u);
    EXPECT_FALSE(v.marks[0].vertical);
    EXPECT_EQ(v.marks[0].color, rgb(s.ctx.t().border));
    // The labels use the strike format, so decimals depend on the value: 101 reads "101.0" while
    // the put wall at 95 reads "95.00".
    EXPECT_EQ(v.marks[1].label, "SPOT 101.0");
    EXPECT_DOUBLE_EQ(v.marks[1].width, 1.4);
    EXPECT_EQ(v.marks[2].label, "CALL WALL 105.0");
    EXPECT_EQ(v.marks[2].color, rgb(s.ctx.t().ok));
    EXPECT_EQ(v.marks[3].label, "PUT WALL 95.00");
    EXPECT_EQ(v.marks[3].color, rgb(s.ctx.t().bad));
    for (const auto& m : v.marks) EXPECT_FALSE(m.dashed);

    // A flip value adds one mark at the end, leaving the first four in their places; without a
    // value there is no mark for it.
    EXPECT_EQ(s.build(99.5).marks.size(), 5u);
    EXPECT_EQ(s.build(99.5).marks[4].label, QString::fromUtf8("ZERO \u03b3 99.50"));
    EXPECT_EQ(s.build(99.5).marks[4].color, rgb(s.ctx.t().warn));
    EXPECT_EQ(v.xFormat(4500), "4500");
    EXPECT_EQ(v.yFormat(-2e9), QString::fromUtf8("\u2212$2.00B"));
    EXPECT_EQ(v.xLabel, "Strike");
    EXPECT_TRUE(v.legend);
    // No height is set here, unlike the payoff chart with its 220.
    EXPECT_FALSE(v.height);
    EXPECT_EQ(v.label, "Strike Plot");
}

TEST(StrikePlot, ReadoutAsksForTheNearestStrike) {
    Strike s;
    const BqPlotView v = s.build(std::nullopt);
    struct Case {
        double x;
        std::int64_t index;
    } cases[] = {{97.5, 1}, {97.6, 2}, {0, 0}, {500, 6}, {112.4, 4}};
    // 97.5 lies midway between 95 and 100 and goes to the lower strike, index 1, while 97.6 is
    // nearer to 100 and gives 2. Values outside the strikes go to the ends: 0 to index 0 and 500
    // to index 6. 112.4 is nearer to 110 than to 115.
    for (const auto& c : cases) {
        // Cleared for every case, so the comparison with a one-element list also shows that a
        // readout asks exactly once.
        s.asked.clear();
        EXPECT_EQ(v.readout(c.x, std::nullopt).size(), 1u);
        EXPECT_EQ(s.asked, std::vector<std::int64_t>{c.index}) << c.x;
    }
}

TEST(StrikePlot, AllZeroBarsSpanTheSpotAndWalls) {
    Strike s;
    // With a peak of zero no strike stands out, so the range comes from the spot at 101 and the
    // walls at 95 and 105 alone: a span of 10, padded by 0.4 and 1e-9 at both ends.
    std::fill(s.calls.begin(), s.calls.end(), 0);
    std::fill(s.puts.begin(), s.puts.end(), 0);
    BqPlotView v = s.build(std::nullopt);
    ASSERT_TRUE(v.xRange);
    EXPECT_DOUBLE_EQ(v.xRange->first, 95 - (10 * 0.04 + 1e-9));
    EXPECT_DOUBLE_EQ(v.xRange->second, 105 + (10 * 0.04 + 1e-9));
    // Spot and walls at one value: padded by 1e-9 alone.
    v = strikePlot(&s.ctx.w, [](std::int64_t) { return std::vector<BqPlotRow>{}; }, s.puts, std::nullopt, {}, {}, 100,
                   100, 100, s.strikes, s.calls, "Calls");
    // The span is zero, so the 4 % add nothing. The constant 1e-9 is what keeps the range from
    // having no width.
    EXPECT_DOUBLE_EQ(v.xRange->first, 100 - 1e-9);
    EXPECT_DOUBLE_EQ(v.xRange->second, 100 + 1e-9);
}

TEST(StrikePlot, ShortListsDrawTheCommonLength) {
    Strike s;
    s.calls.resize(3);  // 90, 95, 100
    s.puts.resize(2);   // 90, 95
    const BqPlotView v = s.build(std::nullopt, {{"Mon", {1, 2}}});
    // The lists are cut one by one, not all to the shortest: calls keep three strikes, while puts
    // and the day line keep two.
    EXPECT_EQ(as<BqPlotBars>(v, 0).xs.size(), 3u);
    EXPECT_EQ(as<BqPlotBars>(v, 0).ys.size(), 3u);
    EXPECT_EQ(as<BqPlotBars>(v, 1).xs.size(), 2u);
    EXPECT_EQ(as<BqPlotLine>(v, 2).xs, (std::vector<double>{90, 95}));
    // The range reads only the values there are: 95 (puts) and 100 (calls), spot 101, walls 95 and 105.
    EXPECT_DOUBLE_EQ(v.xRange->second, 105 + (10 * 0.04 + 1e-9));
}

TEST(HeatChart, TicksScalesAndSettings) {
    Context ctx;
    // 12 columns are the last count with a tick on every one. With 13, from 90 to 102, every
    // fourth is kept: indexes 0, 4, 8 and 12 give 90, 94, 98 and 102.
    for (int n : {12, 13}) {
        std::vector<double> xs, ys{0.1, 0.2};
        for (int j = 0; j < n; ++j) xs.push_back(90 + j);
        // The outer vector holds the rows, one for each y value, and the inner ones the columns
        // along x.
        std::vector<std::vector<double>> cells(2, std::vector<double>(xs.size(), 1.0));
        const BqPlotView v = heatChart(&ctx.w, money, "GEX", pctFormat, "Vol", ys, 95, xs, cells);
        ASSERT_TRUE(v.xTicks);
        if (n == 12) EXPECT_EQ(*v.xTicks, xs);
        else EXPECT_EQ(*v.xTicks, (std::vector<double>{90, 94, 98, 102}));
        EXPECT_EQ(*v.yTicks, ys);
        const auto& h = as<BqHeatmap>(v, 0);
        EXPECT_EQ(h.positive, rgb(ctx.t().blue));
        EXPECT_EQ(h.negative, rgb(ctx.t().bad));
        EXPECT_EQ(h.name, "GEX");
        EXPECT_EQ(h.format(2e6), "$2.0M");
        ASSERT_TRUE(v.xScale && v.yScale);
        // Both scales have no margin, so the cells reach the edges of the plot.
        EXPECT_EQ(v.xScale->top, 0);
        EXPECT_EQ(v.xScale->bottom, 0);
        EXPECT_EQ(v.yScale->top, 0);
        EXPECT_EQ(v.yScale->bottom, 0);
        ASSERT_EQ(v.marks.size(), 1u);
        EXPECT_EQ(v.marks[0].label, "SPOT 95.00");
        EXPECT_DOUBLE_EQ(v.marks[0].width, 1.2);
        EXPECT_FALSE(v.legend);
        EXPECT_FALSE(v.height);
        EXPECT_EQ(v.yLabel, "Vol");
        EXPECT_EQ(v.yFormat(0.25), "25.0%");
        EXPECT_EQ(v.label, "Heat map");
    }
    // The last argument overrides defaults by name: a fixed height, and opaque green in place of
    // the token blue for positive cells.
    const BqPlotView v = heatChart(&ctx.w, money, "", pctFormat, "", std::vector<double>{1}, 95,
                                   std::vector<double>{1}, {{1}}, {.height = 180, .positive = 0xFF00FF00u});
    EXPECT_EQ(*v.height, 180);
    EXPECT_EQ(as<BqHeatmap>(v, 0).positive, 0xFF00FF00u);
}

TEST(HeatChart, RowsAndColumnsWithoutCellsAreLeftOut) {
    Context ctx;
    std::vector<double> xs{1, 2, 3, 4}, ys{10, 20, 30};
    // The first row has two cells, the second three, and the third y value has no row. The longest
    // row decides the columns, so x = 4 goes; y = 30 goes for lack of a row. The first row is not
    // filled up and stays at two cells.
    std::vector<std::vector<double>> cells{{1, 2}, {3, 4, 5}};
    const BqPlotView v = heatChart(&ctx.w, money, "", pctFormat, "", ys, 2, xs, cells);
    const auto& h = as<BqHeatmap>(v, 0);
    EXPECT_EQ(h.xs, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(h.ys, (std::vector<double>{10, 20}));
    EXPECT_EQ(h.cells[0].size(), 2u);
    EXPECT_EQ(h.cells[1].size(), 3u);
    EXPECT_EQ(*v.yTicks, (std::vector<double>{10, 20}));
}

TEST(PayoffChart, CurvesColoursWidthsAndMarks) {
    Context ctx;
    const auto& t = ctx.t();
    std::vector<double> xs{90, 100, 110};
    std::vector<BqNamedValues> two{{"Today", {-100, 0, 100}}, {"Expiry", {-200, 0, 200}}};
    // The first list holds the break-even points, the later one the strikes. Five marks result:
    // one ahead of the spot, the spot, one break-even at 99.5, and two unlabelled strikes at 95
    // and 105.
    BqPlotView v = payoffChart(&ctx.w, std::vector<double>{99.5}, two, xs, std::vector<double>{95, 105}, 100);
    ASSERT_EQ(v.series.size(), 2u);
    // First and last curve have their own looks: the first is accent, 2 wide and unfilled, the
    // last is ink2, thinner and filled down to its area.
    EXPECT_EQ(*as<BqPlotLine>(v, 0).color, rgb(t.accent));
    EXPECT_DOUBLE_EQ(as<BqPlotLine>(v, 0).width, 2);
    EXPECT_FALSE(as<BqPlotLine>(v, 0).area);
    EXPECT_EQ(*as<BqPlotLine>(v, 1).color, rgb(t.ink2));
    EXPECT_DOUBLE_EQ(as<BqPlotLine>(v, 1).width, 1.3);
    EXPECT_TRUE(as<BqPlotLine>(v, 1).area);
    EXPECT_EQ(as<BqPlotLine>(v, 1).yAxisFormat(-2500), "-2.5k");
    ASSERT_EQ(v.marks.size(), 5u);
    EXPECT_EQ(v.marks[1].label, "SPOT 100.0");
    EXPECT_DOUBLE_EQ(v.marks[1].width, 1.0);
    EXPECT_EQ(v.marks[2].label, "BE 99.50");
    EXPECT_EQ(v.marks[2].color, rgb(t.warn));
    EXPECT_TRUE(v.marks[2].dashed);
    EXPECT_TRUE(v.marks[3].label.isEmpty());
    EXPECT_EQ(v.marks[3].color, rgb(t.faint));
    EXPECT_TRUE(v.marks[4].vertical && v.marks[4].dashed);
    EXPECT_EQ(*v.height, 220);
    EXPECT_EQ(v.xLabel, "Spot");
    EXPECT_EQ(v.label, "Profit and loss by spot");

    // One curve: curve 0, 2 wide, in ink2, filled.
    v = payoffChart(&ctx.w, {}, std::span(two).first(1), xs, {}, 100);
    // A single curve is first and last at once: it takes its width of 2 from the first, and its
    // colour and fill from the last.
    EXPECT_EQ(*as<BqPlotLine>(v, 0).color, rgb(t.ink2));
    EXPECT_DOUBLE_EQ(as<BqPlotLine>(v, 0).width, 2);
    EXPECT_TRUE(as<BqPlotLine>(v, 0).area);

    // Four curves: the first three blend from accent to the third palette colour.
    std::vector<BqNamedValues> four{{"a", {1}}, {"b", {1}}, {"c", {1}}, {"d", {1, 2, 3, 4, 5}}};
    v = payoffChart(&ctx.w, {}, four, xs, {}, 100);
    // The last of the four is outside the blend, so the other three sit at 0, one half and 1
    // between the two colours. The middle one is therefore the mean of both ends.
    EXPECT_EQ(*as<BqPlotLine>(v, 0).color, rgb(t.accent));
    EXPECT_EQ(*as<BqPlotLine>(v, 2).color, rgb(t.series[2]));
    const QRgb mid = *as<BqPlotLine>(v, 1).color;
    // A tolerance of 1 allows for rounding the blended channel to a whole number.
    EXPECT_NEAR(qRed(mid), (qRed(rgb(t.accent)) + qRed(rgb(t.series[2]))) / 2.0, 1);
    EXPECT_DOUBLE_EQ(as<BqPlotLine>(v, 1).width, 1.2);
    EXPECT_EQ(as<BqPlotLine>(v, 0).xs.size(), 1u);  // values shorter than the x values
    EXPECT_EQ(as<BqPlotLine>(v, 3).ys.size(), 3u);  // values longer than the x values
}

TEST(TermChart, OneDottedLine) {
    Context ctx;
    // Three day values but only two volatilities: the line stops after the second point.
    const BqPlotView v = termChart(&ctx.w, std::vector<double>{7, 30, 90}, std::vector<double>{0.2, 0.22});
    ASSERT_EQ(v.series.size(), 1u);
    const auto& l = as<BqPlotLine>(v, 0);
    EXPECT_EQ(l.name, QString::fromUtf8("ATM \u03c3"));
    EXPECT_EQ(*l.color, rgb(ctx.t().series[1]));
    EXPECT_DOUBLE_EQ(l.width, 1.8);
    EXPECT_TRUE(l.dots);
    EXPECT_EQ(l.xs.size(), 2u);
    EXPECT_TRUE(v.marks.empty());
    // Days below 10 carry one decimal, so 7 reads "7.0".
    EXPECT_EQ(v.xFormat(7), "7.0");
    EXPECT_EQ(v.yFormat(0.2), "20.0%");
    EXPECT_EQ(v.xLabel, "Days");
    EXPECT_EQ(v.label, "Term structure");
}

TEST(SmileChart, MainComparisonsAndInTheMoney) {
    Context ctx;
    const auto& t = ctx.t();
    // Makes a curve of n strikes from 80 upwards, with volatilities rising by 0.001 from 0.2. With
    // itm set, it also gets two in-the-money points, which the chart draws as a separate line.
    auto curve = [](QString label, int n, bool main, bool itm) {
        SmileCurve c{std::move(label), {}, {}, {}, {}, main};
        for (int i = 0; i < n; ++i) {
            c.strikes.push_back(80 + i);
            c.vols.push_back(0.2 + 0.001 * i);
        }
        if (itm) {
            c.itmStrikes = {80, 81};
            c.itmVols = {0.25, 0.24};
        }
        return c;
    };
    // Dots are drawn on the main curve up to 59 points and dropped from 60 on, so the two lengths
    // stand on either side of the limit.
    for (int n : {59, 60}) {
        const std::vector<SmileCurve> curves{curve("Jan", n, true, true), curve("Feb", 10, false, true),
                                             curve("Mar", 10, false, false)};
        const BqPlotView v = smileChart(&ctx.w, curves, 100);
        // Three curves and two in-the-money lines. Such a line follows its own curve directly, so
        // Jan has series 0 and 1, Feb 2 and 3, and Mar 4.
        ASSERT_EQ(v.series.size(), 5u);
        const auto& main = as<BqPlotLine>(v, 0);
        EXPECT_EQ(main.name, QString::fromUtf8("Jan \u03c3"));
        EXPECT_EQ(*main.color, rgb(t.accent));
        EXPECT_DOUBLE_EQ(main.width, 1.9);
        EXPECT_EQ(main.dots, n == 59) << n;
        const auto& itm = as<BqPlotLine>(v, 1);
        EXPECT_EQ(itm.name, "In the money");
        EXPECT_TRUE(itm.dashed);
        EXPECT_EQ(*itm.color, rgb(t.faint));
        EXPECT_EQ(as<BqPlotLine>(v, 2).name, "Feb");
        // Comparisons take palette colours from series[1] on, counted among themselves: Feb gets
        // series[1] and Mar series[2]. Neither the main curve nor the in-the-money lines use up a
        // colour.
        EXPECT_EQ(*as<BqPlotLine>(v, 2).color, bq_charts::withAlpha(rgb(t.series[1]), 0.55));
        EXPECT_DOUBLE_EQ(as<BqPlotLine>(v, 2).width, 1.1);
        EXPECT_FALSE(as<BqPlotLine>(v, 2).dots);
        EXPECT_TRUE(as<BqPlotLine>(v, 3).name.isEmpty());  // Feb's in-the-money line
        EXPECT_EQ(*as<BqPlotLine>(v, 4).color, bq_charts::withAlpha(rgb(t.series[2]), 0.55));
        for (const auto& s : v.series) EXPECT_EQ(s->yAxisFormat(0.5), "50.0%");
        ASSERT_EQ(v.marks.size(), 1u);
        EXPECT_TRUE(v.marks[0].dashed);
        EXPECT_DOUBLE_EQ(v.marks[0].width, 1.0);
        EXPECT_EQ(v.label, "Volatility smile");
    }
    // Comparison colours wrap around the palette of four.
    std::vector<SmileCurve> many;
    // None of the five is the main curve, so all count as comparisons. Counted from 0, number 3
    // takes (3 + 1) % 4 = 0 and number 4 takes 1.
    for (int i = 0; i < 5; ++i) many.push_back(curve("c", 3, false, false));
    const BqPlotView v = smileChart(&ctx.w, many, 100);
    EXPECT_EQ(*as<BqPlotLine>(v, 3).color, bq_charts::withAlpha(rgb(t.series[0]), 0.55));
    EXPECT_EQ(*as<BqPlotLine>(v, 4).color, bq_charts::withAlpha(rgb(t.series[1]), 0.55));
}

TEST(GreekProfileChart, PaletteFromTheFirstIndex) {
    Context ctx;
    const auto& t = ctx.t();
    const std::vector<std::pair<QString, std::vector<double>>> greeks{{"Delta", {1, 2, 3}}, {"Gamma", {1}}};
    // The 3 is the palette index of the first Greek. Delta takes series[3], and Gamma would be 4,
    // which wraps to series[0] in the palette of four.
    const BqPlotView v = greekProfileChart(&ctx.w, 3, greeks, std::vector<double>{90, 100, 110}, 100);
    ASSERT_EQ(v.series.size(), 2u);
    EXPECT_EQ(as<BqPlotLine>(v, 0).name, "Delta");
    EXPECT_EQ(*as<BqPlotLine>(v, 0).color, rgb(t.series[3]));
    EXPECT_EQ(*as<BqPlotLine>(v, 1).color, rgb(t.series[0]));
    EXPECT_DOUBLE_EQ(as<BqPlotLine>(v, 0).width, 1.6);
    // Neither the lines nor the view carry a y format here, unlike the volatility and money
    // charts.
    EXPECT_FALSE(as<BqPlotLine>(v, 0).yAxisFormat);
    // Gamma has one value for three x values, so its line has one point, while Delta keeps its own
    // full length.
    EXPECT_EQ(as<BqPlotLine>(v, 1).xs.size(), 1u);
    ASSERT_EQ(v.marks.size(), 2u);
    EXPECT_EQ(v.marks[1].label, "SPOT 100.0");
    EXPECT_FALSE(v.yFormat);
    EXPECT_EQ(*v.height, 110);
    EXPECT_EQ(v.label, "Greek profile");
}

TEST(OptionCharts, ColoursFollowTheContextScheme) {
    QWidget dark;
    // The scope must be set before the chart is built, because the builder writes finished colours
    // into the view.
    BqTokens::setScope(&dark, &BqTokens::dark());
    const BqPlotView v = termChart(&dark, std::vector<double>{1}, std::vector<double>{0.2});
    EXPECT_EQ(*as<BqPlotLine>(v, 0).color, rgb(BqTokens::dark().series[1]));
}
