// The "gd-positions" and "gd-fills" panes: their loading rules, the column
// tables as cases (text of, else-empty, legs, broker badges, number and time
// texts), sorting by text or by number with missing and NaN keys last, the
// journal's limit after sorting, a sort kept across a reload, and pictures of
// both pages from the stand-in's fixtures in both schemes.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include <bq_design_system/fonts.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_testing/stand_desk.h>

#include <bq_app_testing/app_test_support.h>
#include <bq_desk/desk_fills.h>
#include <bq_desk/desk_live.h>
#include <bq_desk/desk_positions.h>
#include <bq_desk/desk_screen.h>
#include <bq_desk/desk_trade_panes.h>
#include <bq_desk/desk_view.h>
#include "desk_test_support.h"

using namespace bq::app;
using namespace bq::app::test;
using namespace bq::gd;
using namespace bq::gd::test;
using bq::testing::DeskStandIn;
using bq::testing::waitFor;
using bq_core::Json;

namespace {

// One cell of a column table: the column, the row's JSON text and the text wanted.
struct CellCase {
    // Not owned: the column vector has to outlive the case, so tests keep the tables in named
    // locals and take their addresses.
    const std::vector<BqColumn<Json>>* cols;
    const char* column;
    const char* row;
    const char* want;
};

// The array's length is deduced, so a case can be added to a table without a count to update.
// EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the column and row
// JSON in the message tell which one failed.
template <std::size_t N>
void expectCells(const CellCase (&cases)[N]) {
    for (const CellCase& c : cases)
        EXPECT_EQ(cell(*c.cols, c.column, parse(c.row)), QString::fromUtf8(c.want)) << c.column << " " << c.row;
}

class DeskBookPages : public DeskPageTest {
protected:
    // The base set-up runs first, then the sign-in, so each test body starts with a signed-in
    // session.
    void SetUp() override {
        DeskPageTest::SetUp();
        signIn();
    }

    // This declaration hides the base's open() in order to give a default size. The qualified call
    // is needed, because a plain open(route, size) would call this same method without end.
    GullwakeDeskScreen* open(const QString& route, QSize size = {1400, 1000}) { return DeskPageTest::open(route, size); }
};

}  // namespace

// --- Positions: cells ----------------------------------------------------------------

TEST(DeskPositionCells, BrokerBadges) {
    struct Case {
        Json value;
        const char* text;
        BqTone tone;
    };
    // Only "ibkr" gets the warn tone; the others fall to accent. A broker without a display name
    // keeps its raw text ("schwab"), and a JSON null is written out as "null" rather than left
    // blank.
    const Case cases[] = {{"ibkr", "IBKR", BqTone::warn},
                          {"alpaca", "Alpaca", BqTone::accent},
                          {"schwab", "schwab", BqTone::accent},
                          {Json(), "null", BqTone::accent}};
    for (const Case& c : cases) {
        EXPECT_EQ(positionsBroker(c.value), QString::fromUtf8(c.text)) << c.value.dump();
        EXPECT_EQ(brokerTone(c.value), c.tone) << c.value.dump();
    }
}

