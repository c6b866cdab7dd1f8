// The "gd-strategy" pane and its trade panes: the What texts, the panes'
// limits after sorting and their empty forms, the switch and funnel figures,
// the IBKR loop's times (numeric seconds, and those beyond the range of
// times), the merge of live Alpaca decisions with the research signals (from
// the stand-in's event stream, before the section reloads), the research
// charts' layout by width, and pictures of the page in both schemes.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_testing/stand_desk.h>

#include <bq_app_testing/app_test_support.h>
#include <bq_desk/desk_live.h>
#include <bq_desk/desk_screen.h>
#include <bq_desk/desk_strategy.h>
#include <bq_desk/desk_trade_panes.h>
#include <bq_desk/desk_view.h>
#include <bq_desk/pnl_panes.h>
#include <bq_desk/scaling_card.h>
#include <bq_desk/trade_log.h>
#include "desk_test_support.h"

using namespace bq::app;
using namespace bq::app::test;
using namespace bq::gd;
using namespace bq::gd::test;
using bq::testing::DeskStandIn;
using bq::testing::waitFor;
using bq_core::Json;

namespace {

std::vector<Json> numbered(int count, const char* key) {
    std::vector<Json> rows;
    for (int i = 0; i < count; ++i) rows.push_back({{key, i}, {"pnl", i}});
    return rows;
}

// Wraps literal JSON as a stream event of the given kind, with the third member left at its
// default. A malformed literal throws in parse(), so it fails the test rather than passing as an
// empty event.
DeskEvent event(const char* kind, const char* data) { return {QString::fromLatin1(kind), parse(data), {}}; }

// Signs in during SetUp() because both load() and DeskLive::of(*c) dereference the controller that
// signIn() creates. A test that builds its own StrategyPane or screen must likewise let it go
// before the controller does.
class DeskStrategyTest : public DeskPageTest {
protected:
    void SetUp() override {
        DeskPageTest::SetUp();
        signIn();
    }
    // The pane refers to live state reached through the controller, and the base TearDown()
    // destroys that controller. The pane therefore has to go first; the other order would leave it
    // holding a dead reference while its own destructor runs.
    void TearDown() override {
        pane.reset();
        DeskPageTest::TearDown();
    }

    DeskLive& load(const Json& strategy) { return DeskPageTest::load("strategy", strategy); }

    // Puts the pane into the fixture's slot, replacing an earlier one, and returns a pointer that
    // the slot still owns. The height of 3000 is fixed, so tests vary the width alone, which is
    // what the chart layout depends on.
    StrategyPane* make(DeskLive& live, int width = 1280) { return showPane(pane, live, {width, 3000}); }

    std::unique_ptr<StrategyPane> pane;
};

}  // namespace

// --- The trade panes ---------------------------------------------------------------------

