// The "gd-pnl" pane over the live state: its loading rule, where the account
// comes from, the chart's samples from the section and the stream, the open
// positions' held time, the trade log's choice across a reload, the tile's
// route, and pictures of the whole page in both schemes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>

#include <bq_charts_finance/live_pnl.h>
#include <bq_core/datetime.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_testing/stand_desk.h>

#include <bq_app_testing/app_test_support.h>
#include <bq_desk/desk_live.h>
#include <bq_desk/desk_panes.h>
#include <bq_desk/desk_screen.h>
#include <bq_desk/desk_view.h>
#include <bq_desk/live_pnl_section.h>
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

// The P&L is a Json rather than a double so that a test can also pass text or null.
Json tick(const char* ts, Json pnl, const char* broker = "ibkr") {
    return {{"ts", ts}, {"day_pnl", std::move(pnl)}, {"broker", broker}};
}

// The events go straight to the widget and are handled before sendEvent returns. A click needs
// both halves, and the release lists no button as held because Qt reports the state after the
// event. The last call runs whatever the click queued, so a caller can check the result at once.
void click(QWidget* w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
    QCoreApplication::processEvents();
}

class DeskPnlPaneTest : public DeskPageTest {
protected:
    void SetUp() override {
        DeskPageTest::SetUp();
        // The account has to be in the configuration before the sign-in, so that the session
        // starts with it.
        s.config.deskPaperAccount = "DU1234567";
        signIn();
    }
    void TearDown() override {
        // The pane shows live state reached through the app context, so it is destroyed before the
        // base class takes its own set-up down.
        pane.reset();
        DeskPageTest::TearDown();
    }

    // The fixture's member keeps the pane, so a caller must not delete the returned pointer. The
    // default width lies above the 1100 at which the analysis panes stand side by side.
    PnlPane* make(DeskLive& live, int width = 1280) { return showPane(pane, live, {width, 2400}); }

    std::unique_ptr<PnlPane> pane;
};

}  // namespace

TEST(DeskPnlSamples, RepeatsOutOfOrderAndUnparseableTicksAreDropped) {
    // A sample is kept only when its time and value can be read and its millisecond is later than
    // that of the last one kept. So 14:00:00.0004 falls on the same millisecond as 14:00:00 and is
    // dropped, and 13:55 comes too late. The text "12.5" at 14:05 counts as a number. None of the
    // rows after it passes, which leaves two.
    const std::vector<Json> ticks = {
        tick("2024-03-11T14:00:00Z", 10),        tick("2024-03-11T14:00:00.0004Z", 11),  // same millisecond
        tick("2024-03-11T13:55:00Z", 5),         tick("not a time", 7),
        tick("2024-03-11T14:05:00Z", "12.5"),    tick("2024-03-11T14:06:00Z", "x"),
        tick("2024-03-11T14:07:00Z", Json()),    tick("99999-01-01T00:00:00Z", 1),
        tick("2024-03-11T14:10:00+01:00", 3),    // 13:10Z: before the last sample
        {{"day_pnl", 4}},                        tick("1969-12-31T23:59:59.9995Z", 1),
    };
    const auto samples = pnlSamples(ticks);
    ASSERT_EQ(samples.size(), 2u);
    // Times are milliseconds since 1970 in UTC. The second is 300,000 larger, the five minutes
    // from 14:00 to 14:05.
    EXPECT_EQ(samples[0], std::make_pair(1710165600000.0, 10.0));
    EXPECT_EQ(samples[1], std::make_pair(1710165900000.0, 12.5));
    // Before 1970 the milliseconds round down.
    EXPECT_EQ(pnlSamples(std::vector<Json>{tick("1969-12-31T23:59:59.9995Z", 1)})[0].first, -1.0);

    // The live ticks and the section's list are merged, rows of other brokers and entries that are
    // not objects are left out, and the result is sorted by time. The order matters because
    // pnlSamples drops whatever is earlier than its last sample: unsorted, the 14:05 live tick
    // would push out the section's 14:00.
    const auto sorted = ibkrTicks({tick("2024-03-11T14:05:00Z", 2), tick("2024-03-11T13:00:00Z", 9, "alpaca")},
                                  Json::array({tick("2024-03-11T14:00:00Z", 1), 5, tick("2024-03-11T14:05:00Z", 2)}));
    ASSERT_EQ(sorted.size(), 2u);  // the section's copy of a live tick counts once
    EXPECT_EQ(sorted[0]["ts"], "2024-03-11T14:00:00Z");
    EXPECT_EQ(pnlSamples(sorted).size(), 2u);
    // Same time, another value: both are collected, the first one wins the sample.
    const auto same = ibkrTicks({tick("2024-03-11T14:05:00Z", 2)}, Json::array({tick("2024-03-11T14:05:00Z", 3)}));
    EXPECT_EQ(same.size(), 2u);
    // The value 2 is from the live list, so on equal times the live tick stays ahead of the
    // section's.
    EXPECT_EQ(pnlSamples(same)[0].second, 2.0);
}

