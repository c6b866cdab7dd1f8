// Line, bar and heatmap series of the XY plot.
#include <bq_charts/plot.h>

#include <bq_simd/vec.h>

#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::pair<double, double> minMax(const std::vector<double>& v) {
    const std::size_t n = v.size();
    const double* d = v.data();
    namespace simd = bq::simd;
    constexpr std::size_t W = simd::kWidth;
    std::size_t i = 0;
    // The packets' min and max give their second operand when the first is
    // NaN: with the value first, NaN entries pass over.
    simd::Vd l0 = simd::set1(kInf), l1 = l0, h0 = simd::set1(-kInf), h1 = h0;
    for (; i + 2 * W <= n; i += 2 * W) {
        const simd::Vd a = simd::load(d + i), b = simd::load(d + i + W);
        l0 = simd::min(a, l0);
        l1 = simd::min(b, l1);
        h0 = simd::max(a, h0);
        h1 = simd::max(b, h1);
    }
    double ls[W], hs[W];
    simd::store(ls, simd::min(l0, l1));
    simd::store(hs, simd::max(h0, h1));
    double lo = ls[0], hi = hs[0];
    for (std::size_t l = 1; l < W; ++l) {
        lo = std::min(lo, ls[l]);
        hi = std::max(hi, hs[l]);
    }
    // Comparisons with NaN are false, so NaN entries pass over here too.
    for (; i < n; ++i) {
        lo = d[i] < lo ? d[i] : lo;
        hi = d[i] > hi ? d[i] : hi;
    }
    return {lo, hi};
}

QRgb lerp(QRgb a, QRgb b, double t) {
    auto ch = [t](int x, int y) { return static_cast<int>(bq_charts::roundHalfAway(x + (y - x) * t)); };
    return qRgba(ch(qRed(a), qRed(b)), ch(qGreen(a), qGreen(b)), ch(qBlue(a), qBlue(b)), ch(qAlpha(a), qAlpha(b)));
}

double nearestValue(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
    const auto i = bq_charts::plotNearest(xs, x);
    if (i < 0 || static_cast<std::size_t>(i) >= ys.size()) return kNaN;
    return ys[static_cast<std::size_t>(i)];
}

void finiteXs(const std::vector<double>& xs, std::vector<double>& out) {
    for (double x : xs)
        if (std::isfinite(x)) out.push_back(x);
}
}  // namespace

// ---- line ------------------------------------------------------------------

BqPlotLine::BqPlotLine(std::span<const double> x, std::span<const double> y, QString n, const BqPlotLineOptions& o)
    : xs(x.begin(), x.end()), ys(y.begin(), y.end()), width(o.width), dots(o.dots), dashed(o.dashed),
      area(o.area), dotsOnly(o.dotsOnly) {
    name = std::move(n);
    color = o.color;
    yAxisFormat = o.yAxisFormat;
}

std::array<double, 4> BqPlotLine::bounds() const {
    const auto [x0, x1] = minMax(xs);
    auto [y0, y1] = minMax(ys);
    if (area) {
        y0 = std::min(y0, 0.0);
        y1 = std::max(y1, 0.0);
    }
    return {x0, x1, y0, y1};
}

double BqPlotLine::valueAt(double x) const { return nearestValue(xs, ys, x); }
void BqPlotLine::snapValues(std::vector<double>& out) const { finiteXs(xs, out); }

namespace {
// A scale's value-to-pixel map as offset + factor x value when its mode is
// linear (the common case), so a long series maps without a call per point.
struct Axis {
    bool linear = false;
    double offset = 0, factor = 0;
};
Axis axisOf(const BqPriceScale& s, double origin, bool mirrored) {
    Axis a;
    if (s.mode != BqScaleMode::linear || !(s.hi - s.lo != 0)) return a;
    const double k = s.height / (s.hi - s.lo);
    a.linear = true;
    if (mirrored) {  // x: origin + (v - lo) * k
        a.factor = k;
        a.offset = origin - s.lo * k;
    } else {  // y: origin + height - (v - lo) * k
        a.factor = -k;
        a.offset = origin + s.height + s.lo * k;
    }
    return a;
}
}  // namespace

