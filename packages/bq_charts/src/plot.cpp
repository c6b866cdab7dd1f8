/*
 * Draws a plot of series and marks in two passes that share one frame, a text cache, the plot
 * rectangle and the two scales. The base pass settles the layout, fits the scales, places the tags
 * and then paints the grid, series, marks and axis labels. The overlay pass neither lays out nor
 * fits: it paints the legend, crosshair and value box over whatever geometry the base pass left,
 * so that one has to run first. Pointer and key input only move the crosshair and signal the
 * overlay, while zoom, pan, reset and new series signal both passes.
 */
#include <bq_charts/plot.h>

#include <QPainterPath>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();

QRgb rgb(const QColor& c) { return c.rgba(); }

// A dashed straight line: pieces `on` long every `period`, the last cut at b.
void dashLine(QPainter& p, QPointF a, QPointF b, double on, double period) {
    const QPointF pts[2] = {a, b};
    bq_charts::dashPolyline(p, pts, 2, on, period);
}
}  // namespace

namespace bq_charts {

// Decimals shrink as the size of the value grows, whatever its sign: 250 gets none, 3.14159 two,
// 0.05 three and 0.005 four. Anything under 1e-12 counts as zero, so a rounding residue such as
// 5e-17 reads "0", and a value that is not finite gives a dash.
QString plotDefFmt(double v) {
    if (!std::isfinite(v)) return QStringLiteral("\u2014");
    const double a = std::fabs(v);
    if (a < 1e-12) return QStringLiteral("0");
    if (a >= 10000) return formatCompact(v);
    const int d = a >= 100 ? 0 : a >= 1 ? 2 : a >= 0.01 ? 3 : 4;
    // A plain minus, not the typographic one of price texts.
    QString t = formatPrice(v, d);
    t.replace(QChar(0x2212), QLatin1Char('-'));
    return t;
}

// Binary search, so the list must be ascending. An empty list gives -1, which callers must not use
// as an index. An x beyond either end gives that end, and a tie goes to the lower index: in {0,
// 10, 20}, x = 15 narrows to lo = 1 and hi = 2, both 5 away, and returns 1.
std::int64_t plotNearest(std::span<const double> list, double x) {
    const auto n = static_cast<std::int64_t>(list.size());
    if (n == 0) return -1;
    std::int64_t lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const std::int64_t mid = (lo + hi) / 2;
        if (x <= list[static_cast<std::size_t>(mid)]) hi = mid;
        else lo = mid;
    }
    return std::fabs(x - list[static_cast<std::size_t>(lo)]) <= std::fabs(list[static_cast<std::size_t>(hi)] - x)
               ? lo
               : hi;
}

// The phase runs on from one segment to the next, so dashes bend round corners instead of starting
// afresh. With on = 3 and period = 6, a first segment 4 long gets a dash over 0..3 and 1 of gap;
// the next one begins with the 2 of gap still owed and then draws its dash. The whole line is
// stroked as one path with the painter's current pen.
void dashPolyline(QPainter& p, const QPointF* pts, std::size_t n, double on, double period) {
    if (n < 2) return;
    QPainterPath out;
    double phase = 0;  // distance along the dash pattern at the current point
    for (std::size_t i = 1; i < n; ++i) {
        const QPointF a = pts[i - 1], b = pts[i];
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double len = std::hypot(dx, dy);
        // Written as a negation so that NaN is skipped along with zero length; the points below
        // divide by len.
        if (!(len > 0)) continue;
        double s = 0;
        while (s < len) {
            const double inPattern = std::fmod(phase, period);
            if (inPattern < on) {
                const double e = std::min(len, s + (on - inPattern));
                out.moveTo(a.x() + dx * s / len, a.y() + dy * s / len);
                out.lineTo(a.x() + dx * e / len, a.y() + dy * e / len);
                phase += e - s;
                s = e;
            } else {
                const double e = std::min(len, s + (period - inPattern));
                phase += e - s;
                s = e;
            }
        }
    }
    p.drawPath(out);
}

}  // namespace bq_charts

// ---- frame ---------------------------------------------------------------

double BqPlotFrame::x(double v) const { return plot.left() + bq_charts::plotXp(*xs, v); }
double BqPlotFrame::y(double v) const { return plot.top() + ys->yOf(v); }