TEST(DeskPnlSamples, HeldAndSince) {
    // The clock is passed in as microseconds, which keeps the held times below fixed whenever the
    // test runs.
    const std::int64_t now = *bq_core::parseIsoMicros("2024-03-11T16:30:30Z");
    struct Case {
        Json opened;
        const char* since;
        const char* held;
    };
    // Seconds are cut off, not rounded: 14:25:00 to 16:30:30 is 2 h 5 min 30 s and shows 2 h 5
    // min. The form changes at 48 hours, so 47:59:30 still has minutes and 48:00:30 is 2 d 0 h.
    // Real elapsed time is counted, although the clocks went forward on March 10 in between. Text
    // that is no time stays visible as the opening time but has no held time.
    const Case cases[] = {
        {"2024-03-11T14:25:00Z", "10:25 ET", "2 h 5 min"},
        {"2024-03-11T16:01:00Z", "12:01 ET", "29 min"},
        {"2024-03-11T15:30:00Z", "11:30 ET", "1 h 0 min"},
        {"2024-03-11T16:35:00Z", "12:35 ET", "0 min"},  // ahead of the clock
        {"2024-03-09T16:31:00Z", "11:31 ET", "47 h 59 min"},
        {"2024-03-09T16:30:00Z", "11:30 ET", "2 d 0 h"},     // two days: days and hours
        {"2021-08-06T07:30:00Z", "03:30 ET", "948 d 9 h"},
        {"this morning", "this morning", ""},
        {Json(), "\u2014", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sinceText(c.opened), QString::fromUtf8(c.since)) << c.opened.dump();
        EXPECT_EQ(heldText(c.opened, now), QString::fromUtf8(c.held)) << c.opened.dump();
    }
}

TEST(DeskPnlSamples, TheSixMetrics) {
    const BqTokens& tk = BqTokens::dark();
    // With nothing known, the account figure is a dash, while the sum of K9's own trades starts at
    // zero, because no trades really do add up to $0.00.
    const auto bare = pnlMetrics(tk, Json::object(), Json::object(), QString());
    ASSERT_EQ(bare.size(), 6u);
    EXPECT_EQ(bare[0].value, QStringLiteral("\u2014"));
    EXPECT_EQ(bare[1].value, QStringLiteral("$0.00"));
    EXPECT_EQ(bare[1].detail, QStringLiteral("K9 trades that filled at IBKR, at real prices \u00b7 0 trades"));
    EXPECT_EQ(bare[5].value, QStringLiteral("On"));  // "trading" missing: stopped
    // "On" here means that trading is stopped, hence the bad tone for a word that sounds good.
    EXPECT_EQ(bare[5].color, tk.bad);
    EXPECT_EQ(bare[5].detail, QStringLiteral("Owner only \u00b7 K9 is stopped until the owner turns it off"));
    const Json P = DeskStandIn::fixture("pnl");
    const auto full = pnlMetrics(tk, P["accounts"]["ibkr"], P, QStringLiteral("DU1234567"));
    EXPECT_EQ(full[0].value, QStringLiteral("+$412.30"));
    // The account number comes from the last argument. Only the first 47 characters are compared,
    // so the rest of the hint can be reworded freely.
    EXPECT_EQ(full[0].hint->left(47), QStringLiteral("What the IBKR paper account (DU1234567) made or"));
    EXPECT_EQ(full[5].value, QStringLiteral("Not on"));
    EXPECT_EQ(full[5].color, tk.ok);
    EXPECT_EQ(full[3].color, tk.bad);
}

