#include "stand_desk.h"

namespace bq::testing {

DeskStandIn::DeskStandIn(HttpServer& server, HostedStandIn& hosted, std::string ticket)
    : server_(server), hosted_(hosted), ticket_(std::move(ticket)) {
    for (const std::string& s : sections()) answer(s, 200, fixture(s));
    answerTicket(200, {{"url", server_.url(eventsPath()).toString().toStdString()}, {"ticket", ticket_}});
    server_.routeEventStream("GET", eventsPath());
}

const std::vector<std::string>& DeskStandIn::sections() {
    static const std::vector<std::string> names = {"summary", "pnl",  "positions", "orders",    "fills",
                                                   "strategy", "data", "futures",  "analytics", "alerts"};
    return names;
}

DeskStandIn::Json DeskStandIn::fixture(const std::string& section) {
    if (section == "summary")
        return {{"market_open", true},
                {"equity", 101842.55},
                {"day_pnl", 412.3},
                {"open_positions", 3},
                {"limit",
                 {{"mode", "normal"},
                  {"used", 0.28},
                  {"limit", 1500},
                  {"used_usd", 420},
                  {"headline", "Room to trade today"},
                  {"detail", "Down $420 of the $1,500 daily cap."},
                  {"fresh", true},
                  {"checked", "2024-03-11T14:30:05Z"}}}};
    if (section == "pnl")
        return {{"day_pnl", 412.3},
                {"ticks", Json::array({{{"ts", "2024-03-11T13:30:00Z"}, {"pnl", 0.0}},
                                       {{"ts", "2024-03-11T14:00:00Z"}, {"pnl", 180.5}},
                                       {{"ts", "2024-03-11T14:30:00Z"}, {"pnl", 412.3}}})}};
    if (section == "positions")
        return {{"positions", Json::array({{{"broker", "ibkr"}, {"symbol", "SPY 240315C00515000"}, {"qty", 2},
                                            {"avg_price", 3.15}, {"mark", 3.6}, {"unrealized", 90.0}},
                                           {{"broker", "ibkr"}, {"symbol", "QQQ 240315P00435000"}, {"qty", -1},
                                            {"avg_price", 2.4}, {"mark", 2.1}, {"unrealized", 30.0}}})}};
    if (section == "orders")
        return {{"open", Json::array({{{"broker", "ibkr"}, {"symbol", "SPY 240315C00520000"}, {"side", "BUY"},
                                       {"qty", 1}, {"limit_price", 1.85}, {"status", "Submitted"},
                                       {"submitted_at", "2024-03-11T14:29:40Z"}}})},
                {"journal", Json::array()}};
    if (section == "fills")
        return {{"fills", Json::array({{{"broker", "ibkr"}, {"symbol", "SPY 240315C00515000"}, {"side", "BUY"},
                                        {"qty", 2}, {"price", 3.15}, {"ts", "2024-03-11T13:45:12Z"}}})}};
    if (section == "strategy") return {{"name", "K9"}, {"decisions", Json::array()}};
    if (section == "data")
        return {{"chains", Json::array({{{"underlying", "SPY"}, {"spot", 512.4}, {"ts", "2024-03-11T14:30:00Z"}},
                                        {{"underlying", "QQQ"}, {"spot", 441.9}, {"ts", "2024-03-11T14:30:00Z"}}})}};
    if (section == "futures")
        return {{"quotes", Json::array({{{"symbol", "ES"}, {"last", 5130.25}, {"change", 6.5}}})}};
    if (section == "analytics") return {{"rows", Json::array()}};
    if (section == "alerts")
        return {{"alerts", Json::array({{{"broker", "ibkr"}, {"level", "warn"}, {"text", "Quote gap on QQQ"},
                                         {"ts", "2024-03-11T14:12:00Z"}}})}};
    return Json::object();
}

std::vector<SseEvent> DeskStandIn::sampleEvents() {
    return {
        {.data = "{}", .event = "hello", .id = QByteArray("1")},
        {.data = R"({"ts":"2024-03-11T14:30:05Z","pnl":415.1})", .event = "pnl", .id = QByteArray("2")},
        {.data = R"({"broker":"ibkr","symbol":"SPY 240315C00515000","qty":1,"price":3.6})", .event = "fill",
         .id = QByteArray("3")},
        {.data = R"({"broker":"ibkr","mode":"normal","used":0.3,"headline":"Room to trade today","ts":"2024-03-11T14:31:00Z"})",
         .event = "limit", .id = QByteArray("4")},
        {.data = R"({"underlying":"SPY","spot":512.6})", .event = "chain", .id = QByteArray("5")},
    };
}

int DeskStandIn::answer(const std::string& section, int status, const Json& body) {
    return hosted_.answer("GET", QStringLiteral("desk/") + QString::fromStdString(section), status, body);
}

int DeskStandIn::answerTicket(int status, const Json& body) {
    return hosted_.answer("POST", QStringLiteral("desk/stream"), status, body);
}

int DeskStandIn::refuseStream(const HttpResponse& response) { return server_.route("GET", eventsPath(), response); }

QList<HttpRequest> DeskStandIn::sectionRequests(const std::string& section) const {
    return hosted_.requestsTo(QStringLiteral("desk/") + QString::fromStdString(section));
}

QList<HttpRequest> DeskStandIn::ticketRequests() const { return hosted_.requestsTo(QStringLiteral("desk/stream")); }

}  // namespace bq::testing
