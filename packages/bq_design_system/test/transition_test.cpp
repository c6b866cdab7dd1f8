/*
 * Drives BqTransition animations and checks what controls and dialogs show at the start, midway
 * and once settled. Widgets sit in a window that counts as shown, because a hidden owner takes its
 * target at once and nothing would move. Where a value midway matters, the test pauses the
 * transition and sets its time by hand, so the result does not hang on the clock; a few tests let
 * it run and wait. Further tests cover how tabs scroll and how a light scope keeps its input
 * colours under a dark theme. The fixture applies the dark theme before and after each test.
 */
#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/transition.h>
#include <bq_testing/wait.h>

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

namespace {

void hoverOn(QWidget* w) {
    // Hover is simulated by a direct event, so the position of the real pointer plays no part.
    // sendEvent() delivers before it returns, which lets the event live on the stack.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(w, &enter);
}

// A shown (off-screen) window holding one widget at a fixed size.
struct Host {
    // The child is given its parent before show(), since a child added to a visible window stays
    // hidden until shown itself. The window then owns the child and deletes it, so pass one made
    // with new and do not use it after the Host is gone.
    explicit Host(QWidget* child, QSize size) {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        child->setParent(&window);
        child->setGeometry(QRect(QPoint(0, 0), size));
        window.resize(size);
        window.show();
        // Lets pending show and layout events arrive before the test looks at the widget.
        QCoreApplication::processEvents();
    }
    QWidget window;
};

std::vector<BqTransition*> running(QWidget* root) {
    std::vector<BqTransition*> out;
    // Searches the whole tree below root. Paused and stopped transitions are left out, so one that
    // holdAt() has paused is no longer listed.
    for (auto* t : root->findChildren<BqTransition*>())
        if (t->state() == QAbstractAnimation::Running) out.push_back(t);
    return out;
}

// Holds every running transition under root at a time (ms from its start).
void holdAt(QWidget* root, int ms) {
    for (auto* t : running(root)) {
        // Pausing first keeps the clock from moving the transition on after its time is set. A
        // time at or beyond the duration is cut to the duration, and reaching that makes Qt stop
        // the animation and emit finished.
        t->pause();
        t->setCurrentTime(std::min(ms, t->duration()));
    }
}

class Transitions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(bq::loadFonts(), QString());
        // The expected colours are read from the dark set, so each test has to start with it
        // applied.
        bqApplyTheme(BqTokens::dark());
    }
    // Tests that switch the theme need no clean-up of their own: this runs even after a failed
    // ASSERT.
    void TearDown() override { bqApplyTheme(BqTokens::dark()); }
};

TEST_F(Transitions, ColourMovesFromTheOldValueToTheTarget) {
    auto* owner = new QWidget;
    Host host(owner, QSize(20, 20));
    // Declared after the host, so it is destroyed before the window deletes its owner.
    BqTransition fade(owner, 90);
    const QColor from(0x10, 0x20, 0x30), to(0x50, 0x60, 0x70);
    EXPECT_EQ(fade.follow(from), from);  // the first target is taken at once
    EXPECT_TRUE(fade.settled());
    QSignalSpy steps(&fade, &BqTransition::progressed);
    // follow() does two jobs: it sets the target and returns the colour to paint now, which is
    // still the old one when a change has just begun.
    EXPECT_EQ(fade.follow(to), from);  // a new one starts from the shown value
    EXPECT_EQ(fade.state(), QAbstractAnimation::Running);
    EXPECT_EQ(fade.follow(to), from);  // the same target again does not restart it
    fade.pause();
    // Half of 90 ms gives a progress of 0.5, so time maps to progress in a straight line here.
    fade.setCurrentTime(45);
    EXPECT_DOUBLE_EQ(fade.progress(), 0.5);
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_DOUBLE_EQ(steps.last().at(0).toDouble(), 0.5);
    const QColor mid = fade.follow(to);
    // Halfway from 0x10 to 0x50 is 0x30; the tolerance of 1 allows for rounding.
    EXPECT_NEAR(mid.red(), 0x30, 1);
    EXPECT_NEAR(mid.green(), 0x40, 1);
    EXPECT_NEAR(mid.blue(), 0x50, 1);
    QSignalSpy finished(&fade, &QAbstractAnimation::finished);
    // Reaching the duration ends even a paused animation, which is what emits finished.
    fade.setCurrentTime(90);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(fade.follow(to), to);
    EXPECT_TRUE(fade.settled());
    EXPECT_DOUBLE_EQ(fade.progress(), 1.0);
}