TEST(DeskTradePanes, WhatTexts) {
    struct Case {
        const char* row;
        const char* want;
    };
    // The first row shows three rules at once: just the first three of "top" are listed, so D is
    // left out; 2.45 is rounded to 2.5; and a missing score gives a dash while a missing leg gives
    // "null". In the leg lists a side of -1 or 0 gives "-", while 1, an absent side and the text
    // "x" give "+". A present exit_why replaces why, and when neither has a text the separator
    // goes too, as in "+A".
    const Case cases[] = {
        {R"({"action":"scan","candidates":12,"top":[{"leg":"A","score":2.45},{"leg":"B"},{"score":1},{"leg":"D","score":9}]})",
         "12 candidates \u00b7 A 2.5, B \u2014, null 1.0"},
        {R"({"type":"scan","candidates":3,"top":[]})", "3 candidates \u00b7 "},
        {R"({"action":"scan"})", "null candidates \u00b7 "},
        {R"({"action":"skip"})", " \u00b7 "},
        {R"({"action":"skip","leg":"AAPL 175C","why":"gap gone"})", "AAPL 175C \u00b7 gap gone"},
        {R"({"action":"enter","legs":[{"side":-1,"symbol":"SPY C"}],"exit_why":"stop","why":"rich"})", "-SPY C  \u00b7 stop"},
        {R"({"action":"enter","legs":[{"side":1,"symbol":"A"},{"symbol":"B"}],"why":"rich"})", "+A +B  \u00b7 rich"},
        {R"({"action":"exit","legs":[{"side":"x","symbol":"A"}],"exit_why":null})", "+A"},
        {R"({"legs":[{"side":0}]})", "-null"},
        // "action" wins over "type".
        {R"({"action":"enter","type":"skip","leg":"L"})", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(signalWhat(parse(c.row)), QString::fromUtf8(c.want)) << c.row;
}

TEST(DeskTradePanes, SignalAndClosedCells) {
    // The three rows cover the fallbacks: the time comes from exit_ts or entry_ts, and the action
    // from "action" or "type". On that date New York is four hours behind UTC, so 14:02Z reads
    // 10:02. A pnl of 0 is a real figure and shows "$0.00", whereas an absent one stays blank.
    SignalsPane decisions({parse(R"({"exit_ts":"2024-03-11T14:02:00Z","action":"exit","pnl":0})"),
                         parse(R"({"entry_ts":"2024-03-11T13:30:00Z","type":"enter","expected":5,"kind":"long"})"),
                         parse("{}")},
                        QStringLiteral("Decisions"), QStringLiteral("Indicative"));
    EXPECT_EQ(columnTexts(*decisions.table(), QStringLiteral("Time")),
              (QStringList{"10:02:00 ET", "09:30:00 ET", kDash}));
    EXPECT_EQ(columnTexts(*decisions.table(), QStringLiteral("Action")), (QStringList{"exit", "enter", ""}));
    EXPECT_EQ(columnTexts(*decisions.table(), QStringLiteral("Expected")), (QStringList{"", "$5.00", ""}));
    EXPECT_EQ(columnTexts(*decisions.table(), QStringLiteral("Made")), (QStringList{"$0.00", "", ""}));
    EXPECT_EQ(decisions.table()->options().emptyText, QStringLiteral("No decisions yet today."));

    // Here a missing Expected is a dash, unlike the blank in the decisions table. The pnl values
    // mix numbers with a text and a NaN so that the sort below has rows without a usable number.
    // 38.25 lies exactly between two tenths and must go up to 38.3.
    ClosedPane closed({parse(R"({"pnl":12.5,"minutes":38.25})"), parse(R"({"pnl":-8.4,"book":"shadow"})"),
                       parse(R"({"pnl":"flat","expected":4})"), Json{{"pnl", std::numeric_limits<double>::quiet_NaN()}},
                       parse(R"({"pnl":0})")},
                      QStringLiteral("Closed"));
    BqTable<Json>& t = *closed.table();
    EXPECT_EQ(columnTexts(t, QStringLiteral("Expected")), (QStringList{kDash, kDash, "$4.00", kDash, kDash}));
    EXPECT_EQ(columnTexts(t, QStringLiteral("Minutes"))[0], QStringLiteral("38.3"));
    EXPECT_EQ(columnTexts(t, QStringLiteral("Und"))[0], QStringLiteral("null"));
    EXPECT_EQ(columnTexts(t, QStringLiteral("Book")), (QStringList{"", "shadow", "", "", ""}));
    const int made = columnOf(t, QStringLiteral("Made"));
    // The order of the loop matters, because each tap acts on the state left by the one before:
    // the first sorts descending, the second ascending. The two rows without a number stay last
    // both times, so they are not simply reversed with the rest.
    for (const bool descending : {true, false}) {
        t.tapHeading(made);
        ASSERT_EQ(t.descending(), descending);
        const QStringList shown = columnTexts(t, QStringLiteral("Made"));
        EXPECT_EQ(shown.mid(0, 3), descending ? (QStringList{"+$12.50", "$0.00", "-$8.40"})
                                              : (QStringList{"-$8.40", "$0.00", "+$12.50"}));
        EXPECT_EQ(shown.mid(3), (QStringList{kDash, kDash}));
    }
    EXPECT_EQ(t.options().emptyText, QStringLiteral("No closed K9 trades."));
    EXPECT_EQ(t.options().minWidth, 980);
}

TEST(DeskTradePanes, LimitsApplyToTheSortedWhole) {
    // The pnl values run from 0 to 69 and 60 rows are shown. Sorting first and cutting afterwards
    // gives 69 down to 10; cutting first would have lost rows 60 to 69 and put 59 on top.
    ClosedPane closed(numbered(70, "minutes"), QStringLiteral("Closed"));
    EXPECT_EQ(closed.table()->shownRows().size(), 60u);
    closed.table()->tapHeading(columnOf(*closed.table(), QStringLiteral("Made")));  // descending by number
    ASSERT_EQ(closed.table()->shownRows().size(), 60u);
    EXPECT_EQ(closed.table()->shownRows().front(), 69);
    EXPECT_EQ(closed.table()->shownRows().back(), 10);

    // Same idea with a limit of 80 out of 100: row 99 lies outside the unsorted first 80, so it
    // can reach the top just because the sort sees the full list.
    SignalsPane decisions(numbered(100, "expected"), QStringLiteral("Decisions"), QStringLiteral("Indicative"));
    EXPECT_EQ(decisions.table()->shownRows().size(), 80u);
    // Expected sorts by its text: "$99.00" first when descending.
    decisions.table()->tapHeading(columnOf(*decisions.table(), QStringLiteral("Expected")));
    ASSERT_EQ(decisions.table()->shownRows().size(), 80u);
    EXPECT_EQ(decisions.table()->shownRows().front(), 99);
    // By characters: "$99.00" .. "$90.00", then "$9.00", then "$89.00".
    EXPECT_EQ(columnTexts(*decisions.table(), QStringLiteral("Expected")).mid(0, 3),
              (QStringList{"$99.00", "$98.00", "$97.00"}));
}

TEST(DeskTradePanes, ByHourAndDecayShowNothingWithoutData) {
    // An absent key, an empty list and a value that is not a list are treated alike. The size hint
    // must be zero as well, or the hidden pane would still claim room in a layout.
    for (const char* data : {"{}", R"({"by_hour":[]})", R"({"by_hour":"x"})"}) {
        ByHourPane p(parse(data));
        EXPECT_FALSE(p.shown()) << data;
        EXPECT_EQ(p.sizeHint(), QSize(0, 0)) << data;
    }
    // An entry that is not an object still counts as a row. Its fields read as missing, so the
    // first two cells say "null" and the three figures are dashes.
    ByHourPane one(parse(R"({"by_hour":[5]})"));
    ASSERT_TRUE(one.shown());
    ASSERT_EQ(one.table()->rows().size(), 1u);
    QStringList cells;
    for (int col = 0; col < one.table()->columnCount(); ++col) cells << one.table()->column(col).text(0);
    EXPECT_EQ(cells, (QStringList{"null", "null", kDash, kDash, kDash}));

    struct Case {
        const char* data;
        bool shown;
    };
    // The decay pane appears once at least one entry has a count other than 0. Absent counts, the
    // text "x" and the bare 7 do not qualify, but the text "2" is read as a number and does.
    for (const Case& c : {Case{"{}", false}, Case{R"({"decay":[]})", false},
                          Case{R"({"decay":[{"n":0},{"minutes":5},{"n":"x"},7]})", false},
                          Case{R"({"decay":[{"n":0},{"n":"2"}]})", true}}) {
        DecayPane p(parse(c.data));
        EXPECT_EQ(p.shown(), c.shown) << c.data;
        if (!c.shown) {
            EXPECT_EQ(p.sizeHint(), QSize(0, 0)) << c.data;
        }
    }
    // A count that reads as NaN is not 0.
    Json nan = {{"decay", Json::array({{{"n", std::numeric_limits<double>::quiet_NaN()}}})}};
    EXPECT_TRUE(decayBars(nan).shown);
    EXPECT_EQ(decayBars(nan).labels, QStringList{QStringLiteral("null min (NaN)")});

    // Captures are fractions and the bars are percentages, so 0.42 becomes 42 and -0.1 becomes
    // -10. The empty third entry is kept as a bar of height 0 with a "null" label; values and
    // labels therefore stay the same length and match by index.
    const DecayBars bars = decayBars(parse(R"({"decay":[{"minutes":5,"n":3,"capture":0.42},{"minutes":30,"n":2,"capture":-0.1},{}]})"));
    ASSERT_EQ(bars.values.size(), 3u);
    EXPECT_DOUBLE_EQ(bars.values[0], 42);
    EXPECT_DOUBLE_EQ(bars.values[1], -10);
    EXPECT_DOUBLE_EQ(bars.values[2], 0);
    EXPECT_EQ(bars.labels, (QStringList{"5 min (3)", "30 min (2)", "null min (null)"}));
    EXPECT_EQ(decayValueText(bars.values[0]), QStringLiteral("42%"));
    EXPECT_EQ(decayValueText(bars.values[1]), QStringLiteral("-10%"));
}

// --- Strategy: figures, times, the merge ----------------------------------------------------

TEST(DeskStrategyCells, TheSwitchAndFunnel) {
    const BqTokens& tk = BqTokens::dark();
    struct Case {
        const char* sw;
        bool on;
    };
    // The tile describes the off switch, so its words run opposite to the field: trading true
    // gives "Not on" in the ok colour. Just the boolean true counts. An absent field and the text
    // "true" both read as stopped, so malformed data never shows trading as allowed.
    for (const Case& c : {Case{R"({"trading":true})", true}, Case{R"({"trading":false})", false}, Case{"{}", false},
                          Case{R"({"trading":"true"})", false}}) {
        const std::vector<BqMetric> m = strategyMetrics(tk, parse(c.sw), parse("{}"));
        ASSERT_EQ(m.size(), 6u);
        EXPECT_EQ(m[0].value, c.on ? QStringLiteral("Not on") : QStringLiteral("On")) << c.sw;
        EXPECT_EQ(*m[0].detail, c.on ? QStringLiteral("Owner only \u00b7 K9 may place trades")
                                     : QStringLiteral("Owner only \u00b7 K9 is stopped until the owner turns it off"))
            << c.sw;
        EXPECT_EQ(m[0].color, c.on ? tk.ok : tk.bad) << c.sw;
    }
    const std::vector<BqMetric> none = strategyMetrics(tk, parse("{}"), parse("{}"));
    // The tooltip keeps its separating space when both texts are missing.
    EXPECT_EQ(*none[0].hint, QStringLiteral("Manual off switch (owner only).  "));
    QStringList values;
    for (const BqMetric& m : none) values << m.value;
    EXPECT_EQ(values, (QStringList{"On", "0", "0 of 0", "$0.00", "$0.00", kDash}));
    // The pnl tile is coloured for a loss, but has no colour at all when the figure is missing or
    // exactly 0; the last two checks cover the explicit 0.
    EXPECT_FALSE(none[4].color.has_value());

    // A full day for comparison: filled and sent join into "2 of 4", the minus sign goes before
    // the dollar sign, and a capture of 0.524 is shown as the whole percentage 52%.
    const std::vector<BqMetric> day = strategyMetrics(
        tk, parse(R"({"trading":true,"text":"Set at 09:25.","why":"Normal day."})"),
        parse(R"({"n":7,"filled":2,"sent":4,"expected":169,"pnl":-87.7,"capture":0.524})"));
    EXPECT_EQ(*day[0].hint, QStringLiteral("Manual off switch (owner only). Set at 09:25. Normal day."));
    values.clear();
    for (const BqMetric& m : day) values << m.value;
    EXPECT_EQ(values, (QStringList{"Not on", "7", "2 of 4", "$169.00", "-$87.70", "52%"}));
    EXPECT_EQ(day[4].color, tk.bad);
    EXPECT_EQ(strategyMetrics(tk, parse("{}"), parse(R"({"pnl":0})"))[4].value, QStringLiteral("$0.00"));
    EXPECT_FALSE(strategyMetrics(tk, parse("{}"), parse(R"({"pnl":0})"))[4].color.has_value());
}

TEST(DeskStrategyCells, LoopTimesFromSecondsAndBeyondTheRangeOfTimes) {
    // Seconds and an ISO text of one instant show the same time.
    EXPECT_EQ(loopTime(Json(1710167040)), QStringLiteral("10:24:00 ET"));
    EXPECT_EQ(loopTime(Json(1710167040)), loopTime(Json("2024-03-11T14:24:00Z")));
    // The fraction is just under half a second, so the shown second must stay at 00 whether the
    // milliseconds are cut or rounded.
    EXPECT_EQ(loopTime(Json(1710167040.4996)), QStringLiteral("10:24:00 ET"));
    EXPECT_EQ(loopTime(Json("not a time")), QStringLiteral("not a time"));
    EXPECT_EQ(loopTime(Json()), kDash);
    // The edges of the range still have a time; beyond them the number's own text.
    for (const double edge : {8.64e12, -8.64e12}) {
        const QString shown = loopTime(Json(edge));
        EXPECT_TRUE(shown.endsWith(QStringLiteral(" ET")) && shown.size() == 11) << shown.toStdString();
    }
    for (const double beyond : {8.640000000001e12, -1e13, 1e300})
        EXPECT_EQ(loopTime(Json(beyond)), QString::fromStdString(bq_core::writeJson(Json(beyond)))) << beyond;
    // The largest unsigned 64-bit integer has to keep its exact digits. Printing it by way of a
    // double would lose the last ones, since a double holds 53 significant bits.
    EXPECT_EQ(loopTime(Json(std::numeric_limits<std::uint64_t>::max())), QStringLiteral("18446744073709551615"));
    // Not from the wire (its decoder refuses such numbers), but never an exception.
    EXPECT_EQ(loopTime(Json(std::numeric_limits<double>::infinity())), QStringLiteral("Infinity"));
    EXPECT_EQ(loopTime(Json(std::nan(""))), QStringLiteral("NaN"));
}

TEST(DeskStrategyCells, SignalKeysAndTheMergeOfAlpacaDecisions) {
    // The key joins kind, time and id without separators. A missing kind or time becomes "null"
    // and a missing id adds nothing, hence "nullnull"; the numeric id 7 after "T1" gives "T17".
    EXPECT_EQ(signalKey(parse("{}")), "nullnull");
    EXPECT_EQ(signalKey(parse(R"({"action":"enter","entry_ts":"T1","id":7})")), "enterT17");
    // For the key, "type" wins over "action" and "ts" over "entry_ts". signalWhat() prefers
    // "action", so the two must not be assumed to share one rule.
    EXPECT_EQ(signalKey(parse(R"({"type":"exit","action":"enter","ts":"T2","entry_ts":"T1"})")), "exitT2");

    const Json research = parse(R"({"signals":[
        {"type":"enter","ts":"T1","id":"a-7","why":"research"},
        {"note":"keyless one"},
        {"note":"keyless two"},
        "not an object",
        {"type":"skip","ts":"T0","id":"a-6"}]})");
    // Each event tests one filter. The first and fourth pass, by broker and by src. The second
    // belongs to another broker, the third is not a decision, and the fifth shows that a broker,
    // when present, outranks src. The fourth has the same key as the first research signal.
    std::deque<DeskEvent> events = {
        event("decision", R"({"broker":"alpaca","type":"exit","ts":"T3","id":"a-8"})"),
        event("decision", R"({"broker":"ibkr","type":"enter","ts":"T2","id":"i-1"})"),
        event("book", R"({"broker":"alpaca","type":"exit","ts":"T4"})"),
        event("decision", R"({"src":"alpaca","type":"enter","ts":"T1","id":"a-7","why":"live"})"),
        event("decision", R"({"broker":"ibkr","src":"alpaca","type":"enter","ts":"T5"})"),
    };
    const std::vector<Json> rows = alpacaDecisions(events, research);
    QStringList keys;
    for (const Json& r : rows) keys << QString::fromStdString(signalKey(r));
    // The live decisions first, newest first; the research signal the stream
    // delivered shows once, as the live event; two keyless signals share a key,
    // and the non-object counts as a keyless one.
    EXPECT_EQ(keys, (QStringList{"exitT3a-8", "enterT1a-7", "nullnull", "skipT0a-6"}));
    EXPECT_EQ(rows[1]["why"], "live");
    EXPECT_EQ(rows[2]["note"], "keyless one");
    EXPECT_TRUE(alpacaDecisions({}, parse("{}")).empty());
}

