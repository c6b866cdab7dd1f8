/*
 * Tests the application frame: how its layout changes with width, what the sidebar, overlay and
 * status bar show, and what it reports to its owner. params() builds one standard set of
 * parameters whose callbacks write into a Calls record; showAt() sizes the frame and settles its
 * animation; rowFor() finds a navigation row by id. The tests activate rows and headers directly,
 * then compare the record, visibility and geometry. The callbacks hold the record by reference, so
 * it is declared before the frame and outlives it.
 */
#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/shell.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/ui_scale.h>
#include <bq_testing/render_check.h>
#include <bq_testing/wait.h>

#include <QDir>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;

// A page that paints one colour.
class Page : public QWidget {
protected:
    // The 16 pixel inset leaves a margin unpainted, so what the frame draws behind the page stays
    // visible in the renders.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect().adjusted(16, 16, -16, -16), BqTokens::of(this).surface);
    }
};

// What the frame reported.
struct Calls {
    // Entries are appended in call order, so a test can check how often a callback ran as well as
    // the value it got.
    QStringList navigated;
    std::vector<bool> collapsed;
    std::vector<QSet<QString>> closed;
    int foot = 0;
};

// Captures calls by reference, so the record must outlive the frame. The widgets are created here
// without a parent and are handed over through the parameters. With statusItems false the list
// stays empty, which is the case without a status bar.
BqShell::Params params(Calls& calls, bool statusItems = true) {
    BqShell::Params p;
    p.leading = new BqButton(QStringLiteral("SPY"), [] {}, {.small = true});
    if (statusItems) {
        // StatusRulesBetweenItemsOnly depends on this order: index 0 carries the tone, index 2 is
        // the spacer and index 3 the clock.
        p.statusItems = {new BqStatusItem(QStringLiteral("Connected"), std::nullopt, QStringLiteral("Service health"),
                                          BqTone::ok),
                         new BqStatusItem(QStringLiteral("0.4.2"), QStringLiteral("Engine"), std::nullopt,
                                          std::nullopt, true),
                         new BqFlexSpacer, new BqStatusItem(QStringLiteral("14:32:05"), std::nullopt, std::nullopt,
                                                            std::nullopt, true)};
    }
    p.edition = QStringLiteral("Desk");
    // The first group has no title, so it gets no header and cannot be closed; headers() holds a
    // null in its place.
    p.groups = {
        BqNavGroup{std::nullopt, {{QStringLiteral(""), QStringLiteral("Overview"), BqIcons::home}}},
        BqNavGroup{QStringLiteral("Console"),
                   {{QStringLiteral("data"), QStringLiteral("Data"), BqIcons::data},
                    {QStringLiteral("jobs"), QStringLiteral("Jobs"), BqIcons::jobs},
                    {QStringLiteral("usage"), QStringLiteral("Usage"), BqIcons::usage}}},
        BqNavGroup{QStringLiteral("Desk"),
                   {{QStringLiteral("workspace"), QStringLiteral("Workspace"), BqIcons::workspace},
                    {QStringLiteral("desk-greeks"), QStringLiteral("Greeks"), BqIcons::greeks}}},
    };
    p.current = QStringLiteral("jobs");
    p.onNavigate = [&calls](const QString& id) { calls.navigated << id; };
    p.child = new Page;
    p.crumbs = {QStringLiteral("Console"), QStringLiteral("Jobs")};
    p.actions = {new BqFlexSpacer, new BqIconButton(BqIcons::help, QStringLiteral("Help"), [] {}),
                 new BqIconButton(BqIcons::moon, QStringLiteral("Theme"), [] {})};
    p.footLinks = {BqFootLink{BqIcons::kbd, QStringLiteral("Shortcuts"), QStringLiteral("?"), [&calls] { ++calls.foot; }}};
    p.collapsed = false;
    p.onCollapsed = [&calls](bool v) { calls.collapsed.push_back(v); };
    // Closed groups are named by title. Desk starts closed, so its two rows are hidden while the
    // sidebar is expanded.
    p.closedGroups = {QStringLiteral("Desk")};
    p.onClosedGroups = [&calls](const QSet<QString>& s) { calls.closed.push_back(s); };
    return p;
}