TEST(DeskPositionCells, TheFourColumnTables) {
    const auto positions = brokerPositionColumns();
    const auto book = bookColumns();
    const auto open = openOrderColumns();
    const auto journal = journalColumns();
    // Flags count only as a JSON true, so "adopted":"true" adds nothing. A leg's sign is minus
    // only for a negative side, also when it is text ("-2"); a zero or missing side gives plus,
    // and a leg that is no object still shows as "+null". Fallback keys apply when the first is
    // missing or null: limit_price null yields to limit, while side wins over action when both are
    // there.
    const CellCase cases[] = {
        // "text of" writes null for a missing value; "else empty" writes nothing.
        {&positions, "Symbol", "{}", "null"},
        {&open, "Symbol", "{}", ""},
        {&positions, "Class", "{}", ""},
        {&positions, "Qty", R"({"qty":-12})", "-12"},
        {&positions, "Qty", R"({"qty":2.50})", "2.5"},
        {&positions, "Avg", R"({"avg_entry_price":"3.145"})", "3.15"},
        {&positions, "Avg", R"({"avg_entry_price":"x"})", "\u2014"},
        {&positions, "Value", R"({"market_value":-6151.2})", "-$6,151.20"},
        {&positions, "Unrealised", R"({"unrealized_pl":18})", "+$18.00"},
        {&positions, "Unrealised", R"({"unrealized_pl":0})", "$0.00"},
        {&book, "Structure", R"({"kind":"long","adopted":true})", "long (adopted)"},
        {&book, "Structure", R"({"kind":"long","adopted":"true"})", "long"},
        {&book, "Structure", R"({"adopted":false})", "null"},
        {&book, "Legs", R"({"legs":[{"side":1,"symbol":"A"},{"side":-1,"symbol":"B"}]})", "+A -B"},
        {&book, "Legs", R"({"legs":[{"symbol":"A"},{"side":0,"symbol":"B"},{"side":"-2","symbol":"C"}]})", "+A -B -C"},
        {&book, "Legs", R"({"legs":[{"side":1},7]})", "+null +null"},
        {&book, "Legs", R"({"legs":"AB"})", ""},
        {&book, "Hedge sh", "{}", "0"},
        {&book, "Hedge sh", R"({"hedge_shares":-12})", "-12"},
        {&book, "Opened", R"({"entry_ts":"2024-03-11T14:24:00Z"})", "10:24:00 ET"},
        {&book, "Opened", "{}", "\u2014"},
        {&open, "Side", R"({"action":"SELL"})", "SELL"},
        {&open, "Side", R"({"side":"BUY","action":"SELL"})", "BUY"},
        {&open, "Limit", R"({"limit":1.05})", "1.05"},
        {&open, "Limit", R"({"limit_price":null,"limit":1.05})", "1.05"},
        {&open, "Sent", R"({"ts":"2024-03-11T14:29:40Z"})", "10:29:40 ET"},
        {&open, "Status", "{}", "null"},
        {&journal, "Ref", R"({"id":88121})", "88121"},
        {&journal, "Symbol", R"({"contract":"QQQ P"})", "QQQ P"},
        {&journal, "Qty", "{}", ""},
        {&journal, "Fill", "{}", "\u2014"},
        {&journal, "Mid", R"({"mid":2.125})", "2.13"},
        {&journal, "Mid", R"({"mid":2.405})", "2.40"},  // the binary value lies below the tie
    };
    // Two of the cases pin down rounding and time zone. 2.125 is exact in binary, and its tie goes
    // up to 2.13 where half-to-even would give 2.12. 14:24Z on 11 March 2024 shows as 10:24 ET,
    // because New York is then on daylight time, four hours behind UTC.
    expectCells(cases);
    // The badge columns paint and do not sort.
    for (const auto* cols : {&positions, &book, &open, &journal}) {
        // A column without a text function has nothing for the sort to compare, which is why the
        // badge columns are checked for its absence.
        EXPECT_FALSE(columnNamed(*cols, "Broker").text);
        EXPECT_EQ(columnNamed(*cols, "Broker").width, 78.0);
    }
    EXPECT_FALSE(columnNamed(positions, "Data").text);
    EXPECT_TRUE(columnNamed(positions, "Qty").numeric);
    EXPECT_FALSE(columnNamed(journal, "Qty").mono);
}