namespace {
// The reduced drawing covers each pixel by the area of the pen's union; the
// rasteriser sums the overlapping pieces of a dense stroke instead, which
// covers its edge pixels more. This lift makes the two look alike.
constexpr float kCoverBoost = 1.2f;

// x x a / 255 for the four channels of a premultiplied pixel, rounded.
inline quint32 byteMul(quint32 x, quint32 a) {
    quint32 t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

// Paints the dense columns of a line as vertical spans, each one sub-column of
// a device pixel wide (in the coordinates toDevice maps to); the spans come in x order and
// together cover each pixel at most once, so their areas add up to the pixel's
// coverage. Straight into a 32-bit premultiplied image when the painter allows
// it, else as rectangles through the painter.
void paintSpans(QPainter& p, QRgb color, const std::vector<BqPlotLine::Span>& spans, std::vector<float>& scratch,
                const QTransform& toDevice) {
    if (spans.empty()) return;
    auto* img = dynamic_cast<QImage*>(p.device());
    const QTransform t = p.deviceTransform();
    const bool direct = img && img->format() == QImage::Format_ARGB32_Premultiplied && t == toDevice &&
                        p.compositionMode() == QPainter::CompositionMode_SourceOver && p.opacity() == 1.0 &&
                        (!p.hasClipping() || p.clipRegion().rectCount() <= 1);
    if (!direct) {
        const QTransform back = toDevice.inverted();
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        for (const auto& s : spans) path.addRect(back.mapRect(QRectF(QPointF(s.x0, s.y0), QPointF(s.x0 + s.w, s.y1))));
        p.fillPath(path, QColor::fromRgba(color));
        return;
    }
    QRectF bound(0, 0, img->width(), img->height());
    if (p.hasClipping()) bound = bound.intersected(t.mapRect(QRectF(p.clipRegion().boundingRect())));
    const int bx0 = static_cast<int>(std::ceil(bound.left())), by0 = static_cast<int>(std::ceil(bound.top()));
    const int bx1 = static_cast<int>(std::floor(bound.right())), by1 = static_cast<int>(std::floor(bound.bottom()));
    if (bx1 <= bx0 || by1 <= by0) return;
    const int h = by1 - by0;
    // Per row of the pending column: the partial cover of span ends, and the
    // steps of the whole-row cover (a running sum gives the whole rows).
    scratch.assign(static_cast<std::size_t>(2 * h + 1), 0.0f);
    float* part = scratch.data();
    float* step = part + h;
    int r0 = h, r1 = 0;  // rows touched in the pending column
    int pending = std::numeric_limits<int>::min();
    const quint32 src = qPremultiply(color);
    const qsizetype stride = img->bytesPerLine() / 4;
    auto* bits = reinterpret_cast<quint32*>(img->bits());
    auto blend = [&] {
        const bool inside = pending >= bx0 && pending < bx1;
        float whole = 0;
        for (int r = r0; r < r1; ++r) {
            whole += step[r];
            const float a = std::min((part[r] + whole) * kCoverBoost, 1.0f);
            part[r] = 0;
            step[r] = 0;
            if (!inside || a <= 0.002f) continue;
            quint32& d = bits[(by0 + r) * stride + pending];
            const quint32 s = a >= 1.0f ? src : byteMul(src, static_cast<quint32>(a * 255.0f + 0.5f));
            d = s + byteMul(d, 255 - qAlpha(s));
        }
        r0 = h;
        r1 = 0;
    };
    for (const auto& s : spans) {
        const int col = static_cast<int>(std::floor(s.x0 + s.w * 0.5));
        if (col != pending) {
            blend();
            pending = col;
        }
        const double y0 = std::max(double(s.y0), double(by0)), y1 = std::min(double(s.y1), double(by1));
        if (!(y1 > y0)) continue;
        const int a0 = static_cast<int>(std::floor(y0)) - by0, a1 = static_cast<int>(std::ceil(y1)) - by0;
        r0 = std::min(r0, a0);
        r1 = std::max(r1, a1);
        if (a1 - a0 == 1) {
            part[a0] += s.w * static_cast<float>(y1 - y0);
            continue;
        }
        part[a0] += s.w * static_cast<float>(a0 + by0 + 1 - y0);
        part[a1 - 1] += s.w * static_cast<float>(y1 - (a1 - 1 + by0));
        if (a1 - 1 > a0 + 1) {
            step[a0 + 1] += s.w;
            step[a1 - 1] -= s.w;
        }
    }
    blend();
}
}  // namespace

// Points that share one device-pixel column are reduced to the first, the
// lowest, the highest and the last of them, in their order (the outline of
// the area and of dashes). A solid stroke draws a column of three or more
// points from the extent of its points in kSlices sub-columns: the stroke
// of a path that fills those extents is the union of the pen's discs
// around them, and each sub-column within the pen's reach gets that
// union's vertical extent. The rest of the line, and the steps into and
// out of such columns, are stroked as lines.
struct BqPlotLine::Reduction {
    BqPlotLine& line;
    BqPlotPath& path;
    bool solid, outline;
    double sy, oy;  // device pixels of y
    int reach;      // sub-columns within the pen's reach
    struct Bucket {
        double col = 0;
        QPointF first, lo, hi, last;
        std::size_t loAt = 0, hiAt = 0;
        std::size_t count = 0;
        std::array<Source, kSlices> slices;
    } b{};
    bool prevDense = false;  // the last flushed bucket of this contour was dense
    QPointF prevLast{};
    double prevCol = 0;

