/*
 * Draws research charts and sparklines from JSON. For a chart, researchPlotView turns series,
 * categories and axis type into a plot view, which ResearchChart shows in a bordered box between
 * its titles and notes; setChart refills the same widgets. For a sparkline, ResearchSpark keeps
 * the numbers in a shared vector, builds a SparkPainter over it and lets a child canvas paint. Its
 * title is measured and painted through one line-breaking function, so height, canvas position and
 * text agree. With fewer than two numbers there is no painter, and the spark takes no room.
 */
#include <bq_desk/research/research_chart.h>

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextLayout>
#include <QVBoxLayout>

#include <bq_core/datetime.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/label_style.h>
#include <bq_design_system/ui_scale.h>

namespace bq::gd::research {

namespace {

// Space between the box's edge and the plot, before display scaling. It is used scaled as the
// layout margin and unscaled when the plot's height is worked out.
constexpr double kBoxPad = 10;

// Plain text, so markup in a chart's title or note shows as written instead of being rendered.
QLabel* textLabel(QWidget* parent, int top) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setContentsMargins(0, top, 0, 0);
    return label;
}

}  // namespace

QString researchDay(double x) {
    // Beyond this the milliseconds would leave the integer range (and the
    // calendar has no answer): such a tick has no label.
    if (!std::isfinite(x) || std::fabs(x) > 1e8) return {};
    // x counts days, so 1.25 is 108,000,000 ms and falls on day 1. Rounding to whole milliseconds
    // first absorbs the tiny error of a value that should be exactly midnight.
    const std::int64_t ms = std::llround(x * 86'400'000.0);
    std::int64_t days = ms / 86'400'000;
    // Integer division rounds toward zero, which would put times before the epoch a day late: -0.5
    // is -43,200,000 ms, which divides to 0 but belongs to day -1.
    if (ms % 86'400'000 < 0) --days;
    const bq_core::CivilDate day = bq_core::civilFromDays(days);
    return QStringLiteral("%1 %2 %3").arg(day.day).arg(QString::fromLatin1(bq_core::monthAbbrev(day.month))).arg(day.year);
}

BqPlotView researchPlotView(const Json& chart, double height) {
    BqPlotView view;
    const QString type = s(key(chart, "type"));
    const Json& list = l(key(chart, "series"));
    const std::size_t n = list.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Json& series = list[i];
        std::vector<std::pair<double, double>> points;
        // An entry that is not a pair of numbers is skipped on its own; the rest of the series
        // still draws.
        for (const Json& p : l(key(series, "points")))
            if (p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number())
                points.emplace_back(p[0].get<double>(), p[1].get<double>());
        // Sorted by x alone and stable, so points with equal x keep the order of the data.
        std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<double> xs, ys;
        xs.reserve(points.size());
        ys.reserve(points.size());
        for (const auto& [x, y] : points) {
            xs.push_back(x);
            ys.push_back(y);
        }
        const QString name = s(key(series, "name"));
        if (type == u"bar") {
            // Grouped bars share 0.78 of one x step: three series get width 0.26 and offsets -1, 0
            // and 1, two get 0.39 with -0.5 and 0.5. The index counts every series, so one without
            // points still keeps its slot.
            const double width = n == 1 ? 0.6 : 0.78 / static_cast<double>(n);
            const double offset = n == 1 ? 0 : static_cast<double>(i) - (static_cast<double>(n) - 1) / 2;
            view.series.push_back(std::make_shared<BqPlotBars>(xs, ys, name, width, BqPlotBarsOptions{.offset = offset}));
        } else if (type == u"scatter") {
            view.series.push_back(std::make_shared<BqPlotLine>(
                xs, ys, name, BqPlotLineOptions{.dots = true, .dotsOnly = true, .width = 1.6}));
        } else {
            // Dots mark the points only up to 60 of them; a longer series is drawn as a plain
            // line.
            view.series.push_back(std::make_shared<BqPlotLine>(
                xs, ys, name, BqPlotLineOptions{.dots = xs.size() <= 60, .width = 2.0}));
        }
    }
    QStringList categories;
    for (const Json& c : l(key(chart, "x_categories"))) categories << s(c);
    // Categories come before "x_type": a chart that has both is labelled by category, not by date.
    if (!categories.isEmpty()) {
        // The list is captured by value because the view outlives this call. Only positions within
        // 0.01 of an index get a name: with three categories, 1.004 gives the second, while 1.5
        // and 7 give an empty label.
        view.xFormat = [categories](double x) -> QString {
            if (!std::isfinite(x)) return {};
            const double k = std::round(x);
            if (std::fabs(x - k) >= 0.01 || k < 0 || k >= static_cast<double>(categories.size())) return {};
            return categories[static_cast<qsizetype>(k)];
        };
        // One tick on each whole index, the positions at which the formatter above has a name to
        // give.
        std::vector<double> ticks;
        for (qsizetype k = 0; k < categories.size(); ++k) ticks.push_back(static_cast<double>(k));
        view.xTicks = std::move(ticks);
    } else if (s(key(chart, "x_type")) == u"date") {
        view.xFormat = [](double x) { return researchDay(x); };
    }
    view.legend = n >= 2;
    view.height = height;
    view.label = s(key(chart, "title"));
    return view;
}

