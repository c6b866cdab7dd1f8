/*
 * Paints the chart's series (lines, baseline, band, candles, histogram and volume) and supplies
 * their value ranges and legend entries. The paint methods read the visible bars and scales from a
 * BqFrame and draw on its canvas, either as paths or as rectangles gathered in its batch and
 * flushed at the end. When several bars share a pixel they are merged into slots, with pyramids
 * giving a slot's extremes. The frame's paths and point buffer are scratch space, overwritten by
 * the next paint. A series listens to its data between subscribe() and unsubscribe(), and its raw
 * data pointers must stay valid for that time.
 */
#include <bq_charts/series.h>

#include <bq_charts/controller.h>

#include <QLinearGradient>
#include <cmath>

using bq_charts::formatPrice;
using bq_charts::legendPut;
using bq_charts::roundHalfAway;
using bq_charts::withAlpha;

namespace {
bool isFin(double v) { return std::isfinite(v); }
// fromRgba keeps the alpha of the colour, which the plain QColor constructor from a QRgb would
// drop.
QPen strokePen(QRgb c, double w) {
    QPen p(QColor::fromRgba(c), w);
    p.setJoinStyle(Qt::RoundJoin);
    p.setCapStyle(Qt::FlatCap);
    return p;
}
// Minimum and maximum of a slot, from the pyramid when given, else by a scan.
std::pair<double, double> slotRange(const F64Buf& b, std::int64_t a, std::int64_t c, MinMaxPyramid* mm) {
    if (mm) return mm->range(a, c);
    double lo = INFINITY, hi = -INFINITY;
    // Bounds outside the buffer are cut to it, and NaN fails both comparisons and is skipped. A
    // slot without numbers returns plus and minus infinity, so callers check for a finite value
    // first.
    for (std::int64_t i = std::max<std::int64_t>(a, 0); i <= std::min(c, b.length - 1); ++i) {
        if (b[i] < lo) lo = b[i];
        if (b[i] > hi) hi = b[i];
    }
    return {lo, hi};
}
}  // namespace

// Writes the entry at the shared legendCount and moves it on. Old entries are reused and the
// vector is not shortened, so those from legendCount onwards may hold earlier texts; the count,
// not the vector's size, tells what is current.
void bq_charts::legendPut(std::vector<BqLegendItem>& items, const QString& label, const QString& value, QRgb color) {
    while (static_cast<int>(items.size()) <= legendCount) items.emplace_back();
    BqLegendItem& it = items[static_cast<std::size_t>(legendCount)];
    it.label = label;
    it.value = value;
    it.color = color;
    ++legendCount;
}

// Fills f.path with the line and returns whether it holds a point. NaN breaks the line, and the
// next finite value starts a new piece with moveTo.
bool bq_charts::buildLinePath(BqFrame& f, const F64Buf& buf, MinMaxPyramid* mm) {
    f.path.clear();
    const std::int64_t n = buf.length;
    if (n == 0) return false;
    // One bar more on both sides lets the line run out of the plot instead of stopping at the
    // outermost visible bar.
    const std::int64_t hi = std::min(n - 1, f.last + 1), lo = std::max<std::int64_t>(f.first - 1, 0);
    if (hi < lo) return false;
    bool down = false, moved = false;
    auto point = [&](double x, double y) {
        if (!down) {
            f.path.moveTo(x, y);
            moved = true;
        } else {
            f.path.lineTo(x, y);
        }
        down = true;
    };
    if (!f.dense()) {
        for (std::int64_t i = lo; i <= hi; ++i) {
            const double v = buf[i];
            if (!isFin(v)) {
                down = false;
                continue;
            }
            point(f.x(static_cast<double>(i)), f.y(v));
        }
        return moved;
    }
    const std::int64_t k = f.slotBars();
    // Slots start at multiples of k, not at the first visible bar, so the same bars stay grouped
    // together while the view pans. With lo = 103 and k = 10 the slot starts at 100, and a0 keeps
    // the reading from 103 on.
    for (std::int64_t a = lo / k * k; a <= hi; a += k) {
        const std::int64_t b = std::min(a + k - 1, hi);
        const std::int64_t a0 = std::max(a, lo);
        double first = NAN, lastV = NAN;
        for (std::int64_t i = a0; i <= b; ++i)
            if (isFin(buf[i])) {
                first = buf[i];
                break;
            }
        if (!isFin(first)) {
            down = false;
            continue;
        }
        for (std::int64_t i = b; i >= a0; --i)
            if (isFin(buf[i])) {
                lastV = buf[i];
                break;
            }
        auto [mn, mx] = slotRange(buf, a0, b, mm);
        const double x = f.x(static_cast<double>((a + b) / 2));
        // Enters at the slot's first value, runs over its minimum and maximum at the same x and
        // leaves at the last value. Spikes inside the slot stay visible and the joins to the
        // neighbouring slots stay true.
        point(x, f.y(first));
        f.path.lineTo(x, f.y(mn));
        f.path.lineTo(x, f.y(mx));
        f.path.lineTo(x, f.y(lastV));
    }
    return moved;
}

