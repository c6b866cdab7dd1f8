/*
 * Holds the interactive volatility studio: the state behind the view, the widget that paints it
 * and turns input into state changes, and a slot that keeps one such widget at a time. Input
 * handlers call StudioState, whose changed signal schedules a repaint, and paintEvent draws
 * everything from the state again. Painting and hit testing both derive their rectangles from
 * layoutFor, in logical coordinates, so they agree without a stored layout. The 3-D paint also
 * hands its projected points back to the state, which is why the hover search works on the frame
 * painted last.
 */
#include "studio_view.h"

#include <bq_design_system/colour.h>
#include <bq_design_system/ui_scale.h>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace bq::studio {

namespace {

QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// The expiry text of the term card's axis: days below 60, months below 540, else years.
QString termLabel(double x) {
    // x is the square root of the time in years, as termChart plots it, so squaring gives the time
    // back. At x = 0.5 that is 91.25 days, and 91.25 / 30.4 rounds to 3, shown as 3m.
    const double d = 365 * x * x;
    if (d < 60) return fixed(std::round(d), 0) + QLatin1Char('d');
    if (d < 540) return fixed(std::round(d / 30.4), 0) + QLatin1Char('m');
    return fixed(d / 365, 1) + QLatin1Char('y');
}

}  // namespace

// The key decides in StudioSlot::showStudio whether a studio is kept or rebuilt, so whatever
// should force a new one has to be part of it. Dataset "demo", symbol "XYZ" and dark give
// demo/XYZ/true.
QString desktopStudioKey(const QString& dataset, const QString& symbol, bool dark) {
    return dataset + QLatin1Char('/') + symbol + QLatin1Char('/') + flag(dark);
}

// The slice count is part of the key, so a market that gains or loses a slice gets a new studio
// and with it a new fit. "XYZ" in light with 8 slices gives XYZ_false_8.
QString consoleStudioKey(const QString& symbol, bool dark, int slices) {
    return symbol + QLatin1Char('_') + flag(dark) + QLatin1Char('_') + QString::number(slices);
}

// ---- state -------------------------------------------------------------------

StudioState::StudioState(Market market, bool dark, const StudioParams& params, QObject* parent)
    : QObject(parent), market_(std::move(market)),
      fit_(market_.fitted ? *market_.fitted : fitSsvi(market_.slices)), field_(surfaceField(market_, fit_)),
      dark_(dark) {
    if (auto v = params.find(QStringLiteral("view")); v != params.end()) heatmap_ = v->second == QStringLiteral("heatmap");
    // An overlay name that greekNamed does not know leaves the default Greek in place. For the
    // view, anything other than "heatmap" means the 3-D view.
    if (auto o = params.find(QStringLiteral("overlay")); o != params.end())
        if (auto g = greekNamed(o->second)) greek_ = *g;
    // The row nearest three weeks among the rows that carry a slice.
    double bestDistance = std::numeric_limits<double>::infinity();
    // Times are in years, so three weeks is 21 / 365, about 0.058. The strict comparison keeps the
    // first of two rows that are equally near, and when no row has a slice row_ keeps its initial
    // value.
    for (int r = 0; r < kRows; ++r) {
        if (!field_.rowSlices[static_cast<std::size_t>(r)]) continue;
        const double d = std::abs(field_.rowT[static_cast<std::size_t>(r)] - 21 / 365.0);
        if (d < bestDistance) {
            bestDistance = d;
            row_ = r;
        }
    }
}

// Mouse moves arrive far more often than the grid point under them changes, so an unchanged hover
// returns without a repaint.
void StudioState::setHover(std::optional<GridPoint> hover) {
    if (hover == hover_) return;
    hover_ = hover;
    emit changed();
}

// Finds the grid point under a position given relative to the canvas, in logical pixels. It
// searches the points of the last 3-D paint and does nothing before there has been one. When no
// point is near enough the hover is cleared.
void StudioState::hover3d(QPointF point) {
    if (!projected_) return;
    const std::vector<float>& p = *projected_;
    double best = 1e9;
    std::optional<GridPoint> found;
    for (int at = 0; at < kPoints; ++at) {
        const double dx = p[static_cast<std::size_t>(3 * at)] - point.x();
        const double dy = p[static_cast<std::size_t>(3 * at + 1)] - point.y();
        const double d2 = dx * dx + dy * dy;
        // The reach is 22 pixels, as 22 * 22 = 484. The negated form also skips points whose
        // projection is NaN.
        if (!(d2 < 484)) continue;
        // Depth counts towards the score so that the front of the surface wins where it overlaps
        // the back. A point 10 pixels away at depth -1 scores 100 - 40 = 60 and beats one 6 pixels
        // away at depth 1 with 36 + 40 = 76.
        const double score = d2 + 40 * p[static_cast<std::size_t>(3 * at + 2)];
        if (score < best) {
            best = score;
            found = GridPoint{at / kCols, at % kCols};
        }
    }
    setHover(found);
}

