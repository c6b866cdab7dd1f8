// The studio's painters: the rasteriser's fill rule and order with the
// painter's lines, the camera, the floor's label sides, shading, the colour
// scales, the heatmap and the line chart, and markets outside the invariants.
#include <bq_app_testing/studio_fixture.h>

#include <bq_studio/studio_fit.h>
#include <bq_studio/studio_flat_painters.h>
#include <bq_studio/studio_palette.h>
#include <bq_studio/studio_surface_painter.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace bq::studio;

namespace {

Field fieldOf(const Market& m) { return surfaceField(m, fitSsvi(m.slices)); }

// Both images must have the same size, since the loop follows the first one alone.
int differing(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// bg.rgb() has full alpha, so a pixel left partly transparent also counts as drawn.
bool blank(const QImage& img, QColor bg) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != bg.rgb()) return false;
    return true;
}

// Pixels in a rectangle that differ from the background.
int inked(const QImage& img, QRect r, QColor bg) {
    int n = 0;
    // QRect's bottom and right are the last row and column inside it, hence the inclusive loops.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += img.pixel(x, y) != bg.rgb();
    return n;
}

}  // namespace

TEST(StudioRaster, NeighboursMeetWithoutSeamsOrOverlap) {
    // A fan of triangles around an off-grid centre and a grid of split cells:
    // every pixel centre inside is written exactly once.
    for (const double scale : {1.0, 2.0}) {
        QImage image;
        std::int64_t written = 0;
        const QImage img = renderFrame(QSizeF(64, 64), scale, Qt::white, [&](FrameCanvas& c) {
            TriangleBatch b;
            const float cx = 20.3f, cy = 21.7f;
            // The corners and the centre avoid whole and half pixels, so the shared edges cross
            // pixel centres at irregular places, where a fill rule that differs between neighbours
            // would leave gaps or double writes.
            const float ring[][2] = {{3.1f, 4.2f}, {37.9f, 3.3f}, {38.2f, 40.6f}, {2.7f, 39.9f}};
            for (int i = 0; i < 4; ++i) {
                const auto& p = ring[i];
                const auto& q = ring[(i + 1) % 4];
                // Each vertex is x, y and a colour. Mixing pure red, green and blue gives channels
                // that sum to about 255, so no covered pixel can come out white and escape the
                // count below.
                b.push_back({cx, cy, 255, 0, 0});
                b.push_back({p[0], p[1], 0, 255, 0});
                b.push_back({q[0], q[1], 0, 0, 255});
            }
            c.flush(b);
            // The counter has to be read in here, because the canvas can be reached inside the
            // callback and nowhere else.
            written = c.rasteriser().pixelsWritten();
        });
        // Count pixel centres inside the quadrilateral by its own edge tests.
        std::int64_t inside = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) inside += qAlpha(img.pixel(x, y)) == 255 && img.pixel(x, y) != qRgb(255, 255, 255);
        // The counter goes up on every write while the image shows each pixel once, so a pixel
        // written twice makes the two numbers differ.
        EXPECT_EQ(written, inside) << "no pixel written twice, scale " << scale;
        // Equality alone would also hold for an empty image. The quadrilateral covers about 1283
        // units and the bound is 1197, so a missing triangle of the fan fails here.
        EXPECT_GT(written, static_cast<std::int64_t>(0.95 * 35 * 36 * scale * scale));
    }
    // Axis-aligned cells on half pixels: the covered area is exact.
    std::int64_t written = 0;
    renderFrame(QSizeF(40, 40), 1, Qt::white, [&](FrameCanvas& c) {
        TriangleBatch b;
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) {
                // Cell edges and diagonals run exactly through pixel centres, so every shared one
                // is a tie that the fill rule must give to one side. Counting both outer borders
                // would give 31 · 31 = 961 instead of 900.
                const float x0 = 2.5f + 5 * i, y0 = 1.5f + 5 * j, x1 = x0 + 5, y1 = y0 + 5;
                for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}})
                    b.push_back({x, y, 10, 20, 30});
            }
        c.flush(b);
        written = c.rasteriser().pixelsWritten();
    });
    EXPECT_EQ(written, 30 * 30);
}

