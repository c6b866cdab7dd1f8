/*
 * Magnifies a widget in place and routes input to it. An application-wide event filter turns
 * Control/Meta wheels, native gestures and touches into calls on the zoom state, which keeps zoom
 * and offset within limits and reports through its callback. That callback shows or hides the lens
 * and the badge. While shown, the lens lies over the child, paints it through the transform and
 * sends it copies of mouse and wheel events at converted positions. The child itself keeps its
 * full-size geometry throughout.
 */
#include <bq_design_system/zoom.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QSet>
#include <QTimer>
#include <QToolTip>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
// One set shared by the whole process, built on first use. It holds ids without counting, so
// claiming an id twice still takes a single release.
QSet<int>& claims() {
    static QSet<int> set;
    return set;
}
double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }
}  // namespace

void BqZoomClaims::claim(int id) { claims().insert(id); }
void BqZoomClaims::release(int id) { claims().remove(id); }
bool BqZoomClaims::has(int id) { return claims().contains(id); }

// --- State ------------------------------------------------------------------------

BqZoomState::BqZoomState(double maxZoom) : maxZoom_(std::max(1.0, maxZoom)) {}

// Goes through set() even though zoom and offset are passed unchanged: a smaller viewport can make
// the old offset too large, and the callback lets the owner place its badge again.
void BqZoomState::setViewport(QSizeF size) {
    viewport_ = size;
    set(zoom_, offset_);
}

// The viewport shows w / zoom of the content, so the offset may reach w - w / zoom. At width 400
// and zoom 2 that is 200; at zoom 1 it is 0, which pins the view. The max with 0 keeps the upper
// bound from falling below the lower one, as std::clamp requires.
QPointF BqZoomState::clamp(QPointF o) const {
    const double w = viewport_.width(), h = viewport_.height();
    const double mx = std::max(0.0, w - w / zoom_), my = std::max(0.0, h - h / zoom_);
    return {std::clamp(o.x(), 0.0, mx), std::clamp(o.y(), 0.0, my)};
}

// The zoom is stored first because clamp() reads it. The callback runs last, with both values in
// place, and also runs when neither has changed.
void BqZoomState::set(double zoom, QPointF offset) {
    zoom_ = std::clamp(zoom, 1.0, maxZoom_);
    offset_ = clamp(offset);
    if (onChanged) onChanged();
}

void BqZoomState::reset() { set(1, QPointF(0, 0)); }

// The delta is subtracted because dragging right uncovers content further left, and divided
// because the offset is in content units: 30 pixels at zoom 3 move the offset by 10.
void BqZoomState::pan(QPointF delta) {
    if (zoom_ <= 1) return;
    set(zoom_, offset_ - delta / zoom_);
}

// Solves offset + f / zoom for the new offset so that the same content point stays under f. With
// offset 0 and f at 100, going from zoom 1 to 2 gives 100 - 50 = 50, and (100 - 50) * 2 is 100
// again.
void BqZoomState::zoomAbout(QPointF f, double wanted) {
    // std::clamp would let a NaN through into zoom_ and from there into each later offset.
    if (!std::isfinite(wanted)) return;
    const double z2 = std::clamp(wanted, 1.0, maxZoom_);
    const QPointF o = offset_ + f / zoom_ - f / z2;
    zoom_ = z2;  // the clamp of the offset depends on the new zoom
    set(z2, o);
}

// Pointers refused here are not stored, so their later moves and ups find nothing to act on. The
// second tracked finger records the start of a pinch, which pointerMove() then measures against; a
// third leaves that record alone.
void BqZoomState::pointerDown(int id, QPointF position, bool touch, qint64 nowMs) {
    if (!touch || BqZoomClaims::has(id)) return;
    pointers_[id] = position;
    if (pointers_.size() != 2) return;
    const QPointF a = pointers_.begin()->second, b = std::next(pointers_.begin())->second;
    pinchDistance_ = distance(a, b);
    pinchZoom_ = zoom_;
    pinchMid_ = (a + b) / 2;
    pinchOffset_ = offset_;
    // Two fingers going down twice within 350 ms reset the zoom: second fingers landing at 1000
    // and 1300 do, at 1000 and 1400 they do not.
    if (lastTwoDown_ && nowMs - *lastTwoDown_ < 350) {
        reset();
        // The pinch now starts from the reset view, so fingers that stay
        // down do not bring the old zoom back.
        pinchZoom_ = zoom_;
        pinchOffset_ = offset_;
    }
    lastTwoDown_ = nowMs;
}