// A lighter variant of buildLinePath with one point a slot, its last finite value. Extremes inside
// a slot are not shown, in return for a path with far fewer vertices.
bool bq_charts::buildSlotPath(BqFrame& f, const F64Buf& buf) {
    f.path.clear();
    const std::int64_t n = buf.length;
    if (n == 0) return false;
    const std::int64_t hi = std::min(n - 1, f.last + 1), lo = std::max<std::int64_t>(f.first - 1, 0);
    if (hi < lo) return false;
    const std::int64_t k = f.slotBars();
    bool down = false, moved = false;
    for (std::int64_t a = lo / k * k; a <= hi; a += k) {
        const std::int64_t b = std::min(a + k - 1, hi);
        const std::int64_t a0 = std::max(a, lo);
        double v = NAN;
        for (std::int64_t i = b; i >= a0; --i)
            if (isFin(buf[i])) {
                v = buf[i];
                break;
            }
        if (!isFin(v)) {
            down = false;
            continue;
        }
        const double x = f.x(static_cast<double>((a + b) / 2)), y = f.y(v);
        if (!down) f.path.moveTo(x, y);
        else f.path.lineTo(x, y);
        down = moved = true;
    }
    return moved;
}

// Draws the line as one rectangle a slot, reaching from the lowest to the highest value in it. No
// path is built, so f.path keeps whatever it held before.
void bq_charts::paintDenseLine(BqFrame& f, const F64Buf& buf, QRgb color, double width, MinMaxPyramid* mm) {
    const std::int64_t n = buf.length;
    if (n == 0) return;
    const std::int64_t hi = std::min(n - 1, f.last + 1), lo = std::max<std::int64_t>(f.first - 1, 0);
    if (hi < lo) return;
    const std::int64_t k = f.slotBars();
    // The column is at least as wide as its slot, so neighbours touch without gaps. Four bars at
    // spacing 0.25 make a slot of 1 pixel; with a line width of 1.5 the column extends 0.75 to
    // both sides.
    const double half = std::max(width, f.time->spacing * static_cast<double>(k)) / 2;
    double prev = NAN;
    // each slot reads its last bar: a few slots ahead is fetched early, a
    // stride of many pages no processor foresees
    const std::int64_t ahead = 4 * k;
    for (std::int64_t a = lo / k * k; a <= hi; a += k) {
        const std::int64_t b = std::min(a + k - 1, hi);
        const std::int64_t a0 = std::max(a, lo);
        // The test keeps the prefetched address inside the range being drawn.
        if (k > 1 && b + ahead <= hi) bq_charts::prefetch(buf.data() + b + ahead);
        double lastV = NAN;
        for (std::int64_t i = b; i >= a0; --i)
            if (isFin(buf[i])) {
                lastV = buf[i];
                break;
            }
        if (!isFin(lastV)) {
            // Forgetting the previous value keeps a gap in the data open; otherwise the next
            // column would stretch back to the value before the gap.
            prev = NAN;
            continue;
        }
        auto [mn, mx] = slotRange(buf, a0, b, mm);
        // Joined to the previous slot, as the stroke through both would be.
        if (isFin(prev)) {
            mn = std::min(mn, prev);
            mx = std::max(mx, prev);
        }
        const double x = f.x(static_cast<double>((a + b) / 2));
        const double y0 = f.y(mx), y1 = f.y(mn);
        const double top = std::min(y0, y1), bottom = std::max(y0, y1);
        // A flat slot would have no height, so the column grows around its middle to at least the
        // line width.
        const double mid = (top + bottom) / 2, h = std::max(bottom - top, width) / 2;
        f.batch.rect(color, x - half, mid - h, x + half, mid + h);
        prev = lastV;
    }
    f.batch.flush(*f.canvas);
}

