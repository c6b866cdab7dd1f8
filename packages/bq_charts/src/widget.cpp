/*
 * Turns mouse, key, wheel, touch and trackpad input into calls on a chart controller, and paints
 * what that controller holds. A mouse press or first touch is offered to the controller's layers
 * and, if none takes it, picks a value of drag_; moves then act by that value until the release
 * sets it back to none. last_ holds the previous point, so moves pass on steps, while downAt_
 * stays at the press to measure travel. sample() gathers the pan steps, fling() turns them into a
 * speed, and tickFling() pans by it on a timer while it decays.
 */
#include <bq_charts/widget.h>

#include <bq_charts/strip_pool.h>
#include <bq_design_system/zoom.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QTouchEvent>
#include <QWheelEvent>
#include <cmath>

BqChart::BqChart(BqChartController& controller, bool autofocus, QString label, QWidget* parent)
    : BqChartView(controller, controller.baseSignal, controller.overlaySignal, label, parent), c_(&controller) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(cursor_);
    // a pane painted whole (a new scale) is painted on all of the pool's threads
    c_->renderer().strips = BqStripPool::shared().threads();
    // About 60 ticks a second. tickFling() works from elapsed time, so a late tick pans further
    // instead of slowing the fling.
    ticker_.setInterval(16);
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, [this] { tickFling(tickClock_.nsecsElapsed() / 1e9); });
    longPressTimer_.setSingleShot(true);
    longPressTimer_.setInterval(380);
    // The timer may run out after the touch has become something else, so the state is tested
    // again: still one finger, still a pan, and less than 8 px from where it went down.
    connect(&longPressTimer_, &QTimer::timeout, this, [this] {
        if (primary_ && touches_.size() == 1 && drag_ == Drag::pan &&
            std::hypot(last_.x() - downAt_.x(), last_.y() - downAt_.y()) < 8) {
            longPress_ = true;
            drag_ = Drag::crosshair;
            c_->setCrosshair(last_);
        }
    });
    if (autofocus) setFocus();
}

BqChart::~BqChart() {
    // An enclosing zoom area gets back every pointer this chart still holds.
    for (const auto& [id, p] : touches_) BqZoomClaims::release(id);
    if (gesture_) BqZoomClaims::release(*gesture_);
}

void BqChart::resizeEvent(QResizeEvent*) {
    base_.markDirty();
}

void BqChart::paintEvent(QPaintEvent*) {
    const QSizeF s = size();
    // The layout follows the size being painted, so the pane rectangles fit before the renderer
    // reads them.
    if (s != c_->size) {
        c_->layout(s);
        base_.markDirty();
    }
    const BqChartTheme* theme = theme_ ? theme_ : &BqChartTheme::of(this);
    const double ratio = devicePixelRatioF();
    // The base goes straight onto the view: the kept picture of its still
    // parts copied, what moves painted over it (a copy of the whole picture
    // into an image of its own first cost a frame as much again).
    QPainter p(this);
    if (base_.due(s, ratio, theme)) {
        c_->renderer().paintBase(p, s, *theme, ratio, &paintCache_);
        base_.painted(s, ratio, theme);
    } else {
        c_->renderer().paintOverKept(p, s, ratio, paintCache_);
    }
    c_->renderer().paintOverlay(p, s, *theme);
}

// Gives a widget point its bar and price. The bar is fractional and not limited to loaded bars:
// with rightEdge 504, width 742 and spacing 5, x = 642 gives 504 - 100 / 5 = 484. Where no pane
// lies under the point the price is NaN, so a layer has to test it before computing with it.
BqChartPointer BqChart::ev(BqPointerPhase phase, QPointF p) const {
    const int pane = c_->paneAt(p.y());
    const double price = pane >= 0 ? c_->panes[static_cast<std::size_t>(pane)]->priceScale->valueAt(
                                         p.y() - c_->panes[static_cast<std::size_t>(pane)]->paneRect.top())
                                   : std::numeric_limits<double>::quiet_NaN();
    const BqTimeScale& t = c_->timeScale;
    return BqChartPointer{phase, p, t.rightEdge - (t.width - p.x()) / t.spacing, price};
}

