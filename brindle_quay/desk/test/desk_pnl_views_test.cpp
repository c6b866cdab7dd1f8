// The scaling stage card and tile, the P&L analysis panes and the trade log
// on their own: number texts, reading rules, layouts by width, the two
// trade-log choices, and pictures in both schemes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/ui_scale.h>
#include <bq_testing/render_check.h>
#include <bq_testing/stand_desk.h>
#include <bq_testing/wait.h>

#include <bq_desk/desk_view.h>
#include <bq_desk/pnl_panes.h>
#include <bq_desk/scaling_card.h>
#include <bq_desk/trade_log.h>

using namespace bq::gd;
using bq::testing::DeskStandIn;
using bq_core::Json;

namespace {

// BQ_TEST_DATA_DIR is set by the build, so the pictures are found whatever directory the test is
// started from.
QString control(const QString& name) { return QDir(QStringLiteral(BQ_TEST_DATA_DIR)).filePath(name); }

// Both events are sent to the given widget itself, with no search for what lies under the point.
// When a child is clicked, its parent hears of it only if the child lets the event pass, which the
// tile's title test relies on.
void clickView(QWidget* w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
    QCoreApplication::processEvents();
}

// The match is on the whole label, and nullptr means there is no such button, which some tests
// expect. Labels change with the state, so look a button up again after each click rather than
// keeping the pointer.
BqButton* button(QWidget* root, const QString& label) {
    for (BqButton* b : root->findChildren<BqButton*>())
        if (b->label() == label) return b;
    return nullptr;
}

// Takes in labels at any depth, hidden ones too, so a hit proves that the text exists but not that
// it can be seen.
QStringList labelTexts(QWidget* root) {
    QStringList out;
    for (auto* l : root->findChildren<QLabel*>()) out << l->text();
    return out;
}

// The result points into the vector passed in. Called on a temporary, as several tests do, it is
// valid only until the end of that statement, so read the field at once and do not store the
// pointer. A label that is not found gives nullptr.
const BqMetric* metric(const std::vector<BqMetric>& ms, const QString& label) {
    for (const BqMetric& m : ms)
        if (m.label == label) return &m;
    return nullptr;
}

// The fixture is read on the first call and kept for the whole run, so widgets and lambdas can use
// the reference without copying it.
const Json& scaling() {
    static const Json s = DeskStandIn::fixture("pnl")["scaling"];
    return s;
}

class DeskPnlViews : public ::testing::Test {
protected:
    // loadFonts returns its error as text, so an empty string is success. A failure here skips the
    // test body, since text set in another font would change sizes and pictures.
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    // The theme is shared by the whole program, and the picture test leaves it light. Setting it
    // back gives the next test the same start in any order.
    void TearDown() override { bqApplyTheme(BqTokens::dark()); }
};

}  // namespace

TEST(DeskPnlText, MoneyShareAndTheirNumberRules) {
    struct Case {
        Json value;
        bool sign;
        const char* text;
    };
    // 1234567.125 is held exactly, so it is a true tie and goes up to .13. 0.285 is held slightly
    // below its written value, so it goes down to $0.28. -0.004 rounds to zero first and therefore
    // loses its minus.
    const Case cases[] = {
        {-1234.5, false, "-$1,234.50"}, {12, true, "+$12.00"}, {0, true, "$0.00"},   {-0.004, false, "$0.00"},  // the sign follows the rounded amount
        {"1200", true, "+$1,200.00"},   {"abc", false, "\u2014"}, {Json(), true, "\u2014"},
        {"1e999", false, "\u2014"},  // parses to infinity: not a finite amount
        {1234567.125, false, "$1,234,567.13"}, {0.285, false, "$0.28"},  // exact binary value rounded
    };
    for (const Case& c : cases) EXPECT_EQ(money(c.value, c.sign), QString::fromUtf8(c.text)) << c.value.dump();
    EXPECT_EQ(share(Json(0.873)), QStringLiteral("87%"));
    EXPECT_EQ(share(Json("x")), QStringLiteral("\u2014"));
    EXPECT_EQ(share(Json("1e308")), QStringLiteral("\u2014"));  // × 100 overflows

    const BqTokens& tk = BqTokens::dark();
    // The rule is the same as for toneOf: the sign picks the colour, and zero or an unreadable
    // value picks none.
    EXPECT_EQ(signTone(tk, Json(3)), tk.ok);
    EXPECT_EQ(signTone(tk, Json(-3)), tk.bad);
    EXPECT_EQ(signTone(tk, Json(0)), std::nullopt);
    EXPECT_EQ(signTone(tk, Json("x")), std::nullopt);
}