// --- Strategy: the pane ---------------------------------------------------------------------

TEST_F(DeskStrategyTest, LoadingAndAnEntryWithOnlyAbout) {
    DeskLive& live = DeskLive::of(*c);
    // Made before the section has been loaded. An empty object is then answered and still counts
    // as loading, so a pane never shows default figures for an entry that holds nothing.
    StrategyPane* p = make(live);
    EXPECT_TRUE(p->loading());
    load(Json::object());
    p->refresh();
    EXPECT_TRUE(p->loading());

    load({{"about", "K9 trades the smile."}});
    p->refresh();
    ASSERT_FALSE(p->loading());
    EXPECT_TRUE(p->card()->isHidden());
    EXPECT_EQ(p->aboutText(), QStringLiteral("K9 trades the smile.") + kStrategyAboutTail);
    EXPECT_EQ(p->switchMetrics()[0].value, QStringLiteral("On"));
    EXPECT_TRUE(p->ibkrSignals()->table()->rows().empty());
    // isHidden() asks about the widget's own flag, so a part inside a hidden parent is judged by
    // itself. The IBKR signals are the exception checked after the loop: they stay up with an
    // empty table.
    for (QWidget* w : std::initializer_list<QWidget*>{p->decay(), p->byHour(), p->closed(), p->loopPane(), p->research()})
        EXPECT_TRUE(w->isHidden());
    EXPECT_FALSE(p->ibkrSignals()->isHidden());

    load(Json::object({{"scaling", 3}}));
    p->refresh();
    EXPECT_EQ(p->aboutText(), kStrategyAboutTail);  // begins with its space
}

