/*
 * Tests magnifying and panning a view, first on BqZoomState with plain numbers and then through
 * the BqZoom widget. The state holds a zoom from 1 up to a limit and an offset, the content point
 * shown at the viewport's top-left corner, so a viewport point p shows the content point offset +
 * p / zoom. Wheel, touch and trackpad input all end in those two values. In the widget, a lens
 * takes the mouse while the view is magnified and maps it back to the content, and a badge shows
 * the zoom and resets it.
 */
#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/zoom.h>
#include <bq_testing/render_check.h>

#include <QDir>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;

class Zoom : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    void TearDown() override { bqApplyTheme(BqTokens::dark()); }
};

// At zoom z the offset may run from 0 to viewport * (1 - 1/z), so the viewport has to be set
// before any zooming. At zoom 2 the far end is (400, 300); at zoom 1 it is (0, 0).
BqZoomState state800x600() {
    BqZoomState s(4.0);
    s.setViewport(QSizeF(800, 600));
    return s;
}

TEST_F(Zoom, OffsetClampAndLimits) {
    BqZoomState s = state800x600();
    s.zoomAbout(QPointF(0, 0), 2);
    EXPECT_EQ(s.clamp(QPointF(1000, 1000)), QPointF(400, 300));
    EXPECT_EQ(s.clamp(QPointF(-5, -5)), QPointF(0, 0));
    s.zoomAbout(QPointF(400, 300), 10);
    EXPECT_DOUBLE_EQ(s.zoom(), 4);
    // The zoom stops at 1, where the whole content fits and the offset has no room but zero.
    s.zoomAbout(QPointF(400, 300), 0.1);
    EXPECT_DOUBLE_EQ(s.zoom(), 1);
    EXPECT_EQ(s.offset(), QPointF(0, 0));
    s.pan(QPointF(-50, -50));  // nothing at zoom 1
    EXPECT_EQ(s.offset(), QPointF(0, 0));
}

TEST_F(Zoom, ZoomAboutKeepsTheFocalPoint) {
    BqZoomState s = state800x600();
    const QPointF f(200, 150);
    const QPointF under = s.toContent(f);
    s.zoomAbout(f, 2);
    EXPECT_NEAR(s.toContent(f).x(), under.x(), 1e-9);
    EXPECT_NEAR(s.toContent(f).y(), under.y(), 1e-9);
    // At zoom 2 the 200 pixels left of the focal point cover 100 of content, so the offset is 200
    // - 100 = 100; downwards it is 150 - 75 = 75.
    EXPECT_EQ(s.offset(), QPointF(100, 75));
    s.pan(QPointF(40, 20));  // drag right and down: the view moves left and up
    // A drag is in viewport pixels and is divided by the zoom: 100 - 40 / 2 = 80 and 75 - 20 / 2 =
    // 65.
    EXPECT_EQ(s.offset(), QPointF(80, 65));
    s.pan(QPointF(-10000, -10000));
    EXPECT_EQ(s.offset(), QPointF(400, 300));
    s.reset();
    EXPECT_DOUBLE_EQ(s.zoom(), 1);
    EXPECT_EQ(s.offset(), QPointF(0, 0));
}

TEST_F(Zoom, WheelWithControl) {
    BqZoomState s = state800x600();
    // Without Control the scroll is left alone, and false tells the caller that it was not used.
    EXPECT_FALSE(s.scroll(QPointF(100, 100), -300, false));
    EXPECT_DOUBLE_EQ(s.zoom(), 1);
    EXPECT_TRUE(s.scroll(QPointF(100, 100), -300, true));
    // The zoom is multiplied by exp(-delta / 300), so -300 gives e, about 2.72. A second one would
    // give about 7.39 and stops at the limit of 4.
    EXPECT_NEAR(s.zoom(), std::exp(1.0), 1e-12);
    s.scroll(QPointF(100, 100), -300, true);
    EXPECT_DOUBLE_EQ(s.zoom(), 4);
    s.scroll(QPointF(100, 100), 3000, true);
    EXPECT_DOUBLE_EQ(s.zoom(), 1);
    EXPECT_EQ(s.offset(), QPointF(0, 0));
}

