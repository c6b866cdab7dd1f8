/*
 * Measures and paints strips of labelled figures in bordered cells, and a bar filled to a
 * fraction. New figures or a changed interface scale ask for a new layout and a repaint. Qt then
 * gets the height through heightForWidth, logicalHeight and cellRects, and paintStrip asks
 * cellRects again for the same boxes. Nothing is cached between the two, so the measuring code and
 * the painting code must use the same fonts, paddings and gaps. Strips work in logical units under
 * a scaled painter, while the meter works in widget pixels.
 */
#include <bq_design_system/strips.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/ui_scale.h>

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

// The style's font at interface scale 1 (the painter carries the scale).
QFont logicalFont(const BqTextStyle& style) {
    // Size and spacing are set again from the style's own numbers, so that the painter's scale is
    // the only one applied. The factor 0.75 turns pixels into points at 96 dots per inch: size 12
    // becomes 9 points.
    QFont f = style.font();
    f.setPointSizeF(style.size * 0.75);
    f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    return f;
}


// One line of text at a top-left point, cut with an ellipsis to a width.
void oneLine(QPainter& p, const BqTextStyle& s, const QString& text, double x, double y, double width) {
    // A cell narrower than its paddings gives a zero or negative width; nothing is drawn then.
    if (width <= 0) return;
    const QFont f = logicalFont(s);
    const QFontMetricsF fm(f);
    p.setFont(f);
    p.setPen(s.color);
    // The box is one unit wider than the limit for the ellipsis, which leaves slack for a text
    // that only just fits.
    const QRectF box(x, y, width + 1, bqLineBoxAtOne(s));
    const QString shown = fm.elidedText(text, Qt::ElideRight, width);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    // A cell's line is all the room the strip gives the text.
    BqTextProbe::report(p, fm, box, Qt::AlignLeft | Qt::AlignVCenter, text, shown, true);
}

// A text broken at spaces into at most maxLines lines of a width; the last
// line takes the rest, cut with an ellipsis.
QStringList wrapLines(const QFontMetricsF& fm, const QString& text, double width, int maxLines) {
    if (maxLines <= 1) return {fm.elidedText(text, Qt::ElideRight, width)};
    QStringList lines;
    const QStringList words = text.split(u' ');
    QString line;
    for (int i = 0; i < words.size(); ++i) {
        const QString tryLine = line.isEmpty() ? words[i] : line + u' ' + words[i];
        // A line breaks only once it holds something, so a word wider than the width still gets a
        // line and the loop moves on.
        if (!line.isEmpty() && fm.horizontalAdvance(tryLine) > width) {
            lines << line;
            // Only the last allowed line is left, so it takes the words from i onwards. With
            // maxLines 3 this happens at the second break, when two lines are already stored.
            if (lines.size() == maxLines - 1) {
                lines << fm.elidedText(words.mid(i).join(u' '), Qt::ElideRight, width);
                return lines;
            }
            line = words[i];
        } else {
            line = tryLine;
        }
    }
    // Reached when the text ran out before the line limit. An empty text also ends here, so the
    // result has at least one line.
    lines << fm.elidedText(line, Qt::ElideRight, width);
    return lines;
}

// Draws the track, then the filled part over it from the left. The fraction is not clamped here,
// so callers must pass 0 to 1; at 0 only the track shows. Antialiasing stays on afterwards.
void meterBar(QPainter& p, const BqTokens& t, const QRectF& r, double fraction, double radius) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(t.raised);
    p.drawRoundedRect(r, radius, radius);
    if (fraction > 0) {
        p.setBrush(bqMeterColor(t, fraction));
        p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * fraction, r.height()), radius, radius);
    }
}

// The half-unit inset puts the middle of the 1-unit pen between pixel edges, so at scale 1 the
// border covers whole pixels. Antialiasing is switched off again for the straight rules that the
// strips fill next.
void outline(QPainter& p, const BqTokens& t, double width, double height, const QColor& fill, double radius) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(t.line, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, width - 1, height - 1), radius, radius);
    p.setRenderHint(QPainter::Antialiasing, false);
}

}  // namespace

// The limits are exclusive: 0.75 still gives the accent colour, 0.9 still gives warn, and only
// values above 0.9 give bad.
QColor bqMeterColor(const BqTokens& t, double fraction) {
    if (fraction > 0.9) return t.bad;
    if (fraction > 0.75) return t.warn;
    return t.accent;
}

