#pragma once
// The desk's "Alerts" page: the daily loss limit, the manual off switch,
// the day's broker alerts, the Alpaca kill switch and the list of alerts,
// newest first, with alerts from the event stream above the loaded ones
// until a reload brings them. Refreshed in place.
#include <vector>

#include <QString>

#include <bq_core/json.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/table.h>
#include <bq_design_system/tokens.h>

#include <bq_desk/desk_panes.h>

namespace bq::gd {

using bq_core::Json;

// "kind|ts" (a missing value reads null).
QString alertKey(const Json& row);
QString alertKindLabel(const Json& row);
QString alertLevelText(const Json& row);
BqTone alertLevelTone(const Json& row);
QString alertWhen(const Json& row);
// The stream's alerts not among the loaded rows (newest first), then the
// loaded rows.
std::vector<Json> alertRows(const DeskLive& live, const Json& section);
// The figure strip over the section answer, the limit record and the shown
// rows.
std::vector<BqMetric> alertMetrics(const Json& section, const Json& limit, const std::vector<Json>& rows,
                                   const BqTokens& tokens);
// The loss-limit cell's detail line.
QString alertLimitDetail(const Json& limit);

class AlertsPane : public SectionPane {
    Q_OBJECT
public:
    AlertsPane(DeskLive& live, QWidget* parent);
    void refresh() override;

    const std::vector<BqMetric>& metrics() const { return metrics_; }
    BqTable<Json>* table() const { return table_; }
    // The hover text of the Detail cell at a table position, if any.
    std::optional<QString> detailTipAt(QPointF pos) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    BqMetricStrip* strip_;
    std::vector<BqMetric> metrics_;
    BqTable<Json>* table_;
};

DeskPane* makeAlertsPane(DeskLive& live, QWidget* parent);

}  // namespace bq::gd