void bq_charts::paintLine(BqFrame& f, const F64Buf& buf, QRgb color, double width, bool area, MinMaxPyramid* mm) {
    // Below a pixel per bar a stroke through every slot's extremes costs the
    // rasteriser thousands of crossing edges per scanline: the same ink is
    // laid down as one flat column per slot.
    if (f.dense() && !area) {
        paintDenseLine(f, buf, color, width, mm);
        return;
    }
    if (!buildLinePath(f, buf, mm)) return;
    QPainter& p = *f.canvas;
    p.setRenderHint(QPainter::Antialiasing, true);
    if (area) {
        // The area is the line closed along the bottom of the plot. As x grows along the path, the
        // bounding box gives the x of its two ends. The fill comes before the stroke so that the
        // line stays on top.
        const QRectF b = f.path.boundingRect();
        f.areaPath = f.path;
        f.areaPath.lineTo(b.right(), f.plot.bottom());
        f.areaPath.lineTo(b.left(), f.plot.bottom());
        f.areaPath.closeSubpath();
        QLinearGradient g(QPointF(f.plot.center().x(), b.top()), QPointF(f.plot.center().x(), f.plot.bottom()));
        g.setColorAt(0, QColor::fromRgba(withAlpha(color, f.theme->isDark ? 0.28 : 0.2)));
        g.setColorAt(1, QColor::fromRgba(withAlpha(color, 0)));
        p.fillPath(f.areaPath, g);
    }
    // strokeDirect reports whether it did the drawing; on false QPainter strokes the same path.
    if (!bq_charts::strokeDirect(p, f.path, color, width)) p.strokePath(f.path, strokePen(color, width));
}

// The owner must be told first, because unsubscribe() clears owner_.
BqChartSeries::~BqChartSeries() {
    if (owner_) owner_->seriesGone(*this);
    unsubscribe();
}

QRgb BqChartSeries::colorOf(const BqChartTheme& theme) const {
    const auto n = static_cast<std::int64_t>(theme.series.size());
    // Wraps the index in both directions: with 8 colours, 9 gives colour 1 and -1 gives colour 7.
    // The theme needs at least one series colour, as n is the divisor.
    return theme.series[static_cast<std::size_t>(((colorIndex % n) + n) % n)];
}

// Dropping the old subscription first keeps a repeated call from registering the listener twice.
// It also clears callback_ and owner_, so both arguments come by value and are stored after it.
void BqChartSeries::subscribe(BqCallback callback, BqChartController* owner) {
    unsubscribe();
    callback_ = std::move(callback);
    owner_ = owner;
    subscribedTo_ = sources();
    for (BqData* d : subscribedTo_) d->addListener(callback_);
}

// Goes through the recorded list instead of asking sources() again. By now the sources may have
// changed, as in setHeikinAshi(), and the listener has to come off the old ones.
void BqChartSeries::unsubscribe() {
    if (callback_)
        for (BqData* d : subscribedTo_) d->removeListener(callback_);
    subscribedTo_.clear();
    callback_.reset();
    owner_ = nullptr;
}

// Call this after a change to what sources() returns. Without a callback there is nothing to move,
// and the next subscribe() picks up the new sources anyway.
void BqChartSeries::resubscribe() {
    if (!callback_) return;
    BqCallback cb = callback_;
    BqChartController* owner = owner_;
    subscribe(cb, owner);
    if (owner) owner->repaint();
}

// ---- line

void BqLine::paint(BqFrame& f) {
    if (!dots) {
        bq_charts::paintLine(f, values->values(), colorOf(f), width, false, &values->mm());
        return;
    }
    f.points.clear();
    const std::int64_t n = values->length();
    // A slot shows its last bar's value at the slot's middle; one that reaches past the end of the
    // data is left out.
    f.eachSlot([&](std::int64_t a, std::int64_t b) {
        if (b >= n) return;
        const double v = values->at(b);
        if (!isFin(v)) return;
        f.points.add2(static_cast<float>(f.x(static_cast<double>((a + b) / 2))), static_cast<float>(f.y(v)));
    });
    // The dot size follows the spacing between limits of 2 and 4 pixels: a spacing of 8 gives 2.8.
    // The round cap is what turns drawPoint into a disc of the pen's width.
    const double d = bq_charts::clampPinned(0.35 * f.time->spacing, 2, 4);
    QPainter& p = *f.canvas;
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(QColor::fromRgba(colorOf(f)), d);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // The buffer holds x and y in turn, so a point takes two entries.
    for (std::int64_t i = 0; i + 1 < f.points.length; i += 2) p.drawPoint(QPointF(f.points[i], f.points[i + 1]));
}

// The returned pyramid is dropped; the call is there so that mm() has run before paint() and
// range() ask for it.
bool BqLine::readyForStrips(const BqChartTheme&) {
    values->mm();
    return true;
}

std::pair<double, double> BqLine::range(std::int64_t a, std::int64_t b) { return values->mm().range(a, b); }

void BqLine::legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) {
    legendPut(items, name, formatPrice(values->at(bar), decimalsOr2()), colorOf(f));
}