TEST(StudioRaster, DropsNonNumbersAndClipsToTheImage) {
    std::int64_t written = -1;
    const QImage img = renderFrame(QSizeF(20, 20), 1, Qt::white, [&](FrameCanvas& c) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // One triangle has a coordinate that is not a number, the next a colour that is not one.
        // The last spans the whole image at 1e30 and would add another 400 writes if it were not
        // dropped.
        TriangleBatch b = {{nan, 1, 0, 0, 0}, {10, 1, 0, 0, 0}, {5, 9, 0, 0, 0},
                           {1, 1, nan, 0, 0}, {10, 1, 0, 0, 0}, {5, 9, 0, 0, 0},
                           {-500, -500, 0, 0, 0}, {900, -400, 0, 0, 0}, {-300, 800, 0, 0, 0},
                           {1e30f, 0, 0, 0, 0}, {0, 1e30f, 0, 0, 0}, {0, 0, 0, 0, 0}};
        c.flush(b);
        written = c.rasteriser().pixelsWritten();
    });
    EXPECT_EQ(written, 400) << "the huge triangle covers the image once; the others are dropped";
    EXPECT_EQ(img.pixel(19, 19), qRgb(0, 0, 0));
}

TEST(StudioRaster, ALineDrawnBeforeANearerCellIsCoveredByIt) {
    const QImage img = renderFrame(QSizeF(30, 30), 1, Qt::white, [&](FrameCanvas& c) {
        TriangleBatch far = {{0, 0, 200, 200, 200}, {30, 0, 200, 200, 200}, {30, 15, 200, 200, 200}};
        // A flush draws at once, and nothing compares depth afterwards: what is visible depends on
        // the order of flushes and painter calls. Collecting both cells into one batch would leave
        // the line on top.
        c.flush(far);
        c.painter().setPen(QPen(Qt::red, 3));
        c.painter().drawLine(QPointF(0, 10), QPointF(30, 10));  // the far cell's line
        TriangleBatch nearer = {{15, 0, 0, 0, 255}, {30, 0, 0, 0, 255}, {30, 30, 0, 0, 255}, {15, 0, 0, 0, 255},
                                {30, 30, 0, 0, 255}, {15, 30, 0, 0, 255}};
        c.flush(nearer);
    });
    EXPECT_EQ(img.pixel(5, 10), qRgb(255, 0, 0)) << "the line shows where nothing nearer lies";
    EXPECT_EQ(img.pixel(20, 10), qRgb(0, 0, 255)) << "the nearer cell covers the line";
}

TEST(StudioCamera, CopiesClampPitchAndZoomNeverYaw) {
    const Camera c{-0.72, 0.55, 1.0};
    // Pitch is held to 0.05 to 1.45 and zoom to 0.5 to 3. Yaw has no limits, so turning can go on
    // past a full circle.
    EXPECT_DOUBLE_EQ(c.copyWith(std::nullopt, 2.0).pitch, 1.45);
    EXPECT_DOUBLE_EQ(c.copyWith(std::nullopt, 0.0).pitch, 0.05);
    EXPECT_DOUBLE_EQ(c.copyWith(std::nullopt, std::nullopt, 10).zoom, 3.0);
    EXPECT_DOUBLE_EQ(c.copyWith(40.0).yaw, 40.0);
    // A camera built directly can hold values outside the limits. Any copy brings them back, even
    // one that changes nothing.
    EXPECT_DOUBLE_EQ((Camera{0, 9, 0.1}.copyWith().pitch), 1.45) << "also when copied unchanged";
    EXPECT_DOUBLE_EQ((Camera{0, 9, 0.1}.copyWith().zoom), 0.5);
    // Zoom is multiplied by exp(−delta / 600). From 1.0 a delta of 600 gives 0.368, which clamps
    // to 0.5; from 2.0 it gives 0.736, which shows the unclamped factor.
    EXPECT_DOUBLE_EQ(c.wheel(600).zoom, 0.5) << "1/e clamped";
    EXPECT_NEAR((Camera{0, 0.5, 2.0}.wheel(600).zoom), 2 / std::numbers::e, 1e-12);
    EXPECT_NEAR(c.wheel(-60).zoom, std::exp(0.1), 1e-12);
    const Camera o = c.orbit(10, -20);
    // A pixel of drag turns yaw by −0.008 and pitch by +0.006, so (10, −20) changes them by −0.08
    // and −0.12.
    EXPECT_DOUBLE_EQ(o.yaw, -0.72 - 0.08);
    EXPECT_DOUBLE_EQ(o.pitch, 0.55 - 0.12);
}

