// The calibration page: the parameter tables of the Heston and SABR fits, and
// the rough Bergomi renderer's follow-up calls against the hosted stand-in
// (their bodies and order, one at a time, the neutral note on a failure, and
// no further call once the bench is gone).
#include "console_support.h"

#include <bq_testing/run_task.h>

#include <bq_console/module_fit.h>
#include <bq_console/module_screen.h>
#include <bq_console/workbench.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::decodeJson;
using bq_core::Json;

namespace {

const QString kIv = QStringLiteral("hosted/v1/surrogate/iv");

// Gives the rows as ordered pairs, so a comparison checks the order of the parameters as well as
// their values. Each row needs a text "name"; a name of another type makes the conversion throw.
std::vector<std::pair<std::string, Json>> namedRows(const TableBlock& t) {
    std::vector<std::pair<std::string, Json>> out;
    for (const Json& r : t.rows) out.emplace_back(r["name"].get<std::string>(), r["value"]);
    return out;
}

// Null stands for two cases, an index past the last block and a block of another kind, so callers
// assert the pointer before reading through it. It points into the result itself and is stale once
// that result is assigned again.
template <class B>
const B* blockOf(const Result& r, std::size_t index) {
    return index < r.blocks.size() ? std::get_if<B>(&r.blocks[index]) : nullptr;
}

// Three slices of three quotes each (k -0.1, 0, 0.1; T 0.25, 0.5, 1).
Json threeSlices() {
    Json r = Json::object();
    // The lists are parallel: entry i of each describes quote i. Quote 4, for example, is in slice
    // 1 with T 0.5 and k -0.1.
    r["slice_idx"] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    r["T"] = {0.25, 0.25, 0.25, 0.5, 0.5, 0.5, 1.0, 1.0, 1.0};
    // The strikes are out of order within each slice on purpose. The request bodies must keep this
    // order while the chart must sort it, and sorted input could not tell the two apart.
    r["k"] = {0.1, -0.1, 0.0, 0.1, -0.1, 0.0, 0.1, -0.1, 0.0};
    r["iv_mkt"] = {0.2, 0.22, 0.21, 0.2, 0.22, 0.21, 0.2, 0.22, 0.21};
    return r;
}

Json fitAnswer(int parameters) {
    Json params = Json::array({0.1, 1.9, -0.7});
    for (int i = 3; i < parameters; ++i) params.push_back(0.03 + 0.01 * i);
    // 25 true and 2 false entries give the figure "25 of 27". The length is independent of the
    // nine quotes in threeSlices(), so the figure must come from this list and not from the
    // request.
    Json used = Json::array();
    for (int i = 0; i < 25; ++i) used.push_back(true);
    used.push_back(false);
    used.push_back(false);
    // The names stop at index 3, so parameters 4 and 5 have to fall back to "p4" and "p5" in the
    // table.
    return Json{{"params", params},
                {"names", {"H", "eta", "rho", "xi0_0"}},
                {"used", used},
                {"info", {{"iterations", 14}, {"status", "converged"}}}};
}

// The model volatility the stand-in gives at k.
double modelIv(double k) { return 0.2 - 0.1 * k; }

// Answers each follow-up with one volatility per quote of its body.
void answerIv(Firm& f, int delayMs = 0) {
    // The delay is captured by value because the handler runs long after answerIv has returned.
    f.apiServer.route("POST", f.hosted.fullPath(kIv), [delayMs](const bq::testing::HttpRequest& r) {
        const Json body = decodeJson(r.body);
        Json iv = Json::array();
        // A k that is no number still gets a volatility, which keeps the answer as long as the
        // list of quotes. The edge case with "x" as a strike needs this: its failure must come
        // from the strike and not from a short answer.
        for (const Json& k : body["k"]) iv.push_back(k.is_number() ? modelIv(k.get<double>()) : 0.2);
        return bq::testing::HttpResponse::json(200, QByteArray::fromStdString(Json{{"iv", iv}}.dump())).withDelay(delayMs);
    });
}

// Runs the renderer directly, without a page. The call returns only when the whole rendering task
// has ended, so the recorded requests can be counted straight after it. The bench is null unless a
// test passes one.
struct Fitter {
    Firm& f;
    Result run(const Json& answer, const Json& request, QObject* bench = nullptr) {
        return bq::testing::run(rbergomiRender(answer, request, WorkbenchContext(*f.ctl, bench)));
    }
};

}  // namespace

