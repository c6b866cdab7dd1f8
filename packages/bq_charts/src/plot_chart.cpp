/*
 * Turns mouse, touch, trackpad, wheel and key input into pan, zoom, hover, select and reset calls
 * on a plot controller, and paints that controller in two layers. Mouse and single-finger input
 * share press, move and release, where a 4 px radius separates a tap from a drag. Two fingers and
 * trackpad gestures go to zoom instead, and their pointers stay claimed in BqZoomClaims until they
 * end, so every claim needs its release. Painting lays out the controller first if the sizes
 * differ, then draws the cached base image and the overlay on top.
 */
#include <bq_charts/plot_chart.h>
#include <bq_design_system/zoom.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QTouchEvent>
#include <QWheelEvent>
#include <cmath>

BqPlotChart::BqPlotChart(BqPlotController& controller, QString label, QWidget* parent)
    : BqChartView(controller, controller.baseSignal, controller.overlaySignal, label, parent), c_(&controller) {
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::CrossCursor);
}

BqPlotChart::~BqPlotChart() {
    // Claims still held would keep the enclosing zoom away from those pointers for good.
    for (const auto& [id, at] : touches_) BqZoomClaims::release(static_cast<int>(id));
    if (gesture_) BqZoomClaims::release(*gesture_);
}

void BqPlotChart::resizeEvent(QResizeEvent*) {
    if (QSizeF(size()) != c_->size) c_->layout(QSizeF(size()));
    // Needed here because layout has already stored the new size, so paintEvent will find the
    // sizes equal and not mark the base itself.
    base_.markDirty();
}

void BqPlotChart::paintEvent(QPaintEvent*) {
    const QSizeF s = size();
    // Covers a controller whose layout was last done for another size than this view's; plot and
    // the scales must fit before either layer is painted.
    if (s != c_->size) {
        c_->layout(s);
        base_.markDirty();
    }
    const BqChartTheme* theme = theme_ ? theme_ : &BqChartTheme::of(this);
    const double ratio = devicePixelRatioF();
    const QImage& base =
        base_.ensure(s, ratio, theme, [&](QPainter& painter) { c_->paintBase(painter, s, *theme, ratio); });
    QPainter p(this);
    p.setClipRect(rect());
    p.drawImage(QPointF(0, 0), base);
    c_->paintOverlay(p, s, *theme);
}

QPointF BqPlotChart::plotCentre() const { return c_->plot.center(); }

void BqPlotChart::setDragging(bool on) {
    if (dragging_ == on) return;
    dragging_ = on;
    setCursor(on ? Qt::ClosedHandCursor : Qt::CrossCursor);
}

// Starts a possible drag: last_ follows the pointer to give pan its steps, while downAt_ stays put
// to tell a tap from a drag.
void BqPlotChart::press(QPointF p) {
    setFocus(Qt::MouseFocusReason);
    pressed_ = true;
    last_ = p;
    downAt_ = p;
}

void BqPlotChart::move(QPointF p) {
    if (pressed_) {
        const QPointF d = p - last_;
        // Advances below the threshold too, so the plot does not jump by the first 4 px when the
        // drag begins.
        last_ = p;
        if (std::hypot(p.x() - downAt_.x(), p.y() - downAt_.y()) > 4) {
            setDragging(true);
            c_->pan(d);
        }
    }
    c_->hover(p);
}

void BqPlotChart::release(QPointF p) {
    pressed_ = false;
    setDragging(false);
    // The end of a drag returns before lastTap_ is set, so it neither selects nor counts as the
    // first of two taps.
    if (std::hypot(p.x() - downAt_.x(), p.y() - downAt_.y()) > 4) return;
    const std::int64_t t = now();
    // A lone tap selects at once instead of waiting for a second one, so a double tap first
    // selects and then resets the view.
    if (t - lastTap_ >= 320'000) {
        if (c_->plot.contains(p)) {
            c_->hover(p);
            if (c_->hoverX && c_->onSelect) c_->onSelect(*c_->hoverX);
        }
    } else {
        c_->reset();
    }
    lastTap_ = t;
}

void BqPlotChart::touch(std::int64_t id, QEventPoint::State state, QPointF p) {
    auto pinchDistance = [this] {
        auto it = touches_.begin();
        const double a = it->second.x();
        const double b = std::next(it)->second.x();
        // Only the horizontal distance counts, and the added 1 keeps the later division from
        // hitting zero. Fingers 99 px apart give 100; spread to 149 px they give 150, a zoom
        // factor of 1.5.
        return std::fabs(a - b) + 1;
    };
    if (state == QEventPoint::Pressed) {
        touches_[id] = p;
        BqZoomClaims::claim(static_cast<int>(id));
        if (touches_.size() == 2) pinchDistance_ = pinchDistance();
        press(p);
    } else if (state == QEventPoint::Updated || state == QEventPoint::Stationary) {
        auto it = touches_.find(id);
        // Ignores unknown points and those that have not moved, such as stationary ones reported
        // along with another finger.
        if (it == touches_.end() || it->second == p) return;
        it->second = p;
        if (touches_.size() == 2 && pinchDistance_) {
            const double d = pinchDistance();
            const double mid = (touches_.begin()->second.x() + std::next(touches_.begin())->second.x()) / 2;
            c_->zoom(QPointF(mid, plotCentre().y()), d / *pinchDistance_);
            // Each update zooms by the change since the previous one, so the factors multiply up
            // to the whole pinch.
            pinchDistance_ = d;
            return;
        }
        move(p);
    } else if (state == QEventPoint::Released) {
        // Read before the erase, which would make a two-finger pinch look like a single touch.
        const bool wasPinch = touches_.size() >= 2;
        if (touches_.erase(id) == 0) return;
        BqZoomClaims::release(static_cast<int>(id));
        if (touches_.size() < 2) pinchDistance_.reset();
        if (wasPinch) {
            // A finger lifted from a pinch is no tap.
            pressed_ = false;
            setDragging(false);
            return;
        }
        release(p);
    }
}

