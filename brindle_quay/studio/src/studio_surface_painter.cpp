/*
 * Draws the volatility surface as a shaded perspective picture inside a FrameCanvas. The grid is
 * projected once per paint, and that one set of screen points and depths serves the vertex
 * colours, the sorting of the cells, their lines and the caller's hover search through
 * onProjected_. Filled triangles go straight into the image while lines and texts go through the
 * QPainter, so the order of the calls decides what covers what. Across the floor the box runs from
 * -1 to 1, and the volatility axis runs from 0 to 1 in height. A surface value that is not a
 * number is carried along and dropped at the step that would draw it.
 */
#include "studio_surface_painter.h"

#include <bq_design_system/colour.h>

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <array>
#include <functional>
#include <optional>
#include <limits>

namespace bq::studio {

namespace {

// The gate for points on their way to the painter: a caller that gets false skips that contour
// segment, curve sample, quote or marker and goes on with the rest.
bool finite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

}  // namespace

// An argument left out takes the camera's present value, which then passes through the same
// limits. An infinite pitch or zoom ends at a limit, for example a zoom of +infinity becomes 3,
// while a NaN falls back to the value before. Every change of the camera in orbit and wheel comes
// through here, so these limits hold after each step.
Camera Camera::copyWith(std::optional<double> y, std::optional<double> p, std::optional<double> z) const {
    Camera c;
    c.yaw = y.value_or(yaw);
    const double pitchValue = p.value_or(pitch), zoomValue = z.value_or(zoom);
    // A value that is not a number keeps the previous one (clamp would pass it on).
    c.pitch = std::isnan(pitchValue) ? pitch : std::clamp(pitchValue, 0.05, 1.45);
    c.zoom = std::isnan(zoomValue) ? zoom : std::clamp(zoomValue, 0.5, 3.0);
    // Yaw has no range to clamp to, so infinity is refused here together with NaN; the sine and
    // cosine taken in Projector would otherwise turn every projected point into NaN.
    if (!std::isfinite(c.yaw)) c.yaw = yaw;
    return c;
}

// The exponential makes steps multiply, so equal steps back and forth cancel out unless a limit
// cuts in. A dy of 60 gives a factor of e^-0.1, about 0.905, and -60 gives about 1.105.
Camera Camera::wheel(double dy) const { return copyWith(std::nullopt, std::nullopt, zoom * std::exp(-dy / 600)); }

// The sines and cosines are taken once here because at() runs for every grid point. They belong to
// the camera passed in: changing the public camera member later does not update them or the scale.
Projector::Projector(const Camera& cam, QSizeF size, bool compact) : camera(cam) {
    const double W = size.width(), H = size.height();
    centre = QPointF(W / 2, H * (compact ? 0.52 : 0.5));
    // The smaller of the two quotients decides, so the box fits the tighter side of the view. At
    // 740 by 550 and zoom 1 the wide view gets min(200, 200) = 200 pixels per box unit; the
    // smaller divisors of the compact view leave less room around the box.
    scale = (compact ? std::min(W / 3.0, H / 2.15) : std::min(W / 3.7, H / 2.75)) * cam.zoom;
    cy = std::cos(cam.yaw);
    sy = std::sin(cam.yaw);
    cp = std::cos(cam.pitch);
    sp = std::sin(cam.pitch);
}

// Turns the point by the yaw about the vertical axis, then tilts it by the pitch. x * cy - y * sy
// is the sideways part, o the part away from the viewer on the floor, and heights are measured
// from 0.45 so that the box turns about a point near its middle.
Projected Projector::at(double x, double y, double z) const {
    const double o = x * sy + y * cy;
    const double zp = (z - 0.45) * vertical;
    const double depth = o * cp - zp * sp;
    // Perspective with the eye 5 units in front of the centre: depth 0 keeps its size, depth -1 is
    // enlarged by 5 / 4 = 1.25 and depth 1 shrinks to 5 / 6. The depth must stay above -5, which
    // points of the box do.
    const double f = 5 / (depth + 5);
    return {centre.x() + (x * cy - y * sy) * f * scale, centre.y() - (zp * cp + o * sp) * f * scale, depth};
}

QPointF Projector::off(double x, double y, double z) const {
    const Projected p = at(x, y, z);
    return {p.x, p.y};
}

QColor shadedColour(const QColor& c, double L, bool dark) {
    // The high power keeps the highlight to vertices that almost face the light: at L = 0.9 it is
    // down to about 8 % of its full strength. L must lie in 0 to 1, as shade() clamps it.
    const double h = std::pow(L, 24) * (dark ? 0.18 : 0.1);
    // Works on channels from 0 to 1 and only then scales to 255. A channel of 0.5 with L = 1 on
    // dark gives (0.5 + 0.18) * 255, rounded to 173; the clamp catches bright channels that the
    // highlight lifts above 1.
    auto ch = [&](double v) { return std::clamp(static_cast<int>(std::lround((v * (0.58 + 0.42 * L) + h) * 255)), 0, 255); };
    return QColor(ch(c.redF()), ch(c.greenF()), ch(c.blueF()));
}

// Compares the two ends of each floor axis as projected, so the labels change sides while the
// camera turns. The default yaw of -0.72 gives E = -1 and J = -1. A tie counts as +1, so neither
// side is ever 0 and the callers can multiply by it.
std::pair<int, int> SurfacePainter::labelSides(const Projector& pr) {
    const int E = pr.at(0, -1, 0).depth >= pr.at(0, 1, 0).depth ? 1 : -1;
    const int J = pr.at(-1, 0, 0).x >= pr.at(1, 0, 0).x ? 1 : -1;
    return {E, J};
}

// The view holds the field and the palette by reference, so both must outlive this painter.
// Studio::paintCanvas meets that by building a painter, using it and dropping it within one
// statement.
SurfacePainter::SurfacePainter(SurfaceView view, std::function<void(std::vector<float>)> onProjected)
    : view_(std::move(view)), onProjected_(std::move(onProjected)) {}

// Everything here lies at height 0 except the axis line, and it is painted before the cells so
// that the surface can cover it. The square is kept as a polygon because it is drawn twice: filled
// under the grid lines, then as an outline over their ends.
void SurfacePainter::floor(QPainter& p, const Projector& pr) const {
    const Field& f = view_.field;
    const bool dark = view_.palette.isDark;
    p.setRenderHint(QPainter::Antialiasing, true);
    // 1. The floor square.
    QPolygonF square;
    for (auto [x, y] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}) square << pr.off(x, y, 0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, dark ? 34 : 10));
    p.drawPolygon(square);
    // 2. Grid lines at the ticks.
    p.setPen(QPen(dark ? QColor(0x1C, 0x26, 0x2D) : QColor(0xE8, 0xEC, 0xF1), 1));
    // Tick positions run from 0 to 1 and box coordinates from -1 to 1, hence 2 * pos - 1: a tick
    // at 0.25 lies at -0.5.
    for (const Tick& t : f.zTicks) p.drawLine(pr.off(2 * t.pos - 1, -1, 0), pr.off(2 * t.pos - 1, 1, 0));
    for (const Tick& t : f.termTicks) {
        if (!std::isfinite(t.pos)) continue;
        p.drawLine(pr.off(-1, 2 * t.pos - 1, 0), pr.off(1, 2 * t.pos - 1, 0));
    }
    // 3. Outline.
    const QColor outline = dark ? QColor(0x2A, 0x36, 0x40) : QColor(0xD0, 0xD7, 0xDF);
    p.setPen(QPen(outline, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(square);
    // 7. The volatility axis line at the far corner.
    const auto [E, J] = labelSides(pr);
    // The line stands on the corner opposite both label sides, so it stays clear of the tick
    // labels. floorLabels puts the volatility labels just outside the same corner.
    p.drawLine(pr.off(-J, -E, 0), pr.off(-J, -E, 1));
}

void SurfacePainter::floorLabels(QPainter& p, const Projector& pr, QSizeF size) const {
    const Field& f = view_.field;
    // Label sides, tick labels.
    const auto [E, J] = labelSides(pr);
    const BqTextStyle tick = view_.palette.text(10, view_.palette.muted, true);
    // The boxes of the tick labels drawn so far. They have to be complete before the titles are
    // placed, since place() tests each candidate against them.
    std::vector<QRectF> ticks;
    const auto put = [&](const QString& label, QPointF at) {
        if (!std::isfinite(at.x()) || !std::isfinite(at.y())) return;
        _text(p, label, at, tick);
        if (!label.isEmpty()) ticks.push_back(textBox(p.device(), label, at, tick));
    };
    // Factors above 1 put a label outside the floor: 1.1 * E is a tenth of a unit beyond the edge
    // that labelSides picked.
    for (const Tick& t : f.zTicks) put(t.label, pr.off(2 * t.pos - 1, 1.1 * E, 0));
    for (const Tick& t : f.termTicks) put(t.label, pr.off(1.13 * J, 2 * t.pos - 1, 0));
    // Axis titles. Where a title's own place lies over a tick label (a small
    // view brings them close) it moves further out from its edge, else along
    // it, as far as the view holds it whole; a title with no such place is
    // left out, as the compact view leaves both out.
    if (!view_.compact) {
        const BqTextStyle title = view_.palette.text(10.5, view_.palette.ink, false, 500);
        const QRectF view(QPointF(0, 0), size);
        const auto place = [&](const QString& text, const std::function<QPointF(double out, double along)>& at,
                               double from) -> std::optional<QPointF> {
            // A place counts only when the whole text lies in the view and its box, widened by 2
            // pixels at the sides and 1 above and below, touches no tick label. A position that is
            // not finite is refused before it is measured.
            const auto fits = [&](QPointF a) {
                if (!std::isfinite(a.x()) || !std::isfinite(a.y())) return false;
                const QRectF box = textBox(p.device(), text, a, title);
                if (!view.contains(box)) return false;
                const QRectF room = box.adjusted(-2, -1, 2, 1);
                return std::none_of(ticks.begin(), ticks.end(), [&](const QRectF& r) { return r.intersects(room); });
            };
            // Thirteen tries straight outwards, from 1.42 to 1.42 + 0.72 = 2.14 for the moneyness
            // title. The first that fits wins, so a title stays as close to its edge as it can.
            for (int step = 0; step <= 12; ++step)
                if (const QPointF a = at(from + 0.06 * step, 0); fits(a)) return a;
            // The sideways tries go back to the nearest distance and alternate between both
            // directions, so the title leaves the middle of its edge no further than needed.
            for (const double along : {0.25, -0.25, 0.5, -0.5, 0.75, -0.75})
                if (const QPointF a = at(from, along); fits(a)) return a;
            return std::nullopt;
        };
        const QString moneyness = QStringLiteral("Std devs from the forward");
        if (const auto a = place(moneyness, [&](double d, double s) { return pr.off(s, d * E, 0); }, 1.42))
            _text(p, moneyness, *a, title);
        if (const auto a = place(f.rowAxis, [&](double d, double s) { return pr.off(d * J, s, 0); }, 1.45))
            _text(p, f.rowAxis, *a, title);
    }
    // The volatility axis labels.
    for (int k = 0; k <= 4; ++k) {
        // Five labels at equal steps between the lowest and the highest volatility: 0.10 and 0.30
        // give 10, 15, 20, 25 and 30, drawn at heights 0, 0.25, 0.5, 0.75 and 1.
        const double v = 100 * (f.ivLo + (f.ivHi - f.ivLo) * k / 4);
        if (!std::isfinite(v)) continue;
        _text(p, fixed(v, 0) + QLatin1Char('%'), pr.off(-1.08 * J, -1.08 * E, k / 4.0), tick);
    }
}

// The box coordinates of the grid's columns, rows and points, and where each
// point projects.
struct SurfacePainter::Grid {
    std::array<double, kCols> X{};
    std::array<double, kRows> Y{};
    std::vector<double> Z;
    std::vector<float> projected;  // x, y and depth of each point
    std::vector<Projected> P;
};

// Fills the grid row by row, so point (r, i) has index r * kCols + i in Z and P and starts at
// three times that index in projected. shade, cellContours, hoveredPoint and StudioState::hover3d
// rely on this layout.
SurfacePainter::Grid SurfacePainter::project(const Projector& pr) const {
    const Field& f = view_.field;
    Grid g;
    auto& X = g.X;
    auto& Y = g.Y;
    auto& Z = g.Z;
    auto& projected = g.projected;
    auto& P = g.P;
    // The 40 stands for kCols - 1 and must change with it, or the last column would no longer land
    // on x = 1. Column 10 lies at -0.5.
    for (int i = 0; i < kCols; ++i) X[static_cast<std::size_t>(i)] = 2.0 * i / 40 - 1;
    for (int r = 0; r < kRows; ++r) Y[static_cast<std::size_t>(r)] = 2 * f.rowPos[static_cast<std::size_t>(r)] - 1;
    Z.resize(kPoints);
    for (int at = 0; at < kPoints; ++at) Z[static_cast<std::size_t>(at)] = f.zOf(f.ivs[static_cast<std::size_t>(at)]);
    projected.resize(kPoints * 3);
    P.resize(kPoints);
    for (int r = 0; r < kRows; ++r)
        for (int i = 0; i < kCols; ++i) {
            const auto at = static_cast<std::size_t>(r * kCols + i);
            P[at] = pr.at(X[static_cast<std::size_t>(i)], Y[static_cast<std::size_t>(r)], Z[at]);
            projected[3 * at] = static_cast<float>(P[at].x);
            projected[3 * at + 1] = static_cast<float>(P[at].y);
            projected[3 * at + 2] = static_cast<float>(P[at].depth);
        }
    // Hands over a copy before anything is drawn, since g still needs its own for shade(). The
    // receiver gets positions relative to the canvas, in logical pixels.
    if (onProjected_) onProjected_(projected);
    return g;
}

std::vector<ColouredVertex> SurfacePainter::shade(const Grid& g, const std::vector<double>& values) const {
    const Field& f = view_.field;
    const Bq& palette = view_.palette;
    const auto& X = g.X;
    const auto& Y = g.Y;
    const auto& projected = g.projected;
    const auto s = f.scale(view_.greek);
    std::vector<ColouredVertex> vx(kPoints);
    auto z = [&](int r, int i) { return g.Z[static_cast<std::size_t>(r * kCols + i)]; };
    for (int r = 0; r < kRows; ++r)
        for (int i = 0; i < kCols; ++i) {
            const auto at = static_cast<std::size_t>(r * kCols + i);
            // Slopes are taken between the neighbours on both sides. At the rim the index is held
            // at the point itself, which leaves a one-sided slope over a single step.
            const int i0 = std::max(i - 1, 0), i1 = std::min(i + 1, kCols - 1);
            const int r0 = std::max(r - 1, 0), r1 = std::min(r + 1, kRows - 1);
            const double dxs = X[static_cast<std::size_t>(i1)] - X[static_cast<std::size_t>(i0)];
            const double dys = Y[static_cast<std::size_t>(r1)] - Y[static_cast<std::size_t>(r0)];
            // The 0.95 matches Projector::vertical, so the light falls on the surface with the
            // height it is drawn at. Two rows at the same position would divide by zero and count
            // as flat in that direction instead.
            const double gx = dxs != 0 ? (z(r, i1) - z(r, i0)) * 0.95 / dxs : 0;
            const double gy = dys != 0 ? (z(r1, i) - z(r0, i)) * 0.95 / dys : 0;
            // The dot product of the unit normal, along (-gx, -gy, 1), with a light from (-0.35,
            // -0.45, 0.82). A flat spot gets 0.82, and slopes turned away from the light fall
            // below 0 and are clamped.
            double L = (0.35 * gx + 0.45 * gy + 0.82) / std::sqrt(gx * gx + gy * gy + 1);
            L = std::isnan(L) ? L : std::clamp(L, 0.0, 1.0);
            ColouredVertex& v = vx[at];
            v.x = projected[3 * at];
            v.y = projected[3 * at + 1];
            const double value = values[at];
            if (!std::isfinite(value) || !std::isfinite(L)) {
                v.r = v.g = v.b = std::numeric_limits<float>::quiet_NaN();  // the rasteriser drops it
                continue;
            }
            const QColor c = shadedColour(greekColour(palette, view_.greek, s(value)), L, palette.isDark);
            v.r = static_cast<float>(c.red());
            v.g = static_cast<float>(c.green());
            v.b = static_cast<float>(c.blue());
        }
    return vx;
}

// The cells (r * 40 + c) back to front; a cell with a corner that is not a
// number is left out.
std::vector<int> SurfacePainter::backToFront(const Grid& g) {
    // Sorts cells by the mean depth of their corners, farthest first. One corner that is not a
    // number spoils the mean, so the test on d is enough to drop the cell, and it also keeps NaN
    // out of the comparison, where it would break the ordering that the sort needs.
    const auto& P = g.P;
    std::vector<int> order;
    std::vector<double> depth(32 * 40);
    order.reserve(32 * 40);
    for (int r = 0; r < kRows - 1; ++r)
        for (int c = 0; c < kCols - 1; ++c) {
            const int a = r * kCols + c;
            const double d = (P[static_cast<std::size_t>(a)].depth + P[static_cast<std::size_t>(a + 1)].depth +
                              P[static_cast<std::size_t>(a + kCols)].depth + P[static_cast<std::size_t>(a + kCols + 1)].depth) / 4;
            // Cells are numbered 40 to a row, so cell 85 is row 2, column 5, and cells() takes the
            // number apart the same way. The number is also the index into depth, which has room
            // for 32 rows of 40.
            const int cell = r * 40 + c;
            depth[static_cast<std::size_t>(cell)] = d;
            if (std::isfinite(d)) order.push_back(cell);
        }
    // A stable sort keeps cells of equal depth in grid order, so the same view always gives the
    // same picture.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return depth[static_cast<std::size_t>(a)] > depth[static_cast<std::size_t>(b)];
    });
    return order;
}