// Looks back over two bars at most, so a newest bar without a value yet falls back to the one
// before. Anything older would be stale, and NaN is returned instead.
double BqLine::lastValue() const {
    const std::int64_t n = values->length();
    for (std::int64_t i = n - 1; i >= std::max<std::int64_t>(n - 2, 0); --i)
        if (isFin(values->at(i))) return values->at(i);
    return NAN;
}

// ---- baseline

void BqBaseline::paint(BqFrame& f) {
    // Below a pixel per bar the line runs through each slot's last value.
    if (!(f.dense() ? bq_charts::buildSlotPath(f, values->values())
                    : bq_charts::buildLinePath(f, values->values(), &values->mm())))
        return;
    QPainter& p = *f.canvas;
    p.setRenderHint(QPainter::Antialiasing, true);
    // When zero lies outside the price window, the base line is held at the nearer border, and the
    // half of the plot beyond it gets no height and is skipped below.
    const double yb = bq_charts::clampPinned(f.y(0), f.plot.top(), f.plot.bottom());
    const QRectF b = f.path.boundingRect();
    f.areaPath = f.path;
    f.areaPath.lineTo(b.right(), yb);
    f.areaPath.lineTo(b.left(), yb);
    f.areaPath.closeSubpath();
    const double a = f.theme->isDark ? 0.26 : 0.18;
    struct Region {
        QRectF r;
        QRgb c;
        bool above;
    } regions[] = {{QRectF(QPointF(f.plot.left(), f.plot.top()), QPointF(f.plot.right(), yb)), f.theme->up, true},
                   {QRectF(QPointF(f.plot.left(), yb), QPointF(f.plot.right(), f.plot.bottom())), f.theme->down, false}};
    // Both passes draw the same fill and stroke, clipped to one side of the zero line, so the
    // colour changes exactly where the line crosses it. The tint is strongest at the outer border
    // and fades to 0.02 at zero. save() and restore() keep one clip from cutting into the next.
    for (const Region& r : regions) {
        if (!(r.r.height() > 0)) continue;
        p.save();
        p.setClipRect(r.r, Qt::IntersectClip);
        const QRgb atTop = withAlpha(r.c, r.above ? a : 0.02), atBottom = withAlpha(r.c, r.above ? 0.02 : a);
        if (!bq_charts::fillToBaseDirect(p, f.path, yb, atTop, r.r.top(), atBottom, r.r.bottom())) {
            QLinearGradient g(QPointF(r.r.center().x(), r.r.top()), QPointF(r.r.center().x(), r.r.bottom()));
            g.setColorAt(0, QColor::fromRgba(atTop));
            g.setColorAt(1, QColor::fromRgba(atBottom));
            p.setRenderHint(QPainter::Antialiasing, !f.dense());
            p.fillPath(f.areaPath, g);
        }
        // The fallback fill may have turned smoothing off, so it is switched on again for the
        // stroke.
        p.setRenderHint(QPainter::Antialiasing, true);
        if (!bq_charts::strokeDirect(p, f.path, r.c, width)) p.strokePath(f.path, strokePen(r.c, width));
        p.restore();
    }
    // Rounds to a device pixel edge, then moves half a pixel to the row's centre so that the thin
    // line stays sharp. With a dpr of 2, 10.3 becomes 10.5 before the half pixel is added.
    const double y = roundHalfAway(yb * f.dpr) / f.dpr + f.px() / 2;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor::fromRgba(withAlpha(f.theme->muted, 0.5)), f.px()));
    p.drawLine(QPointF(f.plot.left(), y), QPointF(f.plot.right(), y));
}

bool BqBaseline::readyForStrips(const BqChartTheme&) {
    values->mm();
    return true;
}

std::pair<double, double> BqBaseline::range(std::int64_t a, std::int64_t b) {
    auto [mn, mx] = values->mm().range(a, b);
    // Zero is made part of the range so that the base line stays in view: values from 2 to 5
    // report 0 to 5.
    return {std::min(mn, 0.0), std::max(mx, 0.0)};
}

QRgb BqBaseline::lastColor(const BqFrame& f) const { return lastValue() >= 0 ? f.theme->up : f.theme->down; }

void BqBaseline::legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) {
    const double v = values->at(bar);
    legendPut(items, name, formatPrice(v, decimalsOr2()), v >= 0 ? f.theme->up : f.theme->down);
}

// ---- band

QRgb BqBand::upperEdge(const BqFrame& f) const {
    return upperColor ? *upperColor : quotes ? f.theme->rose : colorOf(f);
}
QRgb BqBand::lowerEdge(const BqFrame& f) const {
    return lowerColor ? *lowerColor : quotes ? f.theme->sky : colorOf(f);
}

