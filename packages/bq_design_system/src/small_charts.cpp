/*
 * Draws line, XY and bar charts as widgets on a common base that works in logical units. The
 * base's paint handler scales the painter, then hands tokens and the logical size to the
 * subclass's paintChart. Each chart derives a frame (plot rectangle and value range) from its data
 * and size, and uses that frame to map values to positions. Mouse handlers of the line and XY
 * charts only store a hovered index or position and ask for a repaint; the read-out is worked out
 * from that state later. Because the frame is computed again wherever it is needed, painting and
 * hit-testing must use the same margins.
 */
#include <bq_design_system/small_charts.h>
#include <bq_design_system/colour.h>

#include <bq_design_system/ui_scale.h>

#include <bq_core/number_text.h>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Stands for a value that a series lacks at the hovered index; the finite check then keeps it from
// getting a marker.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();


// The height of one line of a style at interface scale 1.

// A horizontal hairline at a whole pixel plus a half.
void hairline(QPainter& p, double x0, double x1, double y, const QColor& c) {
    // A pen one unit wide centred on a half coordinate covers exactly one pixel row at scale 1.
    // For example, y = 20.3 becomes 20.5, which fills the row from 20 to 21.
    const double yy = std::round(y) + 0.5;
    p.setPen(QPen(c, 1));
    p.drawLine(QPointF(x0, yy), QPointF(x1, yy));
}

// The hover read-out box: rows in the figure face from (left + 8, rowsTop),
// heading muted and the rest in ink; placed right of anchorX, or left of it
// when it would pass the chart's right edge.
void paintReadout(QPainter& p, const BqTokens& t, const QStringList& rows, double anchorX, double top, double rowsTop,
                  double chartWidth) {
    if (rows.isEmpty()) return;
    const BqTextStyle heading = t.mono(11, {.color = t.muted});
    const BqTextStyle body = t.mono(11, {.color = t.ink});
    double w = 0, h = 0;
    for (int i = 0; i < rows.size(); ++i) {
        const BqTextStyle& s = i == 0 ? heading : body;
        w = std::max(w, BqSmallChart::textWidth(s, rows[i]));
        h += bqLineBoxAtOne(s);
    }
    // The 16 covers the 8 units of padding on both sides. The 12 covers 6 above and below the
    // rows, so callers pass a rowsTop that is 6 more than top.
    const double bw = w + 16, bh = h + 12;
    double left = anchorX + 10;
    // With an anchor at 200, a box 100 wide and a chart 300 wide, the box would end at 310, so it
    // moves to left = 90 and ends 10 units before the anchor.
    if (left + bw > chartWidth) left = anchorX - 10 - bw;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.surface);
    p.drawRoundedRect(QRectF(left, top, bw, bh), 4, 4);
    double y = rowsTop;
    for (int i = 0; i < rows.size(); ++i) {
        const BqTextStyle& s = i == 0 ? heading : body;
        p.setFont(BqSmallChart::logicalFont(s));
        p.setPen(s.color);
        // The extra unit of width leaves room for rounding, so that the widest row is not clipped
        // at its last glyph.
        p.drawText(QRectF(left + 8, y, w + 1, bqLineBoxAtOne(s)), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, rows[i]);
        y += bqLineBoxAtOne(s);
    }
}

// Leaves the painter without a pen and with a solid brush, so code that strokes a line or path
// afterwards has to set both again.
void dot(QPainter& p, QPointF c, double r, const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c, r, r);
}

}  // namespace

// --- Base -----------------------------------------------------------------

BqSmallChart::BqSmallChart(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt delivers move events only while a button is held, and the hover
    // read-outs would not follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Size hints contain the scale, so a change needs a new layout pass as well as a repaint.
    // Passing this as the context ends the connection when the chart is destroyed.
    connect(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed, this, [this] {
        updateGeometry();
        update();
    });
}

QSizeF BqSmallChart::logicalSize() const { return QSizeF(width(), height()) / bqUiScale(); }

// Pointer positions arrive in widget coordinates and must pass through here before they are
// compared with a frame. At scale 2, widget x = 400 is logical x = 200.
QPointF BqSmallChart::logical(QPointF widgetPos) const { return widgetPos / bqUiScale(); }