// The plot's box: padded, on the surface colour, a 1-pixel line border with
// round corners.
class ResearchChartBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const BqTokens& tokens = BqTokens::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tokens.line, 1));
        p.setBrush(tokens.surface);
        // The half-pixel inset puts the middle of the pen on pixel centres, so the border is not
        // cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(kRadius), bqPx(kRadius));
    }
};

ResearchChart::ResearchChart(const Json& chart, double height, QWidget* parent) : BqRestyled(parent), height_(height) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    title_ = textLabel(this, 0);
    subtitle_ = textLabel(this, 0);
    subtitle_->setContentsMargins(0, 0, 0, bqIntPx(8));
    col->addWidget(title_);
    col->addWidget(subtitle_);
    box_ = new ResearchChartBox(this);
    box_->setFixedHeight(bqIntPx(height));
    auto* inner = new QVBoxLayout(box_);
    const int pad = bqIntPx(kBoxPad);
    inner->setContentsMargins(pad, pad, pad, pad);
    // The plot gets the height left between both pads: 300 leaves 280. setChart must use the same
    // sum.
    BqPlotView view = researchPlotView(chart, height - 2 * kBoxPad);
    plot_ = new BqPlotViewWidget(std::move(view), box_);
    inner->addWidget(plot_);
    col->addWidget(box_);
    note_ = textLabel(this, bqIntPx(8));
    thinned_ = textLabel(this, bqIntPx(4));
    col->addWidget(note_);
    col->addWidget(thinned_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Both calls come last, since they reach for the labels without a check and setChart needs the
    // plot as well.
    setChart(chart);
    restyle();
}

void ResearchChart::setChart(const Json& chart) {
    title_->setText(s(key(chart, "title")));
    subtitle_->setText(QStringLiteral("Up: ") + s(key(chart, "y_label")) + QStringLiteral("  ·  Across: ") +
                       s(key(chart, "x_label")));
    const QString note = s(key(chart, "note"));
    note_->setText(note);
    // Hidden rather than just empty, so that the label's top margin takes no room either.
    note_->setVisible(!note.isEmpty());
    const Json& thinned = key(chart, "thinned_from");
    thinned_->setText(thinned.is_null() ? QString()
                                        : QStringLiteral("Showing an even sample of ") + s(thinned) + QStringLiteral(" points."));
    thinned_->setVisible(!thinned.is_null());
    plot_->setView(researchPlotView(chart, height_ - 2 * kBoxPad));
}

QString ResearchChart::title() const { return title_->text(); }
QString ResearchChart::subtitle() const { return subtitle_->text(); }
// isHidden looks at the label's own flag as setVisible left it, so this answers correctly even
// while the window is not on screen; isVisible would not.
QString ResearchChart::noteText() const { return note_->isHidden() ? QString() : note_->text(); }
QString ResearchChart::thinnedText() const { return thinned_->isHidden() ? QString() : thinned_->text(); }
QWidget* ResearchChart::plotBox() const { return box_; }