// Fills the area between the two edges first and strokes the edges over it. Only bars present in
// both columns are used, so the shorter one sets the end.
void BqBand::paint(BqFrame& f) {
    const std::int64_t lo = std::max<std::int64_t>(f.first - 1, 0);
    const std::int64_t hi = std::min(std::min(upper->length(), lower->length()) - 1, f.last + 1);
    if (hi < lo) return;
    const std::int64_t k = f.slotBars();
    // both edges left to right, one point a slot (its extreme when a slot holds several bars)
    thread_local std::vector<QPointF> top, bottom;
    top.clear();
    bottom.clear();
    for (std::int64_t a = std::max<std::int64_t>(lo / k * k, 0); a <= hi; a += k) {
        const std::int64_t a0 = std::max(a, lo);
        const std::int64_t b = std::min(a + k - 1, hi);
        const double x = f.x(static_cast<double>((a + b) / 2));
        // A slot of several bars takes the highest upper and the lowest lower value, so the fill
        // covers whatever the edges reach. A value that isn't finite drops out of its own edge
        // alone, and the fill spans the gap.
        const double u = k == 1 ? upper->at(a0) : upper->mm().maxOf(a0, b);
        const double l = k == 1 ? lower->at(a0) : lower->mm().minOf(a0, b);
        if (isFin(u)) top.emplace_back(x, f.y(u));
        if (isFin(l)) bottom.emplace_back(x, f.y(l));
    }
    QPainter& p = *f.canvas;
    const QRgb fill = withAlpha(quotes ? f.theme->accent : colorOf(f), f.theme->isDark ? 0.09 : 0.07);
    if ((!top.empty() || !bottom.empty()) && !bq_charts::fillBetweenDirect(p, top, bottom, fill)) {
        f.areaPath.clear();
        bool any = false;
        const auto add = [&](QPointF pt) {
            if (!any) f.areaPath.moveTo(pt);
            else f.areaPath.lineTo(pt);
            any = true;
        };
        // Upper edge from left to right, then lower edge from right to left, so the outline runs
        // round the band without crossing itself.
        for (const QPointF& pt : top) add(pt);
        for (auto it = bottom.rbegin(); it != bottom.rend(); ++it) add(*it);
        f.areaPath.closeSubpath();
        // Below a pixel per bar the fill's edge is one vertex per pixel
        // column: smoothing it costs much and shows nothing.
        p.setRenderHint(QPainter::Antialiasing, !f.dense());
        p.fillPath(f.areaPath, QColor::fromRgba(fill));
    }
    const QRgb uc = upperEdge(f), lc = lowerEdge(f);
    // A fully transparent colour hides an edge and saves its painting.
    if (qAlpha(uc) > 0) bq_charts::paintLine(f, upper->values(), uc, width, false, &upper->mm());
    if (qAlpha(lc) > 0) bq_charts::paintLine(f, lower->values(), lc, width, false, &lower->mm());
}

bool BqBand::readyForStrips(const BqChartTheme&) {
    upper->mm();
    lower->mm();
    return true;
}

std::pair<double, double> BqBand::range(std::int64_t a, std::int64_t b) {
    return {lower->mm().minOf(a, b), upper->mm().maxOf(a, b)};
}

void BqBand::legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) {
    const int d = decimalsOr2();
    // An edge hidden by a transparent colour still has a legend entry, which takes the series'
    // colour to stay readable.
    auto orPalette = [&](QRgb c) { return qAlpha(c) == 0 ? colorOf(f) : c; };
    legendPut(items, lowerLabel, formatPrice(lower->at(bar), d), orPalette(lowerEdge(f)));
    legendPut(items, upperLabel, formatPrice(upper->at(bar), d), orPalette(upperEdge(f)));
    const double spread = upper->at(bar) - lower->at(bar);
    // A missing side makes the difference NaN, and the spread is then left out.
    if (quotes && isFin(spread)) legendPut(items, QStringLiteral("Spread"), formatPrice(spread, d), f.theme->ink2);
}

// ---- candles

void BqCandles::setHeikinAshi(BqBars* b) {
    ha_ = b;
    resubscribe();
}

// The second set is used only while it has as many bars as the real one. With different lengths
// the same index could mean different bars, so the real bars are drawn until both agree.
bool BqCandles::isHa() const { return style == BqCandleStyle::heikinAshi && ha_ && ha_->length() == bars->length(); }

std::vector<BqData*> BqCandles::sources() const {
    std::vector<BqData*> s{bars};
    if (ha_) s.push_back(ha_);
    return s;
}

