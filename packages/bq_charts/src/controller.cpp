/*
 * Holds the state of one chart and turns each change into new geometry and repaint requests.
 * Adding, moving or removing panes and series ends in structure(), which lays out again once a
 * size is known, tells the structural listeners and repaints. Navigation moves the time scale,
 * then settles its limits and its follow flag before the repaint. News from the timeline and the
 * series arrives through two callbacks kept as members. Hit tests, dragging and snapshots rest on
 * the rectangles and size stored by layout(), so that has to run first.
 */
#include <bq_charts/controller.h>

#include <bq_charts/render.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <stdexcept>

using bq_charts::roundHalfAway;

QString toString(BqPointerPhase p) {
    // The enumerator's value is the index, so the order must match BqPointerPhase: up is 3 and
    // gives "BqPointerPhase.up".
    static const char* names[] = {"hover", "down", "move", "up", "doubleTap"};
    return QStringLiteral("BqPointerPhase.") + QString::fromLatin1(names[static_cast<int>(p)]);
}

// The samples form a ring: next wraps from 239 to 0 and the oldest sample is overwritten, while
// count goes on growing.
void BqChartStats::add(double d) {
    samples[static_cast<std::size_t>(next)] = d;
    next = (next + 1) % 240;
    ++count;
}

void BqChartStats::reset() {
    count = 0;
    next = 0;
    samples.fill(0.0);
    reallocBaseline = bufferReallocations;
}

// Nearest rank on a sorted copy, so the ring keeps its own order. p is a fraction: with 5 samples
// and p = 0.95, 4 * 0.95 = 3.8 rounds to rank 4, the largest. Without samples the result is 0.
double BqChartStats::percentile(double p) const {
    const auto m = static_cast<std::size_t>(std::min<std::int64_t>(count, 240));
    if (m == 0) return 0;
    std::array<double, 240> copy = samples;
    // Until the ring is full, the samples lie in the first m slots; the zeros behind them must
    // stay out of the sort.
    std::sort(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(m));
    const auto idx = static_cast<std::size_t>(roundHalfAway(static_cast<double>(m - 1) * p));
    return copy[std::min(idx, m - 1)];
}

void BqChartPane::addSeries(BqChartSeries& s) {
    // A negative slot means no fixed colour, and the position in the pane decides. The size is
    // read before the push, so the first series gets 0.
    s.colorIndex = s.paletteSlot >= 0 ? s.paletteSlot : static_cast<std::int64_t>(series.size());
    series.push_back(&s);
    s.subscribe(controller->dataCallback(), controller);
    controller->structure();
}

void BqChartPane::remove(BqChartSeries& s) {
    auto it = std::find(series.begin(), series.end(), &s);
    // A series this pane does not hold keeps its subscription, as another pane may be showing it.
    if (it == series.end()) return;
    series.erase(it);
    s.unsubscribe();
    controller->structure();
}

BqPriceLine& BqChartPane::addLine(BqPriceLine& line) {
    lines.push_back(&line);
    controller->structure();
    return line;
}

void BqChartPane::clear() {
    while (!series.empty()) remove(*series.front());
    lines.clear();
}

BqChartController::BqChartController(BqTimeline& tl, BqChartOptions o)
    : timeline(&tl), decimals(o.decimals), wheelZoom(o.wheelZoom), theme(&BqChartTheme::darkSet()) {
    // Listeners are removed by the identity of the callback object, so both are kept for dispose()
    // and for the series.
    onTimeline_ = bqCallback([this] { onTimeline(); });
    onData_ = bqCallback([this] { dataRepaint(); });
    timeline->addListener(onTimeline_);
    lastLength = timeline->length();
}

BqChartController::~BqChartController() { dispose(); }

BqRenderer& BqChartController::renderer() {
    if (!renderer_) renderer_ = std::make_unique<BqRenderer>(*this);
    return *renderer_;
}