void StudioState::hoverFlat(QPointF point, QSizeF size) {
    const QRectF P = HeatmapPainter::plot(size);
    if (point.x() < P.left() || point.x() > P.right() || point.y() < P.top() || point.y() > P.bottom()) {
        setHover(std::nullopt);
        return;
    }
    // Screen y grows downwards while row positions grow upwards, so the fraction is measured from
    // the bottom of the plot.
    const int row = field_.nearestRow((P.bottom() - point.y()) / (P.bottom() - P.top()));
    // Rounds to the nearest of 41 columns: 103 pixels into a plot 400 wide is 10.3, so column 10.
    // A plot without width gives 0 / 0, and that NaN is turned into column 0 before the cast to
    // int.
    const double c = std::round((point.x() - P.left()) / (P.right() - P.left()) * 40);
    const int column = std::isnan(c) ? 0 : static_cast<int>(std::clamp(c, 0.0, 40.0));
    setHover(GridPoint{row, column});
}

void StudioState::leave() { setHover(std::nullopt); }

// Makes the hovered row the selected one. Without a hover it does nothing, so a tap beside the
// surface keeps the selection.
void StudioState::select() {
    if (!hover_) return;
    row_ = hover_->first;
    emit changed();
}

// Must be called when a gesture begins: pinch() multiplies this stored zoom, not the current one.
void StudioState::startGesture() { startZoom_ = camera_.zoom; }

void StudioState::orbit(double dx, double dy) {
    camera_ = camera_.orbit(dx, dy);
    emit changed();
}

// scale is the total since startGesture, not the step since the last call. From a zoom of 1.5,
// scales of 1.2 and then 1.3 end at 1.95; multiplying the current zoom each time would give 2.34.
void StudioState::pinch(double scale) {
    camera_ = camera_.copyWith(std::nullopt, std::nullopt, startZoom_ * scale);
    emit changed();
}

void StudioState::wheel(double dy) {
    camera_ = camera_.wheel(dy);
    emit changed();
}

void StudioState::setHeatmap(bool heatmap) {
    heatmap_ = heatmap;
    emit changed();
}

// Unlike setHover this emits even when nothing was hovered.
void StudioState::clearHover() {
    hover_.reset();
    emit changed();
}

void StudioState::setGreek(Greek greek) {
    greek_ = greek;
    emit changed();
}

void StudioState::toggleContours() {
    contours_ = !contours_;
    emit changed();
}

// Puts back the camera alone; the Greek, the contours, the hover and the selected row stay as they
// are.
void StudioState::resetView() {
    camera_ = defaultCamera();
    emit changed();
}

void StudioState::toggleDark() {
    dark_ = !dark_;
    emit changed();
}

// The row index is clamped here and in readout(), so both describe the same row even if the point
// lies outside the grid.
QString StudioState::readoutTitle() const {
    const int r = std::clamp(readoutPoint().first, 0, kRows - 1);
    return field_.labels[static_cast<std::size_t>(r)];
}

std::vector<StudioState::ReadoutLine> StudioState::readout() const {
    const auto [row, column] = readoutPoint();
    const auto r = static_cast<std::size_t>(std::clamp(row, 0, kRows - 1));
    const auto c = static_cast<std::size_t>(std::clamp(column, 0, kCols - 1));
    // Columns are standard deviations from the forward, and sqrtTheta scales them to the row's
    // log-moneyness. A column at -1 in a row with sqrtTheta 0.1 gives k = -0.1 and K / F = e^-0.1,
    // about 0.905.
    const double k = field_.zs[c] * field_.sqrtTheta[r];
    const double T = field_.rowT[r];
    // The volatility comes from the field's grid, and the Greeks below are computed from it, so
    // the lines of one readout belong together.
    const double sigma = field_.ivs[r * kCols + c];
    std::vector<ReadoutLine> lines = {
        {QStringLiteral("K / F"), pct(std::exp(k), 1), std::nullopt},
        {QStringLiteral("IV"), pct(sigma), palette().hot},
        {QStringLiteral("Delta"), fixed(greekAt(Greek::delta, k, T, sigma), 3), std::nullopt},
        {QStringLiteral("Gamma"), fixed(greekAt(Greek::gamma, k, T, sigma), 4), std::nullopt},
        {QStringLiteral("Vega"), fixed(greekAt(Greek::vega, k, T, sigma), 3), std::nullopt},
    };
    // The compact readout is one line shorter; paintReadout sizes its box from the number of lines
    // returned.
    if (!compact_) lines.push_back({QStringLiteral("Theta"), fixed(greekAt(Greek::theta, k, T, sigma), 3), std::nullopt});
    return lines;
}

