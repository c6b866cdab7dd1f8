#include <bq_design_system/display.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/table.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/ui_scale.h>
#include <bq_testing/render_check.h>
#include <bq_testing/wait.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;


struct Quote {
    QString contract;
    std::optional<double> size;  // none: no key
    double iv = 0;               // NaN: no key
};

std::vector<BqColumn<Quote>> quoteColumns() {
    return {
        {.label = QStringLiteral("Contract"), .text = [](const Quote& q) { return q.contract; }},
        {.label = QStringLiteral("Size"),
         .text = [](const Quote& q) { return q.size ? QString::number(*q.size) : QStringLiteral("—"); },
         .sortKey = [](const Quote& q) { return BqSortKey(q.size); },
         .numeric = true},
        {.label = QStringLiteral("Our σ"),
         .text = [](const Quote& q) { return QString::number(q.iv); },
         .sortKey = [](const Quote& q) { return BqSortKey(q.iv); },
         .numeric = true,
         .tooltip = QStringLiteral("Implied volatility")},
        // A pure painted column: no text, no key.
        {.label = QStringLiteral("Mark"), .cell = [](QPainter&, const BqCellContext&, const Quote&) {}, .width = 40},
    };
}

std::vector<Quote> quotes() {
    return {{QStringLiteral("b"), 10.0, 0.3}, {QStringLiteral("B"), std::nullopt, kNaN}, {QStringLiteral("a"), 1.0, 0.1},
            {QStringLiteral("c"), std::nullopt, 0.2}, {QStringLiteral("d"), 2.0, kNaN}};
}

std::vector<QString> shownContracts(const BqTable<Quote>& t) {
    std::vector<QString> out;
    for (int i = 0; i < static_cast<int>(t.shownRows().size()); ++i) out.push_back(t.shownRow(i).contract);
    return out;
}

// A pointer move without buttons, delivered straight to the widget.
// A fill painted over a background pixel, as the table paints it.
class Table : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    void TearDown() override {
        bqSetUiScale(1.0);
        bqApplyTheme(BqTokens::dark());
    }
};

