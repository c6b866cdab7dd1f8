/*
 * Draws a price chart with QPainter in layers. paintBase finds the visible bars, fits the price
 * scales and has paintStill draw plots, price labels and time axis; paintMoving then puts
 * last-price lines, tags and layers on top, and paintOverlay adds legends, crosshair and tooltip.
 * With a BqPaintCache the still layer goes into a kept image, where unchanged panes are not drawn
 * again, and paintNext spends spare frame time on the picture for one bar further on. Panes
 * painted whole may be cut into strips that runStrips paints at once. The steps share frame_,
 * styles_ and texts_, which frame() must have set up first.
 */
#include <bq_charts/render.h>

#include <bq_charts/strip_pool.h>

#include <QPainterPath>
#include <QTimer>
#include <cmath>

using bq_charts::formatPrice;
using bq_charts::roundHalfAway;
using bq_charts::withAlpha;

// The address of the theme is kept for value(), which builds further styles later, so the theme
// must outlive this object.
BqRenderer::Styles::Styles(const BqChartTheme& t)
    : axis(t.mono(10.5, t.muted, 400)), axisStrong(t.mono(10.5, t.ink, 500)), onDark(t.mono(10.5, 0xFFFFFFFF, 500)),
      onLight(t.mono(10.5, 0xFF0B0E13, 500)), crossTime(t.mono(10.5, 0xFFF2F4F7, 500)),
      legendLabel(t.label(t.muted, 11, 500)), legendTitle(t.label(t.ink, 11.5, 600)),
      tipHeader(t.label(t.ink, 11, 600)), tipLabel(t.label(t.muted, 11, 500)), theme(&t) {}

// Makes the style for a colour the first time it is asked for. The map holds pointers, so a
// returned reference stays good when later colours make the map grow.
const TextStyle& BqRenderer::Styles::value(QRgb color) {
    auto& slot = values[color];
    if (!slot) slot = std::make_unique<TextStyle>(theme->mono(11, color, 500));
    return *slot;
}

// Makes the frame and styles on the first call and again when another theme object is passed;
// themes are told apart by address, not by content. The text cache is emptied before the styles
// its layouts were made with are replaced, so layout references taken earlier must not be used
// after this call.
BqFrame& BqRenderer::frame(const BqChartTheme& theme) {
    if (!frame_ || frame_->theme != &theme) {
        if (styles_) texts_.clear();
        frame_ = std::make_unique<BqFrame>(theme, texts_);
        styles_ = std::make_unique<Styles>(theme);
    }
    return *frame_;
}

bool BqRenderer::intraday() const { return c_.timeline->minStep() < 77'760'000; }

// Fits the pane's scale to the finite extremes of its visible series over bars first to last, both
// included, widened by the pane's levels. A scale with autoScale off is left untouched, base
// included. If nothing is finite, fitTo receives lo = +infinity and hi = -infinity and has to cope
// with that.
void BqRenderer::autoscale(BqChartPane& pane, std::int64_t first, std::int64_t last) {
    BqPriceScale& s = *pane.priceScale;
    if (!s.autoScale) return;
    double lo = INFINITY, hi = -INFINITY;
    for (BqChartSeries* se : pane.series) {
        if (!se->visible || !se->autoscale()) continue;
        auto [mn, mx] = se->range(first, last);
        if (std::isfinite(mn) && mn < lo) lo = mn;
        if (std::isfinite(mx) && mx > hi) hi = mx;
    }
    for (double v : pane.levels)
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    // The percent base is the main series' first finite value in view, so it changes as the view
    // scrolls. A zero there becomes 1 to keep it usable as a divisor: values NaN, 0, 5 give base
    // 1, because the search stops at the 0. With no main series or no finite value it is 1 too.
    if (s.mode == BqScaleMode::percent) {
        double base = 1;
        if (BqChartSeries* m = pane.main()) {
            for (std::int64_t i = first; i <= last; ++i) {
                const double v = m->valueAt(i);
                if (std::isfinite(v)) {
                    base = v == 0 ? 1 : v;
                    break;
                }
            }
        }
        s.base = base;
    }
    s.fitTo(lo, hi);
}

// The rectangle tag() will fill for the same text and y, worked out without painting. It measures
// with onDark even where tag() picks onLight: the two styles differ in colour alone, so the
// heights agree. The 5 added to the height and the clamp must stay the same in both methods.
QRectF BqRenderer::tagBox(QRectF axis, const QString& text, double y) {
    const double h = texts_.get(text, styles_->onDark).height();
    const double top = bq_charts::clampPinned(y - (h + 5) / 2, axis.top(), axis.bottom() - (h + 5));
    return QRectF(QPointF(axis.left() + 1, top), QPointF(axis.right(), top + h + 5));
}

void BqRenderer::clearLabelsUnder(QPainter& p, BqChartPane& pane, QRectF axis, QRectF box) {
    // The price labels paintPriceLabels drew: a label the tag would cover in
    // part is taken away whole, so no half-hidden figure reads as another.
    const QRectF plot = pane.plotRect;
    const BqPriceScale& ps = *pane.priceScale;
    // The tick spacing, the decimals and the 7 pixel edge margin repeat those of paintPriceLabels.
    // If they drift apart, the boxes computed here no longer lie over the labels that were drawn.
    bq_charts::priceTicks(ps, tagTicks_, 30);
    const double step = tagTicks_.size() >= 2 ? std::fabs(tagTicks_[1] - tagTicks_[0]) : 1;
    const int decimals = std::min(bq_charts::decimalsFor(step), 6);
    const QColor bg = QColor::fromRgba(frame_->theme->background);
    for (double v : tagTicks_) {
        const double y = plot.top() + ps.yOf(v);
        if (y < plot.top() + 7 || y > plot.bottom() - 7) continue;
        const double h = texts_.get(formatPrice(v, decimals), styles_->axis).height();
        const QRectF label(QPointF(axis.left() + 1, y - h / 2 - 1), QPointF(axis.right(), y + h / 2 + 1));
        // Cut to the axis, so that a label near the pane's edge does not wipe pixels of the pane
        // next to it.
        if (label.intersects(box)) p.fillRect(label.intersected(axis), bg);
    }
}

// Paints a filled label on the price axis, centred on y but held inside the axis rectangle, with
// dark text on light colours and white text on the rest. Returns the text width without padding,
// which paintMoving passes up so that the axis can be made wide enough.
double BqRenderer::tag(QPainter& p, QRectF axis, const QString& text, QRgb color, double y) {
    const TextStyle& st = bq_charts::luminance(color) > 0.45 ? styles_->onLight : styles_->onDark;
    const TextLayout& l = texts_.get(text, st);
    const double h = l.height();
    // A pane shorter than the tag pins it to the pane's top.
    const double top = bq_charts::clampPinned(y - (h + 5) / 2, axis.top(), axis.bottom() - (h + 5));
    QPainterPath r;
    r.addRoundedRect(QRectF(QPointF(axis.left() + 1, top), QPointF(axis.right(), top + h + 5)), 2, 2);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(r, QColor::fromRgba(color));
    l.paint(p, QPointF(axis.left() + 8, roundHalfAway(top + 2.5)));
    return l.width();
}