    void start(double col, QPointF pt, std::size_t i) {
        b.col = col;
        b.first = b.lo = b.hi = b.last = pt;
        b.loAt = b.hiAt = i;
        b.count = 1;
        for (auto& sl : b.slices) sl.at = std::numeric_limits<std::int64_t>::min();
    }
    void slice(QPointF pt, std::int64_t at) {
        if (!solid) return;
        const double y = pt.y() * sy + oy;
        Source& sl = b.slices[static_cast<std::size_t>(std::clamp<std::int64_t>(
            at - static_cast<std::int64_t>(b.col) * kSlices, 0, kSlices - 1))];
        if (sl.at == std::numeric_limits<std::int64_t>::min()) {
            sl = Source{at, y, y};
            return;
        }
        sl.y0 = std::min(sl.y0, y);
        sl.y1 = std::max(sl.y1, y);
    }
    static void put(BqPlotPath& into, QPointF q) {
        if (!into.points.empty() && into.points.size() > into.starts.back() && into.points.back() == q) return;
        into.lineTo(q);
    }
    void flush() {
        if (b.count == 0) return;
        if (outline) {
            put(path, b.first);
            if (b.count > 1) {
                if (b.loAt < b.hiAt) {
                    put(path, b.lo);
                    put(path, b.hi);
                } else {
                    put(path, b.hi);
                    put(path, b.lo);
                }
                put(path, b.last);
            }
        }
        if (solid) {
            const bool dense = b.count >= 3;
            const bool joined = prevDense && dense && b.col == prevCol + 1;
            if (!joined) line.finishRun(reach);
            if (prevDense && !joined) {
                line.stroke_.moveTo(prevLast);
                put(line.stroke_, b.first);
            } else if (!prevDense) {
                put(line.stroke_, b.first);
            }
            if (dense) {
                for (const Source& sl : b.slices)
                    if (sl.at != std::numeric_limits<std::int64_t>::min()) line.sources_.push_back(sl);
            } else if (b.count > 1) {
                put(line.stroke_, b.last);  // two points: the first and the last are the extremes
            }
            prevDense = dense;
            prevLast = b.last;
            prevCol = b.col;
        }
        b.count = 0;
    }
};

// The pen's half height at each sub-column within its reach.
int BqPlotLine::fillReach(double radius) {
    const int reach = static_cast<int>(std::floor(radius * kSlices));  // sub-columns within the pen's reach
    reach_.resize(static_cast<std::size_t>(reach) + 1);
    for (int m = 0; m <= reach; ++m) {
        const double d = static_cast<double>(m) / kSlices;
        reach_[static_cast<std::size_t>(m)] = std::sqrt(std::max(radius * radius - d * d, 0.0));
    }
    return reach;
}

// Turns the sources of a run of neighbouring dense columns into spans.
void BqPlotLine::finishRun(int reach) {
    if (sources_.empty()) return;
    const std::int64_t t0 = sources_.front().at - reach, t1 = sources_.back().at + reach;
    std::size_t j0 = 0;
    for (std::int64_t t = t0; t <= t1; ++t) {
        while (j0 < sources_.size() && sources_[j0].at < t - reach) ++j0;
        double lo = kInf, hi = -kInf;
        for (std::size_t j = j0; j < sources_.size() && sources_[j].at <= t + reach; ++j) {
            const double r = reach_[static_cast<std::size_t>(std::llabs(sources_[j].at - t))];
            lo = std::min(lo, sources_[j].y0 - r);
            hi = std::max(hi, sources_[j].y1 + r);
        }
        if (hi > lo)
            spans_.push_back(Span{static_cast<double>(t) / kSlices, 1.0f / kSlices, static_cast<float>(lo),
                                  static_cast<float>(hi)});
    }
    sources_.clear();
}

// The area under the reduced outline, down to the zero line.
void BqPlotLine::paintArea(BqPlotFrame& f, QRgb c) const {
    QPainter& p = *f.canvas;
    const BqPlotPath& path = f.path;
    double l = kInf, r = -kInf;
    for (const auto& q : path.points) {
        l = std::min(l, q.x());
        r = std::max(r, q.x());
    }
    const double z = bq_charts::clampPinned(f.y(0), f.plot.top(), f.plot.bottom());
    // Every contour joins the next one, as one path that is closed at the zero line.
    f.path2.clear();
    for (const auto& q : path.points) f.path2.append(q);
    f.path2.append(QPointF(r, z));
    f.path2.append(QPointF(l, z));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(bq_charts::withAlpha(c, f.theme.isDark ? 0.14 : 0.1)));
    p.drawPolygon(f.path2);
    p.setBrush(Qt::NoBrush);
}