// Builds the font without the interface scale, because the painter is already scaled when text is
// drawn; a scaled font would grow twice. The factor 0.75 turns pixels into points at 96 dots per
// inch, so a size of 12 becomes 9 points.
QFont BqSmallChart::logicalFont(const BqTextStyle& style) {
    QFont f = style.font();
    f.setPointSizeF(style.size * 0.75);
    f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    return f;
}

double BqSmallChart::textWidth(const BqTextStyle& style, const QString& text) {
    return QFontMetricsF(logicalFont(style)).horizontalAdvance(text);
}

// The y of the given point is the vertical middle of the text. Its x is the right edge when
// alignRight is set and the horizontal centre otherwise.
void BqSmallChart::label(QPainter& p, const QString& text, QPointF at, const BqTextStyle& style, bool alignRight) {
    const double w = textWidth(style, text);
    const double h = bqLineBoxAtOne(style);
    const double left = alignRight ? at.x() - w : at.x() - w / 2;
    p.setFont(logicalFont(style));
    p.setPen(style.color);
    p.drawText(QRectF(left, at.y() - h / 2, w + 1, h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void BqSmallChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The one place the interface scale applies to a small chart.
    const double s = bqUiScale();
    p.scale(s, s);
    // The size passed on is the widget size divided by the same scale, so a subclass that fills it
    // covers the whole widget.
    paintChart(p, BqTokens::of(this), logicalSize());
}

// --- Line chart ------------------------------------------------------------

double BqLineChart::Frame::x(int i) const {
    // A single point has no gap to its neighbour, and the formula below would divide by zero; it
    // goes in the middle of the plot.
    if (n <= 1) return plot.center().x();
    // The first and last points lie on the plot's edges. Four points on a plot from 44 to 344 land
    // at 44, 144, 244 and 344.
    return plot.left() + i * plot.width() / (n - 1);
}

// Widget y grows downwards, so lo maps to the bottom edge and hi to the top. The division needs hi
// above lo, which frameFor ensures.
double BqLineChart::Frame::y(double v) const { return plot.bottom() - (v - lo) * plot.height() / (hi - lo); }

BqLineChart::BqLineChart(std::vector<BqSeries> series, QStringList labels, Options options, QWidget* parent)
    : BqSmallChart(parent), series_(std::move(series)), labels_(std::move(labels)), options_(std::move(options)) {
    // Painting and the read-out call the formatter without a check, and calling an empty
    // std::function throws.
    if (!options_.format) options_.format = bqCompact;
}

// The size hint depends on the options alone, so new data needs only a repaint. A hovered index
// survives the change; its users compare it with the new label count first.
void BqLineChart::setData(std::vector<BqSeries> series, QStringList labels) {
    series_ = std::move(series);
    labels_ = std::move(labels);
    update();
}

QSize BqLineChart::sizeHint() const { return {static_cast<int>(bqPx(320)), static_cast<int>(std::ceil(bqPx(options_.height)))}; }

// Finds the range of the finite values, extends it down to zero when needed, then widens it to
// include the outer ticks. Values from 5 to 20 start as 0 to 20. If all values are zero, or none
// is finite, the range starts as 0 to 1, so it cannot be empty. The left margin of 44 holds the
// tick labels that end at 38, and the lower margin of 22 holds the point labels.
BqLineChart::Frame BqLineChart::frameFor(const std::vector<BqSeries>& series, int n, QSizeF size) {
    Frame f;
    f.n = n;
    f.plot = QRectF(QPointF(44, 8), QPointF(size.width() - 8, size.height() - 22));
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const BqSeries& s : series)
        for (double v : s.values)
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    if (!std::isfinite(lo)) lo = 0;
    lo = std::min(lo, 0.0);
    if (!std::isfinite(hi)) hi = 1;
    if (hi <= lo) hi = lo + 1;
    f.ticks = bqAxisTicks(lo, hi);
    if (!f.ticks.empty()) {
        lo = std::min(lo, f.ticks.front());
        hi = std::max(hi, f.ticks.back());
    }
    f.lo = lo;
    f.hi = hi;
    return f;
}

// Spaces labels so that each has about 70 units. Thirty points on a plot 420 wide give 30 * 70 /
// 420 = 5, so every fifth point is labelled. The lower bound of 1 on the width avoids a division
// by zero in a very narrow chart.
std::vector<int> BqLineChart::labelPositions(int n, double plotWidth) {
    const int step = std::max(1, static_cast<int>(std::ceil(n * 70.0 / std::max(plotWidth, 1.0))));
    std::vector<int> out;
    for (int i = 0; i < n; i += step) out.push_back(i);
    return out;
}

// A series without its own colour takes one from the palette by its position, starting again at
// the first when the palette runs out.
QColor BqLineChart::colorOf(const BqTokens& t, int k) const {
    const auto& c = series_[static_cast<std::size_t>(k)].color;
    return c ? *c : t.series[static_cast<std::size_t>(k) % t.series.size()];
}

// Gives the label of the hovered point, then one row per series. A series shorter than the labels
// still gets its row, with NaN handed to the formatter, so the rows keep the order of the series.
QStringList BqLineChart::readoutRows() const {
    const int n = static_cast<int>(labels_.size());
    if (!hover_ || *hover_ >= n) return {};
    const int h = *hover_;
    QStringList rows{labels_[h]};
    for (const BqSeries& s : series_) {
        const double v = h < static_cast<int>(s.values.size()) ? s.values[static_cast<std::size_t>(h)] : kNaN;
        rows << s.label + QStringLiteral("  ") + options_.format(v);
    }
    return rows;
}

// Paints from back to front: grid and labels, then the series, then the hover line, its markers
// and the read-out box, which must cover the lines beneath it.
void BqLineChart::paintChart(QPainter& p, const BqTokens& t, QSizeF size) {
    const int n = static_cast<int>(labels_.size());
    const Frame f = frameFor(series_, n, size);
    const QRectF& pr = f.plot;
    const BqTextStyle axis = t.mono(10.5, {.color = t.muted});
    // Grid lines stay sharp without antialiasing; it is switched on again below for the slanted
    // lines and dots.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (double tick : f.ticks) {
        hairline(p, pr.left(), pr.right(), f.y(tick), t.grid);
        label(p, options_.format(tick), QPointF(38, std::round(f.y(tick)) + 0.5), axis, true);
    }
    for (int i : labelPositions(n, pr.width())) {
        // Centred under its point, but kept inside the chart: the last label
        // sits under the plot's right edge.
        const double half = textWidth(axis, labels_[i]) / 2;
        const double x = std::max(half, std::min(f.x(i), size.width() - half - 1));
        label(p, labels_[i], QPointF(x, pr.bottom() + 12), axis, false);
    }

    p.setRenderHint(QPainter::Antialiasing, true);
    for (int k = 0; k < static_cast<int>(series_.size()); ++k) {
        const BqSeries& s = series_[static_cast<std::size_t>(k)];
        const QColor color = colorOf(t, k);
        QPainterPath path;
        std::vector<QPointF> points;
        int lastIndex = 0;
        // Series and labels may differ in length; only indices present in both are drawn.
        const int m = std::min(n, static_cast<int>(s.values.size()));
        for (int i = 0; i < m; ++i) {
            const double v = s.values[static_cast<std::size_t>(i)];
            // A value that is not finite adds no point, and the line runs straight on to the next
            // finite one. Positions still come from the index, so later points do not shift.
            if (!std::isfinite(v)) continue;
            const QPointF pt(f.x(i), f.y(v));
            if (points.empty())
                path.moveTo(pt);
            else
                path.lineTo(pt);
            points.push_back(pt);
            lastIndex = i;
        }
        if (points.empty()) continue;
        // Only the first series can have an area. It is filled from a copy, so the path itself
        // stays open for the stroke, and before the stroke, so the line lies on top.
        if (options_.area && k == 0) {
            QPainterPath fill = path;
            fill.lineTo(f.x(lastIndex), pr.bottom());
            fill.lineTo(f.x(0), pr.bottom());
            fill.closeSubpath();
            // The gradient spans the plot rather than the line's own height, so a low line gets a
            // fainter area than a high one.
            QLinearGradient g(pr.topLeft(), pr.bottomLeft());
            g.setColorAt(0, bqWithAlpha(color, 0.18));
            g.setColorAt(1, bqWithAlpha(color, 0));
            p.fillPath(fill, g);
        }
        QPen pen(color, 1.6);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        // Dots of an earlier series leave their colour as the brush, and drawPath would fill the
        // line's shape with it.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        if (options_.dots)
            for (const QPointF& pt : points) dot(p, pt, 2.2, color);
    }

    // The stored index may lie beyond the labels after setData has shortened them.
    if (hover_ && *hover_ < n) {
        const int h = *hover_;
        const double x = f.x(h);
        p.setPen(QPen(t.border, 1));
        p.drawLine(QPointF(x, pr.top()), QPointF(x, pr.bottom()));
        for (int k = 0; k < static_cast<int>(series_.size()); ++k) {
            const BqSeries& s = series_[static_cast<std::size_t>(k)];
            const double v = h < static_cast<int>(s.values.size()) ? s.values[static_cast<std::size_t>(h)] : kNaN;
            if (std::isfinite(v)) dot(p, QPointF(x, f.y(v)), 3, colorOf(t, k));
        }
        paintReadout(p, t, readoutRows(), x, 8, 14, size.width());
    }
}