// Draws a level line in one piece, or as dashes that start at x0 and repeat at the given distance,
// the last one cut at x1. From 0 to 8 with dash 3 and every 6 it draws 0 to 3 and 6 to 8. The
// distance must be above zero, or the loop would not end.
void BqRenderer::hline(QPainter& p, std::vector<QLineF>& dashes, bool dashed, double x0, double x1, double y,
                       double dash, double every) {
    if (!dashed) {
        p.drawLine(QPointF(x0, y), QPointF(x1, y));
        return;
    }
    dashes.clear();
    for (double x = x0; x < x1; x += every) dashes.emplace_back(QPointF(x, y), QPointF(std::min(x + dash, x1), y));
    p.drawLines(dashes.data(), static_cast<int>(dashes.size()));
}

void BqRenderer::paintBase(QPainter& p, QSizeF size, const BqChartTheme& theme, double ratio) {
    paintBase(p, size, theme, ratio, nullptr);
}

// With a cache, the still layer is painted into the cache's image and then copied to p; without
// one it goes straight to p. The order matters: the scales and time ticks must be settled before
// the cache compares this view with its picture, and the moving parts must come after the still
// ones they cover.
void BqRenderer::paintBase(QPainter& p, QSizeF size, const BqChartTheme& theme, double ratio, BqPaintCache* cache) {
    // The same clock serves the statistics at the end and the budget of paintNext, which therefore
    // counts from the start of the frame and not from its own call.
    watch_.restart();
    BqFrame& f = frame(theme);
    c_.theme = &theme;
    f.dpr = ratio;
    f.time = &c_.timeScale;
    const std::int64_t n = c_.timeline->length();
    const auto [first, last] = c_.timeScale.visible(n);
    // viewFirst and viewLast keep the whole view, while first and last are narrowed by paintPlot
    // for one strip or one part. Slot alignment and buffer sizes are taken from the view, so that
    // a part matches the whole picture.
    f.first = f.viewFirst = first;
    f.last = f.viewLast = last;
    for (const auto& pane : c_.panes) autoscale(*pane, first, last);
    bq_charts::timeTicks(*c_.timeline, c_.timeScale, timeTicks_);
    double widest = 0;
    if (!cache) {
        widest = paintStill(p, size, ratio, nullptr);
    } else {
        cache->prepare(size, ratio);
        cache->describe(c_, size, theme, ratio, first, last, timeTicks_);
        // If every pane is kept, no painter is opened on the image. The label widths are then read
        // back from the cache, so the axis width below is still judged by the labels on show.
        const bool any = cache->whole() || std::any_of(cache->plans().begin(), cache->plans().end(),
                                                       [](BqPaintCache::Plan pl) { return pl != BqPaintCache::Plan::kept; });
        if (any) {
            QPainter q(&cache->image());
            // For a picture to be painted whole, paintStill gets no cache: it then fills the
            // background and draws the time axis too, which it leaves alone when it renews single
            // panes. The painter q ends with this block, before the image is copied to p.
            widest = paintStill(q, size, ratio, cache->whole() ? nullptr : cache);
        } else {
            labels_.assign(c_.panes.size(), 0);
            for (std::size_t pi = 0; pi < c_.panes.size(); ++pi) {
                labels_[pi] = cache->labelsWidth(pi);
                widest = std::max(widest, labels_[pi]);
            }
        }
        for (BqPaintCache::Plan pl : cache->plans()) {
            if (pl == BqPaintCache::Plan::whole) ++cache->wholePaints;
            else if (pl == BqPaintCache::Plan::newest) ++cache->newestPaints;
            else ++cache->kept;
        }
        cache->painted(labels_);
    }
    widest = std::max(widest, cache ? overKept(p, size, ratio, *cache) : paintMoving(p, size, ratio));
    // only while bars stream: a still chart keeps no second picture
    if (cache && nextBudgetUs > 0 &&
        std::any_of(cache->plans().begin(), cache->plans().end(),
                    [](BqPaintCache::Plan pl) { return pl == BqPaintCache::Plan::newest; }))
        paintNext(size, ratio, *cache, nextBudgetUs * 1000);
    // Labels and tags start 8 pixels right of the plot, so 16 leaves the same space on both sides:
    // a widest text of 47.3 asks for an axis of 64. The width can only grow here; a narrower text
    // later leaves it as it is.
    const double w = std::ceil(widest + 16);
    if (w > c_.priceAxisWidth) {
        c_.priceAxisWidth = w;
        // Changing the layout in the middle of a paint would move rectangles that are in use, so
        // it waits for the event loop. The flag joins the requests of several paints into one
        // layout, which reads the width current by then. With c_ as the timer's context, the call
        // is dropped if the controller is gone.
        if (!relayoutQueued_) {
            relayoutQueued_ = true;
            QTimer::singleShot(0, &c_, [this] {
                relayoutQueued_ = false;
                c_.layout(c_.size);
                c_.repaint();
            });
        }
    }
    // In microseconds, and including the time paintNext took out of this frame.
    c_.stats.add(static_cast<double>(watch_.nsecsElapsed()) / 1000.0);
}

double BqRenderer::overKept(QPainter& p, QSizeF size, double ratio, BqPaintCache& cache) {
    // the picture is opaque: copied, not blended
    p.save();
    // The save and restore around the copy put the painter back to its former blending, which the
    // half-transparent lines of paintMoving rely on.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(0, 0), cache.image());
    p.restore();
    return paintMoving(p, size, ratio);
}

// Shows the kept picture again with fresh moving parts, without comparing or renewing it. Before
// the first frame, or with a cache that is not valid, nothing is drawn. The tag width is dropped,
// so this path never asks for a new layout.
void BqRenderer::paintOverKept(QPainter& p, QSizeF size, double ratio, BqPaintCache& cache) {
    if (!frame_ || !cache.valid()) return;
    overKept(p, size, ratio, cache);
}