TEST(SortOrder, KeylessAndNaNRowsLastInBothDirections) {
    struct Case {
        std::vector<BqSortKey> keys;
        bool desc;
        std::optional<int> limit;
        std::vector<int> want;
    };
    const std::vector<Case> cases = {
        // 10, none, 1, NaN, 2
        {{10.0, {}, 1.0, kNaN, 2.0}, false, {}, {2, 4, 0, 1, 3}},
        {{10.0, {}, 1.0, kNaN, 2.0}, true, {}, {0, 4, 2, 1, 3}},
        {{10.0, {}, 1.0, kNaN, 2.0}, true, 2, {0, 4}},
        {{10.0, {}, 1.0, kNaN, 2.0}, false, 4, {2, 4, 0, 1}},
        {{10.0, {}, 1.0, kNaN, 2.0}, false, 0, {}},
        // Texts compare by code units: upper case before lower case.
        {{QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a"), QString()}, false, {}, {3, 1, 2, 0}},
        // Invalid times have no key; times compare by instant.
        {{QDateTime::fromMSecsSinceEpoch(2000, Qt::UTC), QDateTime(), QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC)},
         false, {}, {2, 0, 1}},
        // A mixed column keeps a strict order: numbers before texts.
        {{QStringLiteral("x"), 3, QStringLiteral("a"), 1}, false, {}, {3, 1, 2, 0}},
        // Infinities are values; NaN and none last in both directions, also
        // among texts, and the limit counts after them.
        {{kInf, kNaN, -kInf, {}, 0.0, QStringLiteral("a")}, false, {}, {2, 4, 0, 5, 1, 3}},
        {{kInf, kNaN, -kInf, {}, 0.0, QStringLiteral("a")}, true, {}, {5, 0, 4, 2, 1, 3}},
        {{kInf, kNaN, -kInf, {}, 0.0, QStringLiteral("a")}, true, 5, {5, 0, 4, 2, 1}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(bqSortOrder(cases[i].keys, cases[i].desc, cases[i].limit), cases[i].want) << "case " << i;
}

TEST(SortOrder, ManyNaNKeysKeepAValidOrder) {
    // NaN among keys would break std::sort's ordering; here they are keyless.
    std::vector<BqSortKey> keys;
    for (int i = 0; i < 5000; ++i) keys.emplace_back(i % 3 == 0 ? kNaN : static_cast<double>((i * 7919) % 1000));
    const auto order = bqSortOrder(keys, false);
    ASSERT_EQ(order.size(), keys.size());
    double prev = -1;
    bool inMissing = false;
    for (int i : order) {
        const bool missing = i % 3 == 0;
        if (missing) {
            inMissing = true;
            continue;
        }
        ASSERT_FALSE(inMissing) << "a keyed row after a keyless one";
        const double v = (i * 7919) % 1000;
        ASSERT_GE(v, prev);
        prev = v;
    }
}

TEST(SortOrder, IntegerKeysOfEveryWidth) {
    const std::vector<BqSortKey> keys = {BqSortKey(3), BqSortKey(2L), BqSortKey(1LL), BqSortKey(std::optional<int>()), BqSortKey(std::size_t{4}),
                                         BqSortKey(2.5f)};
    EXPECT_EQ(bqSortOrder(keys, false), (std::vector<int>{2, 1, 5, 0, 4, 3}));
}

TEST_F(Table, HeadingTapsSortAndReverse) {
    BqTable<Quote> t(quoteColumns(), quotes());
    EXPECT_FALSE(t.sortColumn());
    EXPECT_EQ(shownContracts(t), (std::vector<QString>{"b", "B", "a", "c", "d"}));  // the caller's order
    t.tapHeading(1);  // numeric: first sort descending
    EXPECT_EQ(t.sortColumn(), 1);
    EXPECT_TRUE(t.descending());
    EXPECT_EQ(shownContracts(t), (std::vector<QString>{"b", "d", "a", "B", "c"}));
    t.tapHeading(1);
    EXPECT_FALSE(t.descending());
    EXPECT_EQ(shownContracts(t), (std::vector<QString>{"a", "d", "b", "B", "c"}));
    t.tapHeading(0);  // text: first sort ascending
    EXPECT_EQ(t.sortColumn(), 0);
    EXPECT_FALSE(t.descending());
    EXPECT_EQ(shownContracts(t), (std::vector<QString>{"B", "a", "b", "c", "d"}));
    t.tapHeading(2);  // NaN keys last
    EXPECT_EQ(shownContracts(t), (std::vector<QString>{"b", "c", "a", "B", "d"}));
    t.tapHeading(3);  // a column without text or key is inert
    EXPECT_EQ(t.sortColumn(), 2);
}

TEST_F(Table, StartsFromTheGivenSortAndKeepsItAcrossNewRows) {
    BqTable<Quote> t(quoteColumns(), quotes(), {.sortColumn = 1, .descending = false});
    EXPECT_EQ(shownContracts(t), (std::vector<QString>{"a", "d", "b", "B", "c"}));
    auto more = quotes();
    more.push_back({QStringLiteral("e"), 5.0, 0.5});
    t.setRows(more);
    EXPECT_EQ(shownContracts(t), (std::vector<QString>{"a", "d", "e", "b", "B", "c"}));
    BqTable<Quote> outside(quoteColumns(), quotes(), {.sortColumn = 9});
    EXPECT_FALSE(outside.sortColumn());
}

TEST_F(Table, NewOptionsAndColumnsKeepTheSortChoice) {
    BqTable<Quote> t(quoteColumns(), quotes(), {.sortColumn = 1});
    t.tapHeading(1);  // now descending
    t.setOptions({.emptyText = QStringLiteral("No quotes."), .limit = 2, .sortColumn = 0, .descending = false});
    EXPECT_EQ(t.sortColumn(), 1);
    EXPECT_TRUE(t.descending());
    EXPECT_EQ(shownContracts(t), (std::vector<QString>{"b", "d"}));
    t.setRows({});
    t.setAttribute(Qt::WA_DontShowOnScreen);
    t.resize(400, t.heightForWidth(400));
    t.show();
    auto* empty = t.findChild<BqEmpty*>();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    t.setRows(quotes());
    auto two = quoteColumns();
    two.resize(2);
    t.setColumns(two);
    EXPECT_EQ(t.sortColumn(), 1);
    two.resize(1);
    t.setColumns(two);  // the sort column is gone
    EXPECT_FALSE(t.sortColumn());
    EXPECT_EQ(shownContracts(t), (std::vector<QString>{"b", "B"}));
}

TEST_F(Table, LimitCountsAfterSorting) {
    std::vector<Quote> rows;
    for (int i = 0; i < 100; ++i) rows.push_back({QString::number(i), static_cast<double>(i), 0});
    BqTable<Quote> t(quoteColumns(), rows, {.limit = 60});
    ASSERT_EQ(t.shownRows().size(), 60u);
    EXPECT_EQ(t.shownRow(59).contract, "59");
    t.tapHeading(1);  // descending: 99 .. 40
    ASSERT_EQ(t.shownRows().size(), 60u);
    EXPECT_EQ(t.shownRow(0).contract, "99");
    EXPECT_EQ(t.shownRow(59).contract, "40");
}

TEST_F(Table, HeadingCase) {
    // Latin letters in capitals beside Greek letters and symbols in their own
    // case: one look for every heading of a table.
    const std::pair<const char*, const char*> cases[] = {
        {"Contract", "CONTRACT"},
        {"Our σ", "OUR σ"},
        {"Model − Δ", "MODEL − Δ"},
        {"Δ hedge (per lot)", "Δ HEDGE (PER LOT)"},
        {"", ""},
    };
    for (const auto& [label, shown] : cases)
        EXPECT_EQ(BqTableView::headingText(QString::fromUtf8(label)), QString::fromUtf8(shown)) << label;
}

TEST_F(Table, HeadingsAreNeverCut) {
    const auto col = [](const char* label, int flex, std::optional<double> width = std::nullopt) {
        return BqColumn<Quote>{.label = QString::fromUtf8(label),
                               .text = [](const Quote& q) { return q.contract; },
                               .flex = flex,
                               .width = width};
    };
    // Short headings with a large share beside long ones with a small share,
    // and a fixed column narrower than its heading.
    BqTable<Quote> t({col("Id", 6), col("Underlying", 1), col("Hedge (per lot)", 1),
                      col("Outside spread", 1, 40.0), col("Model − σ", 1)},
                     quotes());
    t.setAttribute(Qt::WA_DontShowOnScreen);
    const double natural = t.naturalWidth();
    for (double width : {natural + 400, natural + 1, natural}) {
        SCOPED_TRACE(width);
        const auto spans = t.columnSpans(width);
        double sum = 0;
        for (int i = 0; i < t.columnCount(); ++i) {
            EXPECT_GE(spans[i].second + 1e-9, t.headingNeed(i)) << i;
            sum += spans[i].second;
        }
        EXPECT_NEAR(sum + 12, width, 1e-6);  // the columns fill the width
    }
    EXPECT_GT(t.columnSpans(natural + 400)[0].second, t.columnSpans(natural + 400)[1].second);
    // The fixed column grows to its heading.
    EXPECT_GT(t.columnSpans(natural)[3].second, 40.0);
    // Narrower than every heading needs, the table scrolls sideways over its
    // natural width instead of cutting them.
    t.resize(static_cast<int>(natural) - 100, t.heightForWidth(static_cast<int>(natural) - 100));
    t.show();
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(t.layoutWidth(), natural);
    EXPECT_TRUE(t.sidewaysBar()->isVisible());
    EXPECT_EQ(t.sidewaysBar()->maximum(), static_cast<int>(natural) - t.width());
    t.resize(static_cast<int>(natural) + 50, t.height());
    QApplication::processEvents();
    EXPECT_FALSE(t.sidewaysBar()->isVisible());
}

TEST_F(Table, ColumnsShareTheFreeWidth) {
    std::vector<BqColumn<Quote>> cols = {{.label = QStringLiteral("A"), .text = [](const Quote&) { return QString(); }},
                                         {.label = QStringLiteral("B"), .text = [](const Quote&) { return QString(); }, .flex = 3},
                                         {.label = QStringLiteral("C"), .text = [](const Quote&) { return QString(); }, .width = 88}};
    BqTable<Quote> t(cols, {});
    const auto spans = t.columnSpans(500);  // 500 − 12 padding − 88 fixed = 400 free
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_DOUBLE_EQ(spans[0].first, 6);
    EXPECT_DOUBLE_EQ(spans[0].second, 100);
    EXPECT_DOUBLE_EQ(spans[1].second, 300);
    EXPECT_DOUBLE_EQ(spans[2].first, 406);
    EXPECT_DOUBLE_EQ(spans[2].second, 88);
}

TEST_F(Table, ScrollsSidewaysBelowTheMinimumWidth) {
    BqTable<Quote> t(quoteColumns(), quotes(), {.minWidth = 980});
    t.setAttribute(Qt::WA_DontShowOnScreen);
    t.resize(700, t.heightForWidth(700));
    t.show();
    EXPECT_DOUBLE_EQ(t.layoutWidth(), 980);
    ASSERT_TRUE(t.sidewaysBar()->isVisible());
    EXPECT_EQ(t.sidewaysBar()->maximum(), 280);
    EXPECT_EQ(t.heightForWidth(700), t.heightForWidth(1200) + t.sidewaysBar()->sizeHint().height());
    t.sidewaysBar()->setValue(280);
    EXPECT_EQ(t.scrollX(), 280);
    EXPECT_DOUBLE_EQ(t.headingRect(0).left(), 6 - 280);
    t.resize(1200, t.heightForWidth(1200));
    EXPECT_DOUBLE_EQ(t.layoutWidth(), 1200);
    EXPECT_FALSE(t.sidewaysBar()->isVisible());
    EXPECT_EQ(t.scrollX(), 0);
}

TEST_F(Table, EmptyShowsTheHeadingAndTheEmptyText) {
    BqTable<Quote> t(quoteColumns(), {});
    t.setAttribute(Qt::WA_DontShowOnScreen);
    t.resize(500, t.heightForWidth(500));
    t.show();
    auto* empty = t.findChild<BqEmpty*>();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->geometry().top(), 24);
    EXPECT_EQ(t.height(), 24 + empty->sizeHint().height());
    t.setRows(quotes());
    EXPECT_FALSE(empty->isVisible());
    EXPECT_EQ(t.heightForWidth(500), 24 + 5 * 24);
}

TEST_F(Table, PointerHoversHeadingsAndTapsLines) {
    std::vector<QString> tapped;
    BqTable<Quote> t(quoteColumns(), quotes(), {.onTap = [&tapped](const Quote& q) { tapped.push_back(q.contract); }});
    t.setAttribute(Qt::WA_DontShowOnScreen);
    t.resize(600, t.heightForWidth(600));
    t.show();
    const QPoint head1 = t.headingRect(1).center().toPoint();
    QTest::mouseClick(&t, Qt::LeftButton, {}, head1);
    EXPECT_EQ(t.sortColumn(), 1);
    EXPECT_TRUE(t.descending());
    // The third line is the row with size 1 after the descending sort.
    const QPoint line2 = t.lineRect(2).center().toPoint();
    move(&t, line2);
    EXPECT_EQ(t.hoverRow(), 2);
    EXPECT_EQ(t.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&t, Qt::LeftButton, {}, line2);
    EXPECT_EQ(tapped, (std::vector<QString>{"a"}));
    // The inert heading gives the arrow.
    move(&t, t.headingRect(3).center().toPoint());
    EXPECT_FALSE(t.hoverRow());
    EXPECT_EQ(t.cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(&t, Qt::LeftButton, {}, t.headingRect(3).center().toPoint());
    EXPECT_EQ(t.sortColumn(), 1);
    // A press on one line released on another is no tap.
    QTest::mousePress(&t, Qt::LeftButton, {}, t.lineRect(0).center().toPoint());
    move(&t, t.lineRect(1).center().toPoint());
    QTest::mouseRelease(&t, Qt::LeftButton, {}, t.lineRect(1).center().toPoint());
    EXPECT_EQ(tapped.size(), 1u);
}

TEST_F(Table, HeadingTooltip) {
    BqTable<Quote> t(quoteColumns(), quotes());
    t.setAttribute(Qt::WA_DontShowOnScreen);
    t.resize(600, t.heightForWidth(600));
    t.show();
    const QPoint at = t.headingRect(2).center().toPoint();
    QHelpEvent help(QEvent::ToolTip, at, t.mapToGlobal(at));
    QApplication::sendEvent(&t, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Implied volatility"));
    const QPoint none = t.headingRect(0).center().toPoint();
    QHelpEvent plain(QEvent::ToolTip, none, t.mapToGlobal(none));
    QApplication::sendEvent(&t, &plain);
    EXPECT_FALSE(plain.isAccepted());
    QToolTip::hideText();
}

// An ID cell: the shown text, a copy button that copies the full value (not a
// tap on the line), the full value in the cell's tip, the button's own tip,
// and no ID cell where the row has no identifier.
TEST_F(Table, IdCellsCopyTheFullValueAndShowItInTheTip) {
    const BqKitTimings saved = bqKitTimings();
    bqKitTimings().copyResetMs = 5;
    std::vector<QString> tapped;
    std::vector<BqColumn<Quote>> cols = {
        {.label = QStringLiteral("Job"),
         .text = [](const Quote& q) { return q.contract; },
         .id = [](const Quote& q) -> std::optional<BqIdText> {
             if (q.contract == QStringLiteral("B")) return std::nullopt;  // a dash instead
             return BqIdText{.full = QStringLiteral("job-") + q.contract + QStringLiteral("-0123456789abcdef"),
                             .shown = QStringLiteral("job-") + q.contract,
                             .accent = true};
         },
         .flex = 2},
        {.label = QStringLiteral("Size"), .text = [](const Quote& q) { return QString::number(q.size.value_or(0)); }},
    };
    BqTable<Quote> t(cols, quotes(), {.onTap = [&tapped](const Quote& q) { tapped.push_back(q.contract); }});
    t.setAttribute(Qt::WA_DontShowOnScreen);
    t.resize(600, t.heightForWidth(600));
    t.show();
    QApplication::clipboard()->clear();

    ASSERT_TRUE(t.idAt(0, 0));
    EXPECT_EQ(t.idAt(0, 0)->shown, QStringLiteral("job-b"));
    EXPECT_FALSE(t.idAt(1, 0));  // row "B" has none
    EXPECT_FALSE(t.idAt(0, 1));  // a plain column
    EXPECT_TRUE(t.copyButtonRect(1, 0).isEmpty());
    const QRectF button = t.copyButtonRect(0, 0);
    ASSERT_FALSE(button.isEmpty());
    EXPECT_TRUE(t.lineRect(0).contains(button));
    EXPECT_GT(button.left(), 6 + 20.0);  // after the shown text

    // The copy button copies and does not tap the line.
    move(&t, button.center());
    EXPECT_EQ(t.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&t, Qt::LeftButton, {}, button.center().toPoint());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("job-b-0123456789abcdef"));
    EXPECT_EQ(t.copiedId(), QStringLiteral("job-b-0123456789abcdef"));
    EXPECT_TRUE(tapped.empty());
    const QPoint onButton = button.center().toPoint();
    QHelpEvent buttonTip(QEvent::ToolTip, onButton, t.mapToGlobal(onButton));
    QApplication::sendEvent(&t, &buttonTip);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Copied"));
    EXPECT_TRUE(bq::testing::waitFor([&] { return t.copiedId().isEmpty(); }, 2000));

    // The rest of the cell shows the full value in its tip; the line still taps.
    const QPoint onText(static_cast<int>(t.headingRect(0).left()) + 10, static_cast<int>(t.lineRect(0).center().y()));
    QHelpEvent textTip(QEvent::ToolTip, onText, t.mapToGlobal(onText));
    QApplication::sendEvent(&t, &textTip);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("job-b-0123456789abcdef"));
    QTest::mouseClick(&t, Qt::LeftButton, {}, onText);
    EXPECT_EQ(tapped, (std::vector<QString>{"b"}));
    QToolTip::hideText();
    bqKitTimings() = saved;
}

TEST_F(Table, FollowsTheInterfaceScale) {
    BqTable<Quote> t(quoteColumns(), quotes(), {.minWidth = 400});
    const int before = t.heightForWidth(600);
    EXPECT_EQ(before, 24 + 5 * 24);
    bqSetUiScale(1.5);
    EXPECT_EQ(t.heightForWidth(900), 36 + 5 * 36);
    EXPECT_DOUBLE_EQ(t.columnSpans(900)[0].first, 9);
    // The minimum width scales too: 400 logical pixels are 600 at 1.5.
    EXPECT_GT(t.heightForWidth(590), t.heightForWidth(600));
}

// The heading needs and the heights are kept between layouts; each change
// they depend on makes them again.
TEST_F(Table, KeptMeasuresFollowEveryChange) {
    BqTable<Quote> t(quoteColumns(), quotes());
    const int width = 600;
    const double natural = t.naturalWidth();
    const double contractNeed = t.headingNeed(0);
    EXPECT_EQ(t.heightForWidth(width), 24 + 5 * 24);
    EXPECT_EQ(t.heightForWidth(width), 24 + 5 * 24);  // asked again: the kept height
    const struct {
        const char* what;
        std::function<void()> change;
        int height;          // at width
        double naturalDelta; // against the first natural width
    } cases[] = {
        {"fewer rows", [&] { t.setRows({quotes()[0], quotes()[1]}); }, 24 + 2 * 24, 0},
        {"no rows: the empty state's height", [&] { t.setRows({}); }, 24 + t.findChild<BqEmpty*>()->sizeHint().height(), 0},
        {"taller lines", [&] { t.setRows(quotes()); t.setOptions({.rowHeight = 30}); }, 24 + 5 * 30, 0},
        {"a sort column: its heading takes the chevron", [&] { t.tapHeading(0); }, 24 + 5 * 30, 14},
        {"a longer heading", [&] {
             auto cols = quoteColumns();
             cols[0].label = QStringLiteral("Contract of the day");
             t.setColumns(cols);
         }, 24 + 5 * 30, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(t.heightForWidth(width), c.height);
        if (c.naturalDelta >= 0) {
            EXPECT_DOUBLE_EQ(t.naturalWidth(), natural + c.naturalDelta);
            EXPECT_DOUBLE_EQ(t.headingNeed(0), contractNeed + c.naturalDelta);
        } else {
            EXPECT_GT(t.headingNeed(0), contractNeed + 14);
            EXPECT_GT(t.naturalWidth(), natural + 14);
        }
    }
    // Narrower than the natural width the height holds the sideways bar: a
    // width asked before the heading grew is not answered from before.
    const int between = static_cast<int>(t.naturalWidth()) - 1;
    EXPECT_EQ(t.heightForWidth(between), 24 + 5 * 30 + t.sidewaysBar()->sizeHint().height());
    // A new scale measures again.
    bqSetUiScale(1.5);
    EXPECT_EQ(t.heightForWidth(4000), 36 + 5 * 45);
    EXPECT_GT(t.headingNeed(0), 1.4 * contractNeed);
}

TEST_F(Table, RenderSortedWithHoverAndSelection) {
    for (bool dark : {true, false}) {
        const BqTokens& tk = dark ? BqTokens::dark() : BqTokens::light();
        bqApplyTheme(tk);
        BqTable<Quote> t(quoteColumns(), quotes(),
                         {.onTap = [](const Quote&) {},
                          .sortColumn = 1,
                          .descending = true,
                          .selected = [](const Quote& q) { return q.contract == "d"; }});
        t.setAttribute(Qt::WA_DontShowOnScreen);
        t.resize(420, t.heightForWidth(420));
        t.show();
        move(&t, t.lineRect(1).center().toPoint());  // the selected line
        const QImage before = bq::testing::renderWidget(t, t.size());
        move(&t, t.lineRect(3).center().toPoint());
        const QImage img = bq::testing::renderWidget(t, t.size());
        // Heading fill and its rule.
        EXPECT_EQ(img.pixelColor(2, 5), over(tk.bg, tk.hover));
        EXPECT_EQ(img.pixelColor(2, 23), over(tk.bg, tk.line));
        // The background of a plain line.
        const QColor bg = img.pixelColor(2, 24 + 2 * 24 + 5);
        // The selected line keeps its accent tint, also while hovered.
        EXPECT_EQ(before.pixelColor(2, 24 + 24 + 5), over(bg, tk.accentSoft()));
        EXPECT_EQ(img.pixelColor(2, 24 + 24 + 5), over(bg, tk.accentSoft()));
        // The hovered line is tinted; the last line has no rule.
        EXPECT_EQ(img.pixelColor(2, 24 + 3 * 24 + 5), over(bg, tk.hover));
        EXPECT_EQ(img.pixelColor(2, 24 + 0 * 24 + 23), over(bg, tk.line));
        EXPECT_EQ(img.pixelColor(2, 24 + 4 * 24 + 23), bg);
        // Numeric cells are right-aligned: ink near the size column's right edge.
        const QRectF sizeCell = t.headingRect(1);
        bool inkAtRight = false;
        for (int x = static_cast<int>(sizeCell.right()) - 20; x < static_cast<int>(sizeCell.right()) - 6; ++x)
            for (int y = 24 + 4; y < 24 + 20; ++y)
                if (img.pixelColor(x, y) != bg) inkAtRight = true;
        EXPECT_TRUE(inkAtRight);
        EXPECT_TRUE(bq::testing::matchesControl(img, control(dark ? QStringLiteral("table_dark.png") : QStringLiteral("table_light.png")),
                                                QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 120}));
    }
}

}  // namespace