TEST_F(DeskPnlPaneTest, OnlySummaryBuildsThePaneWithTheAccountFromIt) {
    DeskLive& live = DeskLive::of(*c);
    // The pane is made before any section has been fetched, so it has to start in its loading
    // state.
    PnlPane* p = make(live);
    EXPECT_TRUE(p->loading());
    EXPECT_NE(p->findChild<Loading*>(), nullptr);
    run(live.refresh(QStringLiteral("summary")));
    QCoreApplication::processEvents();
    // The summary alone ends the loading; the pane does not wait for the "pnl" section.
    p->refresh();
    ASSERT_FALSE(p->loading());
    EXPECT_EQ(p->findChild<Loading*>(), nullptr);
    EXPECT_TRUE(p->accountPaneTitle().contains(QStringLiteral("account value $101,842.55 in paper money")));
    // The stage, the ticks and the positions have not been fetched, so each of these parts must
    // cope without data: the tile hides and the other two show a sentence.
    EXPECT_FALSE(p->tile()->shown());
    EXPECT_NE(p->emptyChartText(), QString());  // no ticks
    EXPECT_EQ(p->positions()->emptyText(), QStringLiteral("No open positions."));
}

TEST_F(DeskPnlPaneTest, ChartSamplesFollowTheSectionAndTheStream) {
    DeskLive& live = DeskLive::of(*c);
    // One tick is a single point, which is not enough for a chart, so the sentence stands in its
    // place.
    desk.answer("pnl", 200, Json{{"ticks", Json::array({tick("2024-03-11T14:00:00Z", 1)})}});
    run(live.refresh(QStringLiteral("pnl")));
    PnlPane* p = make(live);
    EXPECT_EQ(p->chart(), nullptr);
    EXPECT_EQ(p->emptyChartText(),
              QStringLiteral("Draws itself as the 5-minute account snapshots arrive (market hours)."));

    // Two ticks of one time: the chart, fed one sample. Other brokers never reach it.
    desk.answer("pnl", 200,
                Json{{"ticks", Json::array({tick("2024-03-11T14:00:00Z", 1), tick("2024-03-11T14:00:00Z", 2),
                                            tick("2024-03-11T14:10:00Z", 50, "alpaca")})}});
    run(live.refresh(QStringLiteral("pnl")));
    p->refresh();
    // Whether there is a chart depends on the ticks collected, not on the samples left. The two
    // IBKR ticks differ in value, so both are collected and the chart appears, but they share one
    // time, so only the first becomes a sample and a bar.
    ASSERT_NE(p->chart(), nullptr);
    ASSERT_EQ(p->samples().size(), 1u);
    EXPECT_EQ(p->samples()[0].second, 1.0);
    EXPECT_EQ(p->chart()->bars().length(), 1);

    // Stream events go through the same broker filter as the section's list: 7 at 14:05 adds the
    // second sample, and the alpaca tick a minute later must not add a third.
    live._onEvent(QStringLiteral("pnl"), QStringLiteral("9"), R"({"ts":"2024-03-11T14:05:00Z","day_pnl":7,"broker":"ibkr"})");
    live._onEvent(QStringLiteral("pnl"), QStringLiteral("10"), R"({"ts":"2024-03-11T14:06:00Z","day_pnl":9,"broker":"alpaca"})");
    p->refresh();
    ASSERT_EQ(p->samples().size(), 2u);
    EXPECT_EQ(p->samples()[1].second, 7.0);
    EXPECT_EQ(p->chart()->bars().length(), 2);

    // A "limit" event reaches the tile.
    live._onEvent(QStringLiteral("limit"), QStringLiteral("11"),
                  R"({"broker":"ibkr","mode":"reduce_only","headline":"Reduce-only until tomorrow","used":1,"ts":"2099-01-01T00:00:00Z"})");
    p->refresh();
    EXPECT_TRUE(p->limitTile()->reduceOnly());
}