// Offers the event from the last layer to the first and stops at the first that takes it, so a
// later layer hides the event from those before it.
bool BqChart::toLayers(const BqChartPointer& e) {
    for (auto it = c_->layers.rbegin(); it != c_->layers.rend(); ++it)
        if ((*it)->pointer(*c_, e)) return true;
    return false;
}

void BqChart::setCursorAt(QPointF p) {
    Qt::CursorShape cur = Qt::CrossCursor;
    for (auto it = c_->layers.rbegin(); it != c_->layers.rend(); ++it)
        if (auto c = (*it)->cursorAt(*c_, p)) {
            cur = *c;
            break;
        }
    // A layer that asks for the cross itself ends up here too, so over a separator or an axis it
    // still gets that place's cursor.
    if (cur == Qt::CrossCursor) {
        if (c_->separatorAt(p.y()) >= 0) cur = Qt::SplitVCursor;
        else if (c_->inPriceAxis(p)) cur = Qt::SizeVerCursor;
        else if (c_->inTimeAxis(p)) cur = Qt::SizeHorCursor;
        else if (drag_ == Drag::pan) cur = Qt::ClosedHandCursor;
    }
    if (cur != cursor_) {
        cursor_ = cur;
        setCursor(cur);
    }
}

// Returns whether the key was used. Layers come first, even for Ctrl combinations, and get Escape,
// Delete and Backspace by name because the event text of those keys is no readable label.
bool BqChart::handleKey(int key, Qt::KeyboardModifiers mods, const QString& text) {
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & (Qt::ControlModifier | Qt::MetaModifier);
    QString label = text;
    if (key == Qt::Key_Escape) label = QStringLiteral("Escape");
    else if (key == Qt::Key_Delete) label = QStringLiteral("Delete");
    else if (key == Qt::Key_Backspace) label = QStringLiteral("Backspace");
    for (auto it = c_->layers.rbegin(); it != c_->layers.rend(); ++it)
        if ((*it)->key(label)) {
            c_->repaint();
            return true;
        }
    if (ctrl) return false;
    BqTimeScale& t = c_->timeScale;
    // Zoom about the crosshair's bar if there is one, else about the right edge. This is the
    // inverse of the bar formula in ev(): bar 484 with rightEdge 504, spacing 5 and width 742 lies
    // at 742 - 20 * 5 = 642.
    const double anchor = c_->crosshair.visible()
                              ? t.width - (t.rightEdge - static_cast<double>(c_->crosshair.index)) * t.spacing
                              : t.width;
    switch (key) {
    case Qt::Key_Left: c_->stepCrosshair(shift ? -10 : -1); return true;
    case Qt::Key_Right: c_->stepCrosshair(shift ? 10 : 1); return true;
    case Qt::Key_Up:
    case Qt::Key_Equal:
    // 1.25 and 0.8 are reciprocal, so one step in and one step out cancel unless the scale hits a
    // limit.
    case Qt::Key_Plus: c_->zoom(1.25, anchor); return true;
    case Qt::Key_Down:
    case Qt::Key_Minus: c_->zoom(0.8, anchor); return true;
    // Nine tenths of the width, so that a strip of the previous view stays visible for
    // orientation.
    case Qt::Key_PageUp: c_->pan(0.9 * t.width); return true;
    case Qt::Key_PageDown: c_->pan(-0.9 * t.width); return true;
    case Qt::Key_Home: c_->goFirst(); return true;
    case Qt::Key_End: c_->goLatest(); return true;
    case Qt::Key_0: c_->reset(); return true;
    case Qt::Key_L:
        if (!c_->panes.empty())
            c_->setScaleMode(c_->panes.front()->priceScale->mode == BqScaleMode::log ? BqScaleMode::linear
                                                                                     : BqScaleMode::log);
        return true;
    case Qt::Key_Escape:
        // With nothing to hide the key is reported as unused, so that a parent, such as a dialog
        // closed by Escape, can have it.
        if (!c_->crosshair.visible()) return false;
        c_->clearCrosshair();
        return true;
    default: return false;
    }
}

