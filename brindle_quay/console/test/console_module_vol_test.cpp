// The renderers of the implied volatility, events, exercise, vol index and
// dealer exposure pages, as tables of answers and requests.
#include "console_support.h"

#include <string>

#include <bq_api/format.h>

#include <bq_console/module_vol.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::decodeJson;
using bq_core::Json;

namespace {

// An empty request for renderers whose expected results here come from the answer alone. The
// exercise and implied volatility tests pass a real request instead, because their tables also
// take columns from it.
const Json kNoRequest = Json::object();

}  // namespace

// The input is a fraction, scaled by 100 and shown with two decimals: 0.041237 becomes 4.1237 and
// then "4.12%". An integer counts as a number too. Text is not parsed even when it looks numeric,
// so "0.04" gives an empty string, as null does.
TEST(ConsoleModuleVol, Percent) {
    EXPECT_EQ(_pct(Json(0.041237)), QStringLiteral("4.12%"));
    EXPECT_EQ(_pct(Json(1)), QStringLiteral("100.00%"));
    EXPECT_EQ(_pct(Json("0.04")), QString());
    EXPECT_EQ(_pct(Json()), QString());
}

// Runs one table of answers through eventImpliedResult. The first block is either the four figures
// or a note saying why there is no result, and the second is the field and value table in both
// situations.
TEST(ConsoleModuleVol, ImpliedMove) {
    struct Case {
        const char* answer;
        std::vector<std::pair<QString, QString>> figures;  // empty: a note instead
        QString note;
        std::size_t rows;
    };
    // The row count follows the fields present in "result", not the figures. The first answer has
    // four plain fields plus before.iv, so 5 rows; the second has two fields, so 2 rows beside
    // four figures, of which the non-numeric and absent ones are blank. A null or absent "result"
    // shows "reason", or "No result." when that is missing as well.
    const Case cases[] = {
        {R"({"result": {"implied_move_abs": 0.041237, "straddle_move": 0.04381, "event_var": 0.00170049, "status": "ok",
                        "before": {"iv": 0.15}}})",
         {{"Implied move (abs)", "4.12%"}, {"Straddle move", "4.38%"}, {"Event variance", "0.001700"}, {"Status", "ok"}},
         {},
         5},
        {R"({"result": {"implied_move_abs": "big", "straddle_move": 0.04}})",
         {{"Implied move (abs)", ""}, {"Straddle move", "4.00%"}, {"Event variance", ""}, {"Status", ""}},
         {},
         2},
        {R"({"result": null, "reason": "No expiry after the event."})", {}, QStringLiteral("No expiry after the event."), 0},
        {R"({"reason": "No expiry before the event."})", {}, QStringLiteral("No expiry before the event."), 0},
        {R"({})", {}, QStringLiteral("No result."), 0},
    };
    for (const Case& c : cases) {
        const Result r = eventImpliedResult(decodeJson(c.answer), kNoRequest);
        // Fatal on purpose: blocks[0] and blocks[1] are indexed below, which would be undefined
        // behaviour on a shorter vector.
        ASSERT_EQ(r.blocks.size(), 2u) << c.answer;
        ASSERT_TRUE(std::holds_alternative<TableBlock>(r.blocks[1])) << c.answer;
        // The two columns are expected even when there are no rows, so the table keeps its header
        // beside a note.
        EXPECT_EQ(r.table.columns, (std::vector<std::string>{"field", "value"}));
        EXPECT_EQ(r.table.rows.size(), c.rows) << c.answer;
        EXPECT_EQ(r.name, QStringLiteral("event-move"));
        if (c.figures.empty()) {
            // get_if gives a null pointer when the block is of another kind, so the ASSERT has to
            // come before the pointer is used.
            const NoteBlock* n = std::get_if<NoteBlock>(&r.blocks[0]);
            ASSERT_TRUE(n) << c.answer;
            EXPECT_EQ(n->text, c.note);
            EXPECT_EQ(n->tone, BqTone::warn);
        } else {
            const StatsBlock* s = std::get_if<StatsBlock>(&r.blocks[0]);
            ASSERT_TRUE(s) << c.answer;
            EXPECT_EQ(s->items, c.figures) << c.answer;
        }
    }
    // Nested members become dotted fields.
    const Result r = eventImpliedResult(decodeJson(cases[0].answer), kNoRequest);
    // before.iv is last because "before" closes the answer, so the fields keep the order of the
    // JSON text. Sorted by name, it would have come first.
    EXPECT_EQ(r.table.rows.back()["field"], "before.iv");
}