// Draws one pane's grid, gap lines, series and price lines, in that order, for bars from..to. Tick
// and dash buffers come from the caller, because strips run this method at the same time and must
// not share the renderer's own. The frame's plot and price are left set to this pane; its first
// and last are put back.
void BqRenderer::paintPlot(QPainter& p, BqFrame& f, std::vector<double>& priceTicks, std::vector<QLineF>& dashes,
                           BqChartPane& pane, const std::vector<BqTimeTick>& ticks, std::int64_t from, std::int64_t to,
                           bool intersect, const QRectF* strip) {
    const BqChartTheme& theme = *f.theme;
    const double ratio = f.dpr, dp = 1 / ratio;
    // Moves a coordinate to the nearest device pixel: at ratio 1.5, 10.4 becomes 15.6, rounds to
    // 16 and returns as about 10.67. Together with dp, the width of one device pixel, this keeps
    // grid lines sharp and equally thick.
    auto snap = [&](double v) { return roundHalfAway(v * ratio) / ratio; };
    const std::int64_t n = c_.timeline->length();
    const BqTimeScale& ts = *f.time;
    const QRectF plot = pane.plotRect;
    f.plot = plot;
    f.price = pane.priceScale;
    const BqPriceScale& ps = *pane.priceScale;
    bq_charts::priceTicks(ps, priceTicks, 30);
    for (double v : priceTicks) {
        const double y = snap(plot.top() + ps.yOf(v));
        if (plot.top() + 2 <= y && y <= plot.bottom() - 2) f.batch.rect(theme.grid, plot.left(), y, plot.right(), y + dp);
    }
    for (const BqTimeTick& t : ticks) {
        const double x = snap(t.x + plot.left());
        if (plot.left() <= x && x <= plot.right()) f.batch.rect(theme.grid, x, plot.top(), x + dp, plot.bottom());
    }
    // The tests use the whole view, not from..to. Otherwise a strip or a newest-bar part with few
    // bars would draw gap lines that the rest of the picture leaves out.
    if (n > 0 && ts.spacing >= 2 && f.viewLast - f.viewFirst < 6000) {
        const U8Buf& wb = c_.timeline->weightBytes();
        // Starts at bar 1 at the earliest, since a line stands between a bar and the one before
        // it, half a slot to the left of the bar.
        for (std::int64_t i = std::max<std::int64_t>(from, 1); i <= std::min(to, n - 1); ++i) {
            if (!(wb[i] & 0x80)) continue;
            const double x = snap(plot.left() + ts.xOf(static_cast<double>(i)) - ts.spacing / 2);
            f.batch.rect(theme.gapLine, x, plot.top(), x + dp, plot.bottom());
        }
    }
    // Flushed before the clip is set and before any series paints, so that the grid lies beneath
    // them.
    f.batch.flush(p);
    p.save();
    // Intersecting keeps the clip a caller has set for a strip or part of a pane; replacing it
    // would let the series paint over pixels that belong to another strip.
    p.setClipRect(plot, intersect ? Qt::IntersectClip : Qt::ReplaceClip);
    const std::int64_t first = f.first, last = f.last;
    for (BqChartSeries* s : pane.series) {
        if (!s->visible) continue;
        f.first = from;
        f.last = to;
        // A series that paints locally is given just the bars that can reach into the strip. Any
        // other series gets the full from..to and is cut by the clip alone, which costs more but
        // keeps its shape.
        if (strip && s->paintsLocally()) {
            const double reach = s->reach(f);
            f.first = std::max(from, barsFrom(f, strip->left() - plot.left(), reach));
            f.last = std::min(to, barsTo(f, strip->right() - plot.left(), reach));
        }
        s->paint(f);
    }
    f.first = first;
    f.last = last;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor::fromRgba(withAlpha(theme.muted, 0.8)), 1));
    for (const BqPriceLine* l : pane.lines) {
        const double y = snap(plot.top() + ps.yOf(l->value));
        // The extra 0.5 centres the pen of width 1, so that the line fills the space from y to y +
        // 1 instead of straddling two rows.
        if (plot.top() <= y && y <= plot.bottom()) hline(p, dashes, l->dashed, plot.left(), plot.right(), y + 0.5);
    }
    p.restore();
}

// Clears the pane's part of the price axis and writes its tick labels. Returns the widest text, or
// 0 if no label was drawn. The fill also covers a grid line that stands exactly on the plot's
// right edge and so sticks out by a device pixel; hence the labels come after the plot.
double BqRenderer::paintPriceLabels(QPainter& p, BqChartPane& pane, double W) {
    const BqChartTheme& theme = *frame_->theme;
    const QRectF plot = pane.plotRect;
    const BqPriceScale& ps = *pane.priceScale;
    bq_charts::priceTicks(ps, priceTicks_, 30);
    p.fillRect(QRectF(QPointF(plot.right(), pane.paneRect.top()), QPointF(W, pane.paneRect.bottom())),
               QColor::fromRgba(theme.background));
    // The decimals follow the distance between ticks, at most 6 of them. With fewer than two ticks
    // there is no distance to measure and 1 stands in.
    const double step = priceTicks_.size() >= 2 ? std::fabs(priceTicks_[1] - priceTicks_[0]) : 1;
    const int decimals = std::min(bq_charts::decimalsFor(step), 6);
    double widest = 0;
    for (double v : priceTicks_) {
        const double y = plot.top() + ps.yOf(v);
        // Labels are centred on their price, so those within 7 pixels of the plot's top or bottom
        // are left out instead of running past it.
        if (y < plot.top() + 7 || y > plot.bottom() - 7) continue;
        const QSizeF sz = texts_.draw(p, formatPrice(v, decimals), styles_->axis, plot.right() + 8, y, 0, 0.5);
        widest = std::max(widest, sz.width());
    }
    return widest;
}

void BqRenderer::paintTimeAxis(QPainter& p, QSizeF size, const std::vector<BqTimeTick>& ticks) {
    const BqChartTheme& theme = *frame_->theme;
    const double W = size.width(), Hh = size.height(), dp = 1 / frame_->dpr;
    const BqTimeScale& ts = *frame_->time;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRectF(0, Hh - 22, W, 22), QColor::fromRgba(theme.background));
    p.fillRect(QRectF(0, Hh - 22, W, dp), QColor::fromRgba(theme.line));
    const bool intra = intraday();
    // Far enough left that the spacing test cannot reject the first label.
    double lastRight = -1e9;
    for (const BqTimeTick& t : ticks) {
        if (t.x < 0 || t.x > ts.width) continue;
        // The first bar crosses no boundary (it has no bar before it): an
        // intraday first bar reads its time of day, not the year.
        const int weight = t.index == 0 && intra ? std::min(t.weight, 2) : t.weight;
        const bool strong = weight >= 9 || (weight == 8 && intra);
        const TextStyle& st = strong ? styles_->axisStrong : styles_->axis;
        const TextLayout& l = texts_.get(bq_charts::timeLabel(c_.timeline->local(t.index), weight, intra), st);
        const double left = t.x - l.width() / 2;
        // Labels are placed from left to right and one that does not fit is dropped, not moved,
        // even if it is a strong one. After a label ending at 100, a 40 wide label centred on 125
        // would start at 105, less than 106, and is left out.
        if (left >= 2 && left >= lastRight + 6 && left + l.width() <= ts.width) {
            l.paint(p, QPointF(roundHalfAway(left), roundHalfAway(Hh - 22 + (22 - l.height()) / 2)));
            lastRight = left + l.width();
        }
    }
}

// The first bar to paint so that nothing reaching x from the left is missed. rightEdge is the bar
// position at the scale's right end. With rightEdge 100, width 500, spacing 10, x 230 and reach 10
// the bar is 100 - 280 / 10 = 72; with first 50 and 4 bars a slot, the result steps back to 70,
// five whole slots after 50.
std::int64_t BqRenderer::barsFrom(const BqFrame& f, double x, double reach) {
    // a whole number of slots after the first, so that every slot is the one
    // the whole picture draws
    const BqTimeScale& ts = *f.time;
    const std::int64_t first = f.viewFirst, k = f.slotBars();
    const std::int64_t lo = std::max<std::int64_t>(first - 1, 0);
    const auto bar = static_cast<std::int64_t>(std::floor(ts.rightEdge - (ts.width - (x - reach)) / ts.spacing));
    std::int64_t from = first;
    if (bar - 1 > lo) from = lo + (bar - 1 - lo) / k * k + 1;
    return std::max(from, first);
}