// Parameters are named by position. A flat list gives one row per value, and a list of lists gives
// one group per inner list with the maturity's index in the name. A value past the known names is
// called "p" plus its index, so the sixth Heston value, at index 5, becomes "p5".
TEST(ConsoleModuleFit, FitTables) {
    struct Case {
        const char* answer;
        std::vector<std::string> names;
        std::vector<std::pair<std::string, Json>> rows;
    };
    const std::vector<std::string> heston = {"v0", "kappa", "theta", "xi", "rho"};
    const std::vector<std::string> sabr = {"alpha", "rho", "nu"};
    const std::vector<Case> cases = {
        {R"({"params": [0.04, 1.5, 0.05, 0.6, -0.6]})", heston,
         {{"v0", 0.04}, {"kappa", 1.5}, {"theta", 0.05}, {"xi", 0.6}, {"rho", -0.6}}},
        {R"({"params": [0.04, 1.5, 0.05, 0.6, -0.6, 7]})", heston,
         {{"v0", 0.04}, {"kappa", 1.5}, {"theta", 0.05}, {"xi", 0.6}, {"rho", -0.6}, {"p5", 7}}},
        {R"({"result": [[0.2, -0.3, 0.5], [0.21, -0.31, 0.51], [0.22, -0.32, 0.52]]})", sabr,
         {{"alpha (maturity 0)", 0.2}, {"rho (maturity 0)", -0.3}, {"nu (maturity 0)", 0.5},
          {"alpha (maturity 1)", 0.21}, {"rho (maturity 1)", -0.31}, {"nu (maturity 1)", 0.51},
          {"alpha (maturity 2)", 0.22}, {"rho (maturity 2)", -0.32}, {"nu (maturity 2)", 0.52}}},
        // A maturity with a fourth value names it p3; a set that is no list gives no rows.
        {R"({"params": [[0.2, -0.3, 0.5, 1], "x"]})", sabr,
         {{"alpha (maturity 0)", 0.2}, {"rho (maturity 0)", -0.3}, {"nu (maturity 0)", 0.5}, {"p3 (maturity 0)", 1}}},
        // "params" of another kind counts as absent.
        {R"({"params": "none", "result": [1]})", sabr, {{"alpha", 1}}},
        {R"({"n": 3})", heston, {}},
    };
    for (const Case& c : cases) {
        const TableBlock t = fitTable(decodeJson(c.answer), c.names);
        // The columns, the missing title and the limit hold for each case, including the answer
        // without parameters, whose table is empty but still well formed.
        EXPECT_EQ(t.columns, (std::vector<std::string>{"name", "value"}));
        EXPECT_FALSE(t.title);
        EXPECT_EQ(t.limit, 500);
        EXPECT_EQ(namedRows(t), c.rows) << c.answer;
    }
}

