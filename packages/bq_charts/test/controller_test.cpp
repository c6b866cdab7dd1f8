/*
 * Checks the chart controller's panes, time scale, crosshair, statistics and painting, and the
 * input handling of the view, mostly against exact numbers. Tests build synthetic bars, add panes
 * and call layout() before they measure, because the geometry comes from it. The input tests never
 * show the view: they send it Qt events or call its handlers directly, and replace its clock where
 * taps or flings depend on time. Only the long press waits for a real timer.
 */
#include <bq_charts/controller.h>
#include <bq_charts/render.h>
#include <bq_charts/widget.h>
#include <bq_design_system/zoom.h>
#include <bq_testing/wait.h>

#include <QApplication>
#include <QImage>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {
// Repeatable bars for a test: each opens at the previous close and the closes follow a sine, so
// every run sees the same prices. The first bar has open and close 100, high 100.8 and low 99.2.
// Members are destroyed in reverse order, so the controller and the candles go before the bars and
// scales they refer to.
struct Chart {
    BqBars bars;
    BqPriceScale scale, scale2;
    std::unique_ptr<BqCandles> candles;
    std::unique_ptr<BqChartController> c;
    explicit Chart(int n, double step = 60000) {
        std::vector<double> t, o, h, l, cl, v;
        double px = 100;
        for (int i = 0; i < n; ++i) {
            const double nx = px + std::sin(i * 0.7) * 1.5;
            t.push_back(1.7e12 + i * step);
            o.push_back(px);
            cl.push_back(nx);
            h.push_back(std::max(px, nx) + 0.8);
            l.push_back(std::min(px, nx) - 0.8);
            v.push_back(1000 + (i * 37) % 500);
            px = nx;
        }
        bars.load(t, o, h, l, cl, std::span<const double>(v));
        c = std::make_unique<BqChartController>(bars);
        candles = std::make_unique<BqCandles>(bars, "Price");
    }
    // Disposed while bars, scales and candles are all still alive.
    ~Chart() { c->dispose(); }
};
}  // namespace

TEST(Controller, PaneLayoutByWeights) {
    Chart ch(10);
    auto& a = ch.c->addPane(ch.scale, "A", {.weight = 3});
    auto& b = ch.c->addPane(ch.scale2, "B", {.weight = 1});
    ch.c->layout(QSizeF(800, 600));
    // The panes share 578 of the 600 px. Three quarters of that is 433.5, rounded to 434, and B
    // gets the remaining 144, so no pixel is lost.
    EXPECT_EQ(a.paneRect.height(), 434);
    EXPECT_EQ(b.paneRect.height(), 144);
    EXPECT_EQ(b.paneRect.top(), 434);
    // The separator lies at 434. The default reach is 4 px with the limit included, so 430 hits
    // and 429.5 misses; a reach of 10 takes in 424.
    EXPECT_EQ(ch.c->separatorAt(430), 1);
    EXPECT_EQ(ch.c->separatorAt(429.5), -1);
    EXPECT_EQ(ch.c->separatorAt(424, 10), 1);
    ch.c->dragSeparator(1, -400);  // would leave A under 48 px
    EXPECT_EQ(a.weight, 3);
    // A drag moves weight from one neighbour to the other: 434 - 34 = 400 px for A, with the sum
    // of the weights unchanged, so other panes would keep their share.
    ch.c->dragSeparator(1, -34);
    EXPECT_DOUBLE_EQ(a.weight + b.weight, 4);
    EXPECT_EQ(a.paneRect.height(), 400);
    // Weights that add up to zero must not break the division: the last pane takes the whole
    // height.
    a.weight = 0;
    b.weight = 0;
    ch.c->layout(QSizeF(800, 600));
    EXPECT_EQ(a.paneRect.height(), 0);
    EXPECT_EQ(b.paneRect.height(), 578);
}

