/*
 * Paints a line chart over time and a bar chart with one marked x, straight onto a QPainter. Both
 * charts scale the painter by the interface scale and divide the widget's pixel size by it, so
 * margins such as 64 and 12 are logical units at every scale. The line chart takes its ranges from
 * lineFrame both when painting and when composing the hover text, which keeps the two on the same
 * x mapping. Mouse events only store the hover position and ask for a repaint; ranges, ticks and
 * labels are worked out afresh in each paint.
 */
#include <bq_desktop/desk_charts.h>

#include <bq_shell/desk_theme.h>

#include <bq_core/number_text.h>
#include <bq_design_system/axis.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/ui_scale.h>

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace bq::desktop {

namespace {

// A text on one line with its top at y: right-aligned it ends at x, centred
// it is centred on x, otherwise it starts there.
enum class Place { left, centre, right };
// The measured width is in device pixels, so it is divided by the scale before it is used for
// placing. A right-aligned text 21 wide with x = 58 starts at 37.
void textAt(QPainter& p, const BqTextStyle& style, const QString& text, double x, double y, Place place) {
    const double w = bqTextWidth(style, text) / bqUiScale() + 1;
    const double h = style.lineBox() / bqUiScale();
    const double left = place == Place::right ? x - w : place == Place::centre ? x - w / 2 : x;
    // The painter is in logical units; the kit draws at the current scale, so
    // undo the painter's scale around the text.
    p.save();
    const double s = bqUiScale();
    p.scale(1 / s, 1 / s);
    // With the painter's scale cancelled, the rectangle has to be in device pixels: at scale 1.5 a
    // left edge of 40 becomes 60.
    bqDrawText(p, QRectF(left * s, y * s, w * s + 2, h * s), style, text,
               (place == Place::right ? Qt::AlignRight : place == Place::centre ? Qt::AlignHCenter : Qt::AlignLeft) |
                   Qt::AlignTop);
    p.restore();
}

double scaleOf() { return bqUiScale(); }

}  // namespace

// Percent input is a fraction: 0.25 becomes 25.0%. Zero is kept out of the exponential form, which
// takes values from 10000 up and non-zero ones below 0.001 in size.
QString lineYText(double v, bool percent) {
    using bq_core::MinusSign;
    if (percent) return QString::fromStdString(bq_core::fixedText(v * 100, 1, MinusSign::WhenNegative)) + QLatin1Char('%');
    const double a = std::fabs(v);
    if (a >= 10000 || (v != 0 && a < 0.001))
        return QString::fromStdString(bq_core::exponentialText(v, 1, MinusSign::WhenNegative));
    // Four significant digits, then the shortest decimal text that reads back.
    const double r = std::strtod(bq_core::precisionText(v, 4, MinusSign::WhenNegative).c_str(), nullptr);
    return QString::fromStdString(bq_core::doubleText(r));
}

// The unit depends on the absolute value, so losses shorten like gains: 2,500,000 gives 2.5M with
// either sign. Below a million the number is written out in full.
QString barValueText(double v) {
    using bq_core::MinusSign;
    const double a = std::fabs(v);
    if (a >= 1e9) return QString::fromStdString(bq_core::fixedText(v / 1e9, 1, MinusSign::WhenNegative)) + QLatin1Char('B');
    if (a >= 1e6) return QString::fromStdString(bq_core::fixedText(v / 1e6, 1, MinusSign::WhenNegative)) + QLatin1Char('M');
    return QString::fromStdString(bq_core::fixedText(v, 0, MinusSign::WhenNegative));
}

std::optional<LineFrame> lineFrame(const std::vector<Series>& series) {
    bool any = false;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    for (const Series& s : series)
        for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
            // One non-finite coordinate drops the whole point, so it cannot widen either range.
            if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) continue;
            if (!any) {
                x0 = x1 = s.x[i];
                y0 = y1 = s.y[i];
                any = true;
            }
            x0 = std::min(x0, s.x[i]);
            x1 = std::max(x1, s.x[i]);
            y0 = std::min(y0, s.y[i]);
            y1 = std::max(y1, s.y[i]);
        }
    if (!any) return std::nullopt;
    // A single x would make the range zero, and both paintEvent and readout divide by it.
    if (x0 == x1) {
        x0 -= 1;
        x1 += 1;
    }
    // A flat line at 20 gets the range 19 to 21, and 18.88 to 21.12 after the padding below. The
    // tiny constant keeps the range above zero when the value itself is 0.
    if (y0 == y1) {
        y0 -= std::fabs(y0) * 0.05 + 1e-9;
        y1 += std::fabs(y1) * 0.05 + 1e-9;
    }
    const double pad = (y1 - y0) * 0.06;
    return LineFrame{x0, x1, y0 - pad, y1 + pad};
}