// The counterpart of barsFrom on the right. With the same numbers, x 230 and reach 10 give bar 74,
// and two slots of 4 bars are added for 82, cut to the end of the view. Those two slots make up
// for the end not being aligned to a slot.
std::int64_t BqRenderer::barsTo(const BqFrame& f, double x, double reach) {
    const BqTimeScale& ts = *f.time;
    const double bar = std::ceil(ts.rightEdge - (ts.width - (x + reach)) / ts.spacing);
    // Written as a negated test so that NaN also ends here, as does a bar too large to be cast to
    // an integer.
    if (!(bar < static_cast<double>(f.viewLast))) return f.viewLast;
    return std::min(f.viewLast, static_cast<std::int64_t>(bar) + 2 * f.slotBars());
}

namespace {
// Room in a frame's buffers for what one series draws across the view of
// `view` (a slot's candle is three rectangles; the grid's and the gap lines'
// together at most one a slot): while the view stays, no paint grows them,
// whichever part of the view it paints.
void roomFor(BqFrame& f, const BqFrame& view) {
    // For bars 0 to 999 at one bar a slot this is 1001 slots, so 4 * (1001 + 64) = 4260
    // rectangles, with four positions and one colour each. The points allow for two a slot.
    const std::int64_t inView = (view.viewLast - view.viewFirst) / view.slotBars() + 2;
    const std::int64_t rects = 4 * (inView + 64);
    f.batch.positions.ensure(4 * rects);
    f.batch.colors.ensure(rects);
    f.points.ensure(2 * inView + 2);
}

// The logical x of device pixel column k's left edge, chosen so that it maps
// back onto k exactly: two strips meeting there share no column and miss none.
double onDevicePixel(double k, double ratio) {
    double x = k / ratio;
    // The division rounds, so multiplying back can land just below or above k. Up to four
    // neighbouring doubles are tried, in the direction of the error, until the product is k again.
    for (int i = 0; i < 4 && x * ratio != k; ++i) x = std::nextafter(x, x * ratio < k ? INFINITY : -INFINITY);
    return x;
}

// Whether every visible series of the pane may be painted in strips at once
// (asking makes each one's lazily built parts).
bool readyForStrips(const BqChartPane& pane, const BqChartTheme& theme) {
    return std::all_of(pane.series.begin(), pane.series.end(),
                       [&](BqChartSeries* s) { return !s->visible || s->readyForStrips(theme); });
}

// Keeps the extremes of the slots the frame's view draws (bars from..to) in
// every visible series' data, before any strip reads them: a view of many
// bars a slot then reads two figures a slot and series instead of walking
// the pyramids' levels, which for a million bars left the memory, not the
// painting, to set the pace.
void keepSlots(BqChartController& c, const BqFrame& f, std::int64_t from, std::int64_t to) {
    const std::int64_t k = f.slotBars();
    if (k < MinMaxPyramid::kSlotsFrom) return;
    for (const auto& pane : c.panes)
        for (BqChartSeries* s : pane->series)
            if (s->visible)
                for (BqData* d : s->sources()) d->keepSlots(k, from, to);
}
}  // namespace

// Without a cache the whole picture is painted, background and time axis included. With one, only
// the panes not planned as kept are touched, each inside a clip around its own part. Returns the
// widest price label, counting the stored widths of panes whose labels were not drawn again.
double BqRenderer::paintStill(QPainter& p, QSizeF size, double ratio, const BqPaintCache* cache) {
    BqFrame& f = *frame_;
    const BqChartTheme& theme = *f.theme;
    f.canvas = &p;
    const std::int64_t first = f.viewFirst, last = f.viewLast;
    const double W = size.width(), Hh = size.height();
    using Plan = BqPaintCache::Plan;
    labels_.assign(c_.panes.size(), 0);
    wholePanes_.clear();
    roomFor(f, f);
    keepSlots(c_, f, first, last);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    if (!cache) p.fillRect(QRectF(0, 0, W, Hh), QColor::fromRgba(theme.background));
    double widest = 0;
    const BqTimeScale& ts = c_.timeScale;
    // The newest bar's neighbours are drawn again from a whole device pixel
    // left of the bar before it (its line segments, joins and slot columns),
    // with the bars from far enough left that nothing drawn for an older bar
    // reaches in.
    const std::int64_t newest = cache ? cache->newestBar() : -1;
    const std::int64_t k = f.slotBars();
    // Measured from the plot's left edge. If that bar lies at 612.3, then 8 less is 604.3, which
    // at ratio 1.5 is 906.45 device pixels, cut to 906 and so 604. A fraction of a pixel here
    // would blend the new part with the old one and leave a seam.
    const double fromX = std::floor((ts.xOf(static_cast<double>(newest - 1 - 2 * k)) - 8) * ratio) / ratio;
    // The bars begin kReach further left than the part that is cleared. They are clipped there,
    // but what they draw to their right has to be put back.
    const std::int64_t from = cache ? barsFrom(f, fromX, kReach) : first;
    for (std::size_t pi = 0; pi < c_.panes.size(); ++pi) {
        BqChartPane& pane = *c_.panes[pi];
        const Plan plan = cache ? cache->plans()[pi] : Plan::whole;
        if (plan == Plan::kept) {
            labels_[pi] = cache->labelsWidth(pi);
            continue;
        }
        const bool partial = plan == Plan::newest;
        const QRectF plot = pane.plotRect;
        if (cache) {
            // this pane's part alone: from the newest bar's neighbours on, or all of it
            const QRectF part = partial ? QRectF(QPointF(plot.left() + std::max(fromX, 0.0), plot.top()), plot.bottomRight())
                                        : pane.paneRect;
            // When the newest bars lie right of the plot there is nothing to renew; the pane keeps
            // its picture and its label width.
            if (!(part.width() > 0)) {
                labels_[pi] = cache->labelsWidth(pi);
                continue;
            }
            p.setClipRect(part);
            p.fillRect(part, QColor::fromRgba(theme.background));
        }
        if (partial) {
            // Just the plot is renewed, so the price labels beside it stay and their width is
            // carried over.
            paintPlot(p, f, priceTicks_, dashes_, pane, timeTicks_, from, last, true);
            labels_[pi] = cache->labelsWidth(pi);
            p.setClipping(false);
            continue;
        }
        // painted whole: the plots together below, then the labels
        wholePanes_.push_back(pi);
        if (cache) p.setClipping(false);
    }
    // The plots come before all price labels, so that those of several panes can go to the strip
    // pool in one run.
    paintPlots(p, cache != nullptr);
    for (std::size_t pi : wholePanes_) {
        BqChartPane& pane = *c_.panes[pi];
        if (cache) p.setClipRect(pane.paneRect);
        labels_[pi] = paintPriceLabels(p, pane, W);
        if (cache) p.setClipping(false);
    }
    for (double w : labels_) widest = std::max(widest, w);
    if (!cache) paintTimeAxis(p, size, timeTicks_);
    p.restore();
    return widest;
}