// Moving a pane restructures: the order changes, the panes are laid out again
// in that order and the structure listeners hear of it.
TEST(Controller, MovePaneReordersAndLaysOut) {
    Chart ch(10);
    BqPriceScale s3;
    auto& a = ch.c->addPane(ch.scale, "A", {.weight = 3});
    auto& b = ch.c->addPane(ch.scale2, "B", {.weight = 1});
    ch.c->layout(QSizeF(800, 600));
    auto& c = ch.c->addPane(s3, "C", {.weight = 1});
    int heard = 0;
    // Added after the three panes, so only the move is counted.
    ch.c->listeners.addListener(std::make_shared<std::function<void()>>([&] { ++heard; }));
    ch.c->movePane(b, 99);  // clamped: the end
    ASSERT_EQ(ch.c->panes.size(), 3u);
    EXPECT_EQ(ch.c->panes[0].get(), &a);
    EXPECT_EQ(ch.c->panes[1].get(), &c);
    EXPECT_EQ(ch.c->panes[2].get(), &b);
    EXPECT_EQ(heard, 1);
    // C was added after the last layout() call, so these edges meet only if movePane() lays the
    // panes out itself.
    EXPECT_EQ(c.paneRect.top(), a.paneRect.bottom());
    EXPECT_EQ(b.paneRect.top(), c.paneRect.bottom());
    EXPECT_EQ(b.paneRect.bottom(), 578);
    BqPriceScale other;
    // A second controller over the same bars, whose pane the first must refuse without telling its
    // listeners.
    BqChartController stranger(ch.bars);
    BqChartPane& foreign = stranger.addPane(other, "X");
    ch.c->movePane(foreign, 0);  // not this chart's: nothing
    EXPECT_EQ(ch.c->panes[0].get(), &a);
    EXPECT_EQ(heard, 1);
    stranger.dispose();
}

// A series destroyed while a pane shows it leaves the pane: the chart paints
// and disposes without reaching it. One destroyed after its chart is gone
// reaches nothing either.
TEST(Controller, ASeriesDestroyedWhileShownLeavesItsPane) {
    Chart ch(50);
    BqChartPane& pane = ch.c->addPane(ch.scale, "", {.id = "price"});
    pane.add(*ch.candles);
    BqValues values;
    values.load(std::vector<double>(50, 100.5));
    const std::int64_t before = ch.c->revision();
    {
        // The inner scope destroys the line while the pane still shows it.
        BqLine line(values, "Line");
        pane.add(line);
        ASSERT_EQ(pane.series.size(), 2u);
    }
    EXPECT_EQ(pane.series, std::vector<BqChartSeries*>{ch.candles.get()});
    // More than one step up shows that both the adding and the destruction raised the revision.
    EXPECT_GT(ch.c->revision(), before + 1);  // added, then gone: both repaint
    // Painting goes through the pane's series, so a pointer left behind by the line would be
    // followed here.
    ch.c->layout(QSizeF(600, 300));
    QImage img(600, 300, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&img);
        ch.c->renderer().paintBase(p, QSizeF(600, 300), BqChartTheme::darkSet(), 1);
    }

    // Declared outside the block, so it outlives the controller, which here goes away without a
    // dispose() call.
    BqCandles outliving(ch.bars, "Outliving");
    {
        BqChartController other(ch.bars);
        BqPriceScale s;
        other.addPane(s, "").add(outliving);
    }
    // Still being subscribed would mean that the series holds on to a chart that no longer exists.
    EXPECT_FALSE(outliving.subscribed());
}

