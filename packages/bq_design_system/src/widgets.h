#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

class QPainter;

// The kit's one interaction wrapper: a widget that tracks hover and press and
// draws its content from two flags. Every clickable part of the kit is a
// BqHover, either by subclassing (override paintContent, and sizeHint) or by
// composition (a builder callback, or child widgets that follow
// flagsChanged; children should be transparent for mouse events).
//
// - hovered() = onTap is set and (the pointer is over it or it shows the
//   keyboard focus); pressed() = onTap is set and a press is down on it.
//   Without onTap both are always false.
// - Cursor: the pointing hand with onTap, else the arrow.
// - A left press sets pressed; the release inside calls onTap; leaving (or
//   moving out while held) clears pressed at once and drops that tap.
// - With focusable and onTap it is a Tab stop (never focused by a click);
//   Space, Enter and Return call onTap. While it has keyboard focus it is
//   drawn hovered.
// - The tooltip, when set, shows after the style's wake-up delay.
class BqHover : public QWidget {
    Q_OBJECT
public:
    // Draws the content for the given flags; self gives the area (rect()) and
    // the context for lookups such as BqTokens::of(&self).
    using Builder = std::function<void(QPainter& painter, const BqHover& self, bool hovered, bool pressed)>;

    struct Options {
        std::function<void()> onTap = nullptr;  // none: inert
        QString tooltip = QString();            // empty: none
        bool focusable = false;       // with onTap: a Tab stop with activation keys
    };

    explicit BqHover(QWidget* parent = nullptr);
    // For subclasses that draw in paintContent.
    explicit BqHover(Options options, QWidget* parent = nullptr);
    BqHover(Builder builder, Options options, QWidget* parent = nullptr);

    void setBuilder(Builder builder);
    void setOnTap(std::function<void()> onTap);
    void setTooltip(const QString& tooltip);
    void setFocusable(bool focusable);
    // The size returned by sizeHint when a subclass does not override it
    // (an invalid size: the layout's hint, if any).
    void setPreferredSize(QSize size);

    bool hasTap() const { return static_cast<bool>(onTap_); }
    bool focusable() const { return focusable_; }
    QString tooltip() const { return toolTip(); }

    // The flags the content is drawn from.
    bool hovered() const;
    bool pressed() const;

    // The raw state: pointer over, press down, keyboard focus shown.
    bool pointerOver() const { return over_; }
    bool pressDown() const { return down_; }
    bool keyboardFocused() const { return focused_; }

    QSize sizeHint() const override;

    // Runs onTap (if any) as a tap would.
    void activate();

signals:
    // The drawing flags changed.
    void flagsChanged(bool hovered, bool pressed);
    // onTap ran.
    void tapped();

protected:
    // Draws the content; the default calls the builder.
    virtual void paintContent(QPainter& painter, const QRect& rect, bool hovered, bool pressed);

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setState(bool over, bool down, bool focused);
    void applyInteraction();

    Builder builder_;
    std::function<void()> onTap_;
    bool focusable_ = false;
    QSize preferred_;
    bool over_ = false;
    bool down_ = false;
    bool focused_ = false;
};

// A composed widget whose children take their fonts and colours from the
// token set (labels, inputs): restyle() runs when it is shown (the set may
// have come with a new parent) and on every palette change (a switch of the
// application theme or of a scope). Subclasses also call it once when built.
class BqRestyled : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    virtual void restyle() = 0;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
};

// Sets a value a painted part is drawn from: repaints when it changed, and
// lays the part out again as well when its size follows the value (relayout).
// Returns whether the value changed.
template <class T, class V>
bool bqSetPainted(QWidget* part, T& field, V&& value, bool relayout = false) {
    if (field == value) return false;
    field = std::forward<V>(value);
    if (relayout) part->updateGeometry();
    part->update();
    return true;
}