TEST(DeskPositionCells, SortingByTextAndUnrealisedByNumber) {
    // NaN has no JSON spelling, so that row is built in code instead of parsed. The row with
    // "120.5" as text checks that numeric strings take part in the number sort, and "abc" that
    // other text does not.
    BqTable<Json> t(brokerPositionColumns(),
                    {parse(R"({"qty":9,"unrealized_pl":18})"), parse(R"({"qty":10,"unrealized_pl":"abc"})"),
                     parse(R"({"qty":2,"unrealized_pl":-6})"), parse(R"({"qty":-1})"),
                     Json{{"qty", 3}, {"unrealized_pl", std::numeric_limits<double>::quiet_NaN()}},
                     parse(R"({"qty":4,"unrealized_pl":"120.5"})")});
    // Qty is marked numeric, which decides the first tap's direction, yet its keys compare as
    // text. The second tap gives ascending order, where the minus sign sorts before the digits and
    // puts "-1" first.
    const int qty = columnOf(t, QStringLiteral("Qty"));
    t.tapHeading(qty);  // numeric: descending first
    t.tapHeading(qty);
    // By the texts' characters: 10 before 9.
    EXPECT_EQ(columnTexts(t, QStringLiteral("Qty")), (QStringList{"-1", "10", "2", "3", "4", "9"}));
    const int u = columnOf(t, QStringLiteral("Unrealised"));
    // The first tap on a new column starts it descending although Qty was left ascending; the
    // second tap turns it round. The order of this list must follow that, as the ASSERT below
    // checks.
    for (const bool descending : {true, false}) {
        t.tapHeading(u);
        ASSERT_EQ(t.descending(), descending);
        const QStringList shown = columnTexts(t, QStringLiteral("Unrealised"));
        // Only the three rows with a usable number change places: 120.5, 18 and -6. Were the cell
        // texts compared instead, "+$120.50" and "+$18.00" would be ordered by their characters
        // and not by amount.
        EXPECT_EQ(shown.mid(0, 3), descending ? (QStringList{"+$120.50", "+$18.00", "-$6.00"})
                                              : (QStringList{"-$6.00", "+$18.00", "+$120.50"}));
        // A text that is no number, NaN and a missing value: last either way.
        EXPECT_EQ(shown.mid(3), (QStringList{kDash, kDash, kDash}));
    }
}

// --- Positions: the pane ------------------------------------------------------------------

TEST_F(DeskBookPages, PositionsLoadsUntilThePositionsEntryHoldsSomething) {
    DeskLive& live = DeskLive::of(*c);
    // Orders are loaded first on purpose, to show that their arrival alone does not end the
    // loading state; the positions entry decides it.
    load("orders", DeskStandIn::ordersFixture());
    PositionsPane pane(live);
    EXPECT_TRUE(pane.loading());  // never loaded, whatever "orders" holds
    // (An answer that is not an object reaches the live state wrapped as {"value": ...}.)
    for (const Json& body : {Json::object()}) {
        // The pane already exists when the data changes, so refresh() has to follow load() before
        // its state is read. An entry that is an empty object still counts as not loaded.
        load("positions", body);
        pane.refresh();
        EXPECT_TRUE(pane.loading()) << body.dump();
    }
    // Both lists empty is not empty: four panels with their empty texts.
    load("positions", {{"positions", Json::array()}, {"book", "none"}});
    // The journal key is left out here and the book above is a string, so the empty tables below
    // also cover a missing list and a value of the wrong type.
    load("orders", {{"open", Json::array()}});
    pane.refresh();
    ASSERT_FALSE(pane.loading());
    EXPECT_EQ(pane.positions()->options().emptyText, QStringLiteral("No positions."));
    for (BqTable<Json>* t : {pane.positions(), pane.book(), pane.open(), pane.journal()}) EXPECT_TRUE(t->rows().empty());
    EXPECT_EQ(pane.findChildren<BqPanel*>().size(), 4);
    EXPECT_EQ(pane.book()->options().emptyText, QStringLiteral("The strategy has no open positions."));
    EXPECT_EQ(pane.open()->options().emptyText, QStringLiteral("No open orders."));
    EXPECT_EQ(pane.journal()->options().emptyText, QStringLiteral("No orders today."));
    EXPECT_EQ(pane.positions()->options().minWidth, 900);
    EXPECT_EQ(pane.open()->options().minWidth, 0);
    // The cap on the rows shown, not on the rows held; the journal test further down depends on
    // this 60.
    EXPECT_EQ(pane.journal()->options().limit, 60);
}

TEST_F(DeskBookPages, AFailedOrdersLoadEmptiesOnlyTheOrderPanels) {
    DeskLive& live = DeskLive::of(*c);
    load("positions", DeskStandIn::positionsFixture());
    desk.answer("orders", 500, {{"error", "down"}});
    run(live.refresh(QStringLiteral("orders")));
    ASSERT_TRUE(live.errors().contains(QStringLiteral("orders")));
    PositionsPane pane(live);
    // A failed orders section must not hold the page in its loading state, since the positions
    // entry is present. The fixture's four positions and two book rows still show.
    ASSERT_FALSE(pane.loading());
    EXPECT_EQ(pane.positions()->rows().size(), 4u);
    EXPECT_EQ(pane.book()->rows().size(), 2u);
    EXPECT_TRUE(pane.open()->rows().empty());
    EXPECT_TRUE(pane.journal()->rows().empty());
}

