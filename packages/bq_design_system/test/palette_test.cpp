/*
 * Tests the command palette from the inside out: first the matching of a search against the
 * commands, then keys sent to the search field of a palette on its own, then the palette in an
 * overlay layer over a window. The sample commands append their label to a list when they run, so
 * a test can tell what ran and in which order relative to closing. Closing comes before the
 * action, and leaving by Escape or by a click outside runs nothing. The renders at the end cover a
 * list with a selection and the empty state in both schemes.
 */
#include <bq_design_system/display.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/palette.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_testing/run_task.h>
#include <bq_testing/wait.h>

#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;

// The list is held by pointer and must outlive the commands; with null the actions do nothing. The
// order matters to the tests below, which select by position: SPY is at index 3 and the last
// command at 6.
std::vector<BqCommand> commands(QStringList* ran = nullptr) {
    auto cmd = [ran](QString label, std::optional<QString> hint, QString group) {
        // The label is captured by value, because the parameter is gone by the time the action
        // runs.
        return BqCommand{label, hint, BqIcons::doc, group, [ran, label] {
                             if (ran) ran->append(label);
                         }};
    };
    return {cmd(QStringLiteral("Overview"), std::nullopt, QStringLiteral("Screen")),
            cmd(QStringLiteral("Dark mode"), QStringLiteral("Ctrl+D"), QStringLiteral("Display")),
            cmd(QStringLiteral("Light mode"), std::nullopt, QStringLiteral("Display")),
            cmd(QStringLiteral("SPY"), QStringLiteral("SPY"), QStringLiteral("Symbol")),
            cmd(QStringLiteral("QQQ"), QStringLiteral("QQQ"), QStringLiteral("Symbol")),
            cmd(QStringLiteral("Toggle sidebar"), QStringLiteral("Ctrl+B"), QString()),
            cmd(QStringLiteral("Sign out"), std::nullopt, QString())};
}

// The hits are indices, so they must come from a search over this same vector. Their order is kept
// and is part of the comparison.
std::vector<QString> labels(const std::vector<BqCommand>& cs, const std::vector<int>& hits) {
    std::vector<QString> out;
    for (int i : hits) out.push_back(cs[i].label);
    return out;
}

class Palette : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    void TearDown() override { bqApplyTheme(BqTokens::dark()); }
};

TEST_F(Palette, Matching) {
    const auto cs = commands();
    using L = std::vector<QString>;
    struct Case {
        QString search;
        L hits;
    };
    const L all{"Overview", "Dark mode", "Light mode", "SPY", "QQQ", "Toggle sidebar", "Sign out"};
    // The search is split at white space, and each word must occur in the label, the hint or the
    // group, in any order and ignoring case. For "display light" the first word is found in the
    // group and the second in the label. A search with no words matches everything.
    const std::vector<Case> cases{
        {"", all},
        {"   \t ", all},
        {"dark mode", {"Dark mode"}},
        {"mode dark", {"Dark mode"}},
        {"  DARK   Mode ", {"Dark mode"}},
        {"ctrl", {"Dark mode", "Toggle sidebar"}},
        {"symbol", {"SPY", "QQQ"}},
        {"mode", {"Dark mode", "Light mode"}},
        {"display light", {"Light mode"}},
        {"zzz", {}},
        {"o", all},  // "symbol" holds an o too
        {"spy", {"SPY"}},
        {"screen overview", {"Overview"}},
    };
    for (const Case& c : cases) EXPECT_EQ(labels(cs, bqPaletteHits(cs, c.search)), c.hits) << c.search.toStdString();
}

TEST_F(Palette, SelectionEnterAndTyping) {
    QStringList ran;
    BqPalette p(commands(&ran));
    int closes = 0;
    // The palette does not close itself here but calls this function, which lets the test see that
    // nothing has run by then.
    p.setCloser([&] {
        ++closes;
        EXPECT_TRUE(ran.isEmpty());  // closed before the action runs
    });
    QLineEdit* f = p.searchField();
    // The selection starts at the first hit, and Up does not wrap round to the last.
    QTest::keyClick(f, Qt::Key_Up);
    EXPECT_EQ(p.selected(), 0);
    // Ten steps are more than the seven commands have, so the selection has to stop at index 6.
    for (int i = 0; i < 10; ++i) QTest::keyClick(f, Qt::Key_Down);
    EXPECT_EQ(p.selected(), 6);  // stays on the last hit
    QTest::keyClicks(f, QStringLiteral("mode"));
    EXPECT_EQ(p.selected(), 0);  // typing goes back to the first hit
    // "mode" leaves Dark mode and Light mode, so one step down selects the second of them.
    QTest::keyClick(f, Qt::Key_Down);
    QTest::keyClick(f, Qt::Key_Return);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(ran, QStringList{QStringLiteral("Light mode")});
}

TEST_F(Palette, NoHitsShowsTheEmptyStateAndEnterDoesNothing) {
    QStringList ran;
    BqPalette p(commands(&ran));
    // isVisible is true only for a child of a shown window, so the checks on the empty state and
    // the list need the palette shown.
    p.setAttribute(Qt::WA_DontShowOnScreen);
    p.show();
    int closes = 0;
    p.setCloser([&] { ++closes; });
    p.searchField()->setText(QStringLiteral("nothing here"));
    EXPECT_TRUE(p.hits().empty());
    EXPECT_TRUE(p.emptyState()->isVisible());
    EXPECT_FALSE(p.list()->isVisible());
    // The Enter key of the keypad, where the other tests press Return.
    QTest::keyClick(p.searchField(), Qt::Key_Enter);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(ran.isEmpty());
}