// Paints the plots of wholePanes_, in strips where the target allows it and otherwise one after
// the other on p. Strips write straight into an image's pixels, so p must paint on a QImage and
// have no state that a new painter would lack.
void BqRenderer::paintPlots(QPainter& p, bool intersect) {
    BqFrame& f = *frame_;
    serialPanes_.clear();
    jobs_.clear();
    auto* image = dynamic_cast<QImage*>(p.device());
    // each strip's painter starts as a fresh one on the picture: no clip, no
    // transform but the pixel ratio's, plain blending
    const bool fresh = image && !p.hasClipping() && p.worldTransform().isIdentity() && p.opacity() == 1.0 &&
                       p.compositionMode() == QPainter::CompositionMode_SourceOver &&
                       image->devicePixelRatio() == f.dpr && p.deviceTransform() == QTransform::fromScale(f.dpr, f.dpr);
    const int n = fresh ? strips : 1;
    const double W = static_cast<double>(image ? image->width() : 0) / f.dpr;
    const double H = static_cast<double>(image ? image->height() : 0) / f.dpr;
    for (std::size_t pi : wholePanes_) {
        BqChartPane& pane = *c_.panes[pi];
        // One visible series that is not ready sends the whole pane to the serial path, since a
        // strip paints all of the pane's series in their order.
        if (n <= 1 || !readyForStrips(pane, *f.theme)) {
            serialPanes_.push_back(pi);
            continue;
        }
        // cut on whole device pixels; the outer strips reach the picture's
        // edges (the grid's rectangles run to the plot's edges, which need not
        // be whole pixels) and every strip its full height: all a plot draws
        // stays inside the plot
        const QRectF plot = pane.plotRect;
        double x0 = 0;
        for (int i = 1; i <= n; ++i) {
            const double x1 = i == n ? W : onDevicePixel(std::floor((plot.left() + plot.width() * i / n) * f.dpr), f.dpr);
            // In a very narrow plot several cuts fall on the same pixel and the empty strips are
            // skipped. A plot 2 pixels wide from 0, cut in four at ratio 1, has cuts at 0, 1 and
            // 1, which leaves the strips 0 to 1 and 1 to the image's edge.
            if (x1 > x0) {
                jobs_.push_back(StripJob{&pane, QRectF(QPointF(x0, 0), QPointF(x1, H))});
                x0 = x1;
            }
        }
    }
    if (!jobs_.empty()) runStrips(*image, f, timeTicks_);
    for (std::size_t pi : serialPanes_) {
        BqChartPane& pane = *c_.panes[pi];
        if (intersect) p.setClipRect(pane.paneRect);
        paintPlot(p, f, priceTicks_, dashes_, pane, timeTicks_, f.first, f.last, intersect);
        if (intersect) p.setClipping(false);
    }
    f.canvas = &p;
}

// Paints jobs_ at once on the strip pool, each strip on its own frame and
// image over `image`'s pixels, with the frame's bars and `ticks`.
void BqRenderer::runStrips(QImage& image, BqFrame& f, const std::vector<BqTimeTick>& ticks) {
    while (work_.size() < jobs_.size()) work_.push_back(std::make_unique<StripWork>(*f.theme));
    // Buffers are sized before the jobs start, so that the strips do not have to grow them while
    // painting.
    for (const auto& w : work_) roomFor(w->frame, f);
    // taken here: bits() may detach, which no strip may do
    uchar* bits = image.bits();
    // Each job paints through its own QImage laid over the same pixels, because two painters
    // cannot be active on one image. These views own no memory and are made again when the
    // picture's buffer or shape has changed. constBits is used for the test since bits() could
    // detach the view.
    for (std::size_t j = 0; j < jobs_.size(); ++j) {
        QImage& view = work_[j]->view;
        if (view.constBits() != bits || view.size() != image.size() || view.bytesPerLine() != image.bytesPerLine() ||
            view.format() != image.format())
            view = QImage(bits, image.width(), image.height(), image.bytesPerLine(), image.format());
        view.setDevicePixelRatio(f.dpr);
    }
    stripsPainted += static_cast<std::int64_t>(jobs_.size());
    // Jobs share the panes and ticks for reading, and write to their own StripWork and their own
    // rectangle of pixels. The lambda refers to locals of this call, so run must not return before
    // the last job has ended.
    BqStripPool::shared().run(static_cast<int>(jobs_.size()), [&](int j) {
        const StripJob& job = jobs_[static_cast<std::size_t>(j)];
        StripWork& w = *work_[static_cast<std::size_t>(j)];
        BqFrame& sf = w.frame;
        // Set again for each run: a StripWork is kept between frames and may have been made for
        // another theme or view.
        sf.theme = f.theme;
        sf.time = f.time;
        sf.dpr = f.dpr;
        sf.first = f.first;
        sf.last = f.last;
        sf.viewFirst = f.viewFirst;
        sf.viewLast = f.viewLast;
        QPainter q(&w.view);
        sf.canvas = &q;
        q.setRenderHint(QPainter::Antialiasing, false);
        q.setClipRect(job.rect);
        paintPlot(q, sf, w.priceTicks, w.dashes, *job.pane, ticks, f.first, f.last, true, &job.rect);
        sf.canvas = nullptr;
    });
}