TEST_F(Zoom, Pinches) {
    {  // fingers 100 apart, spread to 200: zoom 2 about the midpoint
        BqZoomState s = state800x600();
        s.pointerDown(1, QPointF(350, 300), true, 0);
        s.pointerDown(2, QPointF(450, 300), true, 0);
        // Each move counts at once: the distance is 150 after this one and 200 after the next,
        // always measured against the 100 at the start.
        s.pointerMove(1, QPointF(300, 300));
        s.pointerMove(2, QPointF(500, 300));
        EXPECT_DOUBLE_EQ(s.zoom(), 2);
        EXPECT_EQ(s.toContent(QPointF(400, 300)), QPointF(400, 300));
        s.pointerMove(2, QPointF(2500, 300));  // far beyond the limit
        EXPECT_DOUBLE_EQ(s.zoom(), 4);
        s.pointerUp(1);
        s.pointerMove(2, QPointF(100, 100));
        EXPECT_DOUBLE_EQ(s.zoom(), 4);  // one finger does not pinch
    }
    {  // fewer than 8 pixels apart: no zoom
        BqZoomState s = state800x600();
        s.pointerDown(1, QPointF(400, 300), true, 0);
        s.pointerDown(2, QPointF(405, 300), true, 0);
        // The distance grows from 5 to 200, which would be a factor of 40 if so small a start were
        // allowed to count.
        s.pointerMove(2, QPointF(600, 300));
        EXPECT_DOUBLE_EQ(s.zoom(), 1);
    }
    {  // a mouse pointer and a claimed pointer never pinch
        BqZoomState s = state800x600();
        // Claims are kept by pointer id outside any one state, so they are made before the pointer
        // goes down and must be released, or pointer 7 would stay claimed in later tests.
        BqZoomClaims::claim(7);
        s.pointerDown(1, QPointF(350, 300), true, 0);
        s.pointerDown(7, QPointF(450, 300), true, 0);
        s.pointerDown(9, QPointF(450, 300), false, 0);
        // Only pointer 1 is left, and one pointer has no distance to pinch with.
        EXPECT_EQ(s.trackedPointers(), 1);
        s.pointerMove(7, QPointF(600, 300));
        EXPECT_DOUBLE_EQ(s.zoom(), 1);
        BqZoomClaims::release(7);
        BqZoomClaims::release(7);  // no effect when absent
        EXPECT_FALSE(BqZoomClaims::has(7));
        // A claimed pointer's scroll with Control still zooms.
        EXPECT_TRUE(s.scroll(QPointF(0, 0), -300, true));
    }
    {  // two quick two-finger taps reset the zoom
        BqZoomState s = state800x600();
        s.zoomAbout(QPointF(0, 0), 3);
        s.pointerDown(1, QPointF(100, 100), true, 1000);
        s.pointerDown(2, QPointF(200, 100), true, 1000);
        s.pointerUp(1);
        s.pointerUp(2);
        EXPECT_DOUBLE_EQ(s.zoom(), 3);
        s.pointerDown(1, QPointF(100, 100), true, 1200);
        s.pointerDown(2, QPointF(200, 100), true, 1200);
        // The reset comes as the second finger of the second tap goes down, without waiting for
        // the fingers to lift.
        EXPECT_DOUBLE_EQ(s.zoom(), 1);
        s.pointerMove(2, QPointF(201, 100));  // still down: the pinch starts from the reset view
        // The fingers were 100 apart and are now 101, so the factor is 101 / 100.
        EXPECT_NEAR(s.zoom(), 1.01, 1e-9);
    }
}

TEST_F(Zoom, TrackpadGesture) {
    BqZoomState s = state800x600();
    s.gestureStart();
    s.gestureUpdate(QPointF(0, 0), 1.5, QPointF());
    s.gestureUpdate(QPointF(0, 0), 2.5, QPointF());
    EXPECT_DOUBLE_EQ(s.zoom(), 2.5);  // from the start zoom, not compounded
    s.gestureEnd();
    // A scale this close to 1 is taken as no zoom at all, and the movement pans instead: 100 / 2.5
    // = 40 and 50 / 2.5 = 20.
    s.gestureUpdate(QPointF(0, 0), 1.001, QPointF(-100, -50));  // a pan
    EXPECT_EQ(s.offset(), QPointF(40, 20));
    BqZoomClaims::claim(3);
    // The last argument names the pointer behind the gesture. As pointer 3 is claimed, the update
    // is dropped and the zoom stays at 2.5.
    s.gestureUpdate(QPointF(0, 0), 2, QPointF(), 3);
    EXPECT_DOUBLE_EQ(s.zoom(), 2.5);
    BqZoomClaims::release(3);
    // Unlike a gesture update, this factor applies to the current zoom: 2.5 * 0.5 = 1.25.
    s.scaleSignal(QPointF(0, 0), 0.5);
    EXPECT_DOUBLE_EQ(s.zoom(), 1.25);
}