// Plots the quotes at the money of each slice against the square root of time, with the fitted
// curve through them. A slice at T = 0.25 lies at x = 0.5, and curve, limits, labels and marker
// use the same scale.
ChartPainter StudioState::termChart() const {
    std::vector<double> xs, ys;
    for (const Slice& s : market_.slices) {
        xs.push_back(std::sqrt(s.T));
        ys.push_back(s.atmIv());
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Takes the ends of the axis from the first and the last slice, so the slices have to be in
    // order of expiry. Without slices both ends are NaN.
    const double xMin = market_.slices.empty() ? nan : std::sqrt(market_.slices.front().T);
    const double xMax = market_.slices.empty() ? nan : std::sqrt(market_.slices.back().T);
    // The curve is called after this method has returned, so it captures a copy of the fit by
    // value.
    const Ssvi fit = fit_;
    return ChartPainter{
        .palette = palette(),
        .title = QStringLiteral("ATM term structure"),
        .subtitle = QStringLiteral("SSVI rho %1 eta %2 gamma %3").arg(fixed(fit_.rho, 2), fixed(fit_.eta, 2), fixed(fit_.gamma, 2)),
        .xs = std::move(xs),
        .ys = std::move(ys),
        .curve = [fit](double x) { return fit.iv(0, std::max(x * x, 1e-6)); },
        .xMin = xMin,
        .xMax = xMax,
        .xLabel = termLabel,
        .marker = std::sqrt(field_.rowT[static_cast<std::size_t>(std::clamp(shownRow(), 0, kRows - 1))]),
    };
}

ChartPainter StudioState::smileChart() const {
    const int r = std::clamp(shownRow(), 0, kRows - 1);
    const auto ur = static_cast<std::size_t>(r);
    std::vector<double> xs, ys;
    // A row without a slice of its own leaves the quotes empty, and the chart shows just the
    // fitted curve.
    if (const auto& s = field_.rowSlices[ur]) {
        xs = s->k;
        ys = s->iv;
    }
    // The axis covers the same strikes as the surface's row, so a hovered column finds its place
    // on the chart.
    const double xMin = field_.zs.front() * field_.sqrtTheta[ur], xMax = field_.zs.back() * field_.sqrtTheta[ur];
    // Narrow ranges get a decimal so that neighbouring labels differ. With k from -0.1 to 0.1 the
    // strikes span about 0.20 and need none; from -0.03 to 0.03 they span about 0.06 and get one.
    const int digits = std::exp(xMax) - std::exp(xMin) >= 0.08 ? 0 : 1;
    std::optional<double> marker;
    if (hover_) marker = field_.zs[static_cast<std::size_t>(std::clamp(hover_->second, 0, kCols - 1))] * field_.sqrtTheta[ur];
    const Ssvi fit = fit_;
    const double T = field_.rowT[ur];
    return ChartPainter{
        .palette = palette(),
        .title = QStringLiteral("Smile"),
        .subtitle = field_.labels[ur],
        .xs = std::move(xs),
        .ys = std::move(ys),
        .curve = [fit, T](double k) { return fit.iv(k, T); },
        .xMin = xMin,
        .xMax = xMax,
        .xLabel = [digits](double k) { return pct(std::exp(k), digits); },
        .marker = marker,
    };
}

// ---- widget ------------------------------------------------------------------

namespace {

// Sizes in logical pixels. metricsFor fills them by position, so a field added or moved here has
// to be added or moved in both of its rows.
struct Metrics {
    double margin, gap, headerH, pillH, pillPad, pillGap, groupGap, runGap, pillText;
};

Metrics metricsFor(bool compact) {
    if (compact) return {10, 8, 22, 26, 10, 5, 10, 5, 11.5};
    return {16, 12, 24, 28, 12, 6, 14, 6, 12};
}

}  // namespace

Studio::Studio(Market market, Embed embed, bool dark, bool extraFlag, const StudioParams& params, QString key,
               QWidget* parent)
    : QWidget(parent), key_(std::move(key)), embed_(embed), extraFlag_(extraFlag),
      state_(new StudioState(std::move(market), dark, params, this)), rippleAnimation_(new QVariantAnimation(this)) {
    // Without tracking, Qt sends move events only while a button is held, and hovering over the
    // canvas would find nothing.
    setMouseTracking(true);
    // Tells Qt not to clear the widget before painting, so paintEvent has to cover all of it; its
    // first fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMinimumSize(320, 320);
    setProperty("bqScalesItself", true);
    // update() only schedules a paint, and Qt merges several requests into one, so a handler may
    // change the state more than once at little cost.
    connect(state_, &StudioState::changed, this, qOverload<>(&QWidget::update));
    connect(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed, this, qOverload<>(&QWidget::update));
    rippleAnimation_->setStartValue(0.0);
    rippleAnimation_->setEndValue(1.0);
    rippleAnimation_->setDuration(450);
    connect(rippleAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        ripple_ = v.toDouble();
        update();
    });
    // Sets the compact flag before the first resize or paint, so that a readout asked for earlier
    // already has the right lines.
    state_->setCompact(logicalSize().width() < 760);
}

Studio::~Studio() = default;