TEST(DeskPnlText, StageReadingAndTheMetricsOfTheCard) {
    // Stage and count are rounded to whole numbers: 1.5 gives 2 and 4.4 gives 4. An unreadable
    // stage counts as 1, a missing count as 3.
    EXPECT_EQ(ScalingStageCard::title(Json{{"stage", 1.5}}), QStringLiteral("Stage 2 of 3"));
    EXPECT_EQ(ScalingStageCard::title(Json{{"stage", "x"}, {"of", 4.4}}), QStringLiteral("Stage 1 of 4"));
    EXPECT_TRUE(isTrue(Json{{"ready_for_next", true}}, "ready_for_next"));
    // Only a JSON true passes. The text "true" and the number 1 are refused, so a record with
    // loose types cannot mark a stage as ready or a condition as met.
    EXPECT_FALSE(isTrue(Json{{"ready_for_next", "true"}}, "ready_for_next"));
    EXPECT_FALSE(isTrue(Json{{"met", 1}}, "met"));

    const BqTokens& tk = BqTokens::light();
    struct Limit {
        Json value;
        const char* text;
    };
    for (const Limit& l : {Limit{1500, "$1,500"}, Limit{1500.5, "$1,500.50"}, Limit{Json(), "\u2014"}}) {
        Json data = {{"totals", Json::object()}};
        // For the null case the key is left out altogether, so the dash is tested for a missing
        // limit.
        if (!l.value.is_null()) data["totals"]["stage2_limit"] = l.value;
        EXPECT_EQ(metric(ScalingStageCard::metrics(tk, data), QStringLiteral("Stage-2 loss limit"))->value,
                  QString::fromUtf8(l.text));
    }
    // Missing figures: Real P&L counts 0, Per trade and Typical day show a dash.
    const auto bare = ScalingStageCard::metrics(tk, Json{{"stage", 1}});
    EXPECT_EQ(metric(bare, QStringLiteral("Real P&L"))->value, QStringLiteral("$0.00"));
    EXPECT_EQ(metric(bare, QStringLiteral("Per trade"))->value, QStringLiteral("\u2014"));
    EXPECT_EQ(metric(bare, QStringLiteral("Typical day"))->value, QStringLiteral("\u2014"));
    EXPECT_EQ(metric(bare, QStringLiteral("Real P&L"))->detail, QStringLiteral("After IBKR commissions (assumed)"));
    // The range needs exactly two ends. A list of one or of three is treated like no range, and
    // the sentence about missing days is shown instead of a guess at which numbers to use.
    for (const Json& ci : {Json::array({1}), Json::array({1, 2, 3})})
        EXPECT_EQ(metric(ScalingStageCard::metrics(tk, Json{{"ci", {{"per_trade", ci}}}}), QStringLiteral("Per trade"))->detail,
                  QStringLiteral("95% range: needs 2 days of fills"));
    const auto full = ScalingStageCard::metrics(tk, scaling());
    ASSERT_EQ(full.size(), 10u);
    EXPECT_EQ(metric(full, QStringLiteral("Per trade"))->detail, QStringLiteral("95% range -$4.10 to +$51.70"));
    EXPECT_EQ(metric(full, QStringLiteral("Worst day"))->color, tk.bad);
    EXPECT_EQ(metric(full, QStringLiteral("Days counted"))->value, QStringLiteral("3 of 5"));
    // Without any data the line still names a rate, so $0.65 is the fallback for a missing one.
    EXPECT_EQ(ScalingStageCard::costLine(Json::object()).left(49),
              QStringLiteral("Costs: IBKR commission assumed at $0.65 a contrac"));
}