// --- Base -------------------------------------------------------------------

BqStripBase::BqStripBase(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The height depends on the scale, so a change needs a new layout as well as a repaint. With
    // this as the context object, the connection ends with the widget.
    connect(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed, this, [this] {
        updateGeometry();
        update();
    });
}

double BqStripBase::logicalWidth() const { return width() / bqUiScale(); }

// Goes from widget pixels to logical units and back. At scale 1.5 a width of 900 is measured as
// 600, and a logical height of 101 becomes 151.5, rounded up to 152 so that the bottom border is
// not cut off.
int BqStripBase::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(logicalHeight(width / bqUiScale()) * bqUiScale()));
}

QSize BqStripBase::sizeHint() const {
    const int w = static_cast<int>(bqPx(640));
    return {w, heightForWidth(w)};
}

// The width may shrink to nothing, but the height must hold the cells at the current width.
QSize BqStripBase::minimumSizeHint() const { return {0, heightForWidth(width())}; }

void BqStripBase::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The one place the interface scale applies to a strip.
    const double s = bqUiScale();
    // From here on the subclass paints in logical units; scaling its sizes or fonts again would
    // apply the scale twice.
    p.scale(s, s);
    paintStrip(p, BqTokens::of(this), logicalWidth());
}

// --- KPI strip --------------------------------------------------------------

BqKpiStrip::BqKpiStrip(std::vector<BqKpi> kpis, QWidget* parent) : BqStripBase(parent), kpis_(std::move(kpis)) {}

// More or fewer figures can change the number of rows, so the layout is told before the repaint.
void BqKpiStrip::setKpis(std::vector<BqKpi> kpis) {
    kpis_ = std::move(kpis);
    updateGeometry();
    update();
}

// From 1100 units up, all figures share one row. Below that the count is fixed at 3 or 2 whatever
// the number of figures, so a row can have empty cells.
int BqKpiStrip::columnsFor(double width, int count) {
    if (width >= 1100) return std::max(count, 1);
    return width >= 640 ? 3 : 2;
}

// NaN is caught first and becomes a full bar, in the colour for values above 0.9.
// BqMeter::fraction treats NaN as empty instead.
double BqKpiStrip::meterFraction(double value) { return std::isnan(value) ? 1.0 : std::clamp(value, 0.0, 1.0); }

// Adds up the same steps that paintStrip takes down a cell: padding 9, label, gap 6, value, then 7
// and 4 for a meter, 4 and a line for a detail, and padding 9. A change to one must be made in the
// other.
double BqKpiStrip::cellHeight(const BqKpi& k) const {
    const BqTokens& t = BqTokens::read(this);
    double h = 9 + bqLineBoxAtOne(t.eyebrow()) + 6 + bqLineBoxAtOne(t.kpi());
    if (k.meter) h += 7 + 4;
    if (k.detail) h += 4 + bqLineBoxAtOne(t.text(11));
    // Whole units, so that the rules between rows fall on whole pixels.
    return std::ceil(h + 9);
}

// The tallest cell sets the height of its row. Rows after the first get one more unit for the rule
// along their top.
double BqKpiStrip::rowHeight(int row, int cols) const {
    double h = 18;  // an empty cell: its padding
    for (int c = 0; c < cols; ++c) {
        const std::size_t i = static_cast<std::size_t>(row * cols + c);
        if (i < kpis_.size()) h = std::max(h, cellHeight(kpis_[i]));
    }
    return h + (row > 0 ? 1 : 0);
}

std::vector<QRectF> BqKpiStrip::cellRects(double width) const {
    std::vector<QRectF> out;
    const int n = static_cast<int>(kpis_.size());
    if (n == 0) return out;
    const int cols = columnsFor(width, n);
    // Rounds up, so a partly filled row counts: 5 figures in 3 columns give (5 + 2) / 3 = 2 rows.
    const int rows = (n + cols - 1) / cols;
    // One unit on each side belongs to the outline.
    const double cw = (width - 2) / cols;
    double y = 1;
    for (int r = 0; r < rows; ++r) {
        const double h = rowHeight(r, cols);
        // Empty slots get a box too, so the result holds rows times cols boxes and can be longer
        // than kpis_.
        for (int c = 0; c < cols; ++c) out.emplace_back(1 + c * cw, y, cw, h);
        y += h;
    }
    return out;
}

