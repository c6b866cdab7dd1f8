// The console pages built over their answers, without the service: the jobs
// list (figures, table, chart) over 500 jobs, and the home over a week's
// answers (jobs, usage, health, keys and the finished jobs' details), each
// laid out at 1400 wide. The answers sit in the controller's cache, as after
// a first visit; the target is under 30 ms each.
#include "app_bench_main.h"

#include <memory>

#include <QApplication>
#include <QDateTime>
#include <QLayout>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <bq_api/console_api.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/table.h>

#include <brindle_quay/app/app_controller.h>
#include <brindle_quay/app/desk_port.h>
#include <brindle_quay/platform/preferences.h>
#include <brindle_quay/screens/console/jobs.h>
#include <brindle_quay/screens/console/overview.h>
#include <brindle_quay/screens/console/results.h>
#include <brindle_quay/screens/console/module_pricing.h>
#include <brindle_quay/screens/console/module_vol.h>
#include <brindle_quay/screens/console/result_blocks.h>

#include <bq_data/parquet.h>

namespace {

using bq_core::Json;

std::unique_ptr<bq::app::AppController> controller() {
    bq::app::AppController::Options o;
    o.config = bq_api::BqConfig{};
    o.tokenStore = std::make_unique<bq_api::MemoryTokenStore>();
    o.openPreferences = []() -> QCoro::Task<std::shared_ptr<bq::app::PreferencesStore>> {
        co_return std::make_shared<bq::app::MemoryPreferences>();
    };
    o.startOption = [](const QString&) { return std::optional<QString>(); };
    o.desk = std::make_unique<bq::app::PlainDesk>();
    return std::make_unique<bq::app::AppController>(std::move(o));
}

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
        if (statuses[i % 6] == std::string("done")) {
            j["turnaround_s"] = 20.0 + i % 40;
            j["finished"] = now.addSecs(-i * 1100 + 60).toString(Qt::ISODate).toStdString();
            j["report"] = {{"rows", 12480}, {"certificate_result_digest", std::string(64, 'a')}, {"engine", {{"version", "2.4.1"}}}};
        }
        out.emplace_back(j);
    }
    return out;
}

template <class T>
void cache(bq::app::AppController& c, const QString& key, T value) {
    std::function<QCoro::Task<T>()> loader = [value]() -> QCoro::Task<T> { co_return value; };
    (void)c.load<T>(key, loader);
}

void layOut(QWidget* w) {
    w->resize(1400, 1000);
    if (auto* page = w->findChild<BqPage*>()) page->resize(1400, 1000);
    for (QWidget* c : w->findChildren<QWidget*>())
        if (c->layout()) c->layout()->activate();
}

