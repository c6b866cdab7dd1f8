#pragma once

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class QTimer;

// Touch pointers that inner components handle themselves (charts that pan
// and pinch): a claimed pointer takes no part in the zoom's pinches. A
// component claims a pointer when it goes down on it and releases it when it
// goes up or is cancelled.
class BqZoomClaims {
public:
    static void claim(int pointerId);
    static void release(int pointerId);
    static bool has(int pointerId);
};

// The zoom's state and arithmetic, apart from any widget: zoom z in
// 1 … maxZoom, offset o (the content point at the viewport's top-left
// corner), the tracked touch pointers and the gestures in progress. The
// content point p is shown at z·(p − o).
class BqZoomState {
public:
    explicit BqZoomState(double maxZoom = 4.0);

    double zoom() const { return zoom_; }
    QPointF offset() const { return offset_; }
    QSizeF viewport() const { return viewport_; }
    double maxZoom() const { return maxZoom_; }
    void setViewport(QSizeF size);

    // Zoom 1, offset (0, 0).
    void reset();
    // Moves the view by a pointer delta in viewport pixels (only above zoom 1).
    void pan(QPointF delta);
    // Zooms to wanted (limited to 1 … maxZoom) keeping the content point under
    // focal (a viewport point) in place unless the clamp moves it.
    void zoomAbout(QPointF focal, double wanted);
    // The offset limited to the content's own area.
    QPointF clamp(QPointF offset) const;

    QPointF toContent(QPointF viewportPoint) const { return offset_ + viewportPoint / zoom_; }
    QPointF toViewport(QPointF contentPoint) const { return (contentPoint - offset_) * zoom_; }

    // Pointer events; touch says whether the pointer is a touch pointer (only
    // those take part in pinches); nowMs is the time of the event.
    void pointerDown(int id, QPointF position, bool touch, qint64 nowMs);
    void pointerMove(int id, QPointF position);
    void pointerUp(int id);
    int trackedPointers() const { return static_cast<int>(pointers_.size()); }

    // A trackpad gesture: its accumulated scale and its pan delta.
    void gestureStart();
    void gestureUpdate(QPointF position, double scale, QPointF panDelta, std::optional<int> pointerId = std::nullopt);
    void gestureEnd();
    // A pinch reported as a single scale.
    void scaleSignal(QPointF position, double scale);
    // A scroll of dy pixels (down positive) at a position; zooms and returns
    // true only while Control or Meta is held.
    bool scroll(QPointF position, double dy, bool controlOrMeta);

    // Called after every change of zoom or offset.
    std::function<void()> onChanged;

private:
    void set(double zoom, QPointF offset);

    double maxZoom_;
    double zoom_ = 1;
    QPointF offset_;
    QSizeF viewport_;
    std::map<int, QPointF> pointers_;
    std::optional<double> pinchDistance_;
    double pinchZoom_ = 1;
    QPointF pinchMid_, pinchOffset_;
    std::optional<qint64> lastTwoDown_;
    std::optional<double> gestureZoom_;
};

// The zoom badge: "<percent>%  ·  reset"; a tap resets the zoom.
class BqZoomBadge : public QWidget {
    Q_OBJECT
public:
    BqZoomBadge(std::function<void()> onReset, QWidget* parent = nullptr);
    void setZoom(double zoom);
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    double zoom_ = 1;
    std::function<void()> onReset_;
};

class BqZoomLens;

// A loupe over the finished interface: its child fills it and stays laid
// out at the full size; above zoom 1 a lens covering the viewport shows the
// child magnified by the zoom and moved by the offset, clipped to the
// viewport, and passes mouse, wheel and hover input on to the child's widgets
// at the same transformed positions (so they see their own coordinates).
// Control or Meta with the wheel, trackpad pinches and two-finger touch
// pinches zoom it (1× to maxZoom); trackpad pans and mouse drags with the
// middle button pan it while magnified; a badge shows the zoom and resets it.
// The zoom is stored nowhere and starts at 1 with each instance.
class BqZoom : public QWidget {
    Q_OBJECT
public:
    // flag: kept for callers; no behaviour depends on it.
    BqZoom(QWidget* child, double maxZoom = 4.0, bool flag = false, QWidget* parent = nullptr);
    ~BqZoom() override;

    QWidget* child() const { return child_; }
    BqZoomState& state() { return state_; }
    const BqZoomState& state() const { return state_; }
    BqZoomBadge* badge() const { return badge_; }
    // The lens (shown above zoom 1).
    QWidget* lens() const;
    bool flag() const { return flag_; }
    void reset();

    // The widget of the child under a viewport point and the point in its
    // own coordinates (the hit test through the zoom's transform).
    QWidget* hitTest(QPointF viewportPoint, QPointF* local = nullptr) const;

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class BqZoomLens;
    void changed();
    void touch(QEvent* event);

    QWidget* child_;
    BqZoomState state_;
    bool flag_;
    BqZoomBadge* badge_;
    BqZoomLens* lens_;
    double gestureScale_ = 1;
    qint64 lastTouchStamp_ = -1;
    int lastTouchType_ = 0;
};