// The stroke: the lines of the path (dashed, whole or in runs), then the dense
// columns' spans.
void BqPlotLine::paintStroke(BqPlotFrame& f, QRgb c, bool solid, bool full, const QTransform& toDevice) {
    QPainter& p = *f.canvas;
    const BqPlotPath& line = solid ? stroke_ : f.path;
    QPen pen(QColor::fromRgba(c), width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    for (std::size_t k = 0; k < line.contours(); ++k) {
        const std::size_t a = line.starts[k], e = line.contourEnd(k);
        if (e - a < 2) continue;
        if (dashed) bq_charts::dashPolyline(p, line.points.data() + a, e - a, 4, 8);
        else if (full) p.drawPolyline(line.points.data() + a, static_cast<int>(e - a));
        else
            // Stroked in short overlapping runs: the rasteriser fills each run's
            // outline alone, far cheaper than one outline of thousands of points.
            for (std::size_t k0 = a; k0 + 1 < e; k0 += 16)
                p.drawPolyline(line.points.data() + k0, static_cast<int>(std::min<std::size_t>(17, e - k0)));
    }
    paintSpans(p, c, spans_, scratch_, toDevice);
}

void BqPlotLine::paint(BqPlotFrame& f) {
    QPainter& p = *f.canvas;
    const QRgb c = colorOf(f);
    BqPlotPath& path = f.path;
    path.reset();
    stroke_.reset();
    spans_.clear();
    sources_.clear();
    const std::size_t n = std::min(xs.size(), ys.size());
    const Axis ax = axisOf(*f.xs, f.plot.left(), true), ay = axisOf(*f.ys, f.plot.top(), false);
    auto mapX = [&](double v) { return ax.linear ? ax.offset + ax.factor * v : f.x(v); };
    auto mapY = [&](double v) { return ay.linear ? ay.offset + ay.factor * v : f.y(v); };
    const bool full = bq_charts::plotFullResolution;
    const bool solid = !dashed && !dotsOnly && !full;
    // The reduced outline (first, lowest, highest and last point of each
    // column) is only needed for the area and for dashes.
    const bool outline = full || dashed || (area && !dotsOnly);
    const double dpr = f.dpr;
    // Device pixels of the painter (a scale and a shift; the spans fall back to
    // the painter's own transform otherwise).
    const QTransform dt = p.deviceTransform();
    const bool scaleOnly = dt.type() <= QTransform::TxScale && dt.m11() > 0 && dt.m22() > 0;
    const double sx = scaleOnly ? dt.m11() : dpr, sy = scaleOnly ? dt.m22() : dpr;
    const double ox = scaleOnly ? dt.dx() : 0, oy = scaleOnly ? dt.dy() : 0;
    const double radius = width / 2 * sy;  // the pen's half width in device pixels
    const int reach = fillReach(radius);

    Reduction red{*this, path, solid, outline, sy, oy, reach};
    auto& b = red.b;
    bool lifted = true;
    for (std::size_t i = 0; i < n; ++i) {
        const double xv = xs[i], yv = ys[i];
        if (!std::isfinite(xv) || !std::isfinite(yv)) {
            red.flush();
            lifted = true;
            continue;
        }
        const QPointF pt(mapX(xv), mapY(yv));
        if (full) {
            if (lifted) path.moveTo(pt);
            else path.lineTo(pt);
            lifted = false;
            continue;
        }
        // The sub-column of the point, and its device column.
        // (bounded, so that a line zoomed far past the plot stays in integer range)
        const double sub = std::clamp((pt.x() * sx + ox) * kSlices, -1e15, 1e15);
        auto at = static_cast<std::int64_t>(sub);
        if (sub < static_cast<double>(at)) --at;  // floor
        const double col = static_cast<double>(at >= 0 ? at / kSlices : -((-at + kSlices - 1) / kSlices));
        if (lifted) {
            red.flush();
            finishRun(reach);
            path.moveTo(pt);
            if (solid) stroke_.moveTo(pt);
            red.prevDense = false;
            lifted = false;
            red.start(col, pt, i);  // its first point is the move itself
            red.slice(pt, at);
            continue;
        }
        if (b.count > 0 && col == b.col) {
            if (outline) {
                if (pt.y() < b.lo.y()) b.lo = pt, b.loAt = i;
                if (pt.y() > b.hi.y()) b.hi = pt, b.hiAt = i;
            }
            b.last = pt;
            ++b.count;
            red.slice(pt, at);
            continue;
        }
        red.flush();
        red.start(col, pt, i);
        red.slice(pt, at);
    }
    red.flush();
    finishRun(reach);
    if (path.points.empty()) return;
    if (area && !dotsOnly) paintArea(f, c);
    if (!dotsOnly) paintStroke(f, c, solid, full, QTransform(sx, 0, 0, sy, ox, oy));
    if (dots || dotsOnly) {
        const double r = dotsOnly ? 2.6 : 2.2;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(c));
        for (std::size_t i = 0; i < n; ++i)
            if (std::isfinite(xs[i]) && std::isfinite(ys[i])) p.drawEllipse(QPointF(mapX(xs[i]), mapY(ys[i])), r, r);
        p.setBrush(Qt::NoBrush);
    }
}