double BqKpiStrip::logicalHeight(double width) const {
    const auto cells = cellRects(width);
    // An empty strip is just its two border lines. Otherwise the last box reaches the bottom of
    // the last row, and one unit is added for the lower border.
    return cells.empty() ? 2 : cells.back().bottom() + 1;
}

void BqKpiStrip::paintStrip(QPainter& p, const BqTokens& t, double width) {
    const double height = logicalHeight(width);
    outline(p, t, width, height, t.surface, 4);
    const int n = static_cast<int>(kpis_.size());
    if (n == 0) return;
    const int cols = columnsFor(width, n);
    const auto cells = cellRects(width);
    const BqTextStyle label = t.eyebrow();
    const BqTextStyle detail = t.text(11, {.color = t.muted});
    for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
        const int r = i / cols, c = i % cols;
        const QRectF& cell = cells[static_cast<std::size_t>(i)];
        // Content starts below the rule in later rows and right of the rule in later columns, so
        // the paddings count from the rule and not from the cell's edge.
        const double top = cell.top() + (r > 0 ? 1 : 0);
        const double left = cell.left() + (c > 0 ? 1 : 0);
        if (r > 0) p.fillRect(QRectF(cell.left(), cell.top(), cell.width(), 1), t.line);
        if (c > 0) p.fillRect(QRectF(cell.left(), top, 1, cell.bottom() - top), t.line);
        if (i >= n) continue;  // an empty cell keeps its borders
        const BqKpi& k = kpis_[static_cast<std::size_t>(i)];
        const double x = left + 12;
        const double w = cell.right() - x - 12;
        double y = top + 9;
        oneLine(p, label, k.label.toUpper(), x, y, w);
        y += bqLineBoxAtOne(label) + 6;
        BqTextStyle value = t.kpi();
        if (k.color) value.color = *k.color;
        oneLine(p, value, k.value, x, y, w);
        y += bqLineBoxAtOne(value);
        if (k.meter) {
            y += 7;
            meterBar(p, t, QRectF(x, y, w, 4), meterFraction(*k.meter), 2);
            // meterBar leaves antialiasing on, which would blur the rules of the following cells
            // where their edges fall between pixels.
            p.setRenderHint(QPainter::Antialiasing, false);
            y += 4;
        }
        if (k.detail) oneLine(p, detail, *k.detail, x, y + 4, w);
    }
}

// --- Metric strip -----------------------------------------------------------

namespace {

// The measures of one cell form. Height, width need, cut test and painting all read them from
// here, which keeps these in step.
struct MetricForm {
    double padX, padY, labelSize, gap, valueSize, detailGap, detailSize, detailHeight;
    int detailLines;
};

// The values are matched to the fields by position, so a new field must go into both lists at the
// same place.
MetricForm form(bool large) {
    // A compact detail wraps onto up to three lines rather than being cut in
    // a narrow cell; one line keeps its height of 1.0.
    return large ? MetricForm{14, 10, 11, 8, 24, 6, 11.5, 1.3, 2} : MetricForm{10, 6, 9.5, 5, 13.5, 3, 10.5, 1.0, 3};
}

// The line height of a detail of some lines: a wrapped compact detail takes
// 1.25 so that its lines do not touch.
double detailHeightOf(const MetricForm& f, int lines) { return lines > 1 ? std::max(f.detailHeight, 1.25) : f.detailHeight; }

}  // namespace

BqMetricStrip::BqMetricStrip(std::vector<BqMetric> metrics, double minWidth, bool large, QWidget* parent)
    : BqStripBase(parent), metrics_(std::move(metrics)), minWidth_(minWidth), large_(large) {}

void BqMetricStrip::setMetrics(std::vector<BqMetric> metrics) {
    metrics_ = std::move(metrics);
    updateGeometry();
    update();
}