// The blocks come in a fixed order: figures at 0, parameters at 1 and, for Heston, the solver
// table at 2. The lookups by index below depend on it.
TEST(ConsoleModuleFit, HestonAndSabrResults) {
    const Result h = hestonResult(decodeJson(R"({"params": [0.04, 1.5, 0.05, 0.6, -0.6], "n": 12345,
        "info": {"iterations": 12, "nested": {"a": 1}}})"));
    ASSERT_EQ(h.blocks.size(), 3u);
    EXPECT_EQ(figure(h, QStringLiteral("Options")), QStringLiteral("12,345"));
    ASSERT_TRUE(blockOf<TableBlock>(h, 1));
    EXPECT_EQ(blockOf<TableBlock>(h, 1)->rows.size(), 5u);
    const TableBlock* solver = blockOf<TableBlock>(h, 2);
    ASSERT_TRUE(solver);
    EXPECT_EQ(solver->title, std::optional<std::string>("Solver"));
    ASSERT_EQ(solver->rows.size(), 2u);
    EXPECT_EQ(solver->rows[0]["field"], "iterations");
    // Nested solver information is flattened into one row per leaf, with the path joined by dots.
    EXPECT_EQ(solver->rows[1]["field"], "nested.a");
    EXPECT_EQ(h.name, QStringLiteral("heston-fit"));
    // The result's own table holds the five parameters, not the two solver rows.
    EXPECT_EQ(h.table.rows.size(), 5u);

    // Without "n" the figure is empty (hidden); SABR has no solver table.
    const Result s = sabrResult(decodeJson(R"({"params": [0.2, -0.3, 0.5], "info": {"iterations": 3}})"));
    EXPECT_EQ(s.blocks.size(), 2u);
    EXPECT_EQ(figure(s, QStringLiteral("Options")), QString());
    EXPECT_EQ(s.name, QStringLiteral("sabr-fit"));
}

TEST(ConsoleModuleFit, RoughBergomiSlicesAndFailures) {
    Firm f;
    Fitter fitter{f};
    answerIv(f);

    // Three slices and six parameters: three calls in slice order, four series.
    Result r = fitter.run(fitAnswer(6), threeSlices());
    auto calls = f.hosted.requestsTo(kIv);
    ASSERT_EQ(calls.size(), 3);
    for (int s = 0; s < 3; ++s) {
        const Json body = decodeJson(calls[s].body);
        Json expected = Json::object();
        // Each body carries the three shared parameters and only its own slice's variance: slice 1
        // sends 0.1, 1.9, -0.7, 0.07 with T 0.5 three times. The variance is computed by the same
        // expression as in fitAnswer, so both sides hold the identical double.
        expected["model"] = "rbergomi";
        expected["params"] = {0.1, 1.9, -0.7, 0.03 + 0.01 * (3 + s)};
        expected["k"] = {0.1, -0.1, 0.0};
        const double T = s == 0 ? 0.25 : s == 1 ? 0.5 : 1.0;
        expected["T"] = {T, T, T};
        EXPECT_EQ(bq_core::writeJson(body), bq_core::writeJson(expected)) << s;
    }
    ASSERT_EQ(r.blocks.size(), 3u);
    EXPECT_EQ(figure(r, QStringLiteral("Quotes used")), QStringLiteral("25 of 27"));
    EXPECT_EQ(figure(r, QStringLiteral("Iterations")), QStringLiteral("14"));
    EXPECT_EQ(figure(r, QStringLiteral("Status")), QStringLiteral("converged"));
    const ChartBlock* chart = blockOf<ChartBlock>(r, 1);
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->title, QStringLiteral("Fit"));
    EXPECT_EQ(chart->xLabel, QStringLiteral("ln(K/F)"));
    EXPECT_TRUE(chart->percent);
    // All nine market quotes share series 0 and one fitted series per slice follows, so slice s is
    // found at series s + 1.
    ASSERT_EQ(chart->series.size(), 4u);
    EXPECT_EQ(chart->series[0].label, QStringLiteral("market"));
    EXPECT_FALSE(chart->series[0].dots || chart->series[0].line);
    EXPECT_EQ(chart->series[0].points.size(), 9u);
    EXPECT_EQ(chart->series[3].label, QStringLiteral("fit, slice 2, T 1"));
    EXPECT_TRUE(chart->series[3].dots && chart->series[3].line);
    // Sorted by k.
    EXPECT_EQ(chart->series[1].points,
              (std::vector<std::pair<double, double>>{{-0.1, modelIv(-0.1)}, {0.0, modelIv(0)}, {0.1, modelIv(0.1)}}));
    EXPECT_EQ(namedRows(r.table).size(), 6u);
    EXPECT_EQ(namedRows(r.table)[3].first, "xi0_0");
    EXPECT_EQ(namedRows(r.table)[4].first, "p4");
    EXPECT_EQ(r.name, QStringLiteral("rbergomi-fit"));

    // Five parameters: the third slice's call is not made; a neutral note, figures and table stay.
    f.apiServer.clearRequests();
    r = fitter.run(fitAnswer(5), threeSlices());
    EXPECT_EQ(f.hosted.requestsTo(kIv).size(), 2);
    // The note takes the chart's place at index 1. The number of blocks and the position of the
    // parameter table stay the same as after a success.
    ASSERT_EQ(r.blocks.size(), 3u);
    const NoteBlock* note = blockOf<NoteBlock>(r, 1);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->tone, BqTone::neutral);
    EXPECT_EQ(note->text, QStringLiteral("The fit has no forward variance for slice 2."));
    EXPECT_EQ(figure(r, QStringLiteral("Quotes used")), QStringLiteral("25 of 27"));
    EXPECT_TRUE(blockOf<TableBlock>(r, 2));

    // Without "slice_idx" every quote is slice 0: one call, and one line per
    // maturity of its quotes (one line through all three zigzagged between
    // the smiles at every strike).
    f.apiServer.clearRequests();
    Json single = threeSlices();
    single.erase("slice_idx");
    r = fitter.run(fitAnswer(6), single);
    ASSERT_EQ(f.hosted.requestsTo(kIv).size(), 1);
    // The single body holds all nine quotes although they span three maturities; the split into
    // lines happens only when the chart is built.
    EXPECT_EQ(decodeJson(f.hosted.requestsTo(kIv)[0].body)["k"].size(), 9u);
    const ChartBlock* lines = blockOf<ChartBlock>(r, 1);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->series.size(), 4u);
    const char* names[] = {"fit, T 0.25", "fit, T 0.5", "fit, T 1"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines->series[i + 1].label, QString::fromLatin1(names[i]));
        EXPECT_EQ(lines->series[i + 1].points.size(), 3u);
    }
}