TEST_F(Transitions, EndsOnTheExactTargetAndTurnsBackMidway) {
    auto* owner = new QWidget;
    Host host(owner, QSize(20, 20));
    BqTransition fade(owner, 120);
    QColor target = BqTokens::dark().accent;
    // 0.55 * 255 is 140.25, between two 8-bit steps, so a colour passed through 8-bit channels
    // would fail the exact comparisons at the end.
    target.setAlphaF(0.55f);  // finer than 8 bits a channel
    fade.follow(QColor(0, 0, 0, 0));
    fade.follow(target);
    fade.pause();
    fade.setCurrentTime(60);
    // Turning back starts from the shown value, not from either end.
    const QColor half = fade.shown().value<QColor>();
    EXPECT_EQ(fade.follow(QColor(0, 0, 0, 0)), half);
    // Jumps to the latest target, here the transparent one, without running the remaining time.
    fade.settle();
    EXPECT_EQ(fade.shown().value<QColor>(), QColor(0, 0, 0, 0));
    fade.follow(target);
    // This time the transition runs on the real clock, to show that it also lands on the exact
    // target without help.
    ASSERT_TRUE(bq::testing::waitFor([&] { return fade.settled(); }, 2000));
    EXPECT_EQ(fade.shown().value<QColor>(), target);
    EXPECT_EQ(fade.shown().value<QColor>().alphaF(), target.alphaF());
}

// The start is transparent black. Mixing the channels directly would give a red of 0x78 at half
// time, a dark smear; instead the colour is the target's throughout and the alpha alone moves from
// 0 to 0.5.
TEST_F(Transitions, FadesFromTransparentWithoutPassingThroughBlack) {
    auto* owner = new QWidget;
    Host host(owner, QSize(20, 20));
    BqTransition fade(owner, 90);
    const QColor hover(0xF0, 0xE0, 0xD0);
    fade.follow(QColor(0, 0, 0, 0));
    fade.follow(hover);
    fade.pause();
    fade.setCurrentTime(45);
    const QColor mid = fade.shown().value<QColor>();
    EXPECT_NEAR(mid.alphaF(), 0.5, 0.01);
    EXPECT_NEAR(mid.red(), 0xF0, 1);
    EXPECT_NEAR(mid.green(), 0xE0, 1);
    EXPECT_NEAR(mid.blue(), 0xD0, 1);
}

TEST_F(Transitions, HiddenOwnersAndSchemeSwitchesTakeTheTargetAtOnce) {
    QWidget hidden;
    BqTransition a(&hidden, 90);
    a.follow(QColor(Qt::red));
    // The owner has not been shown, so there is no visible old colour to move away from.
    EXPECT_EQ(a.follow(QColor(Qt::blue)), QColor(Qt::blue));
    EXPECT_NE(a.state(), QAbstractAnimation::Running);

    auto* owner = new QWidget;
    Host host(owner, QSize(20, 20));
    BqTransition b(owner, 90);
    b.follow(QColor(Qt::red));
    // A theme switch reaches widgets as a palette change. It lets one target through without
    // animation, so that controls do not fade from one scheme to the other.
    QEvent change(QEvent::PaletteChange);
    QApplication::sendEvent(owner, &change);
    EXPECT_EQ(b.follow(QColor(Qt::blue)), QColor(Qt::blue));
    // After that first target, changes animate again.
    EXPECT_EQ(b.follow(QColor(Qt::green)), QColor(Qt::blue));
    EXPECT_EQ(b.state(), QAbstractAnimation::Running);
}