// ---- Line chart

LineChart::LineChart(std::vector<Series> series, bool percent, int height, QWidget* parent)
    : QWidget(parent), series_(std::move(series)), percent_(percent), height_(height) {
    // Without tracking, Qt sends move events only while a button is held, and the hover line would
    // not follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // paintEvent fills no background and may draw nothing, so Qt must not take the widget as fully
    // painted.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QSize LineChart::sizeHint() const { return {bqIntPx(400), bqIntPx(height_)}; }
QSize LineChart::minimumSizeHint() const { return {bqIntPx(120), bqIntPx(height_)}; }

void LineChart::mouseMoveEvent(QMouseEvent* event) {
    // Kept in logical units because it is compared with the plot's margins.
    hover_ = event->position().x() / scaleOf();
    update();
}

void LineChart::leaveEvent(QEvent*) {
    hover_.reset();
    update();
}

// The margins 64 and 12, and their sum 76, must match the X mapping in paintEvent. With w = 476
// and hx = 264 the share is 200 / 400, the middle of the x range.
QString LineChart::readout(double w, double hx) const {
    const auto f = lineFrame(series_);
    if (!f || !(hx > 64 && hx < w - 12)) return {};
    const double xv = f->x0 + (hx - 64) / (w - 76) * (f->x1 - f->x0);
    QStringList parts;
    for (const Series& s : series_) {
        std::optional<std::size_t> best;
        // Each series is searched on its own, as the series need not share x values. The scan
        // needs no sorted x, and on a tie the earlier point stays.
        for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
            if (!std::isfinite(s.y[i])) continue;
            if (!best || std::fabs(s.x[i] - xv) < std::fabs(s.x[*best] - xv)) best = i;
        }
        if (!best) continue;
        QString part;
        if (series_.size() >= 2) part = s.name + QLatin1Char(' ');
        parts << part + lineYText(s.y[*best], percent_);
    }
    // The time shown is the one under the pointer, which may lie between the points whose values
    // follow.
    return fmtTime(xv) + QStringLiteral("  ") + parts.join(QStringLiteral("  "));
}