void BqLineChart::mouseMoveEvent(QMouseEvent* event) {
    const int n = static_cast<int>(labels_.size());
    if (n < 1) return;
    const QPointF at = logical(event->position());
    // The 52 and 44 repeat the margins of frameFor (44 left, 8 right), so the three must change
    // together. With a width of 352 and four points the step is 100, and a pointer at x = 190
    // gives 1.46, which selects index 1.
    const double per = (logicalSize().width() - 52) / std::max(n - 1, 1);
    const double raw = per != 0 ? (at.x() - 44) / per : 0;
    // Positions in the margins or outside the plot select the first or last point. The finite
    // check comes first because lround has no defined result for NaN or infinity.
    const int h = std::clamp(static_cast<int>(std::lround(std::isfinite(raw) ? raw : 0)), 0, n - 1);
    // Repaints only when the pointer reaches another point, not on each move.
    if (hover_ != h) {
        hover_ = h;
        update();
    }
}

void BqLineChart::leaveEvent(QEvent*) {
    if (hover_) {
        hover_.reset();
        update();
    }
}

// --- XY chart ----------------------------------------------------------------

double BqXYChart::Frame::x(double v) const { return plot.left() + (v - xmin) * plot.width() / (xmax - xmin); }
// Usable only for a frame that is not empty: frameFor returns early without data, before it sets
// the range. The users in this class test empty first.
double BqXYChart::Frame::y(double v) const { return plot.bottom() - (v - ymin) * plot.height() / (ymax - ymin); }