// Each animated control: a change of state starts from the old picture, runs
// for the control's time and ends in exactly the picture of a control built
// in the new state.
struct ControlCase {
    const char* name;
    QSize size;
    QPoint probe;  // a pixel of the animated fill, away from text
    // The duration in ms that each transition started by the change must have.
    int ms;
    std::function<QWidget*(bool changed)> make;  // built before or after the change
    std::function<void(QWidget*)> change;          // the change on the shown control
    bool interaction;  // the change is hover or press, made on the control built after too
};

std::vector<ControlCase> controlCases() {
    using Row = BqChoiceRow;
    // The lambdas below copy this list because they are called after the function has returned.
    // Both rows of choices start on value 2 and change to 1, so their probe pixels lie near the
    // left edge, where the first entry is.
    const std::vector<BqChoice> three = {{1, QStringLiteral("Calls")}, {2, QStringLiteral("Puts")}, {3, QStringLiteral("Both")}};
    return {
        {"button hover", QSize(80, 26), QPoint(4, 13), 90,
         [](bool) -> QWidget* { return new BqButton(QStringLiteral("Run"), [] {}); },
         [](QWidget* w) { hoverOn(w); }, true},
        {"primary press", QSize(80, 28), QPoint(4, 26), 90,
         [](bool) -> QWidget* { return new BqButton(QStringLiteral("Run"), [] {}, {.kind = BqButtonKind::primary}); },
         [](QWidget* w) {
             // The pointer has to be over the button before it is pressed. No release follows, so
             // the button stays pressed while the pictures are taken.
             hoverOn(w);
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                               Qt::NoModifier);
             QApplication::sendEvent(w, &press);
         }, true},
        {"check", QSize(70, 18), QPoint(2, 9), 90,
         [](bool changed) -> QWidget* { return new BqCheck(changed, [](bool) {}, QStringLiteral("On")); },
         [](QWidget* w) { static_cast<BqCheck*>(w)->setValue(true); }, false},
        {"segmented", QSize(140, 24), QPoint(5, 12), 120,
         [three](bool changed) -> QWidget* { return new BqSegmented(three, changed ? 1 : 2, [](QVariant) {}); },
         [](QWidget* w) { static_cast<Row*>(w)->setValue(1); }, false},
        {"tabs", QSize(240, 30), QPoint(3, 28), 120,
         [three](bool changed) -> QWidget* { return new BqTabs(three, changed ? 1 : 2, [](QVariant) {}); },
         [](QWidget* w) { static_cast<Row*>(w)->setValue(1); }, false},
    };
}

// Takes four pictures: before the change, right after it, at the end of the transitions, and of a
// second control that starts in the new state. The second must match the first at the probe pixel,
// and the last two must match in full.
TEST_F(Transitions, ControlsAnimateTheirColoursAndSettleOnTheirPicture) {
    for (const ControlCase& c : controlCases()) {
        SCOPED_TRACE(c.name);
        QWidget* before = c.make(false);
        Host hostBefore(before, c.size);
        const QImage old = before->grab().toImage();
        c.change(before);
        // The picture is taken before running() is asked, so a transition that begins while
        // painting is found too.
        const QImage start = before->grab().toImage();
        EXPECT_EQ(start.pixelColor(c.probe), old.pixelColor(c.probe));
        const auto moving = running(before);
        ASSERT_FALSE(moving.empty());
        std::set<int> times;
        for (auto* t : moving) times.insert(t->duration());
        // The set folds equal durations together, so one element means that they all agree.
        EXPECT_EQ(times, std::set<int>{c.ms});

        holdAt(before, c.ms);
        EXPECT_TRUE(running(before).empty());
        const QImage end = before->grab().toImage();

        QWidget* after = c.make(true);
        // Hover and press cannot be passed to the constructor, so they are sent here, before the
        // control is shown and while there is no old picture to fade from.
        if (c.interaction) c.change(after);
        Host hostAfter(after, c.size);
        const QImage settled = after->grab().toImage();
        EXPECT_EQ(end, settled);
        // Without this, a control that ignored the change could pass the comparisons of pictures.
        EXPECT_NE(end.pixelColor(c.probe), old.pixelColor(c.probe));
    }
}