class Shell : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    // Interface scale and theme outlast a test, so both are put back even when an assertion ended
    // the test early.
    void TearDown() override {
        bqSetUiScale(1.0);
        bqApplyTheme(BqTokens::dark());
    }
};

// Lays the frame out without putting a window on the screen. Finishing the animation at once lets
// the caller check final widths directly. It may be called again on the same frame to take it to
// another width.
void showAt(BqShell& s, int w, int h = 400) {
    s.setAttribute(Qt::WA_DontShowOnScreen);
    s.resize(w, h);
    s.show();
    s.finishAnimation();
}

// Returns the first row with this id, or null if there is none.
BqShellNavRow* rowFor(BqShellSidebar* side, const QString& id) {
    for (auto* r : side->rows())
        if (r->item().id == id) return r;
    return nullptr;
}

// The widths sit on both sides of the two limits: 599 and 600, 899 and 900. The stored preference
// counts in the wide mode, where false gives a 212 pixel sidebar and true gives 44. In the middle
// mode the sidebar is shown collapsed although the preference is false.
TEST_F(Shell, ModeByWidth) {
    struct Case {
        int width;
        bool storedCollapsed;
        BqShell::Mode mode;
        bool shownCollapsed, crumbs, statusBar;
        int sidebar;
    };
    const std::vector<Case> cases{
        {599, false, BqShell::Mode::narrow, false, false, false, 0},
        {600, false, BqShell::Mode::middle, true, false, true, 44},
        {899, false, BqShell::Mode::middle, true, false, true, 44},
        {900, false, BqShell::Mode::wide, false, true, true, 212},
        {900, true, BqShell::Mode::wide, true, true, true, 44},
    };
    for (const Case& c : cases) {
        Calls calls;
        auto p = params(calls);
        p.collapsed = c.storedCollapsed;
        BqShell s(std::move(p));
        showAt(s, c.width);
        EXPECT_EQ(s.mode(), c.mode) << c.width;
        EXPECT_EQ(s.shownCollapsed(), c.shownCollapsed) << c.width;
        EXPECT_EQ(s.crumbsShown(), c.crumbs) << c.width;
        // Both the reported state and the real widget are checked, so a state that never reaches
        // the widget is caught.
        EXPECT_EQ(s.crumbsWidget()->isVisible(), c.crumbs) << c.width;
        EXPECT_EQ(s.statusBarShown(), c.statusBar) << c.width;
        EXPECT_EQ(s.statusBar()->isVisible(), c.statusBar) << c.width;
        EXPECT_EQ(s.sidebarWidth(), c.sidebar) << c.width;
        EXPECT_EQ(s.menuButton()->isVisible(), c.mode == BqShell::Mode::narrow) << c.width;
        EXPECT_EQ(s.brandArea()->isVisible(), c.mode != BqShell::Mode::narrow) << c.width;
        if (c.mode != BqShell::Mode::narrow) {
            EXPECT_EQ(s.brandArea()->width(), c.sidebar) << c.width;
        }
        // The page gets what the bars leave: 40 pixels off the top and 24 off the bottom when the
        // status bar shows. At 900 expanded that is x 212, y 40, 688 by 336; at 599 it is the full
        // width and 360 high.
        EXPECT_EQ(s.params().child->geometry(),
                  QRect(c.sidebar, 40, c.width - c.sidebar, 400 - 40 - (c.statusBar ? 24 : 0)))
            << c.width;
    }
}

TEST_F(Shell, NoStatusItemsNoStatusBar) {
    Calls calls;
    BqShell s(params(calls, false));
    // One width from each mode, narrow, middle and wide, on the same frame.
    for (int w : {500, 700, 1200}) {
        showAt(s, w);
        EXPECT_FALSE(s.statusBar()->isVisible()) << w;
    }
}

