/*
 * Stands in for the desk's HTTP routes in tests, with canned JSON bodies in place of a live
 * trading desk. Construction registers a body for each section, a stream ticket, an event stream,
 * a research index and four studies, so a page can load at once. A client posts for the ticket,
 * gets the stream's URL and the ticket string, and then opens that URL on the server itself. Tests
 * register other answers through the same methods the constructor uses, and read back what was
 * requested. The fixtures are built afresh on each call and share figures, some copied by code and
 * some typed twice, so a changed number often has a twin elsewhere. The event batches are only
 * returned here, and the caller has to send them.
 */
#include "stand_desk.h"

#include <cmath>

namespace bq::testing {

DeskStandIn::DeskStandIn(HttpServer& server, HostedStandIn& hosted, std::string ticket)
    : server_(server), hosted_(hosted), ticket_(std::move(ticket)) {
    // Registration walks the same list that names the sections, so a name added there without a
    // branch in fixture() would answer 200 with an empty object rather than fail.
    for (const std::string& s : sections()) answer(s, 200, fixture(s));
    // The stream's absolute URL is worked out once, here, and stored in the body. The ticket
    // answer therefore holds the address server_ had at construction and does not follow a later
    // change.
    answerTicket(200, {{"url", server_.url(eventsPath()).toString().toStdString()}, {"ticket", ticket_}});
    // The stream route goes on server_ directly, not through hosted_, because the client reaches
    // it by the URL in the ticket answer and not by a "desk/..." path.
    server_.routeEventStream("GET", eventsPath());
    // The index lists the same four ids that are registered as studies below. An id added to one
    // needs its counterpart in the other, or a click in the list leads to a route nobody set up
    // here.
    answerResearch(200, researchIndex());
    // The four studies cover four cases of a detail page: one with all its parts, a 200 with no
    // fields at all, an idea with a few fields and no results, and a 404.
    answerStudy(QStringLiteral("s-edge"), 200, fullStudy());
    // An empty object with status 200 is not an error to the client, so the page has to draw a
    // study whose title, verdict and results are all absent.
    answerStudy(QStringLiteral("s-empty"), 200, Json::object());
    answerStudy(QStringLiteral("s-idea"), 200,
                {{"verdict", "idea"}, {"status", "idea"}, {"title", "Skew after earnings"},
                 {"question", "Does the put skew overshoot after earnings?"}, {"dates", {{"created", "2026-12-04"}}},
                 {"owner", "desk"}});
    // This study is in the index yet its own route answers 404, which gives the case of a list
    // entry whose detail cannot be loaded.
    answerStudy(QStringLiteral("s-gone"), 404, {{"error", "No such study"}});
}

const std::vector<std::string>& DeskStandIn::sections() {
    // A function-local static is built once, on the first call, and lives to the end of the
    // program, so the returned reference stays valid for callers that keep it.
    static const std::vector<std::string> names = {"summary", "pnl",  "positions", "orders",    "fills",
                                                   "strategy", "data", "futures",  "analytics", "alerts"};
    return names;
}

// Picks a body by exact, case-sensitive name. The result is a new value each time, so a test can
// alter a fixture and pass it to answer() without touching later calls.
DeskStandIn::Json DeskStandIn::fixture(const std::string& section) {
    // The limit's share is used_usd over limit: 420 / 1500 = 0.28. strategyFixture() takes this
    // limit object from here, while the "alerts" section types a shorter one with the same
    // figures, which must be changed by hand. Day P&L and equity also appear again in
    // pnlFixture().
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
    if (section == "positions") return positionsFixture();
    if (section == "orders") return ordersFixture();
    if (section == "fills") return fillsFixture();
    if (section == "strategy") return strategyFixture();
    if (section == "data") {
        Json spy = {{"underlying", "SPY"}, {"spot", 512.4}, {"ts", "2024-03-11T14:30:00Z"}};
        Json qqq = {{"underlying", "QQQ"}, {"spot", 441.9}, {"ts", "2024-03-11T14:30:00Z"}};
        // The loop runs over pointers so that it fills spy and qqq themselves. A list of the Json
        // values would hold copies, and the two chains returned below would lack all that is added
        // here.
        for (Json* c : {&spy, &qqq}) {
            // Comparing addresses tells the two chains apart without reading their contents. What
            // differs by chain hangs on this flag: the row counts, the "feed" key and the "near"
            // list.
            const bool isSpy = c == &spy;
            const double spot = (*c)["spot"].get<double>();
            (*c)["snapshot_ts"] = "2024-03-11T14:30:00Z";
            (*c)["rows"] = isSpy ? 412 : 236;
            (*c)["with_bq"] = isSpy ? 398 : 230;
            (*c)["engine"] = "bq-am 2.4";
            // Only the QQQ chain has a "feed" key. SPY leaves it out altogether, so a reader meets
            // both the labelled and the unlabelled case.
            if (!isSpy) (*c)["feed"] = "indicative";
            Json expiries = Json::array();
            // The loop bound below is a plain 3 and has to match the number of dates here.
            const char* dates[] = {"2024-03-15", "2024-03-22", "2024-04-19"};
            // The figures drift by a fixed step per expiry so that no two rows look alike. bq_iv
            // runs 0.142, 0.148, 0.154 and feed_iv 0.145, 0.150, 0.155, so their distance narrows
            // from 0.003 to 0.001, while "outside" falls 3, 2, 1 and n grows 41, 51, 61. The
            // strike is the spot rounded to a whole number: 512.4 gives 512 and 441.9 gives 442.
            for (int i = 0; i < 3; ++i)
                expiries.push_back({{"expiry", dates[i]}, {"dte", 4 + 7 * i}, {"atm_strike", std::round(spot)},
                                    {"bq_iv", 0.142 + 0.006 * i}, {"feed_iv", 0.145 + 0.005 * i},
                                    {"fit_iv", 0.143 + 0.006 * i}, {"fit_rmse", 0.0031 - 0.0004 * i},
                                    {"bq_delta", 0.512 - 0.004 * i}, {"feed_delta", 0.507 - 0.003 * i},
                                    {"outside", 3 - i}, {"n", 41 + 10 * i}});
            (*c)["expiries"] = expiries;
            // Only SPY carries near-the-money contracts, one call and one put, so the put's
            // negative deltas are covered too. bq_delta_minus_feed is typed, not computed: it says
            // 0.0071 where the rounded deltas 0.521 and 0.514 differ by 0.007, so a reader that
            // shows the field and one that subtracts for itself give different digits.
            if (isSpy)
                (*c)["near"] = Json::array(
                    {{{"symbol", "SPY 240315C00512000"}, {"bid", 3.55}, {"ask", 3.62}, {"bq_iv", 0.1412},
                      {"feed_iv", 0.1448}, {"bq_delta", 0.521}, {"feed_delta", 0.514}, {"bq_delta_minus_feed", 0.0071},
                      {"bq_gamma", 0.0412}, {"bq_vega", 0.221}, {"bq_model_minus_mid", -0.018},
                      {"bq_miss_halfspreads", 0.51}},
                     {{"symbol", "SPY 240315P00512000"}, {"bid", 3.1}, {"ask", 3.18}, {"bq_iv", 0.1435},
                      {"feed_iv", 0.1469}, {"bq_delta", -0.479}, {"feed_delta", -0.486}, {"bq_delta_minus_feed", 0.0068},
                      {"bq_gamma", 0.0409}, {"bq_vega", 0.219}, {"bq_model_minus_mid", 0.012},
                      {"bq_miss_halfspreads", 0.3}}});
        }
        // The first recorder's totals are the sums of the two chains: 412 + 236 = 648 rows and 398
        // + 230 = 628 with_bq. Changing a chain's counts means changing these as well. The three
        // recorders have the states ok, late and closed, and the closed one has no age or row
        // count, so those keys are optional to a reader.
        return {{"chains", Json::array({spy, qqq})},
                {"recorders",
                 Json::array({{{"src", "ibkr"}, {"what", "option chains"}, {"state", "ok"}, {"age_s", 12.5},
                               {"rows", 648}, {"with_bq", 628}, {"engine", "bq-am 2.4"},
                               {"key", "chains/2024-03-11/SPY-1430.json"}, {"badge", "Delayed 15 min"}},
                              {{"src", "alpaca"}, {"what", "stock quotes"}, {"state", "late"}, {"age_s", 95},
                               {"rows", 1204}, {"key", "quotes/2024-03-11/1428.json"}, {"badge", "Indicative"}},
                              {{"src", "ibkr"}, {"what", "overnight futures"}, {"state", "closed"},
                               {"key", "futures/2024-03-08/2000.json"}, {"badge", "Delayed 15 min"}}})}};
    }
    if (section == "futures") {
        // Derives the quote from the last price: bid and ask lie 0.25 to either side, and the
        // change is measured against prev, which must not be zero because it is the divisor. ES
        // gives (5130.25 / 5123.75 - 1) * 100, about 0.127, NQ about -0.318 and RTY exactly 0, so
        // a rise, a fall and an unchanged price all occur.
        const auto item = [](const char* root, const char* symbol, const char* venue, double last, double prev,
                             double volume) {
            // The quote time has a space between date and time, unlike the "T" form of the
            // section's own "ts", so a reader has to accept both.
            return Json{{"root", root},         {"symbol", symbol},
                        {"venue", venue},       {"last", last},
                        {"bid", last - 0.25},   {"ask", last + 0.25},
                        {"prev_close", prev},   {"chg_pct", (last / prev - 1) * 100},
                        {"range_pct", 0.42},    {"volume", volume},
                        {"quote_time", "2024-03-11 13:29:55Z"}};
        };
        // The short "quotes" entry and the ES item describe one contract: its change of 6.5 is
        // 5130.25 - 5123.75. "rolls" is keyed by root and holds ES alone, so for the other roots a
        // lookup finds nothing.
        return {{"quotes", Json::array({{{"symbol", "ES"}, {"last", 5130.25}, {"change", 6.5}}})},
                {"badge", "Delayed 15 min"},
                {"futures",
                 {{"session", "2024-03-11"},
                  {"phase", "overnight"},
                  {"etf_phase", "pre-market"},
                  {"ts", "2024-03-11T13:29:58Z"},
                  {"age_s", 42},
                  {"items", Json::array({item("ES", "ESH4", "CME", 5130.25, 5123.75, 182345),
                                         item("NQ", "NQH4", "CME", 18012.5, 18070.0, 96012),
                                         item("RTY", "RTYH4", "CME", 2071.3, 2071.3, 12345),
                                         item("SPY", "SPY", "ARCA", 511.42, 510.9, 2312000)})},
                  {"rolls", {{"ES", {{"roll", "ESM4"}}}}},
                  {"study", {{"days", 118}, {"hit_rate", 0.61}, {"mean_gap_pct", 0.08}, {"window", "since 2023-09"}}}}}};
    }
    if (section == "analytics") {
        // Scales a whole row of statistics from one gap. For 0.0041 the gap_p90 is 0.0123,
        // model_med 0.00205 and d4_med about 0.00137; the time, rate and d1 to d3 entries are the
        // same for all rows. A negative gap turns the scaled entries negative as well, so for QQQ
        // gap_p90 is -0.0069 and lies below the median.
        const auto stats = [](double gap, int n) {
            return Json{{"n", n},           {"gap_med", gap},        {"gap_p90", gap * 3},   {"model_med", gap / 2},
                        {"model_p90", gap}, {"d_time_med", 0.0004},  {"r_resid_med", -0.0002}, {"d1_med", 0.0011},
                        {"d2_med", -0.0006}, {"d3_med", 0.0003},     {"d4_med", gap / 3},    {"time_med", 0.0004}};
        };
        // The three breakdowns split the same 1840 quotes: 1120 + 720 by underlying, 610 + 790 +
        // 440 by days to expiry and 520 + 760 + 560 by moneyness. Keep the sums equal to "n" when
        // changing a row. A suspect's gap is iv_ib - iv_bq, so 0.1312 - 0.1622 = -0.031 for the
        // call and 0.1905 - 0.1705 = 0.02 for the put. "rows" is empty although the report is
        // available, so emptiness there does not mean that there is nothing to show.
        return {{"rows", Json::array()},
                {"available", true},
                {"key", "reports/ivgap/2024-03-11.json"},
                {"report",
                 {{"generated", "2024-03-11 14:05 ET"},
                  {"n", 1840},
                  {"snapshots", Json::array({1, 2, 3, 4, 5, 6})},
                  {"bs_like", {{"n", 212}, {"bs_better", 187}}},
                  {"conventions", {{"rate", "SOFR curve"}, {"dividends", "discrete"}}},
                  {"summary", {{"SPY", stats(0.0041, 1120)}, {"QQQ", stats(-0.0023, 720)}}},
                  {"by_dte", {{"0-7", stats(0.0062, 610)}, {"8-30", stats(0.0031, 790)}, {"31+", stats(0.0012, 440)}}},
                  {"by_moneyness", {{"ITM", stats(0.0052, 520)}, {"ATM", stats(0.0018, 760)}, {"OTM", stats(0.0039, 560)}}},
                  {"suspects",
                   Json::array({{{"sym", "SPY"}, {"expiry", "2024-03-15"}, {"K", 520}, {"right", "C"}, {"dte", 4},
                                 {"stamp", "14:00:05"}, {"mid", 0.845}, {"iv_ib", 0.1312}, {"iv_bq", 0.1622},
                                 {"gap", -0.031}, {"main_cause", "quote (d4): a wide spread on the feed"}},
                                {{"sym", "QQQ"}, {"expiry", "2024-03-22"}, {"K", 440}, {"right", "P"}, {"dte", 11},
                                 {"stamp", "14:00:05"}, {"mid", 5.62}, {"iv_ib", 0.1905}, {"iv_bq", 0.1705},
                                 {"gap", 0.02}, {"main_cause", "dividend (d2)"}}})}}}};
    }
    // The alerts run newest first, and ibkr_alerts is their count, typed by hand. The outage text
    // follows from the times: from 13:37:58 to 13:41:10 is 3 min 12 s. The last alert has no
    // "title", so a reader needs something to fall back on, such as its kind or text.
    if (section == "alerts")
        return {{"alerts",
                 Json::array({{{"broker", "ibkr"}, {"level", "warn"}, {"text", "Quote gap on QQQ"},
                               {"ts", "2024-03-11T14:12:00Z"}, {"kind", "recon_gap"}, {"title", "Reconciliation gap"}},
                              {{"kind", "gateway_up"}, {"broker", "ibkr"}, {"level", "info"},
                               {"ts", "2024-03-11T13:41:10Z"}, {"title", "Gateway back"},
                               {"text", "The IBKR gateway answered again after 3 min 12 s."}},
                              {{"kind", "gateway_down"}, {"broker", "ibkr"}, {"level", "error"},
                               {"ts", "2024-03-11T13:37:58Z"},
                               {"text", "The IBKR gateway stopped answering; K9 opens nothing until it is back."}}})},
                {"kill_switch", {{"on", false}, {"why", "Alpaca trading was retired"}}},
                {"k9_switch", {{"trading", true}, {"text", "K9 may trade."}}},
                {"limit", {{"mode", "normal"}, {"used", 0.28}, {"used_usd", 420}, {"limit", 1500}, {"headline", "Room to trade today"}}},
                {"ibkr_alerts", 3}};
    // An unknown name ends here with an empty object instead of an error, so a misspelt section
    // shows up as a body without fields.
    return Json::object();
}

// strategyFixture() copies the scaling, by_book, funnel, curve, by_underlying and trade_log parts
// of this body, so a change to one of them shows in the "strategy" section too, and renaming such
// a key breaks the copy.
DeskStandIn::Json DeskStandIn::pnlFixture() {
    // The day's overview (three account snapshots): the account, the books, the scaling stage, open
    // positions, the curves, by underlying, the trade log and test fills.
    Json ticks = Json::array();
    // Each point has its value under both "pnl" and "day_pnl", so it reads the same by either
    // name. The last one, 412.3, equals the day's P&L in the body and should move with it.
    for (const auto& [ts, v] : std::vector<std::pair<const char*, double>>{
             {"2024-03-11T13:30:00Z", 0.0}, {"2024-03-11T14:00:00Z", 180.5}, {"2024-03-11T14:30:00Z", 412.3}})
        ticks.push_back({{"ts", ts}, {"pnl", v}, {"broker", "ibkr"}, {"day_pnl", v}});
    // Json::array keeps a list a list: in nlohmann::json a bare brace list whose items are all
    // pairs starting with a string turns into an object. The lines run newest first and cover five
    // stages. "pnl" is absent on most of them but is 0 on the refused one, so a reader must tell
    // an absent figure from a zero.
    Json log = Json::array(
        {{{"stage", "filled"}, {"open", true}, {"text", "10:24 SPY 515/520 call credit vertical, 1 lot at $1.12"}},
         {{"stage", "filled"}, {"text", "10:02 QQQ 435 put bought at $2.40, sold at $2.78"}, {"pnl", 36.7}},
         {{"stage", "sent"}, {"text", "09:58 IWM 205 call: limit $1.05 not taken in 20 s"}},
         {{"stage", "reduce_only"}, {"text", "09:51 SPY 510 put: past the daily limit, kept in the shadow book"}},
         {{"stage", "skipped"}, {"text", "09:47 AAPL 175 call: the gap was gone at the fresh quote"}},
         {{"stage", "refused"}, {"text", "09:41 TSLA 180 put: the manual off switch stopped it"}, {"pnl", 0}}});
    // progress is the share of the target reached: 3 of 10 days gives 0.3, and a fill rate of 41%
    // against the required half gives 0.41 / 0.5 = 0.82. Conditions that are met have progress 1.
    // The last tooltip is an empty string, not an absent key.
    Json conditions = Json::array(
        {{{"key", "days"}, {"label", "Days with real fills"}, {"now", "3 of 10"}, {"met", false}, {"progress", 0.3},
          {"plain", "Ten trading days with at least one real fill."}, {"tooltip", "Counted from the start day."}},
         {{"key", "profit"}, {"label", "Real P&L after costs"}, {"now", "+$214.20"}, {"met", true}, {"progress", 1},
          {"plain", "The paper book is up after commissions."}, {"tooltip", "Real fills only."}},
         {{"key", "fill_rate"}, {"label", "Fill rate"}, {"now", "41%"}, {"met", false}, {"progress", 0.82},
          {"plain", "Half of the orders sent get filled."}, {"tooltip", "Filled out of sent."}},
         {{"key", "worst_day"}, {"label", "Worst day within the limit"}, {"now", "-$88.00"}, {"met", true},
          {"progress", 1}, {"plain", "No day lost more than the stage-1 limit."}, {"tooltip", ""}}});
    // The totals follow from one another: 9 filled of 22 sent is 0.409, 214.2 over 9 fills is 23.8
    // a trade, 214.2 / 345.5 is 0.62, and the stage-2 limit of 264 is three times the worst day's
    // 88. The per-trade interval of -4.1 to 51.7 has 23.8 at its middle and reaches below zero.
    // The escaped multiplication sign has to be compiled to UTF-8, because dump() throws on other
    // bytes.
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
    // pnl is option_pnl plus hedge_pnl, with fees listed beside it and not taken off: SPY is 110.2
    // - 13.8 = 96.4 and QQQ is -18 - 3.3 = -21.3. IWM has no hedge_pnl key, as it was not hedged.
    // The n and expected columns add up to the funnel's 7 and 169.
    Json byUnderlying = {
        {"SPY", {{"n", 4}, {"wins", 3}, {"pnl", 96.4}, {"expected", 120}, {"option_pnl", 110.2}, {"hedge_pnl", -13.8},
                 {"fees", 5.2}}},
        {"QQQ", {{"n", 2}, {"wins", 1}, {"pnl", -21.3}, {"expected", 40}, {"option_pnl", -18}, {"hedge_pnl", -3.3},
                 {"fees", 2.6}}},
        {"IWM", {{"n", 1}, {"wins", 1}, {"pnl", 12.5}, {"expected", 9}, {"option_pnl", 12.5}, {"fees", 1.3}}}};
    // The funnel is the sum of the two books: 36.7 + 51.0 = 87.7 P&L, 2 + 5 = 7 signals, 31 + 138
    // = 169 expected. From those come per_signal, 87.7 / 7 = 12.53, and capture, 87.7 / 169 =
    // 0.52. The hedge total -17.1 is -3.3 - 13.8, and each curve ends on its book's P&L. The open
    // position is a credit, so it gains as its price falls: (1.12 - 0.94) * 100 = 18.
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

// A first batch for the stream. It moves figures the section fixtures have already set, so a test
// can see the page change: day P&L from 412.3 to 415.1, the used share of the limit from 0.28 to
// 750 / 1500 = 0.5, and the SPY spot from 512.4 to 512.6. The ids 1 to 5 do not overlap those of
// the other two batches, which matters because an SSE client may send its last id when it
// reconnects.
std::vector<SseEvent> DeskStandIn::sampleEvents() {
    // Designated initialisers must follow the order in which SseEvent declares its fields, so data
    // comes before event and id in each entry.
    return {
        {.data = "{}", .event = "hello", .id = QByteArray("1")},
        {.data = R"({"ts":"2024-03-11T14:30:05Z","pnl":415.1,"broker":"ibkr","day_pnl":415.1})", .event = "pnl", .id = QByteArray("2")},
        {.data = R"({"broker":"ibkr","symbol":"SPY 240315C00515000","qty":1,"price":3.6})", .event = "fill",
         .id = QByteArray("3")},
        {.data = R"({"broker":"ibkr","mode":"normal","used":0.5,"used_usd":750,"limit":1500,"headline":"Half the daily cap used","detail":"Down $750 of the $1,500 daily cap.","ts":"2024-03-11T14:31:00Z"})",
         .event = "limit", .id = QByteArray("4")},
        {.data = R"({"underlying":"SPY","spot":512.6})", .event = "chain", .id = QByteArray("5")},
    };
}

// Updates that name a row by its key and carry few other fields. The recorder event matches the
// fixture's option-chain recorder by src and what, and lowers its age from 12.5 to 3; the futures
// event has only the root and a new last price. A reader that replaced the whole row instead of
// merging would lose the row counts, bid, ask and volume. The alert is of a kind the "alerts"
// fixture does not hold, so it is a new entry.
std::vector<SseEvent> DeskStandIn::inputEvents() {
    return {
        {.data = R"({"src":"ibkr","what":"option chains","state":"ok","age_s":3})", .event = "recorder",
         .id = QByteArray("21")},
        {.data = R"({"root":"ES","last":5131.0})", .event = "futures", .id = QByteArray("22")},
        {.data = R"({"kind":"loss_limit","broker":"ibkr","level":"warn","ts":"2024-03-11T14:33:00Z","title":"Half the daily cap used","text":"Down $750 of the $1,500 daily cap; K9 keeps trading."})",
         .event = "alert", .id = QByteArray("23")},
    };
}

// Option values count 100 shares to a contract and keep the sign of qty: -1 * 0.94 * 100 = -94,
// and the short call's gain is (1.12 - 0.94) * 100 = 18. The short stock hedge is -12 * 512.6 =
// -6151.2. The book's entry price of 0.71 is the net credit of the two legs, 1.12 - 0.41. The
// brokers name the stock class differently, "stock" and "us_equity", and the second structure has
// no hedge_shares.
DeskStandIn::Json DeskStandIn::positionsFixture() {
    // Both brokers' positions (the IBKR credit vertical with its stock hedge, an Alpaca stock left from the
    // research run) and the strategy's own book of two structures.
    return {{"positions",
             Json::array({{{"broker", "ibkr"}, {"symbol", "SPY 240315C00515000"}, {"asset_class", "option"}, {"qty", -1},
                           {"avg_entry_price", 1.12}, {"current_price", 0.94}, {"market_value", -94},
                           {"unrealized_pl", 18}, {"badge", "Delayed 15 min"}},
                          {{"broker", "ibkr"}, {"symbol", "SPY 240315C00520000"}, {"asset_class", "option"}, {"qty", 1},
                           {"avg_entry_price", 0.41}, {"current_price", 0.35}, {"market_value", 35},
                           {"unrealized_pl", -6}, {"badge", "Delayed 15 min"}},
                          {{"broker", "ibkr"}, {"symbol", "SPY"}, {"asset_class", "stock"}, {"qty", -12},
                           {"avg_entry_price", 512.1}, {"current_price", 512.6}, {"market_value", -6151.2},
                           {"unrealized_pl", -6.0}, {"badge", "Delayed 15 min"}},
                          {{"broker", "alpaca"}, {"symbol", "QQQ"}, {"asset_class", "us_equity"}, {"qty", 10},
                           {"avg_entry_price", 441.2}, {"current_price", 441.9}, {"market_value", 4419},
                           {"unrealized_pl", 7}, {"badge", "Indicative"}}})},
            {"book",
             Json::array({{{"broker", "ibkr"}, {"book", "paper"}, {"kind", "credit_vertical"}, {"adopted", false},
                           {"legs", Json::array({{{"side", -1}, {"symbol", "SPY 240315C00515000"}},
                                                 {{"side", 1}, {"symbol", "SPY 240315C00520000"}}})},
                           {"entry_price", 0.71}, {"expected", 14.5}, {"hedge_shares", -12},
                           {"entry_ts", "2024-03-11T14:24:00Z"}},
                          {{"broker", "ibkr"}, {"book", "shadow"}, {"kind", "long"}, {"adopted", true},
                           {"legs", Json::array({{{"side", 1}, {"symbol", "QQQ 240315P00435000"}}})},
                           {"entry_price", 2.4}, {"expected", 6.2}, {"entry_ts", "2024-03-11T14:02:10Z"}}})}};
}

DeskStandIn::Json DeskStandIn::ordersFixture() {
    // The journal rows differ in their keys on purpose of coverage: two are named by ref and
    // symbol, the third by a numeric id and "contract". The cancelled order has no fill_price. The
    // filled prices 0.71 and 2.4 are the entry prices of the two structures in positionsFixture().
    return {{"open", Json::array({{{"broker", "ibkr"}, {"symbol", "SPY 240315C00520000"}, {"side", "BUY"},
                                   {"qty", 1}, {"limit_price", 1.85}, {"status", "Submitted"},
                                   {"submitted_at", "2024-03-11T14:29:40Z"}}})},
            {"journal",
             Json::array({{{"broker", "ibkr"}, {"ref", "k9-0311-014"}, {"symbol", "SPY 515/520 C"}, {"action", "SELL"},
                           {"qty", 1}, {"limit", 0.71}, {"mid", 0.72}, {"status", "Filled"}, {"fill_price", 0.71}},
                          {{"broker", "ibkr"}, {"ref", "k9-0311-013"}, {"symbol", "IWM 240315C00205000"},
                           {"action", "BUY"}, {"qty", 1}, {"limit", 1.05}, {"mid", 1.07}, {"status", "Cancelled"}},
                          {{"broker", "ibkr"}, {"id", 88121}, {"contract", "QQQ 240315P00435000"}, {"action", "BUY"},
                           {"qty", 1}, {"limit", 2.4}, {"mid", 2.41}, {"status", "Filled"}, {"fill_price", 2.4}}})}};
}

DeskStandIn::Json DeskStandIn::fillsFixture() {
    // Slippage is positive when the fill was worse than the mid: mid - price for a sale (1.13 -
    // 1.12 = 0.01) and price - mid for a purchase (2.4 - 2.385 = 0.015). The hedge sold above the
    // mid, so it has -0.02 a share, or -0.24 on 12 shares. The dollar total is 1.0 - 0.24 + 1.5 +
    // 1.49 = 3.75, and the median time of 4.2 s is that of the option fills, between 3.1 and 5.3.
    // The last fill has no time. The executions use SLD and BOT, and times without a zone.
    return {{"stats",
             {{"n", 4}, {"option_fills", 3}, {"mean_slippage", 0.0125}, {"slippage_usd", 3.75},
              {"median_time_to_fill_s", 4.2}}},
            {"fills",
             Json::array({{{"filled_at", "2024-03-11T14:24:03Z"}, {"symbol", "SPY 240315C00515000"}, {"side", "sell"},
                           {"qty", 1}, {"price", 1.12}, {"mid", 1.13}, {"slippage", 0.01}, {"slippage_usd", 1.0},
                           {"time_to_fill_s", 3.1}},
                          {{"filled_at", "2024-03-11T14:24:09Z"}, {"symbol", "SPY"}, {"hedge", true}, {"side", "sell"},
                           {"qty", 12}, {"price", 512.1}, {"mid", 512.08}, {"slippage", -0.02},
                           {"slippage_usd", -0.24}, {"time_to_fill_s", 0.4}},
                          {{"filled_at", "2024-03-11T14:02:10Z"}, {"symbol", "QQQ 240315P00435000"}, {"side", "buy"},
                           {"qty", 1}, {"price", 2.4}, {"mid", 2.385}, {"slippage", 0.015}, {"slippage_usd", 1.5},
                           {"time_to_fill_s", 5.3}},
                          {{"filled_at", "2024-03-11T13:51:40Z"}, {"symbol", "IWM 240315C00205000"}, {"side", "buy"},
                           {"qty", 1}, {"price", 1.05}, {"mid", 1.035}, {"slippage", 0.015}, {"slippage_usd", 1.49}}})},
            {"ibkr_executions",
             Json::array({{{"time", "2024-03-11 14:24:03"}, {"symbol", "SPY 240315C00515000"}, {"side", "SLD"},
                           {"qty", 1}, {"price", 1.12}, {"commission", 0.65}},
                          {{"time", "2024-03-11 14:24:03"}, {"symbol", "SPY 240315C00520000"}, {"side", "BOT"},
                           {"qty", 1}, {"price", 0.41}, {"commission", 0.65}},
                          {{"time", "2024-03-11 14:24:09"}, {"symbol", "SPY"}, {"side", "SLD"}, {"qty", 12},
                           {"price", 512.1}, {"commission", 1.0}}})}};
}

// Asks fixture() for the "summary" section while fixture() itself may be running for "strategy".
// This cannot loop, because the summary branch returns without calling back.
DeskStandIn::Json DeskStandIn::strategyFixture() {
    // P is const, and operator[] on a const nlohmann object must not be given a key that is not
    // there: the behaviour is undefined, with at best an assertion. The keys read below therefore
    // have to stay in pnlFixture().
    const Json P = pnlFixture();
    // One decision of each action, and each has its own shape. A scan lists candidates and its
    // best legs with scores, a skip names one leg as a string, and an entry holds an array of legs
    // with sides. The exit has exit_ts and exit_why where the others have ts and, if anything,
    // why, so a table sorting by time has to look at both keys.
    Json decisions = Json::array(
        {{{"ts", "2024-03-11T14:29:00Z"}, {"action", "scan"}, {"candidates", 12},
          {"top", Json::array({{{"leg", "SPY 515C"}, {"score", 2.41}}, {{"leg", "QQQ 435P"}, {"score", 1.87}},
                               {{"leg", "IWM 205C"}, {"score", 1.2}}, {{"leg", "AAPL 175C"}, {"score", 0.9}}})}},
         {{"ts", "2024-03-11T14:24:00Z"}, {"action", "enter"}, {"kind", "credit_vertical"},
          {"legs", Json::array({{{"side", -1}, {"symbol", "SPY 240315C00515000"}},
                                {{"side", 1}, {"symbol", "SPY 240315C00520000"}}})},
          {"why", "calls rich to our smile"}, {"expected", 14.5}},
         {{"ts", "2024-03-11T14:10:00Z"}, {"action", "skip"}, {"leg", "AAPL 175C"}, {"why", "gap gone at the fresh quote"}},
         {{"exit_ts", "2024-03-11T14:02:00Z"}, {"action", "exit"}, {"kind", "long"},
          {"legs", Json::array({{{"side", 1}, {"symbol", "QQQ 240315P00435000"}}})}, {"exit_why", "target"},
          {"expected", 6.2}, {"pnl", 36.7}}});
    // The three trades end in a gain, a loss and exactly zero, for the reasons target, stop and
    // time, so the colouring and sign of a P&L cell can be checked in all three cases.
    Json closed = Json::array(
        {{{"exit_ts", "2024-03-11T14:02:00Z"}, {"underlying", "QQQ"}, {"book", "paper"}, {"kind", "long"},
          {"exit_why", "target"}, {"minutes", 38.5}, {"expected", 6.2}, {"pnl", 36.7}},
         {{"exit_ts", "2024-03-11T13:58:00Z"}, {"underlying", "IWM"}, {"book", "shadow"}, {"kind", "long"},
          {"exit_why", "stop"}, {"minutes", 12}, {"expected", 4.1}, {"pnl", -8.4}},
         {{"exit_ts", "2024-03-11T13:49:00Z"}, {"underlying", "SPY"}, {"book", "shadow"}, {"kind", "credit_vertical"},
          {"exit_why", "time"}, {"minutes", 20}, {"expected", 9}, {"pnl", 0}}});
    // The books, funnel, curve, underlyings and log are copies of the live ones, so they cannot
    // show which of the two sources a page has read. The account, hedge total, closed trades,
    // signals and decay are its own: a day P&L of -12.4 here against 412.3 there tells them apart.
    // The signal ids a-7 and a-6 matter to strategyEvents(), which sends a-7 again.
    Json research = {
        {"title", "Research history (Alpaca, retired 2026-12-03)"},
        {"note", "The first run of K9 on Alpaca's paper account, kept for comparison."},
        {"account", {{"day_pnl", -12.4}, {"equity", 99820.1}}},
        {"by_book", P["by_book"]},
        {"hedge_attribution", {{"hedge_pnl", -4.2}}},
        {"day", "2026-12-02"},
        {"funnel", P["funnel"]},
        {"curve", P["curve"]},
        {"by_underlying", P["by_underlying"]},
        {"trade_log", P["trade_log"]},
        {"closed", Json::array({{{"exit_ts", "2026-12-02T15:40:00Z"}, {"underlying", "SPY"}, {"book", "paper"},
                                 {"kind", "long"}, {"exit_why", "target"}, {"minutes", 25}, {"expected", 5},
                                 {"pnl", 12.5}}})},
        {"signals", Json::array({{{"type", "enter"}, {"ts", "2026-12-02T15:15:00Z"}, {"id", "a-7"}, {"kind", "long"},
                                  {"legs", Json::array({{{"side", 1}, {"symbol", "SPY 261204C00600000"}}})},
                                  {"expected", 5}},
                                 {{"type", "skip"}, {"ts", "2026-12-02T15:05:00Z"}, {"id", "a-6"}, {"leg", "QQQ 520P"},
                                  {"why", "spread too wide"}}})},
        {"decay", Json::array({{{"minutes", 5}, {"n", 3}, {"capture", 0.42}}, {{"minutes", 15}, {"n", 5}, {"capture", 0.31}},
                               {{"minutes", 30}, {"n", 2}, {"capture", -0.1}}})}};
    // The limit is read from a temporary that is not const, where operator[] on an absent key
    // gives null instead of failing, so renaming it in the summary would go unnoticed here. The
    // funnel is typed with fewer keys than the P&L section's. Capture by hour is realised over
    // expected, 8.5 / 12 = 0.71. The broker's decisions mix forms: the first ts is in Unix
    // seconds, which comes to 14:24:00 UTC like the entry above, and the text is under "reason" in
    // one and "thesis" in the other.
    return {{"scaling", P["scaling"]},
            {"about", "K9 is our options strategy: it trades options whose price is out of line with our own model of "
                      "the volatility smile, and hedges the stock risk."},
            {"k9_switch", {{"trading", true}, {"text", "Set by the owner at 09:25."}, {"why", "Normal day."}}},
            {"funnel", {{"n", 7}, {"filled", 2}, {"sent", 4}, {"expected", 169}, {"pnl", 87.7}, {"capture", 0.52}}},
            {"decay", Json::array({{{"minutes", 5}, {"n", 4}, {"capture", 0.61}}, {{"minutes", 15}, {"n", 6}, {"capture", 0.48}},
                                   {{"minutes", 30}, {"n", 3}, {"capture", 0.22}}, {{"minutes", 60}, {"n", 1}, {"capture", -0.15}}})},
            {"by_hour", Json::array({{{"hour", "09"}, {"n", 2}, {"expected", 12}, {"realised", 8.5}, {"capture", 0.71}},
                                     {{"hour", "10"}, {"n", 3}, {"expected", 18.2}, {"realised", 28.3}, {"capture", 1.55}}})},
            {"limit", fixture("summary")["limit"]},
            {"signals", decisions},
            {"closed", closed},
            {"ibkr_decisions",
             Json::array({{{"ts", 1710167040}, {"strategy", "K9"}, {"action", "enter"}, {"reason", "calls rich to our smile"}},
                          {{"ts", "2024-03-11T14:10:00Z"}, {"strategy", "K9"}, {"action", "skip"},
                           {"thesis", "gap gone at the fresh quote"}}})},
            {"research_alpaca", research}};
}

// The broker is under "broker" in the first and third events but under "src" in the second, so a
// filter has to read both keys. By id, a-8 is new to the research signals, while a-7 repeats one
// of them with an added "why": a table keyed by id keeps one row for it, and one that appends
// shows it twice.
std::vector<SseEvent> DeskStandIn::strategyEvents() {
    // Alpaca decisions (one the research signals hold already) and one of IBKR, which the Alpaca table never shows.
    return {
        {.data = R"({"broker":"alpaca","type":"exit","ts":"2026-12-02T15:40:00Z","id":"a-8","kind":"long","legs":[{"side":1,"symbol":"SPY 261204C00600000"}],"exit_why":"target","expected":5,"pnl":12.5})",
         .event = "decision", .id = QByteArray("31")},
        {.data = R"({"src":"alpaca","type":"enter","ts":"2026-12-02T15:15:00Z","id":"a-7","kind":"long","legs":[{"side":1,"symbol":"SPY 261204C00600000"}],"why":"live","expected":5})",
         .event = "decision", .id = QByteArray("32")},
        {.data = R"({"broker":"ibkr","type":"enter","ts":"2024-03-11T14:31:00Z","id":"i-9","kind":"long"})",
         .event = "decision", .id = QByteArray("33")},
    };
}

// The entries vary in what they carry. Two have a headline and a spark line, the other two a
// verdict_line instead. The idea has a created date but no runs or last_run, and last_run is a
// full timestamp in one entry and a bare date in others.
DeskStandIn::Json DeskStandIn::researchIndex() {
    // Builds 24 points of a straight line with a wave of height 6 on it. spark(2, 0.8) starts at 2
    // and ends near 21.7, while spark(-8, 0.7) starts below zero and ends near 9.4, so a chart has
    // to cope with a sign change.
    const auto spark = [](double start, double step) {
        Json y = Json::array();
        for (int i = 0; i < 24; ++i) y.push_back(start + step * i + 6 * std::sin(i / 2.5));
        return Json{{"title", "Edge per trade, last 24 runs"}, {"y", y}};
    };
    // The four verdict counts add up to "all", 4. rerun_due is counted by status and not by
    // verdict, so the first study is in both "edge" and "rerun_due", and summing all the counts
    // gives more than the number of studies.
    return {{"studies",
             Json::array(
                 {{{"id", "s-edge"}, {"verdict", "edge"}, {"status", "rerun_due"}, {"area", "trading"},
                   {"title", "Selling rich calls into the close"},
                   {"question", "Do calls priced above our smile lose their premium by the close?"},
                   {"headline",
                    {{"label", "Edge per trade, held back"}, {"value", "+$18.40"},
                     {"plain", "After costs, on 412 trades we never looked at while building it."},
                     {"caveat", "One quarter of held-back data."}}},
                   {"spark", spark(2, 0.8)}, {"runs", 3}, {"last_run", "2026-12-04T21:10:00Z"}},
                  {{"id", "s-empty"}, {"verdict", "no_edge"}, {"status", "done"}, {"area", "forecasting"},
                   {"title", "Overnight gap from futures"}, {"question", "Does the overnight future call the open?"},
                   {"verdict_line", "The futures move tells us nothing the open does not."}, {"runs", 1},
                   {"last_run", "2026-11-20"}},
                  {{"id", "s-idea"}, {"verdict", "idea"}, {"status", "idea"}, {"area", "execution"},
                   {"title", "Skew after earnings"}, {"question", "Does the put skew overshoot after earnings?"},
                   {"verdict_line", "Not tested yet."}, {"created", "2026-12-04"}},
                  {{"id", "s-gone"}, {"verdict", "promising"}, {"status", "running"}, {"area", "validation"},
                   {"title", "Our IV against the feed"}, {"question", "Is our implied volatility closer to the fills?"},
                   {"headline", {{"label", "Median gap"}, {"value", "0.4 vol pts"}, {"plain", "Closer on 61% of days."}}},
                   {"spark", spark(-8, 0.7)}, {"runs", 5}, {"last_run", "2026-12-01"}}})},
            {"counts", {{"all", 4}, {"edge", 1}, {"promising", 1}, {"no_edge", 1}, {"idea", 1}, {"rerun_due", 1}}},
            {"source", "research/registry.json"}};
}

// The body for "s-edge". Its title, question, verdict, status and first headline repeat the index
// entry by hand and should be changed together with it. Here the headline is an array of figures,
// whereas in the index it is a single object.
DeskStandIn::Json DeskStandIn::fullStudy() {
    Json line = Json::array(), bars = Json::array();
    // Points are [x, y] pairs. x is a run of whole numbers although the chart declares x_type
    // "date", so the reader has to turn numbers into dates. The divisor 5.0 keeps the wave smooth,
    // where an integer division would make it climb in steps of five; at i = 5, y is 100 + 12.5 +
    // 9 * sin(1), about 120.1.
    for (int i = 0; i < 60; ++i) line.push_back({20700 + i, 100 + 2.5 * i + 9 * std::sin(i / 5.0)});
    // x is a position in the chart's x_categories, so the bound 4 has to match the four weekdays
    // listed there. The heights come out as 4, 7, 5, 8, uneven enough to tell the bars apart.
    for (int i = 0; i < 4; ++i) bars.push_back({i, 4 + (i * 3) % 5});
    Json rows = Json::array();
    const char* und[] = {"SPY", "QQQ", "IWM", "AAPL"};
    // The cells follow the order of the "By underlying" columns, and each row needs all four. The
    // first is SPY, 40, 12.5, "38%" and the last AAPL, 73, 2.75, "56%". The fill rate is a string
    // while the others are numbers, so a table has to format both.
    for (int i = 0; i < 4; ++i) rows.push_back({und[i], 40 + i * 11, 12.5 - i * 3.25, std::to_string(38 + i * 6) + "%"});
    Json hours = Json::array();
    // Six rows, from 10:00 to 15:00, with three cells for the three columns of "Fills by hour".
    // The remainders only vary the figures: 10:00 gives 3 + 2 = 5 fills and an edge of 0.75, and
    // 15:00 gives 6 and 0.5.
    for (int h = 10; h < 16; ++h) hours.push_back({std::to_string(h) + ":00", 3 + h % 4, 0.5 + (h % 3) * 0.25});
    // Several parts hold uneven data. The "Worst day" result has a string and no out_of_sample
    // value, the first chart names no type while the second says "bar", and dates.rerun_due is a
    // phrase and not a date, so parsing it as one fails. The history runs oldest first, and its
    // last run has the same +$18.40 as the headline.
    return {{"verdict", "edge"},
            {"status", "rerun_due"},
            {"area", "trading"},
            {"title", "Selling rich calls into the close"},
            {"question", "Do calls priced above our smile lose their premium by the close?"},
            {"verdict_line", "It held on the quarter we kept aside, after costs."},
            {"owner", "desk"},
            {"agent", "nightly"},
            {"dates", {{"last_run", "2026-12-04T21:10:00Z"}, {"created", "2026-09-02"}, {"rerun_due", "after the January expiry"}}},
            {"headline",
             Json::array({{{"label", "Edge per trade, held back"}, {"value", "+$18.40"},
                           {"plain", "After costs, on 412 trades we never looked at while building it."},
                           {"caveat", "One quarter of held-back data."}},
                          {{"label", "Hit rate"}, {"value", "61%"}, {"plain", "Six trades in ten made money."}}})},
            {"method", "Sell one call 15 minutes before the close when its price is above our fitted smile by more "
                       "than half the spread; buy it back at the next open."},
            {"data",
             {{"series", Json::array({"SPY options", "QQQ options"})}, {"from", "2024-01-04"}, {"to", "2026-11-28"},
              {"held_back_from", "2026-09-01"}, {"sessions", "regular hours only"}, {"source", "recorded IBKR chains"},
              {"limits", "Quotes are delayed 15 minutes on the paper feed."}}},
            {"results",
             {{"in_sample", "+$22.10 a trade on 1,840 trades."},
              {"out_of_sample", "+$18.40 a trade on 412 trades."},
              {"rows", Json::array({{{"label", "Edge per trade"}, {"note", "after costs"}, {"in_sample", 22.1},
                                     {"out_of_sample", 18.4}},
                                    {{"label", "Trades"}, {"in_sample", 1840}, {"out_of_sample", 412}},
                                    {{"label", "Worst day"}, {"in_sample", "-$310"}}})}}},
            {"charts",
             Json::array({{{"title", "Cumulative edge"}, {"x_type", "date"}, {"y_label", "dollars"}, {"x_label", "day"},
                           {"series", Json::array({{{"name", "edge"}, {"points", line}}})}},
                          {{"type", "bar"}, {"title", "Trades by weekday"}, {"y_label", "trades"}, {"x_label", "day"},
                           {"x_categories", {"Mon", "Tue", "Wed", "Thu"}},
                           {"series", Json::array({{{"name", "trades"}, {"points", bars}}})}}})},
            {"tables",
             Json::array({{{"title", "By underlying"}, {"columns", {"Underlying", "Trades", "Edge", "Fill rate"}},
                           {"rows", rows}},
                          {{"title", "Fills by hour"}, {"columns", {"Hour", "Fills", "Edge"}}, {"rows", hours},
                           {"note", "Paper account."}}})},
            {"caveats", Json::array({"One quarter of held-back data.", "Paper fills may be kinder than real ones."})},
            {"would_change", Json::array({"A held-back quarter with a negative edge."})},
            {"next", Json::array({"Run it on IWM.", "Try a wider threshold."})},
            {"rerun", {{"command", "python -m research.rich_calls --from 2024-01-04"}, {"cwd", "~/desk"}, {"minutes", 12},
                       {"notes", "Needs the recorded chains mounted."}}},
            {"code", {{"repo", "desk-research"}, {"pr", 42}, {"commit", "9f3c2e1"},
                      {"paths", Json::array({"research/rich_calls.py", "research/smile.py"})}}},
            {"report", {{"link", "https://reports.example.test/s-edge.html"}, {"local_path", "/Users/desk/reports/s-edge.html"}}},
            {"history",
             Json::array({{{"run_at", "2026-10-02"}, {"verdict", "promising"},
                           {"headline", Json::array({{{"label", "Edge per trade"}, {"value", "+$9.10"}}})}},
                          {{"run_at", "2026-11-06"}, {"verdict", "promising"},
                           {"headline", Json::array({{{"label", "Edge per trade"}, {"value", "+$14.00"}}})},
                           {"note", "More held-back days."}},
                          {{"run_at", "2026-12-04"}, {"verdict", "edge"},
                           {"headline", Json::array({{{"label", "Edge per trade"}, {"value", "+$18.40"}}})}}})},
            {"sources", Json::array({"research/registry.json", "the nightly run's log"})}};
}

// Builds the response itself, as the delay is set on an HttpResponse. A delay lets a test look at
// the page while it is still waiting. dump() throws if a string in the body is not valid UTF-8.
// The int returned is the one answerRaw() gives.
int DeskStandIn::answerResearch(int status, const Json& body, int delayMs) {
    return hosted_.answerRaw("GET", QStringLiteral("desk/research"),
                             HttpResponse::json(status, QByteArray::fromStdString(body.dump())).withDelay(delayMs));
}

// The id is added to the path as it stands, with no escaping here, so it should hold only
// characters that can stand in a URL path; a slash in it would make a deeper route.
int DeskStandIn::answerStudy(const QString& id, int status, const Json& body, int delayMs) {
    return hosted_.answerRaw("GET", QStringLiteral("desk/research/") + id,
                             HttpResponse::json(status, QByteArray::fromStdString(body.dump())).withDelay(delayMs));
}

QList<HttpRequest> DeskStandIn::researchRequests() const { return hosted_.requestsTo(QStringLiteral("desk/research")); }

// Study ids vary, so this filters the server's whole request list by prefix rather than asking for
// one path. The requests stay in the order the server lists them, and the HTTP method is not
// looked at.
QList<HttpRequest> DeskStandIn::studyRequests() const {
    QList<HttpRequest> out;
    // The recorded paths are full ones, so the short path must go through fullPath() before it is
    // compared. The closing slash matters: without it, requests for the index "desk/research"
    // would be counted as studies.
    const QString prefix = hosted_.fullPath(QStringLiteral("desk/research/"));
    for (const HttpRequest& r : server_.requests())
        if (r.path.startsWith(prefix)) out << r;
    return out;
}

// The name is not checked against sections(). A misspelt one sets up a route of its own, and the
// real section goes on answering with its fixture.
int DeskStandIn::answer(const std::string& section, int status, const Json& body) {
    return hosted_.answer("GET", QStringLiteral("desk/") + QString::fromStdString(section), status, body);
}

// The ticket is a POST to "desk/stream", separate from the GET on eventsPath(), so a test can make
// either step fail by itself.
int DeskStandIn::answerTicket(int status, const Json& body) {
    return hosted_.answer("POST", QStringLiteral("desk/stream"), status, body);
}

// Registers a plain response for the same method and path that the constructor opened as an event
// stream. The ticket request is left as it was, so the client gets its ticket and is turned away
// only when it opens the stream.
int DeskStandIn::refuseStream(const HttpResponse& response) { return server_.route("GET", eventsPath(), response); }

// Builds the path just as answer() does. The two must stay in step, or a test would count requests
// for a path that was never registered.
QList<HttpRequest> DeskStandIn::sectionRequests(const std::string& section) const {
    return hosted_.requestsTo(QStringLiteral("desk/") + QString::fromStdString(section));
}

QList<HttpRequest> DeskStandIn::ticketRequests() const { return hosted_.requestsTo(QStringLiteral("desk/stream")); }

}  // namespace bq::testing
