#pragma once

#include "base_layer.h"
// The on-screen view of a chart controller: two cached paint layers and the
// keyboard, mouse, wheel, trackpad and touch input.
#include <bq_charts/render.h>
#include <bq_charts/view_base.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QEventPoint>
#include <QWidget>
#include <deque>
#include <map>

class BqChart : public BqChartView {
public:
    enum class Drag { none, pan, priceAxis, timeAxis, separator, layer, crosshair };

    BqChart(BqChartController& controller, bool autofocus = false, QString label = {}, QWidget* parent = nullptr);
    ~BqChart() override;

    BqChartController& controller() const { return *c_; }

    // Fling state, readable by tests.
    double velocity() const { return velocity_; }
    bool flinging() const { return ticker_.isActive(); }
    Drag drag() const { return drag_; }
    void sample(double dx);
    void fling();
    void tickFling(double elapsedSeconds);
    void stopFling();
    bool handleKey(int key, Qt::KeyboardModifiers mods, const QString& text);
    // The kept picture of the chart's still parts, readable by tests.
    const BqPaintCache& paintCache() const { return paintCache_; }
    // One touch point: pressed, moved or released (touch events arrive here).
    // A pointer is claimed from BqZoomClaims while it is down.
    void touch(int id, QEventPoint::State state, QPointF position);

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
    BqChartPointer ev(BqPointerPhase phase, QPointF p) const;
    bool toLayers(const BqChartPointer& e);
    void setCursorAt(QPointF p);
    void down(QPointF p);
    void move(QPointF p);
    void up(QPointF p);
    void doubleTap(QPointF p);
    void touchDown(int id, QPointF p);
    void touchMove(int id, QPointF p);
    void touchUp(int id, QPointF p);

    BqChartController* c_;
    BqPaintCache paintCache_;

    Drag drag_ = Drag::none;
    int dragPane_ = -1;
    int separator_ = -1;
    QPointF last_, downAt_;
    Qt::CursorShape cursor_ = Qt::CrossCursor;
    double velocity_ = 0;
    double lastTick_ = 0;
    std::deque<std::pair<std::int64_t, double>> samples_;
    QTimer ticker_;
    QElapsedTimer tickClock_;
    std::map<int, QPointF> touches_;   // touch pointers down, each claimed from BqZoomClaims
    std::optional<int> gesture_;       // the trackpad gesture in progress, claimed likewise
    std::vector<int> touchOrder_;
    std::optional<double> pinchDistance_, pinchSpacing_;
    double pinchAnchor_ = 0;
    std::optional<std::int64_t> touchStart_;
    bool longPress_ = false;
    std::optional<int> primary_;
    std::int64_t lastTap_ = 0;
    QPointF lastTapAt_;
    double lastScale_ = 1;
    QTimer longPressTimer_;
};