TEST(ConsoleModuleVol, AtTheMoney) {
    // The lists are read side by side as columns. "straddle" is one entry short of the others, to
    // show what happens to the second row.
    const Result lists = eventAtmResult(decodeJson(R"({"F": [600.2, 601], "iv_atm": [0.2, 0.21], "straddle": [12.1], "status": ["ok", "ok"]})"),
                                        kNoRequest);
    EXPECT_EQ(lists.table.columns, (std::vector<std::string>{"F", "iv_atm", "straddle", "status"}));
    EXPECT_EQ(lists.table.rows.size(), 2u);
    // The short list does not cut the table: two rows remain and the missing straddle is filled
    // with null.
    EXPECT_TRUE(lists.table.rows[1]["straddle"].is_null());
    EXPECT_EQ(lists.blocks.size(), 1u);
    EXPECT_EQ(lists.name, QStringLiteral("event-atm"));
    // Plain values in place of lists do not make a one-row table; both the columns and the rows
    // stay empty.
    const Result scalars = eventAtmResult(decodeJson(R"({"F": 600.2, "iv_atm": 0.2, "straddle": 12.1, "status": "ok"})"), kNoRequest);
    EXPECT_TRUE(scalars.table.columns.empty());
    EXPECT_TRUE(scalars.table.rows.empty());
}

TEST(ConsoleModuleVol, ExerciseTables) {
    // Mixes scalars with one list of three strikes. The rate "r" is in the request but in none of
    // the column lists expected below.
    const Json request = decodeJson(R"({"S": 100, "K": [80, 90, 100], "sigma": 0.25, "r": 0.04, "T": 0.4, "is_call": 1})");
    {
        const Result r = exerciseDecisionResult(
            decodeJson(R"({"exercise": [20, 10, 0], "hold": [19.6, 9.7, 3.2], "value": [20, 10, 3.2], "should": [true, false, true]})"),
            request);
        EXPECT_EQ(figure(r, QStringLiteral("Contracts")), QStringLiteral("3"));
        // Counts the true entries of "should": true, false, true gives 2.
        EXPECT_EQ(figure(r, QStringLiteral("Exercise now")), QStringLiteral("2"));
        EXPECT_EQ(r.table.columns, (std::vector<std::string>{"S", "K", "sigma", "T", "is_call", "exercise", "hold", "value", "should"}));
        // The request's single S is repeated for each of the three contracts, so every row can be
        // read by itself.
        EXPECT_EQ(column(r.table, "S"), decodeJson("[100, 100, 100]"));
        EXPECT_EQ(r.blocks.size(), 2u);
        EXPECT_EQ(r.name, QStringLiteral("exercise-decision"));
    }
    // Without "should", or with a "should" that is no list, nobody exercises;
    // entries that are not the value true do not count.
    for (const char* answer : {R"({"exercise": [20, 10, 0]})", R"({"exercise": [20, 10, 0], "should": true})",
                               R"({"exercise": [20, 10, 0], "should": [1, "true", null]})"})
        EXPECT_EQ(figure(exerciseDecisionResult(decodeJson(answer), request), QStringLiteral("Exercise now")), QStringLiteral("0"))
            << answer;
    {
        // The answer's sigma takes the request's sigma column in its place.
        const Result r = exerciseIvResult(decodeJson(R"({"sigma": [0.31, 0.27, 0.25]})"), request);
        // sigma stands between K and T, where the request's column would be, and not at the end
        // with the other answer columns.
        EXPECT_EQ(r.table.columns, (std::vector<std::string>{"S", "K", "sigma", "T", "is_call"}));
        EXPECT_EQ(column(r.table, "sigma"), decodeJson("[0.31, 0.27, 0.25]"));
        EXPECT_EQ(r.name, QStringLiteral("american-iv"));
    }
    {
        // A sigma that is no list: n = 0. Scalar inputs become empty columns,
        // the strikes keep their rows, and no sigma column appears.
        const Result r = exerciseIvResult(decodeJson(R"({"sigma": 0.3})"), request);
        EXPECT_EQ(r.table.columns, (std::vector<std::string>{"S", "K", "T", "is_call"}));
        EXPECT_EQ(r.table.rows.size(), 3u);
        // The three strikes set the number of rows, so the empty S column is filled with null and
        // the request's 100 is not repeated.
        EXPECT_EQ(column(r.table, "S"), decodeJson("[null, null, null]"));
        EXPECT_EQ(column(r.table, "K"), decodeJson("[80, 90, 100]"));
    }
    {
        const Result r = exerciseValueResult(decodeJson(R"({"value": [0.4, 2.1, 6.9], "delta": [-0.1, -0.4, -0.8]})"), request);
        // Answer columns follow the request's inputs, so the last one listed in the answer closes
        // the table.
        EXPECT_EQ(r.table.columns.back(), "delta");
        EXPECT_EQ(r.blocks.size(), 1u);
        EXPECT_EQ(r.name, QStringLiteral("american-value"));
    }
}