TEST(ConsoleModuleFit, RoughBergomiEdgeValues) {
    Firm f;
    Fitter fitter{f};
    struct Case {
        // Each edit changes a fresh copy of threeSlices(), so the cases don't affect one another.
        // The count is the number of calls made before the failure stops the loop, or all three
        // when there is none.
        const char* name;
        std::function<void(Json&)> edit;
        int calls;
        QString note;  // empty: a chart
    };
    // Slice numbers are checked before the first call, hence 0 calls. Strikes fail later: quote 8
    // is in slice 2 and its missing k stops that slice's call after two others. Quote 3 is in
    // slice 1, and its "x" is still sent and answered; the failure follows, so slice 2 is not
    // called. Cut towards zero, 0.9, 1.7 and 2.99 become 0, 1 and 2, the usual three slices.
    const std::vector<Case> cases = {
        {"slice beyond the integer range", [](Json& r) { r["slice_idx"][4] = 3.0e12; }, 0,
         QStringLiteral("slice_idx 4 is beyond the range of slice numbers.")},
        {"slice at a huge unsigned value", [](Json& r) { r["slice_idx"][0] = 18446744073709551615ull; }, 0,
         QStringLiteral("slice_idx 0 is beyond the range of slice numbers.")},
        {"slice that is not a number", [](Json& r) { r["slice_idx"][2] = "one"; }, 0,
         QStringLiteral("slice_idx 2 is not a number.")},
        {"fractions cut towards zero", [](Json& r) { r["slice_idx"] = {0.9, 0.2, 0, 1.7, 1, 1, 2.99, 2, 2}; }, 3, QString()},
        {"a quote without k", [](Json& r) { r["k"].erase(8); }, 2, QStringLiteral("Quote 8 has no \"k\".")},
        {"a k that is no number", [](Json& r) { r["k"][3] = "x"; }, 2, QStringLiteral("\"k\" of quote 3 is not a number.")},
    };
    answerIv(f);
    for (const Case& c : cases) {
        f.apiServer.clearRequests();
        Json request = threeSlices();
        c.edit(request);
        const Result r = fitter.run(fitAnswer(6), request);
        EXPECT_EQ(f.hosted.requestsTo(kIv).size(), c.calls) << c.name;
        ASSERT_EQ(r.blocks.size(), 3u) << c.name;
        if (c.note.isEmpty()) {
            EXPECT_TRUE(blockOf<ChartBlock>(r, 1)) << c.name;
        } else {
            ASSERT_TRUE(blockOf<NoteBlock>(r, 1)) << c.name;
            EXPECT_EQ(blockOf<NoteBlock>(r, 1)->text, c.note) << c.name;
        }
    }

    // Non-numeric entries leave their quotes out; too few entries fail.
    f.apiServer.clearRequests();
    // This answer takes the place of the one from answerIv and is the same for each slice.
    f.hosted.answer("POST", kIv, 200, decodeJson(R"({"iv": [0.2, null, "x"]})"));
    Result r = fitter.run(fitAnswer(6), threeSlices());
    ASSERT_TRUE(blockOf<ChartBlock>(r, 1));
    // The first volatility belongs to the first quote sent, k 0.1. The null and the text leave out
    // the quotes at -0.1 and 0, so a single point remains.
    EXPECT_EQ(blockOf<ChartBlock>(r, 1)->series[1].points, (std::vector<std::pair<double, double>>{{0.1, 0.2}}));
    f.apiServer.clearRequests();
    f.hosted.answer("POST", kIv, 200, decodeJson(R"({"iv": [0.2, 0.21]})"));
    r = fitter.run(fitAnswer(6), threeSlices());
    // The answer for slice 0 is already too short, so its failure is noticed before slice 1 is
    // requested.
    EXPECT_EQ(f.hosted.requestsTo(kIv).size(), 1);
    ASSERT_TRUE(blockOf<NoteBlock>(r, 1));
    EXPECT_EQ(blockOf<NoteBlock>(r, 1)->text, QStringLiteral("The model answer for slice 0 has 2 volatilities for 3 quotes."));

    // A failing call: its text in the note, no further call, nothing retried.
    f.apiServer.clearRequests();
    f.hosted.answer("POST", kIv, 500, Json{{"error", "Surrogate weights are not loaded."}});
    r = fitter.run(fitAnswer(6), threeSlices());
    // One request shows both that the later slices are skipped and that the failed call is not
    // sent again.
    EXPECT_EQ(f.hosted.requestsTo(kIv).size(), 1);
    ASSERT_TRUE(blockOf<NoteBlock>(r, 1));
    EXPECT_EQ(blockOf<NoteBlock>(r, 1)->text, QStringLiteral("Surrogate weights are not loaded."));
    EXPECT_EQ(blockOf<NoteBlock>(r, 1)->tone, BqTone::neutral);
    // The fit itself succeeded, so its parameters stay in the result when only the model curve is
    // lacking.
    EXPECT_EQ(r.table.rows.size(), 6u);
}