BqXYChart::BqXYChart(std::vector<BqXYSeries> series, Options options, QWidget* parent)
    : BqSmallChart(parent), series_(std::move(series)), options_(std::move(options)) {}

// More or other labels can change the number of legend rows and thereby the height, so the layout
// is told as well.
void BqXYChart::setSeries(std::vector<BqXYSeries> series) {
    series_ = std::move(series);
    updateGeometry();
    update();
}

// Keeps one list per series, even an empty one, so that an index into the result is also an index
// into series_ and the palette. A point is dropped when either coordinate is not finite.
std::vector<std::vector<std::pair<double, double>>> BqXYChart::finitePoints() const {
    std::vector<std::vector<std::pair<double, double>>> out;
    for (const BqXYSeries& s : series_) {
        auto& pts = out.emplace_back();
        for (const auto& pt : s.points)
            if (std::isfinite(pt.first) && std::isfinite(pt.second)) pts.push_back(pt);
    }
    return out;
}

// Fits the range to the points and, unlike the line chart, does not pull it to zero. Equal x
// values get a span of 1, since the mapping divides by it.
BqXYChart::Frame BqXYChart::frameFor(const std::vector<BqXYSeries>& series, QSizeF box) {
    Frame f;
    f.plot = QRectF(QPointF(52, 6), QPointF(box.width() - 10, box.height() - 20));
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, ymin = xmin, ymax = -xmin;
    for (const BqXYSeries& s : series)
        for (const auto& [x, y] : s.points) {
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            f.empty = false;
            xmin = std::min(xmin, x);
            xmax = std::max(xmax, x);
            ymin = std::min(ymin, y);
            ymax = std::max(ymax, y);
        }
    if (f.empty) return f;
    if (xmax <= xmin) xmax = xmin + 1;
    if (ymax <= ymin) {
        const double v = ymin;
        // A flat series gets an artificial range. When all y are 10, pad is 1 and the range is 9.5
        // to 11; the margin of 6 percent (0.09) then makes it 9.41 to 11.09. For zero, a tenth
        // would be nothing, so pad is 1.
        const double pad = v != 0 ? std::fabs(v) * 0.1 : 1;
        ymax = v + pad;
        ymin = v - pad / 2;
    }
    const double margin = 0.06 * (ymax - ymin);
    ymin -= margin;
    ymax += margin;
    f.xmin = xmin;
    f.xmax = xmax;
    f.ymin = ymin;
    f.ymax = ymax;
    return f;
}

