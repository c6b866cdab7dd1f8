// The desk's input pages (Data with its chain panes, Overnight futures, the
// volatility report, Alerts): their cell rules as tables of cases, chain
// merges and stream alerts on the live page, and pictures of the four pages
// from the stand-in's fixtures in both schemes.
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include <bq_design_system/display.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_testing/stand_desk.h>

#include <bq_app_testing/app_test_support.h>
#include <bq_desk/alerts.h>
#include <bq_desk/analytics.h>
#include <bq_desk/data_panes.h>
#include <bq_desk/desk_live.h>
#include <bq_desk/desk_screen.h>
#include <bq_desk/futures.h>
#include <bq_desk/input_cells.h>
#include "desk_test_support.h"

using namespace bq::app;
using namespace bq::app::test;
using namespace bq::gd;
using namespace bq::gd::test;
using bq::testing::DeskStandIn;
using bq::testing::waitFor;
using bq_core::Json;

// --- Cell rules -------------------------------------------------------------------

TEST(DeskInputCells, RecorderStatesAndAges) {
    // One JSON row is read by three functions, and each case gives the expected state text, badge
    // tone and age text for it.
    struct Case {
        const char* row;
        const char* state;
        BqTone tone;
        const char* age;
    };
    // Halves round away from zero: 12.5 gives 13, the text "2.5" gives 3 and -2.5 gives -3, while
    // -0.4 becomes a plain 0 without a minus sign. A missing age shows the dash, but a text that
    // is no number shows 0 s. A missing state reads "null" with the bad tone.
    const Case cases[] = {
        {R"({"state":"closed","age_s":12.5})", "market closed", BqTone::neutral, "13 s"},
        {R"({"state":"late","age_s":-0.4})", "late", BqTone::warn, "0 s"},
        {R"({"state":"stale"})", "stale", BqTone::bad, "\u2014"},
        {R"({"age_s":"abc"})", "null", BqTone::bad, "0 s"},
        {R"({"state":"ok","age_s":"2.5"})", "ok", BqTone::ok, "3 s"},
        {R"({"state":"ok","age_s":-2.5})", "ok", BqTone::ok, "-3 s"},
        // Texts the number reader refuses count as 0, like "abc".
        {R"({"age_s":"inf"})", "null", BqTone::bad, "0 s"},
        {R"({"age_s":"nan"})", "null", BqTone::bad, "0 s"},
        // Beyond what an integer holds, no whole number exists: the
        // missing-value form.
        {R"({"age_s":1e300})", "null", BqTone::bad, "\u2014"},
        {R"({"age_s":"-1e300"})", "null", BqTone::bad, "\u2014"},
    };
    for (const Case& c : cases) {
        const Json row = parse(c.row);
        EXPECT_EQ(recorderStateText(row), QString::fromUtf8(c.state)) << c.row;
        EXPECT_EQ(recorderStateTone(row), c.tone) << c.row;
        EXPECT_EQ(recorderAgeText(row), QString::fromUtf8(c.age)) << c.row;
    }
    EXPECT_EQ(recorderDataTone(parse(R"({"src":"ibkr"})")), BqTone::warn);
    EXPECT_EQ(recorderDataTone(parse(R"({"src":"alpaca"})")), BqTone::accent);
    // A missing source gives an empty text, unlike a missing state, which is written out as
    // "null".
    EXPECT_EQ(recorderDataText(parse("{}")), QString());
}

TEST(DeskInputCells, WholeNumbersRefuseWhatTheyCannotRound) {
    EXPECT_EQ(inputs::whole(12.5), 13);
    EXPECT_EQ(inputs::whole(-12.5), -13);
    // The largest signed 64-bit value is about 9.22e18, so 9.0e18 still fits and 9.3e18 does not.
    // Converting a double that is out of range, infinite or NaN to an integer is undefined in C++,
    // so the range has to be checked before the conversion.
    EXPECT_EQ(inputs::whole(9.0e18), 9000000000000000000LL);
    EXPECT_FALSE(inputs::whole(9.3e18).has_value());
    EXPECT_FALSE(inputs::whole(-std::numeric_limits<double>::infinity()).has_value());
    EXPECT_FALSE(inputs::whole(std::nan("")).has_value());
}

