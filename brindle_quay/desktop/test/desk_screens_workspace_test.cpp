// The workspace frame: how picks move the link groups, the pane sizes and
// their limits, the layouts, the keys, the start options and the failures
// (an unreadable IV history, an unwritable "layout.json", a failing sample).
#include "desk_screens_workspace_util.h"

#include <bq_desktop/data_folder.h>
#include <bq_desktop/workspace/price_chart_pane.h>

#include <bq_design_system/display.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/panes.h>
#include <bq_design_system/ui_scale.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

using namespace ws_test;
using bq_core::Json;

namespace {

// Fixture for the workspace tests. The IV history reader and the pane bodies are process-wide
// values handed out by reference, so a test may replace them freely: SetUp keeps what it finds and
// TearDown puts it back, which stops one test's reader from reaching the next.
class Workspace : public desk_test::DeskFolderTest {
protected:
    void SetUp() override {
        DeskFolderTest::SetUp();
        QDir().mkpath(deskDir());
        // The start options come from the environment, so a value left in the developer's shell
        // would change the first state of each screen. They have to be cleared before a test
        // builds one.
        qunsetenv("BQ_BOTTOM");
        qunsetenv("BQ_STRUCTURE");
        qunsetenv("BQ_PLVIEW");
        reader_ = WorkspaceScreen::ivHistoryReader();
        // The workspace's own slots: the bodies the desktop's registration
        // installs for the rest of the process are not these tests' subject.
        bodies_ = std::exchange(workspaceBodies(), WorkspaceBodies{});
    }
    void TearDown() override {
        // The process-wide values go back before the base class tears down its part. A test's
        // reader may capture locals of the test body by reference, and those are already gone
        // here, so it must not stay installed.
        workspaceBodies() = std::move(bodies_);
        WorkspaceScreen::ivHistoryReader() = reader_;
        qunsetenv("BQ_BOTTOM");
        DeskFolderTest::TearDown();
    }
    // The stored "layout.json" as JSON (an empty object when absent).
    static Json fileJson() {
        // Reads from disk on each call, so a test can compare what is stored with what the state
        // holds in memory. An absent file gives an empty object, which lets callers index or
        // compare without a check.
        const auto text = readText(QStringLiteral("layout.json"));
        return text ? bq_core::decodeJson(*text) : Json::object();
    }
    IvHistoryReader reader_;
    WorkspaceBodies bodies_;
};

// Drags a splitter by a distance along its axis, in steps, and releases it.
void dragSplitter(BqSplitter* s, int distance, int steps = 4) {
    // The press point is also the origin of the drag: each move is this point plus the distance so
    // far along the splitter's axis, while the other coordinate stays at 2.
    const QPoint start(2, 2);
    QTest::mousePress(s, Qt::LeftButton, {}, start);
    QPoint at = start;
    for (int i = 1; i <= steps; ++i) {
        // Distances count from the press, not from the previous step, and integer division rounds
        // towards zero. A drag of -50 in 4 steps moves to -12, -25, -37 and -50; the last step
        // always lands on the full distance.
        const int d = distance * i / steps;
        at = s->vertical() ? QPoint(2, 2 + d) : QPoint(2 + d, 2);
        // A move during a drag reports no button as its cause but the left one as held, so the
        // event is built by hand with both values.
        QMouseEvent e(QEvent::MouseMove, at, s->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(s, &e);
    }
    QTest::mouseRelease(s, Qt::LeftButton, {}, at);
}

}  // namespace

// A pick goes to the watchlist's group when it has one, and otherwise becomes the screen's own
// symbol and also enters the chain's group, if the chain has one. The underlying then follows the
// chain's side of the links, which is why the last case stays on "AAA" although "BBB" was picked.
TEST_F(Workspace, PicksAndLinkGroups) {
    struct Case {
        const char* what;
        int watchlist, chain;  // -1: not linked
        const char* group2Before;
        // after picking "BBB": own symbol, group 0, group 2, underlying
        const char* own;
        const char* g0;
        const char* g2;
        const char* und;
    };
    const Case cases[] = {
        {"both in group 0", 0, 0, "", "", "BBB", "", "BBB"},
        {"watchlist unlinked, chain in group 2", -1, 2, "CCC", "BBB", "", "BBB", "BBB"},
        {"both unlinked: only the own symbol", -1, -1, "", "BBB", "", "", "BBB"},
        {"watchlist in group 2, chain in group 0", 2, 0, "", "", "", "BBB", "AAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = stateWith(chain({"AAA", "BBB", "CCC"}));
        state->prefs["link.watchlist"] = c.watchlist;
        state->prefs["link.chain"] = c.chain;
        // An empty string in the table means that the group has no symbol, so no entry is made.
        // The write goes straight into the map without a signal, which is enough because the
        // screen is built afterwards.
        if (*c.group2Before) state->links[2] = c.group2Before;
        // The screen keeps a pointer to the state. Declaring the state first makes it outlive the
        // screen, since locals are destroyed in reverse order; the other tests here keep the same
        // order.
        Shown ws(*state);
        ws->pick(QStringLiteral("BBB"));
        // A missing symbol is turned into an empty string, so "" in the table stands for "none" in
        // each of these columns.
        EXPECT_EQ(ws->state().ownSymbol.value_or(QString()), QString::fromUtf8(c.own));
        EXPECT_EQ(state->linked(0).value_or(QString()), QString::fromUtf8(c.g0));
        EXPECT_EQ(state->linked(2).value_or(QString()), QString::fromUtf8(c.g2));
        EXPECT_EQ(ws->und().value_or(QString()), QString::fromUtf8(c.und));
    }
}

// A group may hold a symbol that no loaded dataset lists. The underlying then falls back to the
// first symbol of the data, and the pane titles name that fallback and not the stray symbol.
TEST_F(Workspace, AStrayGroupSymbolGivesTheFirstSymbol) {
    auto state = stateWith(chain({"AAA", "BBB"}));
    state->links[0] = QStringLiteral("ZZZ");
    Shown ws(*state);
    EXPECT_EQ(ws->und(), QStringLiteral("AAA"));
    EXPECT_EQ(ws->quotePane()->params().title, QString::fromUtf8("Quote · AAA"));
}

TEST_F(Workspace, UnlinkingTheBottomPaneKeepsItsSymbolAndRelinkingFollowsTheGroup) {
    auto state = stateWith(chain({"AAA", "BBB", "CCC"}));
    state->links[0] = QStringLiteral("BBB");
    // Group 3 gets its symbol before the screen exists, so that relinking the bottom pane later
    // has something other than "AAA" and "BBB" to switch to.
    state->links[3] = QStringLiteral("CCC");
    Shown ws(*state);
    EXPECT_EQ(ws->bottomSymbol(), QStringLiteral("BBB"));
    // Calls the handler that the pane was given for link choices. No value means unlinked, which
    // the file stores as -1, because an absent key would read as group 0 again.
    ws->bottomPane()->params().onLink(std::nullopt);
    EXPECT_EQ(state->paneLink(QStringLiteral("chart")), std::nullopt);
    EXPECT_EQ(fileJson()["link.chart"], -1);
    state->setLinked(0, QStringLiteral("AAA"));  // the chain moves on; the bottom pane stays
    settle();
    EXPECT_EQ(ws->und(), QStringLiteral("AAA"));
    EXPECT_EQ(ws->bottomSymbol(), QStringLiteral("BBB"));
    // The pane offers its own symbol list while it is unlinked, since no group decides its symbol
    // then. After relinking the list has to be gone.
    EXPECT_TRUE(ws->bottomPane()->findChild<BqSelect*>(QStringLiteral("chartSymbolSelect")));
    ws->bottomPane()->params().onLink(3);
    // Replaced widgets are deleted later through the event loop, and until then findChild can
    // still return them. Settling first makes the check below see the current children.
    settle();
    EXPECT_EQ(ws->bottomSymbol(), QStringLiteral("CCC"));
    EXPECT_FALSE(ws->bottomPane()->findChild<BqSelect*>(QStringLiteral("chartSymbolSelect")));
}

TEST_F(Workspace, WatchlistHeightFollowsTheNumberOfSymbols) {
    // From one symbol to three the height grows by 80, which is 40 a row. The same step would give
    // 350 for six symbols, but the expected height there is 340.
    for (const auto& [n, h] : std::vector<std::pair<int, int>>{{1, 150}, {3, 230}, {6, 340}}) {
        std::vector<std::string> syms;
        // Builds distinct names "AX", "BX", "CX" and so on, one for each row wanted.
        for (int i = 0; i < n; ++i) syms.push_back(std::string(1, static_cast<char>('A' + i)) + "X");
        auto state = stateWith(chain(syms));
        Shown ws(*state);
        EXPECT_EQ(watchlistHeight(n), h);
        ASSERT_TRUE(ws->watchPane());
        // The table holds unscaled design pixels; bqIntPx turns them into widget pixels, so the
        // check holds at other interface scales too.
        EXPECT_EQ(ws->watchPane()->height(), bqIntPx(h)) << n;
    }
}

TEST_F(Workspace, SplittersClampAndWriteTheFileOnceAtTheRelease) {
    auto state = stateWith(chain({"AAA"}));
    // The analysis pane is off by default. It has to be on before the screen is built, so that its
    // splitter can be dragged.
    state->prefs["workspace.analysisOn"] = true;
    Shown ws(*state);
    struct Case {
        BqSplitter* splitter;
        const char* key;
        int distance;
        double expected;
    };
    // The cases share one screen and run in order, so each starts from the width or height the
    // last one left. Drags of 2000 run into the limits. A negative distance enlarges the analysis
    // and chart panes but shrinks the watchlist. The last case starts at the minimum of 320, and
    // 40 to the left gives 360.
    const Case cases[] = {
        {ws->analysisSplitter(), "workspace.analysis", -2000, 720},
        {ws->analysisSplitter(), "workspace.analysis", 2000, 320},
        {ws->watchSplitter(), "workspace.watchlist", 2000, 420},
        {ws->watchSplitter(), "workspace.watchlist", -2000, 180},
        {ws->chartSplitter(), "workspace.chart", -2000, 640},
        {ws->chartSplitter(), "workspace.chart", 2000, 140},
        {ws->analysisSplitter(), "workspace.analysis", -40, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Taken before the press, so that the comparison after the move shows that dragging alone
        // has written nothing.
        const Json before = fileJson();
        QTest::mousePress(c.splitter, Qt::LeftButton, {}, QPoint(2, 2));
        const QPoint to = c.splitter->vertical() ? QPoint(2, 2 + c.distance) : QPoint(2 + c.distance, 2);
        QMouseEvent e(QEvent::MouseMove, to, c.splitter->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(c.splitter, &e);
        // The map and the pane follow each step; the file waits for the release.
        EXPECT_EQ(state->pane(QString::fromUtf8(c.key), 0), c.expected);
        EXPECT_EQ(fileJson(), before);
        QTest::mouseRelease(c.splitter, Qt::LeftButton, {}, to);
        EXPECT_EQ(fileJson()[c.key], c.expected);
    }
    // The width of the pane follows the last case, and the limit is compared in scaled pixels.
    EXPECT_EQ(ws->analysisPane()->maximumWidth(), bqIntPx(360));
    // A drag in steps keeps its last value.
    dragSplitter(ws->watchSplitter(), 30, 3);
    // The cases left the watchlist at its minimum of 180, so a drag of 30 gives 210. The steps
    // report 10, 20 and 30 from the press; adding them up as separate moves would give 240.
    EXPECT_EQ(fileJson()["workspace.watchlist"], 210.0);
}

TEST_F(Workspace, LayoutsPresetsSavedNamesAndTheDialog) {
    auto state = stateWith(chain({"AAA"}));
    // Two links are set and "link.chart" is left out on purpose: the test later counts the members
    // of a saved layout and expects the absent one to stay absent.
    state->prefs["link.chain"] = 2;
    state->prefs["link.watchlist"] = -1;
    Shown ws(*state);
    // A preset sets the six pane keys and leaves the links.
    ws->applyLayout(QStringLiteral("Chain focus"));
    EXPECT_FALSE(ws->watchOn());
    EXPECT_FALSE(ws->chartOn());
    EXPECT_EQ(state->paneLink(QStringLiteral("chain")), 2);
    EXPECT_EQ(fileJson()["layout"], "Chain focus");
    // The dialog starts empty on a preset.
    BqOverlayLayer* layer = ws->askName([](std::optional<QString>) {});
    auto* field = layer->content()->findChild<BqField*>(QStringLiteral("layoutName"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(layer->content()->width(), bqIntPx(380));
    layer->close();
    // Lets the closing of the layer run to its end before the next dialog or change.
    QApplication::processEvents();
    // A saved layout keeps the links; the name is trimmed and becomes current.
    ws->saveLayoutAs(QStringLiteral("  Mine  "));
    EXPECT_EQ(state->layoutName(), QStringLiteral("Mine"));
    ASSERT_TRUE(state->layout(QStringLiteral("Mine")));
    EXPECT_EQ((*state->layout(QStringLiteral("Mine")))["link.chain"], 2);
    // A full layout has nine members: the six pane keys and the three links of chain, watchlist
    // and chart. The chart link was never set, so eight remain.
    EXPECT_EQ((*state->layout(QStringLiteral("Mine"))).size(), 9u - 1u);  // "link.chart" is absent
    // The name is trimmed before it is tested for being empty. Three spaces therefore save
    // nothing, and the list still holds just "Mine".
    ws->saveLayoutAs(QStringLiteral("   "));
    EXPECT_EQ(state->layoutNames(), QStringList{QStringLiteral("Mine")});
    // With a saved layout current the dialog starts with its name.
    std::optional<QString> answer = QStringLiteral("unset");
    // The answer starts with a text that the dialog cannot return here, so a callback that never
    // ran would differ from one that ran with no value. Dismissing must call it with none.
    layer = ws->askName([&](std::optional<QString> v) { answer = v; });
    field = layer->content()->findChild<BqField*>(QStringLiteral("layoutName"));
    EXPECT_EQ(field->text(), QStringLiteral("Mine"));
    layer->dismiss();
    QApplication::processEvents();
    EXPECT_EQ(answer, std::nullopt);
    // Links move; choosing the saved layout restores them.
    state->setPaneLink(QStringLiteral("chain"), 4);
    // The link was moved to group 4 above without saving the layout again, so the stored 2 has to
    // come back. This is the difference from a preset, which leaves links alone.
    ws->applyLayout(QStringLiteral("Mine"));
    EXPECT_EQ(state->paneLink(QStringLiteral("chain")), 2);
    // "Trader" saved is stored, never listed, and choosing it applies the preset.
    state->setPane(QStringLiteral("workspace.watchlist"), 300);
    // The watchlist was set to 300 just before, so the stored "Trader" differs from the preset of
    // that name. Applying it below gives 228, which proves that the preset wins over the stored
    // copy.
    ws->saveLayoutAs(QStringLiteral("Trader"));
    ws->saveLayoutAs(QStringLiteral("alpha"));
    ws->saveLayoutAs(QStringLiteral("Zed"));
    EXPECT_TRUE(state->layout(QStringLiteral("Trader")));
    // The three presets come first in their fixed order and the saved names follow, sorted by
    // character code, so capitals come before small letters: "Zed" stands before "alpha".
    EXPECT_EQ(layoutChoices(*state), (QStringList{"Trader", "Chain focus", "Analytics", "Mine", "Zed", "alpha"}));
    ws->applyLayout(QStringLiteral("Trader"));
    EXPECT_EQ(state->pane(QStringLiteral("workspace.watchlist"), 0), 228);
    auto* select = ws->toolbar()->findChild<BqSelect*>(QStringLiteral("layoutSelect"));
    ASSERT_TRUE(select);
    EXPECT_EQ(select->value().toString(), QStringLiteral("Trader"));
}

TEST_F(Workspace, KeysTable) {
    // Three times to expiry give the dates 2027-01-15, 2027-02-15 and 2027-03-15, which is enough
    // to test both ends and a step in the middle.
    auto state = stateWith(chain({"AAA"}, {0.1, 0.3, 0.6}));
    Shown ws(*state);
    const QStringList e = ws->expiries();
    ASSERT_EQ(e.size(), 3);
    struct Case {
        const char* text;
        Qt::KeyboardModifiers mods;
        bool handled;
        const char* expiry;  // after the key
        const char* center;
        const char* greekSet;
    };
    // The rows form one sequence on one screen, so each expects the state left by the rows above
    // it. A refused key must leave all three values as they were, which is why the rows with
    // modifiers repeat the earlier ones. Reordering or removing a row changes what the later rows
    // should expect.
    const Case cases[] = {
        {"[", {}, true, "2027-01-15", "chain", "first"},      // on the first expiry: stays
        {"]", {}, true, "2027-02-15", "chain", "first"},
        {"]", {}, true, "2027-03-15", "chain", "first"},
        {"]", {}, true, "2027-03-15", "chain", "first"},      // on the last: stays
        {"[", {}, true, "2027-02-15", "chain", "first"},
        {"3", {}, true, "2027-02-15", "chain", "third"},
        {"s", {}, true, "2027-02-15", "strike", "third"},
        {"C", Qt::ShiftModifier, false, "2027-02-15", "strike", "third"},
        {"c", Qt::ControlModifier, false, "2027-02-15", "strike", "third"},
        {"c", Qt::AltModifier, false, "2027-02-15", "strike", "third"},
        {"p", {}, true, "2027-02-15", "pressure", "third"},
        {"x", {}, false, "2027-02-15", "pressure", "third"},
        {"c", {}, true, "2027-02-15", "chain", "third"},
        {"1", {}, true, "2027-02-15", "chain", "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(int(c.mods)));
        // The result tells whether the screen took the key, so a refused key can pass on to
        // others.
        EXPECT_EQ(press(*ws.screen, QString::fromUtf8(c.text), c.mods), c.handled);
        EXPECT_EQ(ws->state().expiry.value_or(QString()), QString::fromUtf8(c.expiry));
        EXPECT_EQ(ws->state().center, QString::fromUtf8(c.center));
        EXPECT_EQ(ws->state().greekSet, QString::fromUtf8(c.greekSet));
    }
    EXPECT_EQ(ws->centrePane()->params().current, QStringLiteral("chain"));
    // A repeat is not handled.
    EXPECT_FALSE(press(*ws.screen, QStringLiteral("s"), {}, true));
    EXPECT_EQ(ws->state().center, QStringLiteral("chain"));
    // Another route in front: nothing.
    ws->routeIsCurrent = [] { return false; };
    EXPECT_FALSE(press(*ws.screen, QStringLiteral("s")));
    ws->routeIsCurrent = [] { return true; };
}

TEST_F(Workspace, PaneKeysWithAbsentValuesAndTheFile) {
    auto state = stateWith(chain({"AAA"}));
    Shown ws(*state);
    // Nothing is stored yet, so these are the defaults for absent keys: the chart is on and the
    // analysis off. The first press has to switch from that default, not from a stored value.
    EXPECT_TRUE(ws->chartOn());
    EXPECT_FALSE(ws->analysisOn());
    EXPECT_TRUE(press(*ws.screen, QStringLiteral("l")));
    EXPECT_FALSE(ws->chartOn());
    EXPECT_FALSE(ws->bottomPane()->isVisible());
    EXPECT_EQ(fileJson()["workspace.chartOn"], false);
    EXPECT_TRUE(press(*ws.screen, QStringLiteral("l")));
    // Switching back stores an explicit true and does not remove the key, so the file tells a
    // chosen value from a default.
    EXPECT_EQ(fileJson()["workspace.chartOn"], true);
    EXPECT_TRUE(ws->bottomPane()->isVisible());
    EXPECT_TRUE(press(*ws.screen, QStringLiteral("a")));
    EXPECT_TRUE(ws->analysisOn());
    EXPECT_EQ(fileJson()["workspace.analysisOn"], true);
    // The rail stands in for the closed analysis pane, so the two are never visible together in
    // these steps.
    EXPECT_FALSE(ws->rail()->isVisible());
    EXPECT_TRUE(press(*ws.screen, QStringLiteral("a")));
    EXPECT_EQ(fileJson()["workspace.analysisOn"], false);
    EXPECT_TRUE(ws->rail()->isVisible());
    EXPECT_TRUE(press(*ws.screen, QStringLiteral("w")));
    EXPECT_FALSE(ws->watchOn());
    // A hidden watchlist has no pane at all, while the bottom pane above still exists and is
    // merely invisible. Code that uses watchPane() has to expect null.
    EXPECT_FALSE(ws->watchPane());
    // With legs the analysis stays open; its toggle stores false.
    ws->state().legs = {{0, 1}};
    // The legs were written straight into the screen's state, which sends no signal, so the
    // rebuild has to be asked for.
    ws->refresh();
    settle();
    // The stored value is false since the second "a", yet the pane is open: legs win over the
    // stored choice.
    EXPECT_TRUE(ws->analysisOn());
    BqHover* toggle = nullptr;
    // Several toggles share this object name and hidden ones may still be children, so the right
    // one is found by its accessible name and its visibility.
    for (auto* h : ws->toolbar()->findChildren<BqHover*>(QStringLiteral("paneToggle")))
        if (h->accessibleName() == QStringLiteral("Analysis") && h->isVisible()) toggle = h;
    ASSERT_TRUE(toggle);
    // The tooltip goes by what is shown and not by the stored false, so it offers to hide the
    // pane.
    EXPECT_TRUE(toggle->tooltip().startsWith(QStringLiteral("Hide ")));
    EXPECT_EQ(toggle->tooltip(), QStringLiteral("Hide Analysis (a)"));
}

TEST_F(Workspace, KeysReachTheScreenOnlyOutsideFieldsAndDialogs) {
    auto state = stateWith(chain({"AAA"}));
    QWidget window;  // shown on the offscreen platform, so that it can take the focus
    // The window owns both children and deletes them. The state is declared before the window, so
    // it is still there when the screen goes.
    auto* ws = new WorkspaceScreen(QStringLiteral("chain"), state.get(), QStringLiteral("workspace"), &window);
    auto* edit = new QLineEdit(&window);
    window.resize(1300, 800);
    ws->resize(1300, 760);
    edit->move(0, 770);
    window.show();
    QApplication::processEvents();
    // Through the application: a key at its first receiver reaches the workspace.
    QApplication::setActiveWindow(&window);
    ws->setFocus();
    // The key goes to whatever widget has the focus, which may be a child of the screen, or to the
    // window when none has it. This tests the way through the application and not onKey() alone.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, 's');
    EXPECT_EQ(ws->state().center, QStringLiteral("strike"));
    // "c" typed into a field goes to the field.
    QApplication::setActiveWindow(&window);
    edit->setFocus();
    QApplication::processEvents();
    // Focus changes can arrive late, so the test waits up to five seconds. Without the focus on
    // the field the refusals below would prove nothing.
    ASSERT_TRUE(bq::testing::waitFor([&] { return QApplication::focusWidget() == edit; }, 5000));
    {
        QTest::keyClick(edit, 'c');
        EXPECT_EQ(edit->text(), QStringLiteral("c"));
        EXPECT_EQ(ws->state().center, QStringLiteral("strike"));
        QKeyEvent e(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
        // Even a direct call is refused while a text field has the focus, so the rule sits in
        // onKey() itself and does not depend on how the key got there.
        EXPECT_FALSE(ws->onKey(&e));
    }
    // The field has to lose the focus first, or it could be the reason for the refusal below in
    // place of the dialog.
    edit->clearFocus();
    // A dialog over the workspace takes the keys.
    BqOverlayLayer* layer = ws->askName([](std::optional<QString>) {});
    QKeyEvent p(QEvent::KeyPress, Qt::Key_P, Qt::NoModifier, QStringLiteral("p"));
    EXPECT_FALSE(ws->onKey(&p));
    EXPECT_EQ(ws->state().center, QStringLiteral("strike"));
    layer->close();
    QApplication::processEvents();
    // The same event that was refused under the dialog is accepted once the dialog has closed, so
    // nothing but the dialog stood in its way.
    EXPECT_TRUE(ws->onKey(&p));
    EXPECT_EQ(ws->state().center, QStringLiteral("pressure"));
}

TEST_F(Workspace, StartOptionBottom) {
    struct Case {
        const char* value;
        const char* bottom;
        bool chart;
    };
    for (const Case& c : {Case{"smile", "smile", false}, {"other", "other", true}, {"", "", true}}) {
        SCOPED_TRACE(c.value);
        // The option has to be set before the screen is built, and each round builds a new state
        // and screen to read it afresh.
        qputenv("BQ_BOTTOM", c.value);
        auto state = stateWith(chain({"AAA"}));
        Shown ws(*state);
        EXPECT_EQ(ws->state().bottom, QString::fromUtf8(c.bottom));
        EXPECT_EQ(ws->priceChart() != nullptr, c.chart);
        int marked = 0;
        for (auto* b : ws->bottomPane()->tabButtons()) marked += b->isSelected() ? 1 : 0;
        // The option is kept as it stands even when no tab has that name. The pane then falls back
        // to the price chart and marks no tab; "smile" marks exactly one.
        EXPECT_EQ(marked, c.chart ? 0 : 1);
        // Applied once: a tab choice is not undone by later builds.
        ws->bottomPane()->params().onTab(QStringLiteral("term"));
        state->notify();
        EXPECT_EQ(ws->state().bottom, QStringLiteral("term"));
    }
}

TEST_F(Workspace, BodiesChangeOnlyWithTheirKeys) {
    auto state = stateWith(chain({"AAA", "BBB"}));
    Shown ws(*state);
    // The test compares addresses: the same pointer means that the body was kept, with its scroll
    // position and other inner state, and a new one that it was rebuilt.
    QWidget* centre = ws->centrePane()->params().body;
    PriceChartPane* chart = ws->priceChart();
    ASSERT_TRUE(chart);
    state->notify();
    EXPECT_EQ(ws->centrePane()->params().body, centre);
    EXPECT_EQ(ws->priceChart(), chart);
    // A new underlying keeps the chain body and the chart pane (it follows the symbol).
    state->setLinked(0, QStringLiteral("BBB"));
    EXPECT_EQ(ws->centrePane()->params().body, centre);
    EXPECT_EQ(ws->priceChart(), chart);
    // The pane object is the same as before, so it was told of the new symbol and not replaced.
    EXPECT_EQ(chart->symbol(), QStringLiteral("BBB"));
    // In the strike mode the body belongs to one underlying.
    press(*ws.screen, QStringLiteral("s"));
    QWidget* strike = ws->centrePane()->params().body;
    EXPECT_NE(strike, centre);
    state->setLinked(0, QStringLiteral("AAA"));
    EXPECT_NE(ws->centrePane()->params().body, strike);
    // The bodies that other parts provide are honest slots, never the placeholder.
    EXPECT_EQ(ws->centrePane()->params().body->objectName(), QStringLiteral("workspaceSlot"));
    EXPECT_FALSE(ws.screen->findChild<QWidget*>(QStringLiteral("deskPlaceholder")));
    // Leaving the chart tab and coming back makes a new chart pane.
    ws->bottomPane()->params().onTab(QStringLiteral("smile"));
    EXPECT_FALSE(ws->priceChart());
    ws->bottomPane()->params().onTab(QStringLiteral("chart"));
    EXPECT_TRUE(ws->priceChart());
}

TEST_F(Workspace, AStrikeFromTheStrikePlotOpensTheChainAtItsFirstExpiry) {
    // The spot is 100, so both expiries list the strikes 90, 100 and 110, as calls and puts.
    auto d = chain({"AAA"}, {0.1, 0.3});
    // A strike of 95 only in the second expiry.
    bq::data::Quote extra = d->quotes.back();
    // The copied quote is the last one and belongs to the second expiry, so 95 exists on
    // 2027-02-15 alone.
    extra.strike = 95;
    d->quotes.push_back(extra);
    // The computed column runs parallel to the quotes, one value for each, so an added quote needs
    // its own entry.
    d->computed["iv"].push_back(0.2);
    auto state = stateWith(d);
    Shown ws(*state, QStringLiteral("strike"));
    EXPECT_EQ(ws->state().center, QStringLiteral("strike"));
    ws->pickStrike(95);
    EXPECT_EQ(ws->state().center, QStringLiteral("chain"));
    // The screen began on the first expiry, which has no 95. Picking the strike therefore moves
    // the expiry as well as the centre.
    EXPECT_EQ(ws->state().expiry, QStringLiteral("2027-02-15"));
    ws->pickStrike(1234);  // no expiry lists it: the expiry stays
    EXPECT_EQ(ws->state().expiry, QStringLiteral("2027-02-15"));
}

TEST_F(Workspace, IvHistoryReadOncePerUnderlyingAndAFailureGivesNone) {
    // The reader counts its calls through a reference to this local; the fixture's TearDown
    // removes it from the process-wide slot.
    int reads = 0;
    WorkspaceScreen::ivHistoryReader() = [&](AppState&, const QString& u) {
        ++reads;
        if (u == QStringLiteral("BBB")) throw std::runtime_error("The recording is damaged.");
        return IvHistory{{"AAA 1", {0.2, 0.3}}};
    };
    auto state = stateWith(chain({"AAA", "BBB"}));
    Shown ws(*state);
    EXPECT_EQ(ws->state().ivHistory.size(), 1u);
    state->notify();
    // A notification without a change of underlying must not read again, since a read may be slow;
    // the count stays at 1.
    EXPECT_EQ(reads, 1);
    state->setLinked(0, QStringLiteral("BBB"));
    EXPECT_EQ(ws->showing(), QStringLiteral("frame"));
    EXPECT_TRUE(ws->state().ivHistory.empty());
    // The symbol is noted although its read threw, so the empty history belongs to "BBB" and the
    // values of "AAA" are not shown under it.
    EXPECT_EQ(ws->state().ivHistoryFor, QStringLiteral("BBB"));
    EXPECT_EQ(reads, 2);
}

TEST_F(Workspace, AnUnwritableLayoutFileIsANoticeAndTheValueStays) {
    auto state = stateWith(chain({"AAA"}));
    // A folder where the file should be: every write fails.
    ASSERT_TRUE(QDir().mkpath(deskPath(QStringLiteral("layout.json"))));
    Shown ws(*state);
    EXPECT_NO_THROW(press(*ws.screen, QStringLiteral("l")));
    // The write failed, but the choice holds in memory for this session, and the user learns of
    // the failure from a toast.
    EXPECT_FALSE(ws->chartOn());
    EXPECT_EQ(state->prefs["workspace.chartOn"], false);
    EXPECT_FALSE(bqToasts(ws->window()).empty());
    // A drag and a link choice as well.
    state->prefs["workspace.analysisOn"] = true;
    // The preference was written directly into the map, so the screen has to be rebuilt before the
    // analysis splitter can be dragged.
    ws->refresh();
    EXPECT_NO_THROW(dragSplitter(ws->analysisSplitter(), -50));
    // A drag of 50 to the left widens the pane from its default of 380 to 430, well within its
    // limits.
    EXPECT_EQ(state->pane(QStringLiteral("workspace.analysis"), 0), 430);
    EXPECT_NO_THROW(ws->centrePane()->params().onLink(4));
    EXPECT_EQ(state->paneLink(QStringLiteral("chain")), 4);
    EXPECT_EQ(ws->centrePane()->paneColor(), BqTokens::of(ws->centrePane()).links[4]);
    EXPECT_NO_THROW(ws->saveLayoutAs(QStringLiteral("Kept")));
    EXPECT_EQ(state->layoutName(), QStringLiteral("Kept"));
}

TEST_F(Workspace, EmptyStateAndAFailingSample) {
    AppState state;  // no dataset, no engine
    Shown ws(state);
    EXPECT_EQ(ws->showing(), QStringLiteral("empty"));
    // The job folder cannot be made: the sample's run fails after its pricing.
    QFile blocker(deskPath(QStringLiteral("jobs")));
    // Opening for writing creates a plain file named "jobs", so no folder of that name can be made
    // beside it.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The sample is really priced before the failure, hence the limit of two minutes. The failure
    // must end up as text on the page and not as an exception from the task.
    EXPECT_NO_THROW(desk_test::run(ws->openSample(), 120000));
    EXPECT_FALSE(ws->emptyFailure().isEmpty());
    EXPECT_TRUE(ws->emptyFailure().startsWith(QStringLiteral("The sample could not be")));
    bool shown = false;
    // The text has to be on the page and not just in the accessor, so a note with exactly this
    // wording is searched for.
    for (auto* n : ws->emptyPage()->findChildren<Note*>())
        if (n->text() == ws->emptyFailure()) shown = true;
    EXPECT_TRUE(shown);
}

TEST_F(Workspace, SpinnerWhileTheUnderlyingsDatasetIsPriced) {
    auto priced = chain({"AAA"});
    auto pending = chain({"BBB"}, {0.1}, false, "pending.csv");
    // Without computed columns a dataset counts as not priced yet, while the other one keeps its
    // own.
    pending->computed.clear();
    AppState state;
    state.datasets = {pending, priced};
    state.selected = priced;
    // The priced dataset is the selected one, but group 0 names "BBB", which is in the pending
    // one. The spinner shows that the underlying's dataset decides and not the selection.
    state.links[0] = QStringLiteral("BBB");
    Shown ws(state);
    EXPECT_EQ(ws->showing(), QStringLiteral("spinner"));
    pending->computed["iv"] = std::vector<double>(pending->quotes.size(), 0.2);
    // Filling the column changes the dataset without a signal, so the state has to announce it
    // before the screen can leave the spinner.
    state.notify();
    EXPECT_EQ(ws->showing(), QStringLiteral("frame"));
}