void BqCandles::paint(BqFrame& f) {
    if (bars->isEmpty() || f.last < f.first) return;
    if (style == BqCandleStyle::line || style == BqCandleStyle::area) {
        bq_charts::paintLine(f, bars->close(), colorOf(f), 1.6, style == BqCandleStyle::area);
        return;
    }
    if (style == BqCandleStyle::bars) ohlcBars(f);
    else candles(f);
}

// From 2.5 pixels a bar upwards, draws bodies with wicks; below that, one plain column a slot from
// its highest high to its lowest low.
void BqCandles::candles(BqFrame& f) {
    BqBars& src = isHa() ? *ha_ : *bars;
    const double s = f.time->spacing, p = f.px(), r = f.dpr;
    const BqChartTheme& th = *f.theme;
    const std::int64_t n = src.length();
    const std::int64_t last = std::min(f.last, n - 1);
    // Rounds to whole device pixels to keep edges sharp: with a dpr of 2, 10.3 becomes 10.5.
    auto snap = [&](double v) { return roundHalfAway(v * r) / r; };
    if (s >= 2.5) {
        const double bw = std::max(1.0, std::floor(0.72 * s));
        const double ww = s < 12 ? p : std::max(p, 1.0);
        const double ow = std::max(p, 1.0);
        for (std::int64_t i = f.first; i <= last; ++i) {
            const double o = src.open()[i], c = src.close()[i], h = src.high()[i], l = src.low()[i];
            if (!isFin(c)) continue;
            bool rising;
            // Hollow candles carry two facts: the colour compares the close with the previous
            // close, the outline tells that the bar closed above its own open. A bar from 12 down
            // to 11 after a close of 10 is therefore filled in the up colour. The first bar has no
            // predecessor and uses its open.
            if (style == BqCandleStyle::hollow) rising = c >= (i > 0 ? src.close()[i - 1] : o);
            else rising = o <= c;
            const double xc = snap(f.x(static_cast<double>(i)));
            const double yO = f.y(o), yC = f.y(c), yH = f.y(h), yL = f.y(l);
            const double top = std::min(yO, yC);
            // A bar that closes where it opened still gets a body one pixel high.
            const double bottom = std::max({yO, yC, top + p});
            const double wl = snap(xc - ww / 2);
            const QRgb wick = rising ? th.upWick : th.downWick;
            // The wick is drawn as two pieces outside the body, so it doesn't show through a
            // hollow one.
            if (yH < top) f.batch.rect(wick, wl, yH, wl + ww, top);
            if (yL > bottom) f.batch.rect(wick, wl, bottom, wl + ww, yL);
            const QRgb body = rising ? th.up : th.down;
            const double x0 = snap(xc - bw / 2), x1 = snap(xc + bw / 2), y0 = snap(top), y1 = snap(bottom);
            if (style == BqCandleStyle::hollow && o < c) f.batch.outline(body, x0, y0, x1, y1, ow);
            else f.batch.rect(body, x0, y0, x1, y1);
        }
    } else {
        // Between one and two device pixels wide: with p = 1, a spacing of 2 gives 1.6 and a
        // spacing of 0.5 gives 1.
        const double w = std::max(p, std::min(0.8 * s, 2 * p));
        MinMaxPyramid& hp = src.hi();
        MinMaxPyramid& lp = src.lo();
        const std::int64_t ahead = 3 * f.slotBars();
        f.eachSlot([&](std::int64_t a, std::int64_t b) {
            if (a >= n) return;
            b = std::min(b, n - 1);
            hp.prefetch(a + ahead, b + ahead);
            lp.prefetch(a + ahead, b + ahead);
            // Keeps both prefetched addresses inside the columns; a is not greater than b, so
            // testing b is enough.
            if (b + ahead < n) {
                bq_charts::prefetch(src.open().data() + a + ahead);
                bq_charts::prefetch(src.close().data() + b + ahead);
            }
            const double h = a == b ? src.high()[a] : hp.maxOf(a, b);
            const double l = a == b ? src.low()[a] : lp.minOf(a, b);
            if (!isFin(h) || !isFin(l)) return;
            const double x = snap(f.x(static_cast<double>((a + b) / 2)));
            const double y1 = f.y(h);
            double y2 = f.y(l);
            if (y2 < y1 + p) y2 = y1 + p;
            // The slot is coloured like one merged candle, from its first open to its last close.
            // The line above gives a slot without movement a height of one pixel.
            f.batch.rect(src.close()[b] >= src.open()[a] ? th.up : th.down, x - w / 2, y1, x + w / 2, y2);
        });
    }
    f.batch.flush(*f.canvas);
}