// The contour segments of the cell at row r and column c, lifted just above
// the surface, into segments.
void SurfacePainter::cellContours(const Projector& pr, const Grid& g, const std::vector<double>& values,
                                  const std::vector<double>& levels, int r, int c, std::vector<QLineF>& segments) {
    const auto& X = g.X;
    const auto& Y = g.Y;
    const auto& Z = g.Z;
    const auto a00 = static_cast<std::size_t>(r * kCols + c), a10 = a00 + 1, a11 = a00 + kCols + 1, a01 = a00 + kCols;
    for (double level : levels) {
        // The corners go in around the cell, not row by row. The result holds four numbers per
        // segment, the two ends as fractions of the cell along the columns and along the rows.
        const CellContour seg = cellContour(values[a00], values[a10], values[a11], values[a01], level);
        for (int k = 0; k + 3 < seg.count; k += 4) {
            auto lift = [&](double sx, double sy) {
                // Bilinear between the corner heights: an end at (0.5, 0) gets half of Z[a00] and
                // half of Z[a10], so the line follows the surface between the grid points.
                const double zb = (1 - sx) * (1 - sy) * Z[a00] + sx * (1 - sy) * Z[a10] + sx * sy * Z[a11] +
                                  (1 - sx) * sy * Z[a01];
                const double x = X[static_cast<std::size_t>(c)] + (X[static_cast<std::size_t>(c + 1)] - X[static_cast<std::size_t>(c)]) * sx;
                const double y = Y[static_cast<std::size_t>(r)] + (Y[static_cast<std::size_t>(r + 1)] - Y[static_cast<std::size_t>(r)]) * sy;
                return pr.off(x, y, zb + 0.004);
            };
            const QPointF from = lift(seg.xy[static_cast<std::size_t>(k)], seg.xy[static_cast<std::size_t>(k + 1)]);
            const QPointF to = lift(seg.xy[static_cast<std::size_t>(k + 2)], seg.xy[static_cast<std::size_t>(k + 3)]);
            if (finite(from) && finite(to)) segments.emplace_back(from, to);
        }
    }
}

