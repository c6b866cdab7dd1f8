#include <bq_charts/buffers.h>

#include <bq_design_system/controls.h>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QThread>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <optional>
#include <atomic>
#include <bq_simd/vec.h>

void RectBatch::rect(QRgb color, double x0, double y0, double x1, double y1) {
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    positions.ensure(positions.length + 4);
    colors.ensure(colors.length + 1);
    positions.add2(static_cast<float>(x0), static_cast<float>(y0));
    positions.add2(static_cast<float>(x1), static_cast<float>(y1));
    colors.add(static_cast<std::int32_t>(color));
}

void RectBatch::outline(QRgb color, double left, double top, double right, double bottom, double w) {
    rect(color, left, top, right, top + w);
    rect(color, left, bottom - w, right, bottom);
    rect(color, left, top + w, left + w, bottom - w);
    rect(color, right - w, top + w, right, bottom - w);
}

namespace {
// x * k / 255 in each of the two 8-bit lanes of 0x00FF00FF, rounded exactly.
quint32 scaleLanes(quint32 lanes, quint32 k) {
    const quint32 m = lanes * k + 0x00800080u;
    return ((m + ((m >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// One premultiplied colour ready for source-over blending: src + dst x (1 -
// alpha) per channel, rounded exactly, two channels at a time in the
// 0x00FF00FF lanes.
struct Paint {
    explicit Paint(QRgb argb)
        : c(qPremultiply(argb)), a(qAlpha(c)), ia(255 - a), rb(c & 0x00FF00FFu), ag((c >> 8) & 0x00FF00FFu) {}
    quint32 c, a, ia, rb, ag;
    quint32 mul(quint32 lanes) const { return scaleLanes(lanes, ia); }
    quint32 over(quint32 d) const {
        return a == 255 ? c : (rb + mul(d & 0x00FF00FFu)) | ((ag + mul((d >> 8) & 0x00FF00FFu)) << 8);
    }
};

// Thin columns one pixel wide, painted row by row in windows of 16 pixels: a
// column by itself writes one pixel per image row, each in another cache line
// and page; the columns of one window share the line of each row and are
// blended four pixels at a time. A window holds at most one column per pixel,
// so each pixel still receives the columns that cover it in batch order.
// Windows stay within the pixel columns from `lo` to `hi` (the clip's): a
// window writes back the pixels of its quads that no column covers, which
// another painter may own beyond the clip.
class Columns {
public:
    static constexpr int kWidth = 16;
    Columns(quint32* bits, qsizetype stride, int lo, int hi) : bits_(bits), stride_(stride), lo_(lo), hi_(hi) {
        reset();
    }
    // False when the clip is too narrow for a window; paint the column alone.
    bool add(int x, int y0, int y1, const Paint& paint) {
        if (hi_ - lo_ < kWidth) return false;
        if (used_ && (x < left_ || x >= left_ + kWidth || y1_[x - left_] > y0_[x - left_])) flush();
        if (!used_) left_ = std::min(x, hi_ - kWidth);
        const int j = x - left_;
        y0_[j] = y0;
        y1_[j] = y1;
        c_[j] = paint.c;
        ia_[j] = paint.ia;
        top_ = std::min(top_, y0);
        bottom_ = std::max(bottom_, y1);
        used_ = true;
        return true;
    }
    void flush() {
        if (!used_) return;
        namespace simd = bq::simd;
        simd::Vi4 y0[4], y1[4], c[4];
        simd::ByteScale ia[4];  // each pixel's 1 - alpha
        bool opaque[4];
        for (int q = 0; q < 4; ++q) {
            opaque[q] = (ia_[4 * q] | ia_[4 * q + 1] | ia_[4 * q + 2] | ia_[4 * q + 3]) == 0;
            y0[q] = simd::load4i(y0_ + 4 * q);
            y1[q] = simd::load4i(y1_ + 4 * q);
            c[q] = simd::load4i(c_ + 4 * q);
            ia[q] = simd::byteScale(simd::load4i(ia_ + 4 * q));
        }
        int qFirst = 4, qLast = -1;  // the quads that hold a column
        for (int j = 0; j < kWidth; ++j)
            if (y1_[j] > y0_[j]) qFirst = std::min(qFirst, j / 4), qLast = std::max(qLast, j / 4);
        for (int y = top_; y < bottom_; ++y) {
            quint32* row = bits_ + y * stride_ + left_;
            const simd::Vi4 yv = simd::set4i(y);
            for (int q = qFirst; q <= qLast; ++q) {
                quint32* px = row + 4 * q;
                const simd::Mi4 in = simd::andNot(y0[q] > yv, y1[q] > yv);
                if (!simd::any(in)) continue;
                if (opaque[q]) {  // nothing to blend: the colours replace what is there
                    if (simd::all(in)) simd::store4i(px, c[q]);
                    else simd::store4i(px, simd::select(in, c[q], simd::load4i(px)));
                    continue;
                }
                const simd::Vi4 d = simd::load4i(px);
                simd::store4i(px, simd::select(in, simd::addBytes(simd::scaleBytes(d, ia[q]), c[q]), d));
            }
        }
        reset();
    }

private:
    void reset() {
        for (int j = 0; j < kWidth; ++j) y0_[j] = 1, y1_[j] = 0, ia_[j] = 0;  // empty
        top_ = std::numeric_limits<int>::max();
        bottom_ = std::numeric_limits<int>::min();
        used_ = false;
    }
    quint32* bits_;
    qsizetype stride_;
    int lo_, hi_;
    bool used_ = false;
    int left_ = 0, top_ = 0, bottom_ = 0;
    std::int32_t y0_[kWidth], y1_[kWidth];
    quint32 c_[kWidth], ia_[kWidth];
};

// A 32-bit premultiplied image a painter draws on, when its state lets the
// kit write the pixels itself: a scale-and-translate transform, no clip or a
// rectangular one, plain source-over blending at full opacity. `x0` .. `x1`
// and `y0` .. `y1` are the device pixels the clip leaves.
struct Direct {
    quint32* bits = nullptr;
    qsizetype stride = 0;
    double sx = 1, sy = 1, dx = 0, dy = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

bool directTarget(QPainter& p, Direct& d) {
    auto* img = dynamic_cast<QImage*>(p.device());
    if (!img || img->format() != QImage::Format_ARGB32_Premultiplied) return false;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxScale) return false;
    if (p.compositionMode() != QPainter::CompositionMode_SourceOver || p.opacity() != 1.0) return false;
    QRectF bound(0, 0, img->width(), img->height());
    if (p.hasClipping()) {
        const QRegion clip = p.clipRegion();
        if (clip.rectCount() > 1) return false;
        // the rectangle as set: the region's whole logical pixels may miss a
        // device pixel at a pixel ratio above 1
        bound = bound.intersected(t.mapRect(p.clipBoundingRect()));
    }
    // a clip edge set on a device pixel comes back from the logical rectangle
    // a rounding error off it (k / 1.5 * 1.5): taken as that pixel's edge
    constexpr double e = 1e-6;
    d.x0 = static_cast<int>(std::ceil(bound.left() - e));
    d.y0 = static_cast<int>(std::ceil(bound.top() - e));
    d.x1 = static_cast<int>(std::floor(bound.right() + e));
    d.y1 = static_cast<int>(std::floor(bound.bottom() + e));
    d.sx = t.m11();
    d.sy = t.m22();
    d.dx = t.dx();
    d.dy = t.dy();
    d.stride = img->bytesPerLine() / 4;
    d.bits = reinterpret_cast<quint32*>(img->bits());
    return true;
}

// Fills the batch straight into the image when the painter allows it.
// QPainter's raster engine hands every tall rectangle to its thread pool,
// which costs far more than the fill for a thousand thin columns.
bool fillDirect(QPainter& p, const float* pos, const std::int32_t* cols, std::int64_t n) {
    Direct d;
    if (!directTarget(p, d)) return false;
    const int bx0 = d.x0, by0 = d.y0, bx1 = d.x1, by1 = d.y1;
    const double sx = d.sx, sy = d.sy, dx = d.dx, dy = d.dy;
    const qsizetype stride = d.stride;
    quint32* bits = d.bits;
    Columns columns(bits, stride, bx0, bx1);
    for (std::int64_t k = 0; k < n; ++k) {
        const float* r = pos + 4 * k;
        // edges rounded half up, the raster engine's rule for aliased rectangles
        int x0 = static_cast<int>(std::floor(r[0] * sx + dx + 0.5)), x1 = static_cast<int>(std::floor(r[2] * sx + dx + 0.5));
        int y0 = static_cast<int>(std::floor(r[1] * sy + dy + 0.5)), y1 = static_cast<int>(std::floor(r[3] * sy + dy + 0.5));
        x0 = std::max(x0, bx0);
        y0 = std::max(y0, by0);
        x1 = std::min(x1, bx1);
        y1 = std::min(y1, by1);
        if (x1 <= x0 || y1 <= y0 || qAlpha(static_cast<QRgb>(cols[k])) == 0) continue;
        const Paint c(static_cast<QRgb>(cols[k]));
        if (x1 - x0 == 1 && columns.add(x0, y0, y1, c)) continue;
        columns.flush();
        for (int y = y0; y < y1; ++y) {
            quint32* row = bits + y * stride;
            if (c.a == 255) std::fill(row + x0, row + x1, c.c);
            else
                for (int x = x0; x < x1; ++x) row[x] = c.over(row[x]);
        }
    }
    columns.flush();
    return true;
}

// One segment of a stroked line in device pixels: from (ax, ay) by (ex, ey),
// with 1 / its squared length (0 for a point).
struct Segment {
    double ax, ay, ex, ey, inv;
    double bx() const { return ax + ex; }
    double yAt(double x) const { return ex > 0 ? ay + (x - ax) * ey / ex : ay; }
    double dist2(double px, double py) const {
        const double qx = px - ax, qy = py - ay;
        const double t = std::clamp((qx * ex + qy * ey) * inv, 0.0, 1.0);
        const double rx = qx - t * ex, ry = qy - t * ey;
        return rx * rx + ry * ry;
    }
};
}  // namespace

void RectBatch::flush(QPainter& p) {
    const std::int64_t n = colors.length;
    if (n == 0) return;
    if (fillDirect(p, positions.data(), colors.data(), n)) {
        clear();
        return;
    }
    p.save();
    p.setPen(Qt::NoPen);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (static_cast<std::int64_t>(run_.capacity()) < n) run_.reserve(static_cast<std::size_t>(n));
    const float* pos = positions.data();
    std::int64_t i = 0;
    while (i < n) {
        const std::int32_t c = colors[i];
        run_.clear();
        while (i < n && colors[i] == c) {
            const float* r = pos + 4 * i;
            run_.emplace_back(QPointF(r[0], r[1]), QPointF(r[2], r[3]));
            ++i;
        }
        p.setBrush(QColor::fromRgba(static_cast<QRgb>(c)));
        p.drawRects(run_.data(), static_cast<int>(run_.size()));
    }
    p.restore();
    clear();
}

namespace {
std::int64_t nextStyleId = 0;
}

TextStyle::TextStyle(QFont f, QColor c, double h) : font(std::move(f)), color(c), height(h), id_(nextStyleId++) {}

void TextLayout::paint(QPainter& p, QPointF topLeft) const {
    p.setFont(font);
    p.setPen(color);
    p.drawStaticText(QPointF(topLeft.x(), topLeft.y() + ascentShift), text);
    // A layout check reads what the charts wrote where (strips painted on the
    // pool report nothing: the probe belongs to the interface thread).
    if (BqTextProbe::open() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        const QString whole = text.text();
        BqTextProbe::report(p, QFontMetricsF(font), QRectF(topLeft, size), Qt::AlignLeft | Qt::AlignTop, whole, whole);
    }
}

const TextLayout& TextCache::get(const QString& text, const TextStyle& style) {
    key_.clear();
    key_ += QString::number(style.id());
    key_ += QChar(u'\0');
    key_ += text;
    auto it = index_.find(key_);
    if (it != index_.end()) {
        order_.splice(order_.end(), order_, it->second);
        return it->second->layout;
    }
    TextLayout l;
    l.font = style.font;
    l.color = style.color;
    l.text = QStaticText(text);
    l.text.setTextFormat(Qt::PlainText);
    l.text.setPerformanceHint(QStaticText::AggressiveCaching);
    l.text.prepare(QTransform(), style.font);
    QFontMetricsF fm(style.font);
    const double px = style.font.pixelSize() > 0 ? style.font.pixelSize() : style.font.pointSizeF() / 0.75;
    const double boxH = px * style.height;
    l.size = QSizeF(fm.horizontalAdvance(text), boxH);
    // QStaticText draws from the top of its line; centre the font's line box in
    // the text box.
    l.ascentShift = (boxH - fm.height()) / 2;
    order_.push_back(Entry{key_, std::move(l)});
    auto last = std::prev(order_.end());
    index_.emplace(key_, last);
    ++made_;
    if (static_cast<std::int64_t>(order_.size()) > capacity) {
        index_.erase(order_.front().key);
        order_.pop_front();
    }
    return last->layout;
}

QSizeF TextCache::draw(QPainter& p, const QString& text, const TextStyle& style, double x, double y, double ax,
                       double ay) {
    const TextLayout& l = get(text, style);
    l.paint(p, QPointF(bq_charts::roundHalfAway(x - l.width() * ax), bq_charts::roundHalfAway(y - l.height() * ay)));
    return l.size;
}

void TextCache::clear() {
    index_.clear();
    order_.clear();
}

bool bq_charts::strokeDirect(QPainter& p, const QPainterPath& path, QRgb color, double width) {
    Direct d;
    // a line a device pixel wide or less: the painter's own stroker for
    // hairlines is as fast, and lays one pixel of ink per column
    if (!directTarget(p, d) || d.sx != d.sy || !(width * d.sx > 1)) return false;
    thread_local std::vector<Segment> segs;
    segs.clear();
    const int n = path.elementCount();
    double px = 0, py = 0, lastX = -INFINITY;
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const double x = e.x * d.sx + d.dx, y = e.y * d.sy + d.dy;
        if (!std::isfinite(x) || !std::isfinite(y) || x < lastX) return false;  // not a line along time
        if (e.isLineTo()) {
            const double ex = x - px, ey = y - py, l2 = ex * ex + ey * ey;
            segs.push_back(Segment{px, py, ex, ey, l2 > 0 ? 1 / l2 : 0});
        } else if (!e.isMoveTo()) {
            return false;  // curves: the painter's
        }
        px = x;
        py = y;
        lastX = x;
    }
    if (segs.empty()) return true;
    const Paint paint(color);
    if (paint.a == 0) return true;
    const double r = width * d.sx / 2;
    const double reach = r + 0.5;  // a pixel centre this near the line is inked
    const double most = std::min(1.0, 2 * r);  // a line under a pixel wide covers at most its width
    const quint32 crb = paint.c & 0x00FF00FFu, cag = (paint.c >> 8) & 0x00FF00FFu;
    const std::size_t m = segs.size();
    const int cx0 = std::max(d.x0, static_cast<int>(std::floor(segs.front().ax - reach)));
    const int cx1 = std::min(d.x1, static_cast<int>(std::ceil(segs.back().bx() + reach)));
    std::size_t lo = 0;
    for (int c = cx0; c < cx1; ++c) {
        const double cx = c + 0.5;
        while (lo < m && segs[lo].bx() + reach < cx) ++lo;
        if (lo == m) break;
        // the segments near this column, and the rows they can reach
        double ylo = INFINITY, yhi = -INFINITY;
        std::size_t hi = lo;
        for (; hi < m && segs[hi].ax - reach <= cx; ++hi) {
            const Segment& s = segs[hi];
            const double ya = s.yAt(std::max(s.ax, cx - reach)), yb = s.yAt(std::min(s.bx(), cx + reach));
            ylo = std::min({ylo, ya, yb});
            yhi = std::max({yhi, ya, yb});
        }
        if (hi == lo) continue;
        const int r0 = std::max(d.y0, static_cast<int>(std::ceil(ylo - reach - 0.5)));
        const int r1 = std::min(d.y1 - 1, static_cast<int>(std::floor(yhi + reach - 0.5)));
        quint32* col = d.bits + c;
        for (int row = r0; row <= r1; ++row) {
            const double cy = row + 0.5;
            double d2 = INFINITY;
            for (std::size_t k = lo; k < hi; ++k) d2 = std::min(d2, segs[k].dist2(cx, cy));
            if (!(d2 < reach * reach)) continue;
            const double cover = std::min(most, reach - std::sqrt(d2));
            const auto k = static_cast<quint32>(cover * 255 + 0.5);
            if (k == 0) continue;
            quint32& px32 = col[row * d.stride];
            if (k == 255 && paint.a == 255) {
                px32 = paint.c;
                continue;
            }
            const quint32 srb = scaleLanes(crb, k), sag = scaleLanes(cag, k);
            const quint32 ia = 255 - (sag >> 16);
            px32 = (srb + scaleLanes(px32 & 0x00FF00FFu, ia)) | ((sag + scaleLanes((px32 >> 8) & 0x00FF00FFu, ia)) << 8);
        }
    }
    return true;
}

namespace {
// The heights of a line along time at the centres of device pixel columns:
// walks the points once, left to right. Columns beyond the line, or inside
// one of its gaps, have none.
class ColumnHeights {
public:
    ColumnHeights(const Direct& d, std::span<const QPointF> pts, std::span<const std::uint8_t> starts = {})
        : d_(d), pts_(pts), starts_(starts) {}
    // The height (device pixels) at column c's centre; columns asked in order.
    std::optional<double> at(int c) {
        const double cx = c + 0.5;
        const std::size_t n = pts_.size();
        while (i_ + 1 < n && x(i_ + 1) < cx) ++i_;
        if (i_ + 1 >= n) {
            if (n > 0 && x(n - 1) == cx) return y(n - 1);
            return std::nullopt;
        }
        const double xa = x(i_), xb = x(i_ + 1);
        if (cx < xa || (!starts_.empty() && starts_[i_ + 1])) return std::nullopt;  // before it, or in a gap
        const double t = xb > xa ? (cx - xa) / (xb - xa) : 0;
        return y(i_) + t * (y(i_ + 1) - y(i_));
    }
    int first() const { return pts_.empty() ? 0 : static_cast<int>(std::floor(x(0))); }
    int last() const { return pts_.empty() ? -1 : static_cast<int>(std::ceil(x(pts_.size() - 1))); }

private:
    double x(std::size_t i) const { return pts_[i].x() * d_.sx + d_.dx; }
    double y(std::size_t i) const { return pts_[i].y() * d_.sy + d_.dy; }
    const Direct& d_;
    std::span<const QPointF> pts_;
    std::span<const std::uint8_t> starts_;
    std::size_t i_ = 0;
};

bool alongTime(std::span<const QPointF> pts) {
    for (std::size_t i = 0; i < pts.size(); ++i)
        if (!std::isfinite(pts[i].x()) || !std::isfinite(pts[i].y()) || (i > 0 && pts[i].x() < pts[i - 1].x()))
            return false;
    return true;
}

// Rows from a to b (device heights, either order) as the raster engine
// rounds an aliased edge: half up.
std::pair<int, int> rowsBetween(double a, double b, const Direct& d) {
    const double top = std::min(a, b), bottom = std::max(a, b);
    return {std::max(d.y0, static_cast<int>(std::floor(top + 0.5))), std::min(d.y1, static_cast<int>(std::floor(bottom + 0.5)))};
}
}  // namespace

bool bq_charts::fillBetweenDirect(QPainter& p, std::span<const QPointF> upper, std::span<const QPointF> lower, QRgb color) {
    Direct d;
    if (!directTarget(p, d) || !alongTime(upper) || !alongTime(lower)) return false;
    const Paint paint(color);
    if (paint.a == 0 || upper.empty() || lower.empty()) return true;
    ColumnHeights a(d, upper), b(d, lower);
    Columns columns(d.bits, d.stride, d.x0, d.x1);
    const int c0 = std::max({d.x0, a.first(), b.first()}), c1 = std::min({d.x1 - 1, a.last(), b.last()});
    for (int c = c0; c <= c1; ++c) {
        const std::optional<double> ya = a.at(c), yb = b.at(c);
        if (!ya || !yb) continue;
        const auto [r0, r1] = rowsBetween(*ya, *yb, d);
        if (r1 <= r0) continue;
        if (columns.add(c, r0, r1, paint)) continue;
        for (int y = r0; y < r1; ++y) {
            quint32& px = d.bits[y * d.stride + c];
            px = paint.over(px);
        }
    }
    columns.flush();
    return true;
}

bool bq_charts::fillToBaseDirect(QPainter& p, const QPainterPath& line, double base, QRgb atTop, double top, QRgb atBottom,
                                 double bottom) {
    Direct d;
    if (!directTarget(p, d)) return false;
    thread_local std::vector<QPointF> pts;
    thread_local std::vector<std::uint8_t> starts;
    pts.clear();
    starts.clear();
    for (int i = 0; i < line.elementCount(); ++i) {
        const QPainterPath::Element e = line.elementAt(i);
        if (!e.isMoveTo() && !e.isLineTo()) return false;
        pts.emplace_back(e.x, e.y);
        starts.push_back(e.isMoveTo() ? 1 : 0);
    }
    if (!alongTime(pts)) return false;
    if (pts.empty()) return true;
    // one colour a row, from the gradient at the row's centre
    thread_local std::vector<Paint> rows;
    rows.clear();
    const double yTop = top * d.sy + d.dy, yBottom = bottom * d.sy + d.dy;
    const QColor ct = QColor::fromRgba(atTop), cb = QColor::fromRgba(atBottom);
    for (int y = d.y0; y < d.y1; ++y) {
        const double t = yBottom > yTop ? std::clamp((y + 0.5 - yTop) / (yBottom - yTop), 0.0, 1.0) : 0;
        const auto mix = [t](int u, int v) { return static_cast<int>(std::lround(u + t * (v - u))); };
        rows.emplace_back(qRgba(mix(ct.red(), cb.red()), mix(ct.green(), cb.green()), mix(ct.blue(), cb.blue()),
                                mix(ct.alpha(), cb.alpha())));
    }
    ColumnHeights heights(d, pts, starts);
    const double yBase = base * d.sy + d.dy;
    // windows of 16 columns painted row by row: a column alone writes one
    // pixel a row, each in another cache line
    constexpr int kWindow = 16;
    int from[kWindow], to[kWindow];
    const int c0 = std::max(d.x0, heights.first()), c1 = std::min(d.x1 - 1, heights.last());
    for (int w = c0; w <= c1; w += kWindow) {
        int lo = d.y1, hi = d.y0;
        const int n = std::min(kWindow, c1 - w + 1);
        for (int j = 0; j < n; ++j) {
            const std::optional<double> y = heights.at(w + j);
            from[j] = to[j] = 0;
            if (!y) continue;
            const auto [r0, r1] = rowsBetween(*y, yBase, d);
            if (r1 <= r0) continue;
            from[j] = r0;
            to[j] = r1;
            lo = std::min(lo, r0);
            hi = std::max(hi, r1);
        }
        for (int y = lo; y < hi; ++y) {
            const Paint& paint = rows[static_cast<std::size_t>(y - d.y0)];
            if (paint.a == 0) continue;
            quint32* row = d.bits + y * d.stride + w;
            for (int j = 0; j < n; ++j)
                if (y >= from[j] && y < to[j]) row[j] = paint.over(row[j]);
        }
    }
    return true;
}
