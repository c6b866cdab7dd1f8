/*
 * Hears a chart controller's two signals while that controller lives: the base signal dirties the
 * cached base and repaints, the overlay signal only repaints.
 */
#include <bq_charts/view_base.h>

BqChartView::BqChartView(QObject& controller, BqSignal& baseSignal, BqSignal& overlaySignal, const QString& label,
                         QWidget* parent)
    : QWidget(parent), alive_(&controller), baseSignal_(&baseSignal), overlaySignal_(&overlaySignal) {
    epoch_.start();
    // The added 1000 s also keep a first tap well outside BqChart's 320 ms window after a last-tap
    // time of 0.
    clock = [this] { return epoch_.nsecsElapsed() / 1000 + 1'000'000'000; };
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(label);
    onBase_ = bqCallback([this] {
        base_.markDirty();
        update();
    });
    onOverlay_ = bqCallback([this] { update(); });
    baseSignal_->addListener(onBase_);
    overlaySignal_->addListener(onOverlay_);
}

BqChartView::~BqChartView() {
    // The signals are plain pointers, not to be followed once the controller they came with is
    // gone.
    if (!alive_) return;
    baseSignal_->removeListener(onBase_);
    overlaySignal_->removeListener(onOverlay_);
}

void BqChartView::setTheme(const BqChartTheme& theme) {
    if (theme_ == &theme) return;
    theme_ = &theme;
    base_.markDirty();
    update();
}