TEST(DeskInputCells, ChainTitleBadgeAndOrder) {
    const Json chain = parse(R"({"underlying":"SPY","snapshot_ts":"2026-01-16T15:31:05Z","spot":601.25,
                                 "rows":412,"with_bq":398,"engine":"bq-am"})");
    // The snapshot time is UTC and is shown in New York time: in January that is five hours back,
    // so 15:31:05Z becomes 10:31:05 ET.
    EXPECT_EQ(chainTitle(chain), QStringLiteral("SPY chain · 10:31:05 ET · spot 601.25 · 412 rows (398 with our σ) · bq-am"));
    EXPECT_EQ(chainBadge(chain), QStringLiteral("Delayed 15 min"));
    EXPECT_EQ(chainBadge(parse(R"({"feed":"indicative"})")), QStringLiteral("Indicative"));
    // Missing members take three forms in one title: "null" for the name and the two counts, a
    // dash for time and spot, and nothing for the engine. The expected text therefore ends in a
    // separator and a space.
    EXPECT_EQ(chainTitle(parse("{}")), QStringLiteral("null chain · \u2014 · spot \u2014 · null rows (null with our σ) · "));
    // The text names spy first and IWM last, so the expected order can only come from sorting.
    const Json chains = parse(R"({"spy":{"underlying":"spy"},"QQQ":{"underlying":"QQQ"},"IWM":{"underlying":"IWM"}})");
    QStringList order;
    for (const Json& c : sortedChains(chains)) order << QString::fromStdString(c["underlying"].get<std::string>());
    EXPECT_EQ(order, (QStringList{"IWM", "QQQ", "spy"}));
}

TEST(DeskInputCells, ChainPaneTablesAndTheNearTableOnlyWithRows) {
    // Both lists hold a wrong type on purpose: the 7 among the expiries stays as a row whose cells
    // read null, and a "near" that is no list counts as having no rows.
    ChainPane pane(parse(R"({"underlying":"SPY","expiries":[{"dte":4},7],"near":"x"})"));
    ASSERT_EQ(pane.expiries()->rows().size(), 2u);
    EXPECT_EQ(columnTexts(*pane.expiries(), columnOf(*pane.expiries(), "Outside spread")),
              (QStringList{"null / null", "null / null"}));
    EXPECT_EQ(columnTexts(*pane.expiries(), 0), (QStringList{"null", "null"}));
    // isHidden() asks for the table's own state. isVisible() would be false in any case, because
    // the pane itself is not shown in this test.
    EXPECT_TRUE(pane.near()->isHidden());
    BqTableView* expiries = pane.expiries();
    expiries->tapHeading(1);  // DTE sorted: the choice survives new rows
    pane.setChain(parse(R"({"underlying":"SPY","spot":600,"expiries":[{"dte":4}],"near":[{"symbol":"SPY C"}]})"));
    // setChain fills the existing table instead of building a new one. That keeps the pointer
    // taken above valid and lets the chosen sort column stay.
    EXPECT_EQ(pane.expiries(), expiries);
    EXPECT_EQ(pane.expiries()->sortColumn(), 1);
    EXPECT_FALSE(pane.near()->isHidden());
    EXPECT_TRUE(pane.title().contains(QStringLiteral("spot 600.00")));
}

TEST(DeskInputCells, FuturesChangesVolumesContractsAndStudies) {
    struct Change {
        const char* value;
        const char* text;
        int tone;  // 1 ok, -1 bad, 0 none
    };
    const BqTokens& tk = BqTokens::dark();
    // The value is already in percent and is not scaled: 0.25 shows as +0.25%, and 0.456 rounds to
    // +0.46%. Zero has neither a sign nor a tone, and null shows the dash, also without a tone.
    for (const Change& c : {Change{"0.25", "+0.25%", 1}, Change{"-0.25", "-0.25%", -1}, Change{"0", "0.00%", 0},
                            Change{"null", "\u2014", 0}, Change{"0.456", "+0.46%", 1}}) {
        const Json v = parse(c.value);
        EXPECT_EQ(futuresChange(v), QString::fromUtf8(c.text)) << c.value;
        const std::optional<QColor> tone = futuresTone(tk, v);
        EXPECT_EQ(tone, c.tone > 0 ? std::optional<QColor>(tk.ok) : c.tone < 0 ? std::optional<QColor>(tk.bad) : std::nullopt)
            << c.value;
    }
    EXPECT_EQ(futuresVolume(Json(12345)), QStringLiteral("12.3k"));
    // A volume that cannot be read as a number shows the dash, unlike a recorder age, where the
    // same texts count as 0.
    EXPECT_EQ(futuresVolume(Json("inf")), kDash);
    EXPECT_EQ(futuresVolume(Json("nan")), kDash);
    EXPECT_EQ(futuresVolume(Json(1e300)), kDash);
    EXPECT_EQ(futuresVolume(Json()), kDash);
    // The three roots cover a roll entry without a contract name, a null entry and a full one. The
    // empty object still counts as a roll and prints "roll null", while null adds nothing to the
    // symbol.
    const Json rolls = parse(R"({"ES":{},"NQ":null,"RTY":{"roll":"RTYM6"}})");
    EXPECT_EQ(futuresContract(parse(R"({"root":"ES","symbol":"ESH6"})"), rolls), QStringLiteral("ESH6  roll null"));
    EXPECT_EQ(futuresContract(parse(R"({"root":"NQ","symbol":"NQH6"})"), rolls), QStringLiteral("NQH6"));
    EXPECT_EQ(futuresContract(parse(R"({"root":"RTY","symbol":"RTYH6"})"), rolls), QStringLiteral("RTYH6  roll RTYM6"));
    // A space in place of the T is accepted. A text that is no time is shown as it came, and a
    // missing one gives an empty text.
    EXPECT_EQ(futuresQuote(parse(R"({"quote_time":"2026-01-16 14:30:00Z"})")), QStringLiteral("09:30:00 ET"));
    EXPECT_EQ(futuresQuote(parse(R"({"quote_time":"soon"})")), QStringLiteral("soon"));
    EXPECT_EQ(futuresQuote(parse("{}")), QString());

    // With no "study" member the reader falls back to "study_latest". Of its five members the list
    // and the map give no line, while the number, the text and the null do.
    const Json latest = parse(R"({"study_latest":{"days":40,"list":[1],"map":{"a":1},"note":"x","gap":null}})");
    const Json& study = futuresStudy(latest);
    ASSERT_TRUE(study.is_object());
    const auto lines = futuresStudyLines(study);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, QStringLiteral("days"));
    // Lines keep the order of the JSON text. Sorted by name, gap would come before note and stand
    // at index 1.
    EXPECT_EQ(lines[2].first, QStringLiteral("gap"));
    // The fallback depends on "study" being absent, not on its type: a list there is taken as it
    // is, and the good "study_latest" beside it is not used.
    EXPECT_FALSE(futuresStudy(parse(R"({"study":[1,2],"study_latest":{"a":1}})")).is_object());
}

