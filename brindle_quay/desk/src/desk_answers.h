#pragma once
// The desk service's section answers, each read once where it arrives (the
// live state's load) into a struct of what the panes show: objects as
// objects (a missing or wrong-typed member an empty object), lists of rows
// (an element that is not an object an empty object), texts. The members
// that sub-views and the tested cell rules read whole stay as they came in
// `all`. Readers hold no state of their own; an answer that is no object
// reads as an empty one ("not loaded").
#include <optional>
#include <vector>

#include <QString>

#include <bq_core/json.h>

namespace bq::gd {

using bq_core::Json;

// "summary"
struct SummaryAnswer {
    bool loaded = false;            // an object with at least one member
    bool marketOpen = false;        // "market_open" is true
    Json ibkrAccount = Json::object();  // accounts.ibkr
    Json limit = Json::object();
};

// "pnl"
struct PnlAnswer {
    bool loaded = false;
    Json all = Json::object();
    Json ibkrAccount = Json::object();  // accounts.ibkr
    std::optional<QString> about;       // none for a missing or null "about"
    Json limit = Json::object();
    Json scaling = Json::object();
    Json positions = Json::object();
    Json ticks;                         // as it came (ibkrTickRefs reads it)
    std::vector<Json> tradeLog;
    Json tests;                         // as it came
    QString note;                       // "" for missing or null
};

// "positions"
struct PositionsAnswer {
    bool loaded = false;
    std::vector<Json> positions;
    std::vector<Json> book;
};

// "orders"
struct OrdersAnswer {
    std::vector<Json> open;
    std::vector<Json> journal;
};

// "fills"
struct FillsAnswer {
    bool loaded = false;
    Json stats = Json::object();
    std::vector<Json> fills;
    std::vector<Json> executions;  // "ibkr_executions"
};

// "strategy"'s Alpaca research block ("research_alpaca").
struct StrategyResearch {
    bool present = false;          // an object with at least one member
    Json all = Json::object();
    std::optional<QString> title;  // none for a missing or null "title"
    QString note;                  // "" for missing or null
    std::vector<Json> tradeLog;
    std::vector<Json> closed;
};

// "strategy"
struct StrategyAnswer {
    bool loaded = false;
    Json all = Json::object();
    Json scaling = Json::object();
    QString about;                 // "" for missing or null
    Json k9Switch = Json::object();
    Json funnel = Json::object();
    Json limit = Json::object();
    std::vector<Json> signalRows;  // "signals"
    std::vector<Json> closed;
    std::vector<Json> ibkrDecisions;
    StrategyResearch research;
};

// "data"
struct DataAnswer {
    bool loaded = false;
    std::vector<Json> recorders;
};

// "futures"
struct FuturesAnswer {
    bool loaded = false;
    Json feed = Json::object();    // "futures"
    Json rolls = Json::object();   // futures.rolls
    std::vector<Json> items;       // futures.items
    QString badge;                 // "" for missing or null
};

// "analytics"
struct AnalyticsAnswer {
    bool loaded = false;
    bool available = false;        // "available" is true
    Json all = Json::object();
    Json summary;                  // report.summary, as it came
    Json byDte;                    // report.by_dte
    Json byMoneyness;              // report.by_moneyness
    std::vector<Json> suspects;    // report.suspects
};

// "alerts"
struct AlertsAnswer {
    bool loaded = false;
    Json all = Json::object();
    Json limit = Json::object();
};

SummaryAnswer readSummary(const Json& answer);
PnlAnswer readPnl(const Json& answer);
PositionsAnswer readPositions(const Json& answer);
OrdersAnswer readOrders(const Json& answer);
FillsAnswer readFills(const Json& answer);
StrategyAnswer readStrategy(const Json& answer);
DataAnswer readData(const Json& answer);
FuturesAnswer readFutures(const Json& answer);
AnalyticsAnswer readAnalytics(const Json& answer);
AlertsAnswer readAlerts(const Json& answer);

// The last good answer of every section, read. take() reads the answer of
// one section by its name (a name it does not know is left alone).
struct DeskAnswers {
    SummaryAnswer summary;
    PnlAnswer pnl;
    PositionsAnswer positions;
    OrdersAnswer orders;
    FillsAnswer fills;
    StrategyAnswer strategy;
    DataAnswer data;
    FuturesAnswer futures;
    AnalyticsAnswer analytics;
    AlertsAnswer alerts;

    void take(const QString& section, const Json& answer);
};

}  // namespace bq::gd