TEST_F(DeskStrategyTest, AResearchObjectWithOnlyATitleShowsTheWholeBlockWithDefaults) {
    // An empty research object is the same as none, and the block stays hidden. One title is
    // enough to bring up the block, where missing sums become "$0.00" but a missing equity stays a
    // dash.
    DeskLive& live = load({{"about", "x"}, {"research_alpaca", Json::object()}});
    StrategyPane* p = make(live);
    EXPECT_TRUE(p->research()->isHidden());
    load({{"about", "x"}, {"research_alpaca", {{"title", "Old run"}}}});
    p->refresh();
    ASSERT_FALSE(p->research()->isHidden());
    EXPECT_EQ(p->researchTitle(), QStringLiteral("Old run"));
    QStringList values;
    for (const BqMetric& m : p->researchFigures()) values << m.value;
    EXPECT_EQ(values, (QStringList{kDash, "$0.00", "$0.00", "$0.00", ""}));
    EXPECT_EQ(*p->researchFigures()[0].detail, QStringLiteral("The Alpaca paper account (equity \u2014)"));
    EXPECT_EQ(*p->researchFigures()[4].detail, QStringLiteral("0 signals \u00b7 0 filled of 0 sent"));
    EXPECT_FALSE(p->researchClosed()->isHidden());
    EXPECT_TRUE(p->researchClosed()->table()->rows().empty());
    EXPECT_TRUE(p->alpacaSignals()->table()->rows().empty());
    EXPECT_TRUE(p->researchDecay()->isHidden());
    EXPECT_EQ(p->tradeLog()->shownRows(), 0);

    // With a note but no title the block still shows, under the built-in title.
    load({{"about", "x"}, {"research_alpaca", {{"note", "n"}}}});
    p->refresh();
    EXPECT_EQ(p->researchTitle(), QStringLiteral("Research history (Alpaca, retired 2026-12-03)"));
}

