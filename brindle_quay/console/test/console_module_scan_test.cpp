// The indicators, scanner and replay renderers on the answers' edge cases,
// and the pages' runs against the hosted stand-in.
#include "console_support.h"

#include <cmath>

#include <bq_api/sample_request.h>

#include <bq_console/module_scan.h>
#include <bq_console/workbench.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::decodeJson;
using bq_core::Json;

namespace {

using Points = std::vector<std::pair<double, double>>;

// Lists the labels in series order, so a comparison checks which series are drawn and their order
// too.
std::vector<QString> seriesNames(const ChartBlock& c) {
    std::vector<QString> out;
    for (const BqXYSeries& s : c.series) out.push_back(s.label);
    return out;
}

// Each value is computed from its index, so rounding errors do not add up along the list. A step
// of 0 gives a constant list.
Json ramp(int n, double from, double step) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) out.push_back(from + step * i);
    return out;
}

// Each text is decoded as JSON of any kind, so a case can slip a number or a string in among the
// records.
Json rows(std::initializer_list<const char*> texts) {
    Json out = Json::array();
    for (const char* t : texts) out.push_back(decodeJson(t));
    return out;
}

}  // namespace

// ---- indicators ----------------------------------------------------------------

TEST(ConsoleModuleScan, IndicatorSeriesOnAndOffThePriceScale) {
    const Json example = bq_api::sampleRequest("v1/indicators/compute");
    // Bands around the example's prices (about 100): drawn over the input.
    Json closes = example["inputs"]["close"];
    Json mid = Json::array(), up = Json::array(), down = Json::array();
    for (const Json& c : closes) {
        mid.push_back(c.get<double>() / 100);
        up.push_back(c.get<double>() / 100 + 0.5);
        down.push_back(c.get<double>() / 100 - 0.5);
    }
    struct Case {
        const char* name;
        Json request;
        Json answer;
        std::vector<QString> series;
    };
    // Whether outputs share the chart with the input depends on their values. In the rsi case
    // prices of 100 to 105 meet an output that starts at 0, so the output is drawn alone. The
    // order of the expected labels is checked too.
    const std::vector<Case> cases = {
        {"bbands", example, Json{{"indicator", "bbands"}, {"outputs", {up, mid, down}}},
         {QStringLiteral("input"), QStringLiteral("out0"), QStringLiteral("out1"), QStringLiteral("out2")}},
        // RSI from 0 to 100 over prices 100 to 105 leaves the band.
        {"rsi", Json{{"inputs", {{"close", ramp(6, 10000, 100)}}}, {"scale", 100}},
         Json{{"indicator", "rsi"}, {"outputs", {ramp(6, 0, 20)}}}, {QStringLiteral("out0")}},
        // A constant input: range 0, the strict bounds fail.
        {"constant", Json{{"inputs", {{"close", {5, 5, 5}}}}}, Json{{"outputs", {{5, 5, 5}}}}, {QStringLiteral("out0")}},
        // No outputs: the input alone.
        {"no outputs", Json{{"inputs", {{"close", {1, 2, 3}}}}}, Json::object(), {QStringLiteral("input")}},
    };
    for (const Case& c : cases) {
        const Result r = indicatorResult(c.answer, c.request);
        const auto charts = blocksOf<ChartBlock>(r);
        // One chart in each case: an output off the price scale takes the input's place and does
        // not open a second chart.
        ASSERT_EQ(charts.size(), 1u) << c.name;
        EXPECT_EQ(seriesNames(*charts[0]), c.series) << c.name;
        for (const BqXYSeries& s : charts[0]->series) EXPECT_TRUE(s.line && !s.dots) << c.name;
    }
    const Result bb = indicatorResult(cases[0].answer, cases[0].request);
    EXPECT_EQ(bb.table.columns, (std::vector<std::string>{"bar", "input", "out0", "out1", "out2"}));
    EXPECT_EQ(bb.table.rows.size(), 300u);
    // The input column holds the scaled price, not the raw number of the request.
    EXPECT_DOUBLE_EQ(bb.table.rows[0]["input"].get<double>(), closes[0].get<double>() / 100);
    EXPECT_EQ(blocksOf<ChartBlock>(bb)[0]->title, QStringLiteral("bbands"));
    EXPECT_EQ(blocksOf<ChartBlock>(bb)[0]->xLabel, QStringLiteral("bar"));
    EXPECT_EQ(bb.name, QStringLiteral("indicator-bbands"));
}