void BqChart::keyPressEvent(QKeyEvent* e) {
    // The base class ignores the event, which lets Qt pass it on to the parent widget.
    if (!handleKey(e->key(), e->modifiers(), e->text())) QWidget::keyPressEvent(e);
}

void BqChart::down(QPointF p) {
    setFocus(Qt::MouseFocusReason);
    last_ = downAt_ = p;
    const std::int64_t t = now();
    // The second press of a pair must come within 320 ms and 6 px of the first. Clearing lastTap_
    // makes a third quick press start a new pair instead of counting as another double tap.
    if (t - lastTap_ < 320'000 && std::hypot(p.x() - lastTapAt_.x(), p.y() - lastTapAt_.y()) < 6) {
        lastTap_ = 0;
        doubleTap(p);
        // With no drag set, moves before the release act as hover and the release sends no layer
        // an up event.
        drag_ = Drag::none;
        return;
    }
    lastTap_ = t;
    lastTapAt_ = p;
    // Layers are asked before separators and axes, so something drawn over those can still be
    // grabbed.
    if (toLayers(ev(BqPointerPhase::down, p))) {
        drag_ = Drag::layer;
        return;
    }
    separator_ = c_->separatorAt(p.y());
    if (separator_ >= 0) drag_ = Drag::separator;
    else if (c_->inPriceAxis(p)) {
        drag_ = Drag::priceAxis;
        // The pane is fixed at the press, so the drag keeps acting on it after the pointer has
        // left it.
        dragPane_ = c_->paneAt(p.y());
    } else if (c_->inTimeAxis(p)) drag_ = Drag::timeAxis;
    else {
        drag_ = Drag::pan;
        dragPane_ = c_->paneAt(p.y());
    }
    setCursorAt(p);
}

void BqChart::move(QPointF p) {
    const QPointF d = p - last_;
    last_ = p;
    switch (drag_) {
    case Drag::pan:
        c_->pan(d.x());
        sample(d.x());
        // The price scale moves only while the pointer is more than 12 px above or below the
        // press, so a mostly sideways drag leaves prices alone. The pixels spent reaching that
        // limit are not made up for.
        if (dragPane_ >= 0 && d.y() != 0 && std::fabs(p.y() - downAt_.y()) > 12)
            c_->panes[static_cast<std::size_t>(dragPane_)]->priceScale->pan(d.y());
        c_->setCrosshair(p);
        break;
    case Drag::priceAxis:
        if (dragPane_ >= 0) {
            // Exponential steps multiply into one: two moves of 60 px give the same factor as one
            // of 120 px, e^-1 or about 0.37. The result depends on the distance dragged, not on
            // how many events reported it.
            c_->panes[static_cast<std::size_t>(dragPane_)]->priceScale->zoom(std::exp(-d.y() / 120));
            c_->repaint();
        }
        break;
    case Drag::timeAxis: c_->zoom(std::exp(d.x() / 160), c_->timeScale.width); break;
    case Drag::separator: c_->dragSeparator(separator_, d.y()); break;
    case Drag::layer:
        toLayers(ev(BqPointerPhase::move, p));
        c_->repaint();
        break;
    default: break;
    }
}

void BqChart::up(QPointF p) {
    if (drag_ == Drag::layer) {
        toLayers(ev(BqPointerPhase::up, p));
        c_->repaint();
    }
    if (drag_ == Drag::pan) fling();
    // Cleared after the tests above, which need the old value, and before setCursorAt(), which
    // would otherwise keep the closed hand.
    drag_ = Drag::none;
    setCursorAt(p);
}

// A layer may take the double tap. Otherwise it puts the pane beside the price axis back on
// automatic scaling, or resets the whole chart when it falls anywhere else.
void BqChart::doubleTap(QPointF p) {
    if (toLayers(ev(BqPointerPhase::doubleTap, p))) return;
    if (c_->inPriceAxis(p)) {
        const int pane = c_->paneAt(p.y());
        if (pane >= 0) c_->panes[static_cast<std::size_t>(pane)]->priceScale->autoScale = true;
        c_->repaint();
    } else {
        c_->reset();
    }
}