// Draws a stem from high to low with the open as a tick on the left and the close on the right.
// Several bars in a slot are merged as in candles().
void BqCandles::ohlcBars(BqFrame& f) {
    BqBars& src = *bars;
    const double s = f.time->spacing, p = f.px(), r = f.dpr;
    const std::int64_t n = src.length();
    const double sw = s >= 10 ? 1.5 : p;
    const double t = std::max(p, std::floor(0.38 * s));
    auto snap = [&](double v) { return roundHalfAway(v * r) / r; };
    f.eachSlot([&](std::int64_t a, std::int64_t b) {
        if (a >= n) return;
        b = std::min(b, n - 1);
        const double h = a == b ? src.high()[a] : src.hi().maxOf(a, b);
        const double l = a == b ? src.low()[a] : src.lo().minOf(a, b);
        if (!isFin(h)) return;
        const double o = src.open()[a], c = src.close()[b];
        const QRgb col = o <= c ? f.theme->up : f.theme->down;
        const double x = snap(f.x(static_cast<double>((a + b) / 2))), v = sw / 2;
        f.batch.rect(col, x - v, f.y(h), x + v, std::max(f.y(l), f.y(h) + p));
        // Below 3 pixels a bar the ticks would run into the neighbours, so the stem stands alone.
        // Ticks begin at the stem's edge, and at a spacing of 8 they are 3 pixels long, as
        // floor(0.38 * 8), if a device pixel is not larger.
        if (s >= 3) {
            const double yo = snap(f.y(o)), yc = snap(f.y(c));
            f.batch.rect(col, x - v - t, yo - v, x - v, yo + v);
            f.batch.rect(col, x + v, yc - v, x + v + t, yc + v);
        }
    });
    f.batch.flush(*f.canvas);
}

// Touches the high and low pyramids of both sets of bars, whichever style is chosen, since a
// change of style decides which of them paint() reads.
bool BqCandles::readyForStrips(const BqChartTheme&) {
    for (BqBars* b : {bars, ha_})
        if (b) {
            b->hi();
            b->lo();
        }
    return true;
}

// Must choose its bars as candles() does, or the fitted window wouldn't match the candles drawn.
std::pair<double, double> BqCandles::range(std::int64_t a, std::int64_t b) {
    BqBars& src = isHa() ? *ha_ : *bars;
    return {src.lo().minOf(a, b), src.hi().maxOf(a, b)};
}

// Reports the real close even when Heikin-Ashi candles are shown, as lastValue() does, so that
// readouts give traded prices and not averaged ones.
double BqCandles::valueAt(std::int64_t bar) const {
    return bar < 0 || bar >= bars->length() ? NAN : bars->close()[bar];
}

double BqCandles::lastValue() const { return bars->isEmpty() ? NAN : bars->close()[bars->length() - 1]; }

QRgb BqCandles::lastColor(const BqFrame& f) const {
    if (bars->isEmpty()) return f.theme->up;
    const std::int64_t k = bars->length() - 1;
    return bars->close()[k] >= bars->open()[k] ? f.theme->up : f.theme->down;
}

void BqCandles::legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) {
    if (bar < 0 || bar >= bars->length()) return;
    // The four prices come from the bars on screen, while the colour and the change below come
    // from the real bars.
    const BqBars& src = isHa() ? *ha_ : *bars;
    const int d = decimalsOr2();
    const QRgb col = bars->close()[bar] >= bars->open()[bar] ? f.theme->up : f.theme->down;
    legendPut(items, QStringLiteral("O"), formatPrice(src.open()[bar], d), col);
    legendPut(items, QStringLiteral("H"), formatPrice(src.high()[bar], d), col);
    legendPut(items, QStringLiteral("L"), formatPrice(src.low()[bar], d), col);
    legendPut(items, QStringLiteral("C"), formatPrice(src.close()[bar], d), col);
    if (bar >= 1) {
        const double prev = bars->close()[bar - 1];
        const double change = bars->close()[bar] - prev;
        // A previous close of zero has no percentage, and 0 is shown instead of dividing by it.
        const double pct = prev == 0 ? 0 : change / prev * 100;
        QString t;
        // formatPrice writes a minus but no plus, so it is added here: 205 after 200 with two
        // decimals reads +5.00 (+2.50%).
        if (change >= 0) t += u'+';
        t += formatPrice(change, d);
        t += QStringLiteral(" (");
        if (pct >= 0) t += u'+';
        t += formatPrice(pct, 2);
        t += QStringLiteral("%)");
        legendPut(items, QString(), t, change >= 0 ? f.theme->up : f.theme->down);
    }
}