// A child with a button near its top-left corner.
struct Content : QWidget {
    BqButton* button;
    int taps = 0;
    Content() {
        // The counter lets a test see whether a click really reached the button through the lens.
        button = new BqButton(QStringLiteral("Run"), [this] { ++taps; }, this);
        button->setGeometry(20, 20, 80, 28);
    }
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), BqTokens::of(this).bg);
        p.fillRect(QRect(60, 70, 100, 40), BqTokens::of(this).accent);
    }
};

TEST_F(Zoom, WidgetWheelBadgeAndHitTests) {
    auto* content = new Content;
    BqZoom zoom(content, 4.0);
    zoom.setAttribute(Qt::WA_DontShowOnScreen);
    zoom.resize(400, 300);
    zoom.show();
    EXPECT_FALSE(zoom.badge()->isVisible());
    EXPECT_FALSE(zoom.lens()->isVisible());

    // Control with the wheel over the content zooms and the content sees no wheel.
    QWheelEvent wheel(QPointF(0, 0), zoom.mapToGlobal(QPointF(0, 0)), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    // Sent to the button itself, so the zoom has to catch the wheel on its way to a descendant.
    // The factor is exp(0.4), about 1.49.
    QCoreApplication::sendEvent(content->button, &wheel);
    EXPECT_NEAR(zoom.state().zoom(), std::exp(120.0 / 300), 1e-9);  // two notches of 60 pixels
    EXPECT_TRUE(zoom.lens()->isVisible());
    EXPECT_TRUE(zoom.badge()->isVisible());

    zoom.state().reset();
    // The badge goes by the zoom and not by its rounded text: 1.002 reads as 100% but is still
    // magnified, so the reset must be on offer.
    zoom.state().zoomAbout(QPointF(0, 0), 1.002);
    EXPECT_TRUE(zoom.badge()->isVisible());
    EXPECT_EQ(zoom.badge()->text(), QStringLiteral("100%  \u00b7  reset"));
    // QRect::right() is the last pixel inside, hence the extra 1: a margin of 12 in a width of 400
    // ends the badge at 387.
    EXPECT_EQ(zoom.badge()->geometry().right(), 400 - 12 - 1);
    EXPECT_EQ(zoom.badge()->geometry().bottom(), 300 - 12 - 1);
    zoom.state().zoomAbout(QPointF(0, 0), 2.5);
    EXPECT_EQ(zoom.badge()->text(), QStringLiteral("250%  \u00b7  reset"));

    // Hit tests go through the transform: at zoom 2 from (0, 0) the button's
    // centre (60, 34) is drawn at (120, 68).
    zoom.state().reset();
    zoom.state().zoomAbout(QPointF(0, 0), 2);
    QPointF local;
    EXPECT_EQ(zoom.hitTest(QPointF(120, 68), &local), content->button);
    // Local to the button: 120 / 2 - 20 = 40 and 68 / 2 - 20 = 14.
    EXPECT_EQ(local, QPointF(40, 14));
    QTest::mouseClick(zoom.lens(), Qt::LeftButton, {}, QPoint(120, 68));
    EXPECT_EQ(content->taps, 1);
    // This maps to the content point (30, 17), just above the button, whose top is at 20.
    QTest::mouseClick(zoom.lens(), Qt::LeftButton, {}, QPoint(60, 34));  // the unzoomed place: no button there
    EXPECT_EQ(content->taps, 1);

    QTest::mouseClick(zoom.badge(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(zoom.state().zoom(), 1);
    EXPECT_FALSE(zoom.badge()->isVisible());
    EXPECT_FALSE(zoom.lens()->isVisible());
    // At zoom 1 the content takes its input directly.
    QTest::mouseClick(content->button, Qt::LeftButton);
    EXPECT_EQ(content->taps, 2);
}

TEST_F(Zoom, RenderMagnified) {
    auto* content = new Content;
    BqZoom zoom(content, 4.0);
    zoom.resize(400, 300);
    // The widget has not been shown, and Qt holds back the resize event of a hidden widget, so the
    // viewport is given by hand before zooming.
    zoom.state().setViewport(QSizeF(400, 300));
    zoom.state().zoomAbout(QPointF(0, 0), 2);
    EXPECT_TRUE(bq::testing::renderMatchesControl(zoom, QSize(400, 300), 1.0, control(QStringLiteral("zoom_dark.png")),
                                                  QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 200}));
}

}  // namespace