// The label and the mirrored state follow what is shown, while the reported value comes from the
// stored preference. At 700 the two differ: the sidebar is shown collapsed, the preference is
// false, and activating the toggle reports true.
TEST_F(Shell, ToggleReportsTheNegatedPreference) {
    Calls calls;
    BqShell s(params(calls));
    showAt(s, 700);  // shown collapsed although the preference is expanded
    BqShellFootRow* toggle = s.sidebar()->toggleRow();
    EXPECT_EQ(toggle->label(), QStringLiteral("Expand"));
    EXPECT_TRUE(toggle->mirrored());
    EXPECT_EQ(toggle->hint(), std::optional<QString>(QStringLiteral("Ctrl+B")));
    EXPECT_EQ(toggle->tooltip(), QStringLiteral("Expand (Ctrl+B)"));
    toggle->activate();
    ASSERT_EQ(calls.collapsed.size(), 1u);
    EXPECT_TRUE(calls.collapsed[0]);  // !stored, not !shown
    // At 700 the width alone decides, so storing true changes nothing visible. At 1000 the stored
    // value takes over, and the label still reads Expand.
    s.setCollapsed(true);
    EXPECT_TRUE(s.shownCollapsed());  // still collapsed at this width
    showAt(s, 1000);
    EXPECT_EQ(s.sidebar()->toggleRow()->label(), QStringLiteral("Expand"));
    s.setCollapsed(false);
    s.finishAnimation();
    EXPECT_EQ(s.sidebar()->toggleRow()->label(), QStringLiteral("Collapse"));
    EXPECT_FALSE(s.sidebar()->toggleRow()->mirrored());
    EXPECT_EQ(s.sidebarWidth(), 212);
}

TEST_F(Shell, ClosedGroupsAreReportedAsANewSet) {
    Calls calls;
    auto p = params(calls);
    // Copied before p is moved into the frame, so the set can be compared later.
    const QSet<QString> given = p.closedGroups;
    BqShell s(std::move(p));
    showAt(s, 1000);
    auto headers = s.sidebar()->headers();
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0], nullptr);  // no title, no header
    EXPECT_TRUE(headers[1]->isOpen());
    EXPECT_FALSE(headers[2]->isOpen());
    EXPECT_DOUBLE_EQ(headers[2]->turn(), -0.25);
    EXPECT_FALSE(rowFor(s.sidebar(), QStringLiteral("workspace"))->isVisible());
    EXPECT_TRUE(rowFor(s.sidebar(), QStringLiteral("data"))->isVisible());

    // Each report is worked out from the set the frame was given, not from the previous report.
    // Starting from Desk, toggling Console reports Desk and Console; toggling Desk then reports an
    // empty set, not Console alone.
    headers[1]->activate();
    headers[2]->activate();
    ASSERT_EQ(calls.closed.size(), 2u);
    EXPECT_EQ(calls.closed[0], (QSet<QString>{QStringLiteral("Desk"), QStringLiteral("Console")}));
    EXPECT_EQ(calls.closed[1], QSet<QString>{});
    EXPECT_EQ(s.params().closedGroups, given);  // never changed by the frame

    // The owner passes the new set back, and only then do the rows of Console hide. The rows
    // change at once while the header's turn is animated, hence the wait below.
    s.setClosedGroups(calls.closed[0]);
    EXPECT_FALSE(rowFor(s.sidebar(), QStringLiteral("data"))->isVisible());
    EXPECT_TRUE(rowFor(s.sidebar(), QStringLiteral(""))->isVisible());  // untitled group always shown
    EXPECT_TRUE(bq::testing::waitFor([&] { return headers[1]->turn() == -0.25; }, 2000));
}

