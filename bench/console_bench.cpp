// The console pages built over their answers, without the service: the jobs
// list (figures, table, chart) over 500 jobs, and the home over a week's
// answers (jobs, usage, health, keys and the finished jobs' details), each
// laid out at 1400 wide. The answers sit in the controller's cache, as after
// a first visit; the target is under 30 ms each.
#include "app_bench_main.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLayout>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <bq_api/console_api.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/table.h>

#include <bq_app/app_controller.h>
#include <bq_app/desk_port.h>
#include <bq_platform/preferences.h>
#include <bq_console/jobs.h>
#include <bq_console/module_scan.h>
#include <bq_console/overview.h>
#include <bq_console/results.h>
#include <bq_console/surface_model.h>

#include <bq_console/greeks.h>
#include <bq_console/history.h>
#include <bq_core/datetime.h>
#include <QImage>
#include <QPainter>

#include <bq_console/module_pricing.h>
#include <bq_console/module_vol.h>
#include <bq_console/result_blocks.h>

#include <bq_data/parquet.h>

#include <QImage>
#include <QPainter>

#include <bq_api/csv_text.h>
#include <bq_console/pricer_model.h>
#include <bq_console/result_blocks.h>

namespace {

using bq_core::Json;

// Gives each benchmark a controller that keeps its token and preferences in memory and answers
// nullopt to every start option, so a run does not depend on settings stored on the machine.
std::unique_ptr<bq::app::AppController> controller() {
    bq::app::AppController::Options o;
    o.config = bq_api::BqConfig{};
    o.tokenStore = std::make_unique<bq_api::MemoryTokenStore>();
    // The lambda captures nothing, so the coroutine it starts has no closure data that could go
    // away before it finishes.
    o.openPreferences = []() -> QCoro::Task<std::shared_ptr<bq::app::PreferencesStore>> {
        co_return std::make_shared<bq::app::MemoryPreferences>();
    };
    o.startOption = [](const QString&) { return std::optional<QString>(); };
    o.desk = std::make_unique<bq::app::PlainDesk>();
    return std::make_unique<bq::app::AppController>(std::move(o));
}

// Statuses repeat every six jobs and three of the six are "done": 500 jobs give 251 finished ones,
// 60 jobs give 30. Creation times step back 1100 seconds per job from now, so 500 jobs reach back
// a little over six days.
std::vector<bq_api::Job> jobs(int n) {
    static const char* statuses[] = {"done", "done", "running", "failed", "created", "done"};
    std::vector<bq_api::Job> out;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < n; ++i) {
        Json j = {{"job_id", "j-20261215-" + std::to_string(100000 + i)},
                  {"status", statuses[i % 6]},
                  {"created", now.addSecs(-i * 1100).toString(Qt::ISODate).toStdString()},
                  {"filename", "spx_eod_" + std::to_string(i) + ".csv"},
                  {"module", "greeks"},
                  {"input_bytes", 1000000 + i * 317},
                  {"key_name", "desk-prod"}};
        // The std::string on the right makes this a comparison of text. Two plain char pointers
        // would be compared by address.
        if (statuses[i % 6] == std::string("done")) {
            // Turnaround cycles from 20 to 59 seconds. These three fields are added to finished
            // jobs only, so jobs in the other states also exercise the paths where they are
            // absent.
            j["turnaround_s"] = 20.0 + i % 40;
            j["finished"] = now.addSecs(-i * 1100 + 60).toString(Qt::ISODate).toStdString();
            j["report"] = {{"rows", 12480}, {"certificate_result_digest", std::string(64, 'a')}, {"engine", {{"version", "2.4.1"}}}};
        }
        out.emplace_back(j);
    }
    return out;
}

// Fills the controller's cache through its own load call, with a loader that already holds the
// answer. T is deduced from the argument, so the caller's variable decides the type: OverviewData
// for "overview", Job for a "job:" key.
template <class T>
void cache(bq::app::AppController& c, const QString& key, T value) {
    // The coroutine reads value from the lambda object, because captures are not copied into the
    // coroutine's frame. The object must therefore live until the body has run; the body awaits
    // nothing, so it completes in one go once called.
    std::function<QCoro::Task<T>()> loader = [value]() -> QCoro::Task<T> { co_return value; };
    (void)c.load<T>(key, loader);
}

// Stands in for showing the widget. Qt holds back the resize event of a hidden widget, so the
// layouts are activated by hand to give the children their geometry. findChildren returns
// descendants and not w itself.
void layOut(QWidget* w) {
    w->resize(1400, 1000);
    if (auto* page = w->findChild<BqPage*>()) page->resize(1400, 1000);
    for (QWidget* c : w->findChildren<QWidget*>())
        if (c->layout()) c->layout()->activate();
}

