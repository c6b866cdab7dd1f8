// The demo book of the desktop: reading the sample table, importing it,
// completing the synthetic chain and pricing its 10,000 rows with a
// certificate on the local engine (one background worker).
//
// Counters: "job_ms" is the run's own figure (the engine worker, as the job
// records it); the benchmark time is the whole road from the file's bytes to
// the priced dataset. Run on one core: taskset -c 0 build/bench/desk_bench
//
// The internal desk's live state: the event-stream reader on a long stream
// (bytes per second), 10,000 stream events dispatched (then the loads the
// debounce leaves, counted per section), and one notification refreshing a
// section page whose pane holds a table of 1,000 rows. The live state runs
// against the loopback stand-ins of bq_testing with a signed-in internal user.
#include "app_bench_main.h"
#include "app_bench_state.h"

#include <bq_desktop/app_state.h>
#include <bq_desktop/data_folder.h>

#include <bq_data/csv.h>
#include <bq_data/quote_table.h>

#include <bq_app/app_controller.h>
#include <bq_app/desk_port.h>
#include <bq_desk/alerts.h>
#include <bq_desk/data_panes.h>
#include <bq_desk/desk_live.h>
#include <bq_desk/desk_panes.h>
#include <bq_desk/desk_positions.h>
#include <bq_desk/desk_strategy.h>
#include <bq_desk/desk_trade_panes.h>
#include <bq_desk/desk_screen.h>
#include <bq_desk/live_pnl_section.h>
#include <bq_desk/research/research_chart.h>
#include <bq_desk/research/research_screen.h>
#include <bq_desk/research/study_blocks.h>
#include <bq_desk/research/study_view.h>
#include <bq_desk/research/research_table.h>
#include <bq_desk/sse.h>
#include <bq_platform/preferences.h>

#include <bq_design_system/display.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/table.h>
#include <bq_testing/http_server.h>
#include <bq_testing/run_task.h>
#include <bq_testing/stand_desk.h>
#include <bq_testing/stand_hosted.h>
#include <bq_testing/stand_identity.h>
#include <bq_testing/wait.h>

#include <QApplication>
#include <QCoreApplication>
#include <QNetworkProxy>
#include <QVBoxLayout>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

using namespace bq::desktop;
using bq_core::Json;

QCoro::Task<> runInto(QCoro::Task<JobPtr> task, JobPtr* out, QEventLoop* loop) {
    QCoro::Task<JobPtr> t = std::move(task);
    *out = co_await t;
    loop->quit();
}

JobPtr waitJob(QCoro::Task<JobPtr>&& task) {
    QEventLoop loop;
    JobPtr job;
    auto runner = runInto(std::move(task), &job, &loop);
    if (!job) loop.exec();
    return job;
}



// The whole demo road: bytes, parse, import, synthetic completion, pricing.
void BM_DemoBook(benchmark::State& state) {
    auto s = bq_bench::startedState();
    if (!s->engine) {
        state.SkipWithError("no engine library");
        return;
    }
    double jobMs = 0, solved = 0;
    for (auto _ : state) {
        JobPtr job = waitJob(s->openDemo());
        if (!job || job->status != QStringLiteral("done")) {
            state.SkipWithError("the demo run failed");
            return;
        }
        jobMs += static_cast<double>(job->millis);
        solved = static_cast<double>(job->solved);
        s->jobs.clear();
    }
    state.counters["job_ms"] = benchmark::Counter(jobMs, benchmark::Counter::kAvgIterations);
    state.counters["solved"] = solved;
}
BENCHMARK(BM_DemoBook)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The parts on the UI thread before the worker starts: parse and import.
void BM_DemoImport(benchmark::State& state) {
    const auto bytes = readAsset(QStringLiteral("assets/samples/canonical_book_10k.csv"));
    if (!bytes) {
        state.SkipWithError("no sample");
        return;
    }
    for (auto _ : state) {
        const auto table = bq::data::parseCsv(std::string_view(bytes->constData(), static_cast<size_t>(bytes->size())));
        auto quotes = bq::data::quotesFromTable(table.header, table.rows, {});
        benchmark::DoNotOptimize(quotes.data());
    }
}
BENCHMARK(BM_DemoImport)->Unit(benchmark::kMillisecond);


// --- The internal desk's live state -------------------------------------------