// Example with 5 metrics, a width of 802 and a minimum of 200: 800 / 200 allows 4 columns. The
// compact form keeps 4 and leaves one cell in the second row; the large form evens the rows out to
// 3 and 2.
BqMetricStrip::Layout BqMetricStrip::layoutFor(int n, double w, double minWidth, bool large) {
    Layout l;
    const double fit = minWidth > 0 ? std::floor((w - 2) / minWidth) : n;
    // A minimum width of zero or less asks for one row of n. The clamp keeps at least one column,
    // so the divisions below are never by zero.
    l.cols = static_cast<int>(std::clamp(std::isfinite(fit) ? fit : 1.0, 1.0, static_cast<double>(std::max(n, 1))));
    if (large && n > 0) {
        const int rows = (n + l.cols - 1) / l.cols;
        // Keeps the number of rows and takes the fewest columns that still fill it: 5 metrics in 2
        // rows need 3 columns, not 4.
        l.cols = (n + rows - 1) / rows;
    }
    l.rows = n > 0 ? (n + l.cols - 1) / l.cols : 0;
    l.cellWidth = std::floor((w - 2) / l.cols);
    return l;
}

// The wrapping width leaves out the left rule and both paddings. It must equal the width
// paintStrip uses, or the cell would be measured for a different number of lines than it shows.
int BqMetricStrip::detailLines(const BqMetric& m, double cellWidth) const {
    if (!m.detail) return 0;
    const MetricForm f = form(large_);
    if (f.detailLines == 1) return 1;
    const BqTokens& t = BqTokens::read(this);
    const QFontMetricsF fm(logicalFont(t.text(f.detailSize)));
    return static_cast<int>(wrapLines(fm, *m.detail, cellWidth - 1 - 2 * f.padX, f.detailLines).size());
}

// Tells whether a cell shows less than its full texts. The label is measured in capitals and in
// the same styles as in paintStrip, because both change its width.
bool BqMetricStrip::cut(const BqMetric& m, double cellWidth) const {
    const MetricForm f = form(large_);
    const BqTokens& t = BqTokens::read(this);
    const double w = cellWidth - 1 - 2 * f.padX;
    const auto wider = [&](const BqTextStyle& s, const QString& text) {
        return QFontMetricsF(logicalFont(s)).horizontalAdvance(text) > w;
    };
    if (wider(t.text(f.labelSize, {.height = 1.0, .spacing = 0.7, .w = 600}), m.label.toUpper()) ||
        wider(t.mono(f.valueSize, {.height = 1.1, .w = 500}), m.value))
        return true;
    if (!m.detail) return false;
    const QStringList lines = wrapLines(QFontMetricsF(logicalFont(t.text(f.detailSize))), *m.detail, w, f.detailLines);
    // An ellipsis makes the joined lines differ from the text. The detail is compared with its
    // white space simplified, since wrapping replaces a space with a line break.
    return lines.join(u' ') != m.detail->simplified();
}

// A compact cell without a detail comes to 1 + 6 + 9.5 + 5 + 14.85 + 6 = 42.35, so 43; a two-line
// detail adds 3 + 26.25 and gives 72.
double BqMetricStrip::cellHeight(const BqMetric& m, double cellWidth) const {
    const MetricForm f = form(large_);
    double h = 1 + f.padY + f.labelSize * 1.0 + f.gap + f.valueSize * 1.1;
    if (m.detail) {
        const int lines = detailLines(m, cellWidth);
        h += f.detailGap + f.detailSize * detailHeightOf(f, lines) * lines;
    }
    // Whole units, so that the rules between rows fall on whole pixels.
    h = std::ceil(h + f.padY);
    // With the present measures a large cell with a two-line detail comes to 103, so the minimum
    // of 104 gives all large cells the same height.
    return large_ ? std::max(h, 104.0) : h;
}

// The width at which label and value both show whole, with the left rule and the paddings. The
// detail is left out because it can wrap.
double BqMetricStrip::need(const BqMetric& m) const {
    const MetricForm f = form(large_);
    const BqTokens& t = BqTokens::read(this);
    const auto advance = [](const BqTextStyle& s, const QString& text) {
        return QFontMetricsF(logicalFont(s)).horizontalAdvance(text);
    };
    const double widest = std::max(advance(t.text(f.labelSize, {.height = 1.0, .spacing = 0.7, .w = 600}), m.label.toUpper()),
                                   advance(t.mono(f.valueSize, {.height = 1.1, .w = 500}), m.value));
    return std::ceil(widest + 1 + 2 * f.padX);
}