void BqChart::mousePressEvent(QMouseEvent* e) {
    stopFling();
    if (e->source() != Qt::MouseEventNotSynthesized) return;  // touch arrives as touch events
    if (e->button() != Qt::LeftButton) return;
    down(e->position());
}

// Qt reports the second press of a fast pair as a double click. It is handled as a press so that
// down() can apply its own limits of time and distance.
void BqChart::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void BqChart::mouseMoveEvent(QMouseEvent* e) {
    if (e->source() != Qt::MouseEventNotSynthesized) return;
    const QPointF p = e->position();
    if (drag_ != Drag::none) {
        move(p);
        return;
    }
    setCursorAt(p);
    if (toLayers(ev(BqPointerPhase::hover, p))) {
        c_->repaint();
        return;
    }
    if (p.x() < c_->timeScale.width && p.y() < c_->size.height() - 22) c_->setCrosshair(p);
    else c_->clearCrosshair();
}

void BqChart::mouseReleaseEvent(QMouseEvent* e) {
    if (e->source() != Qt::MouseEventNotSynthesized) return;
    if (e->button() != Qt::LeftButton) return;
    up(e->position());
}

void BqChart::leaveEvent(QEvent*) {
    // A crosshair placed by keyboard does not depend on the mouse and stays when the pointer
    // leaves.
    if (!c_->crosshair.byKeyboard) c_->clearCrosshair();
}

void BqChart::wheelEvent(QWheelEvent* e) {
    const bool ctrl = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    // Pixels of scroll: angle delta in eighths of a degree, with "down is
    // positive" as the chart reads it (one notch of 120 is 100 px).
    QPointF d = !e->pixelDelta().isNull() ? QPointF(-e->pixelDelta()) : QPointF(-e->angleDelta()) * (100.0 / 120.0);
    if (shift && d.x() == 0) d = QPointF(0, d.y());
    const double dx = d.x(), dy = d.y();
    // A plain vertical wheel is left to the parent when wheel zoom is off, so a page holding the
    // chart can scroll. Ctrl, Shift or a sideways delta still reaches the chart.
    if (!c_->wheelZoom && !ctrl && std::fabs(dx) < 1e-9 && !shift) {
        e->ignore();
        return;
    }
    e->accept();
    stopFling();
    const QPointF p = e->position();
    if (!shift && std::fabs(dx) <= std::fabs(dy)) {
        if (c_->inPriceAxis(p)) {
            const int pane = c_->paneAt(p.y());
            if (pane >= 0) {
                BqChartPane& pn = *c_->panes[static_cast<std::size_t>(pane)];
                // Zooms about the price under the pointer, given in pixels from the pane's top.
                // One notch down is dy = 100 and gives e^(-1/4), about 0.78.
                pn.priceScale->zoom(std::exp(-dy / 400), p.y() - pn.paneRect.top());
            }
            c_->repaint();
        } else {
            c_->zoom(std::exp(-dy / 300), bq_charts::clampPinned(p.x(), 0, c_->timeScale.width));
        }
    } else {
        c_->pan(shift ? -dy : -dx);
    }
}

