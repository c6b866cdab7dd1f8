// One frame refresh of the desktop workspace over the priced 10,000-quote
// demo: the watchlist rows and the quote pane's read-outs on their own, and
// the whole refresh of a shown workspace (toolbar, watchlist, quote pane,
// chart pane following its symbol), offscreen.
//
// Run: build/bench/workspace_bench (the engine library prices the demo once).
#include "app_bench_main.h"

#include <brindle_quay/desktop/app_state.h>
#include <brindle_quay/desktop/workspace/quote_pane.h>
#include <brindle_quay/desktop/workspace/watchlist_pane.h>
#include <brindle_quay/desktop/workspace/workspace_screen.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace bq::desktop;

QCoro::Task<> startInto(AppState& s, QEventLoop* loop, bool* done) {
    QCoro::Task<void> t = s.start();
    co_await t;
    *done = true;
    loop->quit();
}

QCoro::Task<> demoInto(AppState& s, QEventLoop* loop, bool* done) {
    QCoro::Task<JobPtr> t = s.openDemo();
    co_await t;
    *done = true;
    loop->quit();
}

// The started state with the priced demo, made once.
AppState* demoState() {
    static std::unique_ptr<AppState> s = [] {
        auto st = std::make_unique<AppState>();
        QEventLoop loop;
        bool done = false;
        auto a = startInto(*st, &loop, &done);
        if (!done) loop.exec();
        if (!st->engine) return std::unique_ptr<AppState>();
        done = false;
        auto b = demoInto(*st, &loop, &done);
        if (!done) loop.exec();
        if (!st->selected || st->selected->computed.empty()) return std::unique_ptr<AppState>();
        return st;
    }();
    return s.get();
}

void BM_WatchlistRows(benchmark::State& state) {
    AppState* s = demoState();
    if (!s) {
        state.SkipWithError("the demo could not be priced");
        return;
    }
    const QString u = s->symbols().front();
    for (auto _ : state) benchmark::DoNotOptimize(watchRows(*s, u));
    state.counters["symbols"] = static_cast<double>(s->symbols().size());
    state.counters["quotes"] = static_cast<double>(s->selected->quotes.size());
}
BENCHMARK(BM_WatchlistRows)->Unit(benchmark::kMicrosecond);

void BM_QuoteReadouts(benchmark::State& state) {
    AppState* s = demoState();
    if (!s) {
        state.SkipWithError("the demo could not be priced");
        return;
    }
    const QString u = s->symbols().front();
    for (auto _ : state) benchmark::DoNotOptimize(quoteReadouts(*quoteFigures(*s, *s->selected, u)));
}
BENCHMARK(BM_QuoteReadouts)->Unit(benchmark::kMicrosecond);

// The refresh that follows every notification of the state.
void BM_FrameRefresh(benchmark::State& state) {
    AppState* s = demoState();
    if (!s) {
        state.SkipWithError("the demo could not be priced");
        return;
    }
    WorkspaceScreen screen(QStringLiteral("chain"), s, QStringLiteral("workspace"));
    screen.resize(1400, 900);
    screen.show();
    QApplication::processEvents();
    for (auto _ : state) {
        screen.refresh();
        QApplication::processEvents();  // deletes the replaced panes, lays out the new ones
    }
}
BENCHMARK(BM_FrameRefresh)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) { return runAppBenchmarks(argc, argv); }