// The next picture (see BqPaintCache::describeNext), job by job while this
// frame has time: job 0 fills it, job 1 paints the time axis, then each pane
// in strips of its plot as wide as the frame's time left allows, and its
// price labels.
void BqRenderer::paintNext(QSizeF size, double ratio, BqPaintCache& cache, std::int64_t budgetNs) {
    BqTimeScale& ts = c_.timeScale;
    const std::int64_t n = c_.timeline->length();
    // There is no next picture to foresee unless the view follows the newest bar.
    if (!ts.follow || n < 2 || watch_.nsecsElapsed() >= budgetNs) return;
    BqFrame& f = *frame_;
    // From here to the end the controller's own time and price scales are changed, because
    // autoscale, the ticks and the painting read them there. They must be put back on every way
    // out, so nothing may return in between.
    const BqTimeScale saved = ts;
    struct Fit {
        double lo, hi, base;
    };
    std::vector<Fit> fits;
    for (const auto& pane : c_.panes) fits.push_back({pane->priceScale->lo, pane->priceScale->hi, pane->priceScale->base});
    // Moves the view one bar on, as if the next bar had come. With 500 bars the view is worked out
    // for 501, while dataLast stops at 499, the last bar that has data.
    ts.rightEdge += 1;
    const auto [first, last] = ts.visible(n + 1);
    const std::int64_t dataLast = std::min(last, n - 1);
    for (const auto& pane : c_.panes) autoscale(*pane, first, dataLast);
    bq_charts::timeTicks(*c_.timeline, ts, nextTicks_);
    const std::int64_t frameFirst = f.first, frameLast = f.last, viewFirst = f.viewFirst, viewLast = f.viewLast;
    cache.describeNext(c_, size, *f.theme, ratio, first, last, n + 1, dataLast, nextTicks_);
    if (!cache.nextIsComplete()) {
        f.first = f.viewFirst = first;
        f.last = f.viewLast = dataLast;
        keepSlots(c_, f, first, dataLast);
        QPainter q(&cache.nextImage());
        f.canvas = &q;
        if (nextCost_.size() != c_.panes.size()) nextCost_.assign(c_.panes.size(), 0);
        int job = cache.nextJob();
        bool painted = false;
        // The time is checked between jobs, not within them, so a frame can overrun its budget by
        // the job it has begun.
        while (watch_.nsecsElapsed() < budgetNs) {
            const std::size_t pi = cache.nextPane();
            if (job >= 2 && pi >= c_.panes.size()) break;
            q.save();
            q.setRenderHint(QPainter::Antialiasing, false);
            if (job == 0) {
                q.fillRect(QRectF(QPointF(0, 0), size), QColor::fromRgba(f.theme->background));
                ++job;
            } else if (job == 1) {
                paintTimeAxis(q, size, nextTicks_);
                ++job;
            } else {
                BqChartPane& pane = *c_.panes[pi];
                const QRectF plot = pane.plotRect;
                // Progress in pixels from the plot's left edge, held by the cache, so that a pane
                // half painted in one frame goes on from there in the next.
                double& x0 = cache.nextProgress(pi);
                // reach: the furthest any series' bar draws, at most what a newest-bar paint allows for
                double reach = 0;
                bool local = true;
                for (BqChartSeries* s : pane.series)
                    if (s->visible) {
                        reach = std::max(reach, s->reach(f));
                        local = local && s->paintsLocally();
                    }
                reach = std::min(reach, kReach);
                if (!local) {
                    // painted whole when its bar comes anyway
                    cache.nextPaneDone(pi, 0);
                } else if (x0 >= plot.width()) {
                    // The labels follow as a job of their own once the last strip has reached the
                    // plot's right edge.
                    cache.nextPaneDone(pi, paintPriceLabels(q, pane, size.width()));
                } else {
                    // one strip of the plot, from a whole device pixel to the
                    // next, as wide as what is left of this frame's budget (at
                    // most a millisecond) allows at the pane's cost a pixel,
                    // and none once this frame painted one and no more fits.
                    // Painted here, not on the pool: strips at once would each
                    // paint their series' reach again and wait for the slowest
                    // thread, and a pixel of a dense pane can cost tens of
                    // microseconds when its bars are not in the caches.
                    const double left = std::min(1e6, static_cast<double>(budgetNs - watch_.nsecsElapsed()));
                    // The cost is per pixel with the reach on both sides counted in, so the reach
                    // is taken off again. With 400000 ns left, 1000 ns a pixel and a reach of 20,
                    // the strip may be 400 - 40 = 360 wide. A pane without a measured cost starts
                    // with kFirstStrip.
                    const double fit = nextCost_[pi] > 0 ? left / nextCost_[pi] - 2 * reach : kFirstStrip;
                    // The first strip of a frame is painted however small the fit, so a costly
                    // pane still gets on by at least one strip a frame. Leaving the loop here
                    // skips the restore at its end, hence the one below.
                    if (nextStrip <= 0 && fit < kNarrowestStrip && painted) {
                        q.restore();
                        break;
                    }
                    const double wide = nextStrip > 0 ? nextStrip : std::max(fit, kNarrowestStrip);
                    double xb = std::floor((x0 + wide) * ratio) / ratio;
                    // Rounding down can give back x0; at least one device pixel is taken, or the
                    // loop would stand still.
                    if (xb <= x0) xb = x0 + 1 / ratio;
                    // A rest narrower than kNarrowestStrip is joined to this strip instead of
                    // costing another one with its full reach. With a fixed nextStrip the rest is
                    // not joined.
                    if (xb >= plot.width() - (nextStrip > 0 ? 0 : kNarrowestStrip)) xb = plot.width();
                    const QRectF strip(QPointF(plot.left() + x0, plot.top()),
                                       QPointF(xb >= plot.width() ? plot.right() : plot.left() + xb, plot.bottom()));
                    QElapsedTimer took;
                    took.start();
                    q.setClipRect(strip);
                    q.fillRect(strip, QColor::fromRgba(f.theme->background));
                    paintPlot(q, f, priceTicks_, dashes_, pane, nextTicks_, barsFrom(f, x0, reach), barsTo(f, xb, reach),
                              true);
                    // the cost of a pixel, which sizes the next strips: a dearer
                    // one counts at once, a cheaper one by half
                    const double per = static_cast<double>(took.nsecsElapsed()) / (xb - x0 + 2 * reach);
                    // From a cost of 800, a measured 1200 counts as 1200, while a measured 400
                    // lowers it to 600.
                    nextCost_[pi] = per > nextCost_[pi] ? per : 0.5 * (nextCost_[pi] + per);
                    painted = true;
                    x0 = xb;
                }
            }
            q.restore();
        }
        cache.nextDone(job);
    }
    f.first = frameFirst;
    f.last = frameLast;
    f.viewFirst = viewFirst;
    f.viewLast = viewLast;
    // Puts back the view this frame was painted with.
    ts = saved;
    // The moving parts and the crosshair go on reading prices through these scales after this
    // frame, so they must match the picture on show, not the one being prepared.
    for (std::size_t pi = 0; pi < c_.panes.size(); ++pi) {
        BqPriceScale& s = *c_.panes[pi]->priceScale;
        s.lo = fits[pi].lo;
        s.hi = fits[pi].hi;
        s.base = fits[pi].base;
    }
}

// Draws what lies over the still picture: last-price lines and tags, the axis and pane borders,
// and the controller's layers. It paints on p and not on the kept image, so it has to run in full
// for each frame. Returns the widest tag, or 0.
double BqRenderer::paintMoving(QPainter& p, QSizeF size, double ratio) {
    BqFrame& f = *frame_;
    const BqChartTheme& theme = *f.theme;
    f.canvas = &p;
    const double W = size.width();
    const double dp = 1 / ratio;
    auto snap = [&](double v) { return roundHalfAway(v * ratio) / ratio; };
    double widest = 0;
    p.save();
    for (std::size_t pi = 0; pi < c_.panes.size(); ++pi) {
        BqChartPane& pane = *c_.panes[pi];
        const QRectF plot = pane.plotRect;
        f.plot = plot;
        f.price = pane.priceScale;
        const BqPriceScale& ps = *pane.priceScale;
        const QRectF axisRect(QPointF(plot.right(), pane.paneRect.top()), QPointF(W, pane.paneRect.bottom()));
        for (BqChartSeries* s : pane.series) {
            if (!s->visible) continue;
            const bool candles = dynamic_cast<BqCandles*>(s) != nullptr;
            // Of the series, candles and baselines get a tag, and candles a dashed line as well.
            if (!candles && !dynamic_cast<BqBaseline*>(s)) continue;
            const double lv = s->lastValue();
            if (!std::isfinite(lv)) continue;
            const double y = plot.top() + ps.yOf(lv);
            if (y < plot.top() || y > plot.bottom()) continue;
            const QRgb col = s->lastColor(f);
            if (candles) {
                p.save();
                p.setClipRect(plot);
                p.setRenderHint(QPainter::Antialiasing, false);
                p.setPen(QPen(QColor::fromRgba(withAlpha(col, 0.55)), 1));
                hline(p, dashes_, true, plot.left(), plot.right(), snap(y) + 0.5);
                p.restore();
            }
            const QString text = formatPrice(lv, s->decimals.value_or(c_.decimals));
            // Labels are cleared before the tag is drawn, with the same text and y, or the
            // clearing would wipe the tag. With a cache this happens on the copy alone: the kept
            // image still has the labels, and they come back once the tag has moved on.
            clearLabelsUnder(p, pane, axisRect, tagBox(axisRect, text, y));
            widest = std::max(widest, tag(p, axisRect, text, col, y));
        }
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRectF(plot.right(), pane.paneRect.top(), dp, pane.paneRect.height()), QColor::fromRgba(theme.line));
        if (pi + 1 < c_.panes.size())
            p.fillRect(QRectF(0, pane.paneRect.bottom() - dp, W, dp), QColor::fromRgba(theme.line));
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    // Layers come last, in their list order, and can cover tags and borders.
    for (BqChartLayer* l : c_.layers) l->paint(c_, p, size);
    p.restore();
    return widest;
}

