/*
 * Draws a grid of values as a shaded heatmap, and a set of quotes with a fitted curve as a small
 * line chart. The heatmap first turns grid values into colours and pushes the cells as triangles
 * straight into the canvas's pixels, then lets the QPainter of the same canvas add contours, lines
 * and texts on top, so that order matters. The chart needs only a QPainter: it samples its curve,
 * derives a y range from samples and quotes, and maps both through that range. Grid points, quotes
 * and curve samples without a finite position are left out, which shows as a gap.
 */
#include "studio_flat_painters.h"

#include <bq_design_system/colour.h>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace bq::studio {

namespace {

bool finite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// QColor gives its channels as fractions from 0 to 1 while the rasteriser works in 0 to 255, so
// 0.2 becomes 51. Fractions are kept here because rounding happens only when a pixel is written.
ColouredVertex vertex(double x, double y, const QColor& c) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(c.redF() * 255),
            static_cast<float>(c.greenF() * 255), static_cast<float>(c.blueF() * 255)};
}

}  // namespace

// Both scales clamp: the diverging one reads scaled from −1 to 1, the sequential one from 0 to 1.
// A negative value of a sequential Greek therefore gets the low end colour.
QColor greekColour(const Bq& palette, Greek greek, double scaled) {
    return diverging(greek) ? palette.div(scaled) : palette.seq(scaled);
}

// The size decides, not the sign: −0.25 gets two decimals like 0.25, while 0.05 gets three.
QString contourLabel(Greek greek, double level) {
    if (greek == Greek::iv) return pct(level, 0);
    return fixed(level, std::abs(level) >= 0.1 ? 2 : 3);
}

// The margins hold the axis texts, which are placed relative to this rectangle: a 400 by 300 view
// leaves a plot of 342 by 260.
QRectF HeatmapPainter::plot(QSizeF size) {
    return QRectF(QPointF(46, 10), QPointF(size.width() - 12, size.height() - 30));
}

