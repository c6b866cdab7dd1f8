// Studies over the engine library while bars stream: a tick into the last bar
// of 50,000 with EMA 20, BBANDS 20, RSI and MACD (the forming-bar batch of each
// included, the live clock moved 50 ms per tick), the same tick inside the
// 50 ms throttle, one completed bar per study, and the Heikin-Ashi forming
// candle on 1,000,000 bars. Counters: heap allocations and chart-buffer
// reallocations per iteration.
#include <bq_charts/controller.h>
#include <bq_charts_finance/heikin_ashi.h>
#include <bq_charts_finance/study.h>
#include <bq_engine/ffi/ta_ffi.h>

#include <QGuiApplication>
#include <QLibrary>

#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::int64_t> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::shared_ptr<TaBackend> engine() {
    static QLibrary* lib = [] {
        auto* l = new QLibrary(QStringLiteral(BQ_ENGINE_LIB));
        if (!l->load()) std::abort();
        return l;
    }();
    static std::shared_ptr<TaBackend> b = TaFfi::fromLibrary(lib, QStringLiteral("bench"));
    return b;
}

std::int64_t clockUs = 1'800'000'000'000'000;

void fill(BqBars& bars, int n) {
    std::vector<double> t(n), o(n), h(n), l(n), c(n), v(n);
    double px = 400;
    for (int i = 0; i < n; ++i) {
        const double nx = px * (1 + std::sin(i * 0.37) * 0.002 + std::cos(i * 0.011) * 0.0008);
        t[i] = 1.7e12 + i * 60'000.0;
        o[i] = px;
        c[i] = nx;
        h[i] = std::max(px, nx) * 1.0005;
        l[i] = std::min(px, nx) * 0.9995;
        v[i] = 1000 + (i * 37) % 900;
        px = nx;
    }
    bars.load(t, o, h, l, c, std::span<const double>(v));
}

struct Chart {
    explicit Chart(int n) : controller(bars) {
        fill(bars, n);
        pane = &controller.addPane(price, QStringLiteral("Price"), {.id = QStringLiteral("price")});
    }
    ~Chart() {
        studies.clear();
        controller.dispose();
    }
    void add(const char* name, TaParams p = {}) {
        studies.push_back(BqStudy::add(engine(), controller, bars, QString::fromLatin1(name), p, *pane));
    }
    void fourStudies() {
        add("EMA", {{QStringLiteral("timeperiod"), 20}});
        add("BBANDS", {{QStringLiteral("timeperiod"), 20}});
        add("RSI");
        add("MACD");
    }
    BqBars bars;
    BqPriceScale price;
    BqChartController controller;
    BqChartPane* pane = nullptr;
    std::vector<std::unique_ptr<BqStudy>> studies;
};

void counters(benchmark::State& state, std::int64_t allocs, std::int64_t reallocs) {
    state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    state.counters["reallocs/iter"] =
        benchmark::Counter(static_cast<double>(reallocs), benchmark::Counter::kAvgIterations);
}