TEST_F(Transitions, ButtonFillIsHalfWayAtHalfTime) {
    auto* b = new BqButton(QStringLiteral("Run"), [] {});
    Host host(b, QSize(80, 26));
    hoverOn(b);
    // Paints once after the hover so that the fill has its new target before the time is set.
    b->grab();
    holdAt(b, 45);
    const QColor mid = b->grab().toImage().pixelColor(4, 13);
    const QColor from = BqTokens::dark().surface, to = BqTokens::dark().hover;
    // An average can end in .5 and the painted channel is rounded, hence 1.5 and not 1.
    EXPECT_NEAR(mid.red(), (from.red() + to.red()) / 2.0, 1.5);
    EXPECT_NEAR(mid.green(), (from.green() + to.green()) / 2.0, 1.5);
    EXPECT_NEAR(mid.blue(), (from.blue() + to.blue()) / 2.0, 1.5);
}

// --- Dialog entrance --------------------------------------------------------

class Entrance : public Transitions {
protected:
    void SetUp() override {
        // This override replaces the base version, so the fonts and the theme depend on calling
        // it.
        Transitions::SetUp();
        window.resize(600, 400);
        window.setAttribute(Qt::WA_DontShowOnScreen);
        // The window must be shown, because dialogs in a hidden one appear at once without an
        // entrance.
        window.show();
    }
    QWidget window;
};

TEST_F(Entrance, ConfirmFadesInOverADeceleratingTenthOfASecond) {
    // Optional, so that no answer yet can be told from an answer of false: an empty value does not
    // equal false.
    std::optional<bool> got;
    BqOverlayLayer* layer = bqConfirm(&window, QStringLiteral("Delete job?"), QStringLiteral("It cannot be undone."),
                                      QStringLiteral("Delete"), [&](bool v) { got = v; });
    BqTransition* in = layer->entrance();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->duration(), 100);
    EXPECT_EQ(in->easingCurve().type(), QEasingCurve::OutQuad);
    EXPECT_EQ(layer->shownFraction(), 0.0);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(layer->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->opacity(), 0.0);
    in->pause();
    in->setCurrentTime(50);
    // OutQuad gives 1 - (1 - 0.5)^2 = 0.75 at half time.
    EXPECT_DOUBLE_EQ(layer->shownFraction(), 0.75);  // decelerating: three quarters in at half time
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.75);
    // The full time ends the entrance and the layer drops its effect, so the effect pointer must
    // not be used from here on.
    in->setCurrentTime(100);
    EXPECT_EQ(layer->shownFraction(), 1.0);
    // The settled layer paints without an effect, as before.
    EXPECT_EQ(layer->graphicsEffect(), nullptr);
    // Dismissing counts as declining: the callback gets false.
    layer->dismiss();
    EXPECT_EQ(got, false);
}

TEST_F(Entrance, KeysWorkWhileEnteringAndTheEntranceFinishesByItself) {
    std::optional<bool> got;
    BqOverlayLayer* layer =
        bqConfirm(&window, QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("OK"), [&](bool v) { got = v; });
    EXPECT_LT(layer->shownFraction(), 1.0);
    EXPECT_TRUE(bq::testing::waitFor([&] { return layer->shownFraction() == 1.0; }, 2000));
    EXPECT_EQ(layer->graphicsEffect(), nullptr);

    BqOverlayLayer* second =
        bqConfirm(&window, QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("OK"), [&](bool v) { got = v; });
    EXPECT_LT(second->shownFraction(), 1.0);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape is sent while the second dialog is still fading in; the entrance must not hold up its
    // answer.
    QApplication::sendEvent(second, &esc);
    EXPECT_EQ(got, false);
    // Both dialogs write to the same variable. Without the reset, the false left by the second
    // would pass for the answer of the first.
    got.reset();
    layer->dismiss();
    EXPECT_EQ(got, false);
}

