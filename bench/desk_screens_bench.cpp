// The desktop analysis screens' costs: the surface screen's slices and both
// local fits on the demo book (on the UI thread), a 10,000-row pricer batch
// (two engine calls), and a paint of a 10,000-point line chart.
//
// Counters: "batch_us" is the pricer's own figure (grouping and the engine
// calls); the benchmark time of the batch includes parsing and the table.
#include "app_bench_main.h"

#include <bq_desktop/app_state.h>
#include <bq_desktop/desk_charts.h>
#include <bq_desktop/pricer_screen.h>
#include <bq_desktop/surface_screen.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <optional>

namespace {

using namespace bq::desktop;

// Stores the result before quitting the loop, so the waiting caller finds the optional filled once
// exec() returns. The raw pointers must stay valid until the coroutine ends; wait() ensures this
// by keeping both objects in its own frame while it blocks.
template <typename T>
QCoro::Task<> into(QCoro::Task<T> task, std::optional<T>* out, QEventLoop* loop) {
    out->emplace(co_await std::move(task));
    loop->quit();
}
QCoro::Task<> intoVoid(QCoro::Task<void> task, bool* done, QEventLoop* loop) {
    co_await std::move(task);
    *done = true;
    loop->quit();
}

// Turns an asynchronous task into a blocking call by running a nested event loop on the calling
// thread until into() has stored the result. Events go on being delivered meanwhile, which a task
// resumed through the event loop depends on.
template <typename T>
T wait(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<T> out;
    auto runner = into(std::move(task), &out, &loop);
    // A QCoro task starts running as soon as it is created, so one that never suspends has already
    // filled out here. Its quit() then reached a loop that was not yet running and had no effect;
    // entering exec() now would block forever.
    if (!out) loop.exec();
    return std::move(*out);
}
void waitVoid(QCoro::Task<void>&& task) {
    QEventLoop loop;
    bool done = false;
    auto runner = intoVoid(std::move(task), &done, &loop);
    if (!done) loop.exec();
}

AppState& demoState() {
    // Built on the first call and shared by the benchmarks that follow, so start-up and the
    // opening of the demo book are paid once. Callers fetch it before their timed loop, which
    // keeps that cost out of the figures.
    static std::unique_ptr<AppState> s = [] {
        auto st = std::make_unique<AppState>();
        waitVoid(st->start());
        // The demo book is opened only when an engine was loaded, so selected may stay empty;
        // callers check it before using it.
        if (st->engine) wait(st->openDemo());
        return st;
    }();
    return *s;
}

void BM_SurfaceSlicesAndFits(benchmark::State& state) {
    AppState& s = demoState();
    if (!s.engine || !s.selected) {
        state.SkipWithError("no engine library or demo book");
        return;
    }
    const QString symbol = QString::fromStdString(s.selected->underlyings().front());
    std::size_t slices = 0;
    for (auto _ : state) {
        std::vector<SurfaceSlice> sl = surfaceSlices(*s.selected, symbol);
        std::vector<std::vector<double>> k, iv;
        std::vector<double> T;
        for (const auto& x : sl) {
            k.push_back(x.k);
            iv.push_back(x.iv);
            T.push_back(x.T);
        }
        // Both tasks are created before either is awaited. This call must come first and pass the
        // columns as lvalues, because the next one moves them away.
        auto svi = s.engine->fitSvi(k, iv, T);
        auto ssvi = s.engine->fitSsvi(std::move(k), std::move(iv), std::move(T));
        benchmark::DoNotOptimize(wait(std::move(svi)));
        benchmark::DoNotOptimize(wait(std::move(ssvi)));
        slices = sl.size();
    }
    state.counters["slices"] = static_cast<double>(slices);
}
BENCHMARK(BM_SurfaceSlicesAndFits)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each fit alone, to tell where the time of the pair goes.
void BM_SurfaceFitAlone(benchmark::State& state) {
    AppState& s = demoState();
    if (!s.engine || !s.selected) {
        state.SkipWithError("no engine library or demo book");
        return;
    }
    // The slices are cut once, outside the timed loop, so unlike the paired benchmark this one
    // leaves their cost out.
    const auto sl = surfaceSlices(*s.selected, QString::fromStdString(s.selected->underlyings().front()));
    std::vector<std::vector<double>> k, iv;
    std::vector<double> T;
    for (const auto& x : sl) {
        k.push_back(x.k);
        iv.push_back(x.iv);
        T.push_back(x.T);
    }
    for (auto _ : state) {
        // The columns are passed without a move because every iteration needs them again.
        if (state.range(0) == 0) benchmark::DoNotOptimize(wait(s.engine->fitSvi(k, iv, T)));
        else benchmark::DoNotOptimize(wait(s.engine->fitSsvi(k, iv, T)));
    }
    state.SetLabel(state.range(0) == 0 ? "svi" : "ssvi");
}
BENCHMARK(BM_SurfaceFitAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SurfaceSlicesOnly(benchmark::State& state) {
    AppState& s = demoState();
    if (!s.selected) {
        state.SkipWithError("no demo book");
        return;
    }
    const QString symbol = QString::fromStdString(s.selected->underlyings().front());
    for (auto _ : state) benchmark::DoNotOptimize(surfaceSlices(*s.selected, symbol));
}
BENCHMARK(BM_SurfaceSlicesOnly)->Unit(benchmark::kMicrosecond);

void BM_PricerBatch10k(benchmark::State& state) {
    AppState& s = demoState();
    if (!s.engine) {
        state.SkipWithError("no engine library");
        return;
    }
    QString text = QStringLiteral("S,K,T,r,q,sigma,type,style\n");
    // Strikes run from 80.0 to 119.9 and repeat every 400 rows. Calls and puts alternate, while
    // the style follows i % 4: with argument 0, rows 0 and 1 are a European call and put, rows 2
    // and 3 an American call and put, so each style gets 5,000 rows of both types. As 400 is a
    // multiple of 4, row 400 equals row 0.
    for (int i = 0; i < 10000; ++i)
        text += QStringLiteral("100,%1,0.25,0.04,0.01,0.22,%2,%3\n")
                    .arg(80 + (i % 400) * 0.1)
                    .arg(i % 2 ? "P" : "C")
                    .arg(state.range(0) == 1 || i % 4 < 2 ? "european" : "american");
    DesktopPricerScreen screen(&s);
    screen.setBatchMode(true);
    screen.setBatchText(text);
    double us = 0;
    for (auto _ : state) {
        waitVoid(screen.priceBatch());
        if (screen.error()) {
            state.SkipWithError(screen.error()->toStdString().c_str());
            return;
        }
        us += static_cast<double>(screen.elapsedUs());
    }
    // kAvgIterations divides the sum by the iteration count: batches of 900, 1000 and 1100 report
    // 1000.
    state.counters["batch_us"] = benchmark::Counter(us, benchmark::Counter::kAvgIterations);
    state.counters["rows"] = static_cast<double>(screen.batchRows().size());
}
// Arg 0: half European, half American (two engine calls); 1: all European (one).
BENCHMARK(BM_PricerBatch10k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LineChartPaint10k(benchmark::State& state) {
    Series s{.name = QStringLiteral("x"), .x = {}, .y = {}, .dots = false};
    for (int i = 0; i < 10000; ++i) {
        s.x.push_back(1.7e12 + i * 60000.0);
        // Every 997th value is NaN, from i = 0 to 9970, so the paint also meets 11 missing points.
        s.y.push_back(std::sin(i / 50.0) + (i % 997 == 0 ? NAN : 0));
    }
    LineChart chart({s}, false, 200);
    // The widget is never shown, so its size is set by hand to match the image.
    chart.resize(800, 200);
    QImage img(800, 200, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The painter is scoped to one iteration, since a paint device takes only one active
        // painter at a time.
        QPainter p(&img);
        chart.render(&p);
    }
}
BENCHMARK(BM_LineChartPaint10k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runAppBenchmarks(argc, argv); }