// Returns one width per cell, or an empty list when the needs exceed the total. The caller passes
// at least one cell, so an empty list can only mean that the row does not fit.
std::vector<double> BqMetricStrip::rowWidths(std::span<const double> needs, int columns, double total) {
    const double even = std::floor(total / columns);
    if (std::all_of(needs.begin(), needs.end(), [even](double n) { return n <= even; }))
        return std::vector<double>(needs.size(), even);
    // Cells that need more than an even share take what they need; the rest,
    // and the empty slots of a short row, share what is left.
    std::vector<bool> grown(needs.size(), false);
    double share = even;
    // A cell that grows leaves less for the others, which may then need to grow too, so this
    // repeats until none does. Needs of 70, 35 and 10 in a total of 120 start at a share of 40;
    // the first cell grows and the share drops to 25, then the second grows and it drops to 15,
    // giving 70, 35 and 15. A grown cell stays grown, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        double taken = 0;
        // Counts the empty slots of a short row as well, so its cells do not spread over the whole
        // width.
        int open = columns;
        for (std::size_t i = 0; i < needs.size(); ++i)
            if (grown[i]) {
                taken += needs[i];
                --open;
            }
        if (taken > total) return {};
        share = open > 0 ? std::floor((total - taken) / open) : 0;
        for (std::size_t i = 0; i < needs.size(); ++i)
            if (!grown[i] && needs[i] > share) grown[i] = changed = true;
    }
    std::vector<double> out(needs.size());
    for (std::size_t i = 0; i < needs.size(); ++i) out[i] = grown[i] ? needs[i] : share;
    return out;
}

// Tries column counts downwards until each row can hold its labels and values whole. Rows are
// sized one by one, so the rules between cells need not line up from row to row.
BqMetricStrip::Fitted BqMetricStrip::fitted(double width) const {
    Fitted out;
    const int n = static_cast<int>(metrics_.size());
    if (n == 0) return out;
    std::vector<double> needs;
    for (const BqMetric& m : metrics_) needs.push_back(need(m));
    const double total = std::floor(width - 2);
    // The columns of the rule above; fewer while a row cannot hold the
    // one-line texts of its cells whole.
    for (int cols = layoutFor(n, width, minWidth_, large_).cols; cols >= 1; --cols) {
        int c = cols;
        if (large_) {
            // The large form evens out its rows again for each count tried, as layoutFor does.
            const int rows = (n + c - 1) / c;
            c = (n + rows - 1) / rows;
        }
        std::vector<double> widths;
        bool fits = true;
        for (int first = 0; first < n && fits; first += c) {
            const int count = std::min(c, n - first);
            const auto row = rowWidths(std::span<const double>(needs).subspan(static_cast<std::size_t>(first),
                                                                             static_cast<std::size_t>(count)),
                                       c, total);
            fits = !row.empty();
            widths.insert(widths.end(), row.begin(), row.end());
        }
        // One column is the last resort: it is taken even if a text is still too wide, and oneLine
        // then cuts that text.
        if (fits || cols == 1) {
            out.cols = c;
            out.widths = fits ? std::move(widths) : std::vector<double>(static_cast<std::size_t>(n), std::floor(total / c));
            return out;
        }
    }
    return out;
}

// Gives one box per metric and none for empty slots, so box i belongs to metrics_[i]. Widths come
// first, because the wrapping of a detail and with it the cell's height depend on them.
std::vector<QRectF> BqMetricStrip::cellRects(double width) const {
    std::vector<QRectF> out;
    const int n = static_cast<int>(metrics_.size());
    if (n == 0) return out;
    const Fitted l = fitted(width);
    double y = 1;
    for (int first = 0; first < n; first += l.cols) {
        const int last = std::min(first + l.cols, n);
        double runH = 0;
        for (int i = first; i < last; ++i)
            runH = std::max(runH, cellHeight(metrics_[static_cast<std::size_t>(i)], l.widths[static_cast<std::size_t>(i)]));
        double x = 1;
        for (int i = first; i < last; ++i) {
            const double w = l.widths[static_cast<std::size_t>(i)];
            out.emplace_back(x, y, w, runH);
            x += w;
        }
        y += runH;
    }
    return out;
}

double BqMetricStrip::logicalHeight(double width) const {
    const auto cells = cellRects(width);
    return cells.empty() ? 2 : cells.back().bottom() + 1;
}