TEST_F(DeskStrategyTest, TheFixtureFillsEveryPartAndTheComparePaneMovesBelow1100) {
    DeskLive& live = load(DeskStandIn::strategyFixture());
    StrategyPane* p = make(live, 1100);
    ASSERT_FALSE(p->loading());
    EXPECT_FALSE(p->decay()->isHidden());
    EXPECT_FALSE(p->byHour()->isHidden());
    EXPECT_FALSE(p->closed()->isHidden());
    EXPECT_FALSE(p->loopPane()->isHidden());
    EXPECT_EQ(columnTexts(*p->loopTable(), QStringLiteral("Time")), (QStringList{"10:24:00 ET", "10:10:00 ET"}));
    EXPECT_EQ(columnTexts(*p->loopTable(), QStringLiteral("Reason")),
              (QStringList{"calls rich to our smile", "gap gone at the fresh quote"}));
    EXPECT_TRUE(p->limitTile()->sizeHint().height() > 0);
    EXPECT_EQ(p->tradeLog()->shownRows(), 6);
    EXPECT_TRUE(p->chartsSideBySide());
    // mapTo() brings both positions into the pane's coordinates, since the charts may sit in
    // different parents. At exactly 1100 they share a top edge and the compare pane is further
    // right.
    const int compareX = p->compare()->mapTo(p, QPoint(0, 0)).x();
    EXPECT_GT(compareX, p->cumulative()->mapTo(p, QPoint(0, 0)).x());
    EXPECT_EQ(p->compare()->mapTo(p, QPoint(0, 0)).y(), p->cumulative()->mapTo(p, QPoint(0, 0)).y());
    // One pixel narrower crosses the limit. The events must be processed before measuring, because
    // Qt posts layout work instead of doing it inside resize(). The compare pane then lines up on
    // the left and falls below the research decay pane.
    p->resize(1099, 3000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(p->chartsSideBySide());
    EXPECT_EQ(p->compare()->mapTo(p, QPoint(0, 0)).x(), p->cumulative()->mapTo(p, QPoint(0, 0)).x());
    EXPECT_GT(p->compare()->mapTo(p, QPoint(0, 0)).y(), p->researchDecay()->mapTo(p, QPoint(0, 0)).y());
}

TEST_F(DeskStrategyTest, LiveAlpacaDecisionsFollowTheStreamAtOnceAndSortsSurviveTheReload) {
    desk.answer("strategy", 200, DeskStandIn::strategyFixture());
    window = std::make_unique<QWidget>();
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->resize(1400, 1000);
    // Counted before the screen exists, so that the later wait is for a stream opened after this
    // point and not for an earlier one.
    const qsizetype streams = s.apiServer.streams().size();
    auto* screen = new GullwakeDeskScreen(*c, QStringLiteral("gd-strategy"), window.get());
    screen->setGeometry(0, 0, 1400, 1000);
    window->show();
    auto* p = qobject_cast<StrategyPane*>(screen->pane());
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(waitFor([&] { return !p->loading(); }));
    SignalsPane* alpaca = p->alpacaSignals();
    ASSERT_EQ(alpaca->table()->rows().size(), 2u);  // the research signals
    // Sorting before the reload gives the later check something to lose: a table that was rebuilt
    // would come back without this sort column.
    p->ibkrSignals()->table()->tapHeading(columnOf(*p->ibkrSignals()->table(), QStringLiteral("Time")));
    bq::testing::SseStream* st = s.apiServer.waitForStream(streams);
    ASSERT_NE(st, nullptr);
    // The baseline for the two load checks below. The quiet timings put periodic loads an hour
    // away, so an increase here would have to come from the stream or from the explicit refresh.
    const int loads = count("strategy");
    for (const bq::testing::SseEvent& e : DeskStandIn::strategyEvents()) st->send(e);
    // Two Alpaca decisions, one of them a research signal already: three rows,
    // the live ones first; the IBKR decision stays out.
    ASSERT_TRUE(waitFor([&] { return alpaca->table()->rows().size() == 3u; }));
    EXPECT_EQ(count("strategy"), loads);  // no reload yet: the stream alone
    const std::vector<Json>& rows = alpaca->table()->rows();
    EXPECT_EQ(rows[0]["id"], "a-7");  // the newest event first
    EXPECT_EQ(rows[0]["why"], "live");
    EXPECT_EQ(rows[1]["id"], "a-8");
    EXPECT_EQ(rows[2]["id"], "a-6");
    for (const Json& r : rows) EXPECT_NE(r.value("broker", ""), "ibkr");
    // The section reloads: the pane keeps its tables and their sort.
    SignalsPane* ibkr = p->ibkrSignals();
    run(screen->live()->refresh(QStringLiteral("strategy")));
    ASSERT_TRUE(waitFor([&] { return count("strategy") == loads + 1; }));
    QCoreApplication::processEvents();
    // Comparing pointers shows that the same pane object survived, not an equal new one. The row
    // count after it shows that the live decisions are merged again with the reloaded research
    // signals.
    EXPECT_EQ(p->ibkrSignals(), ibkr);
    EXPECT_EQ(ibkr->table()->sortColumn(), columnOf(*ibkr->table(), QStringLiteral("Time")));
    EXPECT_EQ(alpaca->table()->rows().size(), 3u);
    screen->live()->stop();
}

TEST_F(DeskStrategyTest, ThePageInBothSchemes) {
    DeskLive& live = load(DeskStandIn::strategyFixture());
    live.stop();
    // The theme is applied before the page is built, and each scheme gets a new page, so no
    // colours from the previous one can linger. The background is filled by the page itself
    // because it is painted without a parent behind it. TearDown() puts the dark theme back for
    // later tests.
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        StrategyPane page(live);
        page.setAutoFillBackground(true);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        EXPECT_TRUE(pageMatches(page, QSize(1280, 2720), QStringLiteral("desk_strategy_page"), dark, 600))
            << scheme.toStdString();
    }
}