TEST(ConsoleModuleScan, IndicatorInputs) {
    struct Case {
        const char* name;
        const char* request;
        const char* answer;
        std::vector<double> input;  // the "input" column
        std::vector<std::string> columns;
    };
    // The first two cases show when the scale applies: "prices": true switches the division off,
    // and so does a missing scale. Next comes the choice of input: "price" wins over "high", and
    // "high" over "low". With nested lists the first instrument is shown, for outputs as well. A
    // scalar "close" gives no input values, yet its column remains.
    const std::vector<Case> cases = {
        {"prices undivided", R"({"inputs": {"close": [100, 101]}, "prices": true, "scale": 100})", "{}", {100, 101}, {"bar", "input"}},
        {"ticks without scale", R"({"inputs": {"close": [100, 101]}})", "{}", {100, 101}, {"bar", "input"}},
        {"high first", R"({"inputs": {"high": [300, 400], "low": [1, 2]}, "scale": 100})", "{}", {3, 4}, {"bar", "input"}},
        {"price before others", R"({"inputs": {"high": [1], "price": [7]}})", "{}", {7}, {"bar", "input"}},
        {"two instruments", R"({"inputs": {"close": [[10, 20], [30, 40]]}})", R"({"outputs": [[[1, 2], [3, 4]]]})", {10, 20},
         {"bar", "input", "out0"}},
        {"no list", R"({"inputs": {"close": 5}})", R"({"outputs": [[1, 2]]})", {}, {"bar", "input", "out0"}},
    };
    for (const Case& c : cases) {
        const Result r = indicatorResult(decodeJson(c.answer), decodeJson(c.request));
        EXPECT_EQ(r.table.columns, c.columns) << c.name;
        std::vector<double> input;
        // Null cells are padding where the input is shorter than an output, so skipping them
        // leaves the input values alone. In the case without a list nothing is left.
        for (const Json& row : r.table.rows)
            if (!row["input"].is_null()) input.push_back(row["input"].get<double>());
        EXPECT_EQ(input, c.input) << c.name;
    }
    // Longer outputs than input: in the table, not on the chart.
    const Result longer = indicatorResult(decodeJson(R"({"outputs": [[1, 2, 3]]})"), decodeJson(R"({"inputs": {"close": [1, 2]}})"));
    // The longest list sets the rows. The bar numbers end with the input, so the third row has an
    // output but no bar, and the chart stops after two points.
    EXPECT_EQ(longer.table.rows.size(), 3u);
    EXPECT_TRUE(longer.table.rows[2]["bar"].is_null());
    EXPECT_EQ(blocksOf<ChartBlock>(longer)[0]->series.back().points.size(), 2u);
    // A value that is no number is a NaN cell left out of the chart.
    const Result gap = indicatorResult(Json::object(), decodeJson(R"({"inputs": {"close": [1, "x", 3]}})"));
    // The cell holds a NaN, not a null, from which a double could not be read. The points around
    // it keep their own bar numbers, 0 and 2, so the gap does not shift the series.
    EXPECT_TRUE(std::isnan(gap.table.rows[1]["input"].get<double>()));
    EXPECT_EQ(blocksOf<ChartBlock>(gap)[0]->series[0].points, (Points{{0, 1}, {2, 3}}));
    // Several instruments and an output without a first one: the run fails.
    EXPECT_THROW(indicatorResult(decodeJson(R"({"outputs": [[]]})"), decodeJson(R"({"inputs": {"close": [[1], [2]]}})")),
                 std::runtime_error);
}