TEST(DeskInputCells, FuturesStripHoldsTheThreeIndexFutures) {
    // Six items come in, but the strip has three general entries followed by ES, NQ and RTY. YM,
    // SPY and QQQ get no entry of their own.
    const Json feed = parse(R"({"session":"2026-01-16","ts":"2026-01-16T14:30:00Z","items":[
        {"root":"ES","last":6001.5,"chg_pct":0.25},{"root":"NQ","chg_pct":-0.25},{"root":"RTY","last":"x"},
        {"root":"YM"},{"root":"SPY"},{"root":"QQQ"}]})");
    const std::vector<BqMetric> m = futuresMetrics(feed, BqTokens::dark());
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0].value, QStringLiteral("2026-01-16"));
    EXPECT_EQ(m[1].value, kDash);
    EXPECT_EQ(*m[1].detail, QStringLiteral("ETFs: \u2014"));
    EXPECT_EQ(m[2].value, QStringLiteral("09:30:00 ET"));
    EXPECT_FALSE(m[2].detail.has_value());  // no "age_s"
    EXPECT_EQ(m[3].label, QStringLiteral("ES"));
    EXPECT_EQ(m[3].value, QStringLiteral("6001.50"));
    EXPECT_EQ(*m[3].detail, QStringLiteral("+0.25%"));
    EXPECT_EQ(m[4].value, kDash);
    // NQ has no last price, yet its entry is coloured: the colour follows the change of -0.25 and
    // not the value shown.
    EXPECT_EQ(m[4].color, BqTokens::dark().bad);
    EXPECT_EQ(m[5].label, QStringLiteral("RTY"));
    EXPECT_EQ(*futuresMetrics(parse(R"({"age_s":41.5})"), BqTokens::dark())[2].detail, QStringLiteral("42 s ago"));
    // An age that is no finite number leaves the detail out altogether, so the strip does not
    // claim "0 s ago" for a feed of unknown age.
    EXPECT_FALSE(futuresMetrics(parse(R"({"age_s":"inf"})"), BqTokens::dark())[2].detail.has_value());
}