TEST(DeskPnlText, ProgressFractions) {
    struct Case {
        Json progress;
        double fraction;
    };
    // A fraction is kept between 0 and 1, so 1.7 fills the bar and no more, and -0.2 leaves it
    // empty. Text and a missing value read as 0.
    for (const Case& c : {Case{1.7, 1.0}, Case{-0.2, 0.0}, Case{"x", 0.0}, Case{0.4, 0.4}, Case{Json(), 0.0}}) {
        Progress p(progressOf(Json{{"progress", c.progress}}), false);
        EXPECT_DOUBLE_EQ(p.fraction(), c.fraction) << c.progress.dump();
    }
    // Infinity counts as no reading and gives 0. Limiting it to the range first would have shown a
    // full bar.
    EXPECT_EQ(Progress(std::numeric_limits<double>::infinity(), true).fraction(), 0.0);
}

TEST(DeskPnlText, CurvesCarryEachBookForward) {
    // A single point is passed on as one label; whether that is enough to draw is left to the
    // pane.
    const Curves one = curves(Json{{"paper", Json::array({{{"ts", "2024-03-11T14:00:00Z"}, {"pnl", 5}}})}});
    EXPECT_EQ(one.labels.size(), 1);
    // The points of both books are put on one time axis. Of the shadow entries, 7 is no object and
    // the 14:10 one has no P&L, so neither adds a label, while the text "-4" is read as a number.
    // That leaves 14:01:30, 14:05 and 14:09, shown as New York hours and minutes.
    const Curves two = curves(Json{{"paper", Json::array({{{"ts", "2024-03-11T14:05:00Z"}, {"pnl", 12}}})},
                                   {"shadow", Json::array({{{"ts", "2024-03-11T14:01:30Z"}, {"pnl", "-4"}}, 7,
                                                           {{"ts", "2024-03-11T14:09:00Z"}, {"pnl", 3}},
                                                           {{"ts", "2024-03-11T14:10:00Z"}}})}});
    EXPECT_EQ(two.labels, (QStringList{"10:01", "10:05", "10:09"}));
    EXPECT_EQ(two.paper, (std::vector<double>{0, 12, 12}));  // 0 before its first point, then carried
    // Each P&L is already a running total. The last value is therefore 3 as given; adding it to -4
    // would give -1.
    EXPECT_EQ(two.shadow, (std::vector<double>{-4, -4, 3}));  // never summed
}