void BqPlotChart::touchCancel(std::int64_t id) {
    if (touches_.erase(id) == 0) return;
    BqZoomClaims::release(static_cast<int>(id));
    if (touches_.size() < 2) pinchDistance_.reset();
    pressed_ = false;
    setDragging(false);
}

void BqPlotChart::pinchBegin(int pointerId) {
    // A gesture that begins under another pointer first gives back the old claim, as gesture_
    // remembers just one.
    if (gesture_ && *gesture_ != pointerId) BqZoomClaims::release(*gesture_);
    gesture_ = pointerId;
    BqZoomClaims::claim(pointerId);
    lastScale_ = 1;
}

void BqPlotChart::pinchEnd(int pointerId) {
    BqZoomClaims::release(pointerId);
    if (gesture_ == pointerId) gesture_.reset();
}

void BqPlotChart::pinchUpdate(double scale, QPointF p) {
    // The scale is the total since the gesture began, while zoom takes a step: going from 1.2 to
    // 1.26 zooms by 1.05.
    const double ratio = scale / lastScale_;
    lastScale_ = scale;
    if (std::fabs(ratio - 1) > 1e-4) c_->zoom(p, ratio);
}

bool BqPlotChart::handleKey(int key, Qt::KeyboardModifiers mods, const QString& text) {
    if (mods & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const bool shift = mods & Qt::ShiftModifier;
    if (key == Qt::Key_Left) {
        c_->step(shift ? -5 : -1);
        return true;
    }
    if (key == Qt::Key_Right) {
        c_->step(shift ? 5 : 1);
        return true;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Equal || key == Qt::Key_Plus || text == QLatin1String("=") ||
        text == QLatin1String("+")) {
        QPointF f = plotCentre();
        // Zooming in keeps to the crosshair when there is one; zooming out below uses the plot's
        // centre.
        if (c_->hoverX) f.setX(c_->plot.left() + bq_charts::plotXp(c_->xScale, *c_->hoverX));
        c_->zoom(f, 1.25);
        return true;
    }
    if (key == Qt::Key_Down || key == Qt::Key_Minus || text == QLatin1String("-")) {
        c_->zoom(plotCentre(), 0.8);
        return true;
    }
    if (key == Qt::Key_0 || text == QLatin1String("0")) {
        c_->reset();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Without a crosshair, Enter and Escape count as unhandled and pass on, for example to an
        // enclosing dialog.
        if (!c_->hoverX) return false;
        if (c_->onSelect) c_->onSelect(*c_->hoverX);
        return true;
    }
    if (key == Qt::Key_Escape) {
        if (!c_->hoverX) return false;
        c_->clearCross();
        return true;
    }
    return false;
}

void BqPlotChart::keyPressEvent(QKeyEvent* e) {
    if (handleKey(e->key(), e->modifiers(), e->text())) e->accept();
    else e->ignore();
}

void BqPlotChart::mousePressEvent(QMouseEvent* e) {
    // Mouse events that are synthesized from touches are dropped, since touch() already handles
    // those fingers and would act twice.
    if (e->source() != Qt::MouseEventNotSynthesized) return;
    press(e->position());
    e->accept();
}

void BqPlotChart::mouseMoveEvent(QMouseEvent* e) {
    if (e->source() != Qt::MouseEventNotSynthesized) return;
    move(e->position());
}

void BqPlotChart::mouseReleaseEvent(QMouseEvent* e) {
    if (e->source() != Qt::MouseEventNotSynthesized) return;
    release(e->position());
}

// A double click reaches the view as a second press; the tap clock decides.
void BqPlotChart::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void BqPlotChart::leaveEvent(QEvent*) {
    if (!c_->keyed) c_->clearCross();
}

void BqPlotChart::wheelEvent(QWheelEvent* e) {
    if (!(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        e->ignore();
        return;
    }
    // Scroll pixels with "down is positive": one notch of 120 eighths of a degree is 100 px.
    const double dy = !e->pixelDelta().isNull() ? -e->pixelDelta().y() : -e->angleDelta().y() * (100.0 / 120.0);
    // The exponential makes opposite scrolls cancel: one notch up gives dy = -100 and a factor of
    // about 1.40, one notch down about 0.72, and their product is 1.
    c_->zoom(e->position(), std::exp(-dy / 300), static_cast<bool>(e->modifiers() & Qt::ShiftModifier));
    e->accept();
}

bool BqPlotChart::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto* te = static_cast<QTouchEvent*>(e);
        for (const QEventPoint& pt : te->points()) {
            if (e->type() == QEvent::TouchCancel) {
                touchCancel(pt.id());
                continue;
            }
            // From the global position, which every sender fills in.
            touch(pt.id(), pt.state(), mapFromGlobal(pt.globalPosition()));
        }
        // Qt sends the updates and the end of a touch only to a widget that accepted its begin.
        e->accept();
        return true;
    }
    case QEvent::NativeGesture: {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        const int id = g->points().isEmpty() ? 0 : g->points().first().id();
        // The gesture's value is an increment, so it is folded into lastScale_ to form the total
        // that pinchUpdate expects.
        if (g->gestureType() == Qt::BeginNativeGesture) pinchBegin(id);
        else if (g->gestureType() == Qt::ZoomNativeGesture) pinchUpdate(lastScale_ * (1 + g->value()), g->position());
        else if (g->gestureType() == Qt::EndNativeGesture) pinchEnd(id);
        return true;
    }
    default: break;
    }
    return QWidget::event(e);
}