// The widget's size with the interface scale taken out: at a scale of 1.25, 1000 pixels become
// 800. The limits of 760 and 980 in layoutFor apply to this size.
QSizeF Studio::logicalSize() const { return QSizeF(width(), height()) / bqUiScale(); }

// Event positions must pass through here before they are compared with a rectangle from layoutFor.
QPointF Studio::logical(QPointF widgetPos) const { return widgetPos / bqUiScale(); }

QString Studio::headerMarket() const {
    const Market& m = state_->market();
    return m.symbol + QStringLiteral(" · ") + (m.synthetic ? QStringLiteral("synthetic model data") : m.name);
}

// Works out every rectangle from the size and the state alone and stores nothing. It runs for each
// paint and for most input events, so a pill that changes its label or wraps to the next run is
// hit where it is drawn.
Studio::Layout Studio::layoutFor(QSizeF size) const {
    Layout l;
    const double W = size.width(), H = size.height();
    // Three arrangements follow: below 760 compact, with one scrolling run of pills; from 760 with
    // the cards under the canvas; from 980 with the cards beside it.
    l.compact = W < 760;
    l.side = W >= 980;
    const Metrics m = metricsFor(l.compact);
    const double left = m.margin, right = W - m.margin;
    l.header = QRectF(left, m.margin, right - left, m.headerH);

    // Pills, in order, with gaps between the groups.
    const StudioState& s = *state_;
    struct Entry {
        Pill pill;
        bool gapBefore;
    };
    // Greek::iv is a filler in pills whose action is not greek, since act() reads the field for
    // that action alone. The flag after each pill asks for the wider gap between groups in front
    // of it.
    std::vector<Entry> entries = {
        {{QStringLiteral("3D"), Action::view3d, Greek::iv, !s.heatmap(), {}}, false},
        {{QStringLiteral("Heatmap"), Action::heatmap, Greek::iv, s.heatmap(), {}}, false},
        {{QStringLiteral("Expiries"), Action::expiries, Greek::iv, true, {}}, true},
    };
    for (Greek g : kGreeks) entries.push_back({{greekLabel(g), Action::greek, g, s.greek() == g, {}}, g == Greek::iv});
    entries.push_back({{QStringLiteral("Contours"), Action::contours, Greek::iv, s.contours(), {}}, true});
    if (!l.compact) entries.push_back({{QStringLiteral("Reset view"), Action::reset, Greek::iv, false, {}}, false});
    entries.push_back({{s.dark() ? QStringLiteral("Light") : QStringLiteral("Dark"), Action::dark, Greek::iv, false, {}}, false});

    const BqTextStyle text = s.palette().text(m.pillText, std::nullopt, false, 500);
    const double top = l.header.bottom() + m.gap * 0.75;
    double x = left, y = top;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        // Rounding the text width up keeps the label from being squeezed: a text of 40.3 pixels
        // with a padding of 12 on each side gives a pill 65 wide.
        const double w = std::ceil(textWidth(text, e.pill.label)) + 2 * m.pillPad;
        if (i > 0) x += e.gapBefore ? m.groupGap : m.pillGap;
        // Only the wider views wrap; the compact run goes on past the right edge and is scrolled.
        // The test for x > left lets a pill wider than the whole run stay where it is instead of
        // leaving an empty run above it.
        if (!l.compact && x + w > right && x > left) {
            x = left;
            y += m.pillH + m.runGap;
        }
        e.pill.rect = QRectF(x, y, w, m.pillH);
        x += w;
        l.pill.push_back(e.pill);
    }
    // In the compact view, with its single run, this is the full length of the pills, from which
    // wheelEvent derives how far they can scroll. After wrapping it covers just the last run.
    l.pillsWidth = x - left;
    l.pills = QRectF(left, top, right - left, y + m.pillH - top);

    // The body: the canvas and the two cards.
    const double bodyTop = l.pills.bottom() + m.gap;
    const double bodyBottom = H - m.margin;
    // Sizes are held at 0 when the window is too low for header and pills; paintCanvas and
    // paintCard skip such rectangles.
    const double bodyH = std::max(0.0, bodyBottom - bodyTop);
    if (l.side) {
        // The cards keep a width of 320 and the canvas takes the rest. At W = 1000 the right edge
        // is 984, the cards start at 664 and the canvas runs from 16 to 652.
        const double cardsLeft = right - 320;
        l.canvas = QRectF(left, bodyTop, std::max(0.0, cardsLeft - m.gap - left), bodyH);
        const double cardH = std::max(0.0, (bodyH - m.gap) / 2);
        l.term = QRectF(cardsLeft, bodyTop, 320, cardH);
        l.smile = QRectF(cardsLeft, bodyTop + cardH + m.gap, 320, cardH);
    } else {
        const double share = l.compact ? 5.0 / 7 : 5.0 / 8;
        // The gap is taken off before the share. A compact body of 708 gives the canvas (708 - 8)
        // * 5 / 7 = 500 and leaves 200 for the cards.
        const double canvasH = std::max(0.0, (bodyH - m.gap) * share);
        l.canvas = QRectF(left, bodyTop, right - left, canvasH);
        const double cardTop = bodyTop + canvasH + m.gap;
        const double cardH = std::max(0.0, bodyBottom - cardTop);
        const double cardW = std::max(0.0, (right - left - m.gap) / 2);
        l.term = QRectF(left, cardTop, cardW, cardH);
        l.smile = QRectF(left + cardW + m.gap, cardTop, cardW, cardH);
    }
    return l;
}