TEST(StudioSurface, LabelSidesFollowTheCamera) {
    const Projector def(Camera{-0.72, 0.55, 1.0}, QSizeF(800, 500), false);
    EXPECT_EQ(SurfacePainter::labelSides(def), (std::pair<int, int>{-1, -1}));
    // Half a turn brings the opposite edges of the floor to the front, so both label sides flip
    // sign.
    const Projector turned(Camera{-0.72 + std::numbers::pi, 0.55, 1.0}, QSizeF(800, 500), false);
    EXPECT_EQ(SurfacePainter::labelSides(turned), (std::pair<int, int>{1, 1}));
    // Compact: larger and lower.
    const Projector compact(Camera{}, QSizeF(600, 400), true);
    // The height decides here: 400 / 2.15 = 186 is less than 600 / 3 = 200. The wide layout fits
    // 400 / 2.75 = 145 in the same way and then applies the zoom of 2.
    EXPECT_DOUBLE_EQ(compact.scale, std::min(600 / 3.0, 400 / 2.15));
    EXPECT_DOUBLE_EQ(compact.centre.y(), 400 * 0.52);
    const Projector wide(Camera{0, 0.5, 2}, QSizeF(600, 400), false);
    EXPECT_DOUBLE_EQ(wide.scale, std::min(600 / 3.7, 400 / 2.75) * 2);
}

// The axis titles stand clear of the tick labels and inside the view at
// every size a surface canvas takes, from the console page's small one up:
// where a title's own place would lie over a tick label it moves (further
// out, else along its edge), and one with no such place is left out; from a
// middling size up both are shown.
TEST(StudioSurface, AxisTitlesClearTheTickLabels) {
    // Fonts come first: every box below is measured from text, and a substitute font would have
    // other widths.
    ASSERT_EQ(bq::loadFonts(), QString());
    const Field f = fieldOf(fixture::syntheticMarket());
    const Bq& dark = Bq::dark();
    const QString moneyness = QStringLiteral("Std devs from the forward");
    int crowded = 0;  // sizes where the title's first place lies over a tick label
    for (const QSizeF size : {QSizeF(340, 190), QSizeF(420, 230), QSizeF(520, 260), QSizeF(640, 300), QSizeF(800, 360), QSizeF(1000, 480)}) {
        SCOPED_TRACE(size.width());
        // The probe has to exist before the frame is rendered, and a new one for each size keeps
        // texts of the previous size out of the lists.
        BqTextProbe probe;
        renderFrame(size, 1, dark.bg, [&](FrameCanvas& canvas) {
            SurfacePainter(SurfaceView{f, Greek::iv, Camera{}, dark, 0, false, false, std::nullopt}).paint(canvas, size);
        });
        std::vector<QRectF> ticks, titles;
        // The conditional picks the list to append to: the two axis titles go to one, every other
        // text counts as a tick label.
        for (const BqDrawnText& d : probe.texts)
            (d.text == moneyness || d.text == f.rowAxis ? titles : ticks).push_back(d.covered);
        // Smaller sizes may drop a title, so its presence is not required there, but whatever is
        // drawn must still pass the checks below.
        if (size.width() >= 640) {
            EXPECT_EQ(titles.size(), 2u);
        }
        for (const QRectF& title : titles) {
            EXPECT_TRUE(QRectF(QPointF(0, 0), size).contains(title)) << title.x() << " " << title.y();
            for (const QRectF& tick : ticks) EXPECT_FALSE(title.intersects(tick)) << tick.x() << " " << tick.y();
        }
        // Where the title would have stood at 1.42 from the centre line.
        const Projector pr(Camera{}, size, false);
        const auto [E, J] = SurfacePainter::labelSides(pr);
        (void)J;
        const QImage scratch(1, 1, QImage::Format_ARGB32);
        const QRectF first = textBox(&scratch, moneyness, pr.off(0, 1.42 * E, 0), dark.text(10.5, dark.ink, false, 500));
        crowded += std::any_of(ticks.begin(), ticks.end(), [&](const QRectF& r) { return r.intersects(first); });
    }
    // Without this the loop could pass on sizes where no title ever had to move.
    EXPECT_GT(crowded, 0);  // the sizes include one the first place does not suit
}