TEST(DeskPnlText, WinRateCaptureAndTheComparisonRows) {
    // A missing or zero count is taken as 1, which avoids a division by zero: 1 win / 1 = 100%.
    // With a count of 4 it is 1 / 4 = 25%, and missing wins count as 0.
    EXPECT_EQ(pct(winRate(Json{{"wins", 1}}), 0), QStringLiteral("100%"));
    EXPECT_EQ(pct(winRate(Json{{"wins", 1}, {"n", 0}}), 0), QStringLiteral("100%"));
    EXPECT_EQ(pct(winRate(Json{{"wins", 1}, {"n", 4}}), 0), QStringLiteral("25%"));
    EXPECT_EQ(pct(winRate(Json{{"n", 4}}), 0), QStringLiteral("0%"));

    // The ratio is the paper book's P&L over the funnel's. When the funnel's is zero or missing
    // there is nothing to divide by, so the capture is undefined rather than 0% or infinite.
    // Otherwise 30 / 120 gives 25.0%.
    EXPECT_FALSE(captureOf(Json{{"by_book", {{"paper", {{"pnl", 30}}}}}, {"funnel", {{"pnl", 0}}}}).defined);
    EXPECT_FALSE(captureOf(Json{{"by_book", {{"paper", {{"pnl", 30}}}}}}).defined);
    const Capture c = captureOf(Json{{"by_book", {{"paper", {{"pnl", 30}}}}}, {"funnel", {{"pnl", 120}}}});
    EXPECT_TRUE(c.defined);
    EXPECT_EQ(c.ratio, QStringLiteral("25.0%"));

    // Only the row names are collected, because the set of rows depends on the data: "Reduce-only"
    // appears only when its count is above zero.
    auto names = [](const Json& P) {
        QStringList out;
        for (const CompareRow& r : compareRows(P, QStringLiteral("IBKR"))) out << r.name;
        return out;
    };
    EXPECT_FALSE(names(Json::object()).contains(QStringLiteral("Reduce-only")));
    EXPECT_FALSE(names(Json{{"funnel", {{"reduce_only", 0}}}}).contains(QStringLiteral("Reduce-only")));
    EXPECT_TRUE(names(Json{{"funnel", {{"reduce_only", 2}}}}).contains(QStringLiteral("Reduce-only")));
    // The broker's name in this row comes from the second argument.
    EXPECT_EQ(names(Json::object())[1], QStringLiteral("Sent to IBKR"));
    const auto rows = compareRows(DeskStandIn::fixture("pnl"), QStringLiteral("IBKR"));
    EXPECT_EQ(rows.back().all, QStringLiteral("-$17.10"));  // paper + shadow hedge
    // An empty record has no "Reduce-only" row, and the indexes below count on that. Counts and
    // sums fall back to zero, but an average over no trades has no value and shows the dash.
    const auto empty = compareRows(Json::object(), QStringLiteral("IBKR"));
    EXPECT_EQ(empty[0].paper, QStringLiteral("0"));
    EXPECT_EQ(empty[7].paper, QStringLiteral("$0.00"));      // Made, 0 when missing
    EXPECT_EQ(empty[9].paper, QStringLiteral("\u2014"));     // Per trade
}

TEST_F(DeskPnlViews, EmptyAndErrorObjects) {
    // An empty record means there is nothing to say, so the card builds no labels and the tile
    // hides. An error does have something to say, and there the two differ: the card reports it,
    // while the tile still hides.
    ScalingStageCard none(Json::object());
    EXPECT_EQ(none.findChildren<QLabel*>().size(), 0);
    ScalingStageTile tileNone(Json::object(), nullptr);
    EXPECT_FALSE(tileNone.shown());
    ScalingStageTile tileError(Json{{"error", "The scaling file is unreadable."}}, nullptr);
    EXPECT_FALSE(tileError.shown());

    ScalingStageCard error(Json{{"error", "The scaling file is unreadable."}});
    const QStringList texts = labelTexts(&error);
    // The error record has no stage, so the title falls back to its defaults. There are no
    // conditions to list, and the one note is all that stands below.
    EXPECT_TRUE(texts.contains(QStringLiteral("Stage 1 of 3")));
    EXPECT_EQ(error.conditions(), nullptr);
    bool badge = false;
    // Finding a badge object is not enough; it counts only if it asks for some width.
    for (BqBadge* b : error.findChildren<BqBadge*>()) badge = badge || b->sizeHint().width() > 0;
    EXPECT_TRUE(badge);
    EXPECT_EQ(error.findChildren<BqNote*>().size(), 1);
}

