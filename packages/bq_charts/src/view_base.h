#pragma once

#include "base_layer.h"
// What the two chart views (BqChart over a time-series controller, BqPlotChart
// over an XY plot controller) share: the controller's two repaint signals (a
// base change marks the kept base image dirty) heard while the controller
// lives, the chart theme they paint with, the cached base layer, the
// attributes of a painted view that takes touch, and the epoch of the view's
// clock (microseconds since the view was made, offset so that no real time
// reads as zero; tests may replace it).
#include <bq_charts/controller.h>
#include <bq_charts/theme.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

class BqChartView : public QWidget {
public:
    ~BqChartView() override;

    // The chart theme the view paints with: BqChartTheme::of(this) unless one
    // is set here.
    void setTheme(const BqChartTheme& theme);
    const BqChartTheme& theme() const { return theme_ ? *theme_ : BqChartTheme::of(this); }
    int basePaints() const { return base_.paints(); }

    // The view's clock in microseconds (taps, long presses, fling samples);
    // tests may replace it.
    std::function<std::int64_t()> clock;

protected:
    BqChartView(QObject& controller, BqSignal& baseSignal, BqSignal& overlaySignal, const QString& label,
                QWidget* parent);

    const BqChartTheme* theme_ = nullptr;
    BqBaseLayer base_;
    std::int64_t now() const { return clock(); }

    QElapsedTimer epoch_;

private:
    QPointer<QObject> alive_;  // the screen may delete the controller first
    BqSignal* baseSignal_;
    BqSignal* overlaySignal_;
    BqCallback onBase_, onOverlay_;
};