TEST(ConsoleModuleScan, IndicatorNamesAndChain) {
    const Result none = indicatorResult(Json::object(), Json::object());
    // With no indicator the name is the bare prefix, while the figure and the chart title are
    // empty.
    EXPECT_EQ(none.name, QStringLiteral("indicator-"));
    EXPECT_EQ(figure(none, QStringLiteral("Indicator")), QString());
    EXPECT_EQ(blocksOf<ChartBlock>(none)[0]->title, QString());
    // A name from the answer never becomes a path.
    EXPECT_EQ(indicatorResult(Json{{"indicator", "../../etc/passwd"}}, Json::object()).name, QStringLiteral("indicator-passwd"));
    // Only the last part of a path survives, and ".." leaves nothing usable, so a fixed word takes
    // its place. In the next case "a/b c" is cut to "b c" and the blank becomes an underscore.
    EXPECT_EQ(indicatorResult(Json{{"indicator", ".."}}, Json::object()).name, QStringLiteral("indicator-download"));
    EXPECT_EQ(indicatorResult(Json{{"indicator", "a/b c"}}, Json::object()).name, QStringLiteral("indicator-b_c"));
    const Result digest = indicatorResult(Json{{"lookback", 19}, {"digest", "0123456789abcdef"}}, Json::object());
    EXPECT_EQ(figure(digest, QStringLiteral("Lookback")), QStringLiteral("19"));
    EXPECT_EQ(figure(digest, QStringLiteral("Digest")), QStringLiteral("0123456789ab\u2026"));

    // The snapshots differ in their keys: "skew" is an object in the first, and "gex" appears in
    // the third alone.
    const Result chain = chainIndicatorsResult(decodeJson(
        R"({"snapshots": [{"atm_vol": 0.2, "skew": {"d30": -0.1}}, {"atm_vol": 0.21}, {"atm_vol": 0.22, "gex": 5}]})"));
    ASSERT_EQ(chain.blocks.size(), 1u);
    const TableBlock* fields = std::get_if<TableBlock>(&chain.blocks[0]);
    ASSERT_TRUE(fields);
    // This block flattens the first snapshot into one row per field, joining nested names with a
    // dot: atm_vol and skew.d30. The "gex" of the third snapshot is not among them.
    ASSERT_EQ(fields->rows.size(), 2u);
    EXPECT_EQ(fields->rows[1]["field"], "skew.d30");
    EXPECT_EQ(chain.table.rows.size(), 3u);
    // The main table gathers its columns across all snapshots in the order they first appear, and
    // keeps "skew" as one column.
    EXPECT_EQ(chain.table.columns, (std::vector<std::string>{"atm_vol", "skew", "gex"}));
    EXPECT_EQ(chain.name, QStringLiteral("chain-indicators"));
    EXPECT_TRUE(chainIndicatorsResult(Json::object()).table.rows.empty());
}

// ---- scanner -------------------------------------------------------------------

