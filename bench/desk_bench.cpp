// The demo book of the desktop: reading the sample table, importing it,
// completing the synthetic chain and pricing its 10,000 rows with a
// certificate on the local engine (one background worker).
//
// Counters: "job_ms" is the run's own figure (the engine worker, as the job
// records it); the benchmark time is the whole road from the file's bytes to
// the priced dataset. Run on one core: taskset -c 0 build/bench/desk_bench
#include <brindle_quay/desktop/app_state.h>
#include <brindle_quay/desktop/data_folder.h>

#include <bq_data/csv.h>
#include <bq_data/quote_table.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

using namespace bq::desktop;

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

QCoro::Task<> startInto(AppState& s, QEventLoop* loop, bool* done) {
    QCoro::Task<void> t = s.start();
    co_await t;
    *done = true;
    loop->quit();
}

std::unique_ptr<AppState> startedState() {
    auto s = std::make_unique<AppState>();
    QEventLoop loop;
    bool done = false;
    auto runner = startInto(*s, &loop, &done);
    if (!done) loop.exec();
    return s;
}

// The whole demo road: bytes, parse, import, synthetic completion, pricing.
void BM_DemoBook(benchmark::State& state) {
    auto s = startedState();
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("APPDATA", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("BRINDLE_QUAY_LIB"))
        qputenv("BRINDLE_QUAY_LIB", (QCoreApplication::applicationDirPath() + "/../bin/libbrindlequay.so").toUtf8());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