// The controller and the 500 jobs are made once, outside the timing. Each run builds a screen and
// its list, lays the list out, makes the tables sort, and destroys it all again, so teardown is
// part of the figure.
void BM_JobsPage500(benchmark::State& state) {
    auto c = controller();
    bq_api::JobsPage page;
    page.jobs = jobs(500);
    for (auto _ : state) {
        auto screen = std::make_unique<bq::console::ConsoleJobsScreen>(*c);
        QWidget* list = screen->listView(page);
        // The screen becomes the owner of the list, so the list is freed with it at the end of
        // each run and runs do not pile up widgets.
        list->setParent(screen.get());
        // heightForWidth returns -1 for a widget whose height does not depend on its width; the
        // list then gets 1000 as its height.
        list->resize(1400, list->heightForWidth(1400) > 0 ? list->heightForWidth(1400) : 1000);
        if (list->layout()) list->layout()->activate();
        // The table sorts when it is first shown.
        for (auto* t : list->findChildren<BqTableView*>()) benchmark::DoNotOptimize(t->shownRows().size());
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_JobsPage500)->Unit(benchmark::kMillisecond);

// One controller serves every run, so the answers cached before the loop stay in place and each
// run measures a revisit: build the screen, lay it out, destroy it.
void BM_Overview(benchmark::State& state) {
    auto c = controller();
    bq::console::OverviewData d;
    d.jobs = jobs(60);
    Json days = Json::array();
    const QDate today = QDateTime::currentDateTimeUtc().date();
    // 31 days counted back from today, newest first, so the list reaches into the previous month
    // whatever the date is.
    for (int i = 0; i < 31; ++i) days.push_back({{"day", today.addDays(-i).toString(Qt::ISODate).toStdString()}, {"quotes", 1000 + i}, {"requests", i}});
    d.usage = bq_api::Usage(Json{{"limits", {{"cost_cap_usd", 100}, {"month_cost_usd", 12.5}}}, {"days", days}});
    d.health = bq_api::Health(Json{{"api", {{"ok", true}, {"latency_ms", 41.6}, {"version", "2.4.1"}}},
                                   {"connections", {{{"bucket", "b"}, {"input_prefix", "in/"}, {"status", "connected"}}}}});
    d.keys = bq_api::ApiKey::list(Json{{"keys", {{{"key_id", "k1"}, {"name", "desk"}, {"status", "active"}}}}});
    // The whole answer goes under one key; the loop below adds the detail of each finished job
    // under its own key, 30 of the 60 jobs.
    cache(*c, QStringLiteral("overview"), d);
    for (const auto& j : d.jobs)
        if (j.status() == QLatin1String("done")) cache(*c, QStringLiteral("job:") + j.id(), j);
    for (auto _ : state) {
        auto screen = std::make_unique<bq::console::OverviewScreen>(*c);
        screen->rebuildNow();  // the cached answer arrives inside this build
        layOut(screen.get());
        benchmark::DoNotOptimize(screen->data());
    }
}
BENCHMARK(BM_Overview)->Unit(benchmark::kMillisecond);

// A job's results file of 10,000 rows read into result rows (the step after
// the download), as CSV and as Parquet; target under 100 ms each.
constexpr int kResultRows = 10000;
// The order is shared by three places that must change together: this list, the header and row
// pattern in resultsCsv, and the kinds and row values in resultsParquet.
const char* const kResultColumns[] = {"underlying", "expiry", "K", "S", "T", "r", "q", "iv", "type", "model_price", "delta", "gamma"};

// Builds rows whose expiry, strike and type all follow the row number. As 18 and 400 are both
// even, the three share its parity: 2026-12-10 holds puts at 5000, 5010 and so on, 2026-12-11
// holds calls at 5005, 5015 and so on. The combinations repeat after 3600 rows. The volatility is
// put together as text, "0." and 150 to 349, which gives 0.150 to 0.349.
QByteArray resultsCsv() {
    QByteArray out = "underlying,expiry,K,S,T,r,q,iv,type,model_price,delta,gamma\n";
    for (int i = 0; i < kResultRows; ++i)
        out += QStringLiteral("SPX,2026-12-%1,%2,6000.5,%3,0.04,0.012,0.%4,%5,12.375,0.5123,0.00042\n")
                   .arg(10 + i % 18)
                   .arg(5000 + 5 * (i % 400))
                   .arg(0.05 + 0.01 * (i % 18))
                   .arg(150 + i % 200)
                   .arg(i % 2 ? QStringLiteral("C") : QStringLiteral("P"))
                   .toLatin1();
    return out;
}

// Writes the same table as resultsCsv with typed values, so the two reading benchmarks differ in
// the file format and not in the data.
QByteArray resultsParquet() {
    std::vector<std::string> cols(std::begin(kResultColumns), std::end(kResultColumns));
    // One kind per column, by position. A column added to kResultColumns needs its kind here and
    // its value in each row below.
    std::vector<std::string> kinds = {"string", "string", "double", "double", "double", "double",
                                      "double", "double", "string", "double", "double", "double"};
    std::vector<std::vector<bq::data::Value>> rows;
    rows.reserve(kResultRows);
    // Numbers are spelled as doubles, for example 5000.0 + 5 * (i % 400), to agree with the
    // "double" kind of their columns.
    for (int i = 0; i < kResultRows; ++i)
        rows.push_back({std::string("SPX"), std::string("2026-12-") + std::to_string(10 + i % 18), 5000.0 + 5 * (i % 400), 6000.5,
                        0.05 + 0.01 * (i % 18), 0.04, 0.012, 0.15 + 0.001 * (i % 200), std::string(i % 2 ? "C" : "P"), 12.375, 0.5123,
                        0.00042});
    const auto bytes = bq::data::writeParquet(cols, kinds, rows);
    // This constructor copies the bytes, so the result stays valid after the local buffer is gone.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

void BM_ResultRowsCsv10k(benchmark::State& state) {
    const QByteArray bytes = resultsCsv();
    // The file is built before the loop, so a run is the parse plus the release of the rows it
    // returned.
    for (auto _ : state) benchmark::DoNotOptimize(bq::console::csvResultRows(bytes));
}
BENCHMARK(BM_ResultRowsCsv10k)->Unit(benchmark::kMillisecond);

void BM_ResultRowsParquet10k(benchmark::State& state) {
    const QByteArray bytes = resultsParquet();
    for (auto _ : state) benchmark::DoNotOptimize(bq::console::parquetResultRows(bytes));
}
BENCHMARK(BM_ResultRowsParquet10k)->Unit(benchmark::kMillisecond);

void BM_GroupChain10k(benchmark::State& state) {
    // Parsing happens once here, which keeps its cost out of the grouping figure.
    const auto rows = bq::console::csvResultRows(resultsCsv());
    for (auto _ : state) benchmark::DoNotOptimize(bq::console::groupChain(rows));
}
BENCHMARK(BM_GroupChain10k)->Unit(benchmark::kMillisecond);

// The surface page's fit input from a 10,000-row job: grouping, the
// out-of-the-money filter, the slices and the body (target under 20 ms); and
// the smile and term curves of the fitted view (well under 1 ms).
void BM_SurfaceSlicesAndBody10k(benchmark::State& state) {
    const auto rows = bq::console::csvResultRows(resultsCsv());
    for (auto _ : state) {
        // The underlying has to be the "SPX" that resultsCsv writes in every row. Slices are made
        // anew in each run, so both the slicing and the body are timed.
        auto slices = bq::console::surface::jobSlices(rows, QStringLiteral("SPX"));
        benchmark::DoNotOptimize(bq::console::surface::fitBody(slices));
    }
}
BENCHMARK(BM_SurfaceSlicesAndBody10k)->Unit(benchmark::kMillisecond);

// Times the curves without running a fit: the expiries come from the generated rows and the
// parameters are fixed numbers. A run draws four curves, smile and term for each of the two
// models, so the reported time is their sum.
void BM_SurfaceCurves(benchmark::State& state) {
    using namespace bq::console::surface;
    Fit fit;
    fit.expiries = jobSlices(bq::console::csvResultRows(resultsCsv()), QStringLiteral("SPX"));
    fit.ssvi = Json{{"rho", -0.38}, {"eta", 1.15}, {"gamma", 0.45}};
    // svi and theta get one entry per expiry, in the order of fit.expiries, because the three
    // lists are matched by index. Theta grows with time: T of 0.05 gives 0.002 and T of 0.22 gives
    // 0.0088.
    for (const Exp& e : fit.expiries) {
        fit.svi.push_back(Json{{"a", 0.01}, {"b", 0.05}, {"rho", -0.4}, {"m", 0.0}, {"s", 0.2}});
        fit.theta.push_back(0.04 * e.T);
    }
    for (auto _ : state)
        for (const bool ssviChosen : {true, false}) {
            // Picks the middle expiry; with 18 expiries that is index 9.
            benchmark::DoNotOptimize(smileCurve(fit, ssviChosen, fit.expiries.size() / 2));
            benchmark::DoNotOptimize(termCurve(fit, ssviChosen));
        }
}
BENCHMARK(BM_SurfaceCurves)->Unit(benchmark::kMicrosecond);

// A scanner answer of 100,000 fitted quotes (the most the page sends) and a
// replay of 10,000 positions: the renderer and the blocks' widgets (the
// tables build their first 500 rows).
bq_core::Json scannerAnswer100k(bool flagSome = true) {
    // Lays the quotes out as 20 snapshots of 5000 (i / 5000 runs from 0 to 19). With flagSome
    // every 97th quote is flagged, 1031 in total; without it none is. The counts in the returned
    // object are literals and must follow the loop if its size changes.
    bq_core::Json flags = bq_core::Json::array();
    for (int i = 0; i < 100000; ++i) {
        // Runs from -0.3 to 0.3 in 61 steps of 0.01, then starts over. The volatility follows as
        // 0.2 + 0.1 * k * k, so 0.209 at either end.
        const double k = -0.3 + 0.6 * (i % 61) / 60.0;
        flags.push_back(bq_core::Json{{"snap", i / 5000}, {"contract", "SPX C" + std::to_string(4000 + i % 400)}, {"k", k},
                                      {"iv", 0.2 + 0.1 * k * k}, {"loo_iv", 0.2 + 0.1 * k * k + 0.001}, {"svi_iv", 0.2},
                                      {"flag_loo", flagSome && i % 97 == 0}, {"flag_svi", false}, {"flag_nb", false},
                                      {"svi_params", {{"a", 0.04}, {"b", 0.1}}}});
    }
    return bq_core::Json{{"flags", flags}, {"n_fitted", 100000}, {"fits", {{"ok", 20}, {"failed", 0}}}, {"k9", bq_core::Json::array()}};
}

// Every position appears twice, in positions and in per_position, with the same id and the same
// profit. Profits cycle through -3 to 3.
bq_core::Json replayAnswer10k() {
    bq_core::Json positions = bq_core::Json::array(), per = bq_core::Json::array();
    for (int i = 0; i < 10000; ++i) {
        positions.push_back(bq_core::Json{{"id", i}, {"strategy", "iron_condor"}, {"status", "closed"}, {"underlying", "SPX"},
                                          {"expiry", "2027-01-15"}, {"qty", 1}, {"opened_ts", 1765000000 + i}, {"closed_ts", nullptr},
                                          {"entry_price", 3.2}, {"realized_pnl", (i % 7) - 3.0}, {"exit_reason", "target"}});
        per.push_back(bq_core::Json{{"id", i}, {"realized_pnl", (i % 7) - 3.0}});
    }
    return bq_core::Json{{"attribution", {{"totals", {{"delta", 12.5}, {"gamma", -3}}}}}, {"positions", positions}, {"per_position", per},
                         {"summary", {{"quote_rows", 5400}, {"iron_condor", {{"trades", 10000}}}}}};
}

// Shared loop of the scanner and replay benchmarks: result turns the answer into blocks,
// renderBlocks turns the blocks into widgets. The answer is built by the caller once and passed by
// reference, so its construction is not timed.
template <class F>
void renderResult(benchmark::State& state, const bq_core::Json& answer, F result) {
    for (auto _ : state) {
        const bq::console::Result r = result(answer);
        std::vector<QWidget*> ws = bq::console::renderBlocks(r.blocks);
        // The widgets belong to the caller, so they are deleted here. Left alone, each run would
        // add another set of large tables to memory.
        for (QWidget* w : ws) delete w;
    }
}

void BM_ScannerResult100k(benchmark::State& state) {
    renderResult(state, scannerAnswer100k(), [](const bq_core::Json& a) { return bq::console::scannerResult(a); });
}
BENCHMARK(BM_ScannerResult100k)->Unit(benchmark::kMillisecond);

// Nothing flagged: the main table holds all 100,000 rows.
void BM_ScannerResult100kUnflagged(benchmark::State& state) {
    renderResult(state, scannerAnswer100k(false), [](const bq_core::Json& a) { return bq::console::scannerResult(a); });
}
BENCHMARK(BM_ScannerResult100kUnflagged)->Unit(benchmark::kMillisecond);

void BM_ReplayResult10k(benchmark::State& state) {
    renderResult(state, replayAnswer10k(), [](const bq_core::Json& a) { return bq::console::replayResult(a); });
}
BENCHMARK(BM_ReplayResult10k)->Unit(benchmark::kMillisecond);

// The pricer's batch of 5,000 rows on the UI thread, besides the two
// requests: the text parsed, checked and split, both bodies built, two
// answers of ten Greeks checked and merged, the columns, and the table of the
// first 1,000 rows built, laid out at 1400 wide and painted once; target
// under 50 ms. The wire part (both bodies written as JSON text, both answers
// decoded) and the export of every row are measured apart.
std::string pricerBatchText(int n) {
    // Every third row is american, starting with the first: 5000 rows split into 1667 american and
    // 3333 european. The T and sigma digits always have two and three places, so gluing them to
    // "0." gives 0.10 to 0.89 and 0.150 to 0.349.
    std::string t = "S,K,T,r,q,sigma,type,style\n";
    for (int i = 0; i < n; ++i)
        t += "6000.5," + std::to_string(5000 + 5 * (i % 400)) + ",0." + std::to_string(10 + i % 80) + ",0.0425,0.013,0." +
             std::to_string(150 + i % 200) + "," + (i % 2 ? "P" : "C") + "," + (i % 3 ? "european" : "american") + "\n";
    return t;
}

// Ten lists of n numbers each. n must be the count of rows of one style in the plan, since the
// answer is later checked against that count and merged into those rows.
Json pricerAnswer(std::size_t n) {
    static const char* names[] = {"price", "delta", "gamma", "vega", "theta", "rho", "phi", "vanna", "charm", "volga"};
    Json g = Json::object();
    for (const char* name : names) {
        Json list = Json::array();
        for (std::size_t i = 0; i < n; ++i) list.push_back(0.001 * static_cast<double>(i % 997) + 0.123456789);
        g[name] = std::move(list);
    }
    return Json{{"greeks", g}, {"compute_ms", 3.2}, {"version", "2.4.1"}};
}

void BM_PricerBatch5000(benchmark::State& state) {
    namespace pr = bq::console::pricer;
    const std::string text = pricerBatchText(5000);
    // This plan serves only to size the two answers; the timed runs make their own.
    const pr::BatchPlan shape = pr::planBatch(text);
    const Json european = pricerAnswer(shape.european.size());
    const Json american = pricerAnswer(shape.american.size());
    QImage canvas(1400, 560, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // A new plan per run is needed because mergeGreeks writes the answers into it. A reused
        // plan would already hold the columns.
        pr::BatchPlan plan = pr::planBatch(text);
        const Json eu = pr::batchBody(plan, false);
        const Json am = pr::batchBody(plan, true);
        benchmark::DoNotOptimize(eu.size() + am.size());
        // Each answer is checked against the row count of its own style before anything is merged.
        pr::checkGreeks(european, plan.european.size());
        pr::checkGreeks(american, plan.american.size());
        pr::mergeGreeks(plan, false, european);
        pr::mergeGreeks(plan, true, american);
        bq::console::TableBlock block;
        // Columns are derived from the rows, so this has to come after both merges for the Greeks
        // to be among them.
        block.columns = pr::batchColumns(plan.rows);
        block.rows = plan.rows;  // the tab keeps its rows for the export
        block.limit = pr::kBatchShownRows;
        auto table = std::make_unique<bq::console::DataTable2>(block);
        table->resize(1400, 560);
        // The table is never shown, so its layout is activated by hand before it is painted.
        if (table->layout()) table->layout()->activate();
        QPainter p(&canvas);
        table->render(&p);
        benchmark::DoNotOptimize(table->table()->shownRows().size());
    }
}
BENCHMARK(BM_PricerBatch5000)->Unit(benchmark::kMillisecond);

// The answers are turned into text before the loop. A run therefore builds and writes two request
// bodies and decodes two answers; the plan is not changed and can be reused.
void BM_PricerBatchWire5000(benchmark::State& state) {
    namespace pr = bq::console::pricer;
    const pr::BatchPlan plan = pr::planBatch(pricerBatchText(5000));
    const std::string euText = bq_core::writeJson(pricerAnswer(plan.european.size()));
    const std::string amText = bq_core::writeJson(pricerAnswer(plan.american.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(bq_core::writeJson(pr::batchBody(plan, false)).size() + bq_core::writeJson(pr::batchBody(plan, true)).size());
        benchmark::DoNotOptimize(bq_core::decodeJson(euText).size() + bq_core::decodeJson(amText).size());
    }
}
BENCHMARK(BM_PricerBatchWire5000)->Unit(benchmark::kMillisecond);

void BM_PricerBatchExport5000(benchmark::State& state) {
    namespace pr = bq::console::pricer;
    // Planned and merged once, so the loop times the CSV text alone. It covers all 5000 rows, not
    // just those the table shows.
    pr::BatchPlan plan = pr::planBatch(pricerBatchText(5000));
    pr::mergeGreeks(plan, false, pricerAnswer(plan.european.size()));
    pr::mergeGreeks(plan, true, pricerAnswer(plan.american.size()));
    const auto columns = pr::batchColumns(plan.rows);
    for (auto _ : state) benchmark::DoNotOptimize(bq_api::toCsvText(columns, plan.rows).size());
}
BENCHMARK(BM_PricerBatchExport5000)->Unit(benchmark::kMillisecond);

// The full set's 55 columns written into 10,000 rows once the answer is in
// (target under 20 ms); the chain of 80 strikes, both sides and 55 columns
// painted (target 8 ms); history rows read from 730 days of 78 samples
// (target 100 ms).
Json fullAnswer(std::size_t contracts) {
    // Lists the exponents of five variables for total orders 0 to 3. That makes 1 + 5 + 15 + 35 =
    // 56 entries; without the order 0 entry, which comes first, 55 are left. Within an order the
    // first exponent falls slowest, so order 1 runs from {1,0,0,0,0} to {0,0,0,0,1}.
    Json mono = Json::array();
    for (int order = 0; order <= 3; ++order)
        for (int a = order; a >= 0; --a)
            for (int b = order - a; b >= 0; --b)
                for (int c = order - a - b; c >= 0; --c)
                    for (int d = order - a - b - c; d >= 0; --d) mono.push_back({a, b, c, d, order - a - b - c - d});
    Json derivs = Json::array();
    // One list per contract, with its numbers in the order of the monomials above. For 10,000
    // contracts this is 560,000 numbers.
    for (std::size_t i = 0; i < contracts; ++i) {
        Json v = Json::array();
        for (std::size_t m = 0; m < mono.size(); ++m) v.push_back(0.001 * static_cast<double>(m + i));
        derivs.push_back(std::move(v));
    }
    return {{"monomials", mono}, {"derivatives", derivs}};
}

void BM_FullSetColumns10k(benchmark::State& state) {
    const bq::console::ResultTable table = bq::console::csvResultRows(resultsCsv());
    std::vector<Json> rows;
    for (std::size_t i = 0; i < table.rowCount(); ++i) rows.push_back(table.row(i));
    std::vector<Json*> ptrs;
    // Pointers are taken after rows is complete, because a growing vector would move its elements
    // and leave them dangling.
    for (Json& r : rows) ptrs.push_back(&r);
    const Json answer = fullAnswer(rows.size());
    const auto fresh = rows;
    for (auto _ : state) {
        // Each run writes into rows that do not hold the columns yet, as a
        // first computation does.
        state.PauseTiming();
        // Both vectors have the same size, so the assignment overwrites the elements in place and
        // the pointers in ptrs stay good. Replacing the vector or changing its length here would
        // break them.
        rows = fresh;
        state.ResumeTiming();
        benchmark::DoNotOptimize(bq::console::applyPartials(ptrs, answer, false));
    }
}
BENCHMARK(BM_FullSetColumns10k)->Unit(benchmark::kMillisecond);

// 80 strikes of calls and puts with every column of a full answer, in the
// chain the Greeks page draws, at its size hint.
struct Chain80x2x55 {
    // The chain is handed pointers into rows. Rows is declared first and so destroyed last, which
    // keeps it alive for as long as the chain.
    std::vector<Json> rows;
    std::unique_ptr<bq::console::GreeksChain> chain;
    Chain80x2x55() {
        for (int k = 0; k < 80; ++k)
            for (int call : {1, 0}) rows.push_back({{"K", 5000 + 5 * k}, {"S", 5200.0}, {"is_call", call}, {"iv", 0.2}});
        std::vector<Json*> ptrs;
        for (Json& r : rows) ptrs.push_back(&r);
        // Writes the computed columns into the rows through the pointers. The chain below is given
        // the same rows, so it sees them, and g.columns tells it which to draw. 80 strikes and two
        // sides make 160 contracts.
        const auto g = bq::console::applyPartials(ptrs, fullAnswer(rows.size()), false);
        std::vector<const Json*> view(ptrs.begin(), ptrs.end());
        chain = std::make_unique<bq::console::GreeksChain>(view, g.columns, QStringLiteral("both"));
        chain->resize(chain->sizeHint());
    }
};

void BM_ChainPaint80x2x55(benchmark::State& state) {
    Chain80x2x55 bed;
    bq::console::GreeksChain& chain = *bed.chain;
    QImage img(chain.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the flags below leave the background out, so the
    // image needs a fill of its own.
    img.fill(Qt::black);
    // No window background: the chain's own painting only.
    const QWidget::RenderFlags flags(QWidget::DrawChildren);
    QPainter painter(&img);
    // Through the painter: painted straight into the image, as into a
    // backing store (rendering into the image itself adds a temporary copy).
    chain.render(&painter, QPoint(), QRegion(), flags);  // the glyphs are laid out at the first paint
    for (auto _ : state) {
        chain.render(&painter, QPoint(), QRegion(), flags);
        benchmark::DoNotOptimize(img.bits());
    }
}
BENCHMARK(BM_ChainPaint80x2x55)->Unit(benchmark::kMillisecond);

// The same chain as its scroll area shows it: a 1400 x 620 view.
void BM_ChainPaintView80x2x55(benchmark::State& state) {
    Chain80x2x55 bed;
    bq::console::GreeksChain& chain = *bed.chain;
    QImage img(1400, 620, QImage::Format_ARGB32_Premultiplied);
    // Limits the paint to the top left 1400 x 620 of a chain that is still at its full size, so
    // this shows what clipping saves.
    const QRegion shown(0, 0, 1400, 620);
    // A first paint outside the loop, so that one-time text layout is not counted. The image needs
    // no fill because the default flags draw the background too. Painting goes straight to the
    // image here, so the temporary copy described above is in this figure.
    chain.render(&img, QPoint(), shown);
    for (auto _ : state) {
        chain.render(&img, QPoint(), shown);
        benchmark::DoNotOptimize(img.bits());
    }
}
BENCHMARK(BM_ChainPaintView80x2x55)->Unit(benchmark::kMillisecond);

void BM_HistoryRows730x78(benchmark::State& state) {
    const std::size_t n = 730 * 78;
    Json ts = Json::array(), mid = Json::array(), iv = Json::array(), delta = Json::array();
    const std::int64_t start = 1704205800000000;
    for (std::size_t i = 0; i < n; ++i) {
        // Steps of 300,000,000 microseconds, five minutes, without gaps for nights. The 56,940
        // samples thus span about 198 days of clock time; it is the row count that matches 730
        // days.
        ts.push_back(bq_core::isoUtcFromMicros(start + static_cast<std::int64_t>(i) * 300000000));
        mid.push_back(1.0 + 0.001 * static_cast<double>(i % 1000));
        iv.push_back(0.2);
        delta.push_back(0.5);
    }
    const Json answer = {{"columns", {"ts", "mid", "iv", "delta"}}, {"rows", n}, {"data", {{"ts", ts}, {"mid", mid}, {"iv", iv}, {"delta", delta}}}};
    for (auto _ : state) {
        // shiftToClose changes the rows in place, so every run reads them again from the untouched
        // answer.
        auto r = bq::console::readColumnRows(answer);
        bq::console::shiftToClose(r.rows, QStringLiteral("2026-12-15"));
        benchmark::DoNotOptimize(r.rows.data());
    }
}
BENCHMARK(BM_HistoryRows730x78)->Unit(benchmark::kMillisecond);

// The module pages' renderers over large answers: a σ answer of 100,000
// quotes (inputs as lists, two in a hundred unsolved) and an exposure answer
// of 10,000 strikes, each as the pure rendering and with the blocks' widgets
// (the tables build their first 500 rows); target under 50 ms each.
std::pair<Json, Json> sigmaAnswer(int n) {
    // Returns the answer and the request it belongs to, since the table needs both. Price, K and
    // is_call are lists, while S, T, r and q are single numbers for all quotes, so the renderer
    // has to handle the two forms together.
    Json price = Json::array(), K = Json::array(), call = Json::array(), sigma = Json::array();
    for (int i = 0; i < n; ++i) {
        price.push_back(1.0 + 0.0001 * i);
        K.push_back(50.0 + 100.0 * i / n);
        call.push_back(i % 2);
        // Null marks an unsolved quote. It falls on i = 7, 57, 107 and so on, which is 2000 of
        // 100,000.
        sigma.push_back(i % 50 == 7 ? Json() : Json(0.15 + 0.1 * (i % 97) / 97.0));
    }
    Json request = {{"price", price}, {"S", 100.0}, {"K", K}, {"T", 0.25}, {"r", 0.04}, {"q", 0.01}, {"is_call", call}};
    return {Json{{"sigma", sigma}}, request};
}

Json exposureAnswer(int n) {
    Json strike = Json::array(), gc = Json::array(), gp = Json::array(), g = Json::array(), dex = Json::array();
    for (int i = 0; i < n; ++i) {
        strike.push_back(1000.0 + i);
        gc.push_back(1e6 * (1 + i % 13));
        gp.push_back(-1e6 * (1 + i % 11));
        // Equals the call and put lists added up. For i = 12 the call is 13e6 and the put -2e6,
        // and 12 - 1 gives the same 11e6. The totals, flip and walls below are fixed figures, not
        // derived from the lists.
        g.push_back(1e6 * (i % 13 - i % 11));
        dex.push_back(2e7 * (i % 7 - 3));
    }
    return Json{{"per_strike", {{"strike", strike}, {"GEX_C", gc}, {"GEX_P", gp}, {"GEX", g}, {"DEX", dex}}},
                {"totals", {{"GEX", 1.2e9}, {"DEX", -3.4e8}, {"VEX", 5.6e7}, {"CEX", -7.8e6}}},
                {"flip", {{"flip", 5012.5}}},
                {"walls", {{"call", {{"strike", 5100}}}, {"put", {{"strike", 4900}}}}},
                {"convention", "dealer_long_calls_short_puts"}};
}

// These names must match the keys of the request that sigmaAnswer builds.
const std::vector<std::string> kSpotInputs = {"price", "S", "K", "T", "r", "q", "is_call"};

void BM_SigmaRender100k(benchmark::State& state) {
    const auto [answer, request] = sigmaAnswer(100000);
    for (auto _ : state)
        benchmark::DoNotOptimize(bq::console::_sigmaTable(answer, request, kSpotInputs, QStringLiteral("iv-spot")));
}
BENCHMARK(BM_SigmaRender100k)->Unit(benchmark::kMillisecond);

// Same rendering as the benchmark before it plus building and deleting the widgets, so the
// difference between the two is the cost of the widgets.
void BM_SigmaRenderAndBlocks100k(benchmark::State& state) {
    const auto [answer, request] = sigmaAnswer(100000);
    for (auto _ : state) {
        const bq::console::Result r = bq::console::_sigmaTable(answer, request, kSpotInputs, QStringLiteral("iv-spot"));
        for (QWidget* w : bq::console::renderBlocks(r.blocks)) delete w;
    }
}
BENCHMARK(BM_SigmaRenderAndBlocks100k)->Unit(benchmark::kMillisecond);

void BM_ExposureRender10k(benchmark::State& state) {
    const Json answer = exposureAnswer(10000);
    for (auto _ : state) benchmark::DoNotOptimize(bq::console::gexExposureResult(answer, Json::object()));
}
BENCHMARK(BM_ExposureRender10k)->Unit(benchmark::kMillisecond);

void BM_ExposureRenderAndBlocks10k(benchmark::State& state) {
    const Json answer = exposureAnswer(10000);
    for (auto _ : state) {
        const bq::console::Result r = bq::console::gexExposureResult(answer, Json::object());
        for (QWidget* w : bq::console::renderBlocks(r.blocks)) delete w;
    }
}
BENCHMARK(BM_ExposureRenderAndBlocks10k)->Unit(benchmark::kMillisecond);

// A job's results file of 1,000,000 rows (13 columns, 80 MB of CSV) read
// into result rows as the Greeks and surface pages get them. Counters:
// "file_mb", "rows_mb" (the resident size the rows add, VmRSS after minus
// before), "peak_mb" (VmHWM grown during the read).
QByteArray millionRowResults() {
    std::string out = "id,underlying,expiry,type,style,S,K,T,r,q,iv,price,delta\n";
    // Room for the whole text up front, so that appending a million rows does not reallocate and
    // copy the buffer again and again.
    out.reserve(std::size_t(84) << 20);
    char line[256];
    for (int i = 0; i < 1000000; ++i) {
        // 400 strikes from 4000 to 5995 make one expiry, then the month moves on: row 400 is the
        // first of month 02 with T of 0.03. After 12 months, 4800 rows, the pattern repeats; the
        // id keeps the rows distinct.
        const int k = 4000 + (i % 400) * 5;
        std::snprintf(line, sizeof line, "%d,SPX,2026-%02d-18,%s,american,6012.25,%d,%.6f,0.0421,0.0135,%.6f,%.4f,%.6f\n", i,
                      1 + (i / 400) % 12, i % 2 ? "P" : "C", k, 0.02 + 0.01 * ((i / 400) % 12), 0.12 + 0.0001 * (i % 400),
                      12.5 + 0.01 * (i % 977), 0.5 - 0.001 * (i % 400));
        out += line;
    }
    return QByteArray::fromStdString(out);
}

// Reads one line of the process status by its name, colon included. A line with "123456 kB" gives
// 123456 / 1024, about 120.6. Returns 0 when the file cannot be opened or has no such line.
double statusMb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith(field)) return l.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void BM_ResultsCsvMillionRows(benchmark::State& state) {
    const QByteArray file = millionRowResults();
    double rowsMb = 0, peak = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        // Writing 5 asks Linux to set the peak resident size back to the current one, so VmHWM
        // afterwards tells of this run and not of building the input.
        if (refs.open(QIODevice::WriteOnly)) refs.write("5");
        // QFile buffers writes. Closing sends the "5" to the kernel now; otherwise it could arrive
        // when refs is destroyed, after the peak was read.
        refs.close();
        const double before = statusMb("VmRSS:");
        auto rows = bq::console::csvResultRows(file);
        // Taken while rows is still alive. The CSV text was already resident in before, so it
        // drops out of the difference.
        rowsMb = statusMb("VmRSS:") - before;
        peak = statusMb("VmHWM:") - before;
        n = rows.rowCount();
        state.PauseTiming();
        // Frees the rows with the clock stopped, so the time reported is that of reading.
        rows = {};
        state.ResumeTiming();
    }
    state.counters["rows"] = double(n);
    state.counters["file_mb"] = double(file.size()) / (1 << 20);
    state.counters["rows_mb"] = rowsMb;
    state.counters["peak_mb"] = peak;
}
// One run only: a second could reuse memory the allocator kept from the first, and the growth
// would look smaller than it is.
BENCHMARK(BM_ResultsCsvMillionRows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// The benchmarks registered themselves during static initialisation. The shared main creates the
// QApplication before running them, which the widgets built here require.
int main(int argc, char** argv) { return runAppBenchmarks(argc, argv); }