void Studio::resizeEvent(QResizeEvent*) { state_->setCompact(logicalSize().width() < 760); }

void Studio::paintEvent(QPaintEvent*) {
    const Layout l = layoutFor(logicalSize());
    // Has to come before the readout is painted, because readout() picks its lines by this flag.
    state_->setCompact(l.compact);
    QPainter p(this);
    const double s = bqUiScale();
    // From here on the painter works in logical units, the same as the layout and the event
    // positions.
    p.scale(s, s);
    const Bq& palette = state_->palette();
    p.fillRect(QRectF(QPointF(0, 0), logicalSize()), palette.bg);
    paintHeader(p, l);
    paintPills(p, l);
    paintCanvas(p, l);
    // Painted after the canvas because its box lies over the canvas's top left corner.
    paintReadout(p, l);
    paintCard(p, l.term, state_->termChart());
    paintCard(p, l.smile, state_->smileChart());
}

void Studio::paintHeader(QPainter& p, const Layout& l) {
    const Bq& palette = state_->palette();
    p.setRenderHint(QPainter::TextAntialiasing, true);
    BqTextStyle title = palette.text(l.compact ? 11 : 11.5, palette.ink, false, 600);
    title.letterSpacing = 1.2;
    const QString titleText = QStringLiteral("VOLATILITY SURFACE");
    const double y = l.header.center().y();
    _text(p, titleText, QPointF(l.header.left(), y), title, 0);
    double x = l.header.left() + textWidth(title, titleText, p.device()) + (l.compact ? 10 : 14);
    double right = l.header.right();
    if (!l.compact) {
        const BqTextStyle hint = palette.text(11.5, palette.muted);
        const QString hintText = QStringLiteral("Drag to orbit · scroll to zoom");
        _text(p, hintText, QPointF(right, y), hint, 1);
        // The title and the hint are measured first, and the market text gets what is left between
        // them. It is elided to that width, which is held at 0 when nothing remains.
        right -= textWidth(hint, hintText, p.device()) + 16;
    }
    const BqTextStyle sub = palette.text(l.compact ? 11.5 : 12, palette.muted);
    const QFontMetricsF fm(styleFont(sub, p.device()), p.device());
    const QString elided = fm.elidedText(headerMarket(), Qt::ElideRight, std::max(0.0, right - x));
    _text(p, elided, QPointF(x, y), sub, 0);
}

void Studio::paintPills(QPainter& p, const Layout& l) {
    const Bq& palette = state_->palette();
    const Metrics m = metricsFor(l.compact);
    const BqTextStyle base = palette.text(m.pillText, std::nullopt, false, 500);
    p.save();
    // Cuts off pills scrolled out of the strip in the compact view. The extra pixel on each side
    // keeps the outlines at the edge whole.
    p.setClipRect(l.pills.adjusted(-1, -1, 1, 1));
    p.setRenderHint(QPainter::Antialiasing, true);
    const double shift = l.compact ? -pillOffset_ : 0;
    for (std::size_t i = 0; i < l.pill.size(); ++i) {
        const Pill& pill = l.pill[i];
        // The inset of half a unit centres the one-unit outline on whole units, which keeps it
        // sharp at a scale of 1.
        const QRectF r = pill.rect.translated(shift, 0).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = r.height() / 2;
        if (pill.selected) {
            p.setBrush(bqWithAlpha(palette.accent, palette.isDark ? 0.16 : 0.1));
            p.setPen(QPen(bqWithAlpha(palette.accent, 0.6), 1));
        } else {
            p.setBrush(palette.panel);
            p.setPen(QPen(palette.line, 1));
        }
        p.drawRoundedRect(r, radius, radius);
        if (static_cast<int>(i) == pressedPill_ || (ripple_ > 0 && ripple_ < 1 && static_cast<int>(i) == pressedPill_)) {
            QPainterPath clip;
            clip.addRoundedRect(r, radius, radius);
            p.save();
            // Intersecting keeps the clip of the strip in force; replacing it would let the ripple
            // of a half-hidden pill show outside.
            p.setClipPath(clip, Qt::IntersectClip);
            p.setPen(Qt::NoPen);
            p.setBrush(bqWithAlpha(palette.ink, 0.14 * (1 - ripple_ * 0.6)));
            // As ripple_ goes from 0 to 1 the radius grows from a quarter of the pill's width to
            // one and a quarter, 15 to 75 for a pill 60 wide, so it covers the pill from wherever
            // it was pressed.
            const double rr = r.width() * (0.25 + ripple_);
            p.drawEllipse(rippleAt_ + QPointF(shift, 0), rr, rr);
            p.restore();
        }
        _text(p, pill.label, r.center(), base.withColor(pill.selected ? palette.ink : palette.muted));
    }
    p.restore();
}