void LineChart::paintEvent(QPaintEvent*) {
    const auto f = lineFrame(series_);
    if (!f) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double s = scaleOf();
    p.scale(s, s);
    const double w = width() / s, h = height() / s;
    const T& t = T::of(this);
    const BqTokens& k = t.k();
    // The plot runs from 64 to w - 12 across and from 14 to h - 30 down. Y is turned over because
    // painter y grows downwards: with h = 240 the lowest value lands at 210 and the highest at 14.
    const auto X = [&](double v) { return 64 + (v - f->x0) / (f->x1 - f->x0) * (w - 76); };
    const auto Y = [&](double v) { return (h - 30) - (v - f->y0) / (f->y1 - f->y0) * (h - 44); };
    const BqTextStyle axis = t.text(10.5, {.color = k.muted, .mono = true});
    for (double tick : niceTicks(f->y0, f->y1)) {
        const double y = Y(tick);
        p.setPen(QPen(k.line, 1));
        p.drawLine(QPointF(64, y), QPointF(w - 12, y));
        textAt(p, axis, lineYText(tick, percent_), 58, y - 7, Place::right);
    }
    // A time label that would run into the one before it, or repeat its
    // text (ticks within one minute), is left out.
    double lastRight = -1e300;
    QString lastText;
    for (double tick : niceTicks(f->x0, f->x1, 6)) {
        const QString text = fmtTime(tick);
        const double half = bqTextWidth(axis, text) / s / 2;
        // Labels need a gap of 8. If the last one ended at 130, a label starting at 135 is
        // skipped. A skipped label leaves lastRight and lastText alone, so the next one is
        // compared with the last label drawn.
        if (X(tick) - half < lastRight + 8 || text == lastText) continue;
        lastText = text;
        textAt(p, axis, text, X(tick), h - 24, Place::centre);
        lastRight = X(tick) + half;
    }
    for (std::size_t si = 0; si < series_.size(); ++si) {
        const Series& sr = series_[si];
        // The palette wraps round when there are more series than colours; the legend uses the
        // same index, so its swatches match.
        const QColor colour = k.series[si % k.series.size()];
        // Each piece as a polyline. Points that fall into one device-pixel
        // column keep their first, lowest, highest and last point, in order:
        // the stroke looks the same and a long series paints in a few ms.
        p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        std::vector<QPointF> piece;
        struct Column {
            long long key = 0;
            QPointF first, lo, hi, last;
            int n = 0;
        } column;
        // Here lo is the smallest painter y, so the highest value on screen. Points with y 50, 20,
        // 80, 60 are all kept; with just 50 and 60 the first is also lo and the last also hi, and
        // the comparisons stop them being added twice.
        auto flushColumn = [&] {
            if (column.n == 0) return;
            piece.push_back(column.first);
            if (column.n > 1) {
                const bool loFirst = column.lo.x() <= column.hi.x();
                const QPointF a = loFirst ? column.lo : column.hi, b = loFirst ? column.hi : column.lo;
                if (a != column.first) piece.push_back(a);
                if (b != a && b != column.last) piece.push_back(b);
                if (column.last != piece.back()) piece.push_back(column.last);
            }
            column.n = 0;
        };
        // The open column must be flushed first, since its points are not yet in the piece. A
        // piece of one point draws no line.
        auto flushPiece = [&] {
            flushColumn();
            if (piece.size() >= 2) p.drawPolyline(piece.data(), static_cast<int>(piece.size()));
            piece.clear();
        };
        for (std::size_t i = 0; i < sr.x.size() && i < sr.y.size(); ++i) {
            // A non-finite point ends the piece, so the line shows a gap instead of bridging it.
            if (!std::isfinite(sr.x[i]) || !std::isfinite(sr.y[i])) {
                flushPiece();
                continue;
            }
            const QPointF pt(X(sr.x[i]), Y(sr.y[i]));
            // Columns are counted in device pixels: at scale 2, x = 100.3 falls in column 200 and
            // x = 100.6 in column 201.
            const long long key = static_cast<long long>(std::floor(pt.x() * s));
            if (column.n > 0 && key != column.key) flushColumn();
            if (column.n == 0) {
                column = {key, pt, pt, pt, pt, 1};
                continue;
            }
            if (pt.y() < column.lo.y()) column.lo = pt;
            if (pt.y() > column.hi.y()) column.hi = pt;
            column.last = pt;
            ++column.n;
        }
        // The last piece has no gap after it to trigger the drawing.
        flushPiece();
        // Dots go on every finite point, unthinned, so a point alone between two gaps is visible
        // only here.
        if (sr.dots) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            for (std::size_t i = 0; i < sr.x.size() && i < sr.y.size(); ++i)
                if (std::isfinite(sr.x[i]) && std::isfinite(sr.y[i]))
                    p.drawEllipse(QPointF(X(sr.x[i]), Y(sr.y[i])), 2.6, 2.6);
        }
    }
    // The limits are those of readout, so the line and its text appear together.
    if (hover_ && *hover_ > 64 && *hover_ < w - 12) {
        p.setPen(QPen(t.line2(), 1));
        p.drawLine(QPointF(*hover_, 14), QPointF(*hover_, h - 30));
        textAt(p, t.text(11, {.color = k.ink2, .mono = true}), readout(w, *hover_), w - 12, 0, Place::right);
    }
    if (series_.size() >= 2) {
        const BqTextStyle ls = t.text(10.5, {.color = k.ink2});
        double x = 64;
        for (std::size_t si = 0; si < series_.size(); ++si) {
            p.fillRect(QRectF(x, 2, 10, 3), k.series[si % k.series.size()]);
            textAt(p, ls, series_[si].name, x + 14, -3, Place::left);
            // The step is 14 for the swatch and its space plus 10 before the next entry: a name 30
            // wide moves x from 64 to 118.
            x += 24 + bqTextWidth(ls, series_[si].name) / s;
        }
    }
}

