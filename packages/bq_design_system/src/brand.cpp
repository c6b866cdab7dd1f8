/*
 * Paints the brand mark from a table of cell runs and sets it beside the product name and a label.
 * BqMark::paint draws in fixed grid units and scales the painter, so the mark keeps its shape at
 * any width; being static, it also works without a widget. BqLockup has no layout: its size hint
 * and its paint code add up the same widths and gaps, and the two must change together.
 */
#include <bq_design_system/brand.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QLinearGradient>
#include <QPainter>

#include <array>
#include <cmath>

namespace {
// Eleven columns 8.77 apart, cells 7.02 wide and a margin of 1 each side: 1 + 10 × 8.77 + 7.02 + 1
// = 96.72. Nine rows give 1 + 8 × 8.77 + 7.02 + 1 = 79.18. Other cell sizes or more rows need new
// totals.
constexpr double kGridW = 96.72;
constexpr double kGridH = 79.18;
// The drawing: rows first..last of each of the 11 columns; the middle column
// reaches the lowest row, where its solid cell sits.
constexpr std::array<std::pair<int, int>, 11> kRuns = {{
    {4, 6}, {3, 7}, {2, 7}, {1, 6}, {0, 6}, {0, 8}, {1, 7}, {2, 6}, {1, 5}, {0, 4}, {1, 3},
}};
}  // namespace

BqMark::BqMark(double size, QWidget* parent) : QWidget(parent), size_(size) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BqMark::setMarkSize(double size) {
    size_ = size;
    updateGeometry();
    update();
}

// The column must lie in 0 to 10, the bounds of the table.
std::pair<int, int> BqMark::columnRun(int column) { return kRuns[static_cast<size_t>(column)]; }

void BqMark::paint(QPainter& p, QPointF origin, double width) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(origin);
    const double s = width / kGridW;
    p.scale(s, s);
    // The gradient is set in grid units from the bottom left to the top right, so the cells share
    // one sweep instead of each starting its own.
    QLinearGradient g(QPointF(0, kGridH), QPointF(kGridW, 0));
    g.setColorAt(0, QColor(0x00, 0x62, 0xE0));
    g.setColorAt(0.25, QColor(0x1E, 0x7E, 0xF0));
    g.setColorAt(0.5, QColor(0x3D, 0x9B, 0xFF));
    g.setColorAt(0.75, QColor(0x64, 0xB0, 0xFF));
    g.setColorAt(1, QColor(0x8C, 0xC4, 0xFF));
    g.setSpread(QGradient::PadSpread);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 11; ++i) {
        const auto [first, last] = kRuns[static_cast<size_t>(i)];
        for (int j = first; j <= last; ++j) {
            const bool solid = i == 5 && j == last;
            p.setBrush(solid ? QBrush(QColor(0x00, 0x7A, 0xFF)) : QBrush(g));
            p.drawRoundedRect(QRectF(1 + 8.77 * i, 1 + 8.77 * j, 7.02, 7.02), 2.11, 2.11);
        }
    }
    p.restore();
}

QSize BqMark::sizeHint() const {
    // Height follows from the grid's proportions: 20 wide gives 20 × 79.18 / 96.72 = 16.37,
    // rounded to 16.
    return {static_cast<int>(std::lround(bqPx(size_))), static_cast<int>(std::lround(bqPx(size_) * kGridH / kGridW))};
}

void BqMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QPointF(0, (height() - bqPx(size_) * kGridH / kGridW) / 2), bqPx(size_));
}

namespace {
BqTextStyle nameStyle(const BqTokens& t, double scale) {
    return t.text(13 * scale, {.color = t.ink, .height = 1.0, .spacing = -0.065, .w = 600});
}
BqTextStyle labelStyle(const BqTokens& t, double scale) {
    return t.text(11 * scale, {.color = t.muted, .height = 1.0, .w = 500});
}
const QString kName = QStringLiteral("Brindle Quay");
}  // namespace

BqLockup::BqLockup(const QString& label, bool compact, double scale, QWidget* parent)
    : QWidget(parent), label_(label), compact_(compact), scale_(scale), mark_(new BqMark(20 * scale, this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BqLockup::sizeHint() const {
    const QSize m = mark_->sizeHint();
    if (compact_) return m;
    const BqTokens& t = BqTokens::read(this);
    const double w = m.width() + bqPx(9 * scale_) + bqTextWidth(nameStyle(t, scale_), kName) + bqPx(6 * scale_) +
                     bqTextWidth(labelStyle(t, scale_), label_);
    const double h = std::max<double>(m.height(), nameStyle(t, scale_).lineBox());
    // The extra pixel keeps rounding from eliding the label, which is drawn in whatever width is
    // left after the name.
    return {static_cast<int>(std::ceil(w)) + 1, static_cast<int>(std::ceil(h))};
}

void BqLockup::paintEvent(QPaintEvent*) {
    const QSize m = mark_->sizeHint();
    mark_->setGeometry(0, (height() - m.height()) / 2, m.width(), m.height());
    if (compact_) return;
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    double x = m.width() + bqPx(9 * scale_);
    const BqTextStyle n = nameStyle(t, scale_);
    const double nw = bqTextWidth(n, kName);
    bqDrawText(p, QRectF(x, 0, nw + 1, height()), n, kName);
    x += nw + bqPx(6 * scale_);
    bqDrawText(p, QRectF(x, 0, width() - x, height()), labelStyle(t, scale_), label_);
}