TEST(Controller, InitialFitFollowAndCrosshair) {
    Chart ch(1000);
    ch.c->addPane(ch.scale, "", {.id = "price"}).add(*ch.candles);
    ch.c->layout(QSizeF(800, 400));
    EXPECT_EQ(ch.c->timeScale.width, 742);
    // The first fit shows 160 bars plus room for 4 at the right. Without initialBars, at the end
    // of this test, all 1000 bars are fitted with the same room, hence 1004.
    EXPECT_DOUBLE_EQ(ch.c->timeScale.spacing, 742.0 / 164);
    EXPECT_EQ(ch.c->paneById("price"), ch.c->panes[0].get());
    // With no crosshair yet, a step forward lands on the latest bar, not one past it.
    ch.c->stepCrosshair(1);
    EXPECT_EQ(ch.c->crosshair.index, 999);
    // A later time appends bar 1000. The crosshair stood on the latest bar and moves along, and
    // the view, still following, keeps its 4 bars of room.
    ch.bars.put(1.7e12 + 1000 * 60000.0, 1, 2, 0, 1);
    EXPECT_EQ(ch.c->crosshair.index, 1000);
    EXPECT_DOUBLE_EQ(ch.c->timeScale.rightEdge, 1000 + 4);
    // Panning away ends the following, so the next appended bar must leave the right edge where it
    // is.
    ch.c->pan(100);
    EXPECT_FALSE(ch.c->timeScale.follow);
    const double re = ch.c->timeScale.rightEdge;
    ch.bars.put(1.7e12 + 1001 * 60000.0, 1, 2, 0, 1);
    EXPECT_EQ(ch.c->timeScale.rightEdge, re);
    // x = 900 lies beyond the 800 px chart, which hides the crosshair instead of pinning it to the
    // edge.
    ch.c->setCrosshair(QPointF(900, 100));
    EXPECT_FALSE(ch.c->crosshair.visible());
    Chart all(1000);
    all.c->initialBars.reset();
    all.c->layout(QSizeF(800, 400));
    EXPECT_DOUBLE_EQ(all.c->timeScale.spacing, 742.0 / 1004);
}

TEST(Controller, StatsPercentilesAndSnapshot) {
    BqChartStats s;
    // Added out of order, so the median of 20 shows that the values are sorted first.
    for (double d : {10.0, 30.0, 20.0}) s.add(d);
    EXPECT_EQ(s.percentile(0.5), 20);
    EXPECT_EQ(s.percentile(0.95), 30);
    BqChartStats e;
    EXPECT_EQ(e.percentile(0.5), 0);
    for (int i = 0; i < 300; ++i) e.add(i);
    // The lowest value left of 0 to 299 is 60: only the latest 240 samples are kept.
    EXPECT_EQ(e.percentile(0), 60);
    Chart ch(50);
    // A chart without a layout has no size to paint, and the snapshot must say so by throwing.
    try {
        ch.c->snapshotPng(BqChartTheme::darkSet());
        FAIL();
    } catch (const std::logic_error& err) {
        EXPECT_STREQ(err.what(), "the chart has not been laid out");
    }
    ch.c->addPane(ch.scale, "").add(*ch.candles);
    // A fractional width shows the rounding: the picture has twice the size, and 1000.6 becomes
    // 1001.
    ch.c->layout(QSizeF(500.3, 300));
    const QImage img = QImage::fromData(ch.c->snapshotPng(BqChartTheme::darkSet()), "PNG");
    EXPECT_EQ(img.size(), QSize(1001, 600));
    // The snapshot is the only paint in this test, and it is counted.
    EXPECT_EQ(ch.c->stats.count, 1);
}