TEST(ConsoleModuleFit, RoughBergomiCallsOneAtATime) {
    Firm f;
    Fitter fitter{f};
    // Each answer comes 200 ms after its request: a sender that did not wait
    // would have sent the next one at once (timers may fire a little early).
    answerIv(f, 200);
    const Result r = fitter.run(fitAnswer(6), threeSlices());
    const auto calls = f.hosted.requestsTo(kIv);
    ASSERT_EQ(calls.size(), 3);
    EXPECT_GE(calls[1].receivedMs - calls[0].receivedMs, 150);
    EXPECT_GE(calls[2].receivedMs - calls[1].receivedMs, 150);
    // The stand-in answered the calls in this order: the bodies are the slices'.
    for (int s = 0; s < 3; ++s) EXPECT_EQ(decodeJson(calls[s].body)["params"][3], fitAnswer(6)["params"][3 + s]);
    ASSERT_TRUE(blockOf<ChartBlock>(r, 1));
}

TEST(ConsoleModuleFit, NoFurtherCallsOnceTheBenchIsGone) {
    // The bench can go in two ways, with its whole page or by a switch to another tab, and both
    // must stop the remaining calls.
    for (const bool closePage : {false, true}) {
        Firm f;
        // This test goes through the page, so the fit's own route has to answer before the
        // renderer makes its follow-ups.
        f.hosted.answer("POST", QStringLiteral("hosted/v1/calib/rbergomi"), 200, fitAnswer(6));
        answerIv(f, 200);
        // The guarded pointer becomes null when the page is deleted, as happens in the second
        // pass.
        QPointer<WorkbenchScreen> page = new WorkbenchScreen(*f.ctl, calibration());
        Shown shown(page);
        page->chooseTab(QStringLiteral("rbergomi"));
        QPointer<Bench> bench = page->bench();
        ASSERT_TRUE(bench);
        // Three slices leave two more calls to be made after the first, so a renderer that carried
        // on would be seen.
        bench->editor()->setText(QString::fromStdString(bq_core::writeJson(threeSlices())));
        bench->run();
        // The first follow-up is on its way; the bench goes.
        ASSERT_TRUE(waitFor([&] { return f.hosted.requestsTo(kIv).size() == 1; }));
        if (closePage)
            delete page.data();
        else
            page->chooseTab(QStringLiteral("heston"));
        // Waits for the bench to be really destroyed, since its removal need not happen within the
        // tab switch itself.
        ASSERT_TRUE(waitFor([&] { return !bench; }));
        // The first call's answer comes 200 ms after it was sent; a second call
        // would follow at once. A marker request answered after 400 ms ends
        // later than that.
        bq::testing::HttpResponse slow = bq::testing::HttpResponse::json(200, "{}").withDelay(400);
        f.hosted.answerRaw("GET", QStringLiteral("hosted/v1/marker"), slow);
        // The controller is passed as a parameter, which the coroutine keeps in its own frame; a
        // capture would live in the lambda object instead.
        bq::testing::run([](bq::app::AppController* c) -> QCoro::Task<> {
            co_await c->api().hosted(QStringLiteral("v1/marker"));
        }(f.ctl.get()));
        EXPECT_EQ(f.hosted.requestsTo(kIv).size(), 1) << (closePage ? "page closed" : "tab switched");
    }
}

TEST(ConsoleModuleFit, PageAndRoute) {
    const WorkbenchPage p = calibration();
    EXPECT_EQ(p.title, QStringLiteral("Model Calibrator"));
    ASSERT_EQ(p.tabs.size(), 3u);
    // The pairs are compared by index, so they fix the order of the tabs as well as their routes.
    const std::vector<std::pair<QString, QString>> routes = {{QStringLiteral("heston"), QStringLiteral("v1/calib/heston")},
                                                             {QStringLiteral("sabr"), QStringLiteral("v1/calib/sabr")},
                                                             {QStringLiteral("rbergomi"), QStringLiteral("v1/calib/rbergomi")}};
    for (std::size_t i = 0; i < routes.size(); ++i) {
        EXPECT_EQ(p.tabs[i].id, routes[i].first);
        EXPECT_EQ(p.tabs[i].route, routes[i].second);
        EXPECT_TRUE(p.tabs[i].certificate);
        EXPECT_FALSE(p.tabs[i].rowsKey);
    }
    EXPECT_FALSE(p.sandbox);
    for (const char* route : {"calibration", "indicators", "scanner", "replay"})
        EXPECT_EQ(modulePageKind(QString::fromLatin1(route)), QStringLiteral("page")) << route;
}
