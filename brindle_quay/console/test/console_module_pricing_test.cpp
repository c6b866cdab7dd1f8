// The renderers of the American pricing and surrogate pages, as tables of
// answers and requests: the intrinsic line, the σ table, the surrogate
// columns and the sentences of the short-list failures.
#include "console_support.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <bq_console/module_pricing.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::decodeJson;
using bq_core::Json;

namespace {

// Drops the x values and keeps the second number of each point in order, so a whole series can be
// compared with a plain list. An empty series gives an empty list.
std::vector<double> ys(const BqXYSeries& s) {
    std::vector<double> out;
    for (const auto& p : s.points) out.push_back(p.second);
    return out;
}

// Takes the renderer as a plain function pointer, so americanValueResult and surrogateIvResult can
// share it. A render that throws nothing yields the marker text, which equals none of the expected
// sentences, so the calling check fails with a readable difference. Exceptions not derived from
// std::exception pass through to the test.
std::string failureOf(Result (*render)(const Json&, const Json&), const Json& answer, const Json& request) {
    try {
        render(answer, request);
    } catch (const std::exception& e) {
        // The text is copied into the returned string before the exception object goes away.
        return e.what();
    }
    return "<no failure>";
}

}  // namespace

// Strikes and prices stay fixed while the flag and the spot vary. A put's intrinsic is the larger
// of K - S and 0, a call's the larger of S - K and 0: with S = 100, strike 115 gives a put 15 and
// strike 85 gives a call 15. The number 1 makes a call; true, the text "1" and a missing flag
// leave a put.
TEST(ConsoleModulePricing, IntrinsicAgainstValue) {
    struct Case {
        const char* name;
        const char* request;
        std::vector<double> intrinsic;
    };
    const char* strikes = R"("K": [85, 90, 95, 100, 105, 110, 115])";
    // The row with lists pairs them by position: strike 105 with spot 120 and flag 1 gives 15,
    // strike 110 with flag 0 gives 0, strike 115 with flag 1 gives 5. In the last row a spot read
    // as 0 leaves every call at 0; puts would show the strikes themselves.
    const Case cases[] = {
        {"puts as 0", R"("S": 100, "is_call": [0, 0, 0, 0, 0, 0, 0])", {0, 0, 0, 0, 5, 10, 15}},
        {"true is no call", R"("S": 100, "is_call": true)", {0, 0, 0, 0, 5, 10, 15}},
        {"a list of true", R"("S": 100, "is_call": [true, true, true, true, true, true, true])", {0, 0, 0, 0, 5, 10, 15}},
        {"the text 1 is no call", R"("S": 100, "is_call": "1")", {0, 0, 0, 0, 5, 10, 15}},
        {"no flag at all", R"("S": 100)", {0, 0, 0, 0, 5, 10, 15}},
        {"a scalar 1 makes calls", R"("S": 100, "is_call": 1)", {15, 10, 5, 0, 0, 0, 0}},
        {"1.0 is a call too", R"("S": 100, "is_call": 1.0)", {15, 10, 5, 0, 0, 0, 0}},
        {"spots and flags per contract", R"("S": [100, 100, 100, 100, 120, 120, 120], "is_call": [1, 0, 1, 0, 1, 0, 1])",
         {15, 0, 5, 0, 15, 0, 5}},
        {"a spot that is no number reads 0", R"("S": "x", "is_call": 1)", {0, 0, 0, 0, 0, 0, 0}},
    };
    // Seven prices for seven strikes. The expected intrinsic numbers do not depend on them.
    const Json answer = decodeJson(R"({"price": [15.2, 10.6, 6.7, 3.9, 6.1, 10.4, 15.1]})");
    for (const Case& c : cases) {
        // The strikes and the case's text are bare members, so the braces and the comma between
        // them are added here. A new case must start with a key and end without a comma.
        const Json request = decodeJson(std::string("{") + strikes + ", " + c.request + "}");
        const Result r = americanValueResult(answer, request);
        const BqXYSeries* intrinsic = seriesOf(r, QStringLiteral("intrinsic"));
        // Asserted, because the lines below read through the pointer.
        ASSERT_TRUE(intrinsic) << c.name;
        // Exact comparison holds here: spots and strikes are whole numbers, and a double keeps
        // their differences exactly.
        EXPECT_EQ(ys(*intrinsic), c.intrinsic) << c.name;
        EXPECT_EQ(intrinsic->points.front().first, 85) << c.name;
        EXPECT_FALSE(intrinsic->dots) << c.name;
        EXPECT_TRUE(intrinsic->line) << c.name;
    }
}