TEST(ConsoleModuleScan, ScannerFlagsAndSmile) {
    // Three quotes of snapshot 1, one of snapshot 2 and a bare number that is no record. Among the
    // first three, one lacks "loo_iv" but has "svi_iv", and one has a text for its market
    // volatility.
    const Json answer = Json{{"flags", rows({R"({"snap": 1, "k": 0.1, "iv": 0.2, "loo_iv": 0.19, "flag_loo": false, "svi_params": {"a": 1}})",
                                             R"({"snap": 1, "k": -0.1, "iv": 0.25, "loo_iv": null, "svi_iv": 0.21, "flag_nb": true})",
                                             R"({"snap": 1, "k": 0.0, "iv": "x", "loo_iv": 0.2, "flag_svi": 1})",
                                             R"({"snap": 2, "k": 0.05, "iv": 0.3, "loo_iv": 0.3})", R"(7)"})},
                             {"n_fitted", 12345},
                             {"fits", {{"ok", 4}, {"failed", 1}}},
                             {"k9", Json::array()},
                             {"result_sha256", "abcdef0123456789"}};
    const Result r = scannerResult(answer);
    // The answer's own count is shown, grouped by thousands, not the number of entries in "flags".
    EXPECT_EQ(figure(r, QStringLiteral("Quotes fitted")), QStringLiteral("12,345"));
    EXPECT_EQ(figure(r, QStringLiteral("Flagged")), QStringLiteral("1"));
    EXPECT_EQ(figure(r, QStringLiteral("Fits ok")), QStringLiteral("4"));
    EXPECT_EQ(figure(r, QStringLiteral("Fits failed")), QStringLiteral("1"));
    // The answer has no "arbitrage" key, which reads as a count of 0 and not as an empty figure.
    EXPECT_EQ(figure(r, QStringLiteral("Arbitrage entries")), QStringLiteral("0"));
    EXPECT_EQ(figure(r, QStringLiteral("Result")), QStringLiteral("abcdef012345\u2026"));
    // Only the row with "flag_nb": true (a flag of 1 does not count).
    EXPECT_EQ(r.table.title, std::optional<std::string>("Flagged quotes"));
    ASSERT_EQ(r.table.rows.size(), 1u);
    EXPECT_EQ(r.table.rows[0]["k"], -0.1);
    for (const std::string& c : r.table.columns) EXPECT_NE(c, "svi_params");
    // Blocks: figures, smile, reversion note, main table; no arbitrage table.
    ASSERT_EQ(r.blocks.size(), 4u);
    const ChartBlock* smile = std::get_if<ChartBlock>(&r.blocks[1]);
    ASSERT_TRUE(smile);
    EXPECT_EQ(smile->title, QStringLiteral("First snapshot smile"));
    ASSERT_EQ(smile->series.size(), 2u);
    // Market points keep the answer's order. The quote with the text "x" is dropped, and the one
    // at 0.05 belongs to the second snapshot.
    EXPECT_EQ(smile->series[0].points, (Points{{0.1, 0.2}, {-0.1, 0.25}}));
    EXPECT_FALSE(smile->series[0].dots || smile->series[0].line);
    // The model curve is sorted by k, so its line runs from left to right. The quote at -0.1 has a
    // null "loo_iv" and is drawn with its "svi_iv" of 0.21; the others use "loo_iv". The quote
    // without a usable market value still adds its model point.
    EXPECT_EQ(smile->series[1].points, (Points{{-0.1, 0.21}, {0.0, 0.2}, {0.1, 0.19}}));
    EXPECT_TRUE(smile->series[1].line && !smile->series[1].dots);
    const NoteBlock* note = std::get_if<NoteBlock>(&r.blocks[2]);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text, QStringLiteral("Reversion (K9) needs two or more snapshots of the same contracts."));
    EXPECT_EQ(note->tone, BqTone::neutral);
    EXPECT_EQ(r.name, QStringLiteral("scanner-flags"));
}

TEST(ConsoleModuleScan, ScannerWithoutFlags) {
    // Nothing flagged: every row, titled "Fitted quotes"; the count of rows.
    const Result all = scannerResult(Json{{"flags", rows({R"({"snap": 1, "k": 0.1, "flag_loo": false})", R"("x")"})},
                                          {"arbitrage", rows({R"({"kind": "butterfly"})"})},
                                          {"k9", rows({R"({"contract": "C1", "next": 0.1})"})}});
    EXPECT_EQ(all.table.title, std::optional<std::string>("Fitted quotes"));
    // An entry that is no record still takes a row, and with no "n_fitted" the count of rows
    // stands in for it.
    EXPECT_EQ(all.table.rows.size(), 2u);
    EXPECT_EQ(figure(all, QStringLiteral("Quotes fitted")), QStringLiteral("2"));
    EXPECT_EQ(figure(all, QStringLiteral("Flagged")), QStringLiteral("0"));
    EXPECT_EQ(figure(all, QStringLiteral("Arbitrage entries")), QStringLiteral("1"));
    EXPECT_EQ(figure(all, QStringLiteral("Fits ok")), QString());
    // The reversion table takes the place the note had above, and the arbitrage table follows the
    // main table as a fifth block.
    ASSERT_EQ(all.blocks.size(), 5u);
    EXPECT_EQ(std::get<TableBlock>(all.blocks[2]).title, std::optional<std::string>("Reversion (K9)"));
    EXPECT_EQ(std::get<TableBlock>(all.blocks[4]).title, std::optional<std::string>("Static arbitrage"));
    // No "flags" at all: no chart, an empty main table.
    const Result empty = scannerResult(Json::object());
    EXPECT_TRUE(blocksOf<ChartBlock>(empty).empty());
    EXPECT_EQ(figure(empty, QStringLiteral("Quotes fitted")), QStringLiteral("0"));
    EXPECT_TRUE(empty.table.rows.empty());
    EXPECT_EQ(empty.table.title, std::optional<std::string>("Fitted quotes"));
}

// ---- replay --------------------------------------------------------------------