// Contour levels and the two line paints, then fill, mesh and contours cell
// by cell, and what is left.
void SurfacePainter::cells(FrameCanvas& canvas, const Projector& pr, const Grid& g, const std::vector<double>& values,
                           const std::vector<ColouredVertex>& vx, const std::vector<int>& order) const {
    const Field& f = view_.field;
    const Bq& palette = view_.palette;
    QPainter& p = canvas.painter();
    const auto& P = g.P;
    static const std::vector<double> kNone;
    const std::vector<double>& levels = view_.contours ? f.levels(view_.greek) : kNone;
    const QColor lineBase = palette.isDark ? QColor(Qt::white) : QColor(0x12, 0x16, 0x1A);
    QPen contourPen(bqWithAlpha(lineBase, 0.42), 1);
    QPen meshPen(bqWithAlpha(palette.isDark ? QColor(Qt::white) : QColor(Qt::black), 0.07), 0.6);

    TriangleBatch batch;
    batch.reserve(order.size() * 6);
    std::vector<QLineF> mesh, segments;
    p.setRenderHint(QPainter::Antialiasing, true);
    // The two triangles of a cell share the diagonal from a00 to a11. They wait in the batch while
    // cells have no line to draw; once one has, the batch must be flushed first, or its fill would
    // land on top of the cell's own lines.
    for (int cell : order) {
        const int r = cell / 40, c = cell % 40;
        const auto a00 = static_cast<std::size_t>(r * kCols + c), a10 = a00 + 1, a11 = a00 + kCols + 1, a01 = a00 + kCols;
        batch.push_back(vx[a00]);
        batch.push_back(vx[a10]);
        batch.push_back(vx[a11]);
        batch.push_back(vx[a00]);
        batch.push_back(vx[a11]);
        batch.push_back(vx[a01]);
        segments.clear();
        cellContours(pr, g, values, levels, r, c, segments);
        // A cell draws just its two edges at the lower row and column, every fourth of each, so no
        // mesh line is drawn twice.
        const bool rowEdge = r % 4 == 0, columnEdge = c % 4 == 0;
        // The grid's outer edges are smoothed with an anti-aliased stroke in
        // their vertex colours right after their cell is filled: the
        // rasteriser's fills are not anti-aliased, and against the background
        // the outline otherwise shows its pixel steps.
        const bool border = r == 0 || r == kRows - 2 || c == 0 || c == kCols - 2;
        if (segments.empty() && !rowEdge && !columnEdge && !border) continue;
        canvas.flush(batch);
        if (border) {
            auto stroke = [&](std::size_t u, std::size_t w) {
                const ColouredVertex &a = vx[u], &b = vx[w];
                // shade() sets all three channels to NaN together, so testing red covers the rest.
                // The casts to int below need finite numbers.
                if (!std::isfinite(a.r) || !std::isfinite(b.r)) return;
                p.setPen(QPen(QColor(static_cast<int>((a.r + b.r) / 2), static_cast<int>((a.g + b.g) / 2),
                                     static_cast<int>((a.b + b.b) / 2)),
                              0.9));
                p.drawLine(QPointF(P[u].x, P[u].y), QPointF(P[w].x, P[w].y));
            };
            if (r == 0) stroke(a00, a10);
            if (r == kRows - 2) stroke(a01, a11);
            if (c == 0) stroke(a00, a01);
            if (c == kCols - 2) stroke(a10, a11);
        }
        mesh.clear();
        const QPointF p00(P[a00].x, P[a00].y);
        if (rowEdge) mesh.emplace_back(p00, QPointF(P[a10].x, P[a10].y));
        if (columnEdge) mesh.emplace_back(p00, QPointF(P[a01].x, P[a01].y));
        if (!mesh.empty()) {
            p.setPen(meshPen);
            p.drawLines(mesh.data(), static_cast<int>(mesh.size()));
        }
        if (!segments.empty()) {
            p.setPen(contourPen);
            p.drawLines(segments.data(), static_cast<int>(segments.size()));
        }
    }
    // The cells after the last one with lines are still waiting in the batch.
    canvas.flush(batch);
}

