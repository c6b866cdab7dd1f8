// Line, bar and heatmap series of the XY plot.
#include <bq_charts/plot.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::pair<double, double> minMax(const std::vector<double>& v) {
    double lo = inf, hi = -inf;
    for (double x : v) {
        if (std::isnan(x)) continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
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

void BqPlotLine::paint(BqPlotFrame& f) {
    QPainter& p = *f.canvas;
    const QRgb c = colorOf(f);
    BqPlotPath& path = f.path;
    path.reset();
    const std::size_t n = std::min(xs.size(), ys.size());
    const Axis ax = axisOf(*f.xs, f.plot.left(), true), ay = axisOf(*f.ys, f.plot.top(), false);
    auto mapX = [&](double v) { return ax.linear ? ax.offset + ax.factor * v : f.x(v); };
    auto mapY = [&](double v) { return ay.linear ? ay.offset + ay.factor * v : f.y(v); };
    // Points that share one device-pixel column are reduced to the first, the
    // lowest, the highest and the last of them, in their order: the stroke
    // covers the same pixels while a dense line costs one run per column.
    struct Bucket {
        double col = 0;
        QPointF first, lo, hi, last;
        std::size_t loAt = 0, hiAt = 0;
        std::size_t count = 0;
    } b;
    bool lifted = true;
    const bool full = bq_charts::plotFullResolution;
    auto flush = [&] {
        if (b.count == 0) return;
        auto put = [&](QPointF q) {
            if (!path.points.empty() && path.points.size() > path.starts.back() && path.points.back() == q) return;
            path.lineTo(q);
        };
        put(b.first);
        if (b.count > 1) {
            if (b.loAt < b.hiAt) {
                put(b.lo);
                put(b.hi);
            } else {
                put(b.hi);
                put(b.lo);
            }
            put(b.last);
        }
        b.count = 0;
    };
    const double dpr = f.dpr;
    for (std::size_t i = 0; i < n; ++i) {
        const double xv = xs[i], yv = ys[i];
        if (!std::isfinite(xv) || !std::isfinite(yv)) {
            flush();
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
        const double col = std::floor(pt.x() * dpr);
        if (lifted) {
            flush();
            path.moveTo(pt);
            lifted = false;
            b = Bucket{col, pt, pt, pt, pt, i, i, 1};  // its first point is the move itself
            continue;
        }
        if (b.count > 0 && col == b.col) {
            if (pt.y() < b.lo.y()) b.lo = pt, b.loAt = i;
            if (pt.y() > b.hi.y()) b.hi = pt, b.hiAt = i;
            b.last = pt;
            ++b.count;
            continue;
        }
        flush();
        b = Bucket{col, pt, pt, pt, pt, i, i, 1};
    }
    flush();
    if (path.points.empty()) return;
    if (area && !dotsOnly) {
        double l = inf, r = -inf;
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
    if (!dotsOnly) {
        QPen pen(QColor::fromRgba(c), width);
        // Round joins; a line denser than the pixel columns (reduced above) is
        // joined bevelled instead, which looks the same at this width and
        // spares the stroker a curve at every one of its many corners.
        pen.setJoinStyle(n > path.points.size() * 2 ? Qt::BevelJoin : Qt::RoundJoin);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        for (std::size_t k = 0; k < path.contours(); ++k) {
            const std::size_t a = path.starts[k], b = path.contourEnd(k);
            if (dashed) bq_charts::dashPolyline(p, path.points.data() + a, b - a, 4, 8);
            else if (full) p.drawPolyline(path.points.data() + a, static_cast<int>(b - a));
            else
                // Stroked in short overlapping runs: the rasteriser fills each run's
                // outline alone, far cheaper than one outline of thousands of points.
                for (std::size_t k0 = a; k0 + 1 < b; k0 += 16)
                    p.drawPolyline(path.points.data() + k0, static_cast<int>(std::min<std::size_t>(17, b - k0)));
        }
    }
    if (dots || dotsOnly) {
        const double r = dotsOnly ? 2.6 : 2.2;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(c));
        for (std::size_t i = 0; i < n; ++i)
            if (std::isfinite(xs[i]) && std::isfinite(ys[i])) p.drawEllipse(QPointF(f.x(xs[i]), f.y(ys[i])), r, r);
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
    double s = inf;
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
    const TextStyle& dim = f.style(BqPlotFrame::Face::mono, 8.5, bq_charts::withAlpha(f.theme.ink2, 0.85), 400);
    QPainter& p = *f.canvas;
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& row = cells[i];
        const std::size_t nc = std::min(xs.size(), row.size());
        for (std::size_t j = 0; j < nc; ++j) {
            const double v = row[j];
            if (!std::isfinite(v)) continue;
            const double k = std::pow(std::fabs(v) / m, 0.6);
            const TextLayout& t = f.cache.get(format(v), k > 0.55 ? white : dim);
            if (t.width() >= cw - 2) continue;
            t.paint(p, QPointF(std::round(f.x(xs[j]) - t.width() / 2), std::round(f.y(ys[i]) - t.height() / 2)));
        }
    }
}