void Studio::paintCanvas(QPainter& p, const Layout& l) {
    if (l.canvas.width() < 1 || l.canvas.height() < 1) return;
    StudioState& s = *state_;
    const Bq& palette = s.palette();
    // Combines the screen's pixel ratio with the interface scale, so the image has one pixel for
    // each device pixel: 2 and 1.25 give 2.5. With less it would be stretched and look soft.
    const double deviceScale = devicePixelRatioF() * bqUiScale();
    {
        // The inner block ends the FrameCanvas, and the painter it holds on frame_, before
        // drawImage reads the image. frame_ is a member so that its memory can serve the next
        // frame.
        FrameCanvas canvas(frame_, l.canvas.size(), deviceScale, palette.bg);
        if (s.heatmap()) {
            HeatmapPainter{s.expiries(), s.greek(), palette, s.row(), s.contours(), s.hover()}.paint(canvas, l.canvas.size());
        } else {
            // The callback stores this frame's points for hover3d. The painter exists only within
            // this statement, so capturing the state by reference is enough.
            SurfacePainter(SurfaceView{s.expiries(), s.greek(), s.camera(), palette, s.row(), s.contours(), l.compact, s.hover()},
                           [&s](std::vector<float> projected) { s.setProjected(std::move(projected)); })
                .paint(canvas, l.canvas.size());
        }
    }
    p.drawImage(l.canvas, frame_);
}

void Studio::paintReadout(QPainter& p, const Layout& l) {
    StudioState& s = *state_;
    // On a small canvas the box would hide much of the surface, so it appears only while a point
    // is hovered.
    if (l.compact && !s.hover()) return;
    const Bq& palette = s.palette();
    const double size = l.compact ? 11 : 11.5;
    const BqTextStyle title = palette.text(size + 0.5, palette.ink, false, 600);
    const BqTextStyle label = palette.text(size, palette.muted);
    const BqTextStyle value = palette.text(size, palette.ink, true);
    const auto lines = s.readout();
    const double labelW = l.compact ? 52 : 58, lineH = l.compact ? 16 : 18, pad = l.compact ? 8 : 10;
    double valueW = 0;
    for (const auto& line : lines) valueW = std::max(valueW, textWidth(value, line.value, p.device()));
    const QString heading = s.readoutTitle();
    const double w = std::max(labelW + valueW, textWidth(title, heading, p.device())) + 2 * pad;
    // One more row than there are lines, for the heading. The wide view has 6 lines, so the height
    // is 20 + 18 * 7 = 146.
    const double h = pad * 2 + lineH * static_cast<double>(lines.size() + 1);
    const QRectF box(l.canvas.left() + (l.compact ? 6 : 10), l.canvas.top() + (l.compact ? 6 : 10), w, h);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(palette.line, 1));
    p.setBrush(bqWithAlpha(palette.panel, 0.92));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    double y = box.top() + pad + lineH / 2;
    _text(p, heading, QPointF(box.left() + pad, y), title, 0);
    for (const auto& line : lines) {
        y += lineH;
        _text(p, line.label, QPointF(box.left() + pad, y), label, 0);
        _text(p, line.value, QPointF(box.left() + pad + labelW, y), value.withColor(line.colour.value_or(palette.ink)), 0);
    }
    p.restore();
}

void Studio::paintCard(QPainter& p, QRectF rect, const ChartPainter& chart) {
    if (rect.width() < 2 || rect.height() < 2) return;
    const Bq& palette = state_->palette();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(r, 8, 8);
    p.fillPath(clip, palette.panel);
    p.setClipPath(clip);
    // The chart paints from its own origin with the card's size. The rounded clip set before keeps
    // it inside the card.
    p.translate(rect.topLeft());
    chart.paint(p, rect.size());
    p.restore();
    // The outline is drawn after the clip is gone and over the chart; inside the clip the outer
    // half of the line would be cut away.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(palette.line, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 8, 8);
    p.restore();
}

int Studio::pillAt(const Layout& l, QPointF pos) const {
    // A pill scrolled out of the strip still has a rectangle, so the strip is tested first. The
    // shift must be the one paintPills uses.
    if (!l.pills.contains(pos)) return -1;
    const double shift = l.compact ? -pillOffset_ : 0;
    for (std::size_t i = 0; i < l.pill.size(); ++i)
        if (l.pill[i].rect.translated(shift, 0).contains(pos)) return static_cast<int>(i);
    return -1;
}