// ---- bars ------------------------------------------------------------------

BqPlotBars::BqPlotBars(std::span<const double> x, std::span<const double> y, QString n, double w,
                       const BqPlotBarsOptions& o)
    : xs(x.begin(), x.end()), ys(y.begin(), y.end()), width(w), offset(o.offset), colorAt(o.colorAt) {
    name = std::move(n);
    color = o.color;
    yAxisFormat = o.yAxisFormat;
}

double BqPlotBars::step() const {
    double s = kInf;
    for (std::size_t i = 1; i < xs.size(); ++i) {
        const double d = xs[i] - xs[i - 1];
        if (d > 0 && d < s) s = d;
    }
    return std::isfinite(s) ? s : 1;
}

std::array<double, 4> BqPlotBars::bounds() const {
    const double s = step();
    const auto [x0, x1] = minMax(xs);
    const auto [y0, y1] = minMax(ys);
    return {x0 - s / 2, x1 + s / 2, std::min(y0, 0.0), std::max(y1, 0.0)};
}

double BqPlotBars::valueAt(double x) const { return nearestValue(xs, ys, x); }
void BqPlotBars::snapValues(std::vector<double>& out) const { finiteXs(xs, out); }

void BqPlotBars::paint(BqPlotFrame& f) {
    const double s = step();
    const double pw = xs.empty() ? 0 : std::fabs(f.x(xs[0] + s) - f.x(xs[0]));
    const double bw = std::max(1 / f.dpr, pw * width);
    const double z = f.y(0);
    const QRgb c0 = colorOf(f);
    const std::size_t n = std::min(xs.size(), ys.size());
    f.batch.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const double v = ys[i];
        if (!std::isfinite(v) || v == 0 || !std::isfinite(xs[i])) continue;
        const QRgb c = (colorAt ? colorAt(static_cast<std::int64_t>(i), v) : c0) | 0xFF000000u;
        const double l = f.x(xs[i]) + offset * bw;
        const double left = bq_charts::roundHalfAway((l - bw / 2) * f.dpr) / f.dpr;
        const double right = bq_charts::roundHalfAway((l + bw / 2) * f.dpr) / f.dpr;
        f.batch.rect(c, left, z, right, f.y(v));
    }
    f.batch.flush(*f.canvas);
}