void HeatmapPainter::paint(FrameCanvas& canvas, QSizeF size) const {
    const QRectF P = plot(size);
    QPainter& p = canvas.painter();
    const std::vector<double>& v = field.values(greek);
    const auto s = field.scale(greek);
    // Columns are evenly spaced: 0 is the left edge, 20 the middle and 40 the right edge.
    auto xAt = [&](double column) { return P.left() + column / 40 * P.width(); };
    // rowPos is a fraction of the height measured upwards, whereas y grows downwards, hence the
    // subtraction from the bottom.
    auto yAt = [&](int r) { return P.bottom() - field.rowPos[static_cast<std::size_t>(r)] * P.height(); };

    // 1. Cells, one batch.
    std::vector<QColor> colours(kPoints);
    // Colours are worked out once per grid point because neighbouring cells share their corners. A
    // value that is not finite leaves an invalid QColor, and the cell loop takes that as the sign
    // to skip the cells touching it.
    for (int at = 0; at < kPoints; ++at) {
        const double value = v[static_cast<std::size_t>(at)];
        colours[static_cast<std::size_t>(at)] =
            std::isfinite(value) ? greekColour(palette, greek, s(value)) : QColor();
    }
    TriangleBatch batch;
    // Two triangles of three vertices for 32 by 40 cells, 7680 vertices.
    batch.reserve(32 * 40 * 6);
    for (int r = 0; r < kRows - 1; ++r) {
        const double y0 = yAt(r), y1 = yAt(r + 1);
        if (!std::isfinite(y0) || !std::isfinite(y1)) continue;
        for (int i = 0; i < kCols - 1; ++i) {
            // The corners run around the cell: a at (r, i), b in the next column, c diagonally
            // opposite and d in the next row.
            const int a = r * kCols + i, b = a + 1, c = a + kCols + 1, d = a + kCols;
            const QColor &ca = colours[static_cast<std::size_t>(a)], &cb = colours[static_cast<std::size_t>(b)],
                         &cc = colours[static_cast<std::size_t>(c)], &cd = colours[static_cast<std::size_t>(d)];
            if (!ca.isValid() || !cb.isValid() || !cc.isValid() || !cd.isValid()) continue;
            const double x0 = xAt(i), x1 = xAt(i + 1);
            // Both triangles use the diagonal a to c with identical coordinates, so the
            // rasteriser's edge rule gives a pixel centre on it to just one of them, without a
            // seam.
            batch.push_back(vertex(x0, y0, ca));
            batch.push_back(vertex(x1, y0, cb));
            batch.push_back(vertex(x1, y1, cc));
            batch.push_back(vertex(x0, y0, ca));
            batch.push_back(vertex(x1, y1, cc));
            batch.push_back(vertex(x0, y1, cd));
        }
    }
    // This must come before the painter's strokes and texts: the rasteriser overwrites pixels
    // without blending and would wipe out what was already drawn there.
    canvas.flush(batch);

    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    // 2. Contours with their labels.
    if (contours) {
        const QColor base = palette.isDark ? QColor(Qt::white) : QColor(0x12, 0x16, 0x1A);
        const QPen pen(bqWithAlpha(base, 0.5), 1);
        const BqTextStyle labelStyle = palette.text(9.5, base, true);
        const std::vector<double>& levels = field.levels(greek);
        const auto L = static_cast<double>(levels.size());
        for (std::size_t li = 0; li < levels.size(); ++li) {
            const double level = levels[li];
            // Spreads the labels over the width so that successive levels do not stack up. With
            // four levels the targets lie at 0.215, 0.405, 0.595 and 0.785 of the plot width.
            const double target = P.left() + P.width() * ((static_cast<double>(li) + 0.5) * 0.76 / L + 0.12);
            QPainterPath path;
            std::optional<QPointF> labelAt;
            double labelDistance = std::numeric_limits<double>::infinity();
            for (int r = 0; r < kRows - 1; ++r) {
                const double p0 = field.rowPos[static_cast<std::size_t>(r)], p1 = field.rowPos[static_cast<std::size_t>(r + 1)];
                for (int c = 0; c < kCols - 1; ++c) {
                    const int a = r * kCols + c;
                    // The corner values go in as a, b, c, d, the same way round as for the
                    // coloured cells. The result is placed with the same row positions, which
                    // keeps the lines aligned with the colours.
                    const CellContour seg = cellContour(v[static_cast<std::size_t>(a)], v[static_cast<std::size_t>(a + 1)],
                                                        v[static_cast<std::size_t>(a + kCols + 1)],
                                                        v[static_cast<std::size_t>(a + kCols)], level);
                    // Four numbers make one segment, the x and y of its two ends as fractions of
                    // the cell. A count of 8 gives two segments, and an incomplete group at the
                    // end is ignored.
                    for (int k = 0; k + 3 < seg.count; k += 4) {
                        auto map = [&](double sx, double sy) {
                            // Column 10 with sx 0.5 lands at 10.5 / 40, or 0.2625 of the width.
                            // Vertically sy runs between the two row positions, which need not be
                            // evenly spaced.
                            return QPointF(P.left() + (c + sx) / 40 * P.width(), P.bottom() - (p0 + sy * (p1 - p0)) * P.height());
                        };
                        const QPointF from = map(seg.xy[static_cast<std::size_t>(k)], seg.xy[static_cast<std::size_t>(k + 1)]);
                        const QPointF to = map(seg.xy[static_cast<std::size_t>(k + 2)], seg.xy[static_cast<std::size_t>(k + 3)]);
                        if (!finite(from) || !finite(to)) continue;
                        path.moveTo(from);
                        path.lineTo(to);
                        const double dist = std::abs(from.x() - target);
                        // The label goes to the segment start nearest the target, and the first
                        // one found wins a tie. A level that crosses no cell leaves labelAt unset
                        // and gets no label.
                        if (dist < labelDistance) {
                            labelDistance = dist;
                            labelAt = from;
                        }
                    }
                }
            }
            p.strokePath(path, pen);
            if (labelAt) {
                const QString text = contourLabel(greek, level);
                // Measured for the device that is painted on, so that the box fits the text; 6
                // leaves 3 on either side.
                const double w = textWidth(labelStyle, text, p.device()) + 6;
                const double h = textHeight(labelStyle) + 2;
                // Kept inside the plot, so that a label at the plot's edge
                // does not run into the axis texts.
                const double bx = std::clamp(labelAt->x() - w / 2, P.left() + 1, std::max(P.left() + 1, P.right() - w - 1));
                // The inner max keeps the upper bound from falling below the lower one, which
                // std::clamp does not allow. A box too tall for the plot then starts 1 below its
                // top.
                const double by = std::clamp(labelAt->y() - h / 2, P.top() + 1, std::max(P.top() + 1, P.bottom() - h - 1));
                const QRectF box(bx, by, w, h);
                p.setPen(Qt::NoPen);
                p.setBrush(bqWithAlpha(palette.bg, 0.75));
                p.drawRoundedRect(box, 3, 3);
                // With ax 0 the anchor is the left edge and the vertical centre of the text, hence
                // half a text height below the padding.
                _text(p, text, QPointF(box.left() + 3, box.top() + 1 + textHeight(labelStyle) / 2), labelStyle, 0);
            }
        }
    }

    // 3. The selected expiry.
    if (row >= 0 && row < kRows) {
        const double y = yAt(row);
        if (std::isfinite(y)) {
            p.setPen(QPen(palette.hot, 2));
            p.drawLine(QPointF(P.left(), y), QPointF(P.right(), y));
        }
    }

    // 4. Frame.
    p.setRenderHint(QPainter::Antialiasing, false);
    // A cosmetic pen of width 0 stays one device pixel wide at any scale, and without antialiasing
    // that line is not smeared over two pixels.
    QPen frame(palette.line, 0);
    frame.setCosmetic(true);
    p.setPen(frame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(P);
    // Turned on again for the hover circles below.
    p.setRenderHint(QPainter::Antialiasing, true);

    // 5. Axis texts and 6. the axis title.
    const BqTextStyle axis = palette.text(10, palette.muted, true);
    // Tick positions are fractions of the plot, like rowPos. The term texts end 6 left of the plot
    // because ax 1 anchors their right edge.
    for (const Tick& t : field.zTicks) _text(p, t.label, QPointF(P.left() + t.pos * P.width(), P.bottom() + 10), axis);
    for (const Tick& t : field.termTicks)
        _text(p, t.label, QPointF(P.left() - 6, P.bottom() - t.pos * P.height()), axis, 1);
    _text(p, QStringLiteral("ATM standard deviations from the forward"), QPointF(P.center().x(), P.bottom() + 23),
          palette.text(10.5, std::nullopt, false, 500));

    // 7. The hovered point.
    if (hover && hover->first >= 0 && hover->first < kRows && hover->second >= 0 && hover->second < kCols) {
        const QPointF at(xAt(hover->second), yAt(hover->first));
        if (finite(at)) {
            p.setPen(Qt::NoPen);
            p.setBrush(palette.hot);
            // The fill comes first and the ring in the background colour goes over its rim, which
            // sets the dot off from the cells around it.
            p.drawEllipse(at, 5, 5);
            p.setPen(QPen(palette.bg, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(at, 5, 5);
        }
    }
}

// The margins take 52 across and 48 down, so paint needs a size of at least 72 by 68 to keep its
// minimum of 20 each way.
QRectF ChartPainter::plot(QSizeF size) {
    return QRectF(QPointF(42, 26), QPointF(size.width() - 10, size.height() - 22));
}

// The returns with false come before the painter is first touched, so a caller gets it back
// unchanged in that case.
bool ChartPainter::paint(QPainter& canvas, QSizeF size) const {
    const QRectF P = plot(size);
    // 1. Too small to show anything.
    if (P.width() < 20 || P.height() < 20) return false;
    // 2. The curve at 101 points.
    std::vector<QPointF> samples;
    samples.reserve(101);
    // Both ends are included, which makes 101 points for 100 steps. Without a curve the samples
    // are not numbers, and the chart then shows the quotes alone.
    for (int j = 0; j <= 100; ++j) {
        const double x = xMin + j * (xMax - xMin) / 100;
        samples.emplace_back(x, curve ? curve(x) : std::numeric_limits<double>::quiet_NaN());
    }
    // 3. The visible points and the set the y range comes from.
    std::vector<double> visible;
    const std::size_t n = std::min(xs.size(), ys.size());
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(ys[i]) && xs[i] >= xMin && xs[i] <= xMax) visible.push_back(ys[i]);
    // Starts from the quotes and adds the curve, so the range covers both until the trimming
    // below.
    std::vector<double> range = visible;
    for (const QPointF& s : samples)
        if (std::isfinite(s.y())) range.push_back(s.y());
    // 4. A wild curve cannot flatten the data.
    if (visible.size() >= 3) {
        const auto [vlo, vhi] = std::minmax_element(visible.begin(), visible.end());
        const double lo = *vlo, hi = *vhi;
        // The allowed band is the quotes' own span widened by half of it plus 0.005 on either
        // side. Quotes from 0.20 to 0.30 give c = 0.055 and keep values from 0.145 to 0.355. The
        // quotes themselves always stay; only curve samples can drop out.
        const double c = (hi - lo) * 0.5 + 0.005;
        std::erase_if(range, [&](double y) { return y < lo - c || y > hi + c; });
    }
    // 5. The y range.
    if (range.empty()) return false;
    const auto [rlo, rhi] = std::minmax_element(range.begin(), range.end());
    // The minimum pad keeps yMax above yMin, so map does not divide by zero for flat data: a
    // constant 0.2 gives a range from 0.196 to 0.204.
    const double pad = std::max((*rhi - *rlo) * 0.12, 0.004);
    const double yMin = *rlo - pad, yMax = *rhi + pad;
    auto map = [&](double x, double y) {
        return QPointF(P.left() + (x - xMin) / (xMax - xMin) * P.width(), P.bottom() - (y - yMin) / (yMax - yMin) * P.height());
    };
    QPainter& p = canvas;
    // Paired with the restore at the end, so that the clip, pens and brushes set here do not reach
    // the caller's later painting.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // 6. Title and subtitle.
    const BqTextStyle titleStyle = palette.text(11.5, std::nullopt, false, 600);
    _text(p, title, QPointF(8, 9), titleStyle, 0);
    const BqTextStyle subStyle = palette.text(10, palette.muted, true);
    // The subtitle also stays away when it would run into the title.
    if (!subtitle.isEmpty() && size.width() > 330 &&
        P.right() - textWidth(subStyle, subtitle, p.device()) >= 8 + textWidth(titleStyle, title, p.device()) + 8)
        _text(p, subtitle, QPointF(P.right(), 9), subStyle, 1);
    // 7. Grid lines with their values.
    const BqTextStyle small = palette.text(9.5, palette.muted, true);
    for (int j = 0; j <= 3; ++j) {
        // Thirds of the padded range, so the outer two lines are the bottom and top of the plot.
        // Values are fractions and are shown times 100: 0.2 reads 20.0%.
        const double y = yMin + (yMax - yMin) * j / 3;
        const double sy = map(xMin, y).y();
        p.setPen(QPen(palette.grid, 1));
        p.drawLine(QPointF(42, sy), QPointF(P.right(), sy));
        _text(p, fixed(100 * y, 1) + QLatin1Char('%'), QPointF(37, sy), small, 1);
    }
    // 8. x labels.
    if (xLabel) {
        for (int j = 0; j <= 3; ++j) {
            const double x = xMin + j * (xMax - xMin) / 3;
            // The first label is left-aligned and the last right-aligned so that they stay within
            // the plot's width; the two between are centred.
            _text(p, xLabel(x), QPointF(map(x, yMin).x(), P.bottom() + 10), small, j == 0 ? 0 : j == 3 ? 1 : 0.5);
        }
    }
    // 9. Market points inside the plot grown by 4.
    p.setClipRect(P.adjusted(-4, -4, 4, 4), Qt::IntersectClip);
    p.setPen(Qt::NoPen);
    p.setBrush(palette.muted);
    // Quotes outside the x range are mapped too and left to the clip. Its margin of 4 lets a dot
    // of radius 2 on the plot's edge show whole.
    for (std::size_t i = 0; i < n; ++i) {
        const QPointF at = map(xs[i], ys[i]);
        if (finite(at)) p.drawEllipse(at, 2, 2);
    }
    // 10. The fitted curve, broken where it is not a number.
    QPainterPath path;
    // False means that the next finite sample starts a new piece; without it a line would bridge
    // the gap.
    bool open = false;
    for (const QPointF& s : samples) {
        const QPointF at = map(s.x(), s.y());
        if (!finite(at)) {
            open = false;
            continue;
        }
        if (open) path.lineTo(at);
        else path.moveTo(at);
        open = true;
    }
    p.strokePath(path, QPen(palette.hot, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // 11. The marker.
    if (marker && std::isfinite(*marker)) {
        p.setPen(QPen(palette.accent, 1.2));
        // The clip still applies, so a marker well outside the x range does not show.
        p.drawLine(map(*marker, yMin), map(*marker, yMax));
    }
    p.restore();
    return true;
}

}  // namespace bq::studio
