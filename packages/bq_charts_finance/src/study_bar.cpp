/*
 * Lays out an add button, one chip per study and an optional hint in a flowing row. Tapping a
 * chip's label area calls the edit action, its close button the remove action. A chip reads label,
 * error and exactness once, when it is built, so a change in the study shows only after set has
 * built the row again. The studies belong to the caller and must outlive the chips, which keep
 * pointers to them. A change of the interface scale runs set with the stored inputs.
 */
#include <bq_charts_finance/study_bar.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/widgets.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// The switch has no default, so compilers can warn when a new enumerator is not handled; the empty
// text after it covers values outside the enumeration.
QString exactnessTip(TaExactness e) {
    switch (e) {
        case TaExactness::integer: return QStringLiteral("Exact values (whole numbers and exact comparisons).");
        case TaExactness::rounded: return QStringLiteral("The exact value, as the nearest float64.");
        case TaExactness::doubleDouble: return QStringLiteral("The exact value, rounded once to float64.");
    }
    return {};
}

// Used for both measuring and painting, so that the two agree. Hovering changes only the colour,
// which is why sizeHint can always pass false.
BqTextStyle chipText(const BqTokens& t, bool hovered) { return t.mono(11.5, {.color = hovered ? t.accent : t.ink}); }

// The study label inside a chip's clickable area: ink, accent while the
// pointer is over the area.
class ChipLabel : public QWidget {
public:
    // Lets the mouse through to the area around it, which handles hover and taps. The area is only
    // borrowed.
    ChipLabel(QString text, const BqHover* area) : text_(std::move(text)), area_(area) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override {
        const BqTextStyle s = chipText(BqTokens::of(this), false);
        // Rounds up and adds a pixel so the last glyph is not cut off: a text 52.3 wide gets 54.
        return {static_cast<int>(std::ceil(bqTextWidth(s, text_))) + 1, static_cast<int>(std::ceil(s.lineBox()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        bqDrawText(p, QRectF(rect()), chipText(BqTokens::of(this), area_->hovered()), text_);
    }

private:
    QString text_;
    const BqHover* area_;
};

// A one-line hint in the small muted style.
class HintText : public QWidget {
public:
    // Takes no mouse events, so the pointer acts on whatever lies beneath the hint.
    explicit HintText(QString text) : text_(std::move(text)) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    QSize sizeHint() const override {
        const BqTokens& t = BqTokens::of(this);
        const BqTextStyle s = t.small().withColor(t.muted);
        return {static_cast<int>(std::ceil(bqTextWidth(s, text_))) + 1, static_cast<int>(std::ceil(s.lineBox()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTokens& t = BqTokens::of(this);
        bqDrawText(p, QRectF(rect()), t.small().withColor(t.muted), text_);
    }

private:
    QString text_;
};

}  // namespace

BqStudyChip::BqStudyChip(BqStudy& study, std::function<void(BqStudy&)> edit, std::function<void(BqStudy&)> remove,
                         QWidget* parent)
    : QWidget(parent), failed_(study.error().has_value()) {
    const QString label = study.label();
    // An error outranks exactness. The integer and rounded kinds both read "Exact"; the tooltip
    // tells them apart.
    badgeText_ = failed_ ? QStringLiteral("Error")
                 : study.info().exactness == TaExactness::doubleDouble ? QStringLiteral("Exact to rounding")
                                                                       : QStringLiteral("Exact");
    badgeTone_ = failed_ ? BqTone::bad : BqTone::ok;
    // The callbacks copy this pointer, since they run long after the constructor has returned.
    BqStudy* s = &study;
    area_ = new BqHover(BqHover::Options{.onTap = [s, edit] { if (edit) edit(*s); },
                                         .tooltip = failed_ ? *study.error() : exactnessTip(study.info().exactness),
                                         .focusable = true});
    auto* inner = new QHBoxLayout(area_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(bqIntPx(6));
    auto* text = new ChipLabel(label, area_);
    inner->addWidget(text, 0, Qt::AlignVCenter);
    auto* badge = new BqBadge(badgeText_, badgeTone_, false);
    // Without this the badge would take the taps meant for the area it sits in.
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(badge, 0, Qt::AlignVCenter);
    // The label reads the hover state only while painting, so it has to be told to repaint. As the
    // context object, it also ends the connection when it is destroyed.
    connect(area_, &BqHover::flagsChanged, text, [text] { text->update(); });

    // Sits beside the area, not inside it, so that removing a study does not also open it for
    // editing.
    close_ = new BqIconButton(BqIcons::close, QStringLiteral("Remove ") + label, [s, remove] {
        if (remove) remove(*s);
    }, 20);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(bqIntPx(8), 0, bqIntPx(2), 0);
    row->setSpacing(bqIntPx(4));
    row->addWidget(area_, 0, Qt::AlignVCenter);
    row->addWidget(close_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Exactly 24 high, whatever the line wraps to.
QSize BqStudyChip::sizeHint() const { return {layout()->sizeHint().width(), bqIntPx(24)}; }

void BqStudyChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const BqTokens& t = BqTokens::of(this);
    QPainterPath path;
    const double r = bqPx(3);
    // The half-pixel inset centres the 1-wide outline on whole pixels: at a width of 100 it runs
    // from 0.5 to 99.5 and stays inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    p.fillPath(path, t.input);
    p.setPen(QPen(failed_ ? t.bad : t.border, 1));
    p.drawPath(path);
}

BqStudyBar::BqStudyBar(std::vector<BqStudy*> studies, Actions actions, std::optional<QString> hint, QWidget* parent)
    : QWidget(parent) {
    set(std::move(studies), std::move(actions), std::move(hint));
    // Sizes follow the interface scale: the same inputs, built again.
    connect(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed, this,
            [this] { set(studies_, actions_, hint_); });
}

// The arguments come by value, so the scale handler can pass the members themselves while they are
// being reassigned.
void BqStudyBar::set(std::vector<BqStudy*> studies, Actions actions, std::optional<QString> hint) {
    studies_ = studies;
    actions_ = actions;
    if (layout()) {
        // The gaps are taken at the scale of the moment: a new layout each time.
        QLayout* old = layout();
        // Deleting a layout does not delete the widgets in it, so each is taken out and disposed
        // of by hand.
        while (QLayoutItem* it = old->takeAt(0)) {
            if (QWidget* w = it->widget()) {
                // Deletion waits for the event loop; hiding keeps the old widget from showing over
                // the new row until then.
                w->hide();
                w->deleteLater();  // a chip may be in the middle of its own tap
            }
            delete it;
        }
        // A widget holds one layout at a time, so the old one must be gone before the next is
        // made.
        delete old;
    }
    QLayout* flow = new BqFlowLayout(this, bqPx(6), bqPx(6), BqFlowLayout::Align::center);
    // The old entries point to chips now waiting to be deleted.
    chips_.clear();
    hint_ = hint;
    add_ = new BqButton(QStringLiteral("Indicators"), actions.add,
                        {.icon = &BqIcons::plus, .kind = BqButtonKind::secondary, .small = true});
    flow->addWidget(add_);
    for (BqStudy* s : studies) {
        auto* chip = new BqStudyChip(*s, actions.edit, actions.remove);
        flow->addWidget(chip);
        chips_.push_back(chip);
    }
    if (hint) flow->addWidget(new HintText(*hint));
    updateGeometry();
}
