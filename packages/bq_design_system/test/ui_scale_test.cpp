/*
 * Tests how the kit-wide interface scale is stepped, asked for from the keyboard and applied to a
 * screen on show. The scale in force is one shared value, read with bqUiScale(), that a BqUiScale
 * component sets for the widgets below it; the fixture therefore puts it back after each test. Key
 * presses only reach a callback, which here records the scale asked for. The layout tests change
 * the scale of a live screen, build a second one at the new scale and compare the two widget by
 * widget.
 */
#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/shell.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/display.h>
#include <bq_testing/wait.h>

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class UiScale : public ::testing::Test {
protected:
    // loadFonts() returns an empty string on success. The assertion is fatal, so a test body does
    // not run with fallback fonts, whose widths would change the layout.
    void SetUp() override {
        ASSERT_EQ(bq::loadFonts(), QString());
        bqApplyTheme(BqTokens::dark());
    }
    // The scale outlives the widgets of a test, so without this the next test would build its
    // widgets at the last scale set here.
    void TearDown() override { bqSetUiScale(1.0); }
};

TEST_F(UiScale, Steps) {
    struct Case {
        int direction;
        double from, to;
    };
    // A value between two steps counts as the step above it: 1.2 counts as 1.3, so up gives 1.5
    // and down gives 1.15. A value within a small tolerance of a step counts as that step, so
    // 1.1501 goes up to 1.3, not 1.5. Both ends hold: 2.0 stays 2.0 going up and 0.9 stays 0.9
    // going down.
    const std::vector<Case> cases{
        {+1, 1.0, 1.15}, {-1, 0.9, 0.9},  {+1, 2.0, 2.0},  {+1, 1.1501, 1.3}, {+1, 1.2, 1.5},
        {-1, 1.2, 1.15}, {-1, 1.0, 0.9},  {+1, 0.9, 1.0},  {+1, 1.15, 1.3},   {+1, 1.3, 1.5},
        {+1, 1.5, 1.75}, {+1, 1.75, 2.0}, {-1, 2.0, 1.75}, {-1, 1.75, 1.5},   {-1, 1.5, 1.3},
        {-1, 1.3, 1.15}, {-1, 1.15, 1.0}, {-1, 0.95, 0.9}, {+1, 0.95, 1.15},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(bqUiScaleStep(c.direction, c.from), c.to) << c.from << " " << c.direction;
    // Every step up and down from every step.
    const auto& steps = bqUiScaleSteps();
    // The expected index is held at both ends. The index is unsigned, so i - 1 at 0 would wrap
    // round, hence the separate case.
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_DOUBLE_EQ(bqUiScaleStep(+1, steps[i]), steps[std::min(i + 1, steps.size() - 1)]);
        EXPECT_DOUBLE_EQ(bqUiScaleStep(-1, steps[i]), steps[i == 0 ? 0 : i - 1]);
    }
}

TEST_F(UiScale, Keys) {
    QWidget window;
    // The window gets laid out and counts as visible, but nothing appears on the display.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* edit = new QLineEdit;
    std::vector<double> asked;
    auto* scale = new BqUiScale(1.0, edit, [&](double s) { asked.push_back(s); }, &window);
    window.resize(400, 300);
    scale->resize(400, 300);
    window.show();
    edit->setFocus();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        double scale;     // the scale given before the key
        double expected;  // 0: nothing asked, the key reaches the field
    };
    // Control or Meta alone makes a scale key, with Shift or the keypad allowed; adding Alt rules
    // it out. A key at the end of the range still asks: minus at 0.9 asks for 0.9 and is consumed,
    // so it does not fall through to the field.
    const std::vector<Case> cases{
        {Qt::Key_Equal, Qt::ControlModifier, 1.0, 1.15},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 1.0, 1.15},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 1.3, 1.5},
        {Qt::Key_Minus, Qt::ControlModifier, 1.3, 1.15},
        {Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, 0.9, 0.9},
        {Qt::Key_0, Qt::ControlModifier, 1.75, 1.0},
        {Qt::Key_0, Qt::ControlModifier | Qt::KeypadModifier, 1.0, 1.0},
        {Qt::Key_Equal, Qt::MetaModifier, 2.0, 2.0},
        {Qt::Key_Equal, Qt::ControlModifier | Qt::AltModifier, 1.0, 0},
        {Qt::Key_Equal, Qt::NoModifier, 1.0, 0},
        {Qt::Key_A, Qt::ControlModifier, 1.0, 0},
    };
    for (const Case& c : cases) {
        // Each case starts from its own scale, since plus and minus step from the scale last
        // given. The record and the field are emptied too, so that an earlier key cannot satisfy
        // or spoil the checks.
        scale->setScale(c.scale);
        asked.clear();
        edit->clear();
        QTest::keyClick(edit, c.key, c.mods);
        if (c.expected == 0) {
            EXPECT_TRUE(asked.empty()) << c.key;
        } else {
            // Fatal, because the next line reads asked[0], which does not exist if nothing was
            // asked.
            ASSERT_EQ(asked.size(), 1u) << c.key;
            EXPECT_DOUBLE_EQ(asked[0], c.expected) << c.key;
            EXPECT_EQ(edit->text(), QString()) << c.key;  // consumed
        }
    }
    // The handler goes away with the component.
    delete scale;
    asked.clear();
    // This field belongs to the window and not to the component, so it can still receive the key
    // after the delete.
    auto* other = new QLineEdit(&window);
    other->show();
    other->setFocus();
    QTest::keyClick(other, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_TRUE(asked.empty());
}