TEST(DeskInputCells, AnalyticsNotesStripAndRows) {
    EXPECT_EQ(analyticsNote(parse(R"({"available":false})")),
              QStringLiteral("Not available yet. It appears here as soon as the IBKR loop writes it."));
    // The text "true" does not count as available, so a note is still given. The answer's own note
    // replaces the first sentence, and the closing sentence stays the same.
    EXPECT_EQ(analyticsNote(parse(R"({"available":"true","note":"Runs at 16:30."})")),
              QStringLiteral("Runs at 16:30. It appears here as soon as the IBKR loop writes it."));
    // The input is a fraction and is shown times 100 with two decimals: 0.0123 becomes 1.23 and
    // -0.004 becomes -0.40.
    EXPECT_EQ(volPoints(Json(0.0123)), QStringLiteral("1.23"));
    EXPECT_EQ(volPoints(Json(-0.004)), QStringLiteral("-0.40"));
    EXPECT_EQ(volPoints(Json(-0.031)), QStringLiteral("-3.10"));
    EXPECT_EQ(volPoints(Json("abc")), kDash);
    const std::vector<BqMetric> m = analyticsMetrics(parse(
        R"({"key":"reports/ivgap/2026-01-16.json","report":{"generated":"g","conventions":{"rate":"SOFR","q":null}}})"));
    // Three fixed entries come first, then one for each convention: rate and q make five. Missing
    // counts show as 0, and the null convention is kept and written out as "null".
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(*m[0].detail, QStringLiteral("2026-01-16.json"));
    EXPECT_EQ(m[1].value, kDash);
    EXPECT_EQ(*m[1].detail, QStringLiteral("0 snapshots"));
    EXPECT_EQ(m[2].value, QStringLiteral("0"));
    EXPECT_EQ(*m[2].detail, QStringLiteral("Black-Scholes closer: 0"));
    EXPECT_EQ(m[3].label, QStringLiteral("rate"));
    EXPECT_EQ(m[4].value, QStringLiteral("null"));
    EXPECT_EQ(analyticsKeyTail(QStringLiteral("plain")), QStringLiteral("plain"));
    // Each member of the object becomes a row with its name under "key" and its value under
    // "stats". The value 5 is no object, so its row stays but has empty stats.
    const std::vector<Json> rows = analyticsRows(parse(R"({"0-7":{"n":3,"gap_med":0.01},"8-30":5})"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["key"], "8-30");
    EXPECT_TRUE(rows[1]["stats"].empty());
    // The strike is printed with a decimal even when the JSON holds a whole number: 600 becomes
    // 600.0, directly followed by the right.
    EXPECT_EQ(analyticsContract(parse(R"({"sym":"SPY","expiry":"2026-01-16","K":600,"right":"C"})")),
              QStringLiteral("SPY 2026-01-16 600.0C"));
}

TEST(DeskInputCells, AlertKindsLevelsAndLimitDetails) {
    struct Kind {
        const char* row;
        const char* label;
    };
    // Some kinds have a label of their own, such as gateway_down. Others are made readable:
    // recon_gap loses its underscore and gains a capital. A missing kind reads "Null", but an
    // empty one reads "Alert".
    for (const Kind& k : {Kind{R"({"kind":"gateway_down"})", "Disconnected"}, Kind{R"({"kind":"reconnected"})", "Reconnected"},
                          Kind{R"({"kind":"recon_gap"})", "Recon gap"}, Kind{"{}", "Null"}, Kind{R"({"kind":""})", "Alert"},
                          Kind{R"({"kind":"loss limit"})", "Loss limit"}, Kind{R"({"kind":"manual off switch"})", "Off switch"}})
        EXPECT_EQ(alertKindLabel(parse(k.row)), QString::fromUtf8(k.label)) << k.row;
    struct Level {
        const char* row;
        const char* text;
        BqTone tone;
    };
    // A row without a level is treated as a warning in both text and tone, so the two stay in
    // step.
    for (const Level& l : {Level{R"({"level":"error"})", "error", BqTone::bad}, Level{R"({"level":"info"})", "info", BqTone::neutral},
                           Level{R"({"level":"warn"})", "warn", BqTone::warn}, Level{"{}", "warn", BqTone::warn}}) {
        EXPECT_EQ(alertLevelText(parse(l.row)), QString::fromUtf8(l.text));
        EXPECT_EQ(alertLevelTone(parse(l.row)), l.tone);
    }
    EXPECT_EQ(alertWhen(parse("{}")), QStringLiteral("now"));
    EXPECT_EQ(alertKey(parse(R"({"kind":"loss_limit","ts":"2026-01-16T14:02:11Z"})")),
              QStringLiteral("loss_limit|2026-01-16T14:02:11Z"));
    // Rows lacking both kind and time share the key "null|null", so the key cannot tell them
    // apart.
    EXPECT_EQ(alertKey(parse("{}")), QStringLiteral("null|null"));
    struct Limit {
        const char* record;
        const char* detail;
    };
    // Whole dollar amounts are shown without cents: 1250 gives $1,250, while 99.99 and 412.5 keep
    // two decimals. A missing limit falls back to $1,500, a missing start time shows as "?", and a
    // record without a used amount only states the limit.
    for (const Limit& l : {Limit{R"({"mode":"reduce_only"})", "Since ? ET · no new trades today"},
                           Limit{R"({"used_usd":1250,"limit":1500})", "$1,250 of $1,500 used today"},
                           Limit{R"({"used_usd":99.99,"limit":1500})", "$99.99 of $1,500 used today"},
                           Limit{R"({"used_usd":412.5})", "$412.50 of $1,500 used today"},
                           Limit{"{}", "Limit $1,500 a day"}})
        EXPECT_EQ(alertLimitDetail(parse(l.record)), QString::fromUtf8(l.detail)) << l.record;
}

TEST(DeskInputCells, AlertStripCountsAndSwitches) {
    const BqTokens& tk = BqTokens::light();
    const std::vector<Json> rows = {parse(R"({"level":"info"})"), parse(R"({"level":"error"})"), parse("{}")};
    // A k9_switch object without "trading" reads as stopped, so missing information shows the
    // switch as on. The second strip below has trading true and shows "Not on".
    const std::vector<BqMetric> m = alertMetrics(parse(R"({"k9_switch":{}})"), parse(R"({"mode":"reduce_only"})"), rows, tk);
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0].value, QStringLiteral("Reduce-only"));
    EXPECT_EQ(m[0].color, tk.accent);
    EXPECT_EQ(m[1].value, QStringLiteral("On"));
    EXPECT_EQ(*m[1].detail, QStringLiteral("Owner only · K9 stopped by the owner"));
    EXPECT_EQ(m[1].color, tk.bad);
    EXPECT_EQ(m[2].value, QStringLiteral("0"));
    // The error and the row without a level, which counts as a warning, make 2. The info row is
    // left out here but is part of the 3 lines in the detail.
    EXPECT_EQ(m[3].value, QStringLiteral("2"));
    EXPECT_EQ(*m[3].detail, QStringLiteral("3 lines in all"));
    EXPECT_EQ(m[4].value, QStringLiteral("off"));
    const std::vector<BqMetric> none = alertMetrics(parse(R"({"k9_switch":{"trading":true}})"), parse("{}"), {}, tk);
    // A record without a mode is reported as not checked and gets no colour, so it does not look
    // like a confirmed state.
    EXPECT_EQ(none[0].value, QStringLiteral("Not checked"));
    EXPECT_FALSE(none[0].color.has_value());
    EXPECT_EQ(none[1].value, QStringLiteral("Not on"));
    EXPECT_EQ(none[3].value, QStringLiteral("0"));
    EXPECT_EQ(*none[3].detail, QStringLiteral("0 lines in all"));
}

