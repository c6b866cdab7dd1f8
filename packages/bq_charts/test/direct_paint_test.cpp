// Lines along time stroked, and the areas under and between them filled,
// straight into the image: the same ink as the painter's antialiased
// round-joined stroke and its fills, the clip kept to the pixel, a picture
// painted in strips equal to one painted whole, and every path or painter
// they cannot take left to the painter untouched.
#include <bq_charts/buffers.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Indices in breaks start a new subpath instead of joining the point before them, and index 0
// starts one in any case. With breaks {5, 6, 20}, point 5 gets no segment on either side, and the
// lines stop at 4 and 19.
QPainterPath polyline(const std::vector<QPointF>& pts, const std::vector<std::size_t>& breaks = {}) {
    QPainterPath p;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const bool brk = i == 0 || std::find(breaks.begin(), breaks.end(), i) != breaks.end();
        if (brk) p.moveTo(pts[i]);
        else p.lineTo(pts[i]);
    }
    return p;
}

// The canvas is 240 by 120 logical units at every ratio, so a test's coordinates hold for all of
// them; ratio 1.5 gives 360 by 180 pixels.
QImage canvas(double dpr, QRgb fill = 0) {
    QImage img(static_cast<int>(std::lround(240 * dpr)), static_cast<int>(std::lround(120 * dpr)),
               QImage::Format_ARGB32_Premultiplied);
    // fill() writes the raw value into premultiplied pixels, so the argument must be opaque or 0;
    // a translucent colour would first need qPremultiply.
    img.fill(fill);
    img.setDevicePixelRatio(dpr);
    return img;
}

struct Diff {
    int worst = 0;     // largest difference of one channel at one pixel
    double inkA = 0;   // total alpha of a, in pixels
    double inkB = 0;
    int changed = 0;   // pixels that differ at all
    int far = 0;       // pixels that differ by more than 48 in a channel
    int inked = 0;     // pixels either image put ink on
};

// Both images must have the same pixel size, since the loops run over a's bounds and read b at the
// same place. pixel() undoes the premultiplication, so at very low alpha a small rounding
// difference can show as a large one in a colour channel.
Diff compare(const QImage& a, const QImage& b) {
    Diff d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            d.inkA += qAlpha(p) / 255.0;
            d.inkB += qAlpha(q) / 255.0;
            // The difference of a pixel is its worst channel, not a sum: (10, 12, 16) against (10,
            // 60, 20) gives 48, which is not yet counted as far.
            const int w = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            if (w > 48) ++d.far;
            if (qAlpha(p) || qAlpha(q)) ++d.inked;
            d.worst = std::max(d.worst, w);
            if (p != q) ++d.changed;
        }
    return d;
}

// Points alternate above and below y = 60 while x only grows, because the direct stroke refuses a
// path that goes back in x. Even with amp 40 and the 7 of the sine, y stays within 13 to 107,
// inside the canvas height of 120.
std::vector<QPointF> zigzag(double step, double amp, double x0 = 4, double x1 = 236) {
    std::vector<QPointF> v;
    int i = 0;
    for (double x = x0; x <= x1; x += step, ++i) v.emplace_back(x, 60 + (i % 2 ? amp : -amp) + 7 * std::sin(x / 17));
    return v;
}

struct Case {
    const char* name;
    std::vector<QPointF> pts;
    std::vector<std::size_t> breaks;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"flat", {{3.3, 40.25}, {120, 40.25}, {237, 40.25}}, {}});
    c.push_back({"gentle", zigzag(9.5, 3), {}});
    c.push_back({"steep zigzag", zigzag(3.4, 40), {}});
    // Neighbouring points share an x here: a vertical segment does not go back in time, so it
    // still has to be accepted.
    c.push_back({"vertical runs", {{20, 10}, {20, 100}, {60, 100}, {60, 15}, {61, 15}, {200, 90}}, {}});
    c.push_back({"gaps", zigzag(6, 12), {5, 6, 20}});
    return c;
}

}  // namespace