// ---- histogram

QRgb BqHistogram::col(const BqFrame& f, std::int64_t bar, double v) const {
    const QRgb c = v >= 0 ? f.theme->up : f.theme->down;
    const double prev = values->at(bar - 1);
    if (isFin(prev) && ((v >= 0 && v < prev) || (v < 0 && v > prev))) return withAlpha(c, 0.45);
    return c;
}

void BqHistogram::paint(BqFrame& f) {
    const double s = f.time->spacing, p = f.px(), r = f.dpr;
    const double y0 = f.y(0);
    const double w = s >= 1 ? std::max(p, std::floor(0.7 * s)) : p;
    const std::int64_t n = values->length();
    f.eachSlot([&](std::int64_t a, std::int64_t b) {
        double v;
        if (a == b) v = values->at(a);
        else {
            if (a >= n) return;
            auto [mn, mx] = values->mm().range(a, std::min(b, n - 1));
            // A slot shows the extreme further from zero with its sign kept: -7 and 4 give -7.
            v = std::fabs(mn) > std::fabs(mx) ? mn : mx;
        }
        if (!isFin(v)) return;
        const double x = roundHalfAway(f.x(static_cast<double>((a + b) / 2)) * r) / r;
        // The bar runs from the zero line to the value, so the two y arguments come in either
        // order, depending on the sign.
        f.batch.rect(col(f, b, v), x - w / 2, y0, x + w / 2, f.y(v));
    });
    f.batch.flush(*f.canvas);
}

bool BqHistogram::readyForStrips(const BqChartTheme&) {
    values->mm();
    return true;
}

std::pair<double, double> BqHistogram::range(std::int64_t a, std::int64_t b) {
    auto [mn, mx] = values->mm().range(a, b);
    // Bars grow from zero, so zero has to be inside the fitted window.
    return {std::min(mn, 0.0), std::max(mx, 0.0)};
}

void BqHistogram::legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) {
    const double v = values->at(bar);
    legendPut(items, name, formatPrice(v, decimalsOr2()), isFin(v) ? col(f, bar, v) : f.theme->ink2);
}

// ---- volume

void BqVolume::paint(BqFrame& f) {
    if (bars->isEmpty()) return;
    // Heights are relative to the largest volume of the whole view, not of the bars in this frame,
    // so a frame that covers a part of the view scales its bars like the rest.
    const double m = bars->vol().maxOf(f.viewFirst, f.viewLast);
    // Catches a view without volume as well as NaN before m is used as a divisor.
    if (!(m > 0)) return;
    const double h = (f.plot.bottom() - f.plot.top()) * fraction;
    const double base = f.plot.bottom();
    const double s = f.time->spacing, p = f.px(), r = f.dpr;
    const double w = s >= 1 ? std::max(p, std::floor(0.72 * s)) : p;
    const std::int64_t n = bars->length();
    const F64Buf& vol = bars->volume();
    const std::int64_t ahead = 3 * f.slotBars();
    f.eachSlot([&](std::int64_t a, std::int64_t b) {
        if (a >= n) return;
        b = std::min(b, n - 1);
        bars->vol().prefetch(a + ahead, b + ahead);
        // A slot shows its largest volume, not the sum, so it stays comparable with m. With h at
        // 80 pixels, a volume half as large as m gets a bar of 40.
        const double v = a == b ? vol[a] : bars->vol().maxOf(a, b);
        if (!(v > 0)) return;
        const double x = roundHalfAway(f.x(static_cast<double>((a + b) / 2)) * r) / r;
        const QRgb c = bars->close()[b] >= bars->open()[a] ? f.theme->upVolume : f.theme->downVolume;
        f.batch.rect(c, x - w / 2, base - h * v / m, x + w / 2, base);
    });
    f.batch.flush(*f.canvas);
}

bool BqVolume::readyForStrips(const BqChartTheme&) {
    bars->vol();
    return true;
}

// Returns the same maximum that paint() scales by, so a changed result for the view means that the
// bars' heights change too.
double BqVolume::viewFigure(std::int64_t first, std::int64_t last) {
    return bars->isEmpty() ? 0 : bars->vol().maxOf(first, last);
}

void BqVolume::legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) {
    // Outside the data, or without a finite volume, no entry is written and legendCount stays as
    // it was.
    if (bar < 0 || bar >= bars->length() || !isFin(bars->volume()[bar])) return;
    legendPut(items, name, bq_charts::formatCompact(bars->volume()[bar]),
              bars->close()[bar] >= bars->open()[bar] ? f.theme->up : f.theme->down);
}