// --- Sorting ------------------------------------------------------------------------

TEST(DeskInputSorting, MissingAndNonNumericKeysSortLastInEitherDirection) {
    // The Age column of the recorder table: one row without "age_s" and two
    // whose texts are no number ("nan", "abc", shown 0 s).
    BqTable<Json> ages({{.label = QStringLiteral("Age"),
                         .text = recorderAgeText,
                         .sortKey = [](const Json& r) { return BqSortKey(recorderAgeKey(r)); },
                         .numeric = true}},
                       {parse(R"({"age_s":5})"), parse("{}"), parse(R"({"age_s":"nan"})"), parse(R"({"age_s":40})"),
                        parse(R"({"age_s":"abc"})"), parse(R"({"age_s":-1})")});
    // The heading is tapped once in each round on the same table, so the order of the two values
    // must match the order of the taps.
    for (const bool ascending : {false, true}) {
        ages.tapHeading(0);  // numeric: descending first, then ascending
        const QStringList shown = columnTexts(ages, 0);
        // "nan" and "abc" are shown as 0 s but sort behind -1 s, so the sort key is not taken from
        // the shown text. A NaN used as a key would compare false with every number and break the
        // ordering a sort relies on.
        EXPECT_EQ(shown.mid(0, 3), ascending ? (QStringList{"-1 s", "5 s", "40 s"}) : (QStringList{"40 s", "5 s", "-1 s"}));
        // The order among the three rows without a usable key is left open, so they are sorted
        // here as texts before the comparison.
        QStringList tail = shown.mid(3);
        tail.sort();
        EXPECT_EQ(tail, (QStringList{"0 s", "0 s", kDash}));
    }
}

TEST(DeskInputSorting, VolatilityColumnsSortByNumberWithMissingLast) {
    ChainPane pane(parse(R"({"expiries":[{"bq_iv":0.142},{"bq_iv":"abc"},{"bq_iv":0.095},{},{"bq_iv":0.3}]})"));
    BqTable<Json>* t = pane.expiries();
    const int col = columnOf(*t, "Our σ");
    t->tapHeading(col);
    // 0.3 is shown as 30.00%. The text "abc" and the missing value both show a dash and stay at
    // the end after the second tap as well, where merely reversing the rows would bring them to
    // the top.
    EXPECT_EQ(columnTexts(*t, col), (QStringList{"30.00%", "14.20%", "9.50%", kDash, kDash}));
    t->tapHeading(col);
    EXPECT_EQ(columnTexts(*t, col), (QStringList{"9.50%", "14.20%", "30.00%", kDash, kDash}));
}

// --- On the live page ------------------------------------------------------------

namespace {

class DeskInputPages : public DeskPageTest {
protected:
    // googletest calls only the most derived SetUp, so the base version has to be called here or
    // its preparation would be skipped. Signing in follows it, before each test body opens a page.
    void SetUp() override {
        DeskPageTest::SetUp();
        signIn();
    }

    // This adds a default size and hides the base method of the same name. The call must stay
    // qualified, as an unqualified one would call this method again without end.
    GullwakeDeskScreen* open(const QString& route, QSize size = {1400, 900}) { return DeskPageTest::open(route, size); }
};

}  // namespace