TEST(ConsoleModuleVol, VolIndex) {
    struct Case {
        const char* answer;
        QString qvi;
        QString terms;
        std::vector<std::string> columns;
    };
    // The columns are gathered over all the terms in order of first appearance: T and sigma2 from
    // the first, then F, which only the second has. The "strip" lists are left out. An index that
    // is missing or null reads "n/a", and "terms" given as an object instead of a list counts as
    // 0.
    const Case cases[] = {
        {R"({"qvi": 17.5, "terms": [{"T": 0.06, "sigma2": 0.031, "strip": [1, 2]}, {"T": 0.1, "strip": [3], "F": 6025}]})", "17.5000",
         "2", {"T", "sigma2", "F"}},
        {R"({"terms": [{"T": 0.06}]})", "n/a", "1", {"T"}},
        {R"({"qvi": null, "terms": {"T": 1}})", "n/a", "0", {}},
        {R"({})", "n/a", "0", {}},
    };
    for (const Case& c : cases) {
        const Result r = qviStripResult(decodeJson(c.answer), kNoRequest);
        EXPECT_EQ(figure(r, QStringLiteral("QVI")), c.qvi) << c.answer;
        EXPECT_EQ(figure(r, QStringLiteral("Terms")), c.terms) << c.answer;
        EXPECT_EQ(r.table.columns, c.columns) << c.answer;
        EXPECT_EQ(r.name, QStringLiteral("qvi-terms"));
    }
    struct Cm {
        const char* answer;
        QString qvi;
        Json column;
    };
    // A single number makes one row. For a list, the figure shows the first entry, 18.2500, while
    // the table keeps both. An empty list and a missing member both leave the figure blank but
    // differ in the table: no rows for the first, one null row for the second.
    const Cm cms[] = {
        {R"({"qvi": 18.25})", "18.2500", decodeJson("[18.25]")},
        {R"({"qvi": [18.25, 19]})", "18.2500", decodeJson("[18.25, 19]")},
        {R"({"qvi": []})", "", Json::array()},
        {R"({})", "", decodeJson("[null]")},
    };
    for (const Cm& c : cms) {
        const Result r = qviConstantMaturityResult(decodeJson(c.answer), kNoRequest);
        EXPECT_EQ(figure(r, QStringLiteral("QVI")), c.qvi) << c.answer;
        EXPECT_EQ(r.table.columns, (std::vector<std::string>{"qvi"}));
        EXPECT_EQ(column(r.table, "qvi"), c.column) << c.answer;
        EXPECT_EQ(r.name, QStringLiteral("qvi"));
    }
}