// The key leaves out the theme, because a frame serves one theme and frameFor builds a new frame
// for another. Callers hold the returned reference while they ask for further styles, so styles_
// has to keep its elements in place as it grows.
const TextStyle& BqPlotFrame::style(Face face, double size, QRgb color, int weight) {
    const auto key = std::make_tuple(static_cast<int>(face), size, color, weight);
    auto it = styles_.find(key);
    if (it != styles_.end()) return it->second;
    TextStyle s = [&] {
        switch (face) {
        case Face::mono: return theme.mono(size, color, weight);
        case Face::label: return theme.label(color, size, weight);
        case Face::tokenMono: return BqChartTheme::tokenMono(*theme.tokens, size, color, weight, 1.1);
        case Face::tokenText: break;
        }
        return BqChartTheme::tokenText(*theme.tokens, size, color, weight, 1.1);
    }();
    return styles_.emplace(key, std::move(s)).first->second;
}

// ---- series base -----------------------------------------------------------

void BqPlotSeries::rows(BqPlotFrame& frame, const BqPlotFormat& fmt, std::vector<BqPlotRow>& out,
                        std::optional<double>, double x) const {
    // A series with no finite value at x adds no row at all. Its own format, when set, wins over
    // the plot's.
    const double v = valueAt(x);
    if (!std::isfinite(v)) return;
    out.push_back(BqPlotRow{name, (yAxisFormat ? yAxisFormat : fmt)(v), colorOf(frame)});
}

QRgb BqPlotSeries::colorOf(const BqPlotFrame& frame) const {
    if (color) return *color;
    const auto& pal = frame.theme.series;
    // An empty palette falls back to the ink colour, which also keeps the remainder below from
    // dividing by zero.
    if (pal.empty()) return frame.theme.ink;
    const auto n = static_cast<std::int64_t>(pal.size());
    // The double remainder keeps a negative index in range: with 8 colours, -1 gives -1, then 7,
    // and stays 7, while 9 wraps to 1.
    return pal[static_cast<std::size_t>(((paletteIndex % n) + n) % n)];
}

// ---- controller -----------------------------------------------------------

BqPlotController::BqPlotController(std::optional<BqPriceScale> xs, std::optional<BqPriceScale> ys) {
    if (xs) xScale = *xs;
    else {
        // The margins are shares of the scale's length, and for x that length is the plot's width.
        // A scale passed in keeps its own margins.
        xScale.top = 0.02;
        xScale.bottom = 0.02;
    }
    if (ys) yScale = *ys;
    else {
        yScale.top = 0.08;
        yScale.bottom = 0.08;
    }
}

BqPlotController::~BqPlotController() = default;

// Only series without a colour of their own use up palette slots: of three series where the second
// has a colour, the others get 0 and 1. Hidden series take a slot too, so colours do not depend on
// what is visible. The snap list is dropped because it was gathered from the old series.
void BqPlotController::setSeries(std::vector<std::shared_ptr<BqPlotSeries>> s, std::vector<BqPlotMark> m) {
    series = std::move(s);
    marks = std::move(m);
    snaps_.reset();
    std::int64_t next = 0;
    for (auto& x : series)
        if (!x->color) x->paletteIndex = next++;
    repaint();
}

// paintBase compares this with the plot's top, which is how it notices that yLabel was set or
// cleared since the last layout.
double BqPlotController::topBand() const { return pad + (yLabel.isEmpty() ? 0 : kTitleBand); }

// The plot keeps at least one pixel each way however small the widget is, so neither scale gets a
// length of zero. xScale is a value scale on its side: its height is the plot's width.
void BqPlotController::layout(QSizeF s) {
    size = s;
    const double right = std::max(s.width() - axisW, 1.0);
    const double top = topBand();
    const double bottom = std::max(s.height() - axisH, top + 1);
    plot = QRectF(QPointF(0, top), QPointF(right, bottom));
    xScale.height = right;
    yScale.height = bottom - top;
}

// Both passes are signalled because the overlay is placed by the same scales as the base. After
// dispose() this does nothing, so a relayout still queued by then signals no one.
void BqPlotController::repaint() {
    if (disposed_) return;
    baseSignal.notify();
    overlaySignal.notify();
}

void BqPlotController::dispose() {
    cache.clear();
    disposed_ = true;
}

// Themes are told apart by address. Another theme drops the cached texts and the frame together,
// since the styles held in the frame were made from the old one.
BqPlotFrame& BqPlotController::frameFor(const BqChartTheme& theme) {
    if (!frame_ || frameTheme_ != &theme) {
        cache.clear();
        frame_ = std::make_unique<BqPlotFrame>(theme, cache);
        frameTheme_ = &theme;
    }
    return *frame_;
}

