// Where studies go and how they look, over the engine library itself: one
// table of functions, each described by its place, pane and series.
#include "study_test_util.h"

#include <bq_charts_finance/study.h>

#include <gtest/gtest.h>

#include <QStringList>

using namespace bq_charts_finance;
using study_test::engine;

namespace {

// Adds studies to a chart and checks the pane they land in, the series, colours and markers they
// get, and that removal leaves nothing behind. For the table test, describe() turns an attached
// study into one line of text, with numbers written by numberText(), and that line is compared
// with the expected one. PlacesChart supplies a price pane that already holds candles, so a clean
// removal means one pane with one series. The last tests feed hand-made bars and function
// descriptions to check pattern markers, labels, default places and the refusal of unknown names.
QString num(double v) { return numberText(v); }

// "kind:name" per series, with band edge labels and colours, plus the pane.
QString describe(const BqStudy& s, const BqChartController& c) {
    QStringList parts;
    const BqChartPane* p = s.pane();
    // The price pane is the first one added to the chart, so a study whose pane is at the front
    // shares it with the candles.
    if (p == c.panes.front().get()) {
        parts << QStringLiteral("price");
    } else {
        // A bound that is not set reads "auto": RSI gives own[0..100], MACD own[auto..auto].
        QString pane = QStringLiteral("own[%1..%2]")
                           .arg(p->priceScale->min ? num(*p->priceScale->min) : QStringLiteral("auto"),
                                p->priceScale->max ? num(*p->priceScale->max) : QStringLiteral("auto"));
        // Each level line is its value followed by d for dashed or s for solid, such as "30d 70d"
        // for RSI and "0s" for MACD.
        for (const BqPriceLine* l : p->lines) pane += u' ' + num(l->value) + (l->dashed ? u'd' : u's');
        parts << pane;
    }
    // A series of some other kind adds an empty part, which shows up as an extra space and makes
    // the comparison fail.
    for (const BqChartSeries* x : s.series()) {
        QString d;
        if (const auto* b = dynamic_cast<const BqBand*>(x)) {
            d = QStringLiteral("band:%1(%2/%3)").arg(b->name, b->upperLabel, b->lowerLabel);
            // The tilde means both edge colours are set and are 0. Colours that are not set at all
            // give no tilde, which is how BBANDS and ICHIMOKU differ in the table.
            if (b->upperColor && *b->upperColor == 0u && b->lowerColor && *b->lowerColor == 0u) d += u'~';
        } else if (const auto* l = dynamic_cast<const BqLine*>(x)) {
            d = (l->dots ? QStringLiteral("dots:") : QStringLiteral("line:")) + l->name;
        } else if (dynamic_cast<const BqHistogram*>(x)) {
            d = QStringLiteral("hist:") + x->name;
        }
        parts << d;
    }
    // Markers are not among series(), so they are described separately; a pattern study has
    // markers and an empty series list.
    if (s.markers()) parts << QStringLiteral("markers:") + s.markers()->name;
    return parts.join(u' ');
}

struct PlacesChart {
    PlacesChart() : controller(bars) {
        study_test::load(bars, study_test::walk(300, false));
        pane = &controller.addPane(price, QStringLiteral("Price"), {.id = QStringLiteral("price")});
        pane->add(candles);
    }
    // Runs while the candles still exist. They are declared after the controller, so they are
    // destroyed before it.
    ~PlacesChart() { controller.dispose(); }
    BqBars bars;
    BqPriceScale price;
    BqChartController controller;
    BqCandles candles{bars, QStringLiteral("Price")};
    BqChartPane* pane = nullptr;
};

}  // namespace

