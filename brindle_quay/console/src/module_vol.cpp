/*
 * Describes the workbench pages of five volatility modules and turns the engine's JSON answers
 * into the blocks they show. Each page function returns tabs that pair a route and its help text
 * with a renderer, which works from the answer and the request alone. Apart from the two
 * implied-volatility renderers, which hand over to _sigmaTable, they gather parallel arrays or
 * records into a table, put any headline figures, notes and charts before it, and close with
 * endWithTable. registerVolModuleScreens wraps each page function in a builder and files it under
 * a module slug.
 */
#include <bq_console/module_vol.h>

#include <cmath>
#include <string_view>

#include <bq_api/format.h>

#include <bq_console/module_pricing.h>
#include <bq_console/module_screen.h>
#include <bq_console/module_pages.h>
#include <bq_app/screen_registry.h>
#include <bq_design_system/icons.h>

namespace bq::console {

namespace {

using bq_api::bqInt;
using bq_api::bqNum;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Every tab here is certified.
BenchTab tab(const char* id, const QString& label, const char* route, const QString& help,
             Result (*render)(const Json&, const Json&), std::optional<QString> rowsKey = std::nullopt) {
    // render is a plain function pointer, so a renderer cannot capture anything and must take all
    // it needs from its two arguments.
    return certifiedTab(id, label, route, help, render, std::move(rowsKey));
}

// The one-table result of a tab.
Result tableResult(TableBlock table, const char* name) { return endWithTable(Result(), std::move(table), QLatin1String(name)); }

// The x axis is labelled as strike for every chart made here, so the series passed in must carry
// strikes as their x values.
ChartBlock lines(std::vector<BqXYSeries> series, const QString& title) {
    return chartOf(std::move(series), title, QStringLiteral("strike"), false);
}

}  // namespace

// Returns an empty string when dbl reads no number or the number is not finite, so a stat stays
// blank instead of showing a NaN or infinity as a percentage.
QString _pct(const Json& value) {
    const std::optional<double> x = dbl(value);
    if (!x || !std::isfinite(*x)) return {};
    return bq_api::bqPct(Json(*x), 2);
}

TableBlock _r3(const Json& answer, const Json& request, const std::vector<std::string>& keys) {
    // The first key sets the row count, so it must name an answer array with one entry per
    // contract. The empty check comes first because front() on an empty vector is undefined.
    const std::size_t n = keys.empty() ? 0 : arr(member(answer, keys.front())).size();
    Json columns = inputsOf(request, n, {"S", "K", "sigma", "price", "T", "is_call"});
    // Answer columns are written after the inputs, so an answer key that shares an input's name
    // replaces that input in the table.
    for (const std::string& key : keys) columns[key] = member(answer, key);
    return rowsOf(columns);
}

// ---- implied volatility -------------------------------------------------------------

Result ivSpotResult(const Json& answer, const Json& request) {
    return _sigmaTable(answer, request, {"price", "S", "K", "T", "r", "q", "is_call"}, QStringLiteral("iv-spot"));
}

// Takes F where the spot version takes S, r and q: on the forward, carry is already in F and the
// prices are undiscounted.
Result ivForwardResult(const Json& answer, const Json& request) {
    return _sigmaTable(answer, request, {"price", "F", "K", "T", "is_call"}, QStringLiteral("iv-forward"));
}

// The two tabs expect different prices: discounted market prices from spot, undiscounted ones on
// the forward. The help texts must keep saying so, since with a positive rate a discounted price
// sent to the forward route would solve to a lower σ.
WorkbenchPage ivSolver() {
    return {QStringLiteral("Implied Volatility Solver"),
            QStringLiteral("\u03C3 inversion of European option prices, on the forward (undiscounted prices) or from spot with rate "
                           "and dividend yield; AVX-512, AVX2, NEON and scalar paths give the same bits. A price outside the "
                           "no-arbitrage bounds has no \u03C3 and comes back empty."),
            {tab("spot", QStringLiteral("From spot"), "v1/iv/european/spot",
                 QStringLiteral("price (market, discounted), S, K, T, r, q, is_call per quote [, greeks: true for the sensitivities "
                                "at the solved \u03C3]."),
                 ivSpotResult),
             tab("fwd", QStringLiteral("On the forward"), "v1/iv/european",
                 QStringLiteral("price (undiscounted, on the forward), F, K, T, is_call per quote [, greeks: true]."), ivForwardResult)},
            true};
}

// ---- events -------------------------------------------------------------------------

Result eventImpliedResult(const Json& answer, const Json&) {
    const Json& result = member(answer, "result");
    TableBlock table = kv(obj(result));
    Result r;
    // A null result is a valid answer, not an error: its reason, or a stock text when the reason
    // is empty, becomes a warning note in place of the stats, and the table block still closes the
    // page.
    if (result.is_null()) {
        const std::string reason = valueText(member(answer, "reason"));
        r.blocks.push_back(NoteBlock{reason.empty() ? QStringLiteral("No result.") : qs(reason), BqTone::warn});
    } else {
        // Moves are shown as percentages and the variance as a plain number with more digits,
        // because a variance is a squared move and so much smaller: a 5% move corresponds to
        // 0.0025.
        r.blocks.push_back(StatsBlock{{{QStringLiteral("Implied move (abs)"), _pct(member(result, "implied_move_abs"))},
                                       {QStringLiteral("Straddle move"), _pct(member(result, "straddle_move"))},
                                       {QStringLiteral("Event variance"), bqNum(member(result, "event_var"), 6)},
                                       {QStringLiteral("Status"), qs(valueText(member(result, "status")))}}});
    }
    return endWithTable(std::move(r), std::move(table), QStringLiteral("event-move"));
}

Result eventAtmResult(const Json& answer, const Json&) {
    Json columns = Json::object();
    // Four parallel arrays, one entry per expiry, become the table's columns. None of them is a
    // date, so a row is tied to its expiry by position in the request's chains.
    for (const char* key : {"F", "iv_atm", "straddle", "status"}) columns[key] = member(answer, key);
    return tableResult(rowsOf(columns), "event-atm");
}

// The tabs take their chains in different shapes. The implied move needs them keyed by expiry
// date, to place each against the event time; the at-the-money tab takes a plain list with the
// times to expiry given alongside.
WorkbenchPage events() {
    return {QStringLiteral("Event Move Calculator"),
            QStringLiteral("The move the options market implies for an event (earnings, a data release) from the term structure "
                           "around it: base and event variance, the implied move, and the straddle move."),
            {tab("implied", QStringLiteral("Implied move"), "v1/event/implied",
                 QStringLiteral("event_ts and now (ISO times with a UTC offset), spot, rate, and expiries {YYYY-MM-DD: {C: {strike: "
                                "mid}, P: {strike: mid}}} around the event."),
                 eventImpliedResult),
             tab("atm", QStringLiteral("At-the-money per expiry"), "v1/event/atm",
                 QStringLiteral("spot, chains [{C: {strike: mid}, P: {strike: mid}}], T_cal, T_tr (trading time) and r per expiry."),
                 eventAtmResult)},
            false};
}

// ---- early exercise -----------------------------------------------------------------

Result exerciseDecisionResult(const Json& answer, const Json& request) {
    TableBlock table = _r3(answer, request, {"exercise", "hold", "boundary", "value", "delta", "should"});
    std::size_t now = 0;
    // Counts only JSON booleans that are true. The type is tested before get<bool>() because that
    // call throws on a null or a number; [true, null, false, true] counts 2.
    for (const Json& v : arr(member(answer, "should")))
        if (v.is_boolean() && v.get<bool>()) ++now;
    Result r;
    // The contract count is read from the table's rows, so this block has to be built before the
    // table is moved into endWithTable below.
    r.blocks.push_back(StatsBlock{{{QStringLiteral("Contracts"), bqInt(Json(table.rows.size()))},
                                   {QStringLiteral("Exercise now"), bqInt(Json(now))}}});
    return endWithTable(std::move(r), std::move(table), QStringLiteral("exercise-decision"));
}

Result exerciseValueResult(const Json& answer, const Json& request) {
    return tableResult(_r3(answer, request, {"value", "delta"}), "american-value");
}

Result exerciseIvResult(const Json& answer, const Json& request) {
    // Here sigma is the solved output. As _r3 writes answer columns last, it takes the place of
    // any sigma sent with the request.
    return tableResult(_r3(answer, request, {"sigma"}), "american-iv");
}

// The value and σ tabs are inverses of each other: one takes sigma and gives a value, the other
// takes a price and gives sigma. They agree only when both are sent the same dividend schedule.
// The decision tab also needs h and d_ovn, which the other two do not take.
WorkbenchPage exercise() {
    return {QStringLiteral("Early-Exercise Monitor"),
            QStringLiteral("Exercise or hold for American options with the exact discrete cash-dividend schedule: calls before an "
                           "ex-date, puts deep in the money; plus American value, delta and \u03C3 with dividends."),
            {tab("decision", QStringLiteral("Exercise or hold"), "v1/exercise/decision",
                 QStringLiteral("S, K, sigma, r, T, is_call, h (years to the decision horizon, the next close), d_ovn (the overnight "
                                "to the ex-date) and divs [[t, D], ...]."),
                 exerciseDecisionResult),
             tab("value", QStringLiteral("American value"), "v1/exercise/value",
                 QStringLiteral("S, K, sigma, r, T, is_call and divs [[t, D], ...]: American value and delta with discrete dividends."),
                 exerciseValueResult),
             tab("iv", QStringLiteral("American \u03C3"), "v1/exercise/iv",
                 QStringLiteral("price, S, K, r, T, is_call and divs: \u03C3 with discrete dividends."), exerciseIvResult)},
            false};
}

// ---- Quay Vol Index -----------------------------------------------------------------

Result qviStripResult(const Json& answer, const Json&) {
    TableBlock table = recs(member(answer, "terms"), {"strip"});
    const Json& index = member(answer, "qvi");
    Result r;
    // A null index reads "n/a", while the term count and the per-term table are still filled from
    // the answer's terms, so the expiries can be read without an index.
    r.blocks.push_back(StatsBlock{{{QStringLiteral("QVI"), index.is_null() ? QStringLiteral("n/a") : bqNum(index, 4)},
                                   {QStringLiteral("Terms"), QString::number(arr(member(answer, "terms")).size())}}});
    return endWithTable(std::move(r), std::move(table), QStringLiteral("qvi-terms"));
}

Result qviConstantMaturityResult(const Json& answer, const Json&) {
    const Json& index = member(answer, "qvi");
    // The answer's index may be one value or an array. A single value is wrapped so that rowsOf
    // gets a column either way: 18.5 becomes [18.5] and gives one row.
    const Json values = index.is_array() ? index : Json::array({index});
    Json columns = Json::object();
    columns["qvi"] = values;
    TableBlock table = rowsOf(columns);
    Result r;
    // Shows the first value only; the table holds them all. The empty test guards front(), which
    // must not be called on an empty array, and leaves the stat blank.
    r.blocks.push_back(StatsBlock{{{QStringLiteral("QVI"), values.empty() ? QString() : bqNum(values.front(), 4)}}});
    return endWithTable(std::move(r), std::move(table), QStringLiteral("qvi"));
}

// The tabs start from different stages. The strip tab takes option quotes and works out each
// term's variance; the constant-maturity tab takes term variances already worked out, with their
// times in years and in minutes, and needs no quotes.
WorkbenchPage qvi() {
    return {QStringLiteral("Implied Variance Index"),
            QStringLiteral("The Quay Vol Index (QVI): model-free variance strips per expiry and a constant-maturity index in vol "
                           "points, on your own option quotes."),
            {tab("strip", QStringLiteral("Variance strips and QVI"), "v1/ivix/strip",
                 QStringLiteral("terms: per expiry K, call_bid, call_ask, put_bid, put_ask, T, R and minutes to expiry. With two terms "
                                "the index interpolates in total variance; with one it rescales. Add \"strip\": true for the "
                                "selected strikes."),
                 qviStripResult),
             tab("cm", QStringLiteral("Constant maturity"), "v1/ivix/constant_maturity",
                 QStringLiteral("Term variances in: T1, sigma2_1, M1 (minutes) [, T2, sigma2_2, M2], M_cm (default 30 days)."),
                 qviConstantMaturityResult)},
            false};
}

// ---- dealer exposure ----------------------------------------------------------------

Result gexExposureResult(const Json& answer, const Json&) {
    const Json& perStrike = obj(member(answer, "per_strike"));
    const Json& totals = obj(member(answer, "totals"));
    const Json& flip = obj(member(answer, "flip"));
    // Titled because the page also carries a "Walls" table, and the two must be told apart.
    TableBlock byStrike = rowsOf(perStrike, std::string("By strike"));

    Result r;
    // The signs of these totals depend on the assumed dealer book, so the convention is shown
    // beside them: the same open interest gives opposite signs under dealer_long_all and
    // dealer_short_all.
    r.blocks.push_back(StatsBlock{{{QStringLiteral("GEX ($)"), bqNum(member(totals, "GEX"), 4)},
                                   {QStringLiteral("DEX ($)"), bqNum(member(totals, "DEX"), 4)},
                                   {QStringLiteral("VEX ($)"), bqNum(member(totals, "VEX"), 4)},
                                   {QStringLiteral("CEX ($)"), bqNum(member(totals, "CEX"), 4)},
                                   {QStringLiteral("Gamma flip"), bqNum(member(flip, "flip"), 2)},
                                   {QStringLiteral("Convention"), qs(valueText(member(answer, "convention")))}}});
    const Json& strikes = member(perStrike, "strike");
    // Without strikes there is no x axis, so the chart is left out while the stats, walls and
    // by-strike table remain.
    if (strikes.is_array() && !strikes.empty()) {
        // Pairs the strike array with one per-strike column by index, so GEX[i] is drawn at
        // strike[i]. The lambda refers to locals and is used only inside this block.
        auto series = [&](const char* label, const char* key) {
            return BqXYSeries{QLatin1String(label), pts(strikes, arr(member(perStrike, key))), false, true};
        };
        r.blocks.push_back(lines({series("GEX calls", "GEX_C"), series("GEX puts", "GEX_P"), series("net GEX", "GEX")},
                                 QStringLiteral("Exposure by strike")));
    }
    // Added before endWithTable so the walls come ahead of the longer by-strike table.
    r.blocks.push_back(kv(member(answer, "walls"), std::string("Walls")));
    return endWithTable(std::move(r), std::move(byStrike), QStringLiteral("dealer-exposure-by-strike"));
}

Result maxPainResult(const Json& answer, const Json&) {
    // K and pain are parallel arrays that feed both the table and the chart, so the two show the
    // same points. The headline strike is read from the answer and not searched for here: with K
    // [90, 100, 110] and pain [500, 200, 600] it should be 100, the chart's lowest point.
    const Json& strikes = member(answer, "K");
    const Json& pain = member(answer, "pain");
    Json columns = Json::object();
    columns["K"] = strikes;
    columns["pain"] = pain;
    TableBlock table = rowsOf(columns);
    Result r;
    r.blocks.push_back(StatsBlock{{{QStringLiteral("Max pain"), bqNum(member(answer, "max_pain"), 2)}}});
    r.blocks.push_back(lines({BqXYSeries{QStringLiteral("pain"), pts(strikes, pain), false, true}}, QStringLiteral("Pain")));
    return endWithTable(std::move(r), std::move(table), QStringLiteral("max-pain"));
}

// Only the exposure tab passes a rows key, since its request nests the contracts as records under
// "rows"; max pain takes parallel arrays at the top level. The key must stay equal to the field
// name given in the help text.
WorkbenchPage exposure() {
    return {QStringLiteral("Dealer Exposure"),
            QStringLiteral("Dealer gamma, delta, vanna and charm exposure (GEX, DEX, VEX, CEX) from open interest, with call and put "
                           "walls, the gamma flip, a 0DTE block, and per-strike and per-expiry tables. The dealer book is an "
                           "assumption you choose; every answer records it."),
            {tab("gex", QStringLiteral("Exposure"), "v1/gex/exposure",
                 QStringLiteral("spot, and rows: strike, T, r, q, iv, oi, is_call (or right) [, multiplier, style, expiry, "
                                "dealer_pos]. Convention: dealer_long_calls_short_puts (default), customer_long_calls_short_puts, "
                                "dealer_short_all, dealer_long_all, oi_signed."),
                 gexExposureResult, QStringLiteral("rows")),
             tab("mp", QStringLiteral("Max pain"), "v1/gex/max_pain",
                 QStringLiteral("K, oi_call and oi_put per strike: the strike where option holders' total intrinsic value at expiry "
                                "is smallest."),
                 maxPainResult)},
            false};
}

// moduleScreen finds these records by their module slug, so each slug must equal the catalogue's;
// a mismatch would send that module to the plain RoutesPage. The page functions are passed
// uncalled, so no page description is made at registration.
void registerVolModuleScreens(bq::app::ScreenRegistry& r) {
    r.add({.id = bq::app::ids::ivModule,
           .title = QStringLiteral("Implied Volatility Solver"),
           .icon = &BqIcons::sigma,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("iv-solver"),
           .page = workbenchPage(ivSolver)});
    // The title repeats the one returned by the page function, here and in the other records, so a
    // rename has to be made in both places.
    r.add({.id = bq::app::ids::exposureModule,
           .title = QStringLiteral("Dealer Exposure"),
           .icon = &BqIcons::exposure,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("dealer-exposure"),
           .page = workbenchPage(exposure)});
    // The function name, title and slug all differ for this module; the slug is the one matched
    // against the catalogue.
    r.add({.id = bq::app::ids::qviModule,
           .title = QStringLiteral("Implied Variance Index"),
           .icon = &BqIcons::qvi,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("vol-index"),
           .page = workbenchPage(qvi)});
    r.add({.id = bq::app::ids::eventsModule,
           .title = QStringLiteral("Event Move Calculator"),
           .icon = &BqIcons::event,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("event-moves"),
           .page = workbenchPage(events)});
    r.add({.id = bq::app::ids::exerciseModule,
           .title = QStringLiteral("Early-Exercise Monitor"),
           .icon = &BqIcons::exercise,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("early-exercise"),
           .page = workbenchPage(exercise)});
}

}  // namespace bq::console
