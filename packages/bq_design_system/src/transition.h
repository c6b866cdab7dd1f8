#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

// The kit's implicit animations: a colour (or a number) that moves to each new
// target over a fixed time and repaints its owner on every step. A painted
// control keeps one per animated property and asks it, while painting, for the
// value to paint with:
//
//     p.setBrush(fill_->follow(hovered ? t.hover : t.surface));
//
// - A new target starts a transition from the value shown at that moment (so
//   a change in the middle of a transition turns back smoothly).
// - The first target, and any target while the owner is not visible, is taken
//   at once: a hidden widget has nothing to animate, and a widget's first
//   picture is its settled look. So is the first target after the owner's
//   palette changed: a switch between the dark and light sets restyles at once.
// - Colours move in premultiplied form, so a fade from or to transparent
//   changes only the opacity and never passes through black.
// - When the transition ends the value is exactly the target.
// - The value and the progress are reported through valueChanged (from
//   QVariantAnimation) and progressed; tests can drive a transition with
//   pause() and setCurrentTime().
class BqTransition : public QVariantAnimation {
    Q_OBJECT
public:
    // The durations of the kit's controls.
    static constexpr int kButtonMs = 90;   // buttons and check boxes
    static constexpr int kChoiceMs = 120;  // segmented controls and tabs

    BqTransition(QWidget* owner, int durationMs, const QEasingCurve& curve = QEasingCurve::Linear);

    // The value to paint with now, for a target.
    QColor follow(const QColor& target);
    double follow(double target);

    QVariant target() const { return target_; }
    QVariant shown() const { return shown_; }
    // The part of the running transition that has passed (0 to 1); 1 when settled.
    double progress() const;
    bool settled() const { return state() != QAbstractAnimation::Running && shown_ == target_; }
    // Ends a running transition at its target at once.
    void settle();
    // Settles every transition of a widget and its descendants.
    static void settleAll(QWidget* root);

signals:
    // The transition moved: fraction is the part of it that has passed.
    void progressed(double fraction);

protected:
    void updateCurrentValue(const QVariant& value) override;
    QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVariant to(const QVariant& target);

    QPointer<QWidget> owner_;
    QVariant target_;
    QVariant shown_;
    bool quiet_ = false;
    bool restyled_ = false;
};