// Every widget given a hover text gets one hover filter, and its note shows
// on entering: a widget with a layout (a child object) too.
TEST_F(DeskPnlViews, AHoverTextShowsItsNoteOnEveryKindOfWidget) {
    // These widgets live on the stack, so they have no owner that could delete them, and the label
    // below belongs to the widget it sits in.
    QWidget plain, withLayout, twice;
    new QVBoxLayout(&withLayout);
    auto* label = new QLabel(QStringLiteral("x"), &withLayout);
    withLayout.layout()->addWidget(label);
    const struct {
        const char* what;
        QWidget* widget;
        int calls;
    } cases[] = {{"no child", &plain, 1}, {"a layout and a label", &withLayout, 1}, {"given a text twice", &twice, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = QStringLiteral("Note of ") + QString::fromLatin1(c.what);
        for (int i = 0; i < c.calls; ++i) hover(c.widget, text);
        // Only direct children with this name count, so a filter on the label inside cannot stand
        // in for one on the widget. For the widget given two texts the answer must still be one
        // filter, since a second would handle each entry again.
        EXPECT_EQ(c.widget->findChildren<QObject*>(QStringLiteral("bqHoverFilter"), Qt::FindDirectChildrenOnly).size(), 1);
        EXPECT_EQ(hoverText(c.widget), text);
        c.widget->show();
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(c.widget, &enter);
        // The note is a top-level label, not a child of the widget, so all windows are searched.
        // The text holds the name of the case, which keeps a note from an earlier pass from
        // matching.
        auto noteShown = [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* l = qobject_cast<QLabel*>(w); l && l->isVisible() && l->text() == text) return true;
            return false;
        };
        // The note may take a moment to appear, so this waits for up to three seconds. After the
        // leave event there is no waiting: the note has to be gone by the time sendEvent returns.
        EXPECT_TRUE(bq::testing::waitFor(noteShown, 3000));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(c.widget, &leave);
        EXPECT_FALSE(noteShown());
    }
}

TEST_F(DeskPnlViews, ConditionColumnsByWidthAndTheTileOpensStrategy) {
    ScalingStageCard card(scaling());
    ASSERT_NE(card.conditions(), nullptr);
    struct Case {
        int width, columns;
    };
    // Four columns start at 1000, two at 560, and below that there is one; each edge is tested
    // from both sides. bqIntPx converts the widths, so the edges hold at another UI scale too.
    for (const Case& c : {Case{999, 2}, Case{1000, 4}, Case{559, 1}, Case{560, 2}})
        EXPECT_EQ(card.conditions()->columnsAt(bqIntPx(c.width)), c.columns) << c.width;
    card.resize(1200, 900);
    // columnsAt() answers for any width, but columns() tells what is laid out now, so the card
    // must be shown and its events handled first.
    card.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(card.conditions()->columns(), 4);
    EXPECT_EQ(hoverText(card.findChild<QLabel*>(QStringLiteral("scalingTitle"))),
              QStringLiteral("Stage 1: learning on one lot. For display; the owner moves the stage by hand."));

    // The callback holds a reference to this counter, so the counter is declared before the tile
    // and outlives it.
    int opened = 0;
    ScalingStageTile tile(scaling(), [&] { ++opened; });
    ASSERT_TRUE(tile.shown());
    // Each meter has a fixed place, chosen by the condition's key and not by its position in the
    // list. A condition that is missing leaves a null in its place, so the others do not move up,
    // as the check with "days" alone shows.
    const auto meters = ScalingStageTile::meters(scaling());
    EXPECT_EQ(meters[0]["key"], "days");
    EXPECT_EQ(meters[2]["key"], "fill_rate");
    EXPECT_TRUE(ScalingStageTile::meters(Json{{"conditions", Json::array({{{"key", "days"}}})}})[1].is_null());
    clickView(&tile);
    EXPECT_EQ(opened, 1);
    // A click on the tile's title reaches the tile too.
    clickView(tile.findChild<QLabel*>(QStringLiteral("scalingTileTitle")));
    EXPECT_EQ(opened, 2);
}

