#pragma once
// The desk's "IBKR vs Brindle Quay" page: the latest report comparing the
// broker's implied volatilities with ours (headline figures, the gap by
// underlying with its waterfall of causes, by days to expiry and by
// moneyness, and the largest single differences). Refreshed in place.
#include <vector>

#include <QString>

#include <bq_core/json.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/table.h>

#include <bq_desk/desk_panes.h>

class QLabel;
class QVBoxLayout;

namespace bq::gd {

using bq_core::Json;

// Volatility points: "—" for what is no number, else × 100 with 2 decimals.
QString volPoints(const Json& value);
// The note shown while no report exists.
QString analyticsNote(const Json& section);
// The last "/"-separated part of a text.
QString analyticsKeyTail(const QString& key);
// The figure strip of a section answer that holds a report.
std::vector<BqMetric> analyticsMetrics(const Json& section);
// (key, statistics) rows of a statistics object: a non-object value gives
// empty statistics.
std::vector<Json> analyticsRows(const Json& stats);
// "SPY 2026-01-16 600.0C".
QString analyticsContract(const Json& suspect);

class AnalyticsPane : public DeskPane {
    Q_OBJECT
public:
    AnalyticsPane(DeskLive& live, QWidget* parent);
    void refresh() override;

    enum class Shows { loading, note, report };
    Shows shows() const { return shows_; }
    QString noteText() const { return noteText_; }
    const std::vector<BqMetric>& metrics() const { return metrics_; }
    BqTable<Json>* byUnderlying() const { return summary_; }
    BqTable<Json>* byDte() const { return byDte_; }
    BqTable<Json>* byMoneyness() const { return byMoneyness_; }
    BqTable<Json>* suspects() const { return suspects_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    Shows shows_ = Shows::loading;
    QWidget* loading_;
    QWidget* noteBox_;
    QVBoxLayout* noteCol_;
    QWidget* note_ = nullptr;
    QString noteText_;
    QWidget* content_;
    BqMetricStrip* strip_;
    std::vector<BqMetric> metrics_;
    QLabel* explain_;
    BqTable<Json>* summary_;
    BqTable<Json>* byDte_;
    BqTable<Json>* byMoneyness_;
    BqTable<Json>* suspects_;
};

DeskPane* makeAnalyticsPane(DeskLive& live, QWidget* parent);

}  // namespace bq::gd