TEST_F(Entrance, OnlyDialogsEnterAndAHiddenWindowShowsThemAtOnce) {
    // Pushed without a barrier and not centred, the layer has no entrance and counts as fully
    // shown from the start. The same push with default options, below, does get one.
    auto* plain = BqOverlayStack::of(&window)->push(new QWidget, {.barrier = false, .centred = false});
    EXPECT_EQ(plain->entrance(), nullptr);
    EXPECT_EQ(plain->shownFraction(), 1.0);
    plain->close();
    auto* dialog = BqOverlayStack::of(&window)->push(new QWidget);
    ASSERT_NE(dialog->entrance(), nullptr);
    dialog->close();

    QWidget hidden;
    hidden.resize(300, 200);
    auto* layer = bqConfirm(&hidden, QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("OK"), [](bool) {});
    EXPECT_EQ(layer->shownFraction(), 1.0);
    EXPECT_EQ(layer->graphicsEffect(), nullptr);
}

// --- Tabs scrolling -----------------------------------------------------------

std::vector<BqChoice> manyTabs() {
    std::vector<BqChoice> out;
    // Value and position are the same number, so setValue(7) selects entries()[7].
    for (int i = 0; i < 8; ++i) out.push_back({i, QStringLiteral("Tab number %1").arg(i)});
    return out;
}

bool inView(const BqChoiceRow& row, int index) {
    // The geometry is relative to the row and so shifts as the row scrolls. QRect::right() is the
    // last pixel inside, so in a row 200 wide a right of 199 is still fully in view.
    const QRect g = row.entries()[static_cast<size_t>(index)]->geometry();
    return g.left() >= 0 && g.right() < row.width();
}

TEST_F(Transitions, TabsScrollTheSelectedTabIntoView) {
    auto* tabs = new BqTabs(manyTabs(), 0, [](QVariant) {});
    Host host(tabs, QSize(200, 30));
    EXPECT_EQ(tabs->scrollOffset(), 0);
    EXPECT_GT(tabs->maxScrollOffset(), 0);
    EXPECT_FALSE(inView(*tabs, 7));
    tabs->setValue(7);
    EXPECT_TRUE(inView(*tabs, 7));
    EXPECT_EQ(tabs->scrollOffset(), tabs->maxScrollOffset());
    tabs->setValue(3);  // back into view from the right end
    EXPECT_TRUE(inView(*tabs, 3));
    // Tab 3 was hidden to the left, so the row scrolls just far enough for its left edge to reach
    // 0.
    EXPECT_EQ(tabs->entries()[3]->geometry().left(), 0);
    tabs->setValue(0);
    EXPECT_EQ(tabs->scrollOffset(), 0);

    // Built with a selection far along: it is in view once shown.
    auto* late = new BqTabs(manyTabs(), 6, [](QVariant) {});
    // The row gets its real width here, after its constructor has run, so the scroll to tab 6 must
    // happen on resizing or showing.
    Host lateHost(late, QSize(200, 30));
    EXPECT_TRUE(inView(*late, 6));
}

TEST_F(Transitions, TabsFollowTheKeyboardFocus) {
    auto* tabs = new BqTabs(manyTabs(), 0, [](QVariant) {});
    Host host(tabs, QSize(200, 30));
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    // The event goes straight to the tab, as if the Tab key had reached it.
    QApplication::sendEvent(tabs->entries()[5], &in);
    EXPECT_TRUE(inView(*tabs, 5));
    EXPECT_EQ(tabs->value(), 0);  // focus does not select
}

bool sendWheel(QWidget* w, QPoint pixels, QPoint angle) {
    QWheelEvent e(QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), pixels, angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // Qt creates events as accepted. Clearing the flag keeps that default from being returned as
    // if the row had used the wheel.
    e.setAccepted(false);
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
}

