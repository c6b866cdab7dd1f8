// Technical-analysis throughput: batch calls over a million bars and single
// stream updates, through the engine library's C interface.
#include "brindlequay.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t kBars = 1000000;

// A random walk of steps -100 to 100 ticks, or with drift a trend: steps of
// drift - 20 to drift + 20.
struct Series {
    std::vector<int64_t> open, high, low, close, volume;
    std::vector<int32_t> session;
    explicit Series(int64_t drift = 0) {
        std::mt19937_64 rng(42);
        int64_t c = 100000;
        for (int64_t i = 0; i < kBars; ++i) {
            const int64_t o = c;
            c += drift == 0 ? static_cast<int64_t>(rng() % 201) - 100 : drift + static_cast<int64_t>(rng() % 41) - 20;
            if (c < 100) c = 100;
            open.push_back(o);
            close.push_back(c);
            high.push_back(std::max(o, c) + static_cast<int64_t>(rng() % 50));
            low.push_back(std::min(o, c) - static_cast<int64_t>(rng() % 50));
            volume.push_back(static_cast<int64_t>(rng() % 10000));
            session.push_back(static_cast<int32_t>(i / 390));
        }
    }
};

const Series& series() {
    static const Series s;
    return s;
}

// A trend with noise: 5 ticks a bar up, give or take 20.
const Series& trendSeries() {
    static const Series s(5);
    return s;
}

// The same bars with every price 1,024 times larger: a bar moves up to
// 102,400 ticks, so a window of 1,000 bars or more spans millions of ticks,
// well over 2^18.
const Series& wideSeries() {
    static const Series w = [] {
        Series s = series();
        for (auto* v : {&s.open, &s.high, &s.low, &s.close})
            for (int64_t& x : *v) x *= 1024;
        return s;
    }();
    return w;
}

int findFunction(const char* name) {
    for (int i = 0; i < bq_ta_count(); ++i) {
        bq_ta_info_t info;
        if (bq_ta_info(i, &info) == 0 && std::strcmp(info.name, name) == 0) return i;
    }
    return -1;
}

void fillSlots(const Series& s, const void** slots, size_t at) {
    slots[BQ_TA_IN_OPEN] = s.open.data() + at;
    slots[BQ_TA_IN_HIGH] = s.high.data() + at;
    slots[BQ_TA_IN_LOW] = s.low.data() + at;
    slots[BQ_TA_IN_CLOSE] = s.close.data() + at;
    slots[BQ_TA_IN_VOLUME] = s.volume.data() + at;
    slots[BQ_TA_IN_SESSION] = s.session.data() + at;
    slots[BQ_TA_IN_X1] = s.open.data() + at;  // a second price series for CORREL and BETA
}

// The parameters at their defaults.
std::vector<double> defaults(int fn) {
    bq_ta_info_t info;
    bq_ta_info(fn, &info);
    return std::vector<double>(static_cast<size_t>(info.nparams), std::nan(""));
}

// The parameters at their defaults, with the one named set to value.
std::vector<double> withParam(int fn, const char* name, double value) {
    std::vector<double> params = defaults(fn);
    const int n = static_cast<int>(params.size());
    for (int k = 0; k < n; ++k) {
        bq_ta_param_t p;
        bq_ta_param(fn, k, &p);
        if (std::strcmp(p.name, name) == 0) params[static_cast<size_t>(k)] = value;
    }
    return params;
}