// Each combination is stroked by both routes on two backgrounds: the opaque one tests the
// blending, the transparent one lets alpha alone measure the coverage. Of these widths and ratios
// only width 1 at ratio 1 is a hairline, where the test checks the refusal and nothing more.
TEST(StrokeDirect, LaysDownThePaintersInk) {
    for (const Case& k : cases())
        for (double dpr : {1.0, 1.5, 2.0})
            for (double width : {1.0, 1.6, 2.5})
                for (QRgb color : {qRgba(120, 200, 255, 255), qRgba(250, 120, 40, 150)}) {
                    QImage mine = canvas(dpr, qRgba(10, 12, 16, 255)), theirs = mine.copy();
                    const QPainterPath path = polyline(k.pts, k.breaks);
                    {
                        QPainter p(&mine);
                        // a hairline goes to the painter's own stroker
                        const bool hairline = width * dpr <= 1;
                        ASSERT_EQ(bq_charts::strokeDirect(p, path, color, width), !hairline) << k.name;
                        // Leaves before any comparison, since a refused stroke has put nothing on
                        // the image.
                        if (hairline) continue;
                    }
                    {
                        QPainter p(&theirs);
                        p.setRenderHint(QPainter::Antialiasing, true);
                        p.strokePath(path, QPen(QColor::fromRgba(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    }
                    // the ink, measured on a transparent canvas
                    QImage inkMine = canvas(dpr), inkTheirs = canvas(dpr);
                    {
                        QPainter p(&inkMine);
                        // The result needs no check here: the same path, width and ratio were
                        // accepted just above.
                        bq_charts::strokeDirect(p, path, color, width);
                    }
                    {
                        QPainter p(&inkTheirs);
                        p.setRenderHint(QPainter::Antialiasing, true);
                        p.strokePath(path, QPen(QColor::fromRgba(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    }
                    const Diff ink = compare(inkMine, inkTheirs);
                    const Diff over = compare(mine, theirs);
                    const std::string at = std::string(k.name) + " at ratio " + std::to_string(dpr) + ", width " +
                                           std::to_string(width) + ", alpha " + std::to_string(qAlpha(color));
                    EXPECT_NEAR(ink.inkA / ink.inkB, 1.0, 0.05) << at;
                    // the same ink within a few per cent (a little less at the
                    // inner corners of sharp joins, where the distance to the
                    // nearer segment reads a pixel as less covered than it is),
                    // and nearly every pixel within 48 of the painter's
                    EXPECT_GT(ink.inkA / ink.inkB, 0.95) << at;
                    // Tightens the upper side of the 5 per cent check: a ratio of 1.03 passes that
                    // one and fails here, so the direct stroke may be slightly thin but hardly too
                    // heavy.
                    EXPECT_LT(ink.inkA / ink.inkB, 1.02) << at;
                    EXPECT_LE(ink.worst, 140) << at;
                    EXPECT_LE(over.worst, 140) << at;
                    EXPECT_LE(ink.far, ink.inked * 6 / 100) << at;
                    // The limit comes from the transparent pair, because on the opaque canvas
                    // every pixel has alpha and would count as inked, all 28,800 of them at ratio
                    // 1, which would make the limit far too loose.
                    EXPECT_LE(over.far, ink.inked * 6 / 100) << at;
                }
}

TEST(StrokeDirect, KeepsToTheClipAndStripsMatchTheWhole) {
    const QPainterPath path = polyline(zigzag(3.4, 30), {14});
    for (double dpr : {1.0, 1.5, 2.0}) {
        QImage whole = canvas(dpr, qRgba(10, 12, 16, 255));
        {
            QPainter p(&whole);
            ASSERT_TRUE(bq_charts::strokeDirect(p, path, qRgba(40, 220, 160, 200), 1.6));
        }
        QImage strips = canvas(dpr, qRgba(10, 12, 16, 255));
        const int device = strips.width();
        int x0 = 0;
        for (int i = 1; i <= 5; ++i) {
            // Edges are chosen in device pixels, and the last strip ends at the image's width so
            // that nothing is left over. At ratio 1 they fall at 45, 93, 141, 189 and 240.
            const int x1 = i == 5 ? device : device * i / 5 - 3;
            QPainter p(&strips);
            // The clip is given in logical units, so the device edges are divided by the ratio; at
            // 1.5 the first edge, pixel 69, becomes 46.
            p.setClipRect(QRectF(x0 / dpr, 0, (x1 - x0) / dpr, 120));
            ASSERT_TRUE(bq_charts::strokeDirect(p, path, qRgba(40, 220, 160, 200), 1.6));
            x0 = x1;
        }
        // The colour is translucent, so a column painted by two strips would come out stronger and
        // one painted by none would stay bare; either breaks the equality.
        EXPECT_EQ(compare(whole, strips).changed, 0) << "ratio " << dpr;
        // a clipped stroke leaves every pixel outside the clip as it was
        QImage clipped = canvas(dpr, qRgba(10, 12, 16, 255));
        const QRectF clip(50.5, 20, 77, 60);
        {
            QPainter p(&clipped);
            p.setClipRect(clip);
            ASSERT_TRUE(bq_charts::strokeDirect(p, path, qRgba(40, 220, 160, 200), 1.6));
        }
        // Pixels the clip only partly covers count as inside. At ratio 1 the clip runs from 50.5
        // to 127.5, so columns 50 to 127 may carry ink.
        const QRect inside = QRectF(clip.topLeft() * dpr, clip.bottomRight() * dpr).toAlignedRect();
        int outside = 0, inked = 0;
        for (int y = 0; y < clipped.height(); ++y)
            for (int x = 0; x < clipped.width(); ++x) {
                const bool in = inside.contains(x, y);
                if (!in && clipped.pixel(x, y) != qRgba(10, 12, 16, 255)) ++outside;
                // Counts stroked pixels that equal the unclipped picture. Without this count, a
                // stroke that painted nothing would pass the check on the outside.
                if (in && clipped.pixel(x, y) == whole.pixel(x, y) && whole.pixel(x, y) != qRgba(10, 12, 16, 255)) ++inked;
            }
        EXPECT_EQ(outside, 0) << "ratio " << dpr;
        EXPECT_GT(inked, 100) << "ratio " << dpr;
    }
}

TEST(DirectPaint, LeavesWhatItCannotTakeToThePainter) {
    QPainterPath back;
    back.moveTo(10, 10);
    back.lineTo(50, 40);
    back.lineTo(30, 60);  // goes back in time
    QPainterPath curve;
    curve.moveTo(10, 10);
    curve.cubicTo(20, 80, 40, 0, 60, 50);
    QPainterPath line = polyline({{10, 10}, {50, 40}, {90, 20}});
    struct Refusal {
        const char* why;
        QPainterPath path;
        // Puts the painter into the state under test before the calls; rows whose path is itself
        // the obstacle leave the painter alone.
        std::function<void(QPainter&)> setUp;
    } refusals[] = {
        {"a path back in time", back, [](QPainter&) {}},
        {"a curve", curve, [](QPainter&) {}},
        {"a rotated painter", line, [](QPainter& p) { p.rotate(10); }},
        {"a clip of two rectangles", line, [](QPainter& p) { p.setClipRegion(QRegion(0, 0, 20, 20) + QRegion(40, 40, 20, 20)); }},
        {"another blend", line, [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Plus); }},
        {"an opacity", line, [](QPainter& p) { p.setOpacity(0.5); }},
    };
    for (const Refusal& r : refusals) {
        QImage img = canvas(1, qRgba(10, 12, 16, 255));
        const QImage before = img.copy();
        {
            QPainter p(&img);
            r.setUp(p);
            EXPECT_FALSE(bq_charts::strokeDirect(p, r.path, qRgba(255, 255, 255, 255), 1.5)) << r.why;
            EXPECT_FALSE(bq_charts::fillToBaseDirect(p, r.path, 50, qRgba(255, 255, 255, 255), 0, qRgba(255, 255, 255, 255), 100))
                << r.why;
            // fillBetweenDirect takes point lists, not the path, so it is asked only where the
            // painter's state is the obstacle. The curve drops out by its count, one move plus
            // three curve elements making 4; the backward path also has 3 elements and must be
            // excluded by name.
            if (r.path.elementCount() > 0 && r.path.elementAt(0).isMoveTo() && r.path.elementCount() == 3 &&
                std::string(r.why) != "a path back in time") {
                const std::vector<QPointF> a{{10, 10}, {90, 20}}, b{{10, 30}, {90, 40}};
                EXPECT_FALSE(bq_charts::fillBetweenDirect(p, a, b, qRgba(255, 255, 255, 255))) << r.why;
            }
        }
        EXPECT_EQ(compare(img, before).changed, 0) << r.why;
    }
    QImage rgb(100, 100, QImage::Format_RGB888);
    // Each painter is declared after its image and so is destroyed first, which QPainter requires
    // of the device it paints on.
    QPainter p(&rgb);
    EXPECT_FALSE(bq_charts::strokeDirect(p, line, qRgba(255, 255, 255, 255), 1.5)) << "an image of another format";
    QImage img = canvas(1);
    QPainter q(&img);
    EXPECT_FALSE(bq_charts::strokeDirect(q, line, qRgba(255, 255, 255, 255), 1.0)) << "a hairline";
}

namespace {
// With the default range this gives 67 points, 3.4 apart, with y between 31 and 89. The gap test
// relies on indices up to 30 being there.
std::vector<QPointF> wave(double phase, double x0 = 6, double x1 = 232) {
    std::vector<QPointF> v;
    for (double x = x0; x <= x1; x += 3.4) v.emplace_back(x, 60 + 25 * std::sin(x / 23 + phase) + 4 * std::sin(x / 3));
    return v;
}
QPainterPath pathOf(const std::vector<QPointF>& pts) { return polyline(pts); }
}  // namespace

TEST(FillDirect, BetweenTwoLinesAsThePaintersPolygon) {
    const std::vector<QPointF> upper = wave(0), lower = wave(0.9);  // the two lines cross
    for (double dpr : {1.0, 1.5, 2.0}) {
        QImage mine = canvas(dpr, qRgba(10, 12, 16, 255)), theirs = mine.copy();
        const QRgb color = qRgba(90, 160, 255, 40);
        {
            QPainter p(&mine);
            ASSERT_TRUE(bq_charts::fillBetweenDirect(p, upper, lower, color));
        }
        {
            QPainter p(&theirs);
            QPainterPath area = pathOf(upper);
            // The lower line is walked backwards so that the outline runs round the area;
            // forwards, it would jump from the right end of one line to the left end of the other.
            for (auto it = lower.rbegin(); it != lower.rend(); ++it) area.lineTo(*it);
            area.closeSubpath();
            p.setRenderHint(QPainter::Antialiasing, true);
            p.fillPath(area, QColor::fromRgba(color));
        }
        // On this opaque background a fill of alpha 40 moves a channel by at most about 37 (blue,
        // from 16 towards 255), so even a pixel filled by one route and missed by the other stays
        // within the limit.
        const Diff d = compare(mine, theirs);
        // edges aliased: only pixels on an edge differ, and by no more than the fill's own alpha
        EXPECT_LE(d.worst, 40) << "ratio " << dpr;
        EXPECT_LT(d.changed, mine.width() * 4) << "ratio " << dpr;
        // Guards against an empty fill: at ratio 1 more than 2,400 pixels must differ from the
        // bare canvas.
        EXPECT_GT(compare(mine, canvas(dpr, qRgba(10, 12, 16, 255))).changed, mine.width() * 10) << "ratio " << dpr;
    }
}

TEST(FillDirect, ToTheBaseWithItsGradientAndGaps) {
    std::vector<QPointF> line = wave(0.3);
    QPainterPath gapped;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Point 23 ends the first piece and point 30 starts the second, so the gap spans x = 84.2
        // to 108.
        if (i == 0 || i == 30) gapped.moveTo(line[i]);
        else if (i < 24 || i >= 30) gapped.lineTo(line[i]);  // points 24 to 29 missing
    }
    const double base = 70;
    const QRgb top = qRgba(30, 200, 120, 70), bottom = qRgba(30, 200, 120, 5);
    for (double dpr : {1.0, 2.0}) {
        QImage img = canvas(dpr);
        {
            QPainter p(&img);
            // The wave dips as low as 89, below the base at 70, so the clip is what keeps the rows
            // under the base empty for the check further down.
            p.setClipRect(QRectF(0, 0, 240, base));
            ASSERT_TRUE(bq_charts::fillToBaseDirect(p, gapped, base, top, 0, bottom, base));
        }
        // every column of the line is filled from the line down to the base, the gap's not at all
        const auto alphaAt = [&](double x, double y) { return qAlpha(img.pixel(static_cast<int>(x * dpr), static_cast<int>(y * dpr))); };
        for (std::size_t i = 1; i + 1 < line.size(); ++i) {
            const double x = line[i].x(), y = line[i].y();
            const bool inGap = x > line[23].x() && x < line[30].x();
            // Only columns whose line is more than 3 above the base are probed, so that the
            // midpoint lies well within the fill: for y = 40 it is read at 55.
            if (y < base - 3) {
                if (inGap) {
                    EXPECT_EQ(alphaAt(x, base - 1), 0) << "gap at " << x << ", ratio " << dpr;
                } else if (std::abs(x - line[23].x()) > 1 && std::abs(x - line[30].x()) > 1) {
                    EXPECT_GT(alphaAt(x, (y + base) / 2), 0) << "column at " << x << ", ratio " << dpr;
                }
            }
            EXPECT_EQ(alphaAt(x, base + 2), 0) << "below the clip at " << x;
        }
        // the gradient: stronger at the top than near the base
        int strongest = 0, nearBase = 255;
        for (int x = 0; x < img.width(); ++x) {
            strongest = std::max(strongest, qAlpha(img.pixel(x, static_cast<int>(40 * dpr))));
            const int a = qAlpha(img.pixel(x, static_cast<int>((base - 1) * dpr)));
            // Empty columns, such as those in the gap, are skipped; their 0 would otherwise become
            // the minimum.
            if (a > 0) nearBase = std::min(nearBase, a);
        }
        // A linear ramp from alpha 70 at y = 0 to 5 at y = 70 gives about 33 at row 40 and 6 at
        // row 69, well over the margin of 10.
        EXPECT_GT(strongest, nearBase + 10) << "ratio " << dpr;
        EXPECT_LE(strongest, 70) << "ratio " << dpr;
    }
}

TEST(FillDirect, StripsMatchTheWhole) {
    const std::vector<QPointF> upper = wave(0), lower = wave(0.9);
    const QPainterPath line = pathOf(wave(0.4));
    for (double dpr : {1.0, 1.5}) {
        // A failing ASSERT inside the lambda returns from the lambda only; the test goes on to the
        // comparison.
        const auto paint = [&](QPainter& p) {
            ASSERT_TRUE(bq_charts::fillBetweenDirect(p, upper, lower, qRgba(90, 160, 255, 40)));
            ASSERT_TRUE(bq_charts::fillToBaseDirect(p, line, 80, qRgba(250, 90, 90, 80), 0, qRgba(250, 90, 90, 4), 120));
        };
        QImage whole = canvas(dpr, qRgba(10, 12, 16, 255)), strips = whole.copy();
        {
            QPainter p(&whole);
            paint(p);
        }
        int x0 = 0;
        for (int i = 1; i <= 4; ++i) {
            // At ratio 1.5 the first edge is pixel 85, or 56.67 logical units, so the clip has to
            // come back to the same whole pixel for neighbouring strips to meet without overlap or
            // gap.
            const int x1 = i == 4 ? strips.width() : strips.width() * i / 4 - 5;
            QPainter p(&strips);
            p.setClipRect(QRectF(x0 / dpr, 0, (x1 - x0) / dpr, 120));
            paint(p);
            x0 = x1;
        }
        EXPECT_EQ(compare(whole, strips).changed, 0) << "ratio " << dpr;
    }
}