TEST(StudyPlaces, EachFunctionAttachesByItsSpec) {
    struct Case {
        const char* name;
        TaParams params;
        const char* look;
    };
    // Parameters left out appear in the label with their defaults: SAR is given only 0.03, and 0.2
    // is filled in.
    const Case cases[] = {
        {"BBANDS", {}, "price band:BBANDS 5 2 2(Upper/Lower) line:Middle"},
        {"ICHIMOKU", {}, "price band:ICHIMOKU 9 26 52(Span A/Span B)~ line:Tenkan line:Kijun line:Chikou"},
        {"SUPERTREND", {}, "price line:SUPERTREND 10 3"},
        {"HA", {}, "price line:HA"},
        {"RSI", {}, "own[0..100] 30d 70d line:RSI 14"},
        {"MACD", {}, "own[auto..auto] 0s line:MACD line:Signal hist:Hist"},
        {"SMA", {{"timeperiod", 20}}, "price line:SMA 20"},
        {"SAR", {{"acceleration", 0.03}}, "price dots:SAR 0.03 0.2"},
        {"CDLENGULFING", {}, "price markers:Engulfing Pattern"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new chart for each case keeps panes and colours of one function from affecting the
        // next. It is declared before the study and so outlives it.
        PlacesChart chart;
        auto s = BqStudy::add(engine(), chart.controller, chart.bars, QString::fromLatin1(c.name), c.params,
                              *chart.pane);
        EXPECT_EQ(describe(*s, chart.controller), QString::fromLatin1(c.look));
        // The message is evaluated only when the check fails, so error() holds a value whenever it
        // is dereferenced here.
        EXPECT_FALSE(s->error()) << s->error()->toStdString();
        const bool own = s->place() == StudyPlace::pane;
        EXPECT_EQ(chart.controller.panes.size(), own ? 2u : 1u);
        // Series in a pane of their own get two decimals; on the price pane the setting stays
        // empty.
        for (const BqChartSeries* x : s->series()) EXPECT_EQ(x->decimals, own ? std::optional<int>(2) : std::nullopt);
        s->remove();
        // remove() has to take away the study's own pane as well as its series, or, on the price
        // pane, the series alone.
        EXPECT_EQ(chart.controller.panes.size(), 1u);
        EXPECT_EQ(chart.pane->series.size(), 1u);  // only the candles remain
    }
}

// Colours follow those already on the chart; a histogram takes none.
TEST(StudyPlaces, ColoursFollowTheChartAndPanesAreDistinct) {
    PlacesChart chart;
    auto bb = BqStudy::add(engine(), chart.controller, chart.bars, QStringLiteral("BBANDS"), {}, *chart.pane);
    // base 1 (the candles): band slot 0 → 2, middle slot 1 → 3
    ASSERT_EQ(bb->series().size(), 2u);
    EXPECT_EQ(bb->series()[0]->colorIndex, 2);
    EXPECT_EQ(bb->series()[1]->colorIndex, 3);
    // The candles count for one and BBANDS for two, its band and middle line, which makes the base
    // 3. The index is base + slot + 1.
    auto macd = BqStudy::add(engine(), chart.controller, chart.bars, QStringLiteral("MACD"), {}, *chart.pane);
    // base 3 now: MACD slot 0 → 4, Signal slot 1 → 5, Hist -1
    EXPECT_EQ(macd->series()[0]->colorIndex, 4);
    EXPECT_EQ(macd->series()[1]->colorIndex, 5);
    EXPECT_EQ(macd->series()[2]->colorIndex, -1);
    auto a = BqStudy::add(engine(), chart.controller, chart.bars, QStringLiteral("RSI"), {}, *chart.pane);
    // The same function a second time: the panes must still get different ids, or paneById() could
    // not tell them apart.
    auto b = BqStudy::add(engine(), chart.controller, chart.bars, QStringLiteral("RSI"), {{"timeperiod", 7}},
                          *chart.pane);
    EXPECT_TRUE(a->pane()->id.startsWith(QStringLiteral("study:RSI:")));
    EXPECT_NE(a->pane()->id, b->pane()->id);
    EXPECT_EQ(b->pane()->title, QStringLiteral("RSI 7"));
    a->setVisible(false);
    EXPECT_FALSE(a->series()[0]->visible);
    EXPECT_TRUE(b->series()[0]->visible);
    // Removing one study's pane leaves the other's.
    a->remove();
    EXPECT_EQ(chart.controller.paneById(b->pane()->id), b->pane());
    // Price, MACD and two RSI panes made four; one RSI pane is gone.
    EXPECT_EQ(chart.controller.panes.size(), 3u);
}

// Engulfing patterns give +100 and -100; markers sit below (buy) and above
// (sell) their bars, and 0 gives none.
TEST(StudyPlaces, PatternValuesBecomeMarkers) {
    // This chart has no candles, so the price pane must be completely empty once the study is
    // removed.
    BqBars bars;
    BqChartController controller(bars);
    BqPriceScale price;
    auto& pane = controller.addPane(price, QStringLiteral("Price"), {.id = QStringLiteral("price")});
    // Falling bars, a bullish engulfing at 4, rising bars, a bearish one at 9.
    std::vector<double> t, o, h, l, c;
    // Bar 3 falls from 17 to 16 and bar 4 rises from 15.8 to 17.5, covering that body. Bar 8 rises
    // from 20 to 21 and bar 9 falls from 21.2 to 19.5, covering it the other way.
    const double opens[] = {20, 19, 18, 17, 15.8, 17.2, 18, 19, 20, 21.2, 19.8};
    const double closes[] = {19, 18, 17, 16, 17.5, 18, 19, 20, 21, 19.5, 19.0};
    for (int i = 0; i < 11; ++i) {
        t.push_back(1'764'622'800'000.0 + i * 86'400'000.0);
        o.push_back(opens[i]);
        c.push_back(closes[i]);
        // Highs and lows reach 0.1 beyond the body, so each bar is consistent.
        h.push_back(std::max(opens[i], closes[i]) + 0.1);
        l.push_back(std::min(opens[i], closes[i]) - 0.1);
    }
    bars.load(t, o, h, l, c);
    auto s = BqStudy::add(engine(), controller, bars, QStringLiteral("CDLENGULFING"), {}, pane);
    ASSERT_FALSE(s->error());
    ASSERT_NE(s->markers(), nullptr);
    EXPECT_TRUE(s->series().empty());
    const BqValues& v = *s->outputs()[0];
    std::vector<BqMarker> expect;
    for (int i = 0; i < 11; ++i) {
        if (i == 4) EXPECT_EQ(v.at(i), 100);
        else if (i == 9) EXPECT_EQ(v.at(i), -100);
        else EXPECT_TRUE(v.at(i) == 0 || std::isnan(v.at(i))) << i;
    }
    const auto& m = s->markers()->markers;
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].time, t[4]);
    EXPECT_EQ(m[0].kind, BqMarkerKind::buy);
    EXPECT_EQ(m[0].shape, BqMarkerShape::arrowUp);
    EXPECT_EQ(m[0].place, BqMarkerPlace::belowBar);
    EXPECT_EQ(m[0].text, QStringLiteral("Engulfing Pattern (bullish)"));
    EXPECT_EQ(m[0].size, 0.7);
    // Price and colour stay unset: the marker is positioned by its time and its place relative to
    // the bar.
    EXPECT_FALSE(m[0].price);
    EXPECT_FALSE(m[0].color);
    EXPECT_EQ(m[1].time, t[9]);
    EXPECT_EQ(m[1].kind, BqMarkerKind::sell);
    EXPECT_EQ(m[1].shape, BqMarkerShape::arrowDown);
    EXPECT_EQ(m[1].place, BqMarkerPlace::aboveBar);
    EXPECT_EQ(m[1].text, QStringLiteral("Engulfing Pattern (bearish)"));
    // The study leaves the chart before dispose(), since the object s itself lives on to the end
    // of the test.
    s->remove();
    EXPECT_TRUE(pane.series.empty());
    controller.dispose();
}

