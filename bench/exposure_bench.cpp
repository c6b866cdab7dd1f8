// The dealer-exposure views over the priced 10,000-quote demo, on its
// largest underlying: the strike plot's numbers (exposure twice, drift,
// walls), the zero-gamma grid (41 spots × 1 time) and the pressure map's grid
// (21 spots × 7 hours) on the engine's worker, and the UI thread's share of a
// pressure map build while its grid runs.
//
// Run: build/bench/exposure_bench (the engine library prices the demo once).
#include "app_bench_main.h"
#include "app_bench_state.h"

#include <bq_desktop/app_state.h>
#include <bq_desktop/workspace/pressure_map.h>
#include <bq_desktop/workspace/strike_plot.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

using namespace bq::desktop;



QCoro::Task<> gridInto(EnginePtr engine, bq_engine::GridSpec spec, bq_engine::Grid* out, QEventLoop* loop,
                       bool* done) {
    QCoro::Task<bq_engine::Grid> t = engine->grid(std::move(spec));
    *out = co_await std::move(t);
    *done = true;
    loop->quit();
}


// The underlying with the most quotes.
QString largest(const bq::data::Dataset& d) {
    std::map<std::string, int> n;
    for (const auto& q : d.quotes) ++n[std::string(q.underlying.view())];
    std::string best;
    int most = -1;
    for (const auto& [u, c] : n)
        if (c > most) {
            most = c;
            best = u;
        }
    return QString::fromStdString(best);
}

bq_engine::Grid runGrid(AppState& s, bq_engine::GridSpec spec) {
    bq_engine::Grid g;
    QEventLoop loop;
    bool done = false;
    auto t = gridInto(s.engine, std::move(spec), &g, &loop, &done);
    if (!done) loop.exec();
    return g;
}

void BM_StrikeData(benchmark::State& state) {
    AppState* s = bq_bench::pricedDemoOrSkip(state);
    if (!s) return;
    const auto& d = *s->selected;
    const QString u = largest(d);
    std::int64_t rows = 0;
    for (auto _ : state) {
        auto r = strikeData(d, u, std::nullopt, QStringLiteral("gex"), bq_engine::Positioning::standard,
                            s->engine->gex(), {});
        rows = r ? static_cast<std::int64_t>(r->set.size()) : 0;
        benchmark::DoNotOptimize(r);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["native"] = s->engine->gex().native() ? 1 : 0;
}
BENCHMARK(BM_StrikeData)->Unit(benchmark::kMicrosecond);

// The same with the program's own formulas (an engine without the kernel).
void BM_StrikeDataFormulas(benchmark::State& state) {
    AppState* s = bq_bench::pricedDemoOrSkip(state);
    if (!s) return;
    const auto& d = *s->selected;
    const QString u = largest(d);
    const bq_engine::GexCalc formulas;
    for (auto _ : state) {
        auto r = strikeData(d, u, std::nullopt, QStringLiteral("gex"), bq_engine::Positioning::standard, formulas, {});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StrikeDataFormulas)->Unit(benchmark::kMicrosecond);

void BM_FlipGrid41x1(benchmark::State& state) {
    AppState* s = bq_bench::pricedDemoOrSkip(state);
    if (!s) return;
    const auto& d = *s->selected;
    const QString u = largest(d);
    const auto set = exposureSet(d, u, std::nullopt);
    const double spot = d.quotes[static_cast<std::size_t>(set.front())].spot;
    for (auto _ : state) {
        auto g = runGrid(*s, flipSpec(d, set, spot, bq_engine::Positioning::standard));
        benchmark::DoNotOptimize(g);
    }
    state.counters["rows"] = static_cast<double>(set.size());
}
BENCHMARK(BM_FlipGrid41x1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PressureGrid21x7(benchmark::State& state) {
    AppState* s = bq_bench::pricedDemoOrSkip(state);
    if (!s) return;
    const auto& d = *s->selected;
    const QString u = largest(d);
    auto in = pressureInput(d, u, bq_engine::Positioning::standard, 0, std::chrono::system_clock::now());
    if (!in) {
        state.SkipWithError("no rows near the money");
        return;
    }
    for (auto _ : state) {
        auto g = runGrid(*s, in->spec);
        benchmark::DoNotOptimize(g);
    }
    state.counters["rows"] = static_cast<double>(in->rows.size());
}
BENCHMARK(BM_PressureGrid21x7)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// What the UI thread spends on a pressure map whose grid is on the worker:
// the widget, its first build and the scheduling of the computation.
void BM_PressureMapUiShare(benchmark::State& state) {
    AppState* s = bq_bench::pricedDemoOrSkip(state);
    if (!s) return;
    const QString u = largest(*s->selected);
    for (auto _ : state) {
        auto m = std::make_unique<PressureMap>(*s, s->selected, u);
        m->resize(1100, 600);
        QApplication::processEvents();  // runs the scheduled start: axes, status, the hand-off
        benchmark::DoNotOptimize(m->status());
        state.PauseTiming();
        // Let the grid answer so that runs do not pile up on the worker.
        QEventLoop wait;
        while (m->status()) wait.processEvents(QEventLoop::WaitForMoreEvents);
        m.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PressureMapUiShare)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) { return runAppBenchmarks(argc, argv); }