TEST(StudioSurface, AFlatSurfaceIsLitUniformly) {
    ASSERT_EQ(bq::loadFonts(), QString());
    Field f = fieldOf(fixture::syntheticMarket());
    // With every value at ivLo the surface is level and its colour is the low end of the
    // sequential scale. The range stays one step wide, so the scale does not divide by zero.
    std::fill(f.ivs.begin(), f.ivs.end(), 0.2);
    f.ivLo = 0.2;
    f.ivHi = 0.22;
    const Bq& light = Bq::light();
    // The expected colour: seqLo · 0.9244 + 0.82^24 · 0.1 per channel.
    const QColor c = light.seqLo;
    // The highlight is a high power of the light term: 0.82^24 is about 0.0085, and a tenth of it
    // adds less than a quarter of one 8-bit colour step.
    const double h = std::pow(0.82, 24) * 0.1;
    EXPECT_NEAR(h, 0.0009, 0.0001);
    const QColor want(std::lround((c.redF() * 0.9244 + h) * 255), std::lround((c.greenF() * 0.9244 + h) * 255),
                      std::lround((c.blueF() * 0.9244 + h) * 255));
    EXPECT_EQ(shadedColour(c, 0.82, false), want);
    // Seen from above, the middle of a cell away from mesh and selection shows it.
    const Camera top{0, 1.45, 1.0};
    std::vector<float> projected;
    const QImage img = renderFrame(QSizeF(400, 300), 1, light.bg, [&](FrameCanvas& canvas) {
        // The callback hands over the projected grid, three floats for each of the 33 · 41 points,
        // so the test can find a cell on screen without repeating the projection.
        SurfacePainter(SurfaceView{f, Greek::iv, top, light, 0, false, false, std::nullopt},
                       [&](std::vector<float> p) { projected = std::move(p); })
            .paint(canvas, QSizeF(400, 300));
    });
    ASSERT_EQ(projected.size(), 33u * 41 * 3);
    // Points are numbered r · 41 + i, so the corners are 760 and 802. The selected row is 0, far
    // from this cell.
    const int a = 18 * 41 + 22, b = 19 * 41 + 23;  // opposite corners of cell (18, 22)
    const QPoint mid(static_cast<int>((projected[3 * a] + projected[3 * b]) / 2),
                     static_cast<int>((projected[3 * a + 1] + projected[3 * b + 1]) / 2));
    const QColor got = img.pixelColor(mid);
    // One step of tolerance absorbs the rounding of interpolated colours.
    EXPECT_NEAR(got.red(), want.red(), 1);
    EXPECT_NEAR(got.green(), want.green(), 1);
    EXPECT_NEAR(got.blue(), want.blue(), 1);
}

TEST(StudioSurface, ContoursOffLeavesOnlyMeshLines) {
    const Field f = fieldOf(fixture::syntheticMarket());
    auto paint = [&](bool contours) {
        return renderFrame(QSizeF(500, 360), 1, Bq::dark().bg, [&](FrameCanvas& canvas) {
            // Both frames share the Greek, the camera, the selected row and the marked point, so
            // every differing pixel comes from the contour switch.
            SurfacePainter(SurfaceView{f, Greek::delta, Camera{}, Bq::dark(), 5, contours, false, GridPoint{10, 20}})
                .paint(canvas, QSizeF(500, 360));
        });
    };
    const QImage on = paint(true), off = paint(false);
    EXPECT_GT(differing(on, off), 200);
}