// The panes are held by unique_ptr, so the returned reference survives growth and reordering of
// the vector and ends with removePane().
BqChartPane& BqChartController::addPane(BqPriceScale& scale, QString title, BqPaneOptions o) {
    panes.push_back(std::make_unique<BqChartPane>(*this, scale, std::move(title), o.id, o.minHeight, o.weight));
    BqChartPane& p = *panes.back();
    structure();
    return p;
}

void BqChartController::removePane(BqChartPane& pane) {
    auto it = std::find_if(panes.begin(), panes.end(), [&](const auto& p) { return p.get() == &pane; });
    if (it == panes.end()) return;
    // Must come before the erase, which destroys the pane: the series are unsubscribed while it
    // still exists.
    pane.clear();
    panes.erase(it);
    structure();
}

void BqChartController::movePane(BqChartPane& pane, std::size_t index) {
    auto it = std::find_if(panes.begin(), panes.end(), [&](const auto& p) { return p.get() == &pane; });
    if (it == panes.end()) return;
    // Keeps the pane alive while its slot is erased.
    std::unique_ptr<BqChartPane> held = std::move(*it);
    panes.erase(it);
    // Clamped after the erase, so the index counts places among the other panes: with three panes,
    // 5 becomes 2, the last place.
    index = std::min(index, panes.size());
    panes.insert(panes.begin() + static_cast<std::ptrdiff_t>(index), std::move(held));
    structure();
}

BqChartPane* BqChartController::paneById(const QString& id) const {
    for (const auto& p : panes)
        if (p->id == id) return p.get();
    return nullptr;
}

void BqChartController::seriesGone(BqChartSeries& s) {
    bool shown = false;
    for (const auto& p : panes) {
        // Drops every entry of the series, repeated ones too. The address is only compared, so
        // unsubscribe() is not called here as it is in remove().
        const auto it = std::remove(p->series.begin(), p->series.end(), &s);
        shown = shown || it != p->series.end();
        p->series.erase(it, p->series.end());
    }
    if (shown) structure();
}

// Only a pointer is kept, and dispose() calls detach() through it, so the layer must live until
// then.
void BqChartController::addLayer(BqChartLayer& layer) {
    layers.push_back(&layer);
    layer.attach(*this);
    repaint();
}

void BqChartController::layout(QSizeF s) {
    const bool wasFitted = fitted;
    size = s;
    const double H = s.height() - 22;
    const std::int64_t n = timeline->length();
    const double oldWidth = timeScale.width;
    // Never below 1, even when the view is narrower than the price axis; a width of 1 also holds
    // back the first fit below.
    timeScale.width = std::max(1.0, s.width() - priceAxisWidth);
    if (timeScale.width != oldWidth) timeScale.onWidth(n);
    double total = 0.0;
    for (const auto& p : panes) total += p->weight;
    const double t = total == 0 ? 1 : total;
    double top = 0;
    for (std::size_t i = 0; i < panes.size(); ++i) {
        BqChartPane& p = *panes[i];
        // The last pane takes what is left, so rounding leaves no gap at the bottom: three equal
        // panes in a height of 100 get 33, 33 and 34.
        const double h = i + 1 == panes.size() ? H - top : roundHalfAway(p.weight * H / t);
        p.paneRect = QRectF(QPointF(0, top), QPointF(s.width(), top + h));
        p.plotRect = QRectF(QPointF(0, top), QPointF(timeScale.width, top + h));
        p.priceScale->height = h;
        top += h;
    }
    // The first fit waits for both bars and a usable width. Later layouts keep the range the user
    // has chosen.
    if (!wasFitted && n > 0 && timeScale.width > 1) {
        if (!initialBars) timeScale.fit(n);
        else timeScale.showLast(n, *initialBars);
        fitted = true;
    }
    timeScale.clamp(n);
}

void BqChartController::repaint() {
    if (disposed_) return;
    ++revision_;
    baseSignal.notify();
    overlaySignal.notify();
}