// The parameters still list Desk as closed, yet its rows must be visible too: without headers
// nobody could open the group again.
TEST_F(Shell, CollapsedSidebarShowsEveryRowWithTooltipsAndRules) {
    Calls calls;
    auto p = params(calls);
    p.collapsed = true;
    BqShell s(std::move(p));
    showAt(s, 1000);
    for (auto* h : s.sidebar()->headers())
        if (h) {
            EXPECT_FALSE(h->isVisible());
        }
    for (auto* r : s.sidebar()->rows()) {
        EXPECT_TRUE(r->isVisible()) << r->item().id.toStdString();
        EXPECT_TRUE(r->isCollapsed());
        // A collapsed row names itself through its tooltip; once expanded the tooltip is empty
        // again, as checked at the end.
        EXPECT_EQ(r->tooltip(), r->item().label);
    }
    EXPECT_EQ(s.sidebar()->content()->width(), 44);
    EXPECT_EQ(s.sidebar()->footRows()[0]->tooltip(), QStringLiteral("Shortcuts (?)"));
    s.setCollapsed(false);
    s.finishAnimation();
    EXPECT_EQ(rowFor(s.sidebar(), QStringLiteral("data"))->tooltip(), QString());
}

TEST_F(Shell, SelectionFollowsCurrent) {
    Calls calls;
    BqShell s(params(calls));
    showAt(s, 1000);
    EXPECT_TRUE(rowFor(s.sidebar(), QStringLiteral("jobs"))->isSelected());
    // An id that matches no row is accepted and leaves nothing selected.
    s.setCurrent(QStringLiteral("nowhere"));
    for (auto* r : s.sidebar()->rows()) EXPECT_FALSE(r->isSelected());
    rowFor(s.sidebar(), QStringLiteral("data"))->activate();
    EXPECT_EQ(calls.navigated, QStringList{QStringLiteral("data")});
}

// No finishAnimation() after the change, so the box is still shrinking from 212. Falling below 200
// shows that it has started to move, while the content must already be laid out at 44.
TEST_F(Shell, SidebarContentKeepsItsTargetWidthWhileAnimating) {
    Calls calls;
    BqShell s(params(calls));
    showAt(s, 1000);
    s.setCollapsed(true);
    // Mid-animation: the box is between the widths, the content is at the target.
    ASSERT_TRUE(bq::testing::waitFor([&] { return s.sidebarWidth() < 200; }, 2000));
    EXPECT_EQ(s.sidebar()->content()->width(), 44);
    EXPECT_EQ(s.sidebarTarget(), 44);
    EXPECT_TRUE(bq::testing::waitFor([&] { return s.sidebarWidth() == 44; }, 2000));
    EXPECT_EQ(s.brandArea()->width(), 44);
}

// In the narrow mode the docked sidebar is hidden and a separate overlay sidebar is made on
// demand. It is always expanded here, and its height of 360 is the 400 of the frame less the 40
// pixel top bar, as there is no status bar.
TEST_F(Shell, NarrowOverlay) {
    Calls calls;
    BqShell s(params(calls));
    showAt(s, 500);
    EXPECT_FALSE(s.sidebar()->isVisible());
    EXPECT_EQ(s.overlaySidebar(), nullptr);
    static_cast<BqHover*>(s.menuButton())->activate();
    ASSERT_NE(s.overlaySidebar(), nullptr);
    EXPECT_TRUE(s.overlaySidebar()->hasHeader());
    EXPECT_FALSE(s.overlaySidebar()->collapsed());
    EXPECT_EQ(s.overlaySidebar()->geometry(), QRect(0, 40, 212, 360));
    EXPECT_EQ(s.barrier()->geometry(), QRect(0, 40, 500, 360));  // the top bar is not covered

    s.overlaySidebar()->footRows()[0]->activate();  // a foot link keeps it open
    EXPECT_EQ(calls.foot, 1);
    EXPECT_TRUE(s.overlayOpen());

    // Unlike a foot link, a navigation row closes the overlay after reporting the id.
    rowFor(s.overlaySidebar(), QStringLiteral("usage"))->activate();
    EXPECT_EQ(calls.navigated, QStringList{QStringLiteral("usage")});
    EXPECT_FALSE(s.overlayOpen());
    EXPECT_FALSE(s.barrier()->isVisible());

    s.openOverlay();
    // The point is relative to the barrier; x 400 lies right of the 212 pixel overlay, so the
    // click reaches the barrier itself.
    QTest::mouseClick(s.barrier(), Qt::LeftButton, {}, QPoint(400, 100));
    EXPECT_FALSE(s.overlayOpen());

    // An open overlay survives a trip to a wide frame.
    s.openOverlay();
    // Going wide removes the overlay widget but keeps the open state, from which the overlay is
    // built again on the way back.
    showAt(s, 1000);
    EXPECT_EQ(s.overlaySidebar(), nullptr);
    EXPECT_TRUE(s.overlayOpen());
    showAt(s, 500);
    EXPECT_NE(s.overlaySidebar(), nullptr);
}