TEST(Input, KeysWheelAndFling) {
    Chart ch(500);
    ch.c->addPane(ch.scale, "").add(*ch.candles);
    BqChart view(*ch.c);
    view.resize(800, 400);
    ch.c->layout(QSizeF(800, 400));
    EXPECT_TRUE(view.handleKey(Qt::Key_Left, {}, {}));
    // The first step only brings up the crosshair; the Shift step is measured from where it
    // appeared.
    const auto shown = ch.c->crosshair.index;
    EXPECT_TRUE(ch.c->crosshair.byKeyboard);
    view.handleKey(Qt::Key_Left, Qt::ShiftModifier, {});
    EXPECT_EQ(ch.c->crosshair.index, shown - 10);
    EXPECT_FALSE(view.handleKey(Qt::Key_Left, Qt::ControlModifier, {}));
    EXPECT_TRUE(view.handleKey(Qt::Key_Escape, {}, {}));
    EXPECT_FALSE(ch.c->crosshair.visible());
    // The second Escape finds nothing to hide and is handed back as unused.
    EXPECT_FALSE(view.handleKey(Qt::Key_Escape, {}, {}));
    view.handleKey(Qt::Key_L, {}, {});
    EXPECT_EQ(ch.scale.mode, BqScaleMode::log);
    view.handleKey(Qt::Key_L, {}, {});
    EXPECT_EQ(ch.scale.mode, BqScaleMode::linear);

    // One wheel notch down over the plot zooms out by e^(-1/3).
    const double sp = ch.c->timeScale.spacing;
    QWheelEvent w(QPointF(300, 100), QPointF(300, 100), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &w);
    EXPECT_NEAR(ch.c->timeScale.spacing / sp, std::exp(-1.0 / 3), 1e-12);
    // Over the price axis it zooms that pane by e^(-1/4) about the pointer.
    const double span = ch.scale.hi - ch.scale.lo;
    QWheelEvent wa(QPointF(780, 100), QPointF(780, 100), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wa);
    // A zoom factor below 1 widens the price range, so the span grows by the inverse, e^(1/4).
    // Zooming by hand also turns automatic scaling off.
    EXPECT_NEAR((ch.scale.hi - ch.scale.lo) / span, std::exp(1.0 / 4), 1e-9);
    EXPECT_FALSE(ch.scale.autoScale);
    ch.c->wheelZoom = false;
    QWheelEvent wp(QPointF(300, 100), QPointF(300, 100), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    // Set beforehand, so that the check below can only pass if the view itself ignored the event.
    wp.setAccepted(true);
    QApplication::sendEvent(&view, &wp);
    EXPECT_FALSE(wp.isAccepted());

    std::int64_t now = 1'000'000'000;
    view.clock = [&] { return now; };
    view.sample(10);
    now += 25'000;
    view.sample(200);
    now += 25'000;
    view.sample(200);
    view.fling();
    // 400 px in 50 ms would be 8000 px/s and is cut to the limit. The first sample's 10 px are not
    // counted.
    EXPECT_EQ(view.velocity(), 6000);
    EXPECT_TRUE(view.flinging());
    view.tickFling(0.5);  // first tick: 1/60 s
    // One second after the previous tick, hence the full factor 0.04. No event loop runs here, so
    // the real ticker adds no ticks of its own.
    view.tickFling(1.5);
    EXPECT_NEAR(view.velocity(), 6000 * std::pow(0.04, 1.0 / 60) * 0.04, 1e-6);
    view.stopFling();
    view.sample(2);
    now += 50'000;
    view.sample(5);
    // 5 px in 50 ms is 100 px/s, below the 120 needed to start a fling.
    view.fling();
    EXPECT_FALSE(view.flinging());
}

// A trackpad pinch arrives as native zoom gestures: each step multiplies the
// bar spacing by 1 + value and keeps the bar under the fingers in place.
TEST(Input, TrackpadPinchGesture) {
    Chart ch(500);
    ch.c->addPane(ch.scale, "").add(*ch.candles);
    BqChart view(*ch.c);
    view.resize(800, 400);
    ch.c->layout(QSizeF(800, 400));
    BqTimeScale& t = ch.c->timeScale;
    const double x = 400, s0 = t.spacing;
    // The fractional bar at a pixel, by the formula the view uses for its pointer events. It reads
    // the live scale, so calls before and after a zoom can be compared.
    auto barAt = [&](double px) { return t.rightEdge - (t.width - px) / t.spacing; };
    const double under = barAt(x);
    const QPointingDevice* pad = QPointingDevice::primaryPointingDevice();
    auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent e(type, pad, 2, QPointF(x, 100), QPointF(x, 100), QPointF(x, 100), value, QPointF());
        QCoreApplication::sendEvent(&view, &e);
    };
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 0.25);
    EXPECT_NEAR(t.spacing, s0 * 1.25, 1e-9);
    // 1.25 * 0.8 = 1, so the spacing has to come back to its start.
    gesture(Qt::ZoomNativeGesture, -0.2);
    EXPECT_NEAR(t.spacing, s0, 1e-9);
    EXPECT_NEAR(barAt(x), under, 1e-6);
    gesture(Qt::EndNativeGesture, 0);
}