TEST_F(DeskBookPages, TheJournalShowsTheFirst60OfTheSortedWholeAndKeepsItsSortAcrossAReload) {
    Json journal = Json::array();
    // Refs r00 .. r74 in reverse order: sorting by Ref brings the last rows to the top.
    for (int i = 74; i >= 0; --i) {
        // Room for "r", two digits and the closing zero, with some to spare; i stays within 0 to
        // 74. The padding to two digits makes text order match number order, so "r09" comes before
        // "r10".
        char ref[8];
        std::snprintf(ref, sizeof ref, "r%02d", i);
        journal.push_back({{"broker", "ibkr"}, {"ref", ref}, {"limit", i}});
    }
    // Without a positions entry the pane would still be loading, and the journal could not be
    // read.
    load("positions", DeskStandIn::positionsFixture());
    load("orders", {{"journal", journal}});
    GullwakeDeskScreen* screen = open(QStringLiteral("gd-positions"));
    auto* pane = qobject_cast<PositionsPane*>(screen->pane());
    ASSERT_NE(pane, nullptr);
    ASSERT_FALSE(pane->loading());
    BqTable<Json>* t = pane->journal();
    QStringList refs = columnTexts(*t, QStringLiteral("Ref"));
    ASSERT_EQ(refs.size(), 60);
    EXPECT_EQ(refs.first(), QStringLiteral("r74"));  // the server's order
    // Ref is a text column, so its first tap sorts ascending, unlike the numeric ones.
    t->tapHeading(columnOf(*t, QStringLiteral("Ref")));
    refs = columnTexts(*t, QStringLiteral("Ref"));
    ASSERT_EQ(refs.size(), 60);
    // This tells the two orders of work apart. Cutting to 60 first would keep r74 down to r15, and
    // sorting those would put r15 on top; sorting all 75 first gives r00 to r59.
    EXPECT_EQ(refs.first(), QStringLiteral("r00"));
    EXPECT_EQ(refs.last(), QStringLiteral("r59"));

    // A reload of the section: the same table, its sort kept over the new rows.
    journal.push_back({{"broker", "ibkr"}, {"ref", "a-first"}});
    // The new row is appended at the end but sorts first under the kept order, as "a" comes before
    // "r". Seeing it on top shows that the sort was applied again to the new rows.
    desk.answer("orders", 200, {{"journal", journal}});
    run(screen->live()->refresh(QStringLiteral("orders")));
    // rows() holds the whole list, 75 and the new one, whatever the limit on display. The wait
    // allows for the pane taking over the new rows after the refresh, and the ASSERT stops the
    // checks below from reading the old ones.
    ASSERT_TRUE(waitFor([&] { return t->rows().size() == 76u; }));
    // The same pointer means the table was refilled and not rebuilt; a new table would have lost
    // the tapped sort.
    EXPECT_EQ(pane->journal(), t);
    EXPECT_EQ(t->sortColumn(), columnOf(*t, QStringLiteral("Ref")));
    EXPECT_FALSE(t->descending());
    EXPECT_EQ(columnTexts(*t, QStringLiteral("Ref")).first(), QStringLiteral("a-first"));
    screen->live()->stop();
}

// --- Fills: cells -------------------------------------------------------------------------

