#pragma once
// The "gd-fills" pane: how well today's orders filled (five figures), the
// Alpaca paper fills and the IBKR paper executions, from the "fills"
// section. Built once; refresh() sets figures and rows in place.
#include <vector>

#include <QString>

#include <bq_core/json.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/table.h>

#include <bq_desk/desk_panes.h>

namespace bq::gd {

using bq_core::Json;

// The five figures over "stats" and the execution count.
std::vector<BqMetric> fillsMetrics(const Json& stats, std::size_t executions);
// "—" for a missing or null value, else n() of it with 2 decimals and " s".
QString secondsText(const Json& value);
// An execution's Time: t() of its "time" text with the first space made "T".
QString executionTime(const Json& row);

std::vector<BqColumn<Json>> fillColumns();
std::vector<BqColumn<Json>> executionColumns();

class FillsPane : public SectionPane {
    Q_OBJECT
public:
    FillsPane(DeskLive& live, QWidget* parent = nullptr);
    void refresh() override;

    const std::vector<BqMetric>& metrics() const { return metrics_; }
    BqMetricStrip* strip() const { return strip_; }
    BqTable<Json>* fills() const { return fills_; }
    BqTable<Json>* executions() const { return executions_; }

private:
    BqMetricStrip* strip_;
    std::vector<BqMetric> metrics_;
    BqTable<Json>* fills_;
    BqTable<Json>* executions_;
};

DeskPane* makeFillsPane(DeskLive& live, QWidget* parent);

}  // namespace bq::gd