// The order is lowest x, highest x, lowest y, highest y, over the visible series. Each figure is
// tested by itself, so a series with only some finite bounds still counts for those. With nothing
// finite the infinities stay as they are, and fit passes them on.
std::array<double, 4> BqPlotController::dataBounds() const {
    std::array<double, 4> b{inf, -inf, inf, -inf};
    for (const auto& s : series) {
        if (!s->visible) continue;
        const auto r = s->bounds();
        if (std::isfinite(r[0])) b[0] = std::min(b[0], r[0]);
        if (std::isfinite(r[1])) b[1] = std::max(b[1], r[1]);
        if (std::isfinite(r[2])) b[2] = std::min(b[2], r[2]);
        if (std::isfinite(r[3])) b[3] = std::max(b[3], r[3]);
    }
    // Horizontal marks widen the value range so that an automatic fit takes in their lines.
    // Vertical marks do not widen x; one outside the range is neither drawn nor given a tag.
    for (const auto& m : marks)
        if (!m.vertical && std::isfinite(m.value)) {
            b[2] = std::min(b[2], m.value);
            b[3] = std::max(b[3], m.value);
        }
    return b;
}

// The order matters: x is fitted first because placeTags puts tags at f.x, and the tags come
// before y because the bands they fill become its margins. Tags are placed even when y is not
// fitted automatically, as paintBase needs them either way. The frame's plot and scales must
// already be set.
void BqPlotController::fit(BqPlotFrame& f) {
    const auto b = dataBounds();
    if (xScale.autoScale) xScale.fitTo(b[0], b[1]);
    placeTags(f);
    if (!yScale.autoScale) return;
    // The rows of tags take bands at the top and the bottom of the plot: the
    // data are fitted between them, so no bar or line runs under a tag.
    double above = 0, below = 0;
    for (std::size_t i = 0; i < tagRects.size(); ++i) {
        const QRectF& r = tagRects[i];
        if (tagTop_[i]) above = std::max(above, r.bottom() + 3 - plot.top());
        else below = std::max(below, plot.bottom() - (r.top() - 3));
    }
    const double h = std::max(plot.height(), 1.0);
    const double top = yScale.top, bottom = yScale.bottom;
    // The larger of the configured margin and the tags' band wins: in a plot 200 high, tags
    // reaching 40 down need 40 / 200 = 0.2, which beats a margin of 0.08.
    yScale.top = std::max(top, above / h);
    yScale.bottom = std::max(bottom, below / h);
    if (yScale.top + yScale.bottom > 0.5) {  // a plot too low for its tags keeps half of it for the data
        // Both margins shrink by the same factor: 0.5 and 0.3 add up to 0.8, so k = 0.625 and they
        // become 0.3125 and 0.1875.
        const double k = 0.5 / (yScale.top + yScale.bottom);
        yScale.top *= k;
        yScale.bottom *= k;
    }
    yScale.fitTo(b[2], b[3]);
    // The widened margins serve this one fit. Left in place they would be the starting point of
    // the next frame's max, and the margins could grow but never shrink back when tags go away.
    yScale.top = top;
    yScale.bottom = bottom;
}

// Reserves the place of the legend before the overlay paints it, so the font, the 14 for the
// swatch, the gap of 12 and the cap on the width must match paintOverlay. Names 30 and 50 wide
// take 56 + 76 = 132. Heatmaps have no entry.
QRectF BqPlotController::legendRect(BqPlotFrame& f) {
    if (!legendShown()) return {};
    const TextStyle& st = f.style(BqPlotFrame::Face::tokenText, 11, f.theme.ink2, 500);
    double total = 0;
    for (const auto& s : series)
        if (s->visible && !s->name.isEmpty() && !dynamic_cast<const BqHeatmap*>(s.get()))
            total += 14 + cache.get(s->name, st).width() + 12;
    return QRectF(plot.left() + 4, plot.top() + 4, std::min(total, plot.width() - 8), 18);
}