// Follows one priced request through figures, chart and table, then varies one thing at a time: a
// step count, a single strike, and an answer without prices.
TEST(ConsoleModulePricing, ValueFiguresChartAndTable) {
    const Json request = decodeJson(R"({"S": 100, "K": [90, 100, 110], "T": 0.5, "r": 0.05, "q": 0, "sigma": [0.3, 0.25, 0.22],
                                        "is_call": 0, "greeks": true})");
    // Two odd values are planted here. The text among the prices must leave the chart but keep its
    // table row, and the scalar "note" must not become a column beside delta.
    const Json answer = decodeJson(R"({"price": [2.1, "x", 10.4], "greeks": {"delta": [-0.2, -0.5, -0.8], "note": 5}})");
    const Result r = americanValueResult(answer, request);
    // The count is asserted before the blocks are indexed, and the types before std::get, which
    // throws on the wrong one.
    ASSERT_EQ(r.blocks.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<StatsBlock>(r.blocks[0]));
    ASSERT_TRUE(std::holds_alternative<ChartBlock>(r.blocks[1]));
    ASSERT_TRUE(std::holds_alternative<TableBlock>(r.blocks[2]));
    EXPECT_EQ(figure(r, QStringLiteral("Contracts")), QStringLiteral("3"));
    // The request has no "steps", so the figure is a word; with 400 set further down it is the
    // number.
    EXPECT_EQ(figure(r, QStringLiteral("Steps")), QStringLiteral("default"));
    const ChartBlock& chart = std::get<ChartBlock>(r.blocks[1]);
    EXPECT_EQ(chart.title, QStringLiteral("Value against intrinsic"));
    EXPECT_EQ(chart.xLabel, QStringLiteral("strike"));
    EXPECT_FALSE(chart.percent);
    EXPECT_EQ(chart.height, 230);
    const BqXYSeries* value = seriesOf(r, QStringLiteral("value"));
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->dots && value->line);
    // The price that is no number is skipped, not ended on.
    EXPECT_EQ(value->points, (std::vector<std::pair<double, double>>{{90, 2.1}, {110, 10.4}}));
    // Inputs come first, then the price, then the Greeks that are lists. The request's own
    // "greeks" switch is not an input column.
    EXPECT_EQ(r.table.columns, (std::vector<std::string>{"S", "K", "T", "r", "q", "sigma", "is_call", "price", "delta"}));
    EXPECT_EQ(r.table.rows.size(), 3u);
    // The scalar spot is repeated on every row to match the three strikes.
    EXPECT_EQ(column(r.table, "S"), decodeJson("[100, 100, 100]"));
    EXPECT_EQ(r.name, QStringLiteral("american-value"));

    // A copy, since the request without steps is used again below.
    Json withSteps = request;
    withSteps["steps"] = 400;
    EXPECT_EQ(figure(americanValueResult(answer, withSteps), QStringLiteral("Steps")), QStringLiteral("400"));

    // One contract: no chart. No prices: 0 contracts, an empty value series,
    // and the request's lists padded by the table.
    Json one = request;
    one["K"] = 100;
    EXPECT_TRUE(blocksOf<ChartBlock>(americanValueResult(answer, one)).empty());
    const Result empty = americanValueResult(Json::object(), request);
    EXPECT_EQ(figure(empty, QStringLiteral("Contracts")), QStringLiteral("0"));
    ASSERT_TRUE(seriesOf(empty, QStringLiteral("value")));
    EXPECT_TRUE(seriesOf(empty, QStringLiteral("value"))->points.empty());
    // Without "greeks" in the answer the delta column goes, while the price column stays even with
    // no prices to fill it.
    EXPECT_EQ(empty.table.columns, (std::vector<std::string>{"S", "K", "T", "r", "q", "sigma", "is_call", "price"}));
    EXPECT_EQ(empty.table.rows.size(), 3u);
}