TEST_F(DeskPnlViews, TradeLogLimitsAndKeepsItsChoices) {
    std::vector<Json> rows;
    for (int i = 0; i < 41; ++i) rows.push_back({{"stage", "filled"}, {"text", QString::number(i).toStdString()}});
    // The last argument is the most rows shown at first. Exactly 40 rows fit, so there is no
    // button; the 41st row brings it.
    TradeLog forty(std::vector<Json>(rows.begin(), rows.begin() + 40), Json(), QStringLiteral("IBKR"), 40);
    EXPECT_EQ(forty.moreLabel(), QString());
    EXPECT_EQ(button(&forty, QStringLiteral("Show all 40")), nullptr);

    Json tests = {{"summary", "Two test fills."}, {"pnl", -1.3}, {"lines", Json::array({"a", "b"})}};
    TradeLog log(rows, tests, QStringLiteral("IBKR"), 40);
    EXPECT_EQ(log.shownRows(), 40);
    BqButton* more = button(&log, QStringLiteral("Show all 41"));
    ASSERT_NE(more, nullptr);
    clickView(more);
    EXPECT_TRUE(log.showAll());
    EXPECT_EQ(log.findChildren<QWidget*>(QStringLiteral("tradeLogRow")).size(), 41);
    EXPECT_NE(button(&log, QStringLiteral("Show fewer")), nullptr);
    // Both labels are built from the data: 41 is the number of rows and 2 the number of entries in
    // "lines". The two switches are independent, so opening the test fills must not close the full
    // list.
    clickView(button(&log, QStringLiteral("Show the 2 test fills")));
    EXPECT_EQ(log.findChildren<QLabel*>(QStringLiteral("tradeLogTestLine")).size(), 2);
    // A reload with new rows keeps both choices.
    rows.push_back({{"stage", "sent"}, {"text", "new"}});
    // The log is updated in place rather than built again, which is why the choices last. 41 rows
    // and the new one make 42; with the first choice lost it would show 40.
    log.setData(rows, tests);
    EXPECT_TRUE(log.showAll() && log.showTests());
    EXPECT_EQ(log.shownRows(), 42);
    EXPECT_NE(button(&log, QStringLiteral("Hide the 2 test fills")), nullptr);

    // No summary: no test block, even with lines and pnl; no rows: the empty sentence.
    TradeLog bare({}, Json{{"pnl", 3}, {"lines", Json::array({"x"})}}, QStringLiteral("IBKR"), 40);
    EXPECT_FALSE(bare.testBlock());
    EXPECT_TRUE(labelTexts(&bare).contains(
        QStringLiteral("No K9 trades on IBKR yet today. Each trade K9 makes, or tries to make, gets one line here.")));
    // The test block does not depend on the rows: with a summary it appears even when the log is
    // empty, together with the empty sentence.
    TradeLog withTests({}, tests, QStringLiteral("IBKR"), 40);
    EXPECT_TRUE(withTests.testBlock());
    EXPECT_EQ(withTests.findChildren<QLabel*>(QStringLiteral("tradeLogEmpty")).size(), 1);
}

TEST(DeskPnlText, StageBadges) {
    struct Case {
        Json row;
        const char* text;
        BqTone tone;
    };
    // A filled trade reads "open" only when the flag is a JSON true; the text "true" leaves it at
    // "traded". A stage that is missing or no text falls back to "signal only" with the neutral
    // tone, so a malformed row never looks like a trade.
    const Case cases[] = {
        {{{"stage", "filled"}, {"open", true}}, "open", BqTone::ok},
        {{{"stage", "filled"}, {"open", "true"}}, "traded", BqTone::ok},
        {{{"stage", "sent"}}, "not filled", BqTone::warn},
        {{{"stage", "refused"}}, "refused", BqTone::bad},
        {{{"stage", "reduce_only"}}, "reduce-only", BqTone::accent},
        {{{"stage", "skipped"}}, "not sent", BqTone::neutral},
        {{{"stage", 3}}, "signal only", BqTone::neutral},
        {Json::object(), "signal only", BqTone::neutral},
    };
    for (const Case& c : cases) {
        const StageBadge b = stageBadge(c.row);
        EXPECT_EQ(b.text, QString::fromUtf8(c.text)) << c.row.dump();
        EXPECT_EQ(b.tone, c.tone) << c.row.dump();
    }
}