// Gives each vertical mark that has a label and lies within the plot a box beside its line, clear
// of the legend and of the boxes placed before it where a free spot is found. Earlier marks
// therefore get the better places.
void BqPlotController::placeTags(BqPlotFrame& f) {
    tagRects.assign(marks.size(), QRectF());
    tagTop_.assign(marks.size(), true);
    // The legend holds its corner: tags share its row beside it and go below
    // it where they would meet it.
    const double start = plot.top() + 4;
    std::vector<QRectF> placed;
    if (const QRectF legend = legendRect(f); !legend.isEmpty()) placed.push_back(legend);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const BqPlotMark& m = marks[i];
        if (!m.vertical || m.label.isEmpty()) continue;
        const double x = f.snap(f.x(m.value)) + 0.5;
        if (!(x >= plot.left() && x <= plot.right())) continue;
        const TextLayout& t = cache.get(m.label, tagStyle(f, m));
        const double w = t.width(), h = t.height();
        // Right of its line, else left of it when the right passes the plot's
        // edge or is taken in this row; the next row down when neither is free.
        const double right = x + 4, left = x - 8 - w;
        const bool rightFits = x + 4 + w + 4 <= plot.right();
        const bool leftFits = left - 2 >= plot.left();
        const auto free = [&](const QRectF& box) {
            // Boxes in one row keep 4 pixels apart.
            const QRectF wide = box.adjusted(-2, 0, 2, 0);
            return std::none_of(placed.begin(), placed.end(), [&](const QRectF& o) {
                const QRectF both = wide.intersected(o);
                return both.isValid() && !both.isEmpty();
            });
        };
        QRectF box;
        for (int r = 0; r <= 8; ++r) {
            // Rows count down from the top or up from the bottom, h + 3 apart with boxes h + 1
            // high. With h = 12 and the plot's bottom at 200, the first bottom row starts at 200 -
            // 4 - 15 = 181 and the next at 166.
            const double top = m.labelTop ? start + r * (h + 3) : plot.bottom() - 4 - (r + 1) * (h + 3);
            const QRectF atRight(right - 2, top, w + 6, h + 1), atLeft(left - 2, top, w + 6, h + 1);
            // The right side is the default even when neither side fits. After nine rows without a
            // free place the last box tried is kept, so a crowded plot may overlap tags but does
            // not lose one.
            box = rightFits || !leftFits ? atRight : atLeft;
            if (free(box)) break;
            if (rightFits && leftFits && free(atLeft)) {
                box = atLeft;
                break;
            }
        }
        placed.push_back(box);
        tagRects[i] = box;
        tagTop_[i] = m.labelTop;
    }
    // Only the placed tags, in the order of their marks.
    std::size_t kept = 0;
    // Marks without a tag still have a null rectangle here, while a placed box is at least 6 wide.
    // Closing the gaps lets paintBase walk the list with a plain counter.
    for (std::size_t i = 0; i < tagRects.size(); ++i)
        if (!tagRects[i].isNull()) {
            tagRects[kept] = tagRects[i];
            tagTop_[kept++] = tagTop_[i];
        }
    tagRects.resize(kept);
    tagTop_.resize(kept);
}

// The alpha is forced to full, so a mark of 0x80FF0000 gets text of 0xFFFF0000. Measuring in
// placeTags and painting in paintBase both use this style, which keeps the text as wide as its box
// allows for.
const TextStyle& BqPlotController::tagStyle(BqPlotFrame& f, const BqPlotMark& m) const {
    return f.style(BqPlotFrame::Face::tokenMono, 10, m.color | 0xFF000000u, 600);
}

// Ticks that were set are taken as they are. Otherwise priceTicks works on a fresh scale that
// takes over only the mode, range and height, not the margins or autoScale.
void BqPlotController::ticksX() {
    if (xTicks) {
        xTickList = *xTicks;
        return;
    }
    BqPriceScale s;
    s.mode = xScale.mode;
    s.lo = xScale.lo;
    s.hi = xScale.hi;
    s.height = xScale.height;
    bq_charts::priceTicks(s, xTickList, 70);
}

bool BqPlotController::legendShown() const {
    if (!legend) return false;
    for (const auto& s : series)
        if (s->visible && !dynamic_cast<const BqHeatmap*>(s.get()) && !s->name.isEmpty()) return true;
    return false;
}

const std::vector<double>& BqPlotController::snaps() const {
    if (snaps_) return *snaps_;
    std::vector<double> v;
    for (const auto& s : series)
        if (s->visible) s->snapValues(v);
    // Non-finite values must go before the sort, because NaN has no place in an ordering.
    // plotNearest relies on the ascending order, and without duplicates each step() lands on a
    // different position.
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    snaps_ = std::move(v);
    return *snaps_;
}