// The revision stays as it was, which tells a change of data from the changes announced by
// repaint().
void BqChartController::dataRepaint() {
    if (disposed_) return;
    baseSignal.notify();
    overlaySignal.notify();
}

void BqChartController::reset() {
    const std::int64_t n = timeline->length();
    if (!initialBars) timeScale.fit(n);
    else timeScale.showLast(n, *initialBars);
    for (const auto& p : panes) p->priceScale->autoScale = true;
    repaint();
}

// Following means the right edge is at most half a bar short of the latest position: with 100 bars
// and an offset of 5 that position is 104, so 103.5 still follows.
void BqChartController::recomputeFollow() {
    timeScale.follow =
        timeScale.rightEdge >= static_cast<double>(timeline->length()) - 1 + timeScale.rightOffset - 0.5;
}

void BqChartController::navigationTail() {
    timeScale.clamp(timeline->length());
    recomputeFollow();
    repaint();
}

void BqChartController::goFirst() {
    // The view spans width / spacing bars. At width 600 and spacing 6 the edge becomes 99, which
    // puts bar 0 at x = 6, one spacing inside the left border.
    timeScale.rightEdge = timeScale.width / timeScale.spacing - 1;
    navigationTail();
}

void BqChartController::goLatest() {
    timeScale.rightEdge = static_cast<double>(timeline->length()) - 1 + timeScale.rightOffset;
    timeScale.follow = true;
    repaint();
}

void BqChartController::pan(double dx) {
    timeScale.pan(dx);
    navigationTail();
}

void BqChartController::zoom(double factor, double anchorX) {
    timeScale.zoom(factor, anchorX);
    navigationTail();
}

// The bottom is exclusive, so a y on a shared border belongs to the lower pane.
int BqChartController::paneAt(double y) const {
    for (std::size_t i = 0; i < panes.size(); ++i)
        if (panes[i]->paneRect.top() <= y && y < panes[i]->paneRect.bottom()) return static_cast<int>(i);
    return -1;
}

void BqChartController::setCrosshair(QPointF p) {
    const std::int64_t n = timeline->length();
    if (n == 0 || p.x() > timeScale.width) {
        clearCrosshair();
        return;
    }
    // Inverse of the x computed in stepCrosshair(): with right edge 104, width 600 and spacing 6,
    // x = 570 lies 5 bars back, at 99. The clamp then maps the blank space on either side to the
    // nearest bar.
    const double idx = roundHalfAway(timeScale.rightEdge - (timeScale.width - p.x()) / timeScale.spacing);
    crosshair.index = static_cast<std::int64_t>(bq_charts::clampPinned(idx, 0, static_cast<double>(n - 1)));
    crosshair.y = p.y();
    crosshair.pane = paneAt(p.y());
    crosshair.position = p;
    crosshair.byKeyboard = false;
    overlaySignal.notify();
}

void BqChartController::clearCrosshair() {
    if (!crosshair.visible()) return;
    crosshair.hide();
    overlaySignal.notify();
}

void BqChartController::stepCrosshair(std::int64_t delta) {
    const std::int64_t n = timeline->length();
    if (n == 0) return;
    // The first step only shows the crosshair, at the end of the visible range; delta counts from
    // the second step on.
    if (!crosshair.visible()) crosshair.index = std::clamp<std::int64_t>(timeScale.visible(n).second, 0, n - 1);
    else crosshair.index = std::clamp<std::int64_t>(crosshair.index + delta, 0, n - 1);
    crosshair.byKeyboard = true;
    crosshair.pane = panes.empty() ? -1 : 0;
    // The keyboard picks a bar but no height.
    crosshair.y = std::numeric_limits<double>::quiet_NaN();
    const double x = timeScale.width - (timeScale.rightEdge - static_cast<double>(crosshair.index)) * timeScale.spacing;
    // Aims two spacings inside the border: at spacing 6, x = -12 pans by 24, to 12.
    if (x < 0) timeScale.pan(-x + 2 * timeScale.spacing);
    else if (x > timeScale.width) timeScale.pan(timeScale.width - x - 2 * timeScale.spacing);
    timeScale.clamp(n);
    repaint();
}

