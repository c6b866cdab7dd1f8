#pragma once
// The "gd-pnl" pane: the trading day's overview from the "summary" and "pnl"
// sections and the live stream (limit tile, scaling tile, six figures, open
// positions, the broker account's day chart, the analysis panes, the trade
// log, the closing note). Built once, refreshed in place.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include <bq_core/json.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/table.h>

#include <bq_desk/desk_panes.h>

class QBoxLayout;
class QLabel;
class QVBoxLayout;
class BqLivePnlChart;
class BqPanel;

namespace bq::gd {

using bq_core::Json;

class About;
class LimitTile;
class ScalingStageTile;
class TradeLog;
class CumulativePane;
class ByUnderlyingPane;
class ComparePane;

// (ms since the epoch, value), strictly increasing in time: ticks whose "ts"
// does not parse (or lies outside the microsecond range) or whose "day_pnl"
// is no finite number are skipped, and so is a tick not later than the last
// sample (the first of equal times wins).
std::vector<std::pair<double, double>> pnlSamples(const std::vector<Json>& ticks);
std::vector<std::pair<double, double>> pnlSamples(const std::vector<const Json*>& ticks);
// The IBKR ticks of the live state, then those of the section's "ticks"
// that the live state does not hold already (an equal tick of the same time),
// sorted by their "ts" text.
std::vector<Json> ibkrTicks(const std::vector<Json>& live, const Json& sectionTicks);
// The same ticks by address (into both inputs), without copies.
std::vector<const Json*> ibkrTickRefs(const std::vector<Json>& live, const Json& sectionTicks);

// "Held" texts of an open position: since (New York "hh:mm ET", "—" when
// missing, the text itself when it is no date-time) and held ("" when it does
// not parse; "n min" under an hour, else "h h m min").
QString sinceText(const Json& opened);
QString heldText(const Json& opened, std::int64_t nowMicros);

// The six headline figures from the account A and the pnl section P.
std::vector<BqMetric> pnlMetrics(const BqTokens& tokens, const Json& account, const Json& P, const QString& paperAccount);
// The account chart pane's title.
QString accountTitle(const Json& account);

class OpenPositions : public QWidget {
    Q_OBJECT
public:
    explicit OpenPositions(const Json& data, QWidget* parent = nullptr);
    void setData(const Json& data);
    BqTable<Json>* table() const { return table_; }
    QString emptyText() const;

protected:
    void changeEvent(QEvent* e) override;

private:
    void restyle();
    BqTable<Json>* table_;
    QLabel* empty_;
};

class PnlPane : public DeskPane {
    Q_OBJECT
public:
    PnlPane(DeskLive& live, QWidget* parent = nullptr);
    void refresh() override;

    bool loading() const { return body_ == nullptr; }
    // The parts (null while loading; chart null while there are fewer than two ticks).
    BqMetricStrip* metrics() const { return metrics_; }
    ScalingStageTile* tile() const { return tile_; }
    LimitTile* limitTile() const { return limit_; }
    BqLivePnlChart* chart() const { return chart_; }
    TradeLog* tradeLog() const { return log_; }
    OpenPositions* positions() const { return positions_; }
    ByUnderlyingPane* byUnderlying() const { return byUnderlying_; }
    CumulativePane* cumulative() const { return cumulative_; }
    ComparePane* compare() const { return compare_; }
    QString accountPaneTitle() const { return accountTitle_; }
    QString emptyChartText() const;
    bool analysisSideBySide() const;
    const std::vector<std::pair<double, double>>& samples() const { return samples_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    void build();
    void placeAnalysis();

    QVBoxLayout* col_;
    QWidget* loading_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyCol_ = nullptr;
    QString about_;
    About* aboutView_ = nullptr;
    LimitTile* limit_ = nullptr;
    ScalingStageTile* tile_ = nullptr;
    BqMetricStrip* metrics_ = nullptr;
    OpenPositions* positions_ = nullptr;
    QWidget* accountSlot_ = nullptr;
    BqPanel* accountPane_ = nullptr;
    QWidget* accountContent_ = nullptr;
    QVBoxLayout* accountBox_ = nullptr;
    QString accountTitle_;
    BqLivePnlChart* chart_ = nullptr;
    QWidget* chartEmpty_ = nullptr;
    QBoxLayout* analysis_ = nullptr;
    QVBoxLayout* analysisLeft_ = nullptr;
    CumulativePane* cumulative_ = nullptr;
    ByUnderlyingPane* byUnderlying_ = nullptr;
    ComparePane* compare_ = nullptr;
    TradeLog* log_ = nullptr;
    QLabel* note_ = nullptr;
    std::vector<std::pair<double, double>> samples_;
};

DeskPane* makePnlPane(DeskLive& live, QWidget* parent);

}  // namespace bq::gd