void Studio::updateCursor(QPointF pos) {
    const Layout l = layoutFor(logicalSize());
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (l.canvas.contains(pos)) shape = state_->heatmap() ? Qt::CrossCursor : (pressedCanvas_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
    else if (pillAt(l, pos) >= 0) shape = Qt::PointingHandCursor;
    // Runs on every mouse move, so the cursor is set only when its shape changes.
    if (cursor().shape() != shape) setCursor(shape);
}

void Studio::act(const Pill& pill) {
    StudioState& s = *state_;
    switch (pill.action) {
    case Action::view3d: s.setHeatmap(false); break;
    case Action::heatmap: s.setHeatmap(true); break;
    case Action::expiries: s.clearHover(); break;
    case Action::greek: s.setGreek(pill.greek); break;
    case Action::contours: s.toggleContours(); break;
    case Action::reset: s.resetView(); break;
    case Action::dark: s.toggleDark(); break;
    }
}

void Studio::mouseMoveEvent(QMouseEvent* e) {
    const QPointF pos = logical(e->position());
    const Layout l = layoutFor(logicalSize());
    StudioState& s = *state_;
    if (pressedCanvas_ && (e->buttons() & Qt::LeftButton)) {
        // Measured from the point of the press, not from the last move, so a slow drag counts too.
        // Once set, the flag stays until the release, which then is no tap.
        if (!dragged_ && QLineF(pos, pressAt_).length() > 3) dragged_ = true;
        if (dragged_) {
            // Dragging over the heatmap moves the hover along, while in 3-D it turns the camera by
            // the distance since the last event.
            if (s.heatmap()) s.hoverFlat(pos - l.canvas.topLeft(), l.canvas.size());
            else s.orbit(pos.x() - lastAt_.x(), pos.y() - lastAt_.y());
        }
        // Also kept up to date below the limit of 3 pixels, so the camera does not jump by that
        // distance when the drag begins.
        lastAt_ = pos;
    } else if (e->buttons() == Qt::NoButton) {
        if (l.canvas.contains(pos)) {
            if (s.heatmap()) s.hoverFlat(pos - l.canvas.topLeft(), l.canvas.size());
            else s.hover3d(pos - l.canvas.topLeft());
        } else {
            s.leave();
        }
    }
    updateCursor(pos);
}

void Studio::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const QPointF pos = logical(e->position());
    const Layout l = layoutFor(logicalSize());
    if (l.canvas.contains(pos)) {
        pressedCanvas_ = true;
        dragged_ = false;
        pressAt_ = lastAt_ = pos;
        state_->startGesture();
    } else if (const int i = pillAt(l, pos); i >= 0) {
        pressedPill_ = i;
        // Stored without the scroll offset, as paintPills adds it again. With the strip scrolled
        // by 40, a press at x = 100 is kept as 140 and drawn at 100.
        rippleAt_ = pos - QPointF(l.compact ? -pillOffset_ : 0, 0);
        // start() does nothing on a running animation, so a second quick press needs the stop to
        // begin again from 0.
        rippleAnimation_->stop();
        rippleAnimation_->start();
    }
    updateCursor(pos);
}

void Studio::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const QPointF pos = logical(e->position());
    const Layout l = layoutFor(logicalSize());
    StudioState& s = *state_;
    if (pressedCanvas_) {
        pressedCanvas_ = false;
        if (!dragged_) {
            // A tap: the hover search at the tap point, then select.
            const QPointF at = pos - l.canvas.topLeft();
            if (s.heatmap()) s.hoverFlat(at, l.canvas.size());
            else s.hover3d(at);
            // Uses the hover that the search just set. A touch has no moves before it that would
            // have found the point, so the search cannot be left out.
            s.select();
        }
        dragged_ = false;
    } else if (pressedPill_ >= 0) {
        const int i = pressedPill_;
        pressedPill_ = -1;
        // A pill acts on release and only if the pointer is still over it, so a press can be taken
        // back by sliding off. The layout was made before the action, so the index still fits.
        if (pillAt(l, pos) == i) act(l.pill[static_cast<std::size_t>(i)]);
        update();
    }
    updateCursor(pos);
}

void Studio::wheelEvent(QWheelEvent* e) {
    const QPointF pos = logical(e->position());
    const Layout l = layoutFor(logicalSize());
    // Scroll-down distance in logical pixels: a trackpad's pixel delta, else
    // one notch of a wheel (120 eighths of a degree) counting 60 pixels.
    const double dy = !e->pixelDelta().isNull() ? -e->pixelDelta().y() / bqUiScale() : -e->angleDelta().y() / 2.0;
    if (l.canvas.contains(pos)) {
        if (!state_->heatmap() && dy != 0) state_->wheel(dy);
        // Accepted even over the heatmap, which does not zoom, so that the wheel does not scroll a
        // parent widget instead.
        e->accept();
        return;
    }
    if (l.compact && l.pills.contains(pos)) {
        const double dx = !e->pixelDelta().isNull() ? -e->pixelDelta().x() / bqUiScale() : -e->angleDelta().x() / 2.0;
        const double maxOffset = std::max(0.0, l.pillsWidth - l.pills.width());
        // A plain wheel has no sideways part, so its vertical steps scroll the pills. Pills 620
        // long in a strip of 400 can move from 0 to 220, and not at all when they fit.
        pillOffset_ = std::clamp(pillOffset_ + (dx != 0 ? dx : dy), 0.0, maxOffset);
        update();
        e->accept();
        return;
    }
    e->ignore();
}

