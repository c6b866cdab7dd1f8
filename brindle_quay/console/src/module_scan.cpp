/*
 * Turns the answers of the indicator, chain, scanner and replay routes into figures, charts,
 * tables and notes, and declares the three workbench pages that show them. A page's tab names its
 * route and a renderer wrapped by pureRender; the renderers that need the answer alone go through
 * small adapters that drop the request, while indicatorResult also reads the request, where the
 * input series is. Each renderer pushes its blocks in the order they are to appear, then sets the
 * Result's table and name. Where the same table is also shown on the page, shownPart has to run
 * before the table is moved into the Result. The renderers keep no state between calls.
 */
#include <bq_console/module_scan.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <stdexcept>

#include <bq_api/format.h>

#include <bq_console/common.h>
#include <bq_console/module_pickers.h>
#include <bq_console/module_screen.h>
#include <bq_console/module_pages.h>
#include <bq_app/screen_registry.h>
#include <bq_design_system/icons.h>

namespace bq::console {

namespace {

// Accepts only the JSON value true: a 1 or the text "true" counts as false, and so does a missing
// flag.
bool isTrue(const Json& v) { return v.is_boolean() && v.get<bool>(); }

// A "text" member: its value when it is a text, else "".
QString shortOf(const Json& v) { return v.is_string() ? q(shortText(v)) : QString(); }

// These three give renderers of the answer alone the two-argument form that pureRender is used
// with below.
Result chainTable(const Json& answer, const Json&) { return chainIndicatorsResult(answer); }
Result scannerTable(const Json& answer, const Json&) { return scannerResult(answer); }
Result replayTable(const Json& answer, const Json&) { return replayResult(answer); }

// (index, value) points of the finite values of a series.
std::vector<std::pair<double, double>> finitePoints(const std::vector<double>& ys) {
    // A dropped value leaves its index unused, so later points keep their bar: [1, NaN, 3] gives
    // (0, 1) and (2, 3).
    std::vector<std::pair<double, double>> out;
    out.reserve(ys.size());
    for (std::size_t i = 0; i < ys.size(); ++i)
        if (std::isfinite(ys[i])) out.emplace_back(static_cast<double>(i), ys[i]);
    return out;
}

// A NaN stays in the list as an element, so the list keeps one entry per bar and lines up with the
// "bar" column.
Json numberList(const std::vector<double>& v) {
    Json out = Json::array();
    for (double x : v) out.push_back(x);
    return out;
}

}  // namespace

// ---- indicators -----------------------------------------------------------------

Result indicatorResult(const Json& answer, const Json& request) {
    // Finds the input series in the request and the output series in the answer, brings the input
    // to price units, tables them by bar, and then decides whether the input can share the chart
    // with the outputs.
    const Json& a = obj(answer);
    const Json& r = obj(request);
    const Json& inputs = obj(member(r, "inputs"));
    // "close" is preferred, then "price", then the first input of whatever name, so an indicator
    // that takes neither of the two still shows an input.
    const Json* picked = bq_core::findMember(inputs, "close");
    if (!picked) picked = bq_core::findMember(inputs, "price");
    if (!picked && !inputs.empty()) picked = &inputs.begin().value();
    const Json& source = picked ? arr(*picked) : arr(Json());
    // The first element decides the shape: a list of numbers is one instrument, a list of lists is
    // one series per instrument. Outputs are read in the same shape, and in the second case only
    // the first instrument is shown.
    const bool flat = source.empty() || !source[0].is_array();

    std::vector<const Json*> outputs;
    const Json& given = arr(member(a, "outputs"));
    for (std::size_t j = 0; j < given.size(); ++j) {
        const Json& o = given[j];
        // With one instrument the output is the series itself; otherwise the series is one level
        // down, at o[0].
        if (flat) {
            outputs.push_back(&arr(o));
            continue;
        }
        // Reading o[0] needs a list with at least one element, so this stops with a sentence
        // first. The number counts from 0, matching the column names out0, out1.
        if (!o.is_array() || o.empty())
            throw std::runtime_error("Output " + std::to_string(j) + " has no series for the first instrument.");
        outputs.push_back(&arr(o[0]));
    }

    double scale = 1;
    // Inputs are integer ticks unless the request says "prices": true. With a scale of 100, 10125
    // ticks become 101.25, the unit the outputs are compared in. Without a scale, ticks are taken
    // as they are.
    if (!isTrue(member(r, "prices"))) scale = dbl(member(r, "scale")).value_or(1.0);
    const Json& series = flat ? source : arr(source[0]);
    std::vector<double> input;
    input.reserve(series.size());
    // A gap becomes NaN and is not skipped; skipping it would move all later bars one place to the
    // left against the outputs.
    for (const Json& v : series)
        input.push_back((v.is_number() ? v.get<double>() : std::numeric_limits<double>::quiet_NaN()) / scale);

    Json columns = Json::object();
    Json bars = Json::array();
    for (std::size_t i = 0; i < input.size(); ++i) bars.push_back(static_cast<std::int64_t>(i));
    // The order in which the members are set is the order of the columns: bar, input, then the
    // outputs.
    columns["bar"] = bars;
    columns["input"] = numberList(input);
    for (std::size_t j = 0; j < outputs.size(); ++j) columns["out" + std::to_string(j)] = *outputs[j];
    TableBlock table = rowsOf(columns);

    // The starting infinities also settle the case of no finite input: range becomes minus
    // infinity, lo - range plus infinity, and no output can be above that, so near() is false.
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    for (double v : input)
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    const double range = hi - lo;
    // True when an output's finite values lie within one input range beyond the input on either
    // side. For an input from 100 to 110 the limits are 90 and 120: a moving average fits, an
    // oscillator between 30 and 70 does not. Nulls, as in a warm-up, are passed over, and an
    // output with no finite value does not fit.
    auto near = [&](const Json& out) {
        bool any = false;
        double a0 = std::numeric_limits<double>::infinity(), a1 = -std::numeric_limits<double>::infinity();
        for (const Json& v : out) {
            if (!v.is_number()) continue;
            const double x = v.get<double>();
            if (!std::isfinite(x)) continue;
            any = true;
            a0 = std::min(a0, x);
            a1 = std::max(a1, x);
        }
        return any && a0 > lo - range && a1 < hi + range;
    };
    // One output on another scale is enough to keep the input out, since a shared axis would
    // flatten one of the two. With no outputs all_of is true and the input is drawn alone.
    const bool overlay = std::all_of(outputs.begin(), outputs.end(), [&](const Json* o) { return near(*o); });

    const QString name = q(valueText(member(a, "indicator")));
    ChartBlock chart = chartOf({}, name, QStringLiteral("bar"), false);
    // Put in before the outputs, so it is the first series of the chart.
    if (overlay) chart.series.push_back(BqXYSeries{QStringLiteral("input"), finitePoints(input), false, true});
    for (std::size_t j = 0; j < outputs.size(); ++j)
        chart.series.push_back(BqXYSeries{QStringLiteral("out") + QString::number(j), pts(bars, *outputs[j]), false, true});

    Result res;
    res.blocks.push_back(StatsBlock{{{QStringLiteral("Indicator"), name},
                                     {QStringLiteral("Lookback"), q(valueText(member(a, "lookback")))},
                                     {QStringLiteral("Digest"), q(shortText(member(a, "digest")))}}});
    res.blocks.push_back(std::move(chart));
    // Has to come before the next line, which moves the rows out of table.
    res.blocks.push_back(shownPart(table));
    res.table = std::move(table);
    // The name comes from the answer: only a file-name-safe form of it.
    res.name = QStringLiteral("indicator-") + (name.isEmpty() ? QString() : safeFileName(name));
    return res;
}

// Shows the first snapshot as a list of names and values, while the Result's table holds all
// snapshots. With no snapshots the list is empty.
Result chainIndicatorsResult(const Json& answer) {
    const Json& snapshots = arr(member(obj(answer), "snapshots"));
    Result r;
    r.blocks.push_back(kv(snapshots.empty() ? Json::object() : snapshots[0]));
    r.table = recs(snapshots);
    r.name = QStringLiteral("chain-indicators");
    return r;
}

// ---- scanner --------------------------------------------------------------------

Result scannerResult(const Json& answer) {
    const Json& a = obj(answer);
    const Json& given = arr(member(a, "flags"));
    // The rows as given when all are objects (no copy), else with empty ones.
    Json replaced;
    // Points at the answer's own list in the usual case, which can be 100,000 rows long. replaced
    // is declared outside the branch so that it lives as long as the rows reference taken from
    // this pointer.
    const Json* rowsPtr = &given;
    if (!std::all_of(given.begin(), given.end(), [](const Json& e) { return e.is_object(); })) {
        replaced = Json::array();
        // An empty object stands in for an entry that is no object, so the row count stays the
        // same and member() can be used on each row below.
        for (const Json& e : given) replaced.push_back(e.is_object() ? e : Json::object());
        rowsPtr = &replaced;
    }
    const Json& rows = *rowsPtr;
    // One of the three tests is enough to flag a quote; a missing flag reads as not flagged.
    auto flaggedRow = [](const Json& row) {
        return isTrue(member(row, "flag_loo")) || isTrue(member(row, "flag_svi")) || isTrue(member(row, "flag_nb"));
    };
    Json flagged = Json::array();
    for (const Json& row : rows)
        if (flaggedRow(row)) flagged.push_back(row);
    // With nothing flagged, the table falls back to all fitted quotes under another title, so the
    // page still shows what was fitted. The flagged figure then reads 0.
    const bool none = flagged.empty();
    TableBlock main = recs(none ? rows : flagged, {"svi_params"}, std::string(none ? "Fitted quotes" : "Flagged quotes"));

    const Json& fits = obj(member(a, "fits"));
    const Json& arbitrage = arr(member(a, "arbitrage"));
    const Json& reversion = arr(member(a, "k9"));

    // The service's own count is used when it is a number, else the number of rows received.
    const Json& fitted = member(a, "n_fitted");
    StatsBlock figures{{{QStringLiteral("Quotes fitted"),
                         bq_api::bqInt(fitted.is_number() ? fitted : Json(static_cast<std::int64_t>(rows.size())))},
                        {QStringLiteral("Flagged"), bq_api::bqInt(Json(static_cast<std::int64_t>(flagged.size())))},
                        {QStringLiteral("Fits ok"), q(valueText(member(fits, "ok")))},
                        {QStringLiteral("Fits failed"), q(valueText(member(fits, "failed")))},
                        {QStringLiteral("Arbitrage entries"), QString::number(arbitrage.size())},
                        {QStringLiteral("Result"), shortOf(member(a, "result_sha256"))}}};

    Result r;
    r.blocks.push_back(std::move(figures));
    if (!rows.empty()) {
        // The chart shows one smile only, that of the snapshot the first row belongs to. Rows
        // without a "snap" compare as null, so if no row names one, they all belong to the same
        // smile.
        const Json& first = member(rows[0], "snap");
        BqXYSeries mid{QStringLiteral("mid IV"), {}, false, false};
        BqXYSeries fit{QStringLiteral("SVI fit (leave one out)"), {}, false, true};
        for (const Json& row : rows) {
            if (member(row, "snap") != first) continue;
            const Json& k = member(row, "k");
            // Without a numeric k there is no place on the axis, so the row is left out of both
            // series. The row stays in the table.
            if (!k.is_number()) continue;
            const Json& iv = member(row, "iv");
            if (iv.is_number()) mid.points.emplace_back(k.get<double>(), iv.get<double>());
            const Json& loo = member(row, "loo_iv");
            // Prefers the vol fitted without the quote itself and falls back to the full fit when
            // that is null. The two series are filled independently, so a row may give a point to
            // one of them and not to the other.
            const Json& model = loo.is_null() ? member(row, "svi_iv") : loo;
            if (model.is_number()) fit.points.emplace_back(k.get<double>(), model.get<double>());
        }
        // The rows come in the answer's order, which need not run by k; sorting puts the fit's
        // points from left to right. A stable sort keeps quotes with the same k, such as a call
        // and a put at one strike, in row order.
        std::stable_sort(fit.points.begin(), fit.points.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        r.blocks.push_back(
            chartOf({std::move(mid), std::move(fit)}, QStringLiteral("First snapshot smile"), QStringLiteral("ln(K/F)"), true));
    }
    // An empty list gets a note in place of an empty table, so the reader learns what the
    // measurement needs.
    if (reversion.empty())
        r.blocks.push_back(NoteBlock{QStringLiteral("Reversion (K9) needs two or more snapshots of the same contracts."), BqTone::neutral});
    else
        r.blocks.push_back(recs(reversion, {}, std::string("Reversion (K9)")));
    // Taken before main is moved into the Result two lines down. The Result's table is the same
    // selection, so it holds only flagged quotes when there are some.
    r.blocks.push_back(shownPart(main));
    if (!arbitrage.empty()) r.blocks.push_back(recs(arbitrage, {}, std::string("Static arbitrage")));
    r.table = std::move(main);
    r.name = QStringLiteral("scanner-flags");
    return r;
}

// ---- replay ---------------------------------------------------------------------

std::optional<QString> bucketLabel(const std::vector<QString>& buckets, double x) {
    // Without this test a NaN would pass the whole check below, as each comparison with it is
    // false, and would then be cast to an index, which is undefined.
    if (!std::isfinite(x)) return std::nullopt;
    const double n = std::round(x);
    // Labels only positions that are practically whole numbers. With seven buckets, 2.0 gives the
    // third name; 2.5 rounds to 3 but is 0.5 away, so it gets none; 7.0 is past the end.
    if (n < 0 || n >= static_cast<double>(buckets.size()) || std::abs(x - n) > 0.01) return std::nullopt;
    return buckets[static_cast<std::size_t>(n)];
}

// Builds the page from four separate parts of the answer: the attribution totals, the position
// records, the summary per strategy and the P/L per position. A part that is missing leaves its
// own block empty or out and does not stop the others.
Result replayResult(const Json& answer) {
    const Json& a = obj(answer);
    const Json& attribution = obj(member(a, "attribution"));
    const Json& totals = obj(member(attribution, "totals"));
    std::vector<QString> buckets;
    // The answer's own list sets both the names and their order in the chart and the totals table;
    // the seven fixed names are used only when it gives no list.
    if (const Json& given = member(attribution, "buckets"); given.is_array()) {
        for (const Json& b : given) buckets.push_back(q(valueText(b)));
    } else {
        for (const char* b : {"delta", "gamma", "theta", "vega", "vanna", "charm", "residual"}) buckets.push_back(QString::fromLatin1(b));
    }

    // The position records, and the fields not null in at least one.
    static const std::vector<std::string> kFields = {"id",  "strategy", "status", "underlying", "expiry", "qty",
                                                     "opened", "closed", "entry_price", "realized_pnl", "exit_reason"};
    const Json& given = arr(member(a, "positions"));
    std::vector<Json> positions;
    positions.reserve(given.size());
    // One mark per field, set as soon as one record has a value there. The table's columns are
    // chosen from it after the loop.
    std::vector<bool> filled(kFields.size(), false);
    for (const Json& e : given) {
        const Json& p = obj(e);
        // The opening time is read from "opened_ts" and, if that member is not there, from "ts".
        const Json* opened = bq_core::findMember(p, "opened_ts");
        if (!opened) opened = bq_core::findMember(p, "ts");
        // Matched to kFields by index, so the two lists must have the same length and order; a
        // field added to one needs its counterpart at the same place in the other.
        const Json* values[] = {bq_core::findMember(p, "id"),          bq_core::findMember(p, "strategy"),
                                bq_core::findMember(p, "status"),      bq_core::findMember(p, "underlying"),
                                bq_core::findMember(p, "expiry"),      bq_core::findMember(p, "qty"),
                                opened,                                bq_core::findMember(p, "closed_ts"),
                                bq_core::findMember(p, "entry_price"), bq_core::findMember(p, "realized_pnl"),
                                bq_core::findMember(p, "exit_reason")};
        Json record = Json::object();
        for (std::size_t f = 0; f < kFields.size(); ++f) {
            // An absent member is stored as null, so all records have the same fields.
            record[kFields[f]] = values[f] ? *values[f] : Json();
            if (values[f] && !values[f]->is_null()) filled[f] = true;
        }
        positions.push_back(std::move(record));
    }

    Json summaryRows = Json::array();
    const Json& summary = obj(member(a, "summary"));
    for (auto it = summary.begin(); it != summary.end(); ++it) {
        // The summary mixes objects, one per strategy, with plain members such as "quote_rows",
        // which goes into the figures below. Only the objects become rows.
        if (!it.value().is_object()) continue;
        Json row = Json::object();
        row["strategy"] = it.key();
        for (auto m = it.value().begin(); m != it.value().end(); ++m) {
            // Members whose name starts with an underscore are left out of the table.
            if (!m.key().empty() && m.key()[0] == '_') continue;
            const Json& v = m.value();
            // A nested object or list is kept as compact JSON text so that it fits in one cell.
            row[m.key()] = v.is_object() || v.is_array() ? Json(bq_core::writeJson(v)) : v;
        }
        summaryRows.push_back(std::move(row));
    }

    const Json& perPosition = arr(member(a, "per_position"));
    const Json& data = obj(member(a, "data"));
    StatsBlock figures{{{QStringLiteral("Positions"), bq_api::bqInt(Json(static_cast<std::int64_t>(positions.size())))},
                        {QStringLiteral("Realised P/L"), bq_api::bqNum(member(totals, "realized_pnl"), 2)},
                        {QStringLiteral("Spread cost"), bq_api::bqNum(member(totals, "spread_cost"), 2)},
                        {QStringLiteral("Commission"), bq_api::bqNum(member(totals, "commission"), 2)},
                        {QStringLiteral("Quote rows"), bq_api::bqInt(member(summary, "quote_rows"))},
                        {QStringLiteral("Data"), q(valueText(member(data, "source")))},
                        {QStringLiteral("Result"), shortOf(member(a, "result_sha256"))}}};

    BqXYSeries byBucket{QStringLiteral("P/L"), {}, true, true};
    // The bucket's index is its place on the axis, which bucketLabel turns back into a name. A
    // total that is missing is drawn as 0.
    for (std::size_t i = 0; i < buckets.size(); ++i)
        byBucket.points.emplace_back(static_cast<double>(i), dbl(member(totals, buckets[i].toStdString().c_str())).value_or(0.0));
    ChartBlock bucketChart;
    bucketChart.series = {std::move(byBucket)};
    bucketChart.title = QStringLiteral("P/L by sensitivity");
    // The formatter is called after this function has returned, so it holds its own copy of the
    // names; a reference would dangle.
    bucketChart.xFormat = [buckets](double x) { return bucketLabel(buckets, x); };
    bucketChart.percent = false;
    bucketChart.height = 200;

    BqXYSeries cumulative{QStringLiteral("P/L"), {}, true, true};
    cumulative.points.reserve(perPosition.size());
    double sum = 0;
    // Points are numbered from 1. A position without a realised P/L adds 0, so 10, missing, -4
    // gives (1, 10), (2, 10), (3, 6) and the count stays in step with the list.
    for (std::size_t i = 0; i < perPosition.size(); ++i) {
        sum += dbl(member(obj(perPosition[i]), "realized_pnl")).value_or(0.0);
        cumulative.points.emplace_back(static_cast<double>(i + 1), sum);
    }
    ChartBlock cumulativeChart;
    cumulativeChart.series = {std::move(cumulative)};
    cumulativeChart.title = QStringLiteral("Cumulative P/L");
    cumulativeChart.xLabel = QStringLiteral("position");
    cumulativeChart.percent = false;
    cumulativeChart.height = 200;

    TableBlock totalsTable;
    totalsTable.columns = {"bucket", "pnl"};
    totalsTable.title = "Attribution totals";
    totalsTable.limit = 500;
    std::vector<std::string> totalNames;
    for (const QString& b : buckets) totalNames.push_back(b.toStdString());
    // These four are not sensitivities, so they are left out of the bucket chart and follow the
    // buckets in the table.
    for (const char* extra : {"spread_cost", "commission", "hedge", "realized_pnl"}) totalNames.emplace_back(extra);
    for (const std::string& n : totalNames) {
        Json row = Json::object();
        row["bucket"] = n;
        // Unlike in the chart, a missing total stays null here, which tells it apart from a total
        // of zero.
        const Json* v = bq_core::findMember(totals, n);
        row["pnl"] = v ? *v : Json();
        totalsTable.rows.push_back(std::move(row));
    }

    Result r;
    r.blocks.push_back(std::move(figures));
    r.blocks.push_back(std::move(bucketChart));
    r.blocks.push_back(std::move(cumulativeChart));
    r.blocks.push_back(std::move(totalsTable));
    if (!summaryRows.empty()) r.blocks.push_back(recs(summaryRows, {}, std::string("Summary")));
    if (!positions.empty()) {
        TableBlock table;
        // Leaves out a field that is null in all positions, such as the closing time when nothing
        // was closed. The records still hold it, but it gets no column.
        for (std::size_t f = 0; f < kFields.size(); ++f)
            if (filled[f]) table.columns.push_back(kFields[f]);
        // Empties positions, which is why its size went into the figures earlier.
        table.rows = std::move(positions);
        table.title = "Positions";
        table.limit = 500;
        r.blocks.push_back(std::move(table));
    } else {
        r.blocks.push_back(NoteBlock{QStringLiteral("No trades: the strategy found no entry in these quotes."), BqTone::neutral});
    }
    const Json& warnings = arr(member(a, "warnings"));
    if (!warnings.empty()) {
        QStringList lines;
        // At most the first 20 warnings are shown, one to a line, so that a long list does not
        // fill the page. One that is not a text is written as JSON.
        for (std::size_t i = 0; i < std::min<std::size_t>(20, warnings.size()); ++i)
            lines << (warnings[i].is_string() ? q(warnings[i].get<std::string>()) : q(bq_core::writeJson(warnings[i])));
        r.blocks.push_back(NoteBlock{lines.join(QLatin1Char('\n')), BqTone::warn});
    }
    // The Result's table is the attribution per position, not the position records shown above;
    // the name matches that.
    r.table = recs(perPosition);
    r.name = QStringLiteral("replay-attribution");
    return r;
}

// ---- the pages ------------------------------------------------------------------

WorkbenchPage indicators() {
    // C++20 requires the named members in the order BenchTab declares them, so a new one has to go
    // in its proper place; members left out keep their defaults. The help text names "inputs",
    // "prices" and "scale", which indicatorResult reads back from the request, so a change to one
    // of these names has to be made in both places.
    return {QStringLiteral("Indicators"),
            QStringLiteral("Trading indicators on integer price ticks: exact rolling sums, so values never drift and are the "
                           "same on every machine, batch or streaming. Plus option-chain indicators per snapshot."),
            {BenchTab{.id = QStringLiteral("compute"),
                      .label = QStringLiteral("Price indicators"),
                      .route = QStringLiteral("v1/indicators/compute"),
                      .help = QStringLiteral("indicator (sma, ema, wma, bbands, rsi, macd, stoch, atr, adx, keltner, donchian, "
                                             "obv, vwap, ...), inputs {close, high, low, volume} in integer ticks (or "
                                             "\"prices\": true with \"scale\"), params."),
                      .rowsKey = QStringLiteral("inputs"),
                      .certificate = false,
                      .render = pureRender(indicatorResult),
                      .extra = indicatorPickerExtra},
             BenchTab{.id = QStringLiteral("chain"),
                      .label = QStringLiteral("Chain indicators"),
                      .route = QStringLiteral("v1/indicators/chain"),
                      .help = QStringLiteral("snapshots [{S, r, q, contracts: [[K, T, is_call, mid, oi, volume], ...]}]: ATM "
                                             "vol, skew and butterfly at 30 days, term slope, expected move, put/call "
                                             "ratios, gamma exposure."),
                      .certificate = false,
                      .render = pureRender(chainTable)}},
            false};
}

// A single tab whose renderer needs nothing from the request: the fitted quotes come back in the
// answer's "flags" list, flagged or not.
WorkbenchPage scanner() {
    return {QStringLiteral("Rich/Cheap Scanner"),
            QStringLiteral("Arbitrage-free smiles fitted to your quotes, the quotes that sit off them by more than a "
                           "half-spread, whether they revert at the next snapshot, and a static-arbitrage log. Measurement "
                           "only: nothing here sends an order."),
            {BenchTab{.id = QStringLiteral("scan"),
                      .label = QStringLiteral("Scan"),
                      .route = QStringLiteral("v1/scanner/scan"),
                      .help = QStringLiteral("quotes: columns ts (ns UTC), snap, underlying, expiry (YYYYMMDD), right, "
                                             "strike, bid, ask, contract, spot. Up to 100,000 rows here; larger files run "
                                             "as a batch job (Strategy Replay page, or Data connections with module "
                                             "scanner)."),
                      .rowsKey = QStringLiteral("quotes"),
                      .certificate = false,
                      .render = pureRender(scannerTable)}},
            false};
}

// The strategy select above the editor writes the chosen strategy into the request text, so the
// request sent is the one the editor shows. Quotes are one of two sources; a request may name a
// synthetic history instead.
WorkbenchPage replay() {
    return {QStringLiteral("Strategy Replay"),
            QStringLiteral("Replay a built-in strategy over your own captured quotes or over Brindle Quay's synthetic "
                           "history, with the engine's \u03C3 and sensitivities, and see the P/L attribution for every "
                           "position. Never sends an order."),
            {BenchTab{.id = QStringLiteral("run"),
                      .label = QStringLiteral("Replay"),
                      .route = QStringLiteral("v1/replay/run"),
                      .help = QStringLiteral("strategy {name, params} (a built-in), and quotes (your columns: ts, snap, "
                                             "underlying, expiry, right, strike, bid, ask, contract, spot) or synthetic "
                                             "{sym, days, seed}; fill {kind: natural | mid | given}; settlement "
                                             "{underlying: value}."),
                      .rowsKey = QStringLiteral("quotes"),
                      .certificate = false,
                      .render = pureRender(replayTable),
                      .extra = strategyPickerExtra}},
            false};
}

// Adds one screen for each of the three pages, passing the page functions uncalled. The chain
// indicators have no screen of their own, being the second tab of the indicators page.
void registerScanModuleScreens(bq::app::ScreenRegistry& r) {
    r.add({.id = bq::app::ids::indicatorsModule,
           .title = QStringLiteral("Indicators"),
           .icon = &BqIcons::indicators,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("indicators"),
           .page = workbenchPage(indicators)});
    r.add({.id = bq::app::ids::scannerModule,
           .title = QStringLiteral("Rich/Cheap Scanner"),
           .icon = &BqIcons::scanner,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("scanner"),
           .page = workbenchPage(scanner)});
    r.add({.id = bq::app::ids::replayModule,
           .title = QStringLiteral("Strategy Replay"),
           .icon = &BqIcons::replay,
           .area = bq::app::ScreenArea::console,
           .module = QStringLiteral("replay"),
           .page = workbenchPage(replay)});
}

}  // namespace bq::console
