/*
 * Shows a plot description by copying it onto one long-lived controller that the chart draws from.
 * The constructor and setView both store the description, settle the height and then run apply, so
 * the first display and each later update take the same path. The scales go in only when the
 * controller is made.
 */
#include <bq_charts_finance/plot_view.h>

#include <bq_design_system/ui_scale.h>

#include <QVBoxLayout>

BqPlotViewWidget::BqPlotViewWidget(BqPlotView view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)),
      controller_(std::make_unique<BqPlotController>(view_.xScale, view_.yScale)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    chart_ = new BqPlotChart(*controller_, view_.label, this);
    box->addWidget(chart_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    applyHeight();
    apply(*controller_, view_);
}

BqPlotViewWidget::~BqPlotViewWidget() {
    // The chart listens to the controller: let it go first.
    delete chart_;
    chart_ = nullptr;
    controller_->dispose();
}

void BqPlotViewWidget::setView(BqPlotView view) {
    view_ = std::move(view);
    chart_->setAccessibleName(view_.label);
    applyHeight();
    apply(*controller_, view_);
}

// setFixedHeight sets both the minimum and the maximum, so a description without a height must
// lift both limits again, or the widget would stay at its earlier size.
void BqPlotViewWidget::applyHeight() {
    if (view_.height) {
        setFixedHeight(bqIntPx(*view_.height));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
}

void BqPlotViewWidget::apply(BqPlotController& c, const BqPlotView& v) {
    if (v.xFormat) c.xFormat = v.xFormat;
    if (v.yFormat) c.yFormat = v.yFormat;
    c.xLabel = v.xLabel;
    c.yLabel = v.yLabel;
    c.title = v.title;
    c.extraRows = v.readout;
    c.onSelect = v.onSelect;
    c.legend = v.legend;
    c.xTicks = v.xTicks;
    c.yTicks = v.yTicks;
    if (v.xRange) {
        const auto [lo, hi] = *v.xRange;
        // The same range again leaves the scale alone, so a zoom or pan by the
        // user survives the rebuild; a new one is shown exactly.
        if (c.xScale.min != lo || c.xScale.max != hi) {
            c.xScale.min = lo;
            c.xScale.max = hi;
            c.xScale.autoScale = true;
        }
    }
    // The series go in last, when labels, ticks and range already belong to the new description.
    c.setSeries(v.series, v.marks);
}
