/*
 * Checks the panes of a workspace: the names of link groups, what a header shows for which
 * options, the callbacks of tabs and of the link menu, the exchange of a pane's body, and the
 * splitter between panes. Panes are built from an options struct, and leaving out a callback also
 * takes away the control that would call it or its response to a tap. The tests then act through
 * the widgets' own methods or mouse events sent straight to them, and collect what the callbacks
 * report in local variables. The fixture leaves the dark theme behind, which the colour checks
 * count on.
 */
#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/panes.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_testing/wait.h>

#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;

// The number widens the painted bar, so that bodies can be told apart. The colour is taken from
// the theme at the time of painting.
class Body : public QWidget {
public:
    explicit Body(int shade = 0) : shade_(shade) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTokens& t = BqTokens::of(this);
        p.fillRect(QRect(12, 12, 120 + shade_, 30), t.raised);
    }

private:
    int shade_;
};

class Panes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    void TearDown() override { bqApplyTheme(BqTokens::dark()); }
};

// The first field is the id, which is matched against the current tab and handed to onTab; the
// second is the label.
std::vector<BqPaneTab> tabs() {
    return {{QStringLiteral("chain"), QStringLiteral("Chain"), BqIcons::ladder},
            {QStringLiteral("greeks"), QStringLiteral("Greeks"), BqIcons::greeks},
            {QStringLiteral("surface"), QStringLiteral("Surface"), BqIcons::surface}};
}

TEST_F(Panes, LinkGroupNamesWrap) {
    struct Case {
        std::optional<int> group;
        QString name, menu, tooltip;
    };
    // The names repeat after six, so 7 is the same as 1 and -1 the same as 5. In C++ -1 % 6 is -1,
    // so a plain remainder would not do for negative groups.
    const std::vector<Case> cases{
        {0, "Blue", "Blue link", "Linked: Blue panes follow the same symbol"},
        {3, "Violet", "Violet link", "Linked: Violet panes follow the same symbol"},
        {5, "Teal", "Teal link", "Linked: Teal panes follow the same symbol"},
        {7, "Green", "Green link", "Linked: Green panes follow the same symbol"},
        {-1, "Teal", "Teal link", "Linked: Teal panes follow the same symbol"},
        {std::nullopt, "", "", "Not linked: this pane keeps its own symbol"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bqLinkTooltip(c.group), c.tooltip);
        // An unlinked pane has a tooltip but no group name or menu text to check.
        if (!c.group) continue;
        EXPECT_EQ(bqLinkName(*c.group), c.name) << *c.group;
        EXPECT_EQ(bqLinkMenuText(*c.group), c.menu) << *c.group;
    }
}

TEST_F(Panes, HeaderContents) {
    {  // one tab: a tab strip, not the title
        // A title is given as well, to show that tabs take precedence over it even when there is
        // just one.
        BqPane pane({.tabs = {tabs()[0]}, .current = QStringLiteral("chain"), .title = QStringLiteral("Ignored"),
                     .body = new Body});
        EXPECT_EQ(pane.tabButtons().size(), 1u);
        EXPECT_EQ(pane.shownTitle(), QString());
        EXPECT_TRUE(pane.tabButtons()[0]->isSelected());
    }
    {  // no tabs, no title: only the chip and the trailing tools
        auto* tool = new BqIconButton(BqIcons::refresh, QStringLiteral("Refresh"), [] {});
        BqPane pane({.link = 1, .onLink = [](std::optional<int>) {}, .trailing = {tool}, .body = new Body});
        EXPECT_TRUE(pane.tabButtons().empty());
        EXPECT_EQ(pane.shownTitle(), QString());
        // The chip is there because onLink is set; a link group alone does not bring it, as the
        // fourth block shows.
        ASSERT_NE(pane.chip(), nullptr);
        EXPECT_EQ(tool->parentWidget(), pane.header());
    }
    {  // a title in capitals
        BqPane pane({.title = QStringLiteral("Positions"), .body = new Body});
        EXPECT_EQ(pane.shownTitle(), QStringLiteral("POSITIONS"));
    }
    {  // no onLink: no chip although linked; the link colour still colours the pane
        BqPane pane({.tabs = tabs(), .current = QStringLiteral("greeks"), .link = 2, .body = new Body});
        EXPECT_EQ(pane.chip(), nullptr);
        EXPECT_EQ(pane.paneColor(), BqTokens::dark().links[2]);
        // Without a link group the pane takes the accent colour. A current id that no tab has is
        // accepted and selects none of them.
        BqPane plain({.tabs = tabs(), .current = QStringLiteral("nothing"), .body = new Body});
        EXPECT_EQ(plain.paneColor(), BqTokens::dark().accent);
        for (auto* b : plain.tabButtons()) EXPECT_FALSE(b->isSelected());
    }
}