// A scalar serves any number of strikes, but a list must cover them all. The contract named is the
// first one left without a value, counted from 1: two spots for three strikes name contract 3, one
// flag names contract 2. An empty list is still a list, so contract 1 is named. The strike "100"
// fails although its text reads as a number.
TEST(ConsoleModulePricing, ValueRenderingFailsOnShortListsWithOneSentence) {
    struct Case {
        const char* request;
        const char* sentence;
    };
    const Case cases[] = {
        {R"({"S": [100, 100], "K": [90, 100, 110], "is_call": 0})",
         "The request's \"S\" list is shorter than \"K\" (2 of 3): contract 3 has no spot."},
        {R"({"S": 100, "K": [90, 100, 110], "is_call": [1]})",
         "The request's \"is_call\" list is shorter than \"K\" (1 of 3): contract 2 has no call flag."},
        {R"({"S": 100, "K": [90, "100", 110], "is_call": 0})", "Strike 2 of the request's \"K\" is not a number."},
        {R"({"S": [], "K": [90], "is_call": 0})", "The request's \"S\" list is shorter than \"K\" (0 of 1): contract 1 has no spot."},
    };
    const Json answer = decodeJson(R"({"price": [12, 5, 1]})");
    for (const Case& c : cases) EXPECT_EQ(failureOf(americanValueResult, answer, decodeJson(c.request)), c.sentence) << c.request;
}

TEST(ConsoleModulePricing, SigmaTable) {
    // Nine quotes with spot and expiry as scalars. "r" and "q" are absent, though the list of
    // inputs below names them.
    const Json request = decodeJson(R"({"price": [1, 2, 3, 4, 5, 6, 7, 8, 9], "S": 100, "K": [80, 85, 90, 95, 100, 105, 110, 115, 120],
                                        "T": 0.5, "is_call": 0})");
    // Gives the names to look for in the request and the order of their columns. A name the
    // request lacks gets no column.
    const std::vector<std::string> inputs = {"price", "S", "K", "T", "r", "q", "is_call"};
    // Seven numbers, a null and a text. The last two are the unsolved quotes, which gives "7 of 9"
    // below.
    const Json nine = decodeJson(R"([0.3, null, 0.26, 0.24, 0.22, "none", 0.21, 0.22, 0.23])");
    {
        // The vega list has two values for nine quotes and still earns a column; the table keeps
        // its nine rows.
        const Result r = _sigmaTable(Json{{"sigma", nine}, {"greeks", {{"vega", Json::array({1, 2})}, {"rho", 3}}}}, request, inputs,
                                     QStringLiteral("american-iv"));
        EXPECT_EQ(figure(r, QStringLiteral("Quotes")), QStringLiteral("9"));
        EXPECT_EQ(figure(r, QStringLiteral("Solved")), QStringLiteral("7 of 9"));
        const BqXYSeries* s = seriesOf(r, QStringLiteral("\u03C3"));
        ASSERT_TRUE(s);
        // Unsolved quotes are left out of the line and the points after them remain, so seven of
        // nine are drawn.
        EXPECT_EQ(s->points.size(), 7u);
        EXPECT_TRUE(s->dots && s->line);
        const ChartBlock* c = blocksOf<ChartBlock>(r).front();
        EXPECT_EQ(c->title, QStringLiteral("\u03C3 by strike"));
        EXPECT_TRUE(c->percent);
        EXPECT_EQ(r.table.rows.size(), 9u);
        // The scalar Greek gets no column; r and q are not in the request.
        EXPECT_EQ(r.table.columns, (std::vector<std::string>{"sigma", "price", "S", "K", "T", "is_call", "vega"}));
        // The table keeps what the chart drops: a null stays null and the text "none" is shown as
        // it came.
        EXPECT_TRUE(r.table.rows[1]["sigma"].is_null());
        EXPECT_EQ(r.table.rows[5]["sigma"], "none");
        EXPECT_EQ(r.name, QStringLiteral("american-iv"));
    }
    struct Case {
        const char* name;
        const char* answer;
        std::size_t quotes;
    };
    // The search runs from "sigma" to "iv" to "result". A null counts as absent and lets the next
    // key be tried, but a scalar "sigma" ends the search with 0 quotes, even though "iv" holds a
    // list of two.
    const Case cases[] = {
        {"iv when no sigma", R"({"iv": [0.2, 0.3]})", 2},
        {"result when neither", R"({"result": [0.2, 0.3, 0.4]})", 3},
        {"a null sigma falls through", R"({"sigma": null, "result": [0.2]})", 1},
        {"a sigma that is no list decides", R"({"sigma": 0.2, "iv": [0.2, 0.3]})", 0},
        {"nothing", R"({})", 0},
    };
    for (const Case& c : cases) {
        const Result r = _sigmaTable(decodeJson(c.answer), request, inputs, QStringLiteral("x"));
        EXPECT_EQ(figure(r, QStringLiteral("Quotes")), QString::number(c.quotes)) << c.name;
        // The request's nine strikes set the least number of rows, and a shorter σ list is padded.
        // With two solved values the column still has nine cells, and so it has with none.
        EXPECT_EQ(column(r.table, "sigma").size(), std::max<std::size_t>(c.quotes, 9)) << c.name;
        // The σ column must exist even when the answer holds no σ at all.
        EXPECT_NE(std::find(r.table.columns.begin(), r.table.columns.end(), "sigma"), r.table.columns.end()) << c.name;
    }
    // The chart follows the request's K: a list (even empty) gives one, a scalar none.
    Json scalarK = request;
    scalarK["K"] = 100;
    EXPECT_TRUE(blocksOf<ChartBlock>(_sigmaTable(Json{{"sigma", nine}}, scalarK, inputs, QStringLiteral("x"))).empty());
    Json emptyK = request;
    emptyK["K"] = Json::array();
    EXPECT_EQ(blocksOf<ChartBlock>(_sigmaTable(Json{{"sigma", nine}}, emptyK, inputs, QStringLiteral("x"))).size(), 1u);
    // The total counts the answer's σ values, not the request's nine quotes, so an empty answer
    // reads "0 of 0".
    EXPECT_EQ(figure(_sigmaTable(Json::object(), request, inputs, QStringLiteral("x")), QStringLiteral("Solved")),
              QStringLiteral("0 of 0"));
}

