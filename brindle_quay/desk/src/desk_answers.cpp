/*
 * Turns the raw JSON answer of each desk section into a typed struct that the panes read.
 * DeskAnswers::take chooses the reader by section name and replaces the stored struct. The readers
 * share one pattern: reduce the answer to an object, then pick its members as objects, rows, text
 * or raw values, so that the panes need not repeat those lookups.
 */
#include <bq_desk/desk_answers.h>

#include <bq_core/json_member.h>

#include <bq_desk/desk_view.h>
#include <bq_desk/input_cells.h>

namespace bq::gd {

namespace {

using bq_core::getObject;
using bq_core::member;
using inputs::rowsOf;

// The type test comes first, so a bool is requested only from a value that holds one. The number 1
// or the text "true" counts as false.
bool isTrueValue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// Keeps a null apart from an empty text, for fields whose absence the caller has to see.
std::optional<QString> textOrNone(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return textOf(value);
}

}  // namespace

// A non-object answer becomes an empty object, so loaded stays false. The other readers that set
// loaded use the same test.
SummaryAnswer readSummary(const Json& answer) {
    const Json& S = m(answer);
    return {.loaded = !S.empty(),
            .marketOpen = isTrueValue(member(S, "market_open")),
            .ibkrAccount = getObject(getObject(S, "accounts"), "ibkr"),
            .limit = getObject(S, "limit")};
}

// all keeps the whole answer for members without a field of their own. ticks and tests are passed
// on as raw values, so their users must check the type.
PnlAnswer readPnl(const Json& answer) {
    const Json& P = m(answer);
    return {.loaded = !P.empty(),
            .all = P,
            .ibkrAccount = getObject(getObject(P, "accounts"), "ibkr"),
            .about = textOrNone(member(P, "about")),
            .limit = getObject(P, "limit"),
            .scaling = getObject(P, "scaling"),
            .positions = getObject(P, "positions"),
            .ticks = member(P, "ticks"),
            .tradeLog = rowsOf(P, "trade_log"),
            .tests = member(P, "tests"),
            .note = text(P, "note")};
}

PositionsAnswer readPositions(const Json& answer) {
    const Json& P = m(answer);
    return {.loaded = !P.empty(), .positions = rowsOf(P, "positions"), .book = rowsOf(P, "book")};
}

// There is no loaded field here: an answer that has not arrived and one without orders look the
// same.
OrdersAnswer readOrders(const Json& answer) {
    const Json& O = m(answer);
    return {.open = rowsOf(O, "open"), .journal = rowsOf(O, "journal")};
}

FillsAnswer readFills(const Json& answer) {
    const Json& F = m(answer);
    return {.loaded = !F.empty(),
            .stats = getObject(F, "stats"),
            .fills = rowsOf(F, "fills"),
            .executions = rowsOf(F, "ibkr_executions")};
}

StrategyAnswer readStrategy(const Json& answer) {
    const Json& S = m(answer);
    // research.present is true as soon as this object has a member, independent of the strategy's
    // own loaded.
    const Json& R = getObject(S, "research_alpaca");
    return {.loaded = !S.empty(),
            .all = S,
            .scaling = getObject(S, "scaling"),
            .about = textOf(member(S, "about")),
            .k9Switch = getObject(S, "k9_switch"),
            .funnel = getObject(S, "funnel"),
            .limit = getObject(S, "limit"),
            .signalRows = rowsOf(S, "signals"),
            .closed = rowsOf(S, "closed"),
            .ibkrDecisions = rowsOf(S, "ibkr_decisions"),
            .research = {.present = !R.empty(),
                         .all = R,
                         .title = textOrNone(member(R, "title")),
                         .note = textOf(member(R, "note")),
                         .tradeLog = rowsOf(R, "trade_log"),
                         .closed = rowsOf(R, "closed")}};
}

DataAnswer readData(const Json& answer) {
    const Json& D = m(answer);
    return {.loaded = !D.empty(), .recorders = rowsOf(D, "recorders")};
}

FuturesAnswer readFutures(const Json& answer) {
    // loaded and the badge follow the outer object, rolls and items the nested "futures" one, so
    // an answer can be loaded and still have no items.
    const Json& D = m(answer);
    const Json& feed = getObject(D, "futures");
    return {.loaded = !D.empty(),
            .feed = feed,
            .rolls = getObject(feed, "rolls"),
            .items = rowsOf(feed, "items"),
            .badge = textOf(member(D, "badge"))};
}

// loaded and available together give AnalyticsPane its three views: {} is loading, {"available":
// false} shows the note and {"available": true} the report. The three statistics members stay raw
// because analyticsRows checks their type.
AnalyticsAnswer readAnalytics(const Json& answer) {
    const Json& D = m(answer);
    const Json& report = getObject(D, "report");
    return {.loaded = !D.empty(),
            .available = isTrueValue(member(D, "available")),
            .all = D,
            .summary = member(report, "summary"),
            .byDte = member(report, "by_dte"),
            .byMoneyness = member(report, "by_moneyness"),
            .suspects = rowsOf(report, "suspects")};
}

AlertsAnswer readAlerts(const Json& answer) {
    const Json& D = m(answer);
    return {.loaded = !D.empty(), .all = D, .limit = getObject(D, "limit")};
}

// The whole struct is replaced, so a member missing from the new answer does not keep its old
// value. An unknown section name changes nothing.
void DeskAnswers::take(const QString& section, const Json& answer) {
    if (section == QLatin1String("summary")) summary = readSummary(answer);
    else if (section == QLatin1String("pnl")) pnl = readPnl(answer);
    else if (section == QLatin1String("positions")) positions = readPositions(answer);
    else if (section == QLatin1String("orders")) orders = readOrders(answer);
    else if (section == QLatin1String("fills")) fills = readFills(answer);
    else if (section == QLatin1String("strategy")) strategy = readStrategy(answer);
    else if (section == QLatin1String("data")) data = readData(answer);
    else if (section == QLatin1String("futures")) futures = readFutures(answer);
    else if (section == QLatin1String("analytics")) analytics = readAnalytics(answer);
    else if (section == QLatin1String("alerts")) alerts = readAlerts(answer);
}

}  // namespace bq::gd