TEST_F(Panes, TabsReportTheirId) {
    QStringList got;
    BqPane pane({.tabs = tabs(), .current = QStringLiteral("chain"),
                 .onTab = [&](const QString& id) { got << id; }, .body = new Body});
    pane.tabButtons()[1]->activate();
    pane.tabButtons()[0]->activate();  // the current tab too
    // The inner parentheses keep the preprocessor from splitting the braced list at its comma into
    // further macro arguments.
    EXPECT_EQ(got, (QStringList{QStringLiteral("greeks"), QStringLiteral("chain")}));
    BqPane inert({.tabs = tabs(), .current = QStringLiteral("chain"), .body = new Body});
    // Without onTab the tabs are still shown but do not respond to a tap.
    EXPECT_FALSE(inert.tabButtons()[1]->hasTap());
}

// The menu lists the six groups as entries 0 to 5, followed by the entry that unlinks.
TEST_F(Panes, LinkChipMenu) {
    std::vector<std::optional<int>> got;
    BqLinkChip chip(4, [&](std::optional<int> v) { got.push_back(v); });
    chip.setAttribute(Qt::WA_DontShowOnScreen);
    chip.show();
    EXPECT_EQ(chip.tooltip(), QStringLiteral("Linked: Pink panes follow the same symbol"));
    BqLinkMenu* menu = chip.openMenu();
    ASSERT_NE(menu, nullptr);
    menu->choose(6);  // "Not linked"
    menu = chip.openMenu();
    menu->choose(4);  // its own group again
    // Held by a guarded pointer, because closing may delete the menu; the check below accepts a
    // deleted menu as well as a hidden one.
    QPointer<BqLinkMenu> third = chip.openMenu();
    third->close();  // closed without a choice
    EXPECT_TRUE(third.isNull() || !third->isVisible());
    // Three menus were opened but only two choices made, so closing a menu must not report.
    // Choosing the group already set does report, which gives the 4 below.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::nullopt);
    EXPECT_EQ(got[1], std::optional<int>(4));

    BqLinkChip none(std::nullopt, [](std::optional<int>) {});
    EXPECT_EQ(none.tooltip(), QStringLiteral("Not linked: this pane keeps its own symbol"));
}

TEST_F(Panes, BodiesSwapOrCrossFade) {
    {
        // The pane takes over the body, and this pointer turns null once it has been deleted.
        QPointer<QWidget> first = new Body;
        BqPane pane({.tabs = tabs(), .current = QStringLiteral("chain"), .body = first});
        pane.resize(300, 200);
        pane.setCurrent(QStringLiteral("greeks"), new Body(20));
        // Without crossFade the old body is deleted within setCurrent, so callers must not use it
        // afterwards.
        EXPECT_TRUE(first.isNull());  // at once
        EXPECT_EQ(pane.stateSwitch(), nullptr);
    }
    QWidget host;
    host.setAttribute(Qt::WA_DontShowOnScreen);
    QPointer<QWidget> first = new Body;
    // The host owns this pane and is shown, so the fade can run.
    auto* pane = new BqPane({.tabs = tabs(), .current = QStringLiteral("chain"), .body = first, .crossFade = true},
                            &host);
    pane->resize(300, 200);
    host.show();
    BqStateSwitch* sw = pane->stateSwitch();
    ASSERT_NE(sw, nullptr);
    auto* second = new Body(20);
    pane->setCurrent(QStringLiteral("greeks"), second);
    EXPECT_TRUE(sw->animating());
    // While the fade runs both bodies exist: the old one is listed as leaving and the new one is
    // already the child. The check stops the test before an empty list is indexed.
    ASSERT_EQ(sw->leaving().size(), 1u);
    EXPECT_EQ(sw->leaving()[0], first.data());
    EXPECT_EQ(sw->child(), second);
    // The new body starts a little below its place and ends at 0.
    EXPECT_GT(second->geometry().top(), 0);  // rising into place
    EXPECT_TRUE(bq::testing::waitFor([&] { return !sw->animating(); }, 2000));
    EXPECT_EQ(second->geometry().top(), 0);
    // The old body may be deleted somewhat later than the animation ends, so this is waited for on
    // its own.
    EXPECT_TRUE(bq::testing::waitFor([&] { return first.isNull(); }, 2000));
    // The same key: replaced in place, no animation.
    auto* third = new Body(40);
    // The tab id serves as the key, so a new body under the same id counts as an update and not as
    // a change of state.
    pane->setCurrent(QStringLiteral("greeks"), third);
    EXPECT_FALSE(sw->animating());
    EXPECT_EQ(sw->child(), third);
}