TEST_F(UiScale, LogicalRoom) {
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* scale = new BqUiScale(1.0004, new QWidget, [](double) {}, &window);
    scale->resize(1000, 800);
    window.resize(1000, 800);
    window.show();
    EXPECT_DOUBLE_EQ(bqUiScale(), 1.0);  // within 0.001 of 1: unscaled
    EXPECT_EQ(scale->logicalSize(), QSizeF(1000, 800));
    // The logical size is the real size divided by the scale: 1000 x 800 at 2.0 leaves room for
    // 500 x 400 unscaled units.
    scale->setScale(2.0);
    EXPECT_DOUBLE_EQ(bqUiScale(), 2.0);
    EXPECT_EQ(scale->logicalSize(), QSizeF(500, 400));
    EXPECT_EQ(scale->child()->geometry(), QRect(0, 0, 1000, 800));  // drawn at full size
}

// A real screen of the kit: the frame around a page of panels, buttons and
// fields.
BqShell* screen() {
    BqShell::Params p;
    p.leading = new BqButton(QStringLiteral("SPY"), [] {}, {.small = true});
    p.statusItems = {new BqStatusItem(QStringLiteral("Connected"), std::nullopt, std::nullopt, BqTone::ok),
                     new BqStatusItem(QStringLiteral("0.4.2"), QStringLiteral("Engine"), std::nullopt, std::nullopt,
                                      true)};
    p.edition = QStringLiteral("Desk");
    p.groups = {BqNavGroup{QStringLiteral("Console"),
                           {{QStringLiteral("data"), QStringLiteral("Data"), BqIcons::data},
                            {QStringLiteral("jobs"), QStringLiteral("Jobs"), BqIcons::jobs}}}};
    p.current = QStringLiteral("jobs");
    p.child = new BqPage({new BqPageHeader(QStringLiteral("Jobs"), QStringLiteral("Console"),
                                           QStringLiteral("Everything that ran"),
                                           {new BqButton(QStringLiteral("New job"), [] {},
                                                         {.kind = BqButtonKind::primary})}),
                          new BqToolbar({new BqButton(QStringLiteral("Filter"), [] {}, {.small = true}),
                                         new BqField(QStringLiteral("Search"))}),
                          new BqPanel(new BqButton(QStringLiteral("Run"), [] {}),
                                      {.title = QStringLiteral("Recent"), .subtitle = QStringLiteral("last 24 hours")})});
    p.crumbs = {QStringLiteral("Console"), QStringLiteral("Jobs")};
    p.actions = {new BqFlexSpacer, new BqIconButton(BqIcons::help, QStringLiteral("Help"), [] {})};
    // The shell has no parent yet; both callers pass it straight to a BqUiScale as its child.
    return new BqShell(std::move(p));
}

