// The studio view: its first state, layout breakpoints, header, read-out,
// pointer handling (hover, leave, tap, drag, wheel) and the keyed slot.
#include <bq_app_testing/studio_fixture.h>

#include <bq_studio/studio_view.h>

#include <bq_design_system/fonts.h>
#include <bq_testing/render_check.h>

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

using namespace bq::studio;

namespace {

// Builds one slice per entry of days, in the given order and with repeats kept, each with the same
// three-point smile. Time is in years of 365 days, so 30 becomes 30/365. An empty list gives a
// market without slices.
Market marketAt(std::vector<double> days, bool synthetic = false) {
    Market m;
    m.name = QStringLiteral("book.csv");
    m.symbol = QStringLiteral("NDX");
    m.synthetic = synthetic;
    for (double d : days) m.slices.emplace_back(d / 365, std::vector<double>{-0.1, 0, 0.1}, std::vector<double>{0.24, 0.2, 0.19});
    return m;
}

// Delivers the event synchronously, so the state can be checked on the next line. As in Qt, button
// is the one that changed and buttons are those still held: a release passes LeftButton and
// NoButton, a move during a drag passes NoButton and LeftButton.
void mouse(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton,
           Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent e(type, at, w.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// The pixel delta is left null, so the view has only the angle delta to work from; 120 is one
// notch.
void wheel(QWidget& w, QPointF at, int angleY) {
    QWheelEvent e(at, w.mapToGlobal(at), QPoint(), QPoint(0, angleY), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
}

// The widget position of projected grid point (r, c).
QPointF gridPoint(const Studio& s, int r, int c) {
    // The projection must exist already, so a 3-D studio has to be rendered before this is called.
    // It is a flat array with three numbers per point and 41 points per row: point (20, 10) starts
    // at 3 * (20 * 41 + 10) = 2490. The first two numbers are x and y relative to the canvas,
    // hence the added corner.
    const auto& p = *s.state().projected();
    const Studio::Layout l = s.layoutFor(s.size());
    const auto at = static_cast<std::size_t>(3 * (r * 41 + c));
    return l.canvas.topLeft() + QPointF(p[at], p[at + 1]);
}

}  // namespace

TEST(StudioView, FirstRowIsTheSliceNearestThreeWeeks) {
    // Measured from 21 days, 30 is 9 away, 7 is 14 away and 90 is 69 away, so the 30-day slice
    // wins.
    const StudioState s(marketAt({7, 30, 90}), false, {});
    // Rows without a slice of their own hold an empty entry, so this is checked before it is
    // dereferenced below.
    ASSERT_TRUE(s.expiries().rowSlices[static_cast<std::size_t>(s.row())]);
    EXPECT_DOUBLE_EQ(s.expiries().rowSlices[static_cast<std::size_t>(s.row())]->T, 30 / 365.0);
    EXPECT_EQ(StudioState(Market{}, false, {}).row(), 11) << "no row carries a slice";
    EXPECT_FALSE(s.heatmap());
    EXPECT_TRUE(s.contours());
    EXPECT_EQ(s.greek(), Greek::iv);
    // The start parameters override the defaults checked above: view selects the heatmap and
    // overlay selects the greek.
    const StudioState h(marketAt({7, 30}), true, {{QStringLiteral("view"), QStringLiteral("heatmap")}, {QStringLiteral("overlay"), QStringLiteral("gamma")}});
    EXPECT_TRUE(h.heatmap());
    EXPECT_EQ(h.greek(), Greek::gamma);
    EXPECT_TRUE(h.dark());
    // Compares addresses: the state refers to the shared dark palette and does not hold a copy.
    EXPECT_EQ(&h.palette(), &Bq::dark());
}

// layoutFor works from the size it is given, so the breakpoints are probed one pixel apart without
// resizing or showing the widget.
TEST(StudioView, CompactBelow760AndSideColumnFrom980) {
    Studio s(marketAt({7, 30, 90}), Embed::analytics, false, true, {});
    auto labels = [](const Studio::Layout& l) {
        QStringList out;
        for (const auto& p : l.pill) out << p.label;
        return out;
    };
    const auto narrow = s.layoutFor(QSizeF(759, 600));
    EXPECT_TRUE(narrow.compact);
    EXPECT_FALSE(labels(narrow).contains(QStringLiteral("Reset view")));
    const auto at760 = s.layoutFor(QSizeF(760, 600));
    EXPECT_FALSE(at760.compact);
    EXPECT_FALSE(at760.side);
    // The order matters here, not just the set. The last pill names the palette a tap switches to,
    // so a light studio shows Dark.
    EXPECT_EQ(labels(at760), (QStringList{"3D", "Heatmap", "Expiries", "IV", "Delta", "Gamma", "Vega", "Theta", "Contours",
                                          "Reset view", "Dark"}));
    // Without the side column the two charts are equally wide; with it, below, they are equally
    // high and the column is 320 wide.
    EXPECT_NEAR(at760.term.width(), at760.smile.width(), 1e-9);
    // Canvas and charts share the height 5 to 3 here and 5 to 2 in the compact layout.
    EXPECT_NEAR(at760.canvas.height() / (at760.term.height() + 0.0), 5.0 / 3, 0.05);
    EXPECT_FALSE(s.layoutFor(QSizeF(979, 600)).side);
    const auto side = s.layoutFor(QSizeF(980, 600));
    EXPECT_TRUE(side.side);
    EXPECT_DOUBLE_EQ(side.term.width(), 320);
    EXPECT_NEAR(side.term.height(), side.smile.height(), 1e-9);
    EXPECT_NEAR(narrow.canvas.height() / narrow.term.height(), 5.0 / 2, 0.05);
}

TEST(StudioView, HeaderNamesTheMarketOrSaysSynthetic) {
    EXPECT_EQ(Studio(marketAt({7, 30}), Embed::analytics, false, true, {}).headerMarket(), QStringLiteral("NDX · book.csv"));
    EXPECT_EQ(Studio(marketAt({7, 30}, true), Embed::analytics, false, true, {}).headerMarket(),
              QStringLiteral("NDX · synthetic model data"));
    // The desktop key joins its parts with slashes and the console key with underscores; both
    // write the flag as a word. A key decides whether a studio is kept or rebuilt, so a change of
    // format matters to whoever compares them.
    EXPECT_EQ(desktopStudioKey(QStringLiteral("book.csv"), QStringLiteral("NDX"), true), QStringLiteral("book.csv/NDX/true"));
    EXPECT_EQ(consoleStudioKey(QStringLiteral("SAMPLE"), false, 6), QStringLiteral("SAMPLE_false_6"));
}

TEST(StudioView, ReadoutShowsColumnTwentyUntilAPointIsHovered) {
    StudioState s(fixture::syntheticMarket(), false, {});
    // Column 20 is the middle of the 41 columns, 0 to 40.
    EXPECT_EQ(s.readoutPoint(), (GridPoint{s.row(), 20}));
    const Field& f = s.expiries();
    const auto r = static_cast<std::size_t>(s.row());
    // The columns are spaced in a scaled coordinate, so the same column means a different k in
    // each row: zs is multiplied by the row's sqrtTheta. The first read-out line then shows exp(k)
    // as a percentage.
    const double k = f.zs[20] * f.sqrtTheta[r];
    auto lines = s.readout();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].value, pct(std::exp(k), 1));
    // Field values are stored row by row, 41 to a row.
    EXPECT_EQ(lines[1].value, pct(f.ivs[r * 41 + 20]));
    EXPECT_EQ(lines[1].colour, Bq::light().hot);
    EXPECT_EQ(lines[3].value, fixed(greekAt(Greek::gamma, k, f.rowT[r], f.ivs[r * 41 + 20]), 4));
    EXPECT_EQ(lines[5].label, QStringLiteral("Theta"));
    // From here the read-out, the shown row and the smile marker follow the hovered point,
    // although the selected row has not changed.
    s.hoverFlat(QPointF(300, 100), QSizeF(600, 400));
    ASSERT_TRUE(s.hover());
    EXPECT_EQ(s.readoutPoint(), *s.hover());
    EXPECT_EQ(s.shownRow(), s.hover()->first);
    ASSERT_TRUE(s.smileChart().marker);
    s.setCompact(true);
    EXPECT_EQ(s.readout().size(), 5u) << "no Theta line in the compact layout";
}

TEST(StudioView, HoverFlatMapsThePlotAndRedrawsOnlyOnChange) {
    // Drives the state directly, without a widget: the caller supplies both the position and the
    // size that the plot margins are taken from.
    StudioState s(fixture::syntheticMarket(), false, {});
    int redraws = 0;
    QObject::connect(&s, &StudioState::changed, [&] { ++redraws; });
    const QSizeF size(600, 400);  // plot 46 … 588 by 10 … 370
    s.hoverFlat(QPointF(10, 100), size);
    EXPECT_EQ(redraws, 0) << "outside and nothing hovered";
    // The middle of the width is 0.5 * 40 = column 20. Rows count upwards, so the bottom edge, y =
    // 370, is row 0.
    s.hoverFlat(QPointF(46 + 542 * 0.5, 370), size);
    EXPECT_EQ(s.hover(), (GridPoint{0, 20}));
    // One pixel is 40/542, about 0.07 of a column, so the nearest point is still column 20 and no
    // signal is sent.
    s.hoverFlat(QPointF(46 + 542 * 0.5 + 1, 370), size);
    EXPECT_EQ(redraws, 1) << "the same point again";
    // The plot edges count as inside: the top right corner gives the last row and the last column.
    s.hoverFlat(QPointF(588, 10), size);
    EXPECT_EQ(s.hover(), (GridPoint{32, 40}));
    // select() makes the hovered row the selected one, which outlasts the hover.
    s.select();
    EXPECT_EQ(s.row(), 32);
    // Still within the 600-pixel width but past the plot's right edge at 588, so the hover is
    // cleared.
    s.hoverFlat(QPointF(595, 200), size);
    EXPECT_FALSE(s.hover());
    // The four are the first hover, the move to the corner, the selection and the clearing.
    EXPECT_EQ(redraws, 4);
}

TEST(StudioView, HoverLeaveTapAndDragIn3D) {
    ASSERT_EQ(bq::loadFonts(), QString());
    Studio s(fixture::syntheticMarket(), Embed::analytics, false, true, {});
    s.resize(1000, 700);
    (void)bq::testing::renderWidget(s, QSize(1000, 700));
    // Rendering fills the projection, and gridPoint() dereferences it, so the picture above has to
    // be drawn first even though it is thrown away.
    ASSERT_TRUE(s.state().projected());
    const int firstRow = s.state().row();
    const QPointF at = gridPoint(s, 20, 10);
    mouse(s, QEvent::MouseMove, at);
    ASSERT_TRUE(s.state().hover());
    EXPECT_EQ(s.state().row(), firstRow) << "hovering selects nothing";
    EXPECT_EQ(s.state().shownRow(), s.state().hover()->first);
    // Leaving clears the hover, and the shown row falls back to the selected one.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&s, &leave);
    EXPECT_FALSE(s.state().hover());
    EXPECT_EQ(s.state().shownRow(), firstRow);

    // A tap on empty canvas (no grid point within 22 pixels) leaves the row.
    const Studio::Layout l = s.layoutFor(s.size());
    // Four pixels in from the lower left corner of the canvas, where the surface does not reach.
    const QPointF empty = l.canvas.topLeft() + QPointF(4, l.canvas.height() - 4);
    mouse(s, QEvent::MouseButtonPress, empty, Qt::LeftButton, Qt::LeftButton);
    mouse(s, QEvent::MouseButtonRelease, empty, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(s.state().row(), firstRow);
    // A tap on the surface selects the point's row.
    mouse(s, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    // Press and release at one place make a tap; it sets the hover as well as the row.
    mouse(s, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(s.state().hover());
    EXPECT_EQ(s.state().row(), s.state().hover()->first);

    // A drag orbits.
    const Camera before = s.state().camera();
    // The same press followed by a move with the button held turns the camera by 0.008 per pixel:
    // 50 pixels to the right lower the yaw by 0.4.
    mouse(s, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    mouse(s, QEvent::MouseMove, at + QPointF(50, 0), Qt::NoButton, Qt::LeftButton);
    mouse(s, QEvent::MouseButtonRelease, at + QPointF(50, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(s.state().camera().yaw, before.yaw - 0.008 * 50, 1e-12);
    // The wheel: one notch down (−120 eighths of a degree) is 60 pixels.
    wheel(s, at, -120);
    // Zoom is multiplied by exp(-pixels / 600), so 60 pixels from zoom 1 give exp(-0.1), about
    // 0.905.
    EXPECT_NEAR(s.state().camera().zoom, std::exp(-0.1), 1e-12);
    wheel(s, at, 240);
    // Two notches up are -120 pixels, a factor of exp(0.2). On top of the exp(-0.1) already
    // reached, this gives exp(0.1).
    EXPECT_NEAR(s.state().camera().zoom, std::exp(0.1), 1e-12);
}

TEST(StudioView, TheHeatmapWheelIsInertAndADragMovesTheHover) {
    Studio s(fixture::syntheticMarket(), Embed::analytics, true, true, {{QStringLiteral("view"), QStringLiteral("heatmap")}});
    s.resize(1000, 700);
    (void)bq::testing::renderWidget(s, QSize(1000, 700));
    const Studio::Layout l = s.layoutFor(s.size());
    const QPointF mid = l.canvas.center();
    const Camera before = s.state().camera();
    // Ten notches, which would shrink the 3-D view by a factor of e, so an unwanted zoom could not
    // hide in rounding.
    wheel(s, mid, -1200);
    EXPECT_DOUBLE_EQ(s.state().camera().zoom, before.zoom);
    mouse(s, QEvent::MouseButtonPress, mid, Qt::LeftButton, Qt::LeftButton);
    mouse(s, QEvent::MouseMove, mid + QPointF(80, 0), Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(s.state().hover());
    // Taken while the button is still down, so it shows that the hover follows the drag itself and
    // not the release.
    const GridPoint dragged = *s.state().hover();
    mouse(s, QEvent::MouseButtonRelease, mid + QPointF(80, 0), Qt::LeftButton, Qt::NoButton);
    // Exact equality is meant: a heatmap drag must not touch the camera at all.
    EXPECT_EQ(s.state().camera().yaw, before.yaw);
    EXPECT_GT(dragged.second, 20);
    // A tap outside the plot leaves the row.
    const int row = s.state().row();
    // In the margin left of and below the plot. The hover left by the drag must go, while the
    // selected row stays.
    const QPointF outside = l.canvas.topLeft() + QPointF(10, l.canvas.height() - 5);
    mouse(s, QEvent::MouseButtonPress, outside, Qt::LeftButton, Qt::LeftButton);
    mouse(s, QEvent::MouseButtonRelease, outside, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(s.state().row(), row);
    EXPECT_FALSE(s.state().hover());
}

TEST(StudioView, PillsActOnTap) {
    Studio s(fixture::syntheticMarket(), Embed::analytics, false, true, {});
    s.resize(1000, 700);
    // The layout is worked out anew for each tap, because a tap can change the labels. A missing
    // label is recorded as a failure and the test goes on.
    auto tap = [&](const QString& label) {
        for (const auto& p : s.layoutFor(s.size()).pill)
            if (p.label == label) {
                mouse(s, QEvent::MouseButtonPress, p.rect.center(), Qt::LeftButton, Qt::LeftButton);
                mouse(s, QEvent::MouseButtonRelease, p.rect.center(), Qt::LeftButton, Qt::NoButton);
                return;
            }
        ADD_FAILURE() << "no pill " << label.toStdString();
    };
    tap(QStringLiteral("Heatmap"));
    EXPECT_TRUE(s.state().heatmap());
    tap(QStringLiteral("Vega"));
    EXPECT_EQ(s.state().greek(), Greek::vega);
    // Contours start switched on, so one tap turns them off.
    tap(QStringLiteral("Contours"));
    EXPECT_FALSE(s.state().contours());
    tap(QStringLiteral("Dark"));
    EXPECT_TRUE(s.state().dark());
    // The same pill as before: after the switch to dark it is labelled Light.
    tap(QStringLiteral("Light"));
    EXPECT_FALSE(s.state().dark());
    // Moves the camera away from its starting yaw of -0.72, so that the reset has something to
    // undo.
    s.state().orbit(100, 0);
    tap(QStringLiteral("Reset view"));
    EXPECT_DOUBLE_EQ(s.state().camera().yaw, -0.72);
    tap(QStringLiteral("3D"));
    EXPECT_FALSE(s.state().heatmap());
}

TEST(StudioView, TheSlotKeepsAStudioForItsKeyAndReplacesItForANewOne) {
    StudioSlot slot;
    int built = 0;
    // Passed below with a key the slot already shows, so it must not run; if it did, built would
    // rise to 2.
    auto make = [&] {
        ++built;
        return new Studio(marketAt({7, 30}), Embed::analytics, false, true, {}, QStringLiteral("k"));
    };
    Studio* first = slot.showStudio(QStringLiteral("a/SPX/false"), [&] {
        ++built;
        return new Studio(marketAt({7, 30}), Embed::analytics, false, true, {}, QStringLiteral("a/SPX/false"));
    });
    // Leaves a mark on the first studio's camera. The check of the second one's yaw at the end
    // would reveal a state carried over.
    first->state().orbit(40, 0);
    EXPECT_EQ(slot.showStudio(QStringLiteral("a/SPX/false"), make), first);
    EXPECT_EQ(built, 1) << "no refit for the same key";
    Studio* second = slot.showStudio(QStringLiteral("a/SPX/true"), [&] {
        ++built;
        return new Studio(marketAt({7, 30}), Embed::analytics, true, true, {}, QStringLiteral("a/SPX/true"));
    });
    // Compared with null and not with first: the replaced studio may be gone by now, so its old
    // address proves nothing.
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(built, 2);
    EXPECT_EQ(slot.studio(), second);
    EXPECT_DOUBLE_EQ(second->state().camera().yaw, -0.72) << "a fresh state";
}

TEST(StudioView, AMarketOutsideTheInvariantsShowsWithoutFailing) {
    ASSERT_EQ(bq::loadFonts(), QString());
    // No slice at all, a single expiry, and two slices at the same time: cases where there is
    // nothing to interpolate between in time.
    for (Market m : {Market{}, marketAt({30}), marketAt({30, 30})}) {
        for (const bool heatmap : {false, true}) {
            StudioParams params;
            if (heatmap) params[QStringLiteral("view")] = QStringLiteral("heatmap");
            Studio s(m, Embed::analytics, false, true, params);
            const QImage img = bq::testing::renderWidget(s, QSize(1000, 700));
            EXPECT_FALSE(img.isNull());
            // Both hover paths run in both views, whichever is shown. Little is asserted: the test
            // passes when construction, drawing, hovering and read-out get through without a crash
            // or an exception.
            s.state().hoverFlat(QPointF(200, 200), QSizeF(600, 400));
            s.state().hover3d(QPointF(200, 200));
            (void)s.state().readout();
            (void)bq::testing::renderWidget(s, QSize(700, 500));
        }
    }
}

TEST(StudioView, PinchZoomsFromTheZoomAtItsStart) {
    Studio s(fixture::syntheticMarket(), Embed::analytics, false, true, {});
    s.resize(1000, 700);
    StudioState& st = s.state();
    // The factor is exp(600 * ln 2 / 600) = 2.
    st.wheel(-600 * std::log(2.0));  // zoom 2
    ASSERT_NEAR(st.camera().zoom, 2.0, 1e-12);
    // Stores the current zoom as the base for the pinches that follow. Each pinch() gives the
    // scale since the start: 2 * 1.25 = 2.5, then 2 * 0.5 = 1, where chaining the steps would give
    // 1.25.
    st.startGesture();
    EXPECT_DOUBLE_EQ(st.startZoom(), 2.0);
    st.pinch(1.25);
    EXPECT_NEAR(st.camera().zoom, 2.5, 1e-12);
    st.pinch(0.5);
    EXPECT_NEAR(st.camera().zoom, 1.0, 1e-12) << "from the start, not from the last step";
    // A trackpad pinch arrives as native zoom gestures.
    const QPointF mid = s.layoutFor(s.size()).canvas.center();
    // The value of a native zoom event is an increment, unlike the running scale that pinch()
    // takes.
    auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, mid, mid, s.mapToGlobal(mid), value, QPointF());
        QApplication::sendEvent(&s, &e);
    };
    // The begin event has to come first, as it takes the current zoom, 1 at this point, as the new
    // base.
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 0.5);
    EXPECT_NEAR(st.camera().zoom, 1.5, 1e-12);
    // Increments multiply: 1.5 * (1 + 1.0) = 3. Adding them up would give 2.5.
    gesture(Qt::ZoomNativeGesture, 1.0);
    EXPECT_NEAR(st.camera().zoom, 3.0, 1e-12);
    gesture(Qt::EndNativeGesture, 0);
}

TEST(StudioView, TwoFingersPinchAndOneFingerDrags) {
    Studio s(fixture::syntheticMarket(), Embed::analytics, false, true, {});
    s.resize(1000, 700);
    (void)bq::testing::renderWidget(s, QSize(1000, 700));
    // The events point to this device, so it is declared before them and lives to the end of the
    // test.
    const QPointingDevice screen(QStringLiteral("studio test touch"), 77, QInputDevice::DeviceType::TouchScreen,
                                 QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
    const QPointF mid = s.layoutFor(s.size()).canvas.center();
    // Ids follow the order of the positions, so a finger must keep its place in the list from one
    // call to the next. All points share the state that fits the event type: fingers go down and
    // come up together.
    auto touch = [&](QEvent::Type type, std::vector<QPointF> at) {
        QList<QEventPoint> points;
        int id = 0;
        for (QPointF p : at) {
            const auto state = type == QEvent::TouchBegin ? QEventPoint::State::Pressed
                               : type == QEvent::TouchEnd ? QEventPoint::State::Released
                                                          : QEventPoint::State::Updated;
            points.append(QEventPoint(id++, state, p, s.mapToGlobal(p)));
        }
        QTouchEvent e(type, &screen, Qt::NoModifier, points);
        // Straight to the widget: the application routes only touches that
        // come from the window system.
        static_cast<QObject&>(s).event(&e);
    };
    // The distance between the fingers grows from 100 to 150 pixels about a fixed middle, which
    // gives a zoom of 1.5.
    touch(QEvent::TouchBegin, {mid - QPointF(50, 0), mid + QPointF(50, 0)});
    touch(QEvent::TouchUpdate, {mid - QPointF(75, 0), mid + QPointF(75, 0)});
    EXPECT_NEAR(s.state().camera().zoom, 1.5, 1e-9);
    touch(QEvent::TouchEnd, {mid - QPointF(75, 0), mid + QPointF(75, 0)});
    // Read after the pinch, so only the single finger's 40 pixels, 0.32 of yaw, are measured.
    const double yaw = s.state().camera().yaw;
    touch(QEvent::TouchBegin, {mid});
    touch(QEvent::TouchUpdate, {mid + QPointF(40, 0)});
    touch(QEvent::TouchEnd, {mid + QPointF(40, 0)});
    EXPECT_NEAR(s.state().camera().yaw, yaw - 0.008 * 40, 1e-9);
}