void BqChartController::setScaleMode(BqScaleMode mode, BqChartPane* pane) {
    if (!pane) {
        if (panes.empty()) return;
        pane = panes.front().get();
    }
    pane->priceScale->mode = mode;
    pane->priceScale->autoScale = true;
    repaint();
}

// The corner right of the plot and below the panes belongs to neither axis.
bool BqChartController::inPriceAxis(QPointF p) const {
    return p.x() >= timeScale.width && p.y() < size.height() - 22;
}

bool BqChartController::inTimeAxis(QPointF p) const {
    return p.y() >= size.height() - 22 && p.x() < timeScale.width;
}

// The result i names the border between panes i - 1 and i, as dragSeparator() expects; the top of
// pane 0 is no separator.
int BqChartController::separatorAt(double y, double slop) const {
    for (std::size_t i = 1; i < panes.size(); ++i)
        if (std::fabs(panes[i]->paneRect.top() - y) <= slop) return static_cast<int>(i);
    return -1;
}

void BqChartController::dragSeparator(int index, double dy) {
    if (index < 1 || index > static_cast<int>(panes.size()) - 1) return;
    BqChartPane& upper = *panes[static_cast<std::size_t>(index - 1)];
    BqChartPane& lower = *panes[static_cast<std::size_t>(index)];
    const double hu = upper.paneRect.height(), hl = lower.paneRect.height();
    // A drag that would push either pane below its minimum is refused whole, not cut to the limit.
    if (hu + dy < upper.minHeight || hl - dy < lower.minHeight) return;
    const double g = upper.weight + lower.weight;
    // The sum of the two weights stays the same, so the other panes keep their share: weights 2
    // and 1 at heights 200 and 100, dragged by 30, become 2.3 and 0.7.
    upper.weight = (hu + dy) * g / (hu + hl);
    lower.weight = g * (hl - dy) / (hu + hl);
    layout(size);
    repaint();
}

QByteArray BqChartController::snapshotPng(const BqChartTheme& th) {
    if (!(size.width() > 0 && size.height() > 0)) throw std::logic_error("the chart has not been laid out");
    QImage img(static_cast<int>(std::ceil(size.width() * 2)), static_cast<int>(std::ceil(size.height() * 2)),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter p(&img);
        p.scale(2, 2);
        renderer().paintBase(p, size, th, 2);
        renderer().paintOverlay(p, size, th);
    }
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

void BqChartController::structure() {
    // Runs before the listeners, so they read rectangles that match the new structure.
    if (size.width() > 0 && size.height() > 0) layout(size);
    listeners.changed();
    repaint();
}

void BqChartController::onTimeline() {
    const std::int64_t a = timeline->length();
    if (a > lastLength) {
        timeScale.onAppend(a);
        // A keyboard crosshair on the last bar moves along with it: when 100 bars become 102,
        // index 99 becomes 101. One placed by pointer stays on its bar.
        if (crosshair.byKeyboard && crosshair.index == lastLength - 1) crosshair.index = a - 1;
    }
    // Lets the next layout choose the range afresh for the smaller set.
    if (a < lastLength) fitted = false;
    // Bars that came are data: the kept picture follows them by their
    // versions. Fewer bars are another set.
    const bool shrank = a < lastLength;
    lastLength = a;
    if (shrank) repaint();
    else dataRepaint();
}

void BqChartController::dispose() {
    if (disposed_) return;
    // Set first, so a repaint asked for while series and layers let go does nothing.
    disposed_ = true;
    timeline->removeListener(onTimeline_);
    for (const auto& p : panes)
        for (BqChartSeries* s : p->series) s->unsubscribe();
    for (BqChartLayer* l : layers) l->detach();
    renderer_.reset();
}