// Takes a position in logical units. A point on an edge shared by two cells counts for the earlier
// one, since contains includes the edges and the first match ends the search.
std::optional<QString> BqMetricStrip::hintAt(QPointF pos) const {
    const auto cells = cellRects(logicalWidth());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!cells[i].contains(pos)) continue;
        const BqMetric& m = metrics_[i];
        // A hint that is set but empty is returned as well; event shows nothing for it, so it also
        // suppresses the tip with the whole texts.
        if (m.hint) return m.hint;
        // A cell without a hint of its own whose texts are cut shows them whole.
        if (cut(m, cells[i].width())) {
            QString whole = m.label + QStringLiteral(": ") + m.value;
            if (m.detail) whole += QStringLiteral("\n") + *m.detail;
            return whole;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool BqMetricStrip::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The event's position is in widget pixels, while the boxes are in logical units.
        if (const auto hint = hintAt(QPointF(help->pos()) / bqUiScale()); hint && !hint->isEmpty()) {
            QToolTip::showText(help->globalPos(), *hint, this);
        } else {
            QToolTip::hideText();
            // An ignored tooltip event goes on to the parent widget, which can then show a tip of
            // its own.
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void BqMetricStrip::paintStrip(QPainter& p, const BqTokens& t, double width) {
    const double height = logicalHeight(width);
    outline(p, t, width, height, t.input, 3);
    const int n = static_cast<int>(metrics_.size());
    if (n == 0) return;
    const Fitted l = fitted(width);
    const MetricForm f = form(large_);
    const auto cells = cellRects(width);
    const BqTextStyle label = t.text(f.labelSize, {.color = t.muted, .height = 1.0, .spacing = 0.7, .w = 600});
    const BqTextStyle detail = t.text(f.detailSize, {.color = t.muted, .height = f.detailHeight});
    for (int i = 0; i < n; ++i) {
        const QRectF& cell = cells[static_cast<std::size_t>(i)];
        const BqMetric& m = metrics_[static_cast<std::size_t>(i)];
        // The first row's top rule and each row's first left rule are
        // transparent: the cells keep the same 1-unit offset.
        if (i >= l.cols) p.fillRect(QRectF(cell.left(), cell.top(), cell.width(), 1), t.line);
        // Starts one unit down, so that the corner it shares with the top rule is not filled
        // twice.
        if (i % l.cols != 0) p.fillRect(QRectF(cell.left(), cell.top() + 1, 1, cell.height() - 1), t.line);
        const double x = cell.left() + 1 + f.padX;
        const double w = cell.right() - f.padX - x;
        double y = cell.top() + 1 + f.padY;
        oneLine(p, label, m.label.toUpper(), x, y, w);
        y += bqLineBoxAtOne(label) + f.gap;
        const BqTextStyle value = t.mono(f.valueSize, {.color = m.color ? *m.color : t.ink, .height = 1.1, .w = 500});
        oneLine(p, value, m.value, x, y, w);
        y += bqLineBoxAtOne(value);
        if (m.detail) {
            y += f.detailGap;
            const QFont font = logicalFont(detail);
            // Wraps with the font and width used in detailLines, so the number of lines matches
            // the height reserved for them.
            const QStringList lines = wrapLines(QFontMetricsF(font), *m.detail, w, f.detailLines);
            BqTextStyle shown = detail;
            // The line height is known only after wrapping: a compact detail goes from 1.0 to 1.25
            // once it has more than one line.
            shown.height = detailHeightOf(f, static_cast<int>(lines.size()));
            for (const QString& line : lines) {
                oneLine(p, shown, line, x, y, w);
                y += bqLineBoxAtOne(shown);
            }
        }
    }
}

// --- Meter ------------------------------------------------------------------

BqMeter::BqMeter(double value, double height, QWidget* parent) : QWidget(parent), value_(value), height_(height) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed, this, [this] {
        updateGeometry();
        update();
    });
}

// The size does not depend on the value, so a repaint is enough.
void BqMeter::setValue(double value) {
    value_ = value;
    update();
}

// NaN and both infinities give an empty bar; other values are limited to 0 to 1, as meterBar
// needs.
double BqMeter::fraction(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; }

QSize BqMeter::sizeHint() const {
    return {static_cast<int>(bqPx(120)), static_cast<int>(std::ceil(bqPx(height_)))};
}

void BqMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // This painter is not scaled, so the height goes through bqPx. In a taller widget the bar
    // keeps its own height at the top; in a lower one it shrinks to fit.
    const double h = std::min<double>(height(), bqPx(height_));
    // The corners follow the height: radius 4 at the usual height of 8.
    meterBar(p, BqTokens::of(this), QRectF(0, 0, width(), h), fraction(value_), h / 2);
}