TEST(StudyPlaces, LabelsPlacesAndChartable) {
    auto b = engine();
    const TaFunctionInfo* bb = b->find(QStringLiteral("BBANDS"));
    ASSERT_NE(bb, nullptr);
    // The given 20 and 2.5 are used, the missing lower deviation falls back to its default 2, and
    // the moving average type is left out.
    EXPECT_EQ(studyLabel(*bb, {{"timeperiod", 20}, {"nbdevup", 2.5}}), QStringLiteral("BBANDS 20 2.5 2"));
    TaFunctionInfo onlyMa;
    onlyMa.name = QStringLiteral("X");
    // The last three fields are default, minimum and maximum. A matype parameter never enters the
    // label, even when set to 3, so the name stands alone.
    onlyMa.params = {{QStringLiteral("matype"), QStringLiteral("matype"), 0, 0, 8}};
    EXPECT_EQ(studyLabel(onlyMa, {{"matype", 3}}), QStringLiteral("X"));
    onlyMa.params.push_back({QStringLiteral("k"), QStringLiteral("real"), 0.02, 0, 1});
    EXPECT_EQ(studyLabel(onlyMa, {}), QStringLiteral("X 0.02"));
    // A NaN that was passed in is shown as such and is not replaced by the default 0.02.
    EXPECT_EQ(studyLabel(onlyMa, {{"k", std::nan("")}}), QStringLiteral("X NaN"));

    TaFunctionInfo f;
    // A name without an entry in the table of places, so the group alone decides.
    f.name = QStringLiteral("UNLISTED");
    for (auto [group, place] : {std::pair{"Pattern Recognition", StudyPlace::markers},
                                {"Overlap Studies", StudyPlace::overlay},
                                {"Momentum Indicators", StudyPlace::pane}}) {
        f.group = QString::fromLatin1(group);
        EXPECT_EQ(defaultPlace(f), place) << group;
    }
    f.name = QStringLiteral("AVGDEV");  // the table wins over the group
    f.group = QStringLiteral("Overlap Studies");
    EXPECT_EQ(defaultPlace(f), StudyPlace::pane);

    // The second argument tells whether quotes are available; bid cannot be had from bars alone.
    f.inputs = {QStringLiteral("close"), QStringLiteral("bid")};
    EXPECT_FALSE(chartable(f, false));
    EXPECT_TRUE(chartable(f, true));
    // A single x0 can be fed from the close, but two free inputs have no such source, and quotes
    // do not help.
    f.inputs = {QStringLiteral("x0"), QStringLiteral("x1")};
    EXPECT_FALSE(chartable(f, true));
    f.inputs = {QStringLiteral("x0")};
    EXPECT_TRUE(chartable(f, false));

    // The prefix becomes the true minus sign U+2212, not a hyphen.
    EXPECT_EQ(outputDisplayName(QStringLiteral("minusvi"), {}), QStringLiteral("\u2212VI"));
    // The generic output name "real" says nothing to a user, so the study's label takes its place.
    EXPECT_EQ(outputDisplayName(QStringLiteral("real"), QStringLiteral("SMA 5")), QStringLiteral("SMA 5"));
    EXPECT_EQ(outputDisplayName(QStringLiteral("direction"), {}), QStringLiteral("Direction"));

    PlacesChart chart;
    try {
        // An unknown name throws, unlike a failed computation, which returns a study carrying an
        // error.
        BqStudy::add(b, chart.controller, chart.bars, QStringLiteral("NOPE"), {}, *chart.pane);
        ADD_FAILURE() << "no failure";
    } catch (const TaException& e) {
        EXPECT_EQ(e.code(), -2);
        EXPECT_EQ(e.text(), QStringLiteral("This engine has no NOPE"));
    }
    // The throw left the chart as it was, with just the candles.
    EXPECT_EQ(chart.pane->series.size(), 1u);
}
