/*
 * Tests the hover, press, focus and tap behaviour of BqHover, the base that other controls build
 * on. Events are sent directly or through QTest, and both the widget's state and the flags handed
 * to its paint method are checked. Real focus movement needs a shown and active window, so the
 * tests that use it wait for activation first. Tap counters prove that a tap fires once when it
 * should and not at all after a cancelled press.
 */
#include <bq_design_system/widgets.h>

#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A BqHover that records the flags of its last paint.
class Recorder : public BqHover {
public:
    Recorder(QWidget* parent, Options options) : BqHover(std::move(options), parent) {}
    bool lastHovered = false;
    bool lastPressed = false;
    // Lets paint() prove that the recorded flags come from a fresh paint and not an earlier one.
    int paints = 0;

protected:
    void paintContent(QPainter&, const QRect&, bool hovered, bool pressed) override {
        ++paints;
        lastHovered = hovered;
        lastPressed = pressed;
    }
};

void enter(QWidget* w) {
    // The global position is mapped from the local one, so the two agree wherever the widget lies.
    QEnterEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &e);
}

void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// Paints a widget and returns once the paint ran.
void paint(Recorder& r) {
    r.paints = 0;
    // grab() renders synchronously and works for a widget that was never shown.
    r.grab();
    ASSERT_GT(r.paints, 0);
}