TEST(ConsoleModuleVol, DealerExposure) {
    // Two gaps are deliberate: the last GEX_P is text, and the put wall has no "gex". The checks
    // on the chart's points and on the walls table depend on them.
    const Json full = decodeJson(R"({
        "per_strike": {"strike": [95, 100, 105], "GEX_C": [1, 2, 3], "GEX_P": [-3, -2, "x"], "GEX": [-2, 0, 3]},
        "totals": {"GEX": 1234.56789, "DEX": 98765432.1, "VEX": -0.5, "CEX": 0},
        "flip": {"flip": 100.125},
        "walls": {"call": {"strike": 105, "gex": 3}, "put": {"strike": 95}},
        "convention": "dealer_long_calls_short_puts"})");
    {
        const Result r = gexExposureResult(full, kNoRequest);
        // The std::get calls below rely on this order: figures, chart, walls, by-strike table. A
        // block of another kind would make them throw.
        ASSERT_EQ(r.blocks.size(), 4u);
        const StatsBlock& s = std::get<StatsBlock>(r.blocks[0]);
        // Totals take four decimals, so 1234.56789 becomes 1234.5679, and the flip takes two.
        // 100.125 lies exactly halfway between two results, so "100.13" also fixes that such a tie
        // goes up.
        const std::vector<std::pair<QString, QString>> figures = {{"GEX ($)", "1234.5679"},
                                                                  {"DEX ($)", bq_api::bqNum(Json(98765432.1), 4)},
                                                                  {"VEX ($)", "-0.5000"},
                                                                  {"CEX ($)", "0.0000"},
                                                                  {"Gamma flip", "100.13"},
                                                                  {"Convention", "dealer_long_calls_short_puts"}};
        EXPECT_EQ(s.items, figures);
        // The expected DEX text above is made with bqNum itself, so this separate check is what
        // establishes that a total this large is written with an exponent.
        EXPECT_TRUE(s.items[1].second.contains(QLatin1Char('e'))) << s.items[1].second.toStdString();
        const ChartBlock& c = std::get<ChartBlock>(r.blocks[1]);
        EXPECT_EQ(c.title, QStringLiteral("Exposure by strike"));
        EXPECT_EQ(c.xLabel, QStringLiteral("strike"));
        EXPECT_FALSE(c.percent);
        ASSERT_EQ(c.series.size(), 3u);
        EXPECT_EQ(c.series[0].label, QStringLiteral("GEX calls"));
        EXPECT_EQ(c.series[1].label, QStringLiteral("GEX puts"));
        EXPECT_EQ(c.series[2].label, QStringLiteral("net GEX"));
        // The put at strike 105 has text for a value, so its point is dropped and the line keeps
        // the other two.
        EXPECT_EQ(c.series[1].points.size(), 2u);
        for (const BqXYSeries& line : c.series) EXPECT_TRUE(line.line && !line.dots);
        const TableBlock& walls = std::get<TableBlock>(r.blocks[2]);
        EXPECT_EQ(walls.title, std::string("Walls"));
        // The nested walls become dotted fields, one row for each value present. With no gex for
        // the put there are three rows, not four.
        EXPECT_EQ(column(walls, "field"), decodeJson(R"(["call.strike", "call.gex", "put.strike"])"));
        const TableBlock& byStrike = std::get<TableBlock>(r.blocks[3]);
        EXPECT_EQ(byStrike.title, std::string("By strike"));
        EXPECT_EQ(r.table.columns, (std::vector<std::string>{"strike", "GEX_C", "GEX_P", "GEX"}));
        EXPECT_EQ(r.name, QStringLiteral("dealer-exposure-by-strike"));
    }
    // No strike list, or an empty one: no chart, the by-strike table still
    // exported. No flip: an empty (hidden) figure.
    for (const char* strikes : {R"({"GEX": [1, 2]})", R"({"strike": [], "GEX": [1, 2]})", R"({"strike": 100, "GEX": [1, 2]})"}) {
        // A fresh copy in each round, so that erasing "flip" and replacing "per_strike" leaves the
        // full answer intact for the next one.
        Json answer = full;
        answer["per_strike"] = decodeJson(strikes);
        answer.erase("flip");
        const Result r = gexExposureResult(answer, kNoRequest);
        EXPECT_TRUE(blocksOf<ChartBlock>(r).empty()) << strikes;
        // One fewer than the four blocks of the full answer, since only the chart drops out.
        EXPECT_EQ(r.blocks.size(), 3u);
        // The two GEX values set the row count, whether the strikes are missing, empty or a single
        // number.
        EXPECT_EQ(r.table.rows.size(), 2u) << strikes;
        EXPECT_EQ(figure(r, QStringLiteral("Gamma flip")), QString());
    }
    // An answer with no members at all must still give a result, with blank figures.
    const Result nothing = gexExposureResult(Json::object(), kNoRequest);
    EXPECT_EQ(figure(nothing, QStringLiteral("GEX ($)")), QString());
    EXPECT_EQ(figure(nothing, QStringLiteral("Convention")), QString());
}