void ResearchChart::restyle() {
    const BqTokens& tokens = BqTokens::of(this);
    bqSetLabelStyle(title_, tokens.text(18, {.height = 1.3, .w = 700}));
    bqSetLabelStyle(subtitle_, tokens.text(14.5, {.color = tokens.ink2, .height = 1.4}));
    bqSetLabelStyle(note_, tokens.text(14.5, {.color = tokens.muted, .height = 1.45}));
    bqSetLabelStyle(thinned_, tokens.text(14, {.color = tokens.muted, .height = 1.45}));
}

// ---- sparkline ---------------------------------------------------------

SparkPainter::SparkPainter(std::shared_ptr<const std::vector<double>> values, QColor lineColor, QColor zeroColor,
                           bool dark)
    : values_(std::move(values)), lineColor_(std::move(lineColor)), zeroColor_(std::move(zeroColor)), dark_(dark) {
    // The vector pointer must not be null. An empty vector is allowed and skips the search, whose
    // result would be an end iterator that cannot be read.
    const std::vector<double>& v = *values_;
    if (!v.empty()) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        lo_ = *lo;
        hi_ = *hi;
    }
    // A flat line has no range to divide by, so the range is widened by 1 each way: all values at
    // 5 give 4 to 6, and the line runs through the middle.
    if (hi_ - lo_ < 1e-12) {
        lo_ -= 1;
        hi_ += 1;
    }
}

// Maps value i into the area inside a margin of 4, turned over because y grows downward. At height
// 40 the top of the range lands on 4 and the bottom on 36. A single value sits at the left margin,
// which avoids dividing by n - 1 = 0.
QPointF SparkPainter::pointAt(std::size_t i, QSizeF size) const {
    const std::size_t n = values_->size();
    const double x = 4 + (size.width() - 8) * (n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0);
    const double y = 4 + (size.height() - 8) * (1 - ((*values_)[i] - lo_) / (hi_ - lo_));
    return {x, y};
}

// Uses the same mapping as pointAt: a range of -1 to 3 at height 40 gives 28. There is no line
// unless zero lies strictly inside the range.
std::optional<double> SparkPainter::zeroY(QSizeF size) const {
    if (!(lo_ < 0 && hi_ > 0)) return std::nullopt;
    return 4 + (size.height() - 8) * (1 - (0 - lo_) / (hi_ - lo_));
}