// The layout is redone when the size or the title band changed, then the scales are fitted, and
// only then are ticks chosen, since they depend on the fitted range. Painting goes from back to
// front: background, grid, series, marks, axes.
void BqPlotController::paintBase(QPainter& p, QSizeF sz, const BqChartTheme& theme, double dpr) {
    using F = BqPlotFrame::Face;
    if (sz != size || plot.top() != topBand()) layout(sz);
    BqPlotFrame& f = frameFor(theme);
    f.canvas = &p;
    f.plot = plot;
    f.xs = &xScale;
    f.ys = &yScale;
    f.dpr = dpr;
    fit(f);
    p.fillRect(QRectF(QPointF(0, 0), sz), QColor::fromRgba(theme.background));

    if (yTicks) yTickList = *yTicks;
    else bq_charts::priceTicks(yScale, yTickList, std::clamp(plot.height() / 3.5, 16.0, 28.0));
    ticksX();

    // One device pixel in logical units: 0.5 at a ratio of 2, so grid lines stay hairlines on
    // dense screens.
    const double px = 1 / dpr;
    f.batch.clear();
    for (double v : yTickList) {
        const double y = f.snap(plot.top() + yScale.yOf(v));
        if (y >= plot.top() + 1 && y <= plot.bottom() - 1) f.batch.rect(theme.grid, plot.left(), y, plot.right(), y + px);
    }
    for (double v : xTickList) {
        const double x = f.snap(f.x(v));
        if (x >= plot.left() && x <= plot.right()) f.batch.rect(theme.grid, x, plot.top(), x + px, plot.bottom());
    }
    // The batch is flushed here so that the grid lies under the series.
    f.batch.flush(p);

    p.save();
    // The clip keeps series and marks out of the axis areas; the restore after the marks lifts it
    // again for the labels.
    p.setClipRect(plot);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (auto& s : series)
        if (s->visible) s->paint(f);

    // Counts the tags used so far. It stays in step with tagRects only while the tests below skip
    // the same marks as placeTags: an empty label or a line outside the plot. If they differed,
    // labels would land in the boxes of other marks.
    std::size_t tag = 0;
    for (const auto& m : marks) {
        QColor c = QColor::fromRgba(m.color);
        c.setAlphaF(0.85f);
        QPen pen(c, m.width);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (!m.vertical) {
            const double y = f.snap(f.y(m.value)) + 0.5;
            if (!(y >= plot.top() && y <= plot.bottom())) continue;
            if (m.dashed) dashLine(p, {plot.left(), y}, {plot.right(), y}, 3.5, 7);
            else p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            if (!m.label.isEmpty()) {
                const TextStyle& st = f.style(F::tokenMono, 9.5, m.color | 0xFF000000u, 600);
                const TextLayout& t = cache.get(m.label, st);
                t.paint(p, QPointF(plot.left() + 6, y - 3 - t.height()));
            }
        } else {
            const double x = f.snap(f.x(m.value)) + 0.5;
            if (!(x >= plot.left() && x <= plot.right())) continue;
            if (m.dashed) dashLine(p, {x, plot.top()}, {x, plot.bottom()}, 3.5, 7);
            else p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            if (m.label.isEmpty() || tag >= tagRects.size()) continue;
            const TextLayout& t = cache.get(m.label, tagStyle(f, m));
            const QRectF box = tagRects[tag++];
            p.setPen(Qt::NoPen);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.fillRect(box, QColor::fromRgba(bq_charts::withAlpha(rgb(theme.tokens->hover), 0.92)));
            p.fillRect(QRectF(box.left(), box.top(), 2, box.height()), QColor::fromRgba(m.color | 0xFF000000u));
            p.setRenderHint(QPainter::Antialiasing, true);
            t.paint(p, QPointF(std::round(box.left() + 4), std::round(box.top() + 0.5)));
        }
    }
    p.restore();

    const QColor bg = QColor::fromRgba(theme.background);
    p.fillRect(QRectF(QPointF(plot.right(), 0), QPointF(sz.width(), sz.height())), bg);
    p.fillRect(QRectF(QPointF(0, plot.bottom()), QPointF(sz.width(), sz.height())), bg);
    QPen axisPen(QColor::fromRgba(theme.line), px);
    p.setPen(axisPen);
    p.drawLine(QPointF(plot.right() + 0.5, plot.top()), QPointF(plot.right() + 0.5, plot.bottom()));
    p.drawLine(QPointF(plot.left(), plot.bottom() + 0.5), QPointF(plot.right(), plot.bottom() + 0.5));

    const TextStyle& ls = f.style(F::mono, 10.5, theme.muted, 400);
    double m = 0;
    for (double v : yTickList) {
        const double y = plot.top() + yScale.yOf(v);
        // A label is centred on its tick, so ticks within 6 pixels of either end are left
        // unlabelled rather than letting the text run past the plot.
        if (y < plot.top() + 6 || y > plot.bottom() - 6) continue;
        const TextLayout& t = cache.get(yFormat(v), ls);
        t.paint(p, QPointF(plot.right() + 7, y - t.height() / 2));
        m = std::max(m, t.width());
    }
    double lastRight = -1e9;
    for (double v : xTickList) {
        const TextLayout& t = cache.get(xFormat(v), ls);
        const double w = t.width();
        const double tx = f.x(v) - w / 2;
        // A label must fit wholly inside the plot and start 8 pixels after the last one drawn. If
        // one covers 80..120, a label starting at 125 is dropped and one starting at 130 is
        // painted.
        if (tx >= plot.left() && tx + w <= plot.right() && tx >= lastRight + 8) {
            t.paint(p, QPointF(std::round(tx), std::round(plot.bottom() + (24 - t.height()) / 2)));
            lastRight = tx + w;
        }
    }
    if (!xLabel.isEmpty()) {
        const TextLayout& t = cache.get(xLabel, f.style(F::label, 9.5, theme.muted, 600));
        t.paint(p, QPointF(std::round(plot.right() + 7), std::round(plot.bottom() + (24 - t.height()) / 2)));
    }
    if (!yLabel.isEmpty()) {
        // Above the top of the value axis, clear of its first label.
        const TextLayout& t = cache.get(yLabel, f.style(F::label, 10, theme.muted, 500));
        t.paint(p, QPointF(plot.right() + 7, std::round(plot.top() - 2 - t.height())));
    }
    // The widest label plus 7 pixels on either side, rounded up: 41.3 needs 56. The column is only
    // ever widened here, so it does not jump back and forth as labels change.
    const double need = std::ceil(m + 14);
    if (need > axisW) {
        axisW = need;
        if (!relayoutQueued_) {
            relayoutQueued_ = true;
            // This frame is already painted with the old width, so the new layout waits for the
            // event loop; the flag keeps it to one queued call. Having this controller as its
            // context, the timer does not fire once the controller is destroyed.
            QTimer::singleShot(0, this, [this] {
                relayoutQueued_ = false;
                layout(size);
                repaint();
            });
        }
    }
}