// ---- heatmap ---------------------------------------------------------------

BqHeatmap::BqHeatmap(std::span<const double> x, std::span<const double> y, std::vector<std::vector<double>> c,
                     BqPlotFormat fmt, QString n, QRgb neg, QRgb pos)
    : xs(x.begin(), x.end()), ys(y.begin(), y.end()), cells(std::move(c)), format(std::move(fmt)), positive(pos),
      negative(neg) {
    name = std::move(n);
}

double BqHeatmap::half(const std::vector<double>& list) {
    return list.size() < 2 ? 0.5 : std::fabs(list[1] - list[0]) / 2;
}

double BqHeatmap::max() const {
    if (max_) return *max_;
    double m = 0;
    for (const auto& row : cells)
        for (double v : row)
            if (std::isfinite(v)) m = std::max(m, std::fabs(v));
    max_ = m > 0 ? m : 1;
    return *max_;
}

std::array<double, 4> BqHeatmap::bounds() const {
    const double hx = half(xs), hy = half(ys);
    const auto [x0, x1] = minMax(xs);
    const auto [y0, y1] = minMax(ys);
    return {x0 - hx, x1 + hx, y0 - hy, y1 + hy};
}

void BqHeatmap::snapValues(std::vector<double>& out) const { finiteXs(xs, out); }

double BqHeatmap::at(double x, double y) const {
    const auto i = bq_charts::plotNearest(xs, x);
    const auto j = bq_charts::plotNearest(ys, y);
    if (i < 0 || j < 0 || static_cast<std::size_t>(j) >= cells.size()) return kNaN;
    const auto& row = cells[static_cast<std::size_t>(j)];
    if (static_cast<std::size_t>(i) >= row.size()) return kNaN;
    return row[static_cast<std::size_t>(i)];
}

QRgb BqHeatmap::colorFor(const BqPlotFrame& f, double v) const {
    const double t = std::clamp(std::fabs(v) / max(), 0.0, 1.0);
    return rampAt(f.theme.tokens->input.rgba(), v >= 0 ? positive : negative, t);
}

QRgb BqHeatmap::rampAt(QRgb from, QRgb to, double t) {
    const double k = std::pow(t, 0.6);
    return lerp(from, to, k * 0.72 + 0.1);
}

void BqHeatmap::Ramp::prepare(QRgb from, QRgb to) {
    if (ready && from == from_ && to == to_) return;
    from_ = from;
    to_ = to;
    ready = true;
    // The colour of each channel rises or falls monotonically with t, so a bin
    // whose two edges give one colour gives that colour for every t inside it.
    QRgb lo = rampAt(from, to, 0);
    for (int i = 0; i < kBins; ++i) {
        const QRgb hi = rampAt(from, to, static_cast<double>(i + 1) / kBins);
        bins[static_cast<std::size_t>(i)] = lo == hi ? lo : 0;
        exact[static_cast<std::size_t>(i)] = lo == hi;
        lo = hi;
    }
}