TEST(ConsoleModuleScan, ReplayBucketsAndTotals) {
    // Names two buckets of its own, gives one of them a text, and adds a total, "hedge", that is
    // no bucket.
    const Result two = replayResult(decodeJson(R"({"attribution": {"buckets": ["delta", "vega"],
        "totals": {"delta": 4, "vega": "x", "realized_pnl": 1234.5678, "hedge": "n/a"}}})"));
    const auto charts = blocksOf<ChartBlock>(two);
    ASSERT_EQ(charts.size(), 2u);
    EXPECT_EQ(charts[0]->title, QStringLiteral("P/L by sensitivity"));
    // The text under "vega" is plotted as 0, so each bucket keeps its position on the axis.
    EXPECT_EQ(charts[0]->series[0].points, (Points{{0, 4}, {1, 0}}));
    EXPECT_TRUE(charts[0]->series[0].dots && charts[0]->series[0].line);
    // The axis turns a bucket's position into its name. Values very near a whole number count as
    // that position; between buckets or beyond the last there is no label.
    EXPECT_EQ(charts[0]->xFormat(1.0), QStringLiteral("vega"));
    EXPECT_EQ(charts[0]->xFormat(0.995), QStringLiteral("vega"));
    EXPECT_FALSE(charts[0]->xFormat(0.5));
    EXPECT_FALSE(charts[0]->xFormat(2.0));
    EXPECT_EQ(figure(two, QStringLiteral("Realised P/L")), QStringLiteral("1234.57"));
    EXPECT_EQ(figure(two, QStringLiteral("Spread cost")), QString());
    // The table is looked up by its title, so the check does not depend on its place among the
    // blocks.
    const TableBlock* totals = nullptr;
    for (const TableBlock* t : blocksOf<TableBlock>(two))
        if (t->title == std::optional<std::string>("Attribution totals")) totals = t;
    ASSERT_TRUE(totals);
    std::vector<std::string> names;
    for (const Json& row : totals->rows) names.push_back(row["bucket"].get<std::string>());
    // Buckets come first in their own order, then spread cost and commission, then further totals
    // such as "hedge", and the realized sum last.
    EXPECT_EQ(names, (std::vector<std::string>{"delta", "vega", "spread_cost", "commission", "hedge", "realized_pnl"}));
    // Unlike the chart, the table shows the text as it came; a total that is missing, such as the
    // spread cost, is null.
    EXPECT_EQ(totals->rows[1]["pnl"], "x");
    EXPECT_EQ(totals->rows[4]["pnl"], "n/a");
    EXPECT_TRUE(totals->rows[2]["pnl"].is_null());

    // The seven default buckets.
    const Result seven = replayResult(decodeJson(R"({"attribution": {"totals": {"delta": 12.5, "gamma": -3}}})"));
    EXPECT_EQ(blocksOf<ChartBlock>(seven)[0]->series[0].points,
              (Points{{0, 12.5}, {1, -3}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}));
    // The seventh default bucket sits at position 6: an offset of 0.01 still finds its label,
    // while 5.98 in the next check is too far off.
    EXPECT_EQ(blocksOf<ChartBlock>(seven)[0]->xFormat(6.01), QStringLiteral("residual"));
    EXPECT_FALSE(blocksOf<ChartBlock>(seven)[0]->xFormat(5.98));
    EXPECT_EQ(blocksOf<TableBlock>(seven)[0]->rows.size(), 11u);
}

TEST(ConsoleModuleScan, ReplayBucketLabels) {
    // A value gets the label of the nearest whole position if it lies close enough and the
    // position exists. 1.005 finds "gamma" but 1.02 does not, and -0.004 still counts as position
    // 0. -1 and 2 lie outside the two buckets, and NaN matches none.
    const std::vector<QString> b = {QStringLiteral("delta"), QStringLiteral("gamma")};
    const std::vector<std::pair<double, std::optional<QString>>> cases = {
        {0, QStringLiteral("delta")}, {1.005, QStringLiteral("gamma")}, {0.995, QStringLiteral("gamma")},
        {1.02, std::nullopt},         {-0.004, QStringLiteral("delta")}, {-1, std::nullopt},
        {2, std::nullopt},            {NAN, std::nullopt}};
    for (const auto& [x, label] : cases) EXPECT_EQ(bucketLabel(b, x), label) << x;
}

