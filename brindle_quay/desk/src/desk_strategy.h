#pragma once
// The "gd-strategy" pane: where the K9 strategy stands today (scaling card,
// what it is, the off switch and the day's funnel, edge decay, results by
// entry hour, the loss limit, its decisions, positions closed today, the
// IBKR loop's decisions) and, while the service still sends it, the retired
// Alpaca research run, whose decisions table follows the event stream at
// once. Built once; refresh() hands new data to each part in place, so every
// table keeps its sort choice.
#include <deque>
#include <vector>

#include <QString>

#include <bq_core/json.h>
#include <bq_design_system/strips.h>
#include <bq_design_system/table.h>
#include <bq_design_system/tokens.h>

#include <bq_desk/desk_live.h>
#include <bq_desk/desk_panes.h>

class QBoxLayout;
class QVBoxLayout;

namespace bq::gd {

using bq_core::Json;

class About;
class LimitTile;
class ScalingStageCard;
class TradeLog;
class CumulativePane;
class ByUnderlyingPane;
class ComparePane;
class ClosedPane;
class SignalsPane;
class ByHourPane;
class DecayPane;

// The fixed tail of the strategy's paragraph.
extern const QString kStrategyAboutTail;

// The switch and funnel figures: S the "k9_switch" object, F the "funnel".
std::vector<BqMetric> strategyMetrics(const BqTokens& tokens, const Json& S, const Json& F);
// The research run's figures over its object R.
std::vector<BqMetric> researchMetrics(const BqTokens& tokens, const Json& R);
// The Time of an IBKR loop decision: a number is seconds since the epoch,
// shown as t() of its ISO-8601 UTC text; one beyond ±8.64e15 ms (or not
// finite) shows the number's own text.
QString loopTime(const Json& ts);
// A decision's signal key: type (else action), then ts (else entry_ts),
// then id, nothing between them; a missing first or second part is "null".
std::string signalKey(const Json& row);
// The live "decision" events of Alpaca (broker, else src), newest first,
// then the research signals, each key taken once.
std::vector<Json> alpacaDecisions(const std::deque<DeskEvent>& events, const Json& research);
// The same rows by address (into the events and the research object).
std::vector<const Json*> alpacaDecisionRefs(const std::deque<DeskEvent>& events, const Json& research);

std::vector<BqColumn<Json>> loopColumns();

class StrategyPane : public DeskPane {
    Q_OBJECT
public:
    StrategyPane(DeskLive& live, QWidget* parent = nullptr);
    void refresh() override;

    bool loading() const;
    // The parts (built with the pane, shown as the data says).
    ScalingStageCard* card() const { return card_; }
    QString aboutText() const;
    BqMetricStrip* switchStrip() const { return switch_; }
    const std::vector<BqMetric>& switchMetrics() const { return switchMetrics_; }
    DecayPane* decay() const { return decay_; }
    ByHourPane* byHour() const { return byHour_; }
    LimitTile* limitTile() const { return limit_; }
    SignalsPane* ibkrSignals() const { return ibkrSignals_; }
    ClosedPane* closed() const { return closed_; }
    QWidget* loopPane() const { return loop_; }
    BqTable<Json>* loopTable() const { return loopTable_; }
    QWidget* research() const { return research_; }
    QString researchTitle() const { return researchTitle_; }
    const std::vector<BqMetric>& researchFigures() const { return researchMetrics_; }
    CumulativePane* cumulative() const { return cumulative_; }
    ByUnderlyingPane* byUnderlying() const { return byUnderlying_; }
    DecayPane* researchDecay() const { return researchDecay_; }
    ComparePane* compare() const { return compare_; }
    bool chartsSideBySide() const;
    TradeLog* tradeLog() const { return log_; }
    ClosedPane* researchClosed() const { return researchClosed_; }
    SignalsPane* alpacaSignals() const { return alpacaSignals_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    void build();
    void buildResearch();
    void placeCharts();
    void fillResearch(const StrategyResearch& research);
    void mergeDecisions(const Json& R);

    QVBoxLayout* col_;
    QWidget* loading_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyCol_ = nullptr;
    ScalingStageCard* card_ = nullptr;
    About* about_ = nullptr;
    BqMetricStrip* switch_ = nullptr;
    std::vector<BqMetric> switchMetrics_;
    DecayPane* decay_ = nullptr;
    ByHourPane* byHour_ = nullptr;
    LimitTile* limit_ = nullptr;
    SignalsPane* ibkrSignals_ = nullptr;
    ClosedPane* closed_ = nullptr;
    QWidget* loop_ = nullptr;
    BqTable<Json>* loopTable_ = nullptr;
    QWidget* research_ = nullptr;
    QVBoxLayout* researchCol_ = nullptr;
    QWidget* header_ = nullptr;
    QString researchTitle_, researchNote_;
    BqMetricStrip* researchStrip_ = nullptr;
    std::vector<BqMetric> researchMetrics_;
    QBoxLayout* charts_ = nullptr;
    CumulativePane* cumulative_ = nullptr;
    ByUnderlyingPane* byUnderlying_ = nullptr;
    DecayPane* researchDecay_ = nullptr;
    ComparePane* compare_ = nullptr;
    TradeLog* log_ = nullptr;
    std::vector<Json> logRows_;
    ClosedPane* researchClosed_ = nullptr;
    SignalsPane* alpacaSignals_ = nullptr;
};

DeskPane* makeStrategyPane(DeskLive& live, QWidget* parent);

}  // namespace bq::gd
