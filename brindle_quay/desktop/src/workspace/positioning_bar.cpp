/*
 * Provides the segmented choice of a positioning assumption with its texts, and a text widget that
 * wraps to its width and stops at a maximum number of lines. The bar passes each choice to a
 * callback and keeps no selection itself. In the text widget, measuring and painting both go
 * through the same line breaking, so the reserved height matches the lines drawn.
 */
#include <bq_desktop/workspace/positioning_bar.h>

#include <bq_shell/desk_theme.h>

#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace bq::desktop {

using bq_engine::Positioning;

QString positioningChoiceLabel(Positioning p) {
    switch (p) {
        case Positioning::standard: return QStringLiteral("Standard");
        case Positioning::customerLong: return QStringLiteral("Mirror");
        case Positioning::customerSupplied: return QStringLiteral("Your positions");
    }
    return {};
}

QString positioningAssumptionLabel(Positioning p) {
    switch (p) {
        case Positioning::standard: return QStringLiteral("Standard: dealers long calls, short puts");
        case Positioning::customerLong: return QStringLiteral("Mirror: customers long calls, short puts");
        case Positioning::customerSupplied: return QStringLiteral("Your positions (dealer_pos column)");
    }
    return {};
}

// Not symmetric for customerSupplied: it gives standard, whose own opposite is customerLong.
Positioning oppositePositioning(Positioning p) {
    return p == Positioning::standard ? Positioning::customerLong : Positioning::standard;
}

PositioningBar::PositioningBar(Positioning value, std::function<void(Positioning)> onChange, bool ownAvailable,
                               QWidget* parent)
    : QWidget(parent), onChange_(std::move(onChange)) {
    setObjectName(QStringLiteral("positioningBar"));
    // The order here is the order of the segments. The enum values travel through the control as
    // ints and are cast back in the callback.
    offered_ = {Positioning::standard, Positioning::customerLong};
    if (ownAvailable) offered_.push_back(Positioning::customerSupplied);
    std::vector<int> values;
    QStringList labels;
    for (Positioning p : offered_) {
        values.push_back(static_cast<int>(p));
        labels << positioningChoiceLabel(p);
    }
    auto* seg = new Seg<int>(values, labels, static_cast<int>(value), [this](int v) { choose(static_cast<Positioning>(v)); },
                             this);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(seg);
}

void PositioningBar::choose(Positioning p) {
    if (onChange_) onChange_(p);
}

// ---- ExplanationText

namespace {

BqTextStyle explanationStyle(const QWidget* w) {
    const BqTokens& k = BqTokens::of(w);
    return T::of(w).text(11.5, {.color = k.muted});
}

}  // namespace

// A limit below 1 is raised to 1, so shownLines has a line to put the ellipsis on.
ExplanationText::ExplanationText(QString text, int maxLines, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), maxLines_(std::max(1, maxLines)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // sizePolicy() returns a copy, so the height-for-width flag takes effect only once the policy
    // is set again. Without it, layouts would not ask heightForWidth.
    QSizePolicy sp = sizePolicy();
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void ExplanationText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // New text may wrap to another number of lines, so the layout must ask for the height again; a
    // repaint alone would keep the old one.
    updateGeometry();
    update();
}

QStringList ExplanationText::shownLines(int width) const {
    QStringList out;
    if (text_.isEmpty() || width <= 0) return out;
    const QFont font = explanationStyle(this).font();
    QTextLayout layout(text_, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    std::vector<std::pair<int, int>> spans;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        spans.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    const QFontMetricsF fm(font);
    for (std::size_t i = 0; i < spans.size() && static_cast<int>(i) < maxLines_; ++i) {
        // True only when the limit cuts text off. With a limit of 2, a text of three lines elides
        // its second; a text of exactly two lines keeps both whole.
        const bool last = static_cast<int>(i) == maxLines_ - 1 && spans.size() > i + 1;
        if (last) {
            // The whole remaining text is passed, not just this line's part: it is then too long
            // for the width, which is what makes the ellipsis appear. Line breaks in it are
            // collapsed to spaces first.
            out << fm.elidedText(text_.mid(spans[i].first).simplified(), Qt::ElideRight, width);
        } else {
            out << text_.mid(spans[i].first, spans[i].second).trimmed();
        }
    }
    return out;
}

int ExplanationText::heightForWidth(int width) const {
    const auto n = shownLines(width).size();
    // Empty text still takes one line's height. Rounding up keeps the last line from being
    // clipped: three boxes of 17.25 need 52 pixels.
    return static_cast<int>(std::ceil(static_cast<double>(std::max<qsizetype>(1, n)) * explanationStyle(this).lineBox()));
}

// Before the first layout the width may be 0, at which no lines can be broken, so a nominal width
// stands in.
QSize ExplanationText::sizeHint() const { return {bqIntPx(300), heightForWidth(width() > 0 ? width() : bqIntPx(600))}; }

QSize ExplanationText::minimumSizeHint() const { return {bqIntPx(60), heightForWidth(width() > 0 ? width() : bqIntPx(600))}; }

void ExplanationText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTextStyle st = explanationStyle(this);
    p.setFont(st.font());
    p.setPen(st.color);
    const double box = st.lineBox();
    const QFontMetricsF fm(st.font());
    double y = 0;
    for (const QString& line : shownLines(width())) {
        // drawText takes the baseline, so the text is centred in its line box and then lowered by
        // the ascent: box 18, height 14 and ascent 11 put the first baseline at 13.
        p.drawText(QPointF(0, y + (box - fm.height()) / 2 + fm.ascent()), line);
        y += box;
    }
}

}  // namespace bq::desktop