// A tick into the last of 50,000 bars: each of the four studies recomputes
// its forming bar in batch (the clock moves 50 ms per tick).
void BM_TickFourStudies50k(benchmark::State& state) {
    Chart chart(50'000);
    chart.fourStudies();
    const double t = chart.bars.time(chart.bars.length() - 1);
    const double c = chart.bars.close()[chart.bars.length() - 1];
    int k = 0;
    chart.bars.tick(t, c, 1);  // warm
    const auto a0 = allocations.load();
    const std::int64_t r0 = bufferReallocations;
    for (auto _ : state) {
        clockUs += 50'000;
        chart.bars.tick(t, c + 0.01 * (k++ % 7), 1);
    }
    counters(state, allocations.load() - a0, bufferReallocations - r0);
}

// The same tick within the 50 ms of the last batch: nothing but bookkeeping.
void BM_TickThrottled50k(benchmark::State& state) {
    Chart chart(50'000);
    chart.fourStudies();
    const double t = chart.bars.time(chart.bars.length() - 1);
    const double c = chart.bars.close()[chart.bars.length() - 1];
    chart.bars.tick(t, c, 1);
    int k = 0;
    const auto a0 = allocations.load();
    for (auto _ : state) chart.bars.tick(t, c + 0.01 * (k++ % 7), 1);
    counters(state, allocations.load() - a0, 0);
}

// One study's forming-bar batch alone, and the bare batch call of the
// binding on the same 50,000 bars, to tell this side's share from the engine's.
void BM_TickOneStudy50k(benchmark::State& state) {
    static const char* names[] = {"EMA", "BBANDS", "RSI", "MACD"};
    state.SetLabel(names[state.range(0)]);
    Chart chart(50'000);
    TaParams p;
    if (state.range(0) < 2) p[QStringLiteral("timeperiod")] = 20;
    chart.add(names[state.range(0)], p);
    const double t = chart.bars.time(chart.bars.length() - 1);
    const double c = chart.bars.close()[chart.bars.length() - 1];
    int k = 0;
    for (auto _ : state) {
        clockUs += 50'000;
        chart.bars.tick(t, c + 0.01 * (k++ % 7), 1);
    }
}

void BM_BareBatch50k(benchmark::State& state) {
    static const char* names[] = {"EMA", "BBANDS", "RSI", "MACD"};
    state.SetLabel(names[state.range(0)]);
    TaInputs in;
    in.length = 50'000;
    auto& close = in.series[QStringLiteral("close")];
    for (int i = 0; i < 50'000; ++i) close.push_back(std::round(40000 * (1 + std::sin(i * 0.37) * 0.01)));
    TaParams p;
    if (state.range(0) < 2) p[QStringLiteral("timeperiod")] = 20;
    auto b = engine();
    for (auto _ : state) benchmark::DoNotOptimize(b->computeSync(QString::fromLatin1(names[state.range(0)]), in, p));
}

// One completed bar through one study's stream (the forming bar is not
// recomputed: above 50,000 bars it never is).
void BM_CompletedBar(benchmark::State& state) {
    static const char* names[] = {"EMA", "BBANDS", "RSI", "MACD"};
    const char* name = names[state.range(0)];
    state.SetLabel(name);
    Chart chart(50'001);
    TaParams p;
    if (state.range(0) < 2) p[QStringLiteral("timeperiod")] = 20;
    chart.add(name, p);
    double t = chart.bars.time(chart.bars.length() - 1);
    double c = chart.bars.close()[chart.bars.length() - 1];
    t += 60'000;
    chart.bars.put(t, c, c, c, c, 1);  // opens the stream and warms it up
    const auto a0 = allocations.load();
    const std::int64_t r0 = bufferReallocations;
    int k = 0;
    for (auto _ : state) {
        t += 60'000;
        c *= 1 + 0.001 * ((k++ % 5) - 2);
        chart.bars.put(t, c, c * 1.001, c * 0.999, c, 10);
    }
    counters(state, allocations.load() - a0, bufferReallocations - r0);
}

// The Heikin-Ashi forming candle of 1,000,000 bars, recomputed in batch (it
// has no bar limit).
void BM_HeikinAshiForming1M(benchmark::State& state) {
    BqBars bars;
    fill(bars, 1'000'000);
    EngineHeikinAshi ha(engine(), bars);
    const double t = bars.time(bars.length() - 1);
    const double c = bars.close()[bars.length() - 1];
    int k = 0;
    const auto a0 = allocations.load();
    for (auto _ : state) {
        clockUs += 50'000;
        bars.tick(t, c + 0.01 * (k++ % 7), 1);
    }
    counters(state, allocations.load() - a0, 0);
    if (ha.error()) state.SkipWithError(ha.error()->toStdString().c_str());
}

}  // namespace

BENCHMARK(BM_TickFourStudies50k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickThrottled50k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickOneStudy50k)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareBatch50k)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompletedBar)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->Iterations(20'000);
BENCHMARK(BM_HeikinAshiForming1M)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    bq_charts_finance::setLiveClock([] { return clockUs; });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
