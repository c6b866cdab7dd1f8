#pragma once
// A declarative XY plot. `BqPlotView` is the description an owner builds as
// often as its data change; `BqPlotViewWidget` shows one and keeps a single
// plot controller for as long as it lives, so the user's crosshair, zoom and
// pan survive every new description.
#include <bq_charts/plot.h>
#include <bq_charts/plot_chart.h>

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using BqPlotReadout = std::function<std::vector<BqPlotRow>(double x, std::optional<double> y)>;

struct BqPlotView {
    std::vector<std::shared_ptr<BqPlotSeries>> series;  // in drawing order
    std::vector<BqPlotMark> marks;
    BqPlotFormat xFormat;  // empty: the plot keeps the x format it has
    BqPlotFormat yFormat;  // empty: likewise
    QString xLabel;
    QString yLabel;
    QString title;  // the plot's heading (the controller's title); empty: none
    BqPlotReadout readout;               // extra read-out rows, or none
    std::function<void(double x)> onSelect;  // a click or Enter on the plot, or none
    std::optional<double> height;        // logical pixels; none: the parent's height
    bool legend = true;
    // Read once, when the widget makes its controller; later descriptions
    // cannot change them.
    std::optional<BqPriceScale> xScale;
    std::optional<BqPriceScale> yScale;
    std::optional<std::pair<double, double>> xRange;  // fixed (low, high), or none
    std::optional<std::vector<double>> xTicks;
    std::optional<std::vector<double>> yTicks;
    QString label;  // accessibility label
};

class BqPlotViewWidget : public QWidget {
public:
    explicit BqPlotViewWidget(BqPlotView view, QWidget* parent = nullptr);
    ~BqPlotViewWidget() override;

    // A new description from the owner's rebuild: mapped onto the one controller.
    void setView(BqPlotView view);
    const BqPlotView& view() const { return view_; }

    BqPlotController& controller() const { return *controller_; }
    BqPlotChart& chart() const { return *chart_; }

    // Maps a description onto a controller (what every setView does).
    static void apply(BqPlotController& controller, const BqPlotView& view);

private:
    void applyHeight();
    BqPlotView view_;
    std::unique_ptr<BqPlotController> controller_;
    BqPlotChart* chart_ = nullptr;
};
