#pragma once
// The live day-P&L chart: a baseline around zero over one point per sample,
// kept up to date in place so that a new sample costs one appended bar and
// the user's zoom and scroll survive it.
#include <bq_charts/controller.h>
#include <bq_charts/widget.h>

#include <QWidget>
#include <span>
#include <utility>
#include <vector>

// One sample: (time in ms since the epoch, P&L value).
using BqPnlSample = std::pair<double, double>;

class BqLivePnlChart : public QWidget {
public:
    // Samples in strictly increasing time; `title` names the series and the
    // pane and labels the chart; `height` in logical pixels.
    BqLivePnlChart(std::span<const BqPnlSample> samples, QString title, double height = 170, int decimals = 0,
                   std::vector<BqMarker> fills = {}, QWidget* parent = nullptr);
    ~BqLivePnlChart() override;

    // The caller's rebuild with the full list of samples and the fill markers.
    void setSamples(std::span<const BqPnlSample> samples, std::vector<BqMarker> fills = {});

    BqBars& bars() { return bars_; }
    BqValues& values() { return values_; }
    BqMarkers& marks() { return marks_; }
    BqChartController& controller() { return chart_; }
    BqChartPane& pane() { return *pane_; }
    BqChart& view() { return *view_; }
    // How many times the data were reloaded whole (a shrunk list, a new first
    // time, or a sample before the last bar).
    std::int64_t reloads() const { return reloads_; }

private:
    void sync(std::span<const BqPnlSample> samples);
    void reload(std::span<const BqPnlSample> samples);

    QString title_;
    BqBars bars_;
    BqValues values_;
    BqChartController chart_;
    BqPriceScale scale_;
    BqChartPane* pane_ = nullptr;
    BqBaseline line_;
    BqMarkers marks_;
    std::vector<BqMarker> fills_;
    BqChart* view_ = nullptr;
    std::int64_t reloads_ = 0;
    std::vector<double> scratch_[2];
};