TEST_F(DeskInputPages, TheDataPageWaitsForItsSectionAndFollowsChainEventsAtOnce) {
    GullwakeDeskScreen* screen = open(QStringLiteral("gd-data"));
    auto* pane = qobject_cast<DataPane*>(screen->pane());
    ASSERT_NE(pane, nullptr);
    DeskLive& live = *screen->live();
    // Two steps are awaited: the section reaching the live data, then the pane leaving its loading
    // state. The rows and chain panes are checked only after both.
    ASSERT_TRUE(waitFor([&] { return live.sections().contains(QStringLiteral("data")); }));
    ASSERT_TRUE(waitFor([&] { return !pane->loading(); }));
    ASSERT_EQ(pane->chainPanes().size(), 2u);
    EXPECT_TRUE(pane->chainPanes()[0]->title().startsWith(QStringLiteral("QQQ chain")));
    EXPECT_EQ(pane->chainPanes()[0]->badge(), QStringLiteral("Indicative"));
    EXPECT_EQ(pane->chainPanes()[1]->badge(), QStringLiteral("Delayed 15 min"));
    EXPECT_EQ(pane->recorders()->rows().size(), 3u);
    EXPECT_EQ(columnTexts(*pane->recorders(), 3), (QStringList{"13 s", "95 s", kDash}));

    // The number of requests so far is kept, so the end of the test can tell whether the two chain
    // events caused a reload.
    const int loads = count("data");
    ChainPane* spy = pane->chainPanes()[1];
    spy->expiries()->tapHeading(2);
    // The events are handed straight to the handler. SPY is already on the page and is updated in
    // place, while IWM is new and needs a pane of its own.
    live._onEvent(QStringLiteral("chain"), QStringLiteral("9"), R"({"underlying":"SPY","spot":515.75})");
    live._onEvent(QStringLiteral("chain"), QStringLiteral("10"), R"({"underlying":"IWM","spot":201.5})");
    ASSERT_TRUE(waitFor([&] { return spy->title().contains(QStringLiteral("spot 515.75")); }));
    ASSERT_TRUE(waitFor([&] { return pane->chainPanes().size() == 3u; }));
    // The same pane, its sort kept; the new chain takes its place in order.
    EXPECT_EQ(pane->chainPanes()[2], spy);
    EXPECT_EQ(spy->expiries()->sortColumn(), 2);
    EXPECT_TRUE(pane->chainPanes()[0]->title().startsWith(QStringLiteral("IWM chain")));
    EXPECT_EQ(count("data"), loads);  // the reload waits for its quiet period
    live.stop();
}

// A stream that names many underlyings cannot grow the page without bound:
// the first ones in order get panes, a note counts the rest, and a chain
// earlier in the order takes its place among them.
TEST_F(DeskInputPages, TheDataPageShowsAtMostItsCapOfChainsWithANote) {
    GullwakeDeskScreen* screen = open(QStringLiteral("gd-data"));
    auto* pane = qobject_cast<DataPane*>(screen->pane());
    ASSERT_NE(pane, nullptr);
    DeskLive& live = *screen->live();
    ASSERT_TRUE(waitFor([&] { return live.sections().contains(QStringLiteral("data")); }));
    ASSERT_TRUE(waitFor([&] { return !pane->loading(); }));
    EXPECT_TRUE(pane->capText().isEmpty());
    // The number is padded to three digits, U000 to U099, so that the order of the texts equals
    // the order of the numbers. Without padding, U10 would sort before U2.
    for (int i = 0; i < 100; ++i)
        live._onEvent(QStringLiteral("chain"), QString(),
                      QString::fromLatin1(R"({"underlying":"U%1","spot":10})").arg(i, 3, 10, QLatin1Char('0')));
    const std::size_t total = live.chains().size();  // the two of the fixture and the hundred
    ASSERT_EQ(total, 102u);
    ASSERT_TRUE(waitFor([&] { return !pane->capText().isEmpty(); }));
    // QQQ and SPY come first in the order, so the 60 panes hold these two and U000 to U057.
    EXPECT_EQ(pane->chainPanes().size(), bq::gd::kDataChainPanes);
    EXPECT_EQ(pane->capText(), QStringLiteral("Showing the first 60 of 102 chains."));
    EXPECT_NE(pane->findChild<QWidget*>(QStringLiteral("deskChainsCap")), nullptr);
    EXPECT_TRUE(pane->chainPanes()[0]->title().startsWith(QStringLiteral("QQQ chain")));
    EXPECT_TRUE(pane->chainPanes()[2]->title().startsWith(QStringLiteral("U000 chain")));
    // An underlying early in the order pushes the last shown one out.
    live._onEvent(QStringLiteral("chain"), QString(), R"({"underlying":"AAA","spot":10})");
    // The note already has text at this point, so waiting for any text would end at once. Only the
    // new total of 103 shows that the page has taken in the event.
    ASSERT_TRUE(waitFor([&] { return pane->capText() == QStringLiteral("Showing the first 60 of 103 chains."); }));
    EXPECT_EQ(pane->chainPanes().size(), bq::gd::kDataChainPanes);
    EXPECT_TRUE(pane->chainPanes()[0]->title().startsWith(QStringLiteral("AAA chain")));
    // AAA, QQQ and SPY take three of the 60 places and leave 57 for U000 to U056, so U057 has
    // dropped out.
    EXPECT_TRUE(pane->chainPanes().back()->title().startsWith(QStringLiteral("U056 chain")));
    live.stop();
}