// The selected expiry along the surface, and its market quotes.
void SurfacePainter::selectedExpiry(QPainter& p, const Projector& pr, const Grid& g) const {
    const Field& f = view_.field;
    const Bq& palette = view_.palette;
    // Drawn after all cells, so the curve and the quotes stay visible even where a nearer part of
    // the surface would hide them.
    const int row = std::clamp(view_.row, 0, kRows - 1);
    const double y = g.Y[static_cast<std::size_t>(row)];
    QPainterPath curve;
    bool open = false;
    const double sqrtTheta = f.sqrtTheta[static_cast<std::size_t>(row)];
    for (int j = 0; j <= 120; ++j) {
        // j walks the strike axis in standard deviations, and the factor sqrtTheta turns that into
        // log-moneyness k. The same j / 120 gives the box position, so j = 60 lies at x = 0.
        const double k = (f.zs.front() + j / 120.0 * (f.zs.back() - f.zs.front())) * sqrtTheta;
        const QPointF at = pr.off(j / 120.0 * 2 - 1, y, f.zOf(f.rowIv(row, k)) + 0.006);
        if (!finite(at)) {
            // A sample that cannot be drawn ends the stroke, and the next good one starts a new
            // part with moveTo, so the gap is not bridged by a straight line.
            open = false;
            continue;
        }
        if (open) curve.lineTo(at);
        else curve.moveTo(at);
        open = true;
    }
    p.strokePath(curve, QPen(palette.hot, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (const auto& slice = f.rowSlices[static_cast<std::size_t>(row)]) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette.hot);
        const std::size_t n = std::min(slice->k.size(), slice->iv.size());
        for (std::size_t q = 0; q < n; ++q) {
            const double u = f.xOfK(row, slice->k[q]);
            // Written as a negation so that a NaN is skipped along with quotes outside the range
            // of the axis.
            if (!(u >= 0 && u <= 1)) continue;
            const QPointF at = pr.off(2 * u - 1, y, f.zOf(slice->iv[q]) + 0.006);
            if (finite(at)) p.drawEllipse(at, 1.8, 1.8);
        }
    }
}