TEST_F(Shell, StatusRulesBetweenItemsOnly) {
    // Items: dot item, labelled item, spacer, clock: one rule (between the
    // first two); none after the spacer.
    Calls calls;
    BqShell s(params(calls));
    showAt(s, 1000);
    int rules = 0;
    // Whatever is neither an item nor a spacer counts as a rule. The search stays with direct
    // children, because widgets inside the items would be counted as well.
    for (auto* w : s.statusBar()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!qobject_cast<BqStatusItem*>(w) && !qobject_cast<BqFlexSpacer*>(w)) ++rules;
    EXPECT_EQ(rules, 1);
    const auto items = s.params().statusItems;
    // QRect::right() is the last column inside the rectangle, which accounts for the 1; the
    // expected value is 987.
    EXPECT_EQ(items[3]->geometry().right(), 1000 - 1 - 4 - 8);  // after the spacer, at the right end
    auto* first = static_cast<BqStatusItem*>(items[0]);
    EXPECT_NE(first->dot(), nullptr);
    EXPECT_EQ(first->tooltip(), QStringLiteral("Service health"));
    EXPECT_FALSE(first->hasTap());
}

TEST_F(Shell, ReplacedWidgetsAreDeleted) {
    Calls calls;
    auto p = params(calls);
    // Passed as a copy, not moved, because p is used again to build the second set.
    BqShell s(p);
    showAt(s, 1000);
    // QPointer turns null when the widget is destroyed, so it can be tested after the deletion
    // where a plain pointer could not.
    QPointer<QWidget> oldChild = p.child;
    // Differs from p in the page alone. The other widgets come back with the same pointers, so
    // setParams() must delete the old page and keep those alive; the leading button stands for
    // them below.
    auto next = p;
    next.child = new Page;
    s.setParams(next);
    EXPECT_TRUE(oldChild.isNull());
    EXPECT_EQ(s.params().child->parentWidget(), &s);
    EXPECT_NE(p.leading, nullptr);
    EXPECT_EQ(s.params().leading->parentWidget(), s.topBar());
}

TEST_F(Shell, RenderModesAndSchemes) {
    struct Case {
        QString name;
        QSize size;
        bool collapsed, overlay;
    };
    const std::vector<Case> cases{{QStringLiteral("narrow"), {520, 340}, false, true},
                                  {QStringLiteral("middle"), {760, 340}, false, false},
                                  {QStringLiteral("wide"), {1040, 340}, false, false}};
    for (bool dark : {true, false}) {
        // The theme is applied before the frame is built, and a fresh frame is made for each size,
        // so no state carries over between images.
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        for (const Case& c : cases) {
            Calls calls;
            BqShell s(params(calls));
            s.resize(c.size);
            // Opened before the first render, so the narrow control shows the overlay.
            if (c.overlay) s.openOverlay();
            // Gives six controls, from shell_narrow_dark.png to shell_wide_light.png.
            const QString file = QStringLiteral("shell_%1_%2.png").arg(c.name, dark ? "dark" : "light");
            EXPECT_TRUE(bq::testing::renderMatchesControl(s, c.size, 1.0, control(file),
                                                          QStringLiteral(BQ_TEST_OUT_DIR),
                                                          {.channelDelta = 24, .pixels = 300}))
                << file.toStdString();
        }
    }
}

}  // namespace