void BM_JobsPage500(benchmark::State& state) {
    auto c = controller();
    bq_api::JobsPage page;
    page.jobs = jobs(500);
    for (auto _ : state) {
        auto screen = std::make_unique<bq::console::ConsoleJobsScreen>(*c);
        QWidget* list = screen->listView(page);
        list->setParent(screen.get());
        list->resize(1400, list->heightForWidth(1400) > 0 ? list->heightForWidth(1400) : 1000);
        if (list->layout()) list->layout()->activate();
        // The table sorts when it is first shown.
        for (auto* t : list->findChildren<BqTableView*>()) benchmark::DoNotOptimize(t->shownRows().size());
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_JobsPage500)->Unit(benchmark::kMillisecond);

void BM_Overview(benchmark::State& state) {
    auto c = controller();
    bq::console::OverviewData d;
    d.jobs = jobs(60);
    Json days = Json::array();
    const QDate today = QDateTime::currentDateTimeUtc().date();
    for (int i = 0; i < 31; ++i) days.push_back({{"day", today.addDays(-i).toString(Qt::ISODate).toStdString()}, {"quotes", 1000 + i}, {"requests", i}});
    d.usage = bq_api::Usage(Json{{"limits", {{"cost_cap_usd", 100}, {"month_cost_usd", 12.5}}}, {"days", days}});
    d.health = bq_api::Health(Json{{"api", {{"ok", true}, {"latency_ms", 41.6}, {"version", "2.4.1"}}},
                                   {"connections", {{{"bucket", "b"}, {"input_prefix", "in/"}, {"status", "connected"}}}}});
    d.keys = bq_api::ApiKey::list(Json{{"keys", {{{"key_id", "k1"}, {"name", "desk"}, {"status", "active"}}}}});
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
const char* const kResultColumns[] = {"underlying", "expiry", "K", "S", "T", "r", "q", "iv", "type", "model_price", "delta", "gamma"};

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

QByteArray resultsParquet() {
    std::vector<std::string> cols(std::begin(kResultColumns), std::end(kResultColumns));
    std::vector<std::string> kinds = {"string", "string", "double", "double", "double", "double",
                                      "double", "double", "string", "double", "double", "double"};
    std::vector<std::vector<bq::data::Value>> rows;
    rows.reserve(kResultRows);
    for (int i = 0; i < kResultRows; ++i)
        rows.push_back({std::string("SPX"), std::string("2026-12-") + std::to_string(10 + i % 18), 5000.0 + 5 * (i % 400), 6000.5,
                        0.05 + 0.01 * (i % 18), 0.04, 0.012, 0.15 + 0.001 * (i % 200), std::string(i % 2 ? "C" : "P"), 12.375, 0.5123,
                        0.00042});
    const auto bytes = bq::data::writeParquet(cols, kinds, rows);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

void BM_ResultRowsCsv10k(benchmark::State& state) {
    const QByteArray bytes = resultsCsv();
    for (auto _ : state) benchmark::DoNotOptimize(bq::console::csvResultRows(bytes));
}
BENCHMARK(BM_ResultRowsCsv10k)->Unit(benchmark::kMillisecond);

void BM_ResultRowsParquet10k(benchmark::State& state) {
    const QByteArray bytes = resultsParquet();
    for (auto _ : state) benchmark::DoNotOptimize(bq::console::parquetResultRows(bytes));
}
BENCHMARK(BM_ResultRowsParquet10k)->Unit(benchmark::kMillisecond);

void BM_GroupChain10k(benchmark::State& state) {
    const auto rows = bq::console::csvResultRows(resultsCsv());
    for (auto _ : state) benchmark::DoNotOptimize(bq::console::groupChain(rows));
}
BENCHMARK(BM_GroupChain10k)->Unit(benchmark::kMillisecond);

// The module pages' renderers over large answers: a σ answer of 100,000
// quotes (inputs as lists, two in a hundred unsolved) and an exposure answer
// of 10,000 strikes, each as the pure rendering and with the blocks' widgets
// (the tables build their first 500 rows); target under 50 ms each.
std::pair<Json, Json> sigmaAnswer(int n) {
    Json price = Json::array(), K = Json::array(), call = Json::array(), sigma = Json::array();
    for (int i = 0; i < n; ++i) {
        price.push_back(1.0 + 0.0001 * i);
        K.push_back(50.0 + 100.0 * i / n);
        call.push_back(i % 2);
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
        g.push_back(1e6 * (i % 13 - i % 11));
        dex.push_back(2e7 * (i % 7 - 3));
    }
    return Json{{"per_strike", {{"strike", strike}, {"GEX_C", gc}, {"GEX_P", gp}, {"GEX", g}, {"DEX", dex}}},
                {"totals", {{"GEX", 1.2e9}, {"DEX", -3.4e8}, {"VEX", 5.6e7}, {"CEX", -7.8e6}}},
                {"flip", {{"flip", 5012.5}}},
                {"walls", {{"call", {{"strike", 5100}}}, {"put", {{"strike", 4900}}}}},
                {"convention", "dealer_long_calls_short_puts"}};
}

const std::vector<std::string> kSpotInputs = {"price", "S", "K", "T", "r", "q", "is_call"};

void BM_SigmaRender100k(benchmark::State& state) {
    const auto [answer, request] = sigmaAnswer(100000);
    for (auto _ : state)
        benchmark::DoNotOptimize(bq::console::_sigmaTable(answer, request, kSpotInputs, QStringLiteral("iv-spot")));
}
BENCHMARK(BM_SigmaRender100k)->Unit(benchmark::kMillisecond);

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

}  // namespace

int main(int argc, char** argv) { return runAppBenchmarks(argc, argv); }