// Keeps the pan steps of the last 80 ms, so a fling reflects the speed at release. With steps at
// 0, 50 and 100 ms the third drops the first. The newest step has age zero and is always kept.
void BqChart::sample(double dx) {
    const std::int64_t t = now();
    samples_.emplace_back(t, dx);
    while (!samples_.empty() && t - samples_.front().first > 80'000) samples_.pop_front();
}

// Speed in px/s over the kept samples. The first one's distance was covered before its time stamp,
// so it only starts the clock: 10, 200 and 200 px at 0, 25 and 50 ms give 400 / 0.05 = 8000, cut
// to 6000. Fewer than two samples or no elapsed time gives no fling, and neither does a speed of
// 120 or less.
void BqChart::fling() {
    if (samples_.size() < 2) return;
    const double dt = static_cast<double>(samples_.back().first - samples_.front().first) / 1e6;
    if (!(dt > 0)) return;
    double sum = 0;
    for (std::size_t i = 1; i < samples_.size(); ++i) sum += samples_[i].second;
    velocity_ = bq_charts::clampPinned(sum / dt, -6000, 6000);
    samples_.clear();
    if (std::fabs(velocity_) > 120) {
        lastTick_ = 0;
        if (!ticker_.isActive()) {
            tickClock_.start();
            ticker_.start();
        }
    }
}

void BqChart::tickFling(double elapsed) {
    // lastTick_ of 0 marks the first tick, which has no earlier one to measure from and counts as
    // 1/60 s.
    const double dt = lastTick_ == 0 ? 1.0 / 60 : elapsed - lastTick_;
    lastTick_ = elapsed;
    if (std::fabs(velocity_) < 8) {
        ticker_.stop();
        lastTick_ = 0;
        return;
    }
    c_->pan(velocity_ * dt);
    // Leaves 4 % of the speed after each second however the ticks fall, since the powers of the
    // partial times multiply.
    velocity_ *= std::pow(0.04, dt);
}

void BqChart::stopFling() {
    velocity_ = 0;
    ticker_.stop();
    samples_.clear();
}

void BqChart::touchDown(int id, QPointF p) {
    // The point is stored before anything else because the size of touches_ decides below whether
    // this finger starts a drag or a pinch.
    touches_[id] = p;
    BqZoomClaims::claim(id);
    touchOrder_.push_back(id);
    if (touches_.size() == 1) {
        primary_ = id;
        last_ = downAt_ = p;
        touchStart_ = now();
        longPress_ = false;
        if (toLayers(ev(BqPointerPhase::down, p))) drag_ = Drag::layer;
        else {
            // A finger gets a reach of 10 px around a separator, more than the default the mouse
            // uses.
            separator_ = c_->separatorAt(p.y(), 10);
            drag_ = separator_ >= 0 ? Drag::separator : Drag::pan;
            longPressTimer_.start();
        }
    } else if (touches_.size() == 2) {
        const QPointF p0 = touches_[touchOrder_[0]], p1 = touches_[touchOrder_[1]];
        const BqTimeScale& t = c_->timeScale;
        // The extra 1 keeps the later division valid when both fingers share the same x.
        pinchDistance_ = std::fabs(p0.x() - p1.x()) + 1;
        pinchSpacing_ = t.spacing;
        // The bar under the midpoint of the fingers; touchMove() solves the same equation for
        // rightEdge to hold it there.
        pinchAnchor_ = t.rightEdge - (t.width - (p0.x() + p1.x()) / 2) / t.spacing;
        // The finger left after a pinch does not take up panning: drag_ stays none until a new
        // first touch.
        drag_ = Drag::none;
    }
}

void BqChart::touchMove(int id, QPointF p) {
    auto it = touches_.find(id);
    if (it == touches_.end()) return;
    it->second = p;
    if (touches_.size() >= 2 && pinchDistance_) {
        const QPointF p0 = touches_[touchOrder_[0]], p1 = touches_[touchOrder_[1]];
        BqTimeScale& t = c_->timeScale;
        // Computed from the spacing and distance at the start of the pinch, not from the last
        // move, so rounding does not add up. Fingers going from 100 to 200 px apart give a factor
        // of 201 / 101.
        t.spacing = bq_charts::clampPinned(*pinchSpacing_ * (std::fabs(p0.x() - p1.x()) + 1) / *pinchDistance_, 0.0001, 80);
        t.rightEdge = pinchAnchor_ + (t.width - (p0.x() + p1.x()) / 2) / t.spacing;
        t.clamp(c_->timeline->length());
        c_->recomputeFollow();
        c_->repaint();
        return;
    }
    if (!primary_ || id != *primary_) return;
    const QPointF d = p - last_;
    last_ = p;
    switch (drag_) {
    case Drag::crosshair: c_->setCrosshair(p); break;
    case Drag::layer:
        toLayers(ev(BqPointerPhase::move, p));
        c_->repaint();
        break;
    case Drag::pan:
        c_->pan(d.x());
        sample(d.x());
        break;
    case Drag::separator: c_->dragSeparator(separator_, d.y()); break;
    default: break;
    }
}

void BqChart::touchUp(int id, QPointF p) {
    if (touches_.erase(id)) BqZoomClaims::release(id);
    touchOrder_.erase(std::remove(touchOrder_.begin(), touchOrder_.end(), id), touchOrder_.end());
    if (touches_.size() < 2) pinchDistance_.reset();
    if (!primary_ || id != *primary_) {
        // If the first finger lifted earlier, primary_ still holds its id; the last of the others
        // to lift ends the touch here.
        if (touches_.empty()) primary_.reset(), drag_ = Drag::none;
        return;
    }
    if (drag_ == Drag::layer) {
        toLayers(ev(BqPointerPhase::up, p));
        c_->repaint();
    } else if (drag_ == Drag::pan) {
        const std::int64_t t = now();
        // A tap lasts under 250 ms and ends less than 8 px from where it began.
        if (!touchStart_ || t - *touchStart_ >= 250'000 || std::hypot(p.x() - downAt_.x(), p.y() - downAt_.y()) >= 8) {
            fling();
        } else if (t - lastTap_ >= 320'000 || std::hypot(p.x() - lastTapAt_.x(), p.y() - lastTapAt_.y()) >= 24) {
            // The first tap of a possible pair. Time and place are taken at the lift, and the next
            // lift is compared with them.
            lastTap_ = t;
            lastTapAt_ = p;
            c_->clearCrosshair();
        } else {
            doubleTap(p);
            // Forgets the pair, so a third quick tap counts as a first one.
            lastTap_ = 0;
        }
    }
    if (touches_.empty()) {
        primary_.reset();
        drag_ = Drag::none;
        longPress_ = false;
        longPressTimer_.stop();
    }
}

// Stationary points, which Qt lists beside the ones that changed, match no branch and do nothing.
void BqChart::touch(int id, QEventPoint::State state, QPointF p) {
    if (state == QEventPoint::Pressed) touchDown(id, p);
    else if (state == QEventPoint::Updated) touchMove(id, p);
    else if (state == QEventPoint::Released) touchUp(id, p);
}

bool BqChart::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto* te = static_cast<QTouchEvent*>(e);
        stopFling();
        for (const QEventPoint& pt : te->points())
            touch(pt.id(), e->type() == QEvent::TouchCancel ? QEventPoint::Released : pt.state(), pt.position());
        if (e->type() == QEvent::TouchCancel) {
            // a cancel may name no points: every pointer still down ends here
            while (!touches_.empty()) {
                // A copy, because touchUp() erases the map entry; that erasure is also what ends
                // the loop.
                const auto [id, p] = *touches_.begin();
                touchUp(id, p);
            }
        }
        // Qt sends the later updates of a touch only to a widget that accepted its beginning.
        e->accept();
        return true;
    }
    case QEvent::NativeGesture: {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        if (g->gestureType() == Qt::BeginNativeGesture) {
            // the gesture's pointer is claimed until it ends, so that an
            // enclosing zoom area leaves the pinch to the chart
            if (gesture_) BqZoomClaims::release(*gesture_);
            gesture_ = g->points().isEmpty() ? 0 : g->points().front().id();
            BqZoomClaims::claim(*gesture_);
            stopFling();
            lastScale_ = 1;
        } else if (g->gestureType() == Qt::ZoomNativeGesture) {
            lastScale_ *= 1 + g->value();
            // The value is a relative change: 0.25 makes the bars 1.25 times as wide, about the
            // point under the fingers.
            c_->zoom(1 + g->value(), bq_charts::clampPinned(g->position().x(), 0, c_->timeScale.width));
        } else if (g->gestureType() == Qt::EndNativeGesture) {
            if (gesture_) BqZoomClaims::release(*gesture_);
            gesture_.reset();
            fling();
        }
        return true;
    }
    default: return QWidget::event(e);
    }
}