// The hovered point: a stem down to the floor and a ringed dot.
void SurfacePainter::hoveredPoint(QPainter& p, const Projector& pr, const Grid& g) const {
    const Bq& palette = view_.palette;
    const auto& P = g.P;
    // The hover may be empty, and its indices are checked here before they reach P, X and Y.
    if (view_.hover && view_.hover->first >= 0 && view_.hover->first < kRows && view_.hover->second >= 0 &&
        view_.hover->second < kCols) {
        const auto at = static_cast<std::size_t>(view_.hover->first * kCols + view_.hover->second);
        const QPointF top(P[at].x, P[at].y);
        const QPointF foot = pr.off(g.X[static_cast<std::size_t>(view_.hover->second)], g.Y[static_cast<std::size_t>(view_.hover->first)], 0);
        if (finite(top) && finite(foot)) {
            p.setPen(QPen(bqWithAlpha(palette.hot, 0.6), 1));
            p.drawLine(top, foot);
            p.setPen(Qt::NoPen);
            p.setBrush(palette.hot);
            p.drawEllipse(top, 5, 5);
            p.setPen(QPen(palette.bg, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(top, 5, 5);
        }
    }
}

// The projection comes first because the steps after it read its points. The floor must be on the
// image before cells() starts, since the fills simply overwrite what is there, and the expiry and
// the hovered point come last so that no fill can cover them.
void SurfacePainter::paint(FrameCanvas& canvas, QSizeF size) const {
    QPainter& p = canvas.painter();
    const Projector pr(view_.camera, size, view_.compact);

    // 1. Box coordinates and projection of every grid point.
    const Grid g = project(pr);

    // 2. Shaded vertex colours.
    const std::vector<double>& values = view_.field.values(view_.greek);
    const std::vector<ColouredVertex> vx = shade(g, values);

    // 3. The floor with its texts.
    floor(p, pr);
    floorLabels(p, pr, size);

    // 4. Cells back to front; a cell with a corner that is not a number is left out.
    const std::vector<int> order = backToFront(g);

    // 5 to 7. Contour levels and the two line paints; fill, mesh and contours
    // cell by cell; what is left.
    cells(canvas, pr, g, values, vx, order);

    // 8 and 9. The selected expiry along the surface, and its market quotes.
    selectedExpiry(p, pr, g);

    // 10. The hovered point.
    hoveredPoint(p, pr, g);
}

}  // namespace bq::studio