TEST_F(DeskPnlPaneTest, TradeLogChoiceSurvivesAReloadAndTheTileGoesToStrategy) {
    DeskLive& live = DeskLive::of(*c);
    Json P = DeskStandIn::fixture("pnl");
    Json log = Json::array();
    // Each row gets its own text, so the 41 rows cannot be taken for repeats of one another.
    for (int i = 0; i < 41; ++i) log.push_back({{"stage", "skipped"}, {"text", "row " + std::to_string(i)}});
    P["trade_log"] = log;
    desk.answer("pnl", 200, P);
    run(live.refresh(QStringLiteral("pnl")));
    PnlPane* p = make(live);
    ASSERT_EQ(p->tradeLog()->moreLabel(), QStringLiteral("Show all 41"));
    // The choice is made between two fetches of the same answer. If the reload built the log anew,
    // showAll() would fall back to false and fewer than 41 rows would show.
    p->tradeLog()->setShowAll(true);
    run(live.refresh(QStringLiteral("pnl")));  // the same rows again
    p->refresh();
    EXPECT_TRUE(p->tradeLog()->showAll());
    EXPECT_EQ(p->tradeLog()->shownRows(), 41);

    // Only the trade log was replaced in the fixture, so its scaling record is still there and the
    // tile has something to show.
    ASSERT_TRUE(p->tile()->shown());
    click(p->tile());
    EXPECT_EQ(c->route(), QStringLiteral("gd-strategy"));
}

TEST_F(DeskPnlPaneTest, AnalysisPanesSideBySideFrom1100) {
    DeskLive& live = DeskLive::of(*c);
    run(live.refresh(QStringLiteral("pnl")));
    // 1100 itself belongs to the wide layout; one pixel less puts the panes under each other.
    PnlPane* p = make(live, 1100);
    EXPECT_TRUE(p->analysisSideBySide());
    p->resize(1099, 2400);
    // Lets the pane take in its new size before the layout is read.
    QCoreApplication::processEvents();
    EXPECT_FALSE(p->analysisSideBySide());
    // The open position from the fixture: since in New York time.
    ASSERT_EQ(p->positions()->table()->rows().size(), 1u);
    // 10:24 is daylight saving time, four hours behind UTC.
    EXPECT_EQ(sinceText(p->positions()->table()->rows()[0]["opened"]), QStringLiteral("10:24 ET"));
}

TEST_F(DeskPnlPaneTest, TheWholePageInBothSchemes) {
    DeskLive& live = DeskLive::of(*c);
    // The held time moves with the clock: the picture's position has no opening time.
    Json P = DeskStandIn::fixture("pnl");
    P["positions"]["rows"][0].erase("opened");
    desk.answer("pnl", 200, P);
    run(live.refresh(QStringLiteral("summary")));
    run(live.refresh(QStringLiteral("pnl")));
    // With the live state stopped, the fetched data stays as it is, and both pictures are drawn
    // from the same values.
    live.stop();
    for (const bool dark : {true, false}) {
        // The theme is set before the page is built, and each scheme gets a page of its own, so no
        // colour can carry over from the pass before.
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        PnlPane page(live);
        // A widget drawn on its own paints no background by default; this fills it with the
        // palette's colour.
        page.setAutoFillBackground(true);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        EXPECT_TRUE(pageMatches(page, QSize(1280, 2300), QStringLiteral("desk_pnl_page"), dark, 600))
            << scheme.toStdString();
    }
}