// Draws legends, then the crosshair and its labels, then the tooltip, so that later ones cover
// earlier ones. An empty timeline draws nothing, as there is no bar to read.
void BqRenderer::paintOverlay(QPainter& p, QSizeF size, const BqChartTheme& theme) {
    BqFrame& f = frame(theme);
    f.canvas = &p;
    f.time = &c_.timeScale;
    const std::int64_t n = c_.timeline->length();
    if (n == 0) return;
    p.save();
    const BqCrosshair& ch = c_.crosshair;
    // Legends show the bar under the crosshair, or the newest one while no crosshair is visible.
    const std::int64_t B = ch.visible() ? ch.index : n - 1;
    const TextStyle& ll = styles_->legendLabel;
    for (const auto& pp : c_.panes) {
        BqChartPane& pane = *pp;
        f.plot = pane.plotRect;
        f.price = pane.priceScale;
        // A pane lower than 260 puts its series one after another on a single row; a higher one
        // gives each a row, 16 apart.
        const bool compact = pane.paneRect.height() < 260;
        const double x0 = f.plot.left() + 8;
        double y = pane.paneRect.top() + 6, x = x0;
        row_.clear();
        bool firstSeries = true, any = false, ended = false;
        // Texts are queued, not drawn, because the background behind the row must be painted first
        // and its width is known only at the end. row_ keeps pointers to the layouts, so texts_
        // must not drop them before drawRow.
        auto place = [&](const TextLayout& l, double& xx, double gap) {
            row_.push_back(Placed{&l, xx});
            xx += l.width() + gap;
        };
        auto drawRow = [&](double right, bool clip) {
            QPainterPath bg;
            bg.addRoundedRect(QRectF(QPointF(x0 - 4, y - 1.5), QPointF(right, y + 14.5)), 3, 3);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.fillPath(bg, QColor::fromRgba(withAlpha(theme.background, 0.72)));
            if (clip) {
                p.save();
                p.setClipRect(QRectF(QPointF(f.plot.left(), pane.paneRect.top()),
                                     QPointF(f.plot.right() - 4, pane.paneRect.bottom())));
            }
            for (const Placed& pl : row_) pl.layout->paint(p, QPointF(roundHalfAway(pl.x), roundHalfAway(y)));
            if (clip) p.restore();
            row_.clear();
        };
        for (BqChartSeries* s : pane.series) {
            if (ended) break;
            if (!s->visible) continue;
            // The count is a shared variable beside items_, set to 0 first so that a series that
            // reports nothing does not inherit the last one's count. Entries of items_ beyond the
            // count may be left over from another series.
            bq_charts::legendCount = 0;
            s->legend(B, f, items_);
            const int count = bq_charts::legendCount;
            const bool isFirst = firstSeries;
            firstSeries = false;
            // A first series without items still gets a row if the pane has a title, so that the
            // title is shown.
            if (count == 0 && !(isFirst && !pane.title.isEmpty())) continue;
            if (!compact) x = x0;
            else if (!isFirst && any) x += 6;
            const bool candles = dynamic_cast<BqCandles*>(s) != nullptr;
            const bool titled = isFirst && !pane.title.isEmpty();
            if (titled) place(texts_.get(pane.title, styles_->legendTitle), x, 8);
            else if (!candles && !s->name.isEmpty()) place(texts_.get(s->name, ll), x, 8);
            if (titled && !candles && !s->name.isEmpty() && s->name != pane.title) place(texts_.get(s->name, ll), x, 6);
            for (int i = 0; i < count; ++i) {
                const BqLegendItem& it = items_[static_cast<std::size_t>(i)];
                // A single item whose label repeats the series name or the pane title shows its
                // value alone.
                if (!it.label.isEmpty() && (count > 1 || (it.label != s->name && it.label != pane.title)))
                    place(texts_.get(it.label, ll), x, 3);
                place(texts_.get(it.value, styles_->value(it.color)), x, 8);
                if (x > f.plot.right() - 40) break;
            }
            any = any || !row_.empty();
            if (!compact) {
                if (!row_.empty()) drawRow(x - 4, false);
                y += 16;
                // Stops the remaining series when the next row would not fit into the pane.
                if (y > pane.paneRect.bottom() - 16) ended = true;
            }
        }
        if (compact && !row_.empty()) drawRow(std::min(x - 4, f.plot.right() - 4), true);
    }
    if (ch.visible()) {
        const double x = f.snap(c_.timeScale.xOf(static_cast<double>(ch.index)));
        const double bottom = size.height() - 22;
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(QColor::fromRgba(theme.crosshair), 1));
        dashes_.clear();
        for (double yy = 0; yy < bottom; yy += 6)
            dashes_.emplace_back(QPointF(x + 0.5, yy), QPointF(x + 0.5, std::min(yy + 3, bottom)));
        p.drawLines(dashes_.data(), static_cast<int>(dashes_.size()));
        // Without a valid pane or a finite y, the vertical line and the time label are still
        // drawn, but no price line or tag.
        if (ch.pane >= 0 && ch.pane < static_cast<int>(c_.panes.size()) && std::isfinite(ch.y)) {
            BqChartPane& pane = *c_.panes[static_cast<std::size_t>(ch.pane)];
            p.setPen(QPen(QColor::fromRgba(theme.crosshair), 1));
            hline(p, dashes_, true, 0, pane.plotRect.right(), f.snap(ch.y) + 0.5, 3, 6);
            const double v = pane.priceScale->valueAt(ch.y - pane.paneRect.top());
            tag(p, QRectF(QPointF(pane.plotRect.right(), pane.paneRect.top()), QPointF(size.width(), pane.paneRect.bottom())),
                formatPrice(v, c_.decimals), theme.crosshairLabel, ch.y);
        }
        const bool intra = intraday();
        const TextLayout& l =
            texts_.get(bq_charts::timeLabelFull(c_.timeline->local(ch.index), intra), styles_->crossTime);
        const double w = l.width() + 14;
        // Keeps the time label within the scale: at x 20 and a width of 120 it would start at
        // -39.5 and is moved to 0. The inner max stops the upper limit from going negative when
        // the label is wider than the scale.
        const double left = bq_charts::clampPinned(x + 0.5 - w / 2, 0, std::max(c_.timeScale.width - w, 0.0));
        QPainterPath r;
        r.addRoundedRect(QRectF(QPointF(left, bottom + 1), QPointF(left + w, bottom + 21)), 2, 2);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.fillPath(r, QColor::fromRgba(theme.crosshairLabel));
        l.paint(p, QPointF(left + 7, roundHalfAway(bottom + (22 - l.height()) / 2)));
        // A crosshair moved by keyboard shows no tooltip.
        if (!ch.byKeyboard && ch.pane >= 0) tooltip(p, size);
    }
    p.restore();
}