TEST_F(DeskInputPages, DataPageShowsLoadingWhileDataIsEmptyEvenWithChains) {
    // The answer is set before the page opens, so that the first load already gets the empty
    // object.
    desk.answer("data", 200, Json::object());
    GullwakeDeskScreen* screen = open(QStringLiteral("gd-data"));
    auto* pane = qobject_cast<DataPane*>(screen->pane());
    ASSERT_NE(pane, nullptr);
    DeskLive& live = *screen->live();
    ASSERT_TRUE(waitFor([&] { return live.sections().contains(QStringLiteral("data")); }));
    live._onEvent(QStringLiteral("chain"), QString(), R"({"underlying":"SPY","spot":515.75})");
    // Without a stored chain the check below would show nothing about chains, so this makes sure
    // that the event was taken in.
    ASSERT_FALSE(live.chains().empty());
    // The pane is refreshed by hand, so the loading state is the result of a pass that had the
    // chain at hand and not a leftover from before the event.
    pane->refresh();
    EXPECT_TRUE(pane->loading());
    live.stop();
}

TEST_F(DeskInputPages, AStreamAlertShowsAboveTheLoadedRowsAndSettlesAfterTheReload) {
    GullwakeDeskScreen* screen = open(QStringLiteral("gd-alerts"));
    auto* pane = qobject_cast<AlertsPane*>(screen->pane());
    ASSERT_NE(pane, nullptr);
    DeskLive& live = *screen->live();
    ASSERT_TRUE(waitFor([&] { return !pane->loading(); }));
    const Json loaded = DeskStandIn::fixture("alerts");
    const std::size_t n = loaded["alerts"].size();
    ASSERT_EQ(pane->table()->rows().size(), n);
    // One event matches a loaded row, one is new; the new one twice.
    const std::string match = loaded["alerts"][0].dump();
    const char* fresh = R"({"kind":"loss_limit","ts":"2024-03-11T14:40:00Z","level":"warn","text":"Half used"})";
    live._onEvent(QStringLiteral("alert"), QString(), QString::fromStdString(match));
    live._onEvent(QStringLiteral("alert"), QString(), QString::fromUtf8(fresh));
    live._onEvent(QStringLiteral("alert"), QString(), QString::fromUtf8(fresh));
    // Three events add two rows: the one equal to a loaded row adds none, while the new one sent
    // twice counts twice. Stream rows are compared with the loaded rows here, not with each other.
    ASSERT_TRUE(waitFor([&] { return pane->table()->rows().size() == n + 2; }));
    EXPECT_EQ(pane->table()->rows()[0]["text"], "Half used");
    EXPECT_EQ(pane->table()->rows()[1]["text"], "Half used");
    EXPECT_EQ(pane->table()->rows()[2], loaded["alerts"][0]);
    // The reload brings the new alert: it leaves the stream rows.
    Json next = loaded;
    // The reloaded answer holds the new alert once, at the front. Both stream copies go, so the
    // table drops from n + 2 to n + 1 rows.
    next["alerts"].insert(next["alerts"].begin(), parse(fresh));
    desk.answer("alerts", 200, next);
    run(live.refresh(QStringLiteral("alerts")));
    ASSERT_TRUE(waitFor([&] { return pane->table()->rows().size() == n + 1; }));
    EXPECT_EQ(pane->table()->rows()[0]["text"], "Half used");
    // The outer QString makes a real string of the sum, because Qt can be set up so that + on
    // strings gives a helper type instead.
    EXPECT_EQ(*pane->metrics()[3].detail, QString(QString::number(n + 1) + QStringLiteral(" lines in all")));
    live.stop();
}

TEST_F(DeskInputPages, AlertDetailShowsItsWholeTextOnHover) {
    GullwakeDeskScreen* screen = open(QStringLiteral("gd-alerts"));
    auto* pane = qobject_cast<AlertsPane*>(screen->pane());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitFor([&] { return !pane->loading(); }));
    // Pending events are handled first, so that layout work still in the queue is done before
    // positions are read from the table.
    QCoreApplication::processEvents();
    BqTable<Json>* table = pane->table();
    const auto spans = table->columnSpans(table->layoutWidth());
    const QRectF line = table->lineRect(0);
    // Column spans do not include scrolling, so the scroll offset is taken off to get the point on
    // the widget. The 10 moves the point from the column's edge into the cell.
    const QPointF inDetail(spans[4].first + 10 - table->scrollX(), line.center().y());
    const QPointF inWhat(spans[2].first + 10 - table->scrollX(), line.center().y());
    EXPECT_EQ(pane->detailTipAt(inDetail).value_or(QString()), QStringLiteral("Quote gap on QQQ"));
    EXPECT_FALSE(pane->detailTipAt(inWhat).has_value());
    screen->live()->stop();
}