void Studio::leaveEvent(QEvent*) { state_->leave(); }

bool Studio::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        // One finger drags and taps like the mouse; two or more pinch (zoom
        // from the zoom at the gesture's start) and orbit with their centre.
        auto* t = static_cast<QTouchEvent*>(e);
        const auto& points = t->points();
        if (points.isEmpty()) return true;
        // Positions from the global ones: the same for delivered and for
        // constructed events.
        auto at = [this](const QEventPoint& p) { return mapFromGlobal(p.globalPosition()); };
        QPointF centre;
        for (const auto& p : points) centre += at(p);
        centre /= static_cast<double>(points.size());
        // touchSpread_ tells what the touch is: above 0 a pinch is under way and the value is the
        // distance of the fingers at its start, otherwise one finger is acting as the mouse.
        const bool ending = e->type() == QEvent::TouchEnd || e->type() == QEvent::TouchCancel;
        if (points.size() >= 2 && !ending) {
            const double spread = QLineF(at(points[0]), at(points[1])).length();
            // The first event with two fingers only records where they are and the zoom they start
            // from; the events after it are compared with that.
            if (touchSpread_ <= 0) {
                touchSpread_ = spread;
                touchCentre_ = centre;
                pressedCanvas_ = false;  // no tap at the end of a pinch
                state_->startGesture();
            } else if (!state_->heatmap() && touchSpread_ > 0) {
                const QPointF d = logical(centre) - logical(touchCentre_);
                touchCentre_ = centre;
                state_->orbit(d.x(), d.y());
                // The spread is compared with the one at the start, as pinch() expects: fingers
                // going from 100 to 150 apart give 1.5 times the starting zoom. The centre, in
                // contrast, is moved on each time because orbit() adds up steps.
                state_->pinch(spread / touchSpread_);
            }
            return true;
        }
        // After a pinch, the finger that stays down is ignored until the touch ends; otherwise it
        // would turn the camera or select a point.
        if (touchSpread_ > 0) {
            if (ending) touchSpread_ = 0;
            return true;
        }
        const QEvent::Type type = e->type() == QEvent::TouchBegin ? QEvent::MouseButtonPress
                                  : ending                        ? QEvent::MouseButtonRelease
                                                                  : QEvent::MouseMove;
        // Positions stay in widget coordinates here, since the mouse handlers convert them
        // themselves. They are called directly, so dragging and tapping follow one path for both
        // kinds of input.
        QMouseEvent m(type, at(points[0]), points[0].globalPosition(), Qt::LeftButton,
                      ending ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        if (type == QEvent::MouseButtonPress) mousePressEvent(&m);
        else if (type == QEvent::MouseButtonRelease) mouseReleaseEvent(&m);
        else mouseMoveEvent(&m);
        return true;
    }
    default: break;
    }
    if (e->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        if (!state_->heatmap()) {
            if (g->gestureType() == Qt::BeginNativeGesture) {
                pinchScale_ = 1;
                state_->startGesture();
            } else if (g->gestureType() == Qt::ZoomNativeGesture) {
                // Each native zoom event carries only its own change, so the product is built up
                // here for pinch(): two events of 0.1 give 1.1 * 1.1 = 1.21.
                pinchScale_ *= 1 + g->value();
                state_->pinch(pinchScale_);
            }
        }
        return true;
    }
    return QWidget::event(e);
}

// ---- slot --------------------------------------------------------------------

StudioSlot::StudioSlot(QWidget* parent) : QWidget(parent) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
}

// Removes the studio at once, along with its state; pointers to it that showStudio returned
// earlier must not be used afterwards.
void StudioSlot::clear() {
    if (!studio_) return;
    layout()->removeWidget(studio_);
    delete studio_.data();
}

// Returns the current studio while the key is the same, without calling make, so its camera, hover
// and selected row survive a refresh. With another key the old one is deleted and everything
// starts anew.
Studio* StudioSlot::showStudio(const QString& key, const std::function<Studio*()>& make) {
    if (studio_ && studio_->key() == key) return studio_;
    if (studio_) {
        layout()->removeWidget(studio_);
        delete studio_.data();
    }
    // The old studio is gone before the new one is made, so the two never exist side by side. make
    // may return null; the slot then stays empty and null is returned.
    studio_ = make();
    if (studio_) layout()->addWidget(studio_);
    return studio_;
}

}  // namespace bq::studio