TEST_F(DeskPnlViews, ByUnderlyingSortsMadeByNumberAndKeepsTheSortOnNewRows) {
    // The P&L values are chosen so that number order and text order differ, and the negative one
    // has to end up last.
    Json P = {{"by_underlying",
               {{"AAA", {{"n", 1}, {"pnl", 9}}}, {"BBB", {{"n", 1}, {"pnl", 10}}}, {"CCC", {{"n", 1}, {"pnl", -100}}}}}};
    ByUnderlyingPane pane(P);
    BqTable<UnderlyingRow>* t = pane.table();
    t->tapHeading(2);  // "Made": numeric, descending first
    ASSERT_EQ(t->shownRows().size(), 3u);
    EXPECT_EQ(t->shownRow(0).key, QStringLiteral("BBB"));  // 10 above 9 (as text "$9.00" would sort higher)
    EXPECT_EQ(t->shownRow(2).key, QStringLiteral("CCC"));
    P["by_underlying"]["DDD"] = {{"n", 2}, {"pnl", 50}};
    // The table pointer is used again after this call, so new data has to fill the same table and
    // not replace it. The sort is applied to the new rows as well: 50 goes above 10.
    pane.setData(P);
    EXPECT_EQ(t->sortColumn(), 2);
    EXPECT_EQ(t->shownRow(0).key, QStringLiteral("DDD"));

    // The funnel's P&L is zero, so there is no ratio and a sentence takes its place. The new
    // record below gives 30 of 120, which is 25.0%, and the pane must drop that sentence.
    ComparePane compare(Json{{"by_book", {{"paper", {{"pnl", 30}}}}}, {"funnel", {{"pnl", 0}}}}, QStringLiteral("IBKR"));
    EXPECT_TRUE(compare.captureText().contains(QStringLiteral("Captured at IBKR: nothing to compare yet.")));
    compare.setData(Json{{"by_book", {{"paper", {{"pnl", 30}}}}}, {"funnel", {{"pnl", 120}}}});
    EXPECT_TRUE(compare.captureText().contains(QStringLiteral("+$30.00 of +$120.00")));
    EXPECT_TRUE(compare.captureText().contains(QStringLiteral("25.0%")));

    // One point draws no line, so the pane holds its empty widget and no chart. New data swaps the
    // two, and the checks make sure that the old one is gone and not merely covered.
    CumulativePane one(Json{{"curve", {{"paper", Json::array({{{"ts", "2024-03-11T14:00:00Z"}, {"pnl", 5}}})}}}},
                       QStringLiteral("IBKR"));
    EXPECT_EQ(one.chart(), nullptr);
    EXPECT_NE(one.empty(), nullptr);
    one.setData(DeskStandIn::fixture("pnl"));
    EXPECT_NE(one.chart(), nullptr);
    EXPECT_EQ(one.empty(), nullptr);
}

TEST_F(DeskPnlViews, CardTileAndComparisonInBothSchemes) {
    const Json P = DeskStandIn::fixture("pnl");
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Each picture has a function that makes its widget rather than a finished widget, so the
        // widget is built after the theme of this pass has been set.
        struct Shot {
            QString name;
            QSize size;
            std::function<QWidget*()> make;
        };
        const Shot shots[] = {
            {QStringLiteral("desk_scaling_card"), {1200, 900}, [] { return new ScalingStageCard(scaling()); }},
            {QStringLiteral("desk_scaling_tile"), {1000, 190}, [] { return new ScalingStageTile(scaling(), nullptr); }},
            {QStringLiteral("desk_pnl_compare"), {560, 420}, [&] { return new ComparePane(P, QStringLiteral("IBKR")); }},
        };
        for (const Shot& s : shots) {
            QWidget root;
            root.setAutoFillBackground(true);
            auto* col = new QVBoxLayout(&root);
            col->setContentsMargins(12, 12, 12, 12);
            // The layout hands the new widget to root, which deletes it at the end of each round.
            col->addWidget(s.make());
            // The stretch takes up the spare height, so the widget stays at the top and is not
            // pulled out to fill the picture.
            col->addStretch(1);
            // The picture's name is made from the shot and the scheme, for example
            // desk_scaling_card_dark.png, so three shots in two schemes need six files. A new shot
            // needs one for each scheme.
            EXPECT_TRUE(bq::testing::renderMatchesControl(root, s.size, 1.0,
                                                          control(QStringLiteral("%1_%2.png").arg(s.name, scheme)),
                                                          QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 400}))
                << s.name.toStdString() << " " << scheme.toStdString();
        }
    }
}