TEST_F(DeskInputPages, FuturesAndAnalyticsFromTheStandIn) {
    {
        GullwakeDeskScreen* screen = open(QStringLiteral("gd-futures"));
        auto* pane = qobject_cast<FuturesPane*>(screen->pane());
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(waitFor([&] { return pane->shows() == FuturesPane::Shows::feed; }));
        EXPECT_EQ(pane->metrics().size(), 6u);
        EXPECT_EQ(pane->table()->rows().size(), 4u);
        EXPECT_EQ(columnTexts(*pane->table(), 1)[0], QStringLiteral("ESH4  roll ESM4"));
        EXPECT_TRUE(pane->studyShown());
        EXPECT_EQ(pane->sourceText(),
                  QStringLiteral("Delayed 15 min. Exchange data from the IBKR paper account, internal use only."));
        // Change sorts by its number: NQ's drop last when descending.
        pane->table()->tapHeading(columnOf(*pane->table(), "Change"));
        EXPECT_EQ(columnTexts(*pane->table(), 0), (QStringList{"ES", "SPY", "RTY", "NQ"}));
        // A feed object that is not there: the note.
        desk.answer("futures", 200, {{"futures", Json::array()}});
        run(screen->live()->refresh(QStringLiteral("futures")));
        ASSERT_TRUE(waitFor([&] { return pane->shows() == FuturesPane::Shows::note; }));
        screen->live()->stop();
    }
    {
        GullwakeDeskScreen* screen = open(QStringLiteral("gd-analytics"));
        auto* pane = qobject_cast<AnalyticsPane*>(screen->pane());
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(waitFor([&] { return pane->shows() == AnalyticsPane::Shows::report; }));
        EXPECT_EQ(pane->byUnderlying()->rows().size(), 2u);
        EXPECT_EQ(pane->byDte()->rows().size(), 3u);
        BqTable<Json>* sus = pane->suspects();
        const int gap = columnOf(*sus, "Gap");
        sus->tapHeading(gap);  // descending by size: -3.10 before 2.00
        // The column sorts by the size of the gap without its sign: 3.10 is larger than 2.00, so
        // -3.10 leads when descending. Sorting by signed value would turn both expected lists
        // around.
        EXPECT_EQ(columnTexts(*sus, gap), (QStringList{"-3.10", "2.00"}));
        sus->tapHeading(gap);
        EXPECT_EQ(columnTexts(*sus, gap), (QStringList{"2.00", "-3.10"}));
        // As in the cell rules, the text "true" is not the flag true, so an open report gives way
        // to the note.
        desk.answer("analytics", 200, {{"available", "true"}});
        run(screen->live()->refresh(QStringLiteral("analytics")));
        ASSERT_TRUE(waitFor([&] { return pane->shows() == AnalyticsPane::Shows::note; }));
        EXPECT_EQ(pane->noteText(), QStringLiteral("Not available yet. It appears here as soon as the IBKR loop writes it."));
        screen->live()->stop();
    }
}

TEST_F(DeskInputPages, TheFourPagesRenderFromTheFixturesInBothSchemes) {
    for (const bool dark : {true, false}) {
        // The theme is set before the pages of this round are opened, so they are built with its
        // colours.
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        for (const char* route : {"gd-data", "gd-futures", "gd-analytics", "gd-alerts"}) {
            GullwakeDeskScreen* screen = open(QString::fromLatin1(route), {1440, 1100});
            DeskLive& live = *screen->live();
            // A page may need several sections, so the wait goes through all the keys listed for
            // its route.
            ASSERT_TRUE(waitFor([&] {
                for (const QString& k : deskSectionOf(QString::fromLatin1(route)).keys)
                    if (!live.sections().contains(k)) return false;
                return true;
            }));
            // The rise animations must have finished. A picture taken earlier could show content
            // still moving in and differ from run to run.
            ASSERT_TRUE(waitFor([&] {
                for (BqRise* r : screen->findChildren<BqRise*>())
                    if (r->progress() < 1) return false;
                return true;
            }));
            QCoreApplication::processEvents();
            const QImage shot = window->grab().toImage();
            // Adding 3 to the route pointer skips "gd-", so the dark data page is saved as
            // desk_data_dark.png. The directory macro must be a string literal, as it is joined to
            // the file name at compile time.
            const QString path =
                QStringLiteral(BQ_TEST_OUT_DIR "/desk_%1_%2.png").arg(QString::fromLatin1(route + 3), dark ? QStringLiteral("dark") : QStringLiteral("light"));
            ASSERT_TRUE(shot.save(path));
            // Not one flat colour: the page drew its content.
            std::set<QRgb> colours;
            // Looking at every seventh pixel in both directions is enough to count colours and
            // reads about one pixel in 49.
            for (int y = 0; y < shot.height(); y += 7)
                for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
            EXPECT_GT(colours.size(), 20u) << route;
            live.stop();
            // The window is dropped after each picture, so that the next route or scheme does not
            // draw into the window of the last one.
            window.reset();
        }
    }
}