TEST(ConsoleModuleScan, ReplayPositionsSummaryAndWarnings) {
    // Builds 25 warnings: an object first, then 24 texts whose number equals their index in the
    // list.
    Json warnings = Json::array();
    warnings.push_back(Json{{"code", 7}});
    for (int i = 1; i < 25; ++i) warnings.push_back("warning " + std::to_string(i));
    // The third position is no record but is counted. The third entry of "per_position" has no
    // "realized_pnl".
    const Json answer = {
        {"positions", rows({R"({"id": 1, "strategy": "iron_condor", "ts": 100, "closed_ts": null, "qty": 1})",
                            R"({"id": 2, "opened_ts": 200, "ts": 150, "qty": -1, "extra": 9})", R"("junk")"})},
        {"per_position", rows({R"({"realized_pnl": 10})", R"({"realized_pnl": -4})", R"({"id": 3})", R"({"realized_pnl": 6})"})},
        {"summary", decodeJson(R"({"quote_rows": 5400, "iron_condor": {"trades": 3, "_debug": {"x": 1}, "legs": [1, 2]}})")},
        {"data", {{"source", "synthetic"}}},
        {"warnings", warnings}};
    const Result r = replayResult(answer);
    EXPECT_EQ(figure(r, QStringLiteral("Positions")), QStringLiteral("3"));
    EXPECT_EQ(figure(r, QStringLiteral("Quote rows")), QStringLiteral("5,400"));
    EXPECT_EQ(figure(r, QStringLiteral("Data")), QStringLiteral("synthetic"));
    EXPECT_EQ(figure(r, QStringLiteral("Result")), QString());
    const auto charts = blocksOf<ChartBlock>(r);
    ASSERT_EQ(charts.size(), 2u);
    EXPECT_EQ(charts[1]->title, QStringLiteral("Cumulative P/L"));
    EXPECT_EQ(charts[1]->xLabel, QStringLiteral("position"));
    // A running sum over positions numbered from 1: 10, then 10 - 4 = 6, then 6 again for the
    // entry without a value, then 12.
    EXPECT_EQ(charts[1]->series[0].points, (Points{{1, 10}, {2, 6}, {3, 6}, {4, 12}}));
    // The CSV table is the per-position records.
    EXPECT_EQ(r.table.rows.size(), 4u);
    EXPECT_EQ(r.table.columns, (std::vector<std::string>{"realized_pnl", "id"}));

    const TableBlock *summary = nullptr, *positions = nullptr;
    for (const TableBlock* t : blocksOf<TableBlock>(r)) {
        if (t->title == std::optional<std::string>("Summary")) summary = t;
        if (t->title == std::optional<std::string>("Positions")) positions = t;
    }
    ASSERT_TRUE(summary);
    // Of the two members of "summary", just the object becomes a strategy row; the plain number
    // "quote_rows" is shown as a figure instead.
    ASSERT_EQ(summary->rows.size(), 1u);
    // The member's key fills the "strategy" column, and "_debug" is left out.
    EXPECT_EQ(summary->columns, (std::vector<std::string>{"strategy", "trades", "legs"}));
    EXPECT_EQ(summary->rows[0]["strategy"], "iron_condor");
    // A nested list is written into its cell as compact JSON text.
    EXPECT_EQ(summary->rows[0]["legs"], "[1,2]");
    ASSERT_TRUE(positions);
    // "closed" is null everywhere: no column; "opened" from "ts" without "opened_ts".
    EXPECT_EQ(positions->columns, (std::vector<std::string>{"id", "strategy", "qty", "opened"}));
    // The first record has "ts" alone, so 100 is used. The second has both, and "opened_ts" of 200
    // wins over "ts" of 150.
    EXPECT_EQ(positions->rows[0]["opened"], 100);
    EXPECT_EQ(positions->rows[1]["opened"], 200);
    EXPECT_EQ(positions->limit, 500);

    const auto notes = blocksOf<NoteBlock>(r);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->tone, BqTone::warn);
    const QStringList lines = notes[0]->text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 20);
    EXPECT_EQ(lines[0], QStringLiteral("{\"code\":7}"));
    EXPECT_EQ(lines[19], QStringLiteral("warning 19"));

    // Without positions: the neutral note; the order of the blocks.
    const Result empty = replayResult(Json::object());
    // Even an empty answer gives the figures, both charts and the totals table; the note comes
    // last.
    ASSERT_EQ(empty.blocks.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<StatsBlock>(empty.blocks[0]));
    EXPECT_TRUE(std::holds_alternative<ChartBlock>(empty.blocks[1]));
    EXPECT_TRUE(std::holds_alternative<ChartBlock>(empty.blocks[2]));
    EXPECT_TRUE(std::holds_alternative<TableBlock>(empty.blocks[3]));
    const NoteBlock* none = std::get_if<NoteBlock>(&empty.blocks[4]);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text, QStringLiteral("No trades: the strategy found no entry in these quotes."));
    EXPECT_EQ(none->tone, BqTone::neutral);
    EXPECT_EQ(empty.name, QStringLiteral("replay-attribution"));
}