// Flows the entries from left to right into rows and reports the height they take, including the
// gap to the plot. Fewer than two series give no entries and a height of 0. Layout, pointer
// handling and painting all rely on this result, so they agree on where the plot starts.
std::vector<QRectF> BqXYChart::legendItems(double width, double* height) const {
    std::vector<QRectF> items;
    *height = 0;
    if (series_.size() < 2) return items;
    const BqTokens& t = BqTokens::read(this);
    const BqTextStyle s = t.text(11.5, {.color = t.muted});
    const double rowH = bqLineBoxAtOne(s);
    double x = 0, y = 0;
    for (const BqXYSeries& se : series_) {
        // A swatch of 10, a gap of 6 and the text; paintChart uses the same offsets when it draws
        // the entry.
        const double w = 10 + 6 + textWidth(s, se.label);
        // With a width of 200 and two entries of 100, the second would start at 114 and end at
        // 214, so it moves to the next row. The test for x > 0 keeps an entry wider than the chart
        // from leaving an empty row before it.
        if (x > 0 && x + w > width) {
            x = 0;
            y += rowH + 4;
        }
        items.emplace_back(x, y, w, rowH);
        x += w + 14;
    }
    *height = y + rowH + 6;
    return items;
}

double BqXYChart::plotTop() const {
    double h = 0;
    legendItems(logicalSize().width(), &h);
    return h;
}

// Uses the height from the options, not the widget's, exactly as paintChart does; ticks and
// read-out therefore match the painted plot.
BqXYChart::Frame BqXYChart::frame() const {
    return frameFor(series_, QSizeF(logicalSize().width(), options_.height));
}

// Works in logical units and scales back at the end. A narrower chart may need more legend rows
// and so becomes taller. Rounding up keeps the last fraction of a pixel.
int BqXYChart::heightForWidth(int width) const {
    double legend = 0;
    legendItems(width / bqUiScale(), &legend);
    double h = legend + options_.height;
    if (!options_.xLabel.isEmpty()) h += bqLineBoxAtOne(BqTokens::read(this).text(11));
    return static_cast<int>(std::ceil(h * bqUiScale()));
}

QSize BqXYChart::sizeHint() const {
    const int w = static_cast<int>(bqPx(360));
    return {w, heightForWidth(w)};
}

// The custom format may decline a value by returning nothing; that value then falls back to the
// day or number format.
QString BqXYChart::fx(double x) const {
    if (options_.xFormat)
        if (auto s = options_.xFormat(x)) return *s;
    return options_.xTime ? fmtDay(x) : bqAxisNum(x);
}

QString BqXYChart::fy(double y) const {
    if (!options_.yPercent) return bqAxisNum(y);
    // Values are fractions. From 10 percent up no decimals are used, below that one: 0.25 is
    // formatted with none and 0.034 with one.
    return QString::fromStdString(
               bq_core::fixedText(y * 100, std::fabs(y) >= 0.1 ? 0 : 1, bq_core::MinusSign::WhenNegative)) +
           u'%';
}