// Counts the visible widgets of two screens of the same make whose places
// differ by more than 3 pixels on an edge (margins that add a one-pixel
// border to a scaled value are rescaled as a whole, so a little drift remains
// where such margins add up).
int differingPlaces(QWidget* live, QWidget* fresh) {
    // Entrances still rising are let finish first.
    auto risen = [](QWidget* root) {
        for (auto* r : root->findChildren<BqRise*>())
            if (r->progress() < 1) return false;
        return true;
    };
    // Geometry read during an entrance would differ by timing alone. Negative results keep a
    // failed comparison apart from a count: -2 when the entrances do not end within 3000 ms, -1
    // when the two trees differ in size.
    if (!bq::testing::waitFor([&] { return risen(live) && risen(fresh); }, 3000)) return -2;
    // Widgets are paired by index. This works because both screens come from the same code, so
    // their children are listed in the same order.
    const auto a = live->findChildren<QWidget*>();
    const auto b = fresh->findChildren<QWidget*>();
    if (a.size() != b.size()) return -1;
    auto near = [](const QRect& x, const QRect& y) {
        return std::abs(x.left() - y.left()) <= 3 && std::abs(x.top() - y.top()) <= 3 &&
               std::abs(x.right() - y.right()) <= 3 && std::abs(x.bottom() - y.bottom()) <= 3;
    };
    int differ = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Geometry is relative to the parent, so a panel that moved as a whole counts once and its
        // contents do not. Two hidden widgets match whatever their geometry, but a widget visible
        // on one side only counts as a difference.
        if (a[i]->isVisible() != b[i]->isVisible() || (a[i]->isVisible() && !near(a[i]->geometry(), b[i]->geometry()))) {
            ++differ;
            // Fails the test by itself and names the widget; the returned count alone would not
            // tell which one is off.
            ADD_FAILURE() << a[i]->metaObject()->className() << " live " << a[i]->geometry().x() << ","
                          << a[i]->geometry().y() << " " << a[i]->width() << "x" << a[i]->height() << " fresh "
                          << b[i]->geometry().x() << "," << b[i]->geometry().y() << " " << b[i]->width() << "x"
                          << b[i]->height();
        }
    }
    return differ;
}

// The window owns the component, so both go when a Screen goes; shell is a typed pointer to the
// component's child.
struct Screen {
    QWidget window;
    BqUiScale* scale;
    BqShell* shell;
    explicit Screen(double s) {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        // Arguments are evaluated first, so screen() makes its widgets under the scale in force
        // before this component exists. The scale s reaches them only afterwards.
        scale = new BqUiScale(s, screen(), [](double) {}, &window);
        shell = static_cast<BqShell*>(scale->child());
        window.resize(1500, 700);
        scale->resize(1500, 700);
        window.show();
        // Events are handled first so that an animation started by showing the window has begun
        // and can be finished.
        QCoreApplication::processEvents();
        shell->finishAnimation();
    }
};

// The trial of the kit-wide factor: a screen whose scale changes while it is
// shown must be laid out as the same screen built at the new scale, there and
// back.
TEST_F(UiScale, LiveChangeLaysOutAsAFreshBuild) {
    auto live = std::make_unique<Screen>(1.0);
    EXPECT_EQ(live->shell->mode(), BqShell::Mode::wide);
    live->scale->setScale(1.5);
    QCoreApplication::processEvents();
    live->shell->finishAnimation();
    {
        // Built after the live screen has changed, because both share one scale and can only be
        // compared at the same one. The block ends its life before the scale goes back.
        Screen fresh(1.5);
        EXPECT_EQ(live->shell->mode(), BqShell::Mode::wide);  // 1500 / 1.5 = 1000 logical
        // Sizes follow the scale: the top bar is 40 at scale 1, as checked below, and 40 * 1.5 =
        // 60 here.
        EXPECT_EQ(live->shell->topBar()->height(), 60);
        EXPECT_EQ(live->shell->sidebarWidth(), 318);
        EXPECT_EQ(live->shell->statusBar()->height(), 36);
        EXPECT_EQ(differingPlaces(live->shell, fresh.shell), 0);
    }
    live->scale->setScale(1.0);
    QCoreApplication::processEvents();
    live->shell->finishAnimation();
    bqSetUiScale(1.0);
    Screen fresh(1.0);
    EXPECT_EQ(live->shell->topBar()->height(), 40);
    EXPECT_EQ(differingPlaces(live->shell, fresh.shell), 0);
}

TEST_F(UiScale, NarrowModeFollowsTheLogicalWidth) {
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* scale = new BqUiScale(2.0, screen(), [](double) {}, &window);
    window.resize(1000, 800);
    scale->resize(1000, 800);
    window.show();
    auto* shell = static_cast<BqShell*>(scale->child());
    EXPECT_EQ(shell->mode(), BqShell::Mode::narrow);  // 500 logical
    // The real width stays 1000 and no events are handled in between, so setScale itself must
    // switch the mode: the logical width goes from 500 to 1000.
    scale->setScale(1.0);
    EXPECT_EQ(shell->mode(), BqShell::Mode::wide);
}

}  // namespace