TEST(ConsoleModulePricing, SurrogatePrices) {
    Json prices = Json::array();
    for (int i = 0; i < 32; ++i) prices.push_back(0.01 * i);
    const std::string digest(64, 'a');
    // The same list serves as price and as delta, so both columns have a value for each of the 32
    // rows.
    const Json answer = Json{{"model", "american_put"}, {"price", prices}, {"greeks", {{"delta", prices}}}, {"weights_sha256", digest}};
    {
        Json m = Json::array();
        for (int i = 0; i < 32; ++i) m.push_back(0.8 + 0.01 * i);
        // Covers four kinds of input at once: a list, a scalar, a scalar whose name collides with
        // the answer's "price", and a null.
        const Json request = Json{{"model", "american_put"}, {"inputs", {{"m", m}, {"sigma", 0.25}, {"price", 1}, {"T", nullptr}}}};
        const Result r = surrogatePriceResult(answer, request);
        // The inputs keep the order in which they were written; sorted by name, "T" would lead.
        // The price takes the place of the input of that name and is not added again at the end.
        EXPECT_EQ(r.table.columns, (std::vector<std::string>{"m", "sigma", "price", "T", "delta"}));
        EXPECT_EQ(r.table.rows.size(), 32u);
        for (const Json& row : r.table.rows) EXPECT_EQ(row["sigma"], 0.25);
        // A null input keeps its column, with null cells.
        EXPECT_TRUE(r.table.rows[3]["T"].is_null());
        // The input named "price" shows the answer's prices in its own place.
        EXPECT_EQ(column(r.table, "price"), prices);
        EXPECT_EQ(figure(r, QStringLiteral("Model")), QStringLiteral("american_put"));
        EXPECT_EQ(figure(r, QStringLiteral("Prices")), QStringLiteral("32"));
        // The digest is cut to its first 12 characters and an ellipsis.
        EXPECT_EQ(figure(r, QStringLiteral("Weights")), QStringLiteral("aaaaaaaaaaaa\u2026"));
        const BqXYSeries* s = seriesOf(r, QStringLiteral("price / K"));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->points.size(), 32u);
        const ChartBlock* c = blocksOf<ChartBlock>(r).front();
        EXPECT_EQ(c->title, QStringLiteral("Price"));
        EXPECT_EQ(c->xLabel, QStringLiteral("S / K"));
        EXPECT_EQ(r.name, QStringLiteral("surrogate-prices"));
    }
    {
        // "m" as one scalar: no chart, figures and table still there. No
        // model and no digest: empty figures, so hidden.
        const Json request = Json{{"inputs", {{"m", 1.0}, {"T", Json::array({0.1, 0.2})}}}};
        // Three prices meet a "T" list of two and a scalar "m". The prices set the row count to
        // three, and "m" is repeated on each.
        const Result r = surrogatePriceResult(Json{{"price", Json::array({0.1, 0.2, 0.3})}}, request);
        EXPECT_TRUE(blocksOf<ChartBlock>(r).empty());
        EXPECT_EQ(r.blocks.size(), 2u);
        EXPECT_EQ(r.table.rows.size(), 3u);
        EXPECT_EQ(column(r.table, "m"), decodeJson("[1.0, 1.0, 1.0]"));
        EXPECT_EQ(figure(r, QStringLiteral("Model")), QString());
        EXPECT_EQ(figure(r, QStringLiteral("Weights")), QString());
        // No prices: the list inputs only, padded.
        const Result none = surrogatePriceResult(Json::object(), request);
        EXPECT_EQ(figure(none, QStringLiteral("Prices")), QStringLiteral("0"));
        // With no prices the longest input list sets the rows, here the two values of "T".
        EXPECT_EQ(none.table.rows.size(), 2u);
    }
}