// Formats the ticks in the short form first. If two neighbours read the same, all of them are
// written again with as many decimals as their step needs, so that the labels share one precision.
std::vector<std::pair<double, QString>> BqXYChart::yTicks() const {
    std::vector<std::pair<double, QString>> out;
    const Frame f = frame();
    if (f.empty) return out;
    const std::vector<double> ticks = bqAxisTicks(f.ymin, f.ymax, 4);
    bool repeats = false;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        out.emplace_back(ticks[i], fy(ticks[i]));
        if (i > 0 && out[i].second == out[i - 1].second) repeats = true;
    }
    if (!repeats || ticks.size() < 2) return out;
    const double scale = options_.yPercent ? 100.0 : 1.0;
    const double step = std::fabs(ticks[1] - ticks[0]) * scale;
    // Percent ticks 0.100, 0.102 and 0.104 have a step of 0.2 after scaling; -log10(0.2) is about
    // 0.7, which rounds up to 1 decimal. The 1e-9 stops rounding noise from turning an exact 1
    // into 2. Steps of 1 or more give zero or less and are clamped to 0.
    const int decimals = step > 0 && std::isfinite(step) ? std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 8) : 0;
    for (auto& [tick, text] : out) {
        text = QString::fromStdString(bq_core::fixedText(tick * scale, decimals, bq_core::MinusSign::WhenNegative));
        if (options_.yPercent) text += u'%';
    }
    return out;
}

std::vector<double> BqXYChart::xTickValues() const {
    const Frame f = frame();
    if (f.empty) return {};
    if (options_.xTime) {
        std::vector<double> out;
        // Time axes get six evenly spaced values including both ends; a range of 0 to 10 gives 0,
        // 2, 4, 6, 8 and 10.
        for (int i = 0; i <= 5; ++i) out.push_back(f.xmin + (f.xmax - f.xmin) * i / 5);
        return out;
    }
    // Asks for about one tick per 90 units and at least two: a plot 400 wide gives 4.
    return bqAxisTicks(f.xmin, f.xmax, std::max(static_cast<int>(std::floor(f.plot.width() / 90)), 2));
}

// Turns the stored pointer into an x value and picks the closest point of each series. Nothing is
// returned without data or while the pointer is outside the plot, for example over the legend.
std::optional<BqXYChart::Readout> BqXYChart::readout() const {
    if (!pointer_) return std::nullopt;
    const Frame f = frame();
    if (f.empty || !f.plot.contains(*pointer_)) return std::nullopt;
    Readout r;
    // The inverse of Frame::x. On a plot from 52 to 352 with x from 0 to 10, a pointer at 202
    // reads 5.
    r.xv = f.xmin + (pointer_->x() - f.plot.left()) / f.plot.width() * (f.xmax - f.xmin);
    r.rows << fx(r.xv);
    const auto pts = finitePoints();
    for (int k = 0; k < static_cast<int>(pts.size()); ++k) {
        const auto& list = pts[static_cast<std::size_t>(k)];
        if (list.empty()) continue;
        // Compares x distances only and scans the whole list, so the points need not be sorted. On
        // a tie the earlier point stays.
        std::size_t best = 0;
        for (std::size_t i = 1; i < list.size(); ++i)
            if (std::fabs(list[i].first - r.xv) < std::fabs(list[best].first - r.xv)) best = i;
        // The series index is stored with the mark because empty series are skipped, and the
        // position in marks alone would not give the right colour.
        r.marks.emplace_back(k, list[best]);
        r.rows << series_[static_cast<std::size_t>(k)].label + QStringLiteral("  ") + fy(list[best].second);
    }
    return r;
}

QStringList BqXYChart::readoutRows() const {
    const auto r = readout();
    return r ? r->rows : QStringList();
}