// ---- Bar chart

BarChart::BarChart(std::vector<double> x, std::vector<double> values, double markedX, QWidget* parent)
    : QWidget(parent), x_(std::move(x)), values_(std::move(values)), marked_(markedX) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize BarChart::sizeHint() const { return {bqIntPx(600), bqIntPx(420)}; }
QSize BarChart::minimumSizeHint() const { return {bqIntPx(160), bqIntPx(420)}; }

// Both ends start at 0, so bars always have a zero line to stand on: values 3 and 8 give (0, 8).
std::pair<double, double> BarChart::valueRange() const {
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < x_.size() && i < values_.size(); ++i) {
        if (!std::isfinite(values_[i])) continue;
        lo = std::min(lo, values_[i]);
        hi = std::max(hi, values_[i]);
    }
    return {lo, hi};
}

// Every x gets an equal slot and its bar fills 70 % of it. With w = 482, 100 bars are 2.8 wide,
// while 400 bars would be 0.7 and are held at 1.5.
double BarChart::barWidth(double w) const {
    return x_.empty() ? 0 : std::max(1.5, (w - 82) / static_cast<double>(x_.size()) * 0.7);
}

// The first x sits at 70 and the last at w - 12, so x_ has to be in order. With w = 482 and x from
// 100 to 200, 125 is centred at 170. paintEvent repeats this formula in its own X, and the two
// must change together.
double BarChart::barCentre(double w, std::size_t k) const {
    if (x_.empty() || k >= x_.size()) return 0;
    const double x0 = x_.front();
    const double x1 = x_.back() == x0 ? x0 + 1 : x_.back();
    return 70 + (x_[k] - x0) / (x1 - x0) * (w - 82);
}

void BarChart::paintEvent(QPaintEvent*) {
    // front() and back() below need at least one element.
    if (x_.empty()) return;
    QPainter p(this);
    const double s = scaleOf();
    p.scale(s, s);
    const double w = width() / s, h = height() / s;
    const T& t = T::of(this);
    const BqTokens& k = t.k();
    const auto [lo, hi] = valueRange();
    // With nothing but zeros the range is 0, and Y would divide by it.
    const double d = hi - lo == 0 ? 1 : hi - lo;
    const double x0 = x_.front();
    const double x1 = x_.back() == x0 ? x0 + 1 : x_.back();
    const auto X = [&](double v) { return 70 + (v - x0) / (x1 - x0) * (w - 82); };
    const auto Y = [&](double v) { return (h - 28) - (v - lo) / d * (h - 38); };
    const BqTextStyle axis = t.text(10.5, {.color = k.muted, .mono = true});
    for (double tick : niceTicks(lo, hi)) {
        const double y = Y(tick);
        p.setPen(QPen(k.line, 1 / s));  // one device pixel
        p.drawLine(QPointF(70, y), QPointF(w - 12, y));
        textAt(p, axis, barValueText(tick), 64, y - 7, Place::right);
    }
    for (double tick : niceTicks(x0, x1, 8))
        textAt(p, axis, QString::number(tick, 'f', 0), X(tick), h - 22, Place::centre);
    const double bw = barWidth(w);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t i = 0; i < x_.size() && i < values_.size(); ++i) {
        const double v = values_[i];
        const bool up = v >= 0;  // NaN counts as negative
        // One edge of a bar is always the zero line. With lo = -10, hi = 30 and h = 438, zero is
        // at 310: a value of 20 spans 110 to 310, and -5 spans 310 to 360. A non-finite value gets
        // no height.
        const double top = Y(std::isfinite(v) ? std::max(v, 0.0) : 0.0);
        const double bottom = Y(std::isfinite(v) ? std::min(v, 0.0) : 0.0);
        p.fillRect(QRectF(X(x_[i]) - bw / 2, top, bw, bottom - top), up ? k.accent : k.bad);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(k.ink2, 1));
    // Drawn last so that the bars do not cover it. marked_ is not clamped and must lie between the
    // first and last x to land in the plot.
    p.drawLine(QPointF(X(marked_), 10), QPointF(X(marked_), h - 28));
}

}  // namespace bq::desktop