TEST(StudioPalette, ScaleEnds) {
    for (const Bq* p : {&Bq::light(), &Bq::dark()}) {
        // The diverging scale is grey at zero and ends at hot for +1 and seqHi for −1. Values past
        // an end take the colour of that end, as they do on the sequential scale from 0 to 1.
        EXPECT_EQ(p->div(0).rgb(), QColor(0x8A, 0x94, 0x9C).rgb());
        EXPECT_EQ(p->div(1).rgb(), p->hot.rgb());
        EXPECT_EQ(p->div(7).rgb(), p->hot.rgb());
        EXPECT_EQ(p->div(-1).rgb(), p->seqHi.rgb());
        EXPECT_EQ(p->seq(-0.3).rgb(), p->seqLo.rgb());
        EXPECT_EQ(p->seq(1.5).rgb(), p->seqHi.rgb());
        const BqTextStyle t = p->text(10.5);
        EXPECT_EQ(t.color, p->ink);
        EXPECT_DOUBLE_EQ(t.height, 1.25);
        EXPECT_EQ(p->text(9, p->muted, true, 600).family, QStringLiteral("packages/bq_design_system/IBM Plex Mono"));
    }
    EXPECT_EQ(Bq::dark().hot, QColor(0xF2, 0xB3, 0x3D));
    EXPECT_EQ(Bq::light().bg, QColor(Qt::white));
}

TEST(StudioHeatmap, ContourLabelsAndTheirSwitch) {
    EXPECT_EQ(contourLabel(Greek::iv, 0.25), QStringLiteral("25%"));
    // Small levels get a third decimal so that neighbouring contours do not share a label.
    EXPECT_EQ(contourLabel(Greek::gamma, 0.05), QStringLiteral("0.050"));
    EXPECT_EQ(contourLabel(Greek::gamma, 0.15), QStringLiteral("0.15"));
    // −0.125 is an exact binary tie. The label rounds it away from zero, whereas printf in its
    // usual mode would give -0.12.
    EXPECT_EQ(contourLabel(Greek::theta, -0.125), QStringLiteral("-0.13"));
    // The margins are 46 left, 10 top, 12 right and 30 bottom. The row and hover positions below
    // rest on this 442 by 260 plot.
    EXPECT_EQ(HeatmapPainter::plot(QSizeF(500, 300)), QRectF(QPointF(46, 10), QPointF(488, 270)));
    const Field f = fieldOf(fixture::syntheticMarket());
    auto paint = [&](bool contours, std::optional<GridPoint> hover) {
        return renderFrame(QSizeF(500, 300), 1, Bq::light().bg, [&](FrameCanvas& canvas) {
            HeatmapPainter{f, Greek::iv, Bq::light(), 4, contours, hover}.paint(canvas, QSizeF(500, 300));
        });
    };
    const QImage on = paint(true, std::nullopt), off = paint(false, std::nullopt), hovered = paint(false, GridPoint{16, 20});
    EXPECT_GT(differing(on, off), 300);
    // Off: the selected row, frame, texts and the hovered point still draw.
    const double yRow = 270 - f.rowPos[4] * 260;
    EXPECT_EQ(off.pixelColor(200, static_cast<int>(std::floor(yRow))).rgb(), Bq::light().hot.rgb());
    // Column 20 sits at half the width, 46 + 221 = 267, so x = 266 is one pixel beside the centre
    // of the marked point.
    EXPECT_EQ(hovered.pixelColor(46 + 220, static_cast<int>(270 - f.rowPos[16] * 260)).rgb(), Bq::light().hot.rgb());
    // This strip starts below the plot's bottom edge at 270, so the heat cells cannot add to the
    // count.
    EXPECT_GT(inked(off, QRect(46, 272, 440, 26), Bq::light().bg), 100) << "axis texts";
}