// Works in two passes: the first collects the layouts of all rows and the widest label and value,
// the second places the box and draws. The box size depends on each row, so nothing can be painted
// during the first.
void BqRenderer::tooltip(QPainter& p, QSizeF size) {
    BqFrame& f = *frame_;
    const BqCrosshair& ch = c_.crosshair;
    struct Row {
        const TextLayout* label;
        const TextLayout* value;
    };
    // Kept between calls for its memory alone. The pointers in it belong to the last call and may
    // be stale, hence the clear before anything else.
    static thread_local std::vector<Row> rows;
    rows.clear();
    double labelW = 0, valueW = 0;
    for (const auto& pp : c_.panes) {
        f.plot = pp->plotRect;
        f.price = pp->priceScale;
        for (BqChartSeries* s : pp->series) {
            if (!s->visible) continue;
            bq_charts::legendCount = 0;
            s->legend(ch.index, f, items_);
            const int count = bq_charts::legendCount;
            const bool candles = dynamic_cast<BqCandles*>(s) != nullptr;
            for (int i = 0; i < count; ++i) {
                const BqLegendItem& it = items_[static_cast<std::size_t>(i)];
                QString label = it.label;
                // The sole item of a series that is not candles goes by the series name, since the
                // tooltip has no separate place for it. An item without a label keeps its empty
                // one, except for candles.
                if (!label.isEmpty() && !candles && count <= 1) label = s->name;
                if (label.isEmpty() && candles) label = QStringLiteral("Change");
                const TextLayout& lt = texts_.get(label, styles_->tipLabel);
                const TextLayout& vt = texts_.get(it.value, styles_->value(it.color));
                labelW = std::max(labelW, lt.width());
                valueW = std::max(valueW, vt.width());
                rows.push_back(Row{&lt, &vt});
            }
        }
    }
    if (rows.empty()) return;
    const TextLayout& header =
        texts_.get(bq_charts::timeLabelFull(c_.timeline->local(ch.index), intraday()), styles_->tipHeader);
    const double W = std::max(header.width(), labelW + 12 + valueW) + 16;
    // The sum is 8 above and below, 4 under the header and 15 a row: a header of 14 with 5 rows
    // gives 14 + 16 + 4 + 75 = 109. The drawing below uses the same steps.
    const double H = header.height() + 16 + 4 + 15.0 * static_cast<double>(rows.size());
    const double px = ch.position.x(), py = ch.position.y();
    double left = px + 16;
    // Moves to the pointer's other side when the right one is too narrow. At width 600, pointer
    // 500 and a box of 150, 516 + 150 passes 596, so the box starts at 334. The final limit of 4
    // wins if neither side has room, and the box may then cover the pointer.
    if (left + W > c_.timeScale.width - 4) left = px - 16 - W;
    double top = py + 16;
    if (top + H > size.height() - 22 - 4) top = std::max(py - 16 - H, 4.0);
    left = std::max(left, 4.0);
    tooltipChrome(p, QRectF(left, top, W, H));
    header.paint(p, QPointF(left + 8, top + 8));
    double y = top + 8 + header.height() + 4;
    for (const Row& r : rows) {
        r.label->paint(p, QPointF(left + 8, y));
        r.value->paint(p, QPointF(roundHalfAway(left + W - 8 - r.value->width()), roundHalfAway(y)));
        y += 15;
    }
}

// Draws the tooltip's shadow, body and border, by way of an image that is kept while the box looks
// the same. The image does not depend on where the box stands, so moving the pointer by whole
// device pixels costs one copy and no path filling.
void BqRenderer::tooltipChrome(QPainter& p, QRectF box) {
    const BqChartTheme& theme = *frame_->theme;
    const QTransform t = p.deviceTransform();
    const double scale = t.m11();
    auto paintChrome = [&](QPainter& q, QRectF b) {
        q.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath body;
        body.addRoundedRect(b, 4, 4);
        QPainterPath shadow;
        shadow.addRoundedRect(b.translated(0, 2), 4, 4);
        q.fillPath(shadow, QColor::fromRgba(withAlpha(theme.tokens->shadow.rgba(), theme.isDark ? 0.5 : 0.12)));
        q.fillPath(body, QColor::fromRgba(theme.tooltip));
        QPainterPath border;
        border.addRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
        q.strokePath(border, QPen(QColor::fromRgba(theme.tooltipBorder), 1));
    };
    // The image fits a transform that only moves and scales evenly by a positive factor. Under
    // rotation, shear, mirroring or uneven scaling the box is painted directly.
    if (t.type() > QTransform::TxScale || t.m11() != t.m22() || !(scale > 0)) {
        paintChrome(p, box);
        return;
    }
    // the box's corner in device pixels, split into a whole pixel and a phase
    const QPointF dev = t.map(box.topLeft());
    const QPointF whole(std::floor(dev.x()), std::floor(dev.y()));
    // At scale 1.5 and no offset, a left edge of 10.3 lies at 15.45, split into 15 and 0.45. The
    // phase is part of the key because it changes how the edges are smoothed.
    const QPointF phase = dev - whole;
    if (chrome_.image.isNull() || chrome_.size != box.size() || chrome_.phase != phase || chrome_.scale != scale ||
        chrome_.theme != &theme) {
        // Leaves room for the shadow, which lies 2 lower than the box, for the phase of up to a
        // pixel, and for smoothed edges.
        const QSize px(static_cast<int>(std::ceil((box.width() + 2) * scale + 2)),
                       static_cast<int>(std::ceil((box.height() + 4) * scale + 2)));
        if (chrome_.image.size() != px) chrome_.image = QImage(px, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels and a reused one still holds the last box, and both
        // would show through the rounded corners.
        chrome_.image.fill(Qt::transparent);
        QPainter q(&chrome_.image);
        q.translate(phase);
        q.scale(scale, scale);
        paintChrome(q, QRectF(QPointF(0, 0), box.size()));
        chrome_.size = box.size();
        chrome_.phase = phase;
        chrome_.scale = scale;
        chrome_.theme = &theme;
    }
    chrome_.image.setDevicePixelRatio(scale);  // drawn one image pixel to one device pixel
    // The whole device pixel is mapped back to logical coordinates, because the painter will apply
    // its transform to the position again.
    p.drawImage(t.inverted().map(whole), chrome_.image);
}