// Computes each step from the values stored at the pinch's start, not from the previous move, so
// rounding does not add up. Fingers 100 apart at zoom 1.5 that spread to 200 give zoom 3.
void BqZoomState::pointerMove(int id, QPointF position) {
    auto it = pointers_.find(id);
    if (it == pointers_.end()) return;
    it->second = position;
    // Fingers that start under 8 pixels apart would make the ratio jump, as 4 to 40 is already
    // tenfold, and a distance of 0 would divide by zero.
    if (pointers_.size() != 2 || !pinchDistance_ || *pinchDistance_ < 8) return;
    const QPointF a = pointers_.begin()->second, b = std::next(pointers_.begin())->second;
    const double d = distance(a, b);
    const QPointF m = (a + b) / 2;
    const double z2 = std::clamp(pinchZoom_ * d / *pinchDistance_, 1.0, maxZoom_);
    // The content point under the starting midpoint is placed under the current one, so moving
    // both fingers together pans. With offset 50, zoom 2 and midpoint 100 the anchor is 100; at
    // midpoint 140 the offset becomes 100 - 70 = 30.
    const QPointF anchor = pinchOffset_ + pinchMid_ / pinchZoom_;
    zoom_ = z2;
    set(z2, anchor - m / z2);
}

// Dropping the start distance once fewer than two fingers remain ends the pinch; the next second
// finger records a new one. An unknown id is harmless.
void BqZoomState::pointerUp(int id) {
    pointers_.erase(id);
    if (pointers_.size() <= 1) pinchDistance_.reset();
}

// Kept because gestureUpdate() receives the scale accumulated since this moment, not the change
// since the last update.
void BqZoomState::gestureStart() { gestureZoom_ = zoom_; }

void BqZoomState::gestureUpdate(QPointF position, double scale, QPointF panDelta, std::optional<int> pointerId) {
    if (pointerId && BqZoomClaims::has(*pointerId)) return;
    // A scale within 0.002 of 1 counts as no pinch and leaves the update to the pan. Otherwise a
    // gesture begun at zoom 2 with scale 1.5 asks for zoom 3, however many updates came before.
    // Without a recorded start the current zoom is the base.
    if (std::abs(scale - 1) > 0.002)
        zoomAbout(position, gestureZoom_.value_or(zoom_) * scale);
    else if (zoom_ > 1)
        pan(panDelta);
}

void BqZoomState::gestureEnd() { gestureZoom_.reset(); }

// Here the scale is relative to the current zoom, so repeated signals multiply.
void BqZoomState::scaleSignal(QPointF position, double scale) { zoomAbout(position, zoom_ * scale); }

bool BqZoomState::scroll(QPointF position, double dy, bool controlOrMeta) {
    if (!controlOrMeta) return false;
    // The exponential makes equal scrolls up and down cancel out: dy of -60 multiplies by about
    // 1.22, +60 by about 0.82. The result is positive for any finite dy.
    zoomAbout(position, zoom_ * std::exp(-dy / 300));
    return true;
}

// --- Badge ------------------------------------------------------------------------

BqZoomBadge::BqZoomBadge(std::function<void()> onReset, QWidget* parent) : QWidget(parent), onReset_(std::move(onReset)) {
    setCursor(Qt::PointingHandCursor);
}

void BqZoomBadge::setZoom(double zoom) {
    zoom_ = zoom;
    // The text's width changes with the number of digits, so layouts need to ask for the size hint
    // again.
    updateGeometry();
    update();
}

QString BqZoomBadge::text() const {
    return QString::number(std::lround(zoom_ * 100)) + QStringLiteral("%  \u00b7  reset");
}

