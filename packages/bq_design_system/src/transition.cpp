/*
 * Moves a shown value towards each new target and asks the owner to repaint when it changes. A
 * paint calls follow, which goes through to: that either takes the target at once or restarts the
 * animation from shown_. The animation's steps arrive in updateCurrentValue, which stores the
 * value and calls update; the next paint asks with the same target and just gets shown_ back.
 */
#include <bq_design_system/transition.h>

#include <algorithm>

BqTransition::BqTransition(QWidget* owner, int durationMs, const QEasingCurve& curve)
    : QVariantAnimation(owner), owner_(owner) {
    setDuration(durationMs);
    setEasingCurve(curve);
    if (owner) owner->installEventFilter(this);
}

bool BqTransition::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_ && event->type() == QEvent::PaletteChange) restyled_ = true;
    return false;
}

QVariant BqTransition::interpolated(const QVariant& from, const QVariant& to, qreal progress) const {
    if (from.typeId() != QMetaType::QColor || to.typeId() != QMetaType::QColor)
        return QVariantAnimation::interpolated(from, to, progress);
    const QColor a = from.value<QColor>(), b = to.value<QColor>();
    const float t = static_cast<float>(progress);
    const float aa = a.alphaF(), ba = b.alphaF();
    const float alpha = aa + (ba - aa) * t;
    if (alpha <= 0) return QColor(0, 0, 0, 0);
    // Each channel is weighted by its alpha, mixed, then divided by the mixed alpha. From
    // transparent black to opaque red at t = 0.5, alpha is 0.5 and red is (0 + (1 − 0) × 0.5) /
    // 0.5 = 1: pure red at half opacity.
    auto mix = [&](float ac, float bc) { return std::clamp((ac * aa + (bc * ba - ac * aa) * t) / alpha, 0.0f, 1.0f); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()), alpha);
}

QColor BqTransition::follow(const QColor& target) { return to(QVariant(target)).value<QColor>(); }

double BqTransition::follow(double target) { return to(QVariant(target)).toDouble(); }

QVariant BqTransition::to(const QVariant& target) {
    const bool first = !target_.isValid() || restyled_;
    restyled_ = false;
    // A repaint during a transition passes the same target; without this return each paint would
    // restart it.
    if (!first && target == target_) return shown_;
    target_ = target;
    if (first || !owner_ || !owner_->isVisible() || duration() <= 0) {
        stop();
        shown_ = target;
        return shown_;
    }
    stop();
    // Setting the ends reports a value at the old time: not a step of ours.
    quiet_ = true;
    setStartValue(shown_);
    setEndValue(target);
    quiet_ = false;
    start();
    return shown_;
}

double BqTransition::progress() const {
    if (state() == QAbstractAnimation::Stopped || duration() <= 0) return 1.0;
    return std::clamp(static_cast<double>(currentTime()) / duration(), 0.0, 1.0);
}

void BqTransition::settle() {
    // Jumping to the end sends a last step through updateCurrentValue, so listeners still get
    // their final progressed.
    if (state() != QAbstractAnimation::Stopped) setCurrentTime(duration());
    stop();
    if (shown_ != target_) {
        shown_ = target_;
        if (owner_) owner_->update();
    }
}

void BqTransition::settleAll(QWidget* root) {
    if (!root) return;
    for (BqTransition* t : root->findChildren<BqTransition*>()) t->settle();
}

void BqTransition::updateCurrentValue(const QVariant& value) {
    if (quiet_) return;
    // The interpolated colour has 8 bits a channel; the last step shows the
    // target itself, so a finished transition paints exactly the settled look.
    const QVariant now = currentTime() >= duration() ? target_ : value;
    if (now != shown_) {
        shown_ = now;
        if (owner_) owner_->update();
    }
    emit progressed(progress());
}