// A long stream of realistic events (about 8 MB), read in 16 KiB chunks.
void BM_DeskSseReader(benchmark::State& state) {
    QByteArray stream;
    int n = 0;
    while (stream.size() < 8 * 1024 * 1024) {
        stream += "id: " + QByteArray::number(++n) + "\nevent: pnl\ndata: {\"ts\":\"2024-03-11T14:30:05.123Z\",\"pnl\":" +
                  QByteArray::number(n * 0.25) + ",\"broker\":\"ibkr\",\"symbol\":\"SPY 240315C00515000\",\"qty\":2}\n\n";
        if (n % 50 == 0) stream += ": keep-alive\r\n";
    }
    std::int64_t events = 0;
    for (auto _ : state) {
        bq::gd::SseReader reader;
        bq::gd::SseReader::Sink sink;
        sink.onEvent = [&events](const QString&, const QString&, const QString& data) {
            events += data.size() > 0;
            return true;
        };
        const qsizetype chunk = 16 * 1024;
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            reader.feed(stream.constData() + at, static_cast<std::size_t>(std::min(chunk, stream.size() - at)), sink);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["events"] = benchmark::Counter(double(events), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DeskSseReader)->Unit(benchmark::kMillisecond);

// A signed-in user of the internal firm on loopback stand-ins.
struct DeskStands {
    DeskStands() {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        idServer.listen();
        apiServer.listen();
        bq_api::BqConfig config;
        config.region = "us-east-1";
        config.clientId = "abcdefghijklmnopqrstuvwxyz";
        config.identityEndpoint = identity.endpoint();
        config.apiBase = hosted.apiBase();
        config.keysEndpoint = "https://keys.example.test/live";
        identity.addUser("desk@example.test", {.password = "pw", .groups = {"mfa-exempt"}});
        hosted.answer("GET", QStringLiteral("me"), 200,
                      {{"user", {{"sub", "u-desk"}, {"email", "desk@example.test"}}},
                       {"firm", {{"name", "Gullwake"}, {"tier", "pilot"}, {"internal", true}}}});
        {
            bq_api::Cognito cognito(config, store);
            bq::testing::run(cognito.signIn("desk@example.test", "pw"));
        }
        bq::app::AppController::Options o;
        o.config = config;
        o.tokenStore = std::make_unique<Forward>(store);
        o.openPreferences = []() -> QCoro::Task<std::shared_ptr<bq::app::PreferencesStore>> {
            co_return std::make_shared<bq::app::MemoryPreferences>();
        };
        o.startOption = [](const QString&) { return std::optional<QString>(); };
        o.desk = std::make_unique<bq::app::PlainDesk>();
        controller = std::make_unique<bq::app::AppController>(std::move(o));
        bq::testing::run(controller->start());
    }
    struct Forward : bq_api::TokenStore {
        explicit Forward(bq_api::MemoryTokenStore& s) : target(s) {}
        QCoro::Task<std::optional<std::string>> read() override { return target.read(); }
        QCoro::Task<> write(std::optional<std::string> text) override { return target.write(std::move(text)); }
        bq_api::MemoryTokenStore& target;
    };
    int loads() const {
        int n = 0;
        for (const std::string& s : bq::testing::DeskStandIn::sections()) n += int(desk.sectionRequests(s).size());
        return n;
    }

    bq::testing::HttpServer idServer;
    bq::testing::HttpServer apiServer;
    bq::testing::IdentityStandIn identity{idServer};
    bq::testing::HostedStandIn hosted{apiServer};
    bq::testing::DeskStandIn desk{apiServer, hosted};
    bq_api::MemoryTokenStore store;
    std::unique_ptr<bq::app::AppController> controller;
};

// 10,000 events of every recorded kind; the benchmark time is the dispatch
// alone, then the debounce runs out (20 ms here) and the loads are counted.
void BM_DeskDispatch10k(benchmark::State& state) {
    const bq::gd::DeskTimings saved = bq::gd::deskTimings();
    bq::gd::DeskTimings& t = bq::gd::deskTimings();
    t.periodic = std::chrono::milliseconds(3600000);
    t.soonDefault = t.pnlSummary = t.chainData = t.heavy = t.futures = std::chrono::milliseconds(20);
    DeskStands s;
    bq::gd::DeskLive& live = bq::gd::DeskLive::of(*s.controller);
    for (const std::string& name : bq::testing::DeskStandIn::sections())
        bq::testing::run(live.refresh(QString::fromStdString(name)));
    const std::vector<std::pair<QString, QString>> kinds = {
        {"pnl", R"({"ts":"2024-03-11T14:30:05Z","pnl":12.5})"},
        {"account", R"({"equity":100000})"},
        {"chain", R"({"underlying":"SPY","spot":512.4})"},
        {"order", R"({"id":"o1","status":"Submitted"})"},
        {"fill", R"({"broker":"ibkr","qty":1,"price":3.6})"},
        {"decision", R"({"signal":"open"})"},
        {"book", R"({"legs":2})"},
        {"hedge", R"({"delta":-0.2})"},
        {"limit", R"({"broker":"ibkr","headline":"Room","mode":"normal"})"},
        {"alert", R"({"level":"warn","text":"gap"})"},
        {"futures", R"({"symbol":"ES","last":5130.25})"},
        {"recorder", R"({"rows":1200})"},
    };
    double perSection = 0, rounds = 0;
    for (auto _ : state) {
        const int before = s.loads();
        for (int i = 0; i < 10000; ++i) {
            const auto& [kind, data] = kinds[std::size_t(i) % kinds.size()];
            live._onEvent(kind, QString::number(i), data);
        }
        state.PauseTiming();
        // Every section an event touched, once.
        bq::testing::waitFor([&] { return s.loads() - before >= 9; }, 5000);
        bq::testing::waitFor([&] { return false; }, 60);
        perSection += double(s.loads() - before) / 9.0;
        rounds += 1;
        state.ResumeTiming();
    }
    state.counters["loads_per_section"] = perSection / rounds;
    state.counters["events_kept"] = double(live.events().size());
    live.stop();
    bq::gd::deskTimings() = saved;
}
BENCHMARK(BM_DeskDispatch10k)->Unit(benchmark::kMillisecond)->Iterations(5);

// A pane over the "fills" section with a table of its rows, refreshed in place.
class FillsPane : public bq::gd::DeskPane {
public:
    FillsPane(bq::gd::DeskLive& live, QWidget* parent) : DeskPane(live, parent) {
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        auto text = [](const char* key) {
            return [key](const Json& r) { return QString::fromStdString(bq_core::getString(r, key)); };
        };
        auto number = [](const char* key) {
            return [key](const Json& r) { return QString::number(bq_core::getDouble(r, key), 'f', 2); };
        };
        table_ = new BqTable<Json>({{.label = QStringLiteral("Symbol"), .text = text("symbol"), .flex = 3},
                                    {.label = QStringLiteral("Side"), .text = text("side")},
                                    {.label = QStringLiteral("Qty"), .text = number("qty"), .numeric = true},
                                    {.label = QStringLiteral("Price"), .text = number("price"), .numeric = true},
                                    {.label = QStringLiteral("Time"), .text = text("ts"), .flex = 2}},
                                   {}, {.sortColumn = 3, .descending = true});
        col->addWidget(table_);
        refresh();
    }
    void refresh() override {
        const Json& fills = bq_core::getArray(live_.section(QStringLiteral("fills")), "fills");
        table_->setRows(std::vector<Json>(fills.begin(), fills.end()));
    }

private:
    BqTable<Json>* table_;
};

void BM_DeskNotificationRefreshes1000Rows(benchmark::State& state) {
    bq::gd::DeskTimings& t = bq::gd::deskTimings();
    t.periodic = std::chrono::milliseconds(3600000);
    DeskStands s;
    Json rows = Json::array();
    for (int i = 0; i < 1000; ++i)
        rows.push_back({{"broker", "ibkr"},
                        {"symbol", "SPY 240315C00" + std::to_string(400 + i % 200) + "000"},
                        {"side", i % 2 ? "SELL" : "BUY"},
                        {"qty", 1 + i % 5},
                        {"price", 0.05 * (i % 300)},
                        {"ts", "2024-03-11T14:30:05Z"}});
    s.desk.answer("fills", 200, {{"fills", rows}});
    bq::gd::DeskLive& live = bq::gd::DeskLive::of(*s.controller);
    bq::testing::run(live.refresh(QStringLiteral("fills")));
    bq::testing::run(live.refresh(QStringLiteral("summary")));
    // As on the desk page: the bar and the pane in a scrolling page, of
    // which the window shows 800 pixels.
    QWidget window;
    window.resize(1280, 800);
    auto* colLayout = new QVBoxLayout(&window);
    colLayout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new bq::gd::StreamBar(live);
    auto* pane = new FillsPane(live, nullptr);
    colLayout->addWidget(new BqPage({bar, pane}));
    window.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        // What the page does on one notification: the bar, the pane, a repaint.
        bar->refresh();
        pane->refresh();
        window.repaint();
    }
    live.stop();
}
BENCHMARK(BM_DeskNotificationRefreshes1000Rows)->Unit(benchmark::kMillisecond);

// --- The input pages -------------------------------------------------------------

// The page around a pane as the desk shows it, 800 pixels of it in view.
struct PaneWindow {
    PaneWindow(bq::gd::DeskLive& live, bq::gd::DeskPane* pane) {
        window.resize(1280, 800);
        auto* colLayout = new QVBoxLayout(&window);
        colLayout->setContentsMargins(0, 0, 0, 0);
        colLayout->addWidget(new BqPage({new bq::gd::StreamBar(live), pane}));
        window.show();
        QCoreApplication::processEvents();
    }
    QWidget window;
};

Json benchChains(int chains, int expiries, int nearRows) {
    Json list = Json::array();
    for (int c = 0; c < chains; ++c) {
        Json ex = Json::array(), nr = Json::array();
        for (int e = 0; e < expiries; ++e)
            ex.push_back({{"expiry", "2026-02-" + std::to_string(10 + e % 18)}, {"dte", e * 3}, {"atm_strike", 500 + c},
                          {"bq_iv", 0.14 + 0.001 * e}, {"feed_iv", 0.145}, {"fit_iv", 0.143}, {"fit_rmse", 0.002},
                          {"bq_delta", 0.51}, {"feed_delta", 0.5}, {"outside", e % 4}, {"n", 40}});
        for (int k = 0; k < nearRows; ++k)
            nr.push_back({{"symbol", "U" + std::to_string(c) + " 260220C" + std::to_string(400 + k)},
                          {"bid", 3.1 + 0.01 * k}, {"ask", 3.2 + 0.01 * k}, {"bq_iv", 0.14}, {"feed_iv", 0.145},
                          {"bq_delta", 0.5}, {"feed_delta", 0.49}, {"bq_delta_minus_feed", 0.01}, {"bq_gamma", 0.04},
                          {"bq_vega", 0.2}, {"bq_model_minus_mid", -0.01}, {"bq_miss_halfspreads", 0.4}});
        list.push_back({{"underlying", "U" + std::to_string(c)}, {"snapshot_ts", "2026-02-10T15:30:00Z"},
                        {"spot", 500 + c}, {"rows", 1200}, {"with_bq", 1180}, {"engine", "bq"},
                        {"expiries", ex}, {"near", nr}});
    }
    return list;
}

// "gd-data" with 20 chains of 40 expiries and 200 near rows: one chain event
// merged, then the page refreshed in place and repainted.
void BM_DeskDataRefresh20Chains(benchmark::State& state) {
    bq::gd::DeskTimings& t = bq::gd::deskTimings();
    t.periodic = std::chrono::milliseconds(3600000);
    t.chainData = std::chrono::milliseconds(3600000);
    DeskStands s;
    Json recorders = Json::array();
    for (int i = 0; i < 8; ++i)
        recorders.push_back({{"src", i % 2 ? "ibkr" : "alpaca"}, {"what", "chains"}, {"state", "ok"}, {"age_s", i * 3.5},
                             {"key", "chains/x.json"}, {"badge", "Delayed 15 min"}});
    s.desk.answer("data", 200, {{"recorders", recorders}, {"chains", benchChains(20, 40, 200)}});
    bq::gd::DeskLive& live = bq::gd::DeskLive::of(*s.controller);
    bq::testing::run(live.refresh(QStringLiteral("data")));
    auto* pane = bq::gd::makeDataPane(live, nullptr);
    PaneWindow w(live, pane);
    int i = 0;
    for (auto _ : state) {
        live._onEvent(QStringLiteral("chain"), QString(),
                      QStringLiteral(R"({"underlying":"U%1","spot":%2})").arg(i % 20).arg(500 + i % 7));
        pane->refresh();
        w.window.repaint();
        ++i;
    }
    state.counters["table_rows"] = 20.0 * 240 + 8;
    live.stop();
}
BENCHMARK(BM_DeskDataRefresh20Chains)->Unit(benchmark::kMillisecond);

// "gd-data" opened on a stream that followed n distinct chains (small ones:
// 4 expiries, 10 near rows): the pane made, shown and laid out. Past
// kDataChainPanes the page shows that many and a note.
void BM_DeskDataManyChains(benchmark::State& state) {
    const int n = int(state.range(0));
    bq::gd::DeskTimings& t = bq::gd::deskTimings();
    t.periodic = std::chrono::milliseconds(3600000);
    t.chainData = std::chrono::milliseconds(3600000);
    DeskStands s;
    s.desk.answer("data", 200, {{"recorders", Json::array()}, {"chains", benchChains(n, 4, 10)}});
    bq::gd::DeskLive& live = bq::gd::DeskLive::of(*s.controller);
    bq::testing::run(live.refresh(QStringLiteral("data")));
    double panes = 0;
    for (auto _ : state) {
        auto* pane = bq::gd::makeDataPane(live, nullptr);
        PaneWindow w(live, pane);
        QCoreApplication::processEvents();
        panes = double(static_cast<bq::gd::DataPane*>(pane)->chainPanes().size());
    }
    state.counters["chains"] = n;
    state.counters["panes"] = panes;
    live.stop();
}
BENCHMARK(BM_DeskDataManyChains)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(2);

// "gd-alerts" with 1,000 loaded alerts and 500 stream alerts: a refresh in
// place and a repaint.
void BM_DeskAlertsRefresh(benchmark::State& state) {
    bq::gd::DeskTimings& t = bq::gd::deskTimings();
    t.periodic = std::chrono::milliseconds(3600000);
    t.soonDefault = t.heavy = std::chrono::milliseconds(3600000);
    DeskStands s;
    Json alerts = Json::array();
    for (int i = 0; i < 1000; ++i)
        alerts.push_back({{"kind", i % 3 ? "recon_gap" : "gateway_down"}, {"broker", "ibkr"},
                          {"level", i % 4 ? "warn" : "info"}, {"ts", "2026-02-10T15:" + std::to_string(10 + i % 50) + ":00Z"},
                          {"title", "Alert " + std::to_string(i)}, {"text", "Something on the desk needs a look, row " + std::to_string(i)}});
    s.desk.answer("alerts", 200, {{"alerts", alerts}, {"k9_switch", {{"trading", true}}}, {"limit", {{"mode", "normal"}}}});
    bq::gd::DeskLive& live = bq::gd::DeskLive::of(*s.controller);
    bq::testing::run(live.refresh(QStringLiteral("alerts")));
    for (int i = 0; i < 500; ++i)
        live._onEvent(QStringLiteral("alert"), QString::number(i),
                      QStringLiteral(R"({"kind":"loss_limit","level":"warn","ts":"2026-02-10T16:%1:%2Z","text":"stream %3"})")
                          .arg(i / 60, 2, 10, QLatin1Char('0'))
                          .arg(i % 60, 2, 10, QLatin1Char('0'))
                          .arg(i));
    auto* pane = new bq::gd::AlertsPane(live, nullptr);
    PaneWindow w(live, pane);
    for (auto _ : state) {
        pane->refresh();
        w.window.repaint();
    }
    state.counters["rows"] = double(pane->table()->rows().size());
    live.stop();
}
BENCHMARK(BM_DeskAlertsRefresh)->Unit(benchmark::kMillisecond);

// A burst of 200 "chain" events with the real 6 s debounce: the time is the
// dispatch; then the loads of "data" the burst caused are counted.
void BM_DeskChainBurst(benchmark::State& state) {
    const bq::gd::DeskTimings saved = bq::gd::deskTimings();
    bq::gd::deskTimings() = bq::gd::DeskTimings{};
    bq::gd::deskTimings().periodic = std::chrono::milliseconds(3600000);
    DeskStands s;
    bq::gd::DeskLive& live = bq::gd::DeskLive::of(*s.controller);
    bq::testing::run(live.refresh(QStringLiteral("data")));
    double loads = 0, rounds = 0;
    for (auto _ : state) {
        const int before = int(s.desk.sectionRequests("data").size());
        for (int i = 0; i < 200; ++i)
            live._onEvent(QStringLiteral("chain"), QString(),
                          QStringLiteral(R"({"underlying":"SPY","spot":%1})").arg(512 + i * 0.01));
        state.PauseTiming();
        bq::testing::waitFor([&] { return int(s.desk.sectionRequests("data").size()) > before; }, 8000);
        bq::testing::waitFor([&] { return false; }, 300);
        loads += double(s.desk.sectionRequests("data").size()) - before;
        rounds += 1;
        state.ResumeTiming();
    }
    state.counters["data_loads_per_burst"] = loads / rounds;
    live.stop();
    bq::gd::deskTimings() = saved;
}
BENCHMARK(BM_DeskChainBurst)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- research registry blocks ---------------------------------------------

// Rows of mixed cells: signed money and percent texts, plain numbers, nulls
// and words, as a study's result table holds them.
bq_core::Json researchRows(int n) {
    bq_core::Json rows = bq_core::Json::array();
    for (int i = 0; i < n; ++i) {
        const int k = (i * 7919) % 10007;
        bq_core::Json money = i % 11 == 0 ? bq_core::Json() : bq_core::Json((k % 2 ? "\u2212$" : "+$") + std::to_string(k) + ".5");
        bq_core::Json mixed = i % 3 == 0 ? bq_core::Json(k * 0.25) : i % 3 == 1 ? bq_core::Json(std::to_string(k % 97) + "%")
                                                                                : bq_core::Json("Name " + std::to_string(k));
        rows.push_back({money, mixed, k, "SPY", k % 5 == 0 ? bq_core::Json() : bq_core::Json(k * 0.001)});
    }
    return rows;
}

// researchSorted of 10,000 rows: arg 0 a numeric column (texts with signs,
// "$" and nulls), arg 1 a column of numbers, percents and words (as texts).
void BM_ResearchSorted10k(benchmark::State& state) {
    const bq_core::Json rows = researchRows(10000);
    const std::vector<bq_core::Json> list(rows.begin(), rows.end());
    const int column = static_cast<int>(state.range(0));
    bool up = true;
    for (auto _ : state) {
        std::vector<bq_core::Json> sorted = bq::gd::research::researchSorted(list, column, up);
        benchmark::DoNotOptimize(sorted.data());
        up = !up;
    }
}
BENCHMARK(BM_ResearchSorted10k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A ResearchTable of 5,000 received rows (widths from 200, 40 shown), made and
// laid out at 1,200 pixels; and a tap on a head of a table already made
// (sort all 5,000, show 40).
bq_core::Json researchTable5000() {
    return {{"title", "Fills"},
            {"columns", {"P&L", "Mixed", "k", "Underlying", "Edge"}},
            {"rows", researchRows(5000)},
            {"rows_total", 50000}};
}
void BM_ResearchTableBuild5000(benchmark::State& state) {
    const bq_core::Json table = researchTable5000();
    for (auto _ : state) {
        bq::gd::research::ResearchTable t(table);
        t.resize(1200, 900);
        benchmark::DoNotOptimize(t.boxWidth());
    }
}
BENCHMARK(BM_ResearchTableBuild5000)->Unit(benchmark::kMillisecond);
void BM_ResearchTableSort5000(benchmark::State& state) {
    bq::gd::research::ResearchTable t(researchTable5000());
    t.resize(1200, 900);
    for (auto _ : state) t.tapHead(0);
}
BENCHMARK(BM_ResearchTableSort5000)->Unit(benchmark::kMillisecond);

// A study chart of two line series of 5,000 points each (unsorted points):
// the description and the widget with its plot, not the plot's paint.
void BM_ResearchChart5000(benchmark::State& state) {
    bq_core::Json series = bq_core::Json::array();
    for (int s = 0; s < 2; ++s) {
        bq_core::Json pts = bq_core::Json::array();
        for (int i = 0; i < 5000; ++i) pts.push_back({(i * 7919) % 5000, std::sin(i * 0.01) * (s + 1)});
        series.push_back({{"name", "s" + std::to_string(s)}, {"points", pts}});
    }
    const bq_core::Json chart{{"title", "Edge"}, {"x_type", "date"}, {"series", series}};
    for (auto _ : state) {
        bq::gd::research::ResearchChart c(chart);
        benchmark::DoNotOptimize(c.plot());
    }
}
BENCHMARK(BM_ResearchChart5000)->Unit(benchmark::kMillisecond);

// The "gd-pnl" pane on one notification: a day of 5-minute account ticks
// (80) in the section plus 2,000 ticks from the stream, 200 trade-log rows
// and 100 underlyings; the tick merge, sort and de-duplication included.
Json pnlDay() {
    Json P = bq::testing::DeskStandIn::pnlFixture();
    Json ticks = Json::array();
    for (int i = 0; i < 80; ++i) {
        char ts[32];
        std::snprintf(ts, sizeof ts, "2024-03-11T%02d:%02d:00Z", 13 + (30 + 5 * i) / 60, (30 + 5 * i) % 60);
        ticks.push_back({{"ts", ts}, {"broker", "ibkr"}, {"day_pnl", 10.0 * std::sin(i / 7.0) * i}});
    }
    P["ticks"] = ticks;
    Json log = Json::array();
    for (int i = 0; i < 200; ++i)
        log.push_back({{"stage", i % 3 ? "filled" : "skipped"}, {"text", "SPY call credit vertical " + std::to_string(i)},
                       {"pnl", (i % 7) - 3.0}});
    P["trade_log"] = log;
    Json by = Json::object();
    for (int i = 0; i < 100; ++i)
        by["U" + std::to_string(i)] = {{"n", 1 + i % 4}, {"wins", i % 3}, {"pnl", i - 50.0}, {"expected", 10},
                                       {"option_pnl", i - 40.0}, {"hedge_pnl", -2}, {"fees", 1.3}};
    P["by_underlying"] = by;
    return P;
}

void BM_DeskPnlRefresh(benchmark::State& state) {
    bq::gd::DeskTimings& t = bq::gd::deskTimings();
    t.periodic = std::chrono::milliseconds(3600000);
    t.soonDefault = t.pnlSummary = t.chainData = t.heavy = t.futures = std::chrono::milliseconds(3600000);
    DeskStands s;
    s.desk.answer("pnl", 200, pnlDay());
    bq::gd::DeskLive& live = bq::gd::DeskLive::of(*s.controller);
    bq::testing::run(live.refresh(QStringLiteral("summary")));
    bq::testing::run(live.refresh(QStringLiteral("pnl")));
    for (int i = 0; i < 2000; ++i) {
        char data[128];
        std::snprintf(data, sizeof data, R"({"ts":"2024-03-11T%02d:%02d:%02dZ","broker":"ibkr","day_pnl":%d})",
                      13 + (30 + i / 60) / 60, (30 + i / 60) % 60, i % 60, i % 300);
        live._onEvent(QStringLiteral("pnl"), QString::number(i), QString::fromLatin1(data));
    }
    QWidget window;
    window.resize(1280, 800);
    auto* colLayout = new QVBoxLayout(&window);
    colLayout->setContentsMargins(0, 0, 0, 0);
    auto* pane = bq::gd::makePnlPane(live, nullptr);
    colLayout->addWidget(new BqPage({pane}));
    window.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        pane->refresh();
        window.repaint();
    }
    state.counters["ticks"] = double(live.ticks().size());
    live.stop();
}
BENCHMARK(BM_DeskPnlRefresh)->Unit(benchmark::kMillisecond);

// The chart's input alone: the IBKR ticks merged, sorted and de-duplicated.
void BM_DeskPnlSamples(benchmark::State& state) {
    std::vector<Json> live;
    for (int i = 0; i < 2000; ++i) {
        char ts[32];
        std::snprintf(ts, sizeof ts, "2024-03-11T%02d:%02d:%02dZ", 13 + (30 + i / 60) / 60, (30 + i / 60) % 60, i % 60);
        live.push_back({{"ts", ts}, {"broker", i % 10 ? "ibkr" : "alpaca"}, {"day_pnl", i % 300}});
    }
    const Json section = pnlDay()["ticks"];
    std::size_t n = 0;
    for (auto _ : state) {
        const auto samples = bq::gd::pnlSamples(bq::gd::ibkrTickRefs(live, section));
        n = samples.size();
        benchmark::DoNotOptimize(samples.data());
    }
    state.counters["samples"] = double(n);
}
BENCHMARK(BM_DeskPnlSamples)->Unit(benchmark::kMicrosecond);

// --- Positions and Strategy -------------------------------------------------------

// "gd-strategy" on one notification: 600 recorded events (Alpaca decisions,
// every tenth one a research signal again), 1,000 research signals and 500
// closed rows; the merge with its key set, the tables' sorts and a repaint.
// Research signal i; a decision event i repeats signal i's key when i is a
// multiple of 10, else it is new.
Json benchSignal(int i) {
    return {{"type", i % 4 ? "enter" : "skip"}, {"ts", "2026-12-02T15:" + std::to_string(i) + "Z"},
            {"id", "a-" + std::to_string(i)}, {"kind", "long"},
            {"legs", Json::array({{{"side", 1}, {"symbol", "SPY 261204C00600000"}}})}, {"expected", 5}};
}
Json benchDecision(int i) {
    Json d = benchSignal(i % 10 == 0 ? i : 5000 + i);
    d["broker"] = "alpaca";
    return d;
}

Json strategyDay() {
    Json S = bq::testing::DeskStandIn::strategyFixture();
    Json closed = Json::array();
    for (int i = 0; i < 500; ++i)
        closed.push_back({{"exit_ts", "2024-03-11T14:" + std::to_string(10 + i % 50) + ":00Z"}, {"underlying", "SPY"},
                          {"book", i % 2 ? "paper" : "shadow"}, {"kind", "long"}, {"exit_why", "target"},
                          {"minutes", i % 90}, {"expected", 5}, {"pnl", (i % 13) - 6.0}});
    S["closed"] = closed;
    Json research = Json::array();
    for (int i = 0; i < 1000; ++i) research.push_back(benchSignal(i));
    S["research_alpaca"]["signals"] = research;
    return S;
}

void strategyEventsInto(bq::gd::DeskLive& live) {
    for (int i = 0; i < 600; ++i)
        live._onEvent(QStringLiteral("decision"), QString::number(i), QString::fromStdString(benchDecision(i).dump()));
}

// Arg 0: a notification that brings this page nothing new (another event
// kind); 1: a new Alpaca decision on the stream (the merge and its table
// again); 2: the section reloaded with changed lists (every table again).
void BM_DeskStrategyRefresh(benchmark::State& state) {
    bq::gd::DeskTimings& t = bq::gd::deskTimings();
    t.periodic = std::chrono::milliseconds(3600000);
    t.soonDefault = t.pnlSummary = t.chainData = t.heavy = t.futures = std::chrono::milliseconds(3600000);
    DeskStands s;
    const Json day = strategyDay();
    Json other = day;
    other["closed"][0]["pnl"] = 99.5;
    other["signals"][0]["expected"] = 3;
    other["research_alpaca"]["signals"][0]["why"] = "changed";
    s.desk.answer("strategy", 200, day);
    bq::gd::DeskLive& live = bq::gd::DeskLive::of(*s.controller);
    bq::testing::run(live.refresh(QStringLiteral("strategy")));
    strategyEventsInto(live);
    QWidget window;
    window.resize(1280, 800);
    auto* colLayout = new QVBoxLayout(&window);
    colLayout->setContentsMargins(0, 0, 0, 0);
    auto* pane = static_cast<bq::gd::StrategyPane*>(bq::gd::makeStrategyPane(live, nullptr));
    colLayout->addWidget(new BqPage({pane}));
    window.show();
    QCoreApplication::processEvents();
    // Sorted tables, as a user leaves them.
    pane->alpacaSignals()->table()->tapHeading(0);
    pane->closed()->table()->tapHeading(7);
    const int mode = static_cast<int>(state.range(0));
    int i = 0;
    for (auto _ : state) {
        if (mode == 1) {
            live._onEvent(QStringLiteral("decision"), QString(),
                          QString::fromStdString(benchDecision(100000 + i).dump()));
        } else if (mode == 2) {
            state.PauseTiming();
            s.desk.answer("strategy", 200, i % 2 ? day : other);
            bq::testing::run(live.refresh(QStringLiteral("strategy")));
            state.ResumeTiming();
        }
        pane->refresh();
        window.repaint();
        ++i;
    }
    state.counters["events"] = double(live.events().size());
    state.counters["merged"] = double(pane->alpacaSignals()->table()->rows().size());
    live.stop();
}
BENCHMARK(BM_DeskStrategyRefresh)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The merge alone: 600 events and 1,000 research signals.
void BM_DeskAlpacaMerge(benchmark::State& state) {
    const Json S = strategyDay();
    std::deque<bq::gd::DeskEvent> events;
    for (int i = 0; i < 600; ++i) events.push_front({QStringLiteral("decision"), benchDecision(i), {}});
    std::size_t n = 0;
    for (auto _ : state) {
        const std::vector<Json> rows = bq::gd::alpacaDecisions(events, S["research_alpaca"]);
        n = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(n);
}
BENCHMARK(BM_DeskAlpacaMerge)->Unit(benchmark::kMicrosecond);

// "gd-positions" with a 2,000-order journal (60 shown, sorted by Symbol) on
// one notification and a repaint. Arg 0: nothing new for the page; 1: the
// "orders" section reloaded with a changed journal.
void BM_DeskPositionsRefresh(benchmark::State& state) {
    bq::gd::DeskTimings& t = bq::gd::deskTimings();
    t.periodic = std::chrono::milliseconds(3600000);
    t.soonDefault = t.heavy = std::chrono::milliseconds(3600000);
    DeskStands s;
    Json journal = Json::array();
    for (int i = 0; i < 2000; ++i)
        journal.push_back({{"broker", i % 3 ? "ibkr" : "alpaca"}, {"ref", "k9-" + std::to_string(100000 + (i * 7919) % 2000)},
                           {"symbol", "SPY 240315C00" + std::to_string(400 + i % 200) + "000"},
                           {"action", i % 2 ? "SELL" : "BUY"}, {"qty", 1 + i % 5}, {"limit", 0.05 * (i % 300)},
                           {"mid", 0.05 * (i % 300) + 0.01}, {"status", i % 4 ? "Filled" : "Cancelled"},
                           {"fill_price", 0.05 * (i % 300)}});
    s.desk.answer("positions", 200, bq::testing::DeskStandIn::positionsFixture());
    const Json orders = {{"open", bq::testing::DeskStandIn::ordersFixture()["open"]}, {"journal", journal}};
    Json other = orders;
    other["journal"][0]["qty"] = 7;
    s.desk.answer("orders", 200, orders);
    bq::gd::DeskLive& live = bq::gd::DeskLive::of(*s.controller);
    bq::testing::run(live.refresh(QStringLiteral("positions")));
    bq::testing::run(live.refresh(QStringLiteral("orders")));
    QWidget window;
    window.resize(1280, 800);
    auto* colLayout = new QVBoxLayout(&window);
    colLayout->setContentsMargins(0, 0, 0, 0);
    auto* pane = bq::gd::makePositionsPane(live, nullptr);
    colLayout->addWidget(new BqPage({pane}));
    window.show();
    QCoreApplication::processEvents();
    if (auto* journalTable = pane->findChild<BqTableView*>(QStringLiteral("orderJournal"))) journalTable->tapHeading(2);
    const bool reload = state.range(0) == 1;
    int i = 0;
    for (auto _ : state) {
        if (reload) {
            state.PauseTiming();
            s.desk.answer("orders", 200, i++ % 2 ? orders : other);
            bq::testing::run(live.refresh(QStringLiteral("orders")));
            state.ResumeTiming();
        }
        pane->refresh();
        window.repaint();
    }
    live.stop();
}
BENCHMARK(BM_DeskPositionsRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- the research page ----------------------------------------------------

// The research page's card grid of 500 studies, each with a headline and a
// 40-point sparkline: one change of the filter rebuilds every card, lays the
// grid out at the page's width and paints the shown part (the old cards are
// deleted on the way). The index loads once, from the stand-in.
void BM_ResearchCardGrid500(benchmark::State& state) {
    DeskStands s;
    Json studies = Json::array();
    for (int i = 0; i < 500; ++i) {
        Json y = Json::array();
        for (int k = 0; k < 40; ++k) y.push_back(std::sin((i + k) / 6.0) * 10 + k * 0.2);
        studies.push_back({{"id", "s" + std::to_string(i)}, {"verdict", "edge"}, {"status", i % 3 ? "done" : "rerun_due"},
                           {"area", "trading"}, {"title", "Study number " + std::to_string(i) + " of the desk"},
                           {"question", "Does the signal of study " + std::to_string(i) + " hold on data kept aside?"},
                           {"headline", {{"label", "Edge per trade"}, {"value", "+$" + std::to_string(i % 40) + ".20"},
                                         {"plain", "After costs, on the held-back quarter."},
                                         {"caveat", i % 4 ? "" : "Few trades."}}},
                           {"spark", {{"title", "Edge per run"}, {"y", y}}}, {"runs", i % 5},
                           {"last_run", "2026-12-04"}});
    }
    s.desk.answerResearch(200, {{"studies", studies}, {"counts", {{"all", 500}}}, {"source", "bench"}});
    bq::gd::research::ResearchDeps deps;
    deps.option = [](const QString&) { return std::optional<QString>(); };
    QWidget window;
    window.resize(1280, 900);
    auto* col = new QVBoxLayout(&window);
    col->setContentsMargins(0, 0, 0, 0);
    auto* screen = new bq::gd::research::ResearchScreen(*s.controller, deps);
    col->addWidget(screen);
    window.show();
    bq::testing::waitFor([&] { return screen->index().has_value(); }, 10000);
    // The page's entrance (a fade over the whole content) has ended.
    auto* rise = qobject_cast<BqRise*>(screen->page()->content()->parentWidget());
    bq::testing::waitFor([&] { return rise && rise->progress() >= 1; }, 10000);
    QCoreApplication::processEvents();
    bool edge = true;
    double build = 0, layout = 0, paint = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        screen->setFilter(edge ? bq::gd::research::Filter::edge : bq::gd::research::Filter::all);
        build += double(clock.nsecsElapsed()) / 1e6;
        clock.start();
        edge = !edge;
        QCoreApplication::processEvents();
        layout += double(clock.nsecsElapsed()) / 1e6;
        clock.start();
        window.repaint();
        paint += double(clock.nsecsElapsed()) / 1e6;
    }
    // Where the time goes: making the cards, laying out (and deleting the
    // old ones), painting the shown part.
    const double n = double(state.iterations());
    state.counters["build_ms"] = build / n;
    state.counters["layout_ms"] = layout / n;
    state.counters["paint_ms"] = paint / n;
    state.counters["cards"] = double(screen->cards().size());
    state.counters["columns"] = screen->cardGrid() ? double(screen->cardGrid()->columns()) : 0.0;
}
BENCHMARK(BM_ResearchCardGrid500)->Unit(benchmark::kMillisecond);

// One study with 8 charts of 2,000 points and 10 tables of 500 rows: the
// view made from the object, laid out at 1,100 pixels and painted once.
void BM_ResearchStudyView(benchmark::State& state) {
    Json charts = Json::array(), tables = Json::array();
    for (int c = 0; c < 8; ++c) {
        Json pts = Json::array();
        for (int i = 0; i < 2000; ++i) pts.push_back({20000 + i, std::sin(i / 50.0 + c) * 100 + i * 0.1});
        charts.push_back({{"title", "Chart " + std::to_string(c)}, {"x_type", c % 2 ? "date" : "number"},
                          {"series", Json::array({{{"name", "edge"}, {"points", pts}}})}});
    }
    for (int t = 0; t < 10; ++t)
        tables.push_back({{"title", "Table " + std::to_string(t)}, {"columns", {"P&L", "Mixed", "k", "Underlying", "Edge"}},
                          {"rows", researchRows(500)}});
    Json study = bq::testing::DeskStandIn::fullStudy();
    study["charts"] = charts;
    study["tables"] = tables;
    QWidget window;
    window.resize(1100, 900);
    auto* col = new QVBoxLayout(&window);
    col->setContentsMargins(0, 0, 0, 0);
    auto* page = new QWidget;
    auto* pageCol = new QVBoxLayout(page);
    pageCol->setContentsMargins(0, 0, 0, 0);
    col->addWidget(new BqPage({page}));
    window.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        auto* view = new bq::gd::research::StudyView(QString(), QString(), study, std::nullopt, {});
        pageCol->addWidget(view);
        QCoreApplication::processEvents();
        window.repaint();
        state.PauseTiming();
        delete view;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ResearchStudyView)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) { return runAppBenchmarks(argc, argv); }