TEST_F(Palette, EnterRunsASelectionBelowTheVisibleRows) {
    QStringList ran;
    std::vector<BqCommand> many;
    for (int i = 0; i < 40; ++i) {
        const QString label = QStringLiteral("Command %1").arg(i + 1);
        many.push_back({label, std::nullopt, BqIcons::doc, QString(), [&ran, label] { ran << label; }});
    }
    BqPalette p(std::move(many));
    p.setAttribute(Qt::WA_DontShowOnScreen);
    p.resize(580, 440);
    p.show();
    // 29 steps from index 0 reach index 29, whose label counts from one and reads Command 30.
    for (int i = 0; i < 29; ++i) QTest::keyClick(p.searchField(), Qt::Key_Down);
    QTest::keyClick(p.searchField(), Qt::Key_Return);
    EXPECT_EQ(ran, QStringList{QStringLiteral("Command 30")});
}

TEST_F(Palette, ModalLayerRunsAfterClosingAndEscapeRunsNothing) {
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(900, 700);
    window.show();

    QStringList ran;
    bool closed = false;
    BqOverlayLayer* layer = showBqPalette(&window, commands(&ran), [&] { closed = true; });
    auto* palette = qobject_cast<BqPalette*>(layer->content());
    ASSERT_NE(palette, nullptr);
    // 580 × 440, centred across, at alignment −0.55 within the 24-pixel margins.
    EXPECT_EQ(palette->geometry(), QRect(160, 24 + static_cast<int>(std::lround((652 - 440) * 0.225)), 580, 440));
    // The window is asked for its focus widget, which does not depend on the window being the
    // active one.
    EXPECT_EQ(window.focusWidget(), palette->searchField());

    // A click on a row: the layer is closed when the action runs.
    bool layerHiddenWhenRun = false;
    // Becomes null if the layer is deleted, so the action can ask about it whether closing hides
    // or deletes the layer.
    QPointer<BqOverlayLayer> guard(layer);
    auto cs = commands(&ran);
    layer->close();
    ASSERT_TRUE(closed);
    closed = false;
    // Replaces the action that would append to the list, so the later checks that the list is
    // empty still hold after this click. The guard is captured by reference and is pointed at the
    // second layer before the click.
    cs[3].action = [&] { layerHiddenWhenRun = guard.isNull() || !guard->isVisible(); };
    BqOverlayLayer* second = showBqPalette(&window, cs, [&] { closed = true; });
    auto* p2 = qobject_cast<BqPalette*>(second->content());
    // Lets pending layout happen before the position of a row is asked for.
    QCoreApplication::processEvents();
    guard = second;
    // With nothing typed the hits are the commands in their order, so row 3 is the one whose
    // action was replaced.
    QTest::mouseClick(p2->list(), Qt::LeftButton, {}, p2->rowRect(3).center());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(layerHiddenWhenRun);

    closed = false;
    BqOverlayLayer* third = showBqPalette(&window, commands(&ran), [&] { closed = true; });
    auto* p3 = qobject_cast<BqPalette*>(third->content());
    QTest::keyClick(p3->searchField(), Qt::Key_Escape);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(ran.isEmpty());

    // A click on the barrier closes without running.
    closed = false;
    BqOverlayLayer* fourth = showBqPalette(&window, commands(&ran), [&] { closed = true; });
    // The palette covers 160 to 740 across and 72 to 512 down, so this point lies outside it, on
    // the layer itself.
    QTest::mouseClick(fourth, Qt::LeftButton, {}, QPoint(10, 690));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(ran.isEmpty());
}

TEST_F(Palette, AwaitableCompletesOnClose) {
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(900, 700);
    window.show();
    // Without a callback the call gives a task to await. The layer is then found through the
    // window's overlay stack, as the task does not hand it out.
    auto task = bq::testing::start(showBqPalette(&window, commands()));
    BqOverlayLayer* layer = BqOverlayStack::of(&window)->top();
    ASSERT_NE(layer, nullptr);
    // The task stays pending as long as the layer is open.
    EXPECT_FALSE(task.done());
    layer->dismiss();
    EXPECT_NO_THROW(task.finish(2000));
}

TEST_F(Palette, Render) {
    for (bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        BqPalette p(commands());
        // Moves the selection to Dark mode, so the control image shows it away from its starting
        // row.
        QTest::keyClick(p.searchField(), Qt::Key_Down);
        const QString file = dark ? QStringLiteral("palette_dark.png") : QStringLiteral("palette_light.png");
        EXPECT_TRUE(bq::testing::renderMatchesControl(p, QSize(580, 440), 1.0, control(file),
                                                      QStringLiteral(BQ_TEST_OUT_DIR),
                                                      {.channelDelta = 24, .pixels = 200}));
        // A second palette, so the selection made above plays no part in the image of the empty
        // state.
        BqPalette none(commands());
        none.searchField()->setText(QStringLiteral("zzz"));
        const QString nf = dark ? QStringLiteral("palette_none_dark.png") : QStringLiteral("palette_none_light.png");
        EXPECT_TRUE(bq::testing::renderMatchesControl(none, QSize(580, 200), 1.0, control(nf),
                                                      QStringLiteral(BQ_TEST_OUT_DIR),
                                                      {.channelDelta = 24, .pixels = 200}));
    }
}

}  // namespace