// One batch over the million bars.
void runBatch(benchmark::State& state, int fn, const std::vector<double>& params, const Series& s = series()) {
    bq_ta_info_t info;
    bq_ta_info(fn, &info);
    const void* slots[BQ_TA_SLOTS] = {};
    fillSlots(s, slots, 0);
    std::vector<std::vector<double>> outs(static_cast<size_t>(info.noutputs), std::vector<double>(kBars));
    std::vector<double*> ptrs;
    for (auto& o : outs) ptrs.push_back(o.data());
    const bq_ta_call_t h{1, kBars, 100, {0, 0, 0}};
    for (auto _ : state) {
        if (bq_ta_call(fn, &h, slots, params.data(), info.nparams, ptrs.data()) < 0) state.SkipWithError(bq_last_error());
        benchmark::DoNotOptimize(ptrs[0][kBars - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBars);
    state.counters["seconds_per_bar"] = benchmark::Counter(
        static_cast<double>(kBars), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One stream update a bar, cycling over the million bars (the second price
// series of CORREL and BETA as in the batch: close and open).
void runStream(benchmark::State& state, int fn, const std::vector<double>& params, const Series& s = series()) {
    bq_ta_info_t info;
    bq_ta_info(fn, &info);
    void* handle = nullptr;
    if (bq_ta_stream_create(fn, 1, 100, params.data(), info.nparams, &handle) < 0) {
        state.SkipWithError(bq_last_error());
        return;
    }
    int64_t cells[BQ_TA_INPUT_COUNT] = {};
    int32_t session = 0;
    const void* slots[BQ_TA_SLOTS] = {};
    for (int k = 0; k < BQ_TA_IN_SESSION; ++k) slots[k] = &cells[k];
    slots[BQ_TA_IN_SESSION] = &session;
    double out[8];
    size_t i = 0;
    for (auto _ : state) {
        cells[BQ_TA_IN_OPEN] = s.open[i];
        cells[BQ_TA_IN_HIGH] = s.high[i];
        cells[BQ_TA_IN_LOW] = s.low[i];
        cells[BQ_TA_IN_CLOSE] = s.close[i];
        cells[BQ_TA_IN_X0] = s.close[i];
        cells[BQ_TA_IN_X1] = s.open[i];
        cells[BQ_TA_IN_VOLUME] = s.volume[i];
        session = s.session[i];
        bq_ta_stream_update(handle, slots, out);
        benchmark::DoNotOptimize(out[0]);
        if (++i == static_cast<size_t>(kBars)) i = 0;
    }
    bq_ta_stream_free(handle);
}

void batch(benchmark::State& state, const char* name) {
    const int fn = findFunction(name);
    runBatch(state, fn, defaults(fn));
}

void streamUpdate(benchmark::State& state, const char* name) {
    const int fn = findFunction(name);
    runStream(state, fn, defaults(fn));
}

// The same over the trend.
void trendBatch(benchmark::State& state, const char* name) {
    const int fn = findFunction(name);
    runBatch(state, fn, defaults(fn), trendSeries());
}

void trendStreamUpdate(benchmark::State& state, const char* name) {
    const int fn = findFunction(name);
    runStream(state, fn, defaults(fn), trendSeries());
}

// A window function at the period state.range(0): batch seconds over the
// million bars, and the mean stream update over the same bars.
void batchAtPeriod(benchmark::State& state, const char* name, const char* param) {
    const int fn = findFunction(name);
    runBatch(state, fn, withParam(fn, param, static_cast<double>(state.range(0))));
}

void streamAtPeriod(benchmark::State& state, const char* name, const char* param) {
    const int fn = findFunction(name);
    runStream(state, fn, withParam(fn, param, static_cast<double>(state.range(0))));
}

// The same over the wide series.
void wideStreamAtPeriod(benchmark::State& state, const char* name, const char* param) {
    const int fn = findFunction(name);
    runStream(state, fn, withParam(fn, param, static_cast<double>(state.range(0))), wideSeries());
}

}  // namespace

// The shared machine is noisy: with repetitions, the fastest run ("min") is
// the figure; for the batches, its seconds_per_bar (items_per_second is
// the minimum too in that row, the slowest rate).
double fastest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

#define TA_BENCH(NAME)                                                                                     \
    BENCHMARK_CAPTURE(batch, NAME, #NAME)                                                                  \
        ->Unit(benchmark::kMillisecond)                                                                    \
        ->UseRealTime()                                                                                    \
        ->ComputeStatistics("min", fastest);                                                               \
    BENCHMARK_CAPTURE(streamUpdate, NAME, #NAME)->ComputeStatistics("min", fastest);

TA_BENCH(SMA)
TA_BENCH(EMA)
TA_BENCH(RSI)
TA_BENCH(BBANDS)
TA_BENCH(ATR)
TA_BENCH(WMA)
TA_BENCH(MACD)
TA_BENCH(STOCH)
TA_BENCH(OBV)
TA_BENCH(VWAP)
TA_BENCH(HA)
TA_BENCH(CDLENGULFING)
TA_BENCH(MAMA)
TA_BENCH(ADX)
TA_BENCH(KC)
TA_BENCH(SAR)
TA_BENCH(CCI)
TA_BENCH(MFI)
TA_BENCH(SUPERTREND)
TA_BENCH(ICHIMOKU)
TA_BENCH(LINEARREG)
TA_BENCH(CDLMORNINGSTAR)
TA_BENCH(HT_SINE)
TA_BENCH(STDDEV)
TA_BENCH(CORREL)

// The other functions of the Hilbert core (HT_SINE above; each computes only
// what its outputs need) and the stream of Wilder's directional movement
// (ADX above).
TA_BENCH(HT_DCPERIOD)
TA_BENCH(HT_DCPHASE)
TA_BENCH(HT_PHASOR)
TA_BENCH(HT_TRENDLINE)
TA_BENCH(HT_TRENDMODE)
BENCHMARK_CAPTURE(streamUpdate, DX, "DX")->ComputeStatistics("min", fastest);

// MAMA over a trend with noise, where its period is clamped more often than
// over the walk.
BENCHMARK_CAPTURE(trendBatch, MAMA, "MAMA")->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(trendStreamUpdate, MAMA, "MAMA")->ComputeStatistics("min", fastest);

// Window functions across periods: the cost per bar must not grow with the
// window (running sums, order statistics).
#define TA_PERIODS(NAME, PARAM)                                                                              \
    BENCHMARK_CAPTURE(batchAtPeriod, NAME, #NAME, PARAM)                                                    \
        ->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)                                                       \
        ->Unit(benchmark::kMillisecond)                                                                      \
        ->UseRealTime()                                                                                      \
        ->ComputeStatistics("min", fastest);                                                                 \
    BENCHMARK_CAPTURE(streamAtPeriod, NAME, #NAME, PARAM)                                                   \
        ->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)                                                       \
        ->ComputeStatistics("min", fastest);

TA_PERIODS(STDDEV, "timeperiod")
TA_PERIODS(VAR, "timeperiod")
TA_PERIODS(ZSCORE, "timeperiod")
TA_PERIODS(BBW, "timeperiod")
TA_PERIODS(PERCENTB, "timeperiod")
TA_PERIODS(CORREL, "timeperiod")
TA_PERIODS(BETA, "timeperiod")
TA_PERIODS(HV, "timeperiod")
TA_PERIODS(CMF, "timeperiod")
TA_PERIODS(CRSI, "rankperiod")
TA_PERIODS(MEDIAN, "timeperiod")
BENCHMARK_CAPTURE(wideStreamAtPeriod, MEDIAN, "MEDIAN", "timeperiod")
    ->Arg(1000)->Arg(10000)->Arg(100000)
    ->ComputeStatistics("min", fastest);

BENCHMARK_MAIN();