void BqPlotController::axisTag(QPainter& p, QRectF column, const QString& text, const BqChartTheme& theme,
                               double y) {
    // Uses the frame as it stands, so frameFor must have run before, as it does in paintOverlay.
    BqPlotFrame& f = *frame_;
    const TextLayout& t = cache.get(text, f.style(BqPlotFrame::Face::mono, 10.5, theme.crosshairText, 500));
    const double h = t.height();
    // With a column lower than the tag the lower bound wins.
    const double top = bq_charts::clampPinned(y - (h + 5) / 2, column.top(), column.bottom() - (h + 5));
    QPainterPath r;
    r.addRoundedRect(QRectF(QPointF(column.left() + 1, top), QPointF(column.right(), top + h + 5)), 2, 2);
    p.fillPath(r, QColor::fromRgba(theme.crosshairLabel));
    t.paint(p, QPointF(column.left() + 7, std::round(top + 2.5)));
}

void BqPlotController::paintOverlay(QPainter& p, QSizeF sz, const BqChartTheme& theme) {
    using F = BqPlotFrame::Face;
    BqPlotFrame& f = frameFor(theme);
    f.canvas = &p;
    f.plot = plot;
    f.xs = &xScale;
    f.ys = &yScale;
    p.setRenderHint(QPainter::Antialiasing, true);

    if (legend) {
        struct Entry {
            const TextLayout* t;
            QRgb c;
        };
        // Holds pointers into the cache while more texts are fetched, so the cache has to keep a
        // layout in place when others are added.
        std::vector<Entry> entries;
        const TextStyle& st = f.style(F::tokenText, 11, theme.ink2, 500);
        for (const auto& s : series)
            if (s->visible && !s->name.isEmpty() && !dynamic_cast<const BqHeatmap*>(s.get()))
                entries.push_back({&cache.get(s->name, st), s->colorOf(f)});
        if (!entries.empty()) {
            double total = 0;
            for (const auto& e : entries) total += 14 + e.t->width() + 12;
            total = std::min(total, plot.width() - 8);
            QPainterPath bgPath;
            bgPath.addRoundedRect(QRectF(plot.left() + 4, plot.top() + 4, total, 18), 3, 3);
            p.fillPath(bgPath, QColor::fromRgba(bq_charts::withAlpha(theme.background, 0.78)));
            double x = plot.left() + 8;
            for (const auto& e : entries) {
                // With fewer than 40 pixels left, the remaining names are left out.
                if (x > plot.right() - 40) break;
                QPainterPath sw;
                sw.addRoundedRect(QRectF(QPointF(x, plot.top() + 11), QPointF(x + 10, plot.top() + 14)), 1.5, 1.5);
                p.fillPath(sw, QColor::fromRgba(e.c));
                x += 14;
                e.t->paint(p, QPointF(std::round(x), std::round(plot.top() + 6)));
                x += e.t->width() + 12;
            }
        }
    }
    if (!hoverX) return;
    const double hx = *hoverX;
    const double cx = f.snap(f.x(hx)) + 0.5;

    for (const auto& s : series)
        if (auto* b = dynamic_cast<const BqPlotBars*>(s.get())) {
            // The width of one bar, measured through the scale so that it follows the zoom: a step
            // of 5 at 4 pixels a unit gives a band of 20, 10 to each side of the crosshair.
            const double w = std::fabs(f.x(hx + b->step()) - f.x(hx));
            p.fillRect(QRectF(QPointF(cx - w / 2, plot.top()), QPointF(cx + w / 2, plot.bottom())),
                       QColor::fromRgba(bq_charts::withAlpha(rgb(theme.tokens->ink), theme.isDark ? 0.06 : 0.05)));
            break;
        }

    QPen cross(QColor::fromRgba(theme.crosshair), 1);
    cross.setCapStyle(Qt::FlatCap);
    p.setPen(cross);
    dashLine(p, {cx, plot.top()}, {cx, plot.bottom()}, 3, 6);
    std::optional<double> hoverY;
    // A position reached by key has no real pointer height, so it gets no horizontal line and no
    // value tag, and hoverY stays empty for the rows below.
    if (hoverAt && !keyed) {
        const double y = f.snap(hoverAt->y()) + 0.5;
        dashLine(p, {plot.left(), y}, {plot.right(), y}, 3, 6);
        hoverY = dataY(hoverAt->y());
        axisTag(p, QRectF(QPointF(plot.right(), plot.top()), QPointF(sz.width(), plot.bottom())), yFormat(*hoverY),
                theme, hoverAt->y());
    }

    {
        const TextLayout& t = cache.get(xFormat(hx), f.style(F::mono, 10.5, theme.crosshairText, 500));
        const double bw = t.width() + 12;
        // The tag is centred on the crosshair but kept inside the plot: with the right edge at 300
        // and a tag 60 wide, a crosshair at 290 gives 240 instead of 260. The inner max keeps the
        // upper bound from falling below 0 in a narrow plot.
        const double left = bq_charts::clampPinned(cx - bw / 2, 0, std::max(plot.right() - bw, 0.0));
        QPainterPath r;
        r.addRoundedRect(QRectF(left, plot.bottom() + 1, bw, 22), 2, 2);
        p.fillPath(r, QColor::fromRgba(theme.crosshairLabel));
        t.paint(p, QPointF(left + 6, std::round(plot.bottom() + (24 - t.height()) / 2)));
    }

    rowList.clear();
    const QColor bgc = QColor::fromRgba(theme.background);
    for (const auto& s : series) {
        if (!s->visible) continue;
        s->rows(f, yFormat, rowList, hoverY, hx);
        const double v = s->valueAt(hx);
        if (std::isfinite(v) && dynamic_cast<const BqPlotLine*>(s.get())) {
            const QPointF c(f.x(hx), f.y(v));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(s->colorOf(f)));
            p.drawEllipse(c, 3.2, 3.2);
            p.setBrush(bgc);
            p.drawEllipse(c, 1.4, 1.4);
            p.setBrush(Qt::NoBrush);
        }
        if (auto* h = dynamic_cast<const BqHeatmap*>(s.get()); h && hoverY) {
            const double hv = h->at(hx, *hoverY);
            if (std::isfinite(hv))
                rowList.push_back(BqPlotRow{h->name.isEmpty() ? QStringLiteral("Value") : h->name, h->format(hv),
                                            hv >= 0 ? h->positive : h->negative});
        }
    }
    if (extraRows)
        for (auto& r : extraRows(hx, hoverY)) rowList.push_back(std::move(r));
    if (rowList.empty()) return;

    const QString titleText = (xLabel.isEmpty() ? QString() : xLabel + QStringLiteral(" ")) + xFormat(hx);
    const TextLayout& title = cache.get(titleText, f.style(F::label, 11, theme.ink, 600));
    const TextStyle& labelSt = f.style(F::label, 11, theme.muted, 500);
    double labelW = 0, valueW = 0;
    for (const auto& r : rowList) {
        labelW = std::max(labelW, cache.get(r.label, labelSt).width());
        const QRgb vc = r.color.value_or(rgb(theme.tokens->ink));
        valueW = std::max(valueW, cache.get(r.value, f.style(F::tokenMono, 11, vc, 500)).width());
    }
    // 8 pixels of padding on each side and at least 12 between label and value: a title of 80,
    // labels of 50 and values of 40 give max(80, 102) + 16 = 118.
    const double W = std::max(title.width(), labelW + 12 + valueW) + 16;
    const double H = title.height() + 16 + 4 + 15.0 * static_cast<double>(rowList.size());
    const QPointF anchor = hoverAt ? *hoverAt : QPointF(cx, plot.top() + 20);
    double left = anchor.x() + 16;
    // The box goes right of and below the pointer and flips to the other side where it would pass
    // the edge. At x = 300 with W = 118 and the right edge at 400, it would end at 434, so it
    // starts at 166 instead. The floor of 4 below wins over the flip.
    if (left + W > plot.right() - 4) left = anchor.x() - 16 - W;
    double top = anchor.y() + 16;
    if (top + H > plot.bottom() - 4) top = std::max(plot.top() + 4, anchor.y() - 16 - H);
    if (left < 4) left = 4;
    const QRectF box(left, top, W, H);
    QPainterPath sh;
    sh.addRoundedRect(box.translated(0, 2), 4, 4);
    p.fillPath(sh, QColor::fromRgba(bq_charts::withAlpha(rgb(theme.tokens->shadow), theme.isDark ? 0.5 : 0.12)));
    QPainterPath bx;
    bx.addRoundedRect(box, 4, 4);
    p.fillPath(bx, QColor::fromRgba(theme.tooltip));
    QPainterPath border;
    border.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(QPen(QColor::fromRgba(theme.tooltipBorder), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(border);
    title.paint(p, QPointF(left + 8, top + 8));
    double y = top + 8 + title.height() + 4;
    for (const auto& r : rowList) {
        cache.get(r.label, labelSt).paint(p, QPointF(left + 8, y));
        const QRgb vc = r.color.value_or(rgb(theme.tokens->ink));
        const TextLayout& vt = cache.get(r.value, f.style(F::tokenMono, 11, vc, 500));
        vt.paint(p, QPointF(std::round(left + W - 8 - vt.width()), std::round(y)));
        y += 15;
    }
}

// The right and bottom edges count as outside. Only hoverX snaps to the data; hoverAt keeps the
// true pointer position, so the horizontal line and the value box follow the pointer smoothly. The
// base is not signalled.
void BqPlotController::hover(QPointF p) {
    if (!(p.x() >= plot.left() && p.x() < plot.right() && p.y() >= plot.top() && p.y() < plot.bottom())) {
        clearCross();
        return;
    }
    const double x = dataX(p.x());
    const auto& s = snaps();
    hoverX = s.empty() ? x : s[static_cast<std::size_t>(bq_charts::plotNearest(s, x))];
    hoverAt = p;
    keyed = false;
    overlaySignal.notify();
}

void BqPlotController::clearCross() {
    // Without a crosshair there is nothing to erase, so pointer moves outside the plot cause no
    // repaints.
    if (!hoverX) return;
    hoverX.reset();
    hoverAt.reset();
    overlaySignal.notify();
}

// The first step without a crosshair lands on the middle value whatever d is; later ones move by d
// and stop at the ends. With 5 values that is index 2, then 3 for d = 1. The current index is
// looked up from hoverX each time, so it holds even after the values changed.
void BqPlotController::step(std::int64_t d) {
    const auto& s = snaps();
    const auto n = static_cast<std::int64_t>(s.size());
    if (n == 0) return;
    std::int64_t i = n / 2;
    if (hoverX) i = std::clamp(bq_charts::plotNearest(s, *hoverX) + d, std::int64_t{0}, n - 1);
    hoverX = s[static_cast<std::size_t>(i)];
    keyed = true;
    // There is no pointer here, so the value box is anchored 0.3 of the way down the plot.
    hoverAt = QPointF(plot.left() + bq_charts::plotXp(xScale, *hoverX), plot.top() + 0.3 * plot.height());
    overlaySignal.notify();
}

void BqPlotController::zoom(QPointF focus, double factor, bool vertical) {
    if (vertical) yScale.zoom(factor, focus.y() - plot.top());
    else xScale.zoom(factor, xScale.height - (focus.x() - plot.left()));
    repaint();
}

void BqPlotController::pan(QPointF delta) {
    xScale.pan(delta.x());
    yScale.pan(delta.y());
    repaint();
}

// Only sets the flags; the fitting itself happens in fit() during the next base pass.
void BqPlotController::reset() {
    xScale.autoScale = true;
    yScale.autoScale = true;
    repaint();
}