TEST(StudioChart, SubtitleWidthAndTooSmall) {
    ASSERT_EQ(bq::loadFonts(), QString());
    const Bq& p = Bq::light();
    auto chart = [&] {
        return ChartPainter{p, QStringLiteral("Smile"), QStringLiteral("30d"), {-0.1, 0, 0.1}, {0.22, 0.2, 0.19},
                            [](double k) { return 0.2 - 0.1 * k; }, -0.2, 0.2,
                            [](double k) { return pct(std::exp(k), 0); }, std::nullopt};
    };
    auto draw = [&](QSizeF size) {
        // Both the return value and the image are kept, because a chart that reports it drew
        // nothing must also have left the background untouched.
        bool drew = false;
        const QImage img = renderFrame(size, 1, p.panel, [&](FrameCanvas& c) { drew = chart().paint(c.painter(), size); });
        return std::pair{drew, img};
    };
    const auto [d300, i300] = draw(QSizeF(300, 200));
    const auto [d331, i331] = draw(QSizeF(331, 200));
    EXPECT_TRUE(d300 && d331);
    // The two rectangles lie about ten pixels from the right edge of their own image, where the
    // subtitle ends when there is room for it.
    EXPECT_EQ(inked(i300, QRect(250, 2, 40, 14), p.panel), 0) << "no subtitle at 300";
    EXPECT_GT(inked(i331, QRect(280, 2, 40, 14), p.panel), 5) << "subtitle at 331";
    const auto [d25, i25] = draw(QSizeF(300, 25));
    EXPECT_FALSE(d25);
    EXPECT_TRUE(blank(i25, p.panel)) << "nothing drawn 25 high";
    // No finite curve and every point outside the range: nothing at all.
    ChartPainter none{p, QStringLiteral("Smile"), {}, {5, 6}, {0.2, 0.3}, [](double) { return std::nan(""); }, 0, 1, {}, 0.5};
    const QImage empty = renderFrame(QSizeF(300, 200), 1, p.panel, [&](FrameCanvas& c) { EXPECT_FALSE(none.paint(c.painter(), QSizeF(300, 200))); });
    EXPECT_TRUE(blank(empty, p.panel));
}

TEST(StudioPainters, AMarketOutsideTheInvariantsIsSkippedNotFatal) {
    ASSERT_EQ(bq::loadFonts(), QString());
    // The fourth market stays as constructed and has no slices at all. The others have one slice,
    // two at the same time, and one without quotes between two good ones.
    std::vector<Market> markets(4);
    markets[0].slices = {Slice(0.25, {-0.1, 0, 0.1}, {0.22, 0.2, 0.19})};
    markets[1].slices = {Slice(0.25, {-0.1, 0, 0.1}, {0.22, 0.2, 0.19}), Slice(0.25, {-0.1, 0.1}, {0.3, 0.28})};
    markets[2].slices = {Slice(0.1, {-0.1, 0.1}, {0.22, 0.2}), Slice(0.3, {}, {}), Slice(1.0, {-0.1, 0.1}, {0.2, 0.19})};
    for (const Market& m : markets) {
        const Field f = fieldOf(m);
        for (Greek g : kGreeks)
            for (bool dark : {false, true}) {
                const Bq& p = dark ? Bq::dark() : Bq::light();
                renderFrame(QSizeF(600, 400), 1.5, p.bg, [&](FrameCanvas& c) {
                    // The marked point and the selected row are both at index 0, so the painters
                    // must also cope with highlighting places whose values may not be numbers.
                    SurfacePainter(SurfaceView{f, g, Camera{}, p, 0, true, false, GridPoint{0, 0}}).paint(c, QSizeF(600, 400));
                });
                renderFrame(QSizeF(600, 400), 1.5, p.bg, [&](FrameCanvas& c) {
                    HeatmapPainter{f, g, p, 0, true, GridPoint{0, 0}}.paint(c, QSizeF(600, 400));
                });
            }
    }
    // No pixels are compared, since such a market has no defined picture. Reaching this line is
    // the result.
    SUCCEED() << "painted without a crash or a hang";
}