TEST(BqHover, WithoutTapIsInert) {
    // Focus is asked for, but without a tap callback it is not granted; only the tooltip remains
    // in effect.
    Recorder h(nullptr, {.tooltip = QStringLiteral("Inert"), .focusable = true});
    h.resize(40, 20);
    EXPECT_EQ(h.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(h.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(h.toolTip(), QStringLiteral("Inert"));
    enter(&h);
    QTest::mousePress(&h, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(h.hovered());
    EXPECT_FALSE(h.pressed());
    paint(h);
    EXPECT_FALSE(h.lastHovered);
    EXPECT_FALSE(h.lastPressed);
    // Ends the press so that no button stays held for the tests that follow.
    QTest::mouseRelease(&h, Qt::LeftButton, {}, QPoint(5, 5));
}

TEST(BqHover, HoverPressAndTap) {
    int taps = 0;
    Recorder h(nullptr, {.onTap = [&] { ++taps; }, .tooltip = QStringLiteral("Run")});
    h.resize(40, 20);
    // The spy is attached before the first event, so it counts each change of the flags.
    QSignalSpy flags(&h, &BqHover::flagsChanged);
    EXPECT_EQ(h.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(h.focusPolicy(), Qt::NoFocus);

    enter(&h);
    EXPECT_TRUE(h.hovered());
    EXPECT_FALSE(h.pressed());
    QTest::mousePress(&h, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(h.pressed());
    paint(h);
    EXPECT_TRUE(h.lastHovered);
    EXPECT_TRUE(h.lastPressed);
    QTest::mouseRelease(&h, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(h.pressed());
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(flags.count(), 3);  // hover, press, release
    leave(&h);
    EXPECT_FALSE(h.hovered());
}

TEST(BqHover, LeavingWhileHeldClearsPressAndDropsTheTap) {
    int taps = 0;
    Recorder h(nullptr, {.onTap = [&] { ++taps; }});
    h.resize(40, 20);
    enter(&h);
    QTest::mousePress(&h, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(h.pressed());
    // The leave is sent by hand while the button is down, which must clear both flags at once.
    leave(&h);
    EXPECT_FALSE(h.pressed());
    EXPECT_FALSE(h.hovered());
    QTest::mouseRelease(&h, Qt::LeftButton, {}, QPoint(5, 5));
    // The release lands inside the widget, yet there is no tap, because the leave already dropped
    // the press.
    EXPECT_EQ(taps, 0);

    // Dragging out while held (the toolkit holds back the leave until release).
    enter(&h);
    QTest::mousePress(&h, Qt::LeftButton, {}, QPoint(5, 5));
    // The widget is 40 wide, so x = 80 is outside. No leave is sent here: the move alone has to
    // cancel the press.
    QMouseEvent move(QEvent::MouseMove, QPointF(80, 5), h.mapToGlobal(QPointF(80, 5)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&h, &move);
    EXPECT_FALSE(h.pressed());
    QTest::mouseRelease(&h, Qt::LeftButton, {}, QPoint(80, 5));
    // The count covers both halves of the test, and neither may tap.
    EXPECT_EQ(taps, 0);
}

TEST(BqHover, TabReachesOnlyFocusableTappableParts) {
    QWidget top;
    // Only the first and last parts have both a tap and the focusable option; the two between lack
    // one each, so Tab must pass over them.
    auto* first = new Recorder(&top, {.onTap = [] {}, .focusable = true});
    auto* skipped = new Recorder(&top, {.onTap = [] {}, .focusable = false});
    auto* inert = new Recorder(&top, {.focusable = true});
    auto* last = new Recorder(&top, {.onTap = [] {}, .focusable = true});
    int x = 50;  // away from the pointer, which the offscreen platform keeps at (0, 0)
    for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(skipped), static_cast<QWidget*>(inert),
                       static_cast<QWidget*>(last)}) {
        w->setGeometry(x, 0, 30, 20);
        x += 40;
    }
    top.resize(250, 40);
    top.show();
    // Widgets hold the keyboard focus only in the active window, so this has to come before
    // setFocus.
    QApplication::setActiveWindow(&top);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&top));

    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(first->hasFocus());
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_TRUE(last->hasFocus());
    EXPECT_FALSE(skipped->hasFocus());

    // The focused part is drawn hovered while the pointer is elsewhere.
    EXPECT_TRUE(last->keyboardFocused());
    EXPECT_FALSE(last->pointerOver());
    EXPECT_TRUE(last->hovered());
    paint(*last);
    EXPECT_TRUE(last->lastHovered);
    // Losing the focus also ends the hovered look on the part left behind.
    EXPECT_FALSE(first->hovered());

    // A click does not take the focus.
    QTest::mouseClick(skipped, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(skipped->hasFocus());
}

TEST(BqHover, ActivationKeysCallTap) {
    int taps = 0;
    QWidget top;
    auto* h = new Recorder(&top, {.onTap = [&] { ++taps; }, .focusable = true});
    h->resize(30, 20);
    top.show();
    QApplication::setActiveWindow(&top);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&top));
    h->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(h->hasFocus());
    QTest::keyClick(h, Qt::Key_Space);
    QTest::keyClick(h, Qt::Key_Return);
    // The keypad's Enter carries its own modifier, which must not block the tap, whereas Control
    // with Space below must.
    QTest::keyClick(h, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(taps, 3);
    QTest::keyClick(h, Qt::Key_A);
    QTest::keyClick(h, Qt::Key_Space, Qt::ControlModifier);
    // Still 3: an ordinary letter and a modified activation key add nothing.
    EXPECT_EQ(taps, 3);
}

TEST(BqHover, NotFocusableIgnoresActivationKeys) {
    int taps = 0;
    // The focusable option is left at its default. The key is sent straight to the widget, so it
    // is the widget that has to ignore it.
    Recorder h(nullptr, {.onTap = [&] { ++taps; }});
    QTest::keyClick(&h, Qt::Key_Space);
    EXPECT_EQ(taps, 0);
}

TEST(BqHover, BuilderGetsTheFlags) {
    bool sawHovered = false;
    QSize sawSize;
    // Here a callback does the painting in place of a subclass and receives the widget itself,
    // through which it can read its size.
    BqHover h(
        [&](QPainter&, const BqHover& self, bool hovered, bool) {
            sawHovered = hovered;
            sawSize = self.size();
        },
        {.onTap = [] {}});
    h.resize(20, 20);
    enter(&h);
    h.grab();
    EXPECT_TRUE(sawHovered);
    EXPECT_EQ(sawSize, QSize(20, 20));
    // Removing the tap while the pointer is still inside makes the part inert at once: the cursor
    // returns to the arrow and the next paint is not hovered, though no leave was sent.
    h.setOnTap({});
    EXPECT_EQ(h.cursor().shape(), Qt::ArrowCursor);
    h.grab();
    EXPECT_FALSE(sawHovered);
}

}  // namespace