namespace {
constexpr QRgb kNearBlack = 0xFF11151Bu;

double relativeLuminance(QRgb c) {
    const auto ch = [](int v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(qRed(c)) + 0.7152 * ch(qGreen(c)) + 0.0722 * ch(qBlue(c));
}
}  // namespace

QRgb BqHeatmap::figureOn(QRgb cell) {
    const double l = relativeLuminance(cell);
    const double onWhite = 1.05 / (l + 0.05);
    const double onBlack = (l + 0.05) / (relativeLuminance(kNearBlack) + 0.05);
    return onWhite >= onBlack ? 0xFFFFFFFFu : kNearBlack;
}

QRgb BqHeatmap::Ramp::at(double t) const {
    const int i = std::min(static_cast<int>(t * kBins), kBins - 1);
    return exact[static_cast<std::size_t>(i)] ? bins[static_cast<std::size_t>(i)] : rampAt(from_, to_, t);
}

void BqHeatmap::paint(BqPlotFrame& f) {
    max_.reset();  // cells may have been replaced since the last paint
    const double m = max();
    const double hx = half(xs), hy = half(ys);
    const std::size_t rows = std::min(ys.size(), cells.size());
    const QRgb input = f.theme.tokens->input.rgba();
    up_.prepare(input, positive);
    down_.prepare(input, negative);
    f.batch.clear();
    // Column edges are shared by every row: compute them once.
    cols_.resize(xs.size());
    for (std::size_t j = 0; j < xs.size(); ++j)
        cols_[j] = {f.snap(f.x(xs[j] - hx)) + 0.5, f.snap(f.x(xs[j] + hx)) - 0.5};
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& row = cells[i];
        const double top = f.snap(f.y(ys[i] + hy)) + 0.5, bottom = f.snap(f.y(ys[i] - hy)) - 0.5;
        const std::size_t nc = std::min(xs.size(), row.size());
        for (std::size_t j = 0; j < nc; ++j) {
            const double v = row[j];
            if (!std::isfinite(v)) continue;
            const double t = std::min(std::fabs(v) / m, 1.0);
            f.batch.rect(v >= 0 ? up_.at(t) : down_.at(t), cols_[j].first, top, cols_[j].second, bottom);
        }
    }
    f.batch.flush(*f.canvas);

    if (xs.size() < 2 || ys.size() < 2 || !format) return;
    const double cw = std::fabs(f.x(xs[1]) - f.x(xs[0]));
    const double ch = std::fabs(f.y(ys[1]) - f.y(ys[0]));
    if (cw < 28 || ch < 16) return;
    const TextStyle& white = f.style(BqPlotFrame::Face::mono, 8.5, 0xFFFFFFFFu, 400);
    const TextStyle& dark = f.style(BqPlotFrame::Face::mono, 8.5, kNearBlack, 400);
    const TextStyle& dim = f.style(BqPlotFrame::Face::mono, 8.5, bq_charts::withAlpha(f.theme.ink2, 0.85), 400);
    QPainter& p = *f.canvas;
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& row = cells[i];
        const std::size_t nc = std::min(xs.size(), row.size());
        for (std::size_t j = 0; j < nc; ++j) {
            const double v = row[j];
            if (!std::isfinite(v)) continue;
            const double k = std::pow(std::fabs(v) / m, 0.6);
            const TextStyle* style = &dim;
            if (k > 0.55) {
                // White on a pale tint of the light scheme would barely read.
                const double t = std::min(std::fabs(v) / m, 1.0);
                style = figureOn(v >= 0 ? up_.at(t) : down_.at(t)) == kNearBlack ? &dark : &white;
            }
            const TextLayout& t = f.cache.get(format(v), *style);
            if (t.width() >= cw - 2) continue;
            t.paint(p, QPointF(std::round(f.x(xs[j]) - t.width() / 2), std::round(f.y(ys[i]) - t.height() / 2)));
        }
    }
}