TEST(ConsoleModulePricing, SurrogateVols) {
    const Json k = decodeJson("[-0.1, 0.0, 0.1]");
    const Json iv = decodeJson("[0.24, 0.21, 0.2]");
    const Json fullRow = decodeJson("[1, 2, 3, 4, 5]");
    // Five parameters go with Jacobian rows of five, which become the columns d_p0 to d_p4.
    const Json heston = Json{{"model", "heston"}, {"params", {0.04, 1.5, 0.05, 0.6, -0.6}}, {"k", k}, {"T", 0.5}, {"jacobian", true}};
    {
        // The middle row is cut to three derivatives; the other two are full.
        const Result r = surrogateIvResult(Json{{"model", "heston"}, {"iv", iv}, {"jacobian", {fullRow, decodeJson("[1, 2, 3]"), fullRow}}},
                                           heston);
        EXPECT_EQ(r.table.columns, (std::vector<std::string>{"k", "T", "iv", "d_iv/d_p0", "d_iv/d_p1", "d_iv/d_p2", "d_iv/d_p3",
                                                             "d_iv/d_p4"}));
        ASSERT_EQ(r.table.rows.size(), 3u);
        // The suffix counts from 0, so d_p2 is the third derivative. Past the end of the short row
        // the cells are null, and the full row after it is not shifted.
        EXPECT_EQ(r.table.rows[1]["d_iv/d_p2"], 3);
        EXPECT_TRUE(r.table.rows[1]["d_iv/d_p3"].is_null());
        EXPECT_TRUE(r.table.rows[1]["d_iv/d_p4"].is_null());
        EXPECT_EQ(r.table.rows[2]["d_iv/d_p4"], 5);
        EXPECT_EQ(column(r.table, "T"), decodeJson("[0.5, 0.5, 0.5]"));
        EXPECT_EQ(r.table.limit, 500);
        EXPECT_EQ(figure(r, QStringLiteral("Quotes")), QStringLiteral("3"));
        const ChartBlock* c = blocksOf<ChartBlock>(r).front();
        EXPECT_EQ(c->title, QStringLiteral("Smile"));
        EXPECT_EQ(c->xLabel, QStringLiteral("ln(K/F)"));
        EXPECT_TRUE(c->percent);
        EXPECT_EQ(r.name, QStringLiteral("surrogate-iv"));
    }
    {
        // Without a Jacobian: three columns. A shorter k leaves cells empty
        // and points out of the smile.
        Json request = heston;
        request["k"] = decodeJson("[-0.1, 0.0]");
        const Result r = surrogateIvResult(Json{{"iv", iv}}, request);
        EXPECT_EQ(r.table.columns, (std::vector<std::string>{"k", "T", "iv"}));
        EXPECT_TRUE(r.table.rows[2]["k"].is_null());
        EXPECT_EQ(seriesOf(r, QStringLiteral("iv"))->points.size(), 2u);
        // The chart is made even with no answer.
        EXPECT_EQ(blocksOf<ChartBlock>(surrogateIvResult(Json::object(), heston)).size(), 1u);
    }
    struct Case {
        const char* answer;
        const char* request;
        const char* sentence;
    };
    // A short "k" is tolerated above, but a short "T" list or a Jacobian with too few rows stops
    // the render. The quote named is the first uncovered one, counted from 1: two of three gives
    // quote 3, one of three gives quote 2.
    const Case cases[] = {
        {R"({"iv": [0.24, 0.21, 0.2]})", R"({"k": [-0.1, 0, 0.1], "T": [0.5, 0.5]})",
         "The request's \"T\" list is shorter than the answer's \"iv\" (2 of 3): quote 3 has no T."},
        {R"({"iv": [0.24, 0.21, 0.2], "jacobian": [[1, 2]]})", R"({"k": [-0.1, 0, 0.1], "T": 0.5, "params": [1, 2]})",
         "The answer's \"jacobian\" is shorter than its \"iv\" (1 of 3): quote 2 has no row."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(surrogateIvResult, decodeJson(c.answer), decodeJson(c.request)), c.sentence) << c.request;
}

TEST(ConsoleModulePricing, Pages) {
    const WorkbenchPage a = american();
    EXPECT_EQ(a.title, QStringLiteral("American Option Pricer"));
    EXPECT_TRUE(a.sandbox);
    ASSERT_EQ(a.tabs.size(), 2u);
    EXPECT_EQ(a.tabs[0].id, QStringLiteral("price"));
    EXPECT_EQ(a.tabs[1].label, QStringLiteral("\u03C3 from price"));
    EXPECT_EQ(a.tabs[1].route, QStringLiteral("v1/iv/american"));
    // All three optional settings are checked on both tabs: a certificate, no rows key and nothing
    // extra.
    for (const BenchTab& t : a.tabs) EXPECT_TRUE(t.certificate && !t.rowsKey && !t.extra);
    const WorkbenchPage s = surrogates();
    EXPECT_FALSE(s.sandbox);
    // Matches the requests in SurrogatePrices, whose lists sit under "inputs"; those in
    // SurrogateVols have "k" and "T" at the top level.
    EXPECT_EQ(s.tabs[0].rowsKey, QStringLiteral("inputs"));
    EXPECT_FALSE(s.tabs[1].rowsKey);
}

TEST(ConsoleModulePricing, TablesMatchTheReadersMapOfColumns) {
    // The σ table read in place equals rowsOf over σ, inputsOf and the
    // Greeks put into one map: lists of other lengths, scalars, nulls, nested
    // values, and Greeks that take an input's place (a scalar one removes it).
    const std::vector<std::string> inputs = {"price", "S", "K", "T", "r", "q", "is_call"};
    // The first request mixes lists of different lengths, a nested list, a null and an object. The
    // second has scalars alone, so nothing in it sets a row count. The third is empty.
    const char* requests[] = {
        R"({"price": [1, 2, 3], "S": 100, "K": [90, [95, 96]], "T": null, "r": {"a": 1}, "is_call": [1, 0, 1, 0]})",
        R"({"S": 100, "q": 0.01})",
        R"({})",
    };
    // In the first answer the Greek "S" is a list that replaces the input and "q" a scalar that
    // removes it. The second pairs an empty σ list with a scalar Greek, and in the third "greeks"
    // is no object at all.
    const char* answers[] = {
        R"({"sigma": [0.2, null, [1, 2]], "greeks": {"delta": [0.5], "S": [7, 8], "q": 3}})",
        R"({"sigma": [], "greeks": {"K": 1}})",
        R"({"iv": [0.3, 0.31], "greeks": 5})",
    };
    for (const char* rq : requests)
        for (const char* an : answers) {
            const Json request = decodeJson(rq), answer = decodeJson(an);
            // Every answer above holds "sigma" or "iv", and "greeks" too, so the look-ups on the
            // const answer find their keys. An added answer should keep to that.
            const Json& sigma = answer.contains("sigma") ? answer["sigma"] : answer["iv"];
            // The solved σ leads; the inputs follow in their order.
            Json map = Json::object();
            map["sigma"] = sigma;
            // The length of the σ list is passed on as the number of rows the inputs are fitted
            // to.
            const Json in = inputsOf(request, sigma.size(), inputs);
            // begin and end come from separate calls, so obj must hand back the same object each
            // time for the loop to end properly.
            for (auto it = obj(in).begin(); it != obj(in).end(); ++it) map[it.key()] = it.value();
            // Runs last, so a Greek overwrites an input of the same name. Going before the inputs,
            // it would be overwritten by them.
            for (auto it = obj(answer["greeks"]).begin(); it != obj(answer["greeks"]).end(); ++it) map[it.key()] = it.value();
            const TableBlock expected = rowsOf(map);
            const TableBlock got = _sigmaTable(answer, request, inputs, QStringLiteral("x")).table;
            // Nine pairs of request and answer are compared; the message prints both texts to tell
            // which pair differs.
            EXPECT_EQ(got.columns, expected.columns) << rq << " " << an;
            EXPECT_EQ(got.rows, expected.rows) << rq << " " << an;
        }
}