// ---- the pages against the stand-in ----------------------------------------------

TEST(ConsoleModuleScan, PagesRunTheirExamples) {
    Firm f;
    f.hosted.answer("POST", QStringLiteral("hosted/v1/scanner/scan"), 200,
                    Json{{"flags", rows({R"({"snap": 1, "k": 0.1, "iv": 0.2, "loo_iv": 0.19, "flag_loo": true})"})},
                         {"n_fitted", 1}});
    f.hosted.answer("POST", QStringLiteral("hosted/v1/replay/run"), 200,
                    Json{{"attribution", {{"totals", {{"delta", 1.5}}}}}, {"per_position", rows({R"({"realized_pnl": 2})"})}});
    f.hosted.answer("POST", QStringLiteral("hosted/v1/indicators/compute"), 200,
                    Json{{"indicator", "sma/../x"}, {"outputs", {ramp(300, 100, 0)}}});
    struct Case {
        WorkbenchPage (*page)();
        const char* route;
        QString name;
        QString shown;
    };
    const std::vector<Case> cases = {
        {scanner, "hosted/v1/scanner/scan", QStringLiteral("scanner-flags"), QStringLiteral("Flagged quotes")},
        {replay, "hosted/v1/replay/run", QStringLiteral("replay-attribution"), QStringLiteral("Attribution totals")},
        {indicators, "hosted/v1/indicators/compute", QStringLiteral("indicator-x"), QStringLiteral("sma/../x")},
    };
    for (const Case& c : cases) {
        auto* page = new WorkbenchScreen(*f.ctl, c.page());
        Shown shown(page);
        Bench* bench = page->bench();
        ASSERT_TRUE(bench);
        // The page's own example goes out as the request.
        const std::string route = std::string(c.route).substr(std::string("hosted/").size());
        bench->run();
        // run returns before the answer is in, so the error and the result are read after the
        // bench has stopped running.
        ASSERT_TRUE(waitFor([&] { return !bench->running(); }));
        // The message is built only when the assertion fails, which is when there is an error to
        // read.
        ASSERT_FALSE(bench->error()) << bench->error()->toStdString();
        const auto sent = f.hosted.requestsTo(QString::fromLatin1(c.route));
        // Asserted, because the next line reads the first request. It also shows that one run
        // sends one request.
        ASSERT_EQ(sent.size(), 1) << c.route;
        // Both sides are compared as decoded JSON, so spacing in the body does not matter.
        EXPECT_EQ(decodeJson(sent[0].body), bq_api::sampleRequest(route)) << c.route;
        ASSERT_TRUE(bench->result());
        // For the indicators page the answer's "sma/../x" becomes "indicator-x" in the name, while
        // the panel shows the full text.
        EXPECT_EQ(bench->result()->name, c.name);
        EXPECT_TRUE(showsText(bench->resultPanel(), c.shown)) << c.route;
        bench->exportCsv();
        // The export also finishes later, so the test waits for the recorder to note a saved file.
        ASSERT_TRUE(waitFor([&] { return !f.rec.saved.empty(); }));
        EXPECT_EQ(f.rec.saved.back(), QStringLiteral("brindle-quay-") + c.name + QStringLiteral(".csv"));
        // Emptied for the next page; a name left over would end its wait at once and be checked in
        // place of the new one.
        f.rec.saved.clear();
    }
}