TEST(ConsoleModuleVol, MaxPain) {
    // There are four strikes but only three pains, so the chart and the table treat the last
    // strike differently.
    const Result r = maxPainResult(decodeJson(R"({"K": [90, 95, 100, 105], "pain": [30, 10, 20], "max_pain": 95})"), kNoRequest);
    EXPECT_EQ(figure(r, QStringLiteral("Max pain")), QStringLiteral("95.00"));
    ASSERT_EQ(r.blocks.size(), 3u);
    const ChartBlock& c = std::get<ChartBlock>(r.blocks[1]);
    EXPECT_EQ(c.title, QStringLiteral("Pain"));
    ASSERT_EQ(c.series.size(), 1u);
    EXPECT_EQ(c.series[0].label, QStringLiteral("pain"));
    // A point needs both its strike and its pain, so 105 is not drawn, although the table keeps it
    // as a row with a null pain.
    EXPECT_EQ(c.series[0].points.size(), 3u);
    EXPECT_EQ(r.table.rows.size(), 4u);
    EXPECT_TRUE(r.table.rows[3]["pain"].is_null());
    EXPECT_EQ(r.name, QStringLiteral("max-pain"));
    // The chart is always there, empty without lists.
    const Result empty = maxPainResult(Json::object(), kNoRequest);
    // The series exists even without points, so reading series[0] is valid here. The exposure
    // result, by contrast, leaves its chart out when there are no strikes.
    ASSERT_EQ(blocksOf<ChartBlock>(empty).size(), 1u);
    EXPECT_TRUE(blocksOf<ChartBlock>(empty).front()->series[0].points.empty());
    EXPECT_TRUE(empty.table.columns.empty());
}

TEST(ConsoleModuleVol, ImpliedVolatilityTabs) {
    // Holds both F and S, so the column lists below show which of the two each tab picks.
    const Json request = decodeJson(R"({"price": [1.2, 0.4], "F": 100, "K": [95, 105], "T": 0.25, "is_call": [0, 1], "S": 100})");
    const Result fwd = ivForwardResult(decodeJson(R"({"sigma": [0.21, null]})"), request);
    // sigma leads here, ahead of the inputs, unlike in the exercise tables. The forward tab takes
    // F and leaves S out.
    EXPECT_EQ(fwd.table.columns, (std::vector<std::string>{"sigma", "price", "F", "K", "T", "is_call"}));
    // A null sigma is an unsolved row: it counts in the total of 2 but not among the solved.
    EXPECT_EQ(figure(fwd, QStringLiteral("Solved")), QStringLiteral("1 of 2"));
    EXPECT_EQ(fwd.name, QStringLiteral("iv-forward"));
    const Result spot = ivSpotResult(decodeJson(R"({"sigma": [0.21, 0.2]})"), request);
    // The same layout with S in the place of F.
    EXPECT_EQ(spot.table.columns, (std::vector<std::string>{"sigma", "price", "S", "K", "T", "is_call"}));
    EXPECT_EQ(spot.name, QStringLiteral("iv-spot"));
}