TEST_F(Transitions, TabsScrollByWheelAndTrackpadOnlyWhenTheyOverflow) {
    auto* tabs = new BqTabs(manyTabs(), 0, [](QVariant) {});
    Host host(tabs, QSize(200, 30));
    // One notch is an angle of 120 and scrolls 48 pixels.
    EXPECT_TRUE(sendWheel(tabs, QPoint(), QPoint(0, -120)));  // a wheel notch down moves right
    EXPECT_EQ(tabs->scrollOffset(), 48);
    // Pixel deltas win over the angle when both are given: 48 + 30 = 78, whereas the angle of -240
    // would have added two notches, 96.
    EXPECT_TRUE(sendWheel(tabs, QPoint(-30, 2), QPoint(-240, 16)));  // a trackpad sideways, in pixels
    EXPECT_EQ(tabs->scrollOffset(), 78);
    // The event is sent to a tab and still has to move the row: 78 - 48 = 30.
    EXPECT_TRUE(sendWheel(tabs->entries()[1], QPoint(), QPoint(120, 0)));  // over a tab, tilted left
    EXPECT_EQ(tabs->scrollOffset(), 30);
    // Ten notches back would be 480 pixels, but the offset stops at 0.
    EXPECT_TRUE(sendWheel(tabs, QPoint(), QPoint(0, 1200)));
    EXPECT_EQ(tabs->scrollOffset(), 0);
    // At the start nothing moves: the page around takes the wheel.
    EXPECT_FALSE(sendWheel(tabs, QPoint(), QPoint(0, 120)));
    // A hundred notches ask for 4800 pixels, far beyond the content, so the offset has to stop at
    // its maximum.
    for (int i = 0; i < 100; ++i) sendWheel(tabs, QPoint(), QPoint(0, -120));
    EXPECT_EQ(tabs->scrollOffset(), tabs->maxScrollOffset());
    EXPECT_TRUE(inView(*tabs, 7));

    auto* wide = new BqTabs({{1, QStringLiteral("One")}, {2, QStringLiteral("Two")}}, 1, [](QVariant) {});
    Host wideHost(wide, QSize(400, 30));
    EXPECT_EQ(wide->maxScrollOffset(), 0);
    EXPECT_FALSE(sendWheel(wide, QPoint(), QPoint(0, -120)));
    EXPECT_EQ(wide->scrollOffset(), 0);

    // Segmented controls do not scroll, even when squeezed to 100 pixels with eight entries.
    auto* seg = new BqSegmented(manyTabs(), 7, [](QVariant) {});
    Host segHost(seg, QSize(100, 24));
    EXPECT_EQ(seg->maxScrollOffset(), 0);
}

// --- Scopes ---------------------------------------------------------------------

TEST_F(Transitions, InputsInALightScopeAreLightUnderADarkTheme) {
    QWidget scope;
    BqTokens::setScope(&scope, &BqTokens::light());
    auto* col = new QVBoxLayout(&scope);
    auto* field = new BqField(QStringLiteral("Name"));
    col->addWidget(field);
    scope.setAttribute(Qt::WA_DontShowOnScreen);
    scope.resize(240, 80);
    scope.show();
    QCoreApplication::processEvents();
    // Reads the fill from the middle of the line edit, clear of its border.
    auto inputFill = [&] {
        const QImage img = field->lineEdit()->grab().toImage();
        return img.pixelColor(img.width() / 2, img.height() / 2);
    };
    EXPECT_EQ(inputFill(), BqTokens::light().input);

    // The application theme turns light: the scope needs no sheet of its own.
    bqApplyTheme(BqTokens::light());
    EXPECT_TRUE(scope.styleSheet().isEmpty());
    EXPECT_EQ(inputFill(), BqTokens::light().input);
    // With dark back, the application's sheet would paint the inputs dark, so the scope has to get
    // its own sheet again without another setScope() call.
    bqApplyTheme(BqTokens::dark());
    EXPECT_FALSE(scope.styleSheet().isEmpty());
    EXPECT_EQ(inputFill(), BqTokens::light().input);

    // A dark scope under the dark theme keeps the application's inputs.
    QWidget dark;
    BqTokens::setScope(&dark, &BqTokens::dark());
    EXPECT_TRUE(dark.styleSheet().isEmpty());
    // Removing the scope must also remove its sheet; otherwise the field would stay light under
    // the dark theme.
    BqTokens::setScope(&scope, nullptr);
    EXPECT_TRUE(scope.styleSheet().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(inputFill(), BqTokens::dark().input);
}

}  // namespace