TEST(DeskFillCells, TheFiveFigures) {
    struct Case {
        const char* stats;
        std::size_t executions;
        std::vector<const char*> values;
    };
    const Case cases[] = {
        {"{}", 0, {"0", "\u2014", "\u2014", "\u2014", "0"}},
        {R"({"n":4,"option_fills":3,"mean_slippage":0.0125,"slippage_usd":3.75,"median_time_to_fill_s":4.2})", 10,
         {"4", "0.013", "+$3.75", "4.20 s", "10"}},
        {R"({"mean_slippage":"x","slippage_usd":-1.5,"median_time_to_fill_s":"fast"})", 1,
         {"0", "\u2014", "-$1.50", "\u2014 s", "1"}},
        {R"({"median_time_to_fill_s":null,"slippage_usd":0})", 0, {"0", "\u2014", "$0.00", "\u2014", "0"}},
    };
    for (const Case& c : cases) {
        const std::vector<BqMetric> m = fillsMetrics(parse(c.stats), c.executions);
        // Must stop the test on a wrong size, because the loop below indexes both lists up to 4.
        ASSERT_EQ(m.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(m[i].value, QString::fromUtf8(c.values[i])) << c.stats << " " << i;
        // Neither hint nor colour is set for any figure, even when the slippage is negative, as in
        // the third case.
        for (const BqMetric& x : m) {
            EXPECT_FALSE(x.hint.has_value());
            EXPECT_FALSE(x.color.has_value());
        }
    }
    const std::vector<BqMetric> m = fillsMetrics(parse(R"({"option_fills":3})"), 2);
    EXPECT_EQ(*m[0].detail, QStringLiteral("3 option fills with a mid"));
    EXPECT_EQ(*fillsMetrics(parse("{}"), 0)[0].detail, QStringLiteral("0 option fills with a mid"));
    EXPECT_EQ(*m[4].detail, QStringLiteral("today, Delayed 15 min"));
}

TEST(DeskFillCells, FillAndExecutionColumns) {
    const auto fills = fillColumns();
    const auto executions = executionColumns();
    // A hedge mark needs a JSON true and stands after two spaces even when the symbol is missing,
    // where the fill's symbol is empty but the execution's reads "null". An execution time without
    // a zone is taken as UTC, so 14:24:03 shows as 10:24:03 ET; one that cannot be read as a time
    // is shown as text, with its "T" already put in. Qty is rounded to a whole number, 12.5 to 13.
    const CellCase cases[] = {
        {&fills, "Filled", "{}", "\u2014"},
        {&fills, "Filled", R"({"filled_at":"2024-03-11T14:24:03Z"})", "10:24:03 ET"},
        {&fills, "Symbol", R"({"symbol":"SPY","hedge":true})", "SPY  hedge"},
        {&fills, "Symbol", R"({"symbol":"SPY","hedge":"true"})", "SPY"},
        {&fills, "Symbol", R"({"hedge":true})", "  hedge"},
        {&fills, "Side", "{}", "null"},
        {&fills, "Qty", R"({"qty":12.5})", "13"},
        {&fills, "Price", R"({"price":512.1})", "512.1000"},
        {&fills, "Slippage", R"({"slippage":0.0125})", "0.0125"},
        {&fills, "Slip $", R"({"slippage_usd":1.49})", "+$1.49"},
        {&fills, "Time to fill", "{}", "\u2014"},
        {&fills, "Time to fill", R"({"time_to_fill_s":"slow"})", "\u2014 s"},
        {&fills, "Time to fill", R"({"time_to_fill_s":3.1})", "3.10 s"},
        // The first space becomes "T"; a missing or null time shows an empty cell.
        {&executions, "Time", R"({"time":"2024-03-11 14:24:03"})", "10:24:03 ET"},
        {&executions, "Time", "{}", ""},
        {&executions, "Time", R"({"time":null})", ""},
        {&executions, "Time", R"({"time":"20240311 14:24:03"})", "20240311T14:24:03"},
        {&executions, "Commission", R"({"commission":0.65})", "$0.65"},
        {&executions, "Symbol", "{}", "null"},
    };
    expectCells(cases);
}

TEST(DeskFillCells, SlippageByNumberAndFilledByTheStoredText) {
    // Two rows lack a usable slippage, one holding text and one NaN, and both must stay last in
    // either direction. The first row's time has an offset of +01:00, so its text order and its
    // real order differ.
    BqTable<Json> t(fillColumns(),
                    {parse(R"({"filled_at":"2024-03-11T15:00:00+01:00","slippage":0.01})"),
                     parse(R"({"filled_at":"2024-03-11T14:30:00Z","slippage":"n/a"})"),
                     parse(R"({"slippage":0.2})"),
                     Json{{"filled_at", "2024-03-11T14:45:00Z"}, {"slippage", std::numeric_limits<double>::quiet_NaN()}},
                     parse(R"({"filled_at":"2024-03-11T14:40:00Z","slippage":-0.03})")});
    const int slip = columnOf(t, QStringLiteral("Slippage"));
    for (const bool descending : {true, false}) {
        t.tapHeading(slip);
        ASSERT_EQ(t.descending(), descending);
        const QStringList shown = columnTexts(t, QStringLiteral("Slippage"));
        EXPECT_EQ(shown.mid(0, 3), descending ? (QStringList{"0.2000", "0.0100", "-0.0300"})
                                              : (QStringList{"-0.0300", "0.0100", "0.2000"}));
        EXPECT_EQ(shown.mid(3), (QStringList{kDash, kDash}));
    }
    // The stored texts order 14:30Z before 15:00+01:00 (shown 10:30 and 10:00); a fill without a time comes last.
    t.tapHeading(columnOf(t, QStringLiteral("Filled")));
    // One tap on this text column sorts ascending. 15:00+01:00 is 14:00Z, the earliest fill, yet
    // it lands fourth because the stored characters "15:00" come after "14:45".
    EXPECT_EQ(columnTexts(t, QStringLiteral("Filled")),
              (QStringList{"10:30:00 ET", "10:40:00 ET", "10:45:00 ET", "10:00:00 ET", kDash}));
}

// --- Fills: the pane -----------------------------------------------------------------------

TEST_F(DeskBookPages, FillsLoadingDefaultsAndRowsOfNonObjects) {
    DeskLive& live = DeskLive::of(*c);
    FillsPane pane(live);
    EXPECT_TRUE(pane.loading());
    for (const Json& body : {Json::object()}) {
        load("fills", body);
        pane.refresh();
        EXPECT_TRUE(pane.loading()) << body.dump();
    }
    // One key is enough to end loading, even when its own value is an empty object and no list is
    // present.
    load("fills", {{"stats", Json::object()}});
    pane.refresh();
    ASSERT_FALSE(pane.loading());
    QStringList values;
    for (const BqMetric& m : pane.metrics()) values << m.value;
    EXPECT_EQ(values, (QStringList{"0", kDash, kDash, kDash, "0"}));
    EXPECT_EQ(pane.fills()->options().emptyText, QStringLiteral("No fills today."));
    EXPECT_EQ(pane.executions()->options().emptyText, QStringLiteral("No IBKR executions today."));
    EXPECT_EQ(pane.fills()->options().minWidth, 980);
    EXPECT_EQ(pane.executions()->options().minWidth, 760);

    Json ten = Json::array();
    // Alternates numbers and strings (0, "x", 2, "x" and so on), so none of the ten entries is an
    // object.
    for (int i = 0; i < 10; ++i) ten.push_back(i % 2 ? Json("x") : Json(i));
    // Stats and fills have the wrong type here. The pane must treat them as no figures and no
    // rows, while the executions list is still used.
    load("fills", {{"stats", 5}, {"fills", "none"}, {"ibkr_executions", ten}});
    pane.refresh();
    // Index 4 is the executions figure, which counts the entries of the list whatever their type.
    // Each one also keeps its row below, with "null" for the symbol it cannot supply.
    EXPECT_EQ(pane.metrics()[4].value, QStringLiteral("10"));
    ASSERT_EQ(pane.executions()->rows().size(), 10u);
    EXPECT_EQ(columnTexts(*pane.executions(), QStringLiteral("Symbol")), QStringList(10, QStringLiteral("null")));
    EXPECT_TRUE(pane.fills()->rows().empty());
}

// --- Pictures ------------------------------------------------------------------------------

TEST_F(DeskBookPages, PositionsAndFillsInBothSchemes) {
    DeskLive& live = DeskLive::of(*c);
    run(live.refresh(QStringLiteral("positions")));
    run(live.refresh(QStringLiteral("orders")));
    run(live.refresh(QStringLiteral("fills")));
    for (const bool dark : {true, false}) {
        // The theme is applied before the panes are made, so they are built with the colours of
        // the scheme being pictured.
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        PositionsPane positions(live);
        // The pane is pictured alone, with no page behind it, so it has to paint its own
        // background.
        positions.setAutoFillBackground(true);
        // Both schemes share one picture name, and the dark flag tells them apart. The scheme text
        // only labels a failure.
        EXPECT_TRUE(pageMatches(positions, QSize(1200, 720), QStringLiteral("desk_positions_page"), dark, 400))
            << scheme.toStdString();
        FillsPane fills(live);
        fills.setAutoFillBackground(true);
        EXPECT_TRUE(pageMatches(fills, QSize(1200, 460), QStringLiteral("desk_fills_page"), dark, 400))
            << scheme.toStdString();
    }
}