void BqXYChart::paintChart(QPainter& p, const BqTokens& t, QSizeF size) {
    double legendH = 0;
    const std::vector<QRectF> items = legendItems(size.width(), &legendH);
    const BqTextStyle legendStyle = t.text(11.5, {.color = t.muted});
    for (std::size_t k = 0; k < items.size(); ++k) {
        const QRectF& it = items[k];
        p.fillRect(QRectF(it.left(), it.center().y() - 1.5, 10, 3), t.series[k % t.series.size()]);
        p.setFont(logicalFont(legendStyle));
        p.setPen(legendStyle.color);
        p.drawText(QRectF(it.left() + 16, it.top(), it.width() - 16 + 1, it.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, series_[k].label);
    }
    // Drawn before the check for an empty frame, so the axis title and the legend stay visible
    // without data.
    if (!options_.xLabel.isEmpty()) {
        const BqTextStyle cs = t.text(11, {.color = t.muted});
        label(p, options_.xLabel, QPointF(size.width() / 2, legendH + options_.height + bqLineBoxAtOne(cs) / 2), cs, false);
    }

    p.save();
    // From here y = 0 is the lower edge of the legend, the origin that frames and the stored
    // pointer position use.
    p.translate(0, legendH);
    const Frame f = frameFor(series_, QSizeF(size.width(), options_.height));
    // Leaves before any coordinate is mapped, since an empty frame has no range; the painter state
    // is restored on this way out too.
    if (f.empty) {
        p.restore();
        return;
    }
    const QRectF& pr = f.plot;
    const BqTextStyle axis = t.mono(10.5, {.color = t.muted});
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const auto& [tick, text] : yTicks()) {
        hairline(p, pr.left(), pr.right(), f.y(tick), tick == 0 ? t.border : t.grid);
        label(p, text, QPointF(46, std::round(f.y(tick)) + 0.5), axis, true);
    }
    for (double v : xTickValues()) {
        const QString s = fx(v);
        const double w = textWidth(axis, s);
        // The lower bound wins when the plot is narrower than the text.
        const double left = std::max(42.0, std::min(f.x(v) - w / 2, pr.right() - w));
        p.setFont(logicalFont(axis));
        p.setPen(axis.color);
        p.drawText(QRectF(left, pr.bottom() + 5, w + 1, bqLineBoxAtOne(axis)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
    }

    p.setRenderHint(QPainter::Antialiasing, true);
    const auto pts = finitePoints();
    for (std::size_t k = 0; k < pts.size(); ++k) {
        const BqXYSeries& s = series_[k];
        const auto& list = pts[k];
        const QColor color = t.series[k % t.series.size()];
        // A path needs two points; the constructor starts it at the first one and the loop adds
        // the rest.
        if (s.line && list.size() >= 2) {
            QPainterPath path(QPointF(f.x(list[0].first), f.y(list[0].second)));
            for (std::size_t i = 1; i < list.size(); ++i) path.lineTo(f.x(list[i].first), f.y(list[i].second));
            QPen pen(color, 1.6);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
        // A series without a line is shown as dots whatever its dots flag says. Those are larger
        // and slightly transparent, so overlapping points remain visible.
        if (s.dots || !s.line)
            for (const auto& [x, y] : list)
                dot(p, QPointF(f.x(x), f.y(y)), s.line ? 2.2 : 2.8, s.line ? color : bqWithAlpha(color, 0.85));
    }

    if (const auto r = readout()) {
        // A read-out exists only while the pointer is set, so it can be read directly. The
        // vertical line follows the pointer, while the markers sit on the nearest points.
        const double px = pointer_->x();
        p.setPen(QPen(t.border, 1));
        p.drawLine(QPointF(px, pr.top()), QPointF(px, pr.bottom()));
        for (const auto& [k, pt] : r->marks)
            dot(p, QPointF(f.x(pt.first), f.y(pt.second)), 3.2, t.series[static_cast<std::size_t>(k) % t.series.size()]);
        paintReadout(p, t, r->rows, px, 6, 12, size.width());
    }
    p.restore();
}

void BqXYChart::mouseMoveEvent(QMouseEvent* event) {
    // Takes off the legend's height, so that the position is in the coordinates of frame(). The
    // read-out shows a continuous x value, hence a repaint on each move.
    pointer_ = logical(event->position()) - QPointF(0, plotTop());
    update();
}

void BqXYChart::leaveEvent(QEvent*) {
    if (pointer_) {
        pointer_.reset();
        update();
    }
}

// --- Bar chart -----------------------------------------------------------------

double BqBarChart::Frame::y(double v) const { return plot.bottom() - (v - lo) * plot.height() / (hi - lo); }

BqBarChart::BqBarChart(std::vector<double> values, QStringList labels, Options options, QWidget* parent)
    : BqSmallChart(parent), values_(std::move(values)), labels_(std::move(labels)), options_(std::move(options)) {
    if (!options_.format) options_.format = bqCompact;
    // This chart has no hover read-out, so it turns off the tracking that the base switched on.
    setMouseTracking(false);
}

void BqBarChart::setData(std::vector<double> values, QStringList labels) {
    values_ = std::move(values);
    labels_ = std::move(labels);
    update();
}

QSize BqBarChart::sizeHint() const { return {static_cast<int>(bqPx(320)), static_cast<int>(std::ceil(bqPx(options_.height)))}; }

// Includes zero on both sides, since the bars grow from the zero line: values from -3 to -1 give a
// range of -3 to 0 before the ticks widen it. Without finite values, or with zeros only, it starts
// as 0 to 1.
BqBarChart::Frame BqBarChart::frameFor(const std::vector<double>& values, QSizeF size) {
    Frame f;
    f.plot = QRectF(QPointF(44, 8), QPointF(size.width() - 8, size.height() - 22));
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double v : values)
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    lo = std::isfinite(lo) ? std::min(lo, 0.0) : 0;
    hi = std::isfinite(hi) ? std::max(hi, 0.0) : 1;
    if (hi <= lo) hi = lo + 1;
    f.ticks = bqAxisTicks(lo, hi);
    if (!f.ticks.empty()) {
        lo = std::min(lo, f.ticks.front());
        hi = std::max(hi, f.ticks.back());
    }
    f.lo = lo;
    f.hi = hi;
    return f;
}

std::vector<BqBarChart::Bar> BqBarChart::bars(const BqTokens& t, QSizeF size) const {
    std::vector<Bar> out;
    const int n = static_cast<int>(values_.size());
    if (n == 0) return out;
    const Frame f = frameFor(values_, size);
    const double slot = f.slot(n);
    for (int i = 0; i < n; ++i) {
        const double v = values_[static_cast<std::size_t>(i)];
        // A value that is not finite leaves its slot empty; the bars after it keep their places
        // under their labels.
        if (!std::isfinite(v)) continue;
        // The gap of 18 percent on each side leaves 64 percent for the bar. With a slot of 100,
        // the first bar spans 62 to 126.
        const double x0 = f.plot.left() + i * slot + 0.18 * slot;
        const double x1 = f.plot.left() + (i + 1) * slot - 0.18 * slot;
        const double y0 = f.y(0), y1 = f.y(v);
        // A highlighted index keeps its bar at 0.9 and fades the others to 0.5; without a
        // highlight each bar has 0.9.
        const double alpha = options_.highlight && *options_.highlight != i ? 0.5 : 0.9;
        // A negative bar hangs below the zero line, so the two y values are sorted to give the
        // rectangle a positive height.
        out.push_back({QRectF(QPointF(x0, std::min(y0, y1)), QPointF(x1, std::max(y0, y1))),
                       bqWithAlpha(v >= 0 ? t.accent : t.bad, alpha)});
    }
    return out;
}

void BqBarChart::paintChart(QPainter& p, const BqTokens& t, QSizeF size) {
    const int n = static_cast<int>(values_.size());
    if (n == 0) return;
    const Frame f = frameFor(values_, size);
    const QRectF& pr = f.plot;
    const BqTextStyle axis = t.mono(10.5, {.color = t.muted});
    p.setRenderHint(QPainter::Antialiasing, false);
    for (double tick : f.ticks) {
        hairline(p, 44, pr.right(), f.y(tick), tick == 0 ? t.border : t.grid);
        label(p, options_.format(tick), QPointF(38, std::round(f.y(tick)) + 0.5), axis, true);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    for (const Bar& b : bars(t, size)) {
        p.setBrush(b.color);
        p.drawRoundedRect(b.rect, 1.5, 1.5);
    }
    const double slot = f.slot(n);
    // Like the line chart's label spacing but with 60 units per label: 30 bars on a plot 300 wide
    // give a step of 6.
    const int step = std::max(1, static_cast<int>(std::ceil(n * 60.0 / std::max(pr.width(), 1.0))));
    const double h = bqLineBoxAtOne(axis);
    // There may be fewer labels than values; the second test stops at the last label. Each is
    // centred on its slot, at i + 0.5.
    for (int i = 0; i < n && i < labels_.size(); i += step)
        label(p, labels_[i], QPointF(pr.left() + (i + 0.5) * slot, pr.bottom() + 6 + h / 2), axis, false);
}