TEST_F(Panes, SplitterReportsMovementsOnly) {
    for (bool vertical : {false, true}) {
        double sum = 0;
        int reports = 0;
        BqSplitter s(vertical, [&](double d) {
            sum += d;
            ++reports;
        });
        s.setAttribute(Qt::WA_DontShowOnScreen);
        // The strip is 5 pixels across, so the start point (2, 2) is in the middle of its
        // thickness.
        s.resize(vertical ? QSize(200, 5) : QSize(5, 200));
        s.show();
        const QPoint start(2, 2);
        QTest::mousePress(&s, Qt::LeftButton, {}, start);
        EXPECT_TRUE(s.dragging());
        // Hides the shared helper of the same name, which sends a move with no button held; a drag
        // needs the left button in the event.
        auto move = [&](QPoint p) {
            QMouseEvent e(QEvent::MouseMove, p, s.mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&s, &e);
        };
        const QPoint step = vertical ? QPoint(0, 30) : QPoint(30, 0);
        const QPoint across = vertical ? QPoint(50, 0) : QPoint(0, 50);  // off the axis: not reported
        move(start + step);
        EXPECT_DOUBLE_EQ(sum, 30);
        move(start + step * 2 + across);
        EXPECT_DOUBLE_EQ(sum, 60);
        // Each report is the movement since the last one: from +60 to -30 is -90 and brings the
        // sum to -30, then +30 back to the start makes it 0. The four reports add up to no net
        // movement.
        move(start - step);
        move(start);
        EXPECT_DOUBLE_EQ(sum, 0);
        EXPECT_EQ(reports, 4);
        QTest::mouseRelease(&s, Qt::LeftButton, {}, start);
        EXPECT_FALSE(s.dragging());
        // The cursor follows the axis of movement, up and down for a vertical splitter.
        EXPECT_EQ(s.cursor().shape(), vertical ? Qt::SplitVCursor : Qt::SplitHCursor);
    }
}

TEST_F(Panes, SplitterReleaseEndsADragOnce) {
    int releases = 0, steps = 0;
    BqSplitter s(false, [&](double) { ++steps; });
    s.setOnRelease([&] { ++releases; });
    s.setAttribute(Qt::WA_DontShowOnScreen);
    s.resize(5, 200);
    s.show();
    QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(2, 2));  // no drag: no release
    EXPECT_EQ(releases, 0);
    QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(2, 2));
    // Each movement reports a step, but the release callback has to wait until the button goes up.
    for (int x : {10, 20, 30}) {
        QMouseEvent e(QEvent::MouseMove, QPoint(x, 2), s.mapToGlobal(QPoint(x, 2)), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(&s, &e);
    }
    EXPECT_EQ(releases, 0);
    QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(30, 2));
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(releases, 1);
    // The drag is already over, so another release must not be reported again.
    QTest::mouseRelease(&s, Qt::RightButton, {}, QPoint(30, 2));
    EXPECT_EQ(releases, 1);
}

TEST_F(Panes, Render) {
    for (bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        QWidget root;
        root.setAutoFillBackground(true);
        auto* row = new QHBoxLayout(&root);
        row->setContentsMargins(8, 8, 8, 8);
        // No spacing, so that the splitter alone separates the two panes.
        row->setSpacing(0);
        row->addWidget(new BqPane({.tabs = tabs(), .current = QStringLiteral("greeks"), .onTab = [](const QString&) {},
                                   .link = 0, .onLink = [](std::optional<int>) {},
                                   .trailing = {new BqIconButton(BqIcons::refresh, QStringLiteral("Refresh"), [] {}, 22)},
                                   .body = new Body}),
                       1);
        // The splitter has no stretch and keeps its own width, while the panes share the rest
        // equally.
        row->addWidget(new BqSplitter(false, [](double) {}));
        // Unlinked but with onLink set, so the image shows a chip without a group next to the
        // linked pane on the left.
        row->addWidget(new BqPane({.title = QStringLiteral("Positions"), .link = std::nullopt,
                                   .onLink = [](std::optional<int>) {}, .body = new Body}),
                       1);
        const QString file = dark ? QStringLiteral("panes_dark.png") : QStringLiteral("panes_light.png");
        EXPECT_TRUE(bq::testing::renderMatchesControl(root, QSize(640, 140), 1.0, control(file),
                                                      QStringLiteral(BQ_TEST_OUT_DIR),
                                                      {.channelDelta = 24, .pixels = 200}));
    }
}

}  // namespace
