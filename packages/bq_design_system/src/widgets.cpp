/*
 * Turns mouse, key and focus events into the two flags that a clickable part is drawn from. The
 * handlers pass the raw state (over_, down_, focused_) to setState, which repaints and emits
 * flagsChanged only when hovered() or pressed() comes out different. Both flags also depend on
 * onTap_, so a change of the action goes through applyInteraction to bring cursor, focus policy
 * and raw state into line. Mouse and keyboard taps meet in activate.
 */
#include <bq_design_system/widgets.h>

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

BqHover::BqHover(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover, false);
    setMouseTracking(false);
    applyInteraction();
}

BqHover::BqHover(Builder builder, Options options, QWidget* parent) : BqHover(std::move(options), parent) {
    builder_ = std::move(builder);
}

BqHover::BqHover(Options options, QWidget* parent) : BqHover(parent) {
    onTap_ = std::move(options.onTap);
    focusable_ = options.focusable;
    setToolTip(options.tooltip);
    applyInteraction();
}

void BqHover::setBuilder(Builder builder) {
    builder_ = std::move(builder);
    update();
}

void BqHover::setOnTap(std::function<void()> onTap) {
    const bool before = hovered(), beforePressed = pressed();
    onTap_ = std::move(onTap);
    applyInteraction();
    // Once onTap_ is empty both flags are false, so a setState inside applyInteraction sees no
    // change and emits nothing. The comparison with the values taken before the swap reports it
    // instead.
    if (hovered() != before || pressed() != beforePressed) emit flagsChanged(hovered(), pressed());
    update();
}

void BqHover::setTooltip(const QString& tooltip) { setToolTip(tooltip); }

void BqHover::setFocusable(bool focusable) {
    focusable_ = focusable;
    applyInteraction();
}

void BqHover::setPreferredSize(QSize size) {
    preferred_ = size;
    updateGeometry();
}

bool BqHover::hovered() const { return hasTap() && (over_ || focused_); }
bool BqHover::pressed() const { return hasTap() && down_; }

QSize BqHover::sizeHint() const { return preferred_.isValid() ? preferred_ : QWidget::sizeHint(); }

void BqHover::activate() {
    if (!onTap_) return;
    // The action may delete this widget (a tap that closes a dialog), so copy
    // it first and touch nothing of ours afterwards.
    auto tap = onTap_;
    emit tapped();
    tap();
}

void BqHover::paintContent(QPainter& painter, const QRect&, bool hovered, bool pressed) {
    if (builder_) builder_(painter, *this, hovered, pressed);
}

void BqHover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintContent(painter, rect(), hovered(), pressed());
}

void BqHover::enterEvent(QEnterEvent* event) {
    setState(true, down_, focused_);
    QWidget::enterEvent(event);
}

void BqHover::leaveEvent(QEvent* event) {
    setState(false, false, focused_);
    QWidget::leaveEvent(event);
}

void BqHover::mousePressEvent(QMouseEvent* event) {
    if (!onTap_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    setState(true, true, focused_);
}

void BqHover::mouseMoveEvent(QMouseEvent* event) {
    if (!onTap_) {
        event->ignore();
        return;
    }
    // While a button is held the toolkit delays the leave event until the
    // release; the press is cleared as soon as the pointer is outside.
    const bool inside = rect().contains(event->position().toPoint());
    // down_ can only be kept here, not set: a pointer that leaves and comes back with the button
    // held shows hover again, but its release is no tap.
    setState(inside, inside && down_, focused_);
}

void BqHover::mouseReleaseEvent(QMouseEvent* event) {
    if (!onTap_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // Decided before setState clears down_. activate comes last because the action may delete this
    // widget.
    const bool tap = down_ && rect().contains(event->position().toPoint());
    setState(over_, false, focused_);
    if (tap) activate();
}

void BqHover::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool activation = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier, which would otherwise fail the test for no
    // modifiers.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (activation && onTap_ && focusable_ && modifiers == Qt::NoModifier) {
        event->accept();
        // A held key repeats; the repeats are accepted, so they go no further, but only the first
        // press runs the action.
        if (!event->isAutoRepeat()) activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BqHover::focusInEvent(QFocusEvent* event) {
    if (onTap_ && focusable_ && event->reason() != Qt::MouseFocusReason) setState(over_, down_, true);
    QWidget::focusInEvent(event);
}

void BqHover::focusOutEvent(QFocusEvent* event) {
    setState(over_, down_, false);
    QWidget::focusOutEvent(event);
}

void BqHover::setState(bool over, bool down, bool focused) {
    const bool beforeHovered = hovered(), beforePressed = pressed();
    over_ = over;
    down_ = down;
    focused_ = focused;
    // Compares the drawn flags, not the raw state: when the pointer enters a part already drawn
    // hovered for its keyboard focus, over_ changes but nothing is repainted or emitted.
    if (hovered() != beforeHovered || pressed() != beforePressed) {
        update();
        emit flagsChanged(hovered(), pressed());
    }
}

void BqHover::applyInteraction() {
    setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const bool stop = onTap_ && focusable_;
    setFocusPolicy(stop ? Qt::TabFocus : Qt::NoFocus);
    // With the Tab stop gone, focused_ must not keep the part drawn hovered.
    if (!stop && focused_) setState(over_, down_, false);
    if (!onTap_ && down_) setState(over_, false, focused_);
}

// --- Restyled -----------------------------------------------------------------

void BqRestyled::showEvent(QShowEvent* event) {
    restyle();
    QWidget::showEvent(event);
}

void BqRestyled::changeEvent(QEvent* event) {
    // A restyle that changes this widget's own palette leads back here, so it must arrive at the
    // same palette when run again.
    if (event->type() == QEvent::PaletteChange) restyle();
    QWidget::changeEvent(event);
}

