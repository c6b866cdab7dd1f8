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
                  {"checked", "2024-03-11T14:30:05Z"}}},
                {"accounts",
                 {{"ibkr",
                   {{"day_pnl", 412.3}, {"equity", 101842.55}, {"gateway_state", "up"}, {"ts", "2024-03-11T14:30:00Z"}}}}}};
    if (section == "pnl") return pnlFixture();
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

DeskStandIn::Json DeskStandIn::pnlFixture() {
    // The day's overview (three account snapshots): the account, the books, the scaling stage, open
    // positions, the curves, by underlying, the trade log and test fills.
    Json ticks = Json::array();
    for (const auto& [ts, v] : std::vector<std::pair<const char*, double>>{
             {"2024-03-11T13:30:00Z", 0.0}, {"2024-03-11T14:00:00Z", 180.5}, {"2024-03-11T14:30:00Z", 412.3}})
        ticks.push_back({{"ts", ts}, {"pnl", v}, {"broker", "ibkr"}, {"day_pnl", v}});
    Json log = Json::array(
        {{{"stage", "filled"}, {"open", true}, {"text", "10:24 SPY 515/520 call credit vertical, 1 lot at $1.12"}},
         {{"stage", "filled"}, {"text", "10:02 QQQ 435 put bought at $2.40, sold at $2.78"}, {"pnl", 36.7}},
         {{"stage", "sent"}, {"text", "09:58 IWM 205 call: limit $1.05 not taken in 20 s"}},
         {{"stage", "reduce_only"}, {"text", "09:51 SPY 510 put: past the daily limit, kept in the shadow book"}},
         {{"stage", "skipped"}, {"text", "09:47 AAPL 175 call: the gap was gone at the fresh quote"}},
         {{"stage", "refused"}, {"text", "09:41 TSLA 180 put: the manual off switch stopped it"}, {"pnl", 0}}});
    Json conditions = Json::array(
        {{{"key", "days"}, {"label", "Days with real fills"}, {"now", "3 of 10"}, {"met", false}, {"progress", 0.3},
          {"plain", "Ten trading days with at least one real fill."}, {"tooltip", "Counted from the start day."}},
         {{"key", "profit"}, {"label", "Real P&L after costs"}, {"now", "+$214.20"}, {"met", true}, {"progress", 1},
          {"plain", "The paper book is up after commissions."}, {"tooltip", "Real fills only."}},
         {{"key", "fill_rate"}, {"label", "Fill rate"}, {"now", "41%"}, {"met", false}, {"progress", 0.82},
          {"plain", "Half of the orders sent get filled."}, {"tooltip", "Filled out of sent."}},
         {{"key", "worst_day"}, {"label", "Worst day within the limit"}, {"now", "-$88.00"}, {"met", true},
          {"progress", 1}, {"plain", "No day lost more than the stage-1 limit."}, {"tooltip", ""}}});
    Json scaling = {
        {"stage", 1},
        {"of", 3},
        {"stage_name", "Learning"},
        {"status_line", "Stage 1: learning on one lot"},
        {"display_only", "For display; the owner moves the stage by hand."},
        {"sentence", "K9 trades one lot while it proves its edge on real fills."},
        {"since", "2024-03-04"},
        {"excluded_days", Json::array({{{"day", "2024-03-05"}, {"reason", "gateway outage"}}})},
        {"stages", Json::array({{{"stage", 1}, {"name", "Learning"}, {"entry", "from the start"}, {"size", "1 lot"},
                                 {"limit", "$500 a day"}},
                                {{"stage", 2}, {"name", "Building"}, {"entry", "every stage-2 rule met"},
                                 {"size", "2 lots"}, {"limit", "3\u00d7 the worst normal day"}},
                                {{"stage", 3}, {"name", "Full size"}, {"entry", "the owner's call"},
                                 {"size", "up to 5 lots"}, {"limit", "$1,500 a day"}}})},
        {"conditions", conditions},
        {"totals",
         {{"fill_days", 3}, {"trading_days", 5}, {"signals", 64}, {"filled", 9}, {"sent", 22}, {"fill_rate", 0.409},
          {"real_pnl", 214.2}, {"per_trade", 23.8}, {"worst_day", {{"pnl", -88}, {"day", "2024-03-07"}}},
          {"worst_normal_day", {{"day", "2024-03-07"}}}, {"typical_day", 61.5}, {"capture", 0.62},
          {"expected", 345.5}, {"stage2_limit", 264}}},
        {"ci", {{"per_trade", Json::array({-4.1, 51.7})}, {"method", "bootstrap over days"}}},
        {"commission", {{"label", "assumed"}, {"note", "IBKR reports commissions a day late."}}}};
    Json byUnderlying = {
        {"SPY", {{"n", 4}, {"wins", 3}, {"pnl", 96.4}, {"expected", 120}, {"option_pnl", 110.2}, {"hedge_pnl", -13.8},
                 {"fees", 5.2}}},
        {"QQQ", {{"n", 2}, {"wins", 1}, {"pnl", -21.3}, {"expected", 40}, {"option_pnl", -18}, {"hedge_pnl", -3.3},
                 {"fees", 2.6}}},
        {"IWM", {{"n", 1}, {"wins", 1}, {"pnl", 12.5}, {"expected", 9}, {"option_pnl", 12.5}, {"fees", 1.3}}}};
    return {{"day_pnl", 412.3},
            {"ticks", ticks},
            {"accounts",
             {{"ibkr",
               {{"day_pnl", 412.3}, {"equity", 101842.55}, {"gateway_state", "up"}, {"ts", "2024-03-11T14:30:00Z"}}}}},
            {"scaling", scaling},
            {"by_book",
             {{"paper",
               {{"pnl", 36.7}, {"n", 2}, {"sent", 4}, {"filled", 2}, {"fill_rate", 0.5}, {"skipped", 1}, {"refused", 1},
                {"reduce_only", 0}, {"expected", 31}, {"per_trade", 18.35}, {"capture", 1.18}, {"hedge_pnl", -3.3}}},
              {"shadow",
               {{"pnl", 51.0}, {"n", 5}, {"sent", 0}, {"filled", 0}, {"fill_rate", 0}, {"skipped", 3}, {"refused", 0},
                {"reduce_only", 1}, {"expected", 138}, {"per_trade", 10.2}, {"capture", 0.37}, {"hedge_pnl", -13.8}}}}},
            {"funnel",
             {{"n", 7}, {"sent", 4}, {"filled", 2}, {"fill_rate", 0.5}, {"skipped", 4}, {"refused", 1}, {"reduce_only", 1},
              {"pnl", 87.7}, {"expected", 169}, {"per_signal", 12.53}, {"capture", 0.52}}},
            {"tests",
             {{"pnl", -1.3},
              {"n", 2},
              {"summary", "Two test fills checked the order route this morning."},
              {"lines", Json::array({"09:31:02 BUY 1 SPY 240315C00515000 @ 3.15", "09:31:09 SELL 1 SPY 240315C00515000 @ 3.13"})}}},
            {"hedge_attribution", {{"hedge_pnl", -17.1}}},
            {"k9_switch", {{"trading", true}, {"text", "Set by the owner at 09:25."}, {"why", "Normal day."}}},
            {"positions",
             {{"rows", Json::array({{{"what", "SPY 515/520 call credit vertical"}, {"why", "Calls rich to our smile"},
                                     {"entry", 1.12}, {"current", 0.94}, {"unrealized_pnl", 18},
                                     {"opened", "2024-03-11T14:24:00Z"}, {"closes", "Half the credit, or 15:45 ET"},
                                     {"hedge_shares", -12}}})}}},
            {"curve",
             {{"paper", Json::array({{{"ts", "2024-03-11T14:02:10Z"}, {"pnl", 36.7}}})},
              {"shadow", Json::array({{{"ts", "2024-03-11T13:48:00Z"}, {"pnl", 22.0}},
                                      {{"ts", "2024-03-11T14:12:30Z"}, {"pnl", 51.0}}})}}},
            {"by_underlying", byUnderlying},
            {"trade_log", log},
            {"note", "Figures are delayed 15 minutes; the shadow book uses our own mid prices."}};
}

std::vector<SseEvent> DeskStandIn::sampleEvents() {
    return {
        {.data = "{}", .event = "hello", .id = QByteArray("1")},
        {.data = R"({"ts":"2024-03-11T14:30:05Z","pnl":415.1,"broker":"ibkr","day_pnl":415.1})", .event = "pnl", .id = QByteArray("2")},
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