void SparkPainter::paint(QPainter& p, QSizeF size) const {
    const std::size_t n = values_->size();
    if (n < 2) return;
    p.save();
    if (const std::optional<double> z = zeroY(size)) {
        // Smoothing is off and the position is floored, so the thin rule stays sharp instead of
        // spreading over two rows.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRectF(0, std::floor(*z), size.width(), 1), zeroColor_);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path(pointAt(0, size));
    for (std::size_t i = 1; i < n; ++i) path.lineTo(pointAt(i, size));
    p.setPen(QPen(lineColor_, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(lineColor_);
    // Marks the last value; its radius of 3 fits inside the margin of 4.
    p.drawEllipse(pointAt(n - 1, size), 3.0, 3.0);
    p.restore();
}

// Compares the vector's address, not its numbers. setSpark makes a new vector and so asks for a
// repaint even when the values are equal.
bool SparkPainter::shouldRepaint(const SparkPainter& old) const {
    return !(old.values_ == values_ && old.lineColor_ == lineColor_ && old.dark_ == dark_);
}

class SparkCanvas : public QWidget {
public:
    SparkCanvas(ResearchSpark* spark) : QWidget(spark), spark_(spark) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (!spark_->painter_) return;
        QPainter p(this);
        // The painter works in unscaled units: the canvas scales the drawing and passes its size
        // divided by the same factor, so line width and dot grow with the display scale.
        p.scale(bqPx(1), bqPx(1));
        spark_->painter_->paint(p, QSizeF(width() / bqPx(1), height() / bqPx(1)));
    }

private:
    ResearchSpark* spark_;
};

namespace {
BqTextStyle sparkTitleStyle(const BqTokens& tokens) { return tokens.text(13.5, {.color = tokens.muted, .height = 1.4}); }

// The title's lines at a width, two at most, the second cut with an ellipsis.
QStringList titleLines(const QString& text, const BqTextStyle& style, double width) {
    QStringList out;
    if (text.isEmpty() || width <= 0) return out;
    const QFont font = style.font();
    QTextLayout layout(text, font);
    layout.beginLayout();
    int consumed = 0;
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width decides where the line breaks, so it must be set before the line's length is
        // read.
        line.setLineWidth(width);
        if (i == 1) {
            // Takes all the remaining text, not just what fits on this line, so the ellipsis
            // appears whenever the rest is too long. simplified turns line breaks into spaces.
            out << QFontMetricsF(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            consumed = text.size();
        } else {
            out << text.mid(line.textStart(), line.textLength()).trimmed();
            consumed = line.textStart() + line.textLength();
        }
    }
    layout.endLayout();
    Q_UNUSED(consumed);
    return out;
}
}  // namespace

ResearchSpark::ResearchSpark(const Json& spark, QWidget* parent) : BqRestyled(parent) {
    // The canvas must exist before setSpark, which uses it at once.
    canvas_ = new SparkCanvas(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setSpark(spark);
}

void ResearchSpark::setSpark(const Json& spark) {
    auto values = std::make_shared<std::vector<double>>();
    for (const Json& y : l(key(spark, "y")))
        if (y.is_number()) values->push_back(y.get<double>());
    titleText_ = s(key(spark, "title"));
    // A null pointer here is what makes makePainter clear painter_, and with it the line, the
    // title and the size.
    values_ = values->size() >= 2 ? std::shared_ptr<const std::vector<double>>(std::move(values)) : nullptr;
    makePainter();
    canvas_->setVisible(static_cast<bool>(painter_));
    // Without a line the spark is an empty box that takes no room.
    if (painter_) setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    else setMaximumSize(0, 0);
    updateGeometry();
    // A new title may need a different number of lines while the widget keeps its size, and then
    // Qt sends no resize event. The canvas is therefore placed by hand; the handler ignores its
    // argument, so null is fine.
    resizeEvent(nullptr);
    update();
}

void ResearchSpark::makePainter() {
    if (!values_) {
        painter_.reset();
        return;
    }
    const BqTokens& tokens = BqTokens::of(this);
    SparkPainter next(values_, tokens.accent, tokens.border, tokens.isDark);
    // Compared before the old painter is replaced, since afterwards there would be nothing left to
    // compare with.
    if (!painter_ || next.shouldRepaint(*painter_)) canvas_->update();
    painter_.emplace(std::move(next));
}

QWidget* ResearchSpark::canvas() const { return canvas_; }

// The width decides whether the title takes no line, one or two. At scale 1, two lines with a line
// box of 19 need 38 plus a gap of 4, so 42.
int ResearchSpark::titleHeight(int width) const {
    const BqTextStyle style = sparkTitleStyle(BqTokens::of(this));
    const qsizetype lines = titleLines(titleText_, style, width).size();
    return lines == 0 ? 0 : static_cast<int>(std::ceil(style.lineBox() * static_cast<double>(lines) + bqPx(4)));
}

QSize ResearchSpark::sizeHint() const {
    if (!painter_) return {0, 0};
    // A widget not laid out yet can be very narrow, which would break the title into more lines
    // than it needs later, so the hint measures at no less than 160 scaled pixels.
    const int w = std::max(width(), bqIntPx(160));
    return {bqIntPx(160), heightForWidth(w)};
}

int ResearchSpark::heightForWidth(int width) const {
    if (!painter_) return 0;
    return titleHeight(width) + bqIntPx(kCanvasHeight);
}

void ResearchSpark::resizeEvent(QResizeEvent*) {
    if (!painter_) return;
    // The canvas starts right below the title, and its height is the one heightForWidth adds for
    // it.
    canvas_->setGeometry(0, titleHeight(width()), width(), bqIntPx(kCanvasHeight));
}

void ResearchSpark::paintEvent(QPaintEvent*) {
    if (!painter_ || titleText_.isEmpty()) return;
    QPainter p(this);
    const BqTextStyle style = sparkTitleStyle(BqTokens::of(this));
    double y = 0;
    // The same lines that titleHeight counted, so the text ends above the canvas.
    for (const QString& line : titleLines(titleText_, style, width())) {
        bqDrawText(p, QRectF(0, y, width(), style.lineBox()), style, line);
        y += style.lineBox();
    }
}

void ResearchSpark::restyle() {
    // The painter holds its own copies of the colours, so new tokens need a new painter.
    makePainter();
    update();
}

}  // namespace bq::gd::research
