#pragma once

#include "base_layer.h"
// The on-screen view of one XY plot controller: its two paint layers (a cached
// base image and the overlay on top) and the pointer, trackpad, touch and key
// input turned into controller operations. The controller belongs to its owner.
#include <bq_charts/plot.h>
#include <bq_charts/view_base.h>

#include <QElapsedTimer>
#include <QEventPoint>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

class BqPlotChart : public BqChartView {
public:
    BqPlotChart(BqPlotController& controller, QString label = {}, QWidget* parent = nullptr);
    ~BqPlotChart() override;

    BqPlotController& controller() const { return *c_; }

    bool dragging() const { return dragging_; }

    // Pointer input in view coordinates (mouse events arrive here too).
    void press(QPointF p);
    void move(QPointF p);
    void release(QPointF p);
    // One touch point: pressed, moved or released.
    void touch(std::int64_t id, QEventPoint::State state, QPointF p);
    // A touch point cancelled by the system: no tap, no pan.
    void touchCancel(std::int64_t id);
    // A trackpad pinch of one pointer: the gesture's total scale since it began.
    // The pointer is claimed from the enclosing zoom until the gesture ends.
    void pinchBegin(int pointerId = 0);
    void pinchUpdate(double scale, QPointF p);
    void pinchEnd(int pointerId = 0);
    // Returns whether the key was handled; unhandled keys pass on.
    bool handleKey(int key, Qt::KeyboardModifiers mods, const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    bool event(QEvent*) override;

private:
    void setDragging(bool on);
    QPointF plotCentre() const;

    BqPlotController* c_;

    QPointF last_, downAt_;
    bool dragging_ = false;
    bool pressed_ = false;
    std::map<std::int64_t, QPointF> touches_;
    std::optional<double> pinchDistance_;
    double lastScale_ = 1;
    std::optional<int> gesture_;  // the claimed pointer of a trackpad gesture in progress
    std::int64_t lastTap_ = 0;
};