QSize BqZoomBadge::sizeHint() const {
    const BqTextStyle s = BqTokens::read(this).text(12);
    // Room for bqPx(10) of padding and a 1 pixel border on both sides, rounded up so the text is
    // not cut. paintEvent() insets the text by the same amounts.
    return {static_cast<int>(std::ceil(bqTextWidth(s, text()) + bqPx(20) + 2)),
            static_cast<int>(std::ceil(s.lineBox() + bqPx(12) + 2))};
}

void BqZoomBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.surface);
    // The half-pixel inset centres the 1 pixel pen within the outermost pixels, so the border
    // stays inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(6), bqPx(6));
    bqDrawText(p, QRectF(rect()).adjusted(bqPx(10) + 1, 0, -bqPx(10) - 1, 0), t.text(12, {.color = t.ink}), text(),
               Qt::AlignCenter);
}

// QWidget ignores presses by default, which would pass them on to the parent.
void BqZoomBadge::mousePressEvent(QMouseEvent* e) { e->accept(); }

void BqZoomBadge::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    // A press can be called off by dragging off the badge before letting go.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onReset_) onReset_();
}

// --- Lens -------------------------------------------------------------------------

// Covers the viewport while magnified: paints the child through the zoom's
// transform and passes pointer input on to the child's widgets.
class BqZoomLens : public QWidget {
public:
    explicit BqZoomLens(BqZoom* zoom) : QWidget(zoom), zoom_(zoom), timer_(new QTimer(this)) {
        // With a child set, paintEvent() covers the whole area with its image, so Qt need not
        // clear the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Without tracking, moves would arrive only while a button is held and the hover could not
        // follow the pointer.
        setMouseTracking(true);
        // The child keeps changing under the lens (hover, timers, data):
        // while shown the lens paints it again on a timer, at most at 30
        // frames a second and never taking more than a quarter of the
        // thread (input that reaches the child repaints at once).
        timer_->setInterval(33);
        connect(timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        hide();
    }
    // Called on each zoom change, so it returns early when the visibility already fits. On hiding,
    // the hovered widgets get their leave events, since the lens will see no further moves to send
    // them.
    void setShown(bool shown) {
        if (shown == isVisible()) return;
        setVisible(shown);
        if (shown) {
            timer_->start();
            raise();
        } else {
            timer_->stop();
            hoverTo(nullptr, QPointF());
            grab_ = nullptr;
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QWidget* child = zoom_->child();
        if (!child) return;
        QElapsedTimer clock;
        clock.start();
        const qreal dpr = devicePixelRatioF();
        // Sized in device pixels so that the magnified child stays sharp: 400 by 300 at a ratio of
        // 2 needs 800 by 600.
        QImage image((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(BqTokens::of(this).bg);
        {
            // The scope ends this painter before the image is drawn to the screen.
            QPainter ip(&image);
            const BqZoomState& s = zoom_->state();
            // QPainter applies the later call to a point first: translate, then scale, giving zoom
            // * (p - offset).
            ip.scale(s.zoom(), s.zoom());
            ip.translate(-s.offset());
            // Limits the rendering to the part in view, rounded outward to whole pixels. A 400 by
            // 300 viewport at zoom 2 needs only 200 by 150 of the child.
            const QRectF visible(s.offset(), QSizeF(size()) / s.zoom());
            child->render(&ip, QPoint(), QRegion(visible.toAlignedRect()),
                          QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
        QPainter p(this);
        p.drawImage(QPointF(0, 0), image);
        // Waiting three times the cost of a frame caps the share at a quarter: 20 ms of painting
        // gives a 60 ms interval, while 5 ms stays at 33.
        timer_->setInterval(std::max(33, static_cast<int>(clock.elapsed() * 3)));
    }

    void mousePressEvent(QMouseEvent* e) override {
        QPointF local;
        QWidget* t = zoom_->hitTest(e->position(), &local);
        if (e->button() == Qt::MiddleButton) {
            panFrom_ = e->position();
            e->accept();
            return;
        }
        // The pressed widget receives the moves and the release that follow even when the pointer
        // leaves it, as a drag or a slider needs.
        grab_ = t;
        // The real press landed on the lens, so click focus is given here: to the nearest enabled
        // widget that accepts it, searching outward no further than the child. It comes before the
        // press is forwarded.
        for (QWidget* w = t; w; w = w == zoom_->child() ? nullptr : w->parentWidget())
            if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus)) {
                w->setFocus(Qt::MouseFocusReason);
                break;
            }
        forward(e, t);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (panFrom_) {
            // Each step is measured from the previous move, so the pan follows the pointer.
            zoom_->state().pan(e->position() - *panFrom_);
            panFrom_ = e->position();
            return;
        }
        QPointF local;
        QWidget* t = zoom_->hitTest(e->position(), &local);
        // The hover is frozen while a widget holds the grab; mouseReleaseEvent() brings it up to
        // date.
        if (!grab_) hoverTo(t, e->position());
        QWidget* target = grab_ ? grab_.data() : t;
        // With no grab, only widgets that asked for mouse tracking get moves, which is Qt's own
        // rule.
        if (grab_ || (target && target->hasMouseTracking())) forward(e, target);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::MiddleButton) {
            panFrom_.reset();
            return;
        }
        // Taken before the grab is cleared below, so the release still reaches the widget that was
        // pressed.
        QPointer<QWidget> target = grab_;
        if (!target) target = zoom_->hitTest(e->position());
        // buttons() no longer includes the released button. Letting go of the right one while the
        // left is down keeps the grab.
        if (!(e->buttons() & (Qt::LeftButton | Qt::RightButton))) grab_ = nullptr;
        forward(e, target);
        if (!grab_) hoverTo(zoom_->hitTest(e->position()), e->position());
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override { forward(e, zoom_->hitTest(e->position())); }
    void wheelEvent(QWheelEvent* e) override {
        // Control and Meta wheels were taken by the zoom's filter already.
        QPointer<QWidget> w = zoom_->hitTest(e->position());
        while (w) {
            // Worked out anew for each parent, since each widget expects its own coordinates.
            const QPointF local = w->mapFrom(zoom_->child(), zoom_->state().toContent(e->position()));
            QWheelEvent copy(local, e->globalPosition(), e->pixelDelta(), e->angleDelta(), e->buttons(),
                             e->modifiers(), e->phase(), e->inverted(), e->source(), e->pointingDevice());
            copy.setAccepted(false);
            QCoreApplication::sendEvent(w, &copy);
            if (copy.isAccepted() || w == zoom_->child()) break;
            w = w->parentWidget();
        }
    }
    void leaveEvent(QEvent*) override { hoverTo(nullptr, QPointF()); }
    bool event(QEvent* e) override {
        // The event reaches the lens and not the widget seen under the pointer, so the text is
        // looked up from the hit widget outward to the child.
        if (e->type() == QEvent::ToolTip) {
            auto* h = static_cast<QHelpEvent*>(e);
            QPointF local;
            QWidget* t = zoom_->hitTest(h->pos(), &local);
            for (QWidget* w = t; w; w = w == zoom_->child() ? nullptr : w->parentWidget())
                if (!w->toolTip().isEmpty()) {
                    QToolTip::showText(h->globalPos(), w->toolTip(), this);
                    return true;
                }
            QToolTip::hideText();
            return true;
        }
        return QWidget::event(e);
    }

private:
    // Sends a mouse event to w at the transformed position, and on to its
    // parents while it is ignored.
    void forward(QMouseEvent* e, QWidget* target) {
        // A handler may delete its widget; the guarded pointer then turns null and ends the loop.
        QPointer<QWidget> w = target;
        const QPointF content = zoom_->state().toContent(e->position());
        while (w) {
            const QPointF local = w->mapFrom(zoom_->child(), content);
            QMouseEvent copy(e->type(), local, local, e->globalPosition(), e->button(), e->buttons(), e->modifiers(),
                             e->pointingDevice());
            // A new event starts out accepted. Clearing that lets the check below see only an
            // acceptance made by a receiver.
            copy.setAccepted(false);
            QCoreApplication::sendEvent(w, &copy);
            if (copy.isAccepted() || !w || w == zoom_->child()) break;
            w = w->parentWidget();
        }
        update();
    }
    // Moves the hover to w: leave events for the widgets left, enter events
    // for the widgets entered (innermost first), and the pointer shape.
    void hoverTo(QWidget* w, QPointF viewportPoint) {
        if (w == hover_) return;
        QWidget* child = zoom_->child();
        // Lists a widget and its parents up to the child, innermost first. Moving between two
        // buttons in one panel leaves the panel in both lists, so only the buttons get events.
        auto chain = [child](QWidget* x) {
            QList<QPointer<QWidget>> out;
            for (; x; x = x == child ? nullptr : x->parentWidget()) out.push_back(x);
            return out;
        };
        const auto before = chain(hover_), after = chain(w);
        for (const auto& x : before)
            if (x && !after.contains(x)) {
                QEvent leave(QEvent::Leave);
                QCoreApplication::sendEvent(x, &leave);
            }
        const QPointF content = zoom_->state().toContent(viewportPoint);
        // Walks the list backward, so an outer widget is entered before those inside it.
        for (qsizetype i = after.size() - 1; i >= 0; --i) {
            QWidget* x = after[i];
            if (x && !before.contains(x)) {
                const QPointF local = x->mapFrom(child, content);
                QEnterEvent enter(local, local, mapToGlobal(viewportPoint));
                QCoreApplication::sendEvent(x, &enter);
            }
        }
        hover_ = w;
        QCursor shape(Qt::ArrowCursor);
        // The pointer is over the lens, so the lens has to carry the shape: that of the nearest
        // widget with a cursor of its own, else the arrow.
        for (QWidget* x = w; x; x = x == child ? nullptr : x->parentWidget())
            if (x->testAttribute(Qt::WA_SetCursor)) {
                shape = x->cursor();
                break;
            }
        setCursor(shape);
        update();
    }

    BqZoom* zoom_;
    QTimer* timer_;
    QPointer<QWidget> grab_;
    QPointer<QWidget> hover_;
    // Set only while a middle-button pan is running; holds the last pointer position.
    std::optional<QPointF> panFrom_;
};

// --- Zoom -------------------------------------------------------------------------

BqZoom::BqZoom(QWidget* child, double maxZoom, bool flag, QWidget* parent)
    : QWidget(parent), child_(child), state_(maxZoom), flag_(flag) {
    // Makes the zoom the child's owner. The child comes before the lens and the badge, which
    // therefore stack above it.
    if (child_) child_->setParent(this);
    lens_ = new BqZoomLens(this);
    QPointer<BqZoom> self(this);
    badge_ = new BqZoomBadge(
        [self] {
            if (self) self->reset();
        },
        this);
    badge_->hide();
    // Set only now because changed() uses both the lens and the badge.
    state_.onChanged = [this] { changed(); };
    // Sees the wheel, touch and gesture events of its area before the widgets
    // under the pointer do.
    qApp->installEventFilter(this);
}

// The members go before QWidget's destructor deletes the lens and the badge, so the filter and the
// callback are disconnected first.
BqZoom::~BqZoom() {
    qApp->removeEventFilter(this);
    state_.onChanged = nullptr;
}

QWidget* BqZoom::lens() const { return lens_; }

void BqZoom::reset() { state_.reset(); }

// Returns null only when there is no child. Where childAt() finds no inner widget, the child
// itself is the hit.
QWidget* BqZoom::hitTest(QPointF viewportPoint, QPointF* local) const {
    if (!child_) return nullptr;
    const QPointF content = state_.toContent(viewportPoint);
    QWidget* w = child_->childAt(content.toPoint());
    if (!w) w = child_;
    if (local) *local = w->mapFrom(child_, content);
    return w;
}

void BqZoom::changed() {
    const double z = state_.zoom();
    lens_->setShown(z > 1);
    lens_->update();
    badge_->setZoom(z);
    // Just above 1 the lens already shows but the badge would still read 100%, so it waits a
    // little longer.
    badge_->setVisible(z > 1.001);
    // isHidden() is false even while the window is not yet on screen, so the badge is placed
    // before it first appears.
    if (!badge_->isHidden()) {
        const QSize s = badge_->sizeHint();
        badge_->setGeometry(width() - bqIntPx(12) - s.width(), height() - bqIntPx(12) - s.height(), s.width(), s.height());
        // Showing the lens raises it, so the badge must be raised afterwards to stay visible and
        // clickable.
        badge_->raise();
    }
}

// The child gets the full area whatever the zoom. The viewport comes last because it leads to
// changed(), which places the badge.
void BqZoom::resizeEvent(QResizeEvent*) {
    if (child_) child_->setGeometry(rect());
    lens_->setGeometry(rect());
    state_.setViewport(QSizeF(size()));
}

void BqZoom::touch(QEvent* event) {
    auto* t = static_cast<QTouchEvent*>(event);
    // One touch event reaches the filter once per receiver on its way up.
    if (static_cast<qint64>(t->timestamp()) == lastTouchStamp_ && t->type() == lastTouchType_) return;
    lastTouchStamp_ = static_cast<qint64>(t->timestamp());
    lastTouchType_ = t->type();
    // Points from other touch devices, such as trackpads, are passed on as non-touch and
    // pointerDown() ignores them.
    const bool screen = t->device() && t->device()->type() == QInputDevice::DeviceType::TouchScreen;
    // Plain copies, because the event no longer exists when the queued call runs.
    struct Point {
        int id;
        QPointF pos;
        QEventPoint::State state;
    };
    std::vector<Point> points;
    for (const QEventPoint& p : t->points())
        points.push_back({p.id(), mapFromGlobal(p.globalPosition()), p.state()});
    const bool cancel = t->type() == QEvent::TouchCancel;
    // Read now so that a delay in the queue does not count toward the double-tap time.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Handled after the event has been delivered, so that the claims inner
    // components make on the way are in place.
    QPointer<BqZoom> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, points, screen, cancel, now] {
            if (!self) return;
            for (const Point& p : points) {
                // A cancelled sequence lifts all its points, whatever state they report.
                if (cancel || p.state == QEventPoint::Released)
                    self->state_.pointerUp(p.id);
                else if (p.state == QEventPoint::Pressed)
                    self->state_.pointerDown(p.id, p.pos, screen, now);
                else
                    self->state_.pointerMove(p.id, p.pos);
            }
        },
        Qt::QueuedConnection);
}

bool BqZoom::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::TouchBegin && type != QEvent::TouchUpdate &&
        type != QEvent::TouchEnd && type != QEvent::TouchCancel && type != QEvent::NativeGesture)
        return QWidget::eventFilter(watched, event);
    auto* w = qobject_cast<QWidget*>(watched);
    // The filter sees the events of the entire application. isAncestorOf() also requires the same
    // window, so dialogs and popups opened from the child keep their own wheel.
    if (!w || (w != this && !isAncestorOf(w))) return QWidget::eventFilter(watched, event);
    switch (type) {
        case QEvent::Wheel: {
            auto* e = static_cast<QWheelEvent*>(event);
            const bool mods = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
            if (!mods) break;
            // Pixels of scroll, down positive: a trackpad's pixels, else 60
            // pixels a wheel notch (three lines of 20).
            const double dy = !e->pixelDelta().isNull() ? -e->pixelDelta().y() : -e->angleDelta().y() / 2.0;
            state_.scroll(mapFromGlobal(e->globalPosition()), dy, true);
            e->accept();
            return true;  // no other receiver scrolls
        }
        case QEvent::NativeGesture: {
            auto* g = static_cast<QNativeGestureEvent*>(event);
            const QPointF pos = mapFromGlobal(g->globalPosition());
            switch (g->gestureType()) {
                case Qt::BeginNativeGesture:
                    state_.gestureStart();
                    gestureScale_ = 1;
                    break;
                case Qt::ZoomNativeGesture:
                    // Each event carries only its increment, while gestureUpdate() wants the
                    // total: 0.1 twice makes 1.21.
                    gestureScale_ *= 1 + g->value();
                    state_.gestureUpdate(pos, gestureScale_, QPointF());
                    break;
                // A scale of exactly 1 selects the pan branch of gestureUpdate().
                case Qt::PanNativeGesture: state_.gestureUpdate(pos, 1, g->delta()); break;
                case Qt::EndNativeGesture: state_.gestureEnd(); break;
                default: break;
            }
            break;
        }
        default: touch(event); break;
    }
    return QWidget::eventFilter(watched, event);
}