// The chart keeps its touch pointers and trackpad gestures away from an
// enclosing zoom area: each is claimed when it goes down or starts, released
// when it goes up, is cancelled or ends, and released when the view goes away.
TEST(Input, ZoomClaimsOfTouchesAndGestures) {
    Chart ch(500);
    ch.c->addPane(ch.scale, "").add(*ch.candles);
    QPointingDevice screen(QStringLiteral("test touch screen"), 4711, QInputDevice::DeviceType::TouchScreen,
                           QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
    // Sends one touch event with the given points. The id shifts x, so no two fingers share a
    // place.
    auto send = [&](QWidget& w, QEvent::Type type, std::vector<std::pair<int, QEventPoint::State>> pts) {
        QList<QEventPoint> list;
        for (auto [id, st] : pts) list.push_back(QEventPoint(id, st, QPointF(200 + id, 150), QPointF(200 + id, 150)));
        QTouchEvent e(type, &screen, Qt::NoModifier, list);
        QCoreApplication::sendEvent(&w, &e);
    };
    {
        BqChart view(*ch.c);
        view.resize(800, 400);
        ch.c->layout(QSizeF(800, 400));
        send(view, QEvent::TouchBegin, {{41, QEventPoint::Pressed}});
        EXPECT_TRUE(BqZoomClaims::has(41));
        // A stationary finger must neither lose its claim nor be claimed anew.
        send(view, QEvent::TouchUpdate, {{41, QEventPoint::Stationary}, {42, QEventPoint::Pressed}});
        EXPECT_TRUE(BqZoomClaims::has(41));
        EXPECT_TRUE(BqZoomClaims::has(42));
        // The first finger lifts while the second stays, so claims must be released one by one,
        // not when the whole touch ends.
        send(view, QEvent::TouchUpdate, {{41, QEventPoint::Released}, {42, QEventPoint::Updated}});
        EXPECT_FALSE(BqZoomClaims::has(41));
        EXPECT_TRUE(BqZoomClaims::has(42));
        send(view, QEvent::TouchCancel, {});  // a cancel without points ends every pointer
        EXPECT_FALSE(BqZoomClaims::has(42));

        const QPointingDevice* pad = QPointingDevice::primaryPointingDevice();
        QNativeGestureEvent begin(Qt::BeginNativeGesture, pad, 2, QPointF(300, 100), QPointF(300, 100),
                                  QPointF(300, 100), 0, QPointF());
        // The id is read from the event because the view claims that of the gesture's first point.
        const int gid = begin.points().front().id();
        QCoreApplication::sendEvent(&view, &begin);
        EXPECT_TRUE(BqZoomClaims::has(gid));
        QNativeGestureEvent end(Qt::EndNativeGesture, pad, 2, QPointF(300, 100), QPointF(300, 100), QPointF(300, 100),
                                0, QPointF());
        QCoreApplication::sendEvent(&view, &end);
        EXPECT_FALSE(BqZoomClaims::has(gid));

        // Two fingers are left down on purpose: the end of this block destroys the view, which has
        // to release them.
        send(view, QEvent::TouchBegin, {{43, QEventPoint::Pressed}});
        send(view, QEvent::TouchUpdate, {{43, QEventPoint::Stationary}, {44, QEventPoint::Pressed}});
        EXPECT_TRUE(BqZoomClaims::has(43) && BqZoomClaims::has(44));
    }
    // the view went away with two fingers down
    EXPECT_FALSE(BqZoomClaims::has(43));
    EXPECT_FALSE(BqZoomClaims::has(44));
}

TEST(Render, AxisWidensOnAWideLabel) {
    // prices above a billion give labels wider than the 58 px column
    BqBars big;
    std::vector<double> t, p;
    for (int i = 0; i < 100; ++i) t.push_back(1.7e12 + i * 60000.0), p.push_back(1e9 + i * 1e6);
    big.load(t, p, p, p, p);
    BqChartController c(big);
    BqPriceScale s;
    BqCandles cs(big, "P");
    c.addPane(s, "").add(cs);
    c.layout(QSizeF(600, 300));
    QImage img(600, 300, QImage::Format_ARGB32_Premultiplied);
    {
        // Painting measures the price labels and widens the axis, but the time scale keeps its
        // width until the relayout has run.
        QPainter pa(&img);
        c.renderer().paintBase(pa, QSizeF(600, 300), BqChartTheme::darkSet(), 1);
    }
    EXPECT_GT(c.priceAxisWidth, 58);
    const double w = c.priceAxisWidth;
    EXPECT_EQ(c.timeScale.width, 600 - 58);  // the relayout runs after the paint
    // Runs the relayout that the paint left to the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(c.timeScale.width, 600 - w);
    c.dispose();
}

TEST(Input, TouchLongPressTapsAndPinch) {
    Chart ch(500);
    ch.c->addPane(ch.scale, "").add(*ch.candles);
    BqChart view(*ch.c);
    view.resize(800, 400);
    ch.c->layout(QSizeF(800, 400));
    std::int64_t now = 5'000'000'000;
    view.clock = [&] { return now; };
    // held still: after 380 ms the finger becomes a crosshair, which stays after lifting
    view.touch(1, QEventPoint::Pressed, QPointF(300, 150));
    // The long press runs on a real timer, which the replaced clock does not drive, so the test
    // has to wait for it.
    ASSERT_TRUE(bq::testing::waitFor([&] { return ch.c->crosshair.visible(); }, 3000));
    EXPECT_EQ(view.drag(), BqChart::Drag::crosshair);
    view.touch(1, QEventPoint::Updated, QPointF(320, 150));
    const auto idx = ch.c->crosshair.index;
    now += 600'000;
    // Lifting from a crosshair drag is neither tap nor fling, so the crosshair stays on its bar.
    view.touch(1, QEventPoint::Released, QPointF(320, 150));
    EXPECT_TRUE(ch.c->crosshair.visible());
    EXPECT_EQ(ch.c->crosshair.index, idx);
    // a quick tap hides it
    now += 1'000'000;
    view.touch(2, QEventPoint::Pressed, QPointF(200, 150));
    now += 100'000;
    view.touch(2, QEventPoint::Released, QPointF(201, 150));
    EXPECT_FALSE(ch.c->crosshair.visible());
    // a second tap within 320 ms and 24 px resets the chart
    ch.c->pan(200);
    const double panned = ch.c->timeScale.rightEdge;
    // Taps are compared lift to lift: 200 + 50 = 250 ms and 210 - 201 = 9 px, both within the
    // limits.
    now += 200'000;
    view.touch(3, QEventPoint::Pressed, QPointF(210, 150));
    now += 50'000;
    view.touch(3, QEventPoint::Released, QPointF(210, 150));
    EXPECT_NE(ch.c->timeScale.rightEdge, panned);
    EXPECT_TRUE(ch.c->timeScale.follow);
    // two fingers doubling their distance double the spacing and keep the bar under the midpoint
    now += 1'000'000;
    const double sp = ch.c->timeScale.spacing;
    const BqTimeScale& t = ch.c->timeScale;
    view.touch(4, QEventPoint::Pressed, QPointF(300, 150));
    view.touch(5, QEventPoint::Pressed, QPointF(400, 150));
    const double mid = t.rightEdge - (t.width - 350) / t.spacing;
    // The fingers move one at a time, as separate updates. The spacing is worked out from the
    // start of the pinch, so the step in between leaves no trace in the result.
    view.touch(4, QEventPoint::Updated, QPointF(250, 150));
    view.touch(5, QEventPoint::Updated, QPointF(450, 150));
    // Not exactly 2, because the view adds 1 to both distances: 200 + 1 over 100 + 1.
    EXPECT_NEAR(t.spacing / sp, 201.0 / 101.0, 1e-9);
    EXPECT_NEAR(t.rightEdge - (t.width - 350) / t.spacing, mid, 1e-9);
    view.touch(4, QEventPoint::Released, QPointF(250, 150));
    view.touch(5, QEventPoint::Released, QPointF(450, 150));
    EXPECT_EQ(view.drag(), BqChart::Drag::none);
}
