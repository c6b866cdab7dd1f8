// Technical-analysis throughput: batch calls over a million bars and single
// stream updates, through the engine library's C interface.
#include "brindlequay.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Times the engine library's indicator functions as batch calls over a million synthetic bars and
// as streams fed one bar at a time, and races them against plain double versions. The bar series
// are built once on first use and shared, so input is identical from run to run. A benchmark looks
// its function up by name, points input slots into a series, calls the library and reports time
// per bar. The baselines in namespace base are structs whose step(bars, i, out) carries state
// forward, so bars must arrive in order from 0. Macros at the end register the combinations.
constexpr int64_t kBars = 1000000;

// A random walk of steps -100 to 100 ticks, or with drift a trend: steps of
// drift - 20 to drift + 20.
struct Series {
    // Bar i is element i of each vector. The benchmarks hand raw pointers into these to the
    // library, so a series must outlive the calls and must not be resized once it is in use.
    std::vector<int64_t> open, high, low, close, volume;
    std::vector<int32_t> session;
    explicit Series(int64_t drift = 0) {
        // The seed is fixed, so the walk is the same on each run and timings can be compared. Each
        // bar takes its draws in a set order (step, high, low, volume); adding or moving a draw
        // changes the bars that follow.
        std::mt19937_64 rng(42);
        int64_t c = 100000;
        for (int64_t i = 0; i < kBars; ++i) {
            const int64_t o = c;
            // The draw is unsigned and is cast before the subtraction, since 0 - 100 would wrap
            // otherwise. With drift 0 a remainder of 0 to 200 becomes -100 to 100; with drift 5 a
            // remainder of 0 to 40 becomes -15 to 25.
            c += drift == 0 ? static_cast<int64_t>(rng() % 201) - 100 : drift + static_cast<int64_t>(rng() % 41) - 20;
            // The floor keeps prices positive: open and close stay at 100 or more, and the low
            // lies at most 49 below the smaller of them, so it stays at 51 or more. The baselines
            // that divide by a price rely on nothing smaller.
            if (c < 100) c = 100;
            open.push_back(o);
            close.push_back(c);
            // The high is taken from the larger of open and close and the low from the smaller,
            // each moved outward by 0 to 49 ticks, so high >= open, close >= low holds for each
            // bar and a range of zero is possible but rare.
            high.push_back(std::max(o, c) + static_cast<int64_t>(rng() % 50));
            low.push_back(std::min(o, c) - static_cast<int64_t>(rng() % 50));
            volume.push_back(static_cast<int64_t>(rng() % 10000));
            // A session is 390 bars: bars 0 to 389 are session 0, bar 390 starts session 1, and
            // the last of the million bars falls in session 2564. VWAP restarts its sums where
            // this number changes.
            session.push_back(static_cast<int32_t>(i / 390));
        }
    }
};

// Built on the first call and kept until the program ends, so pointers into it stay valid. It is
// handed out by reference because a copy is about 44 MB. The first caller pays for the build,
// which is why timed code must have touched it beforehand.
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
        // One common factor on the four price arrays keeps the order of high, open, close and low
        // inside a bar. Volume and session are left as copied, so volume-weighted functions see
        // the same weights.
        for (auto* v : {&s.open, &s.high, &s.low, &s.close})
            for (int64_t& x : *v) x *= 1024;
        return s;
    }();
    return w;
}

// The same bars 2^52 ticks higher: squares past 2^100, so the variance
// kernels' narrow running sums no longer hold, where the whole window's sums
// near the newest value do.
const Series& highSeries() {
    static const Series h = [] {
        Series s = series();
        // A constant shift leaves the difference between two bars untouched and changes only the
        // size of the numbers, so a slowdown against the plain walk comes from magnitude alone.
        // The walk is tiny beside 2^52, so the sum is far from the limit of int64_t.
        for (auto* v : {&s.open, &s.high, &s.low, &s.close})
            for (int64_t& x : *v) x += int64_t{1} << 52;
        return s;
    }();
    return h;
}

// The bars with the close doubled every 50 bars from 2^30 ticks on, back to
// 2^30 after 30 doublings: windows that span more than 2^52 ticks, which the
// variance kernels scan in double-double.
const Series& spanSeries() {
    static const Series d = [] {
        Series s = series();
        // The exponent is 30 + (i / 50) % 30: bars 0 to 49 gain 2^30, bars 50 to 99 gain 2^31,
        // bars 1450 to 1499 gain 2^59, and bar 1500 is back at 2^30. All four prices of a bar gain
        // the same amount, so the bar keeps its shape.
        for (auto* v : {&s.open, &s.high, &s.low, &s.close})
            for (size_t i = 0; i < v->size(); ++i) (*v)[i] += int64_t{1} << (30 + (i / 50) % 30);
        return s;
    }();
    return d;
}

// A linear search through the catalogue, done once per benchmark or round and outside the timed
// calls. It gives the index the other library calls take, or -1 when no entry has the name, so the
// names registered below have to match the catalogue's spelling exactly.
int findFunction(const char* name) {
    for (int i = 0; i < bq_ta_count(); ++i) {
        bq_ta_info_t info;
        // The name is compared only after the call has returned 0, so an entry that could not be
        // described is passed over without reading the struct.
        if (bq_ta_info(i, &info) == 0 && std::strcmp(info.name, name) == 0) return i;
    }
    return -1;
}

// Points the slots at bar `at` of the series without copying. The slots are untyped: prices and
// volume are 64-bit integers and the session is a 32-bit one, so swapping two of them would
// compile and be misread. Slots not named here keep what the caller put there, which is null in
// this file.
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
    // NaN in each place is how this file asks for the default value; the count comes from the
    // catalogue, so the vector has the length that is later passed as info.nparams.
    return std::vector<double>(static_cast<size_t>(info.nparams), std::nan(""));
}

// The parameters at their defaults, with the one named set to value.
std::vector<double> withParam(int fn, const char* name, double value) {
    // Starts from the defaults and overwrites the entry whose catalogue name matches. A name that
    // matches nothing leaves the defaults in place without a complaint, and the benchmark would
    // then time the default period.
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
    // Output arrays are allocated and zeroed before the loop, one of a million doubles per output,
    // so the timed part holds the library call and no memory set-up. ptrs carries their addresses
    // and is valid because outs is not resized afterwards.
    std::vector<std::vector<double>> outs(static_cast<size_t>(info.noutputs), std::vector<double>(kBars));
    std::vector<double*> ptrs;
    for (auto& o : outs) ptrs.push_back(o.data());
    const bq_ta_call_t h{1, kBars, 100, {0, 0, 0}};
    for (auto _ : state) {
        if (bq_ta_call(fn, &h, slots, params.data(), info.nparams, ptrs.data()) < 0) state.SkipWithError(bq_last_error());
        // Reading the last cell through DoNotOptimize keeps the compiler from treating the results
        // as unused.
        benchmark::DoNotOptimize(ptrs[0][kBars - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBars);
    // The rate is bars per second over all iterations, and kInvert turns it into seconds per bar:
    // a batch of 2 ms over 1,000,000 bars shows as 2 ns.
    state.counters["seconds_per_bar"] = benchmark::Counter(
        static_cast<double>(kBars), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The record of one stream update: bar i of the series in its input cells
// (the second price series of CORREL and BETA: close and open).
struct StreamBar {
    // The cells hold one bar, and the slots point at them for the whole life of the object.
    // Loading a bar therefore changes numbers only, and the same slots array is passed to each
    // update.
    int64_t cells[BQ_TA_INPUT_COUNT] = {};
    int32_t session = 0;
    const void* slots[BQ_TA_SLOTS] = {};
    StreamBar() {
        // Relies on the session's index coming after those of the 64-bit inputs: the slots below
        // it get the cell of the same index, and the session slot gets its own 32-bit variable.
        for (int k = 0; k < BQ_TA_IN_SESSION; ++k) slots[k] = &cells[k];
        slots[BQ_TA_IN_SESSION] = &session;
    }
    // A copy would carry slots that still point into the original's cells, so copying and
    // assignment are ruled out.
    StreamBar(const StreamBar&) = delete;
    StreamBar& operator=(const StreamBar&) = delete;
    // Copies bar i out of the separate arrays. The close also goes into the first pair input and
    // the open into the second, so single-series and two-series functions can be fed by the same
    // record.
    void load(const Series& s, size_t i) {
        cells[BQ_TA_IN_OPEN] = s.open[i];
        cells[BQ_TA_IN_HIGH] = s.high[i];
        cells[BQ_TA_IN_LOW] = s.low[i];
        cells[BQ_TA_IN_CLOSE] = s.close[i];
        cells[BQ_TA_IN_X0] = s.close[i];
        cells[BQ_TA_IN_X1] = s.open[i];
        cells[BQ_TA_IN_VOLUME] = s.volume[i];
        session = s.session[i];
    }
};

// One stream update a bar, cycling over the million bars (the second price
// series of CORREL and BETA as in the batch: close and open).
void runStream(benchmark::State& state, int fn, const std::vector<double>& params, const Series& s = series()) {
    bq_ta_info_t info;
    bq_ta_info(fn, &info);
    void* handle = nullptr;
    // The stream is created once, before the loop, so its set-up is not in the figure. On failure
    // the benchmark is marked as skipped and returns before there is a handle to free.
    if (bq_ta_stream_create(fn, 1, 100, params.data(), info.nparams, &handle) < 0) {
        state.SkipWithError(bq_last_error());
        return;
    }
    StreamBar bar;
    // Room for eight outputs, whatever the function; the widest baseline in this file writes five.
    double out[8];
    size_t i = 0;
    for (auto _ : state) {
        bar.load(s, i);
        bq_ta_stream_update(handle, bar.slots, out);
        benchmark::DoNotOptimize(out[0]);
        // After the last bar the index returns to 0 while the stream keeps its state, so a long
        // run sees one jump from the final price back to the first each million updates and goes
        // on without a new warm-up.
        if (++i == static_cast<size_t>(kBars)) i = 0;
    }
    // The handle belongs to this function and is freed once the timing loop has ended.
    bq_ta_stream_free(handle);
}

// The name arrives from BENCHMARK_CAPTURE. The look-up and the default parameters are prepared
// here, ahead of the timed loop in runBatch.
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
    // The period comes in as the benchmark's integer argument and is passed on as a double, since
    // parameters of the library are doubles. param names which one to set, because it is not
    // called timeperiod in all functions.
    const int fn = findFunction(name);
    runBatch(state, fn, withParam(fn, param, static_cast<double>(state.range(0))));
}

void streamAtPeriod(benchmark::State& state, const char* name, const char* param) {
    const int fn = findFunction(name);
    runStream(state, fn, withParam(fn, param, static_cast<double>(state.range(0))));
}

// The same over the high and the spanning series.
void highBatchAtPeriod(benchmark::State& state, const char* name, const char* param) {
    const int fn = findFunction(name);
    runBatch(state, fn, withParam(fn, param, static_cast<double>(state.range(0))), highSeries());
}
void highStreamAtPeriod(benchmark::State& state, const char* name, const char* param) {
    const int fn = findFunction(name);
    runStream(state, fn, withParam(fn, param, static_cast<double>(state.range(0))), highSeries());
}
void spanBatchAtPeriod(benchmark::State& state, const char* name, const char* param) {
    const int fn = findFunction(name);
    runBatch(state, fn, withParam(fn, param, static_cast<double>(state.range(0))), spanSeries());
}
void spanStreamAtPeriod(benchmark::State& state, const char* name, const char* param) {
    const int fn = findFunction(name);
    runStream(state, fn, withParam(fn, param, static_cast<double>(state.range(0))), spanSeries());
}

// The same over the wide series.
void wideStreamAtPeriod(benchmark::State& state, const char* name, const char* param) {
    const int fn = findFunction(name);
    runStream(state, fn, withParam(fn, param, static_cast<double>(state.range(0))), wideSeries());
}


// ---- The plain-double baseline ------------------------------------------------
//
// The same formulas as the catalogue's, written the plain way: prices as
// doubles (ticks over the scale, converted before the timing), running double
// sums, one pass. Each is a struct with step(bar, out) so that one code gives
// the batch (a loop over the bars) and the stream (one call an update).

namespace base {

// The baseline's input: prices as doubles in separate arrays, indexed like the integer series they
// come from.
struct Bars {
    std::vector<double> o, h, l, c, v;
    std::vector<int32_t> session;
    explicit Bars(const Series& s) {
        for (int64_t i = 0; i < kBars; ++i) {
            // Ticks are divided by 100, so the walk's start of 100000 ticks becomes 1000.0. The
            // division happens once here and is outside the baseline's timing. Volume is converted
            // without scaling.
            o.push_back(static_cast<double>(s.open[static_cast<size_t>(i)]) / 100.0);
            h.push_back(static_cast<double>(s.high[static_cast<size_t>(i)]) / 100.0);
            l.push_back(static_cast<double>(s.low[static_cast<size_t>(i)]) / 100.0);
            c.push_back(static_cast<double>(s.close[static_cast<size_t>(i)]) / 100.0);
            v.push_back(static_cast<double>(s.volume[static_cast<size_t>(i)]));
        }
        session = s.session;
    }
};

// Converted on the first call and then kept. The comparisons call it once before their rounds so
// that the conversion does not land between two measurements.
const Bars& bars() {
    static const Bars b(series());
    return b;
}

// Marks an output cell that has no value yet, as while a window is still filling. Code that feeds
// one baseline into another tests for it with isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A ring of the last n values with their running sum.
struct Window {
    explicit Window(int n) : n(n), ring(static_cast<size_t>(n)) {}
    // Adds one value and tells whether the window is full. While filling, sum covers the values so
    // far; afterwards the value about to be overwritten is subtracted first. With n = 3 and 1, 2,
    // 3, 4 the sums are 1, 3, 6 and 6 - 1 + 4 = 9, at the same cost for any n. Rounding errors of
    // the additions stay in the sum.
    bool push(double x) {
        if (count == n) sum -= ring[static_cast<size_t>(pos)];
        else ++count;
        // The slot at pos is the oldest value once the ring is full, so the subtraction above has
        // to come before this write.
        ring[static_cast<size_t>(pos)] = x;
        sum += x;
        if (++pos == n) pos = 0;
        return count == n;
    }
    // Meaningful only when count has reached n; before that the slot at pos has not been written
    // and reads as zero.
    double oldest() const { return ring[static_cast<size_t>(pos)]; }  // before the push that drops it
    int n, pos = 0, count = 0;
    std::vector<double> ring;
    double sum = 0;
};

// The highest (Max) or lowest value of the last n, found again by a scan of
// the window only when the extreme leaves it.
template <bool Max> struct Extreme {
    explicit Extreme(int n) : n(n), ring(static_cast<size_t>(n)) {}
    // Keeps the extreme with the index at which it came in. A new value that ties or beats it
    // takes over at once; a rescan is needed only if the held one has dropped out. For n = 3 and
    // highs 5, 3, 2, 1 the 5 leaves at the fourth push and the scan finds 3. Returns true once n
    // values have been seen.
    bool push(double x) {
        ring[static_cast<size_t>(pos)] = x;
        if (++pos == n) pos = 0;
        // The first value has to be taken unconditionally because best starts at 0. The comparison
        // includes equality, so of several equal extremes the newest is kept; it stays in the
        // window longest and gives the smallest age.
        if (t == 0 || (Max ? x >= best : x <= best)) {
            best = x;
            bestAt = t;
        } else if (bestAt <= t - n) {
            // pos has already moved on, so it names the oldest value still in the window, which is
            // value t - n + 1. The scan runs from there to the newest, and its index arithmetic
            // gives bestAt the matching number.
            best = ring[static_cast<size_t>(pos)];
            bestAt = t - n + 1;
            for (int k = 1; k < n; ++k) {
                const double y = ring[static_cast<size_t>((pos + k) % n)];
                if (Max ? y >= best : y <= best) {
                    best = y;
                    bestAt = t - n + 1 + k;
                }
            }
        }
        ++t;
        return t >= n;
    }
    // Bars since the extreme came in: 0 if the newest value is the extreme, at most n - 1. It is
    // read after push, when t is already one past the newest value.
    int64_t age() const { return t - 1 - bestAt; }
    int n, pos = 0;
    int64_t t = 0, bestAt = 0;
    std::vector<double> ring;
    double best = 0;
};

// An exponential average that starts from the simple mean of its first n values, then moves by k
// times the distance to the new value. With n = 3 the gain is 2 / 4 = 0.5, so after 1, 2, 3 the
// value is 2, and a 6 brings it to 4.
struct Ema {
    explicit Ema(int n) : Ema(n, 2.0 / (n + 1)) {}
    Ema(int n, double gain) : seed(n), k(gain) {}  // another gain, seeded the same way
    bool push(double x, double& out) {
        if (ready) {
            // Once seeded the window is no longer fed, so a step costs one multiplication and two
            // additions whatever n is.
            value += k * (x - value);
        } else if (seed.push(x)) {
            value = seed.sum / seed.n;
            ready = true;
        }
        // out is written during warm-up too, where it is still 0. Callers have to go by the return
        // value.
        out = value;
        return ready;
    }
    Window seed;
    double k, value = 0;
    bool ready = false;
};

// Wilder's average: the mean of the first n values, then (a (n - 1) + x) / n.
struct Wilder {
    explicit Wilder(int n) : n(n) {}
    // While filling, value holds a plain sum and is divided when the n-th value arrives. With n =
    // 3 the values 3, 6, 9 give 6, and a following 12 gives (6 * 2 + 12) / 3 = 8.
    bool push(double x, double& out) {
        if (count < n) {
            value += x;
            if (++count == n) value /= n;
        } else {
            value = (value * (n - 1) + x) / n;
        }
        out = value;
        return count == n;
    }
    int n, count = 0;
    double value = 0;
};

struct Sma {
    Window w{30};
    void step(const Bars& b, size_t i, double* out) { out[0] = w.push(b.c[i]) ? w.sum / w.n : kNaN; }
};

struct EmaF {
    Ema e{30};
    void step(const Bars& b, size_t i, double* out) {
        double v;
        out[0] = e.push(b.c[i], v) ? v : kNaN;
    }
};

// A weighted average of 30 closes, the newest weighing 30 and the oldest 1, kept up by two running
// sums instead of a pass over the window; den is the sum of the weights, 465.
struct Wma {
    int n = 30, count = 0, pos = 0;
    std::vector<double> ring = std::vector<double>(30);
    double sum = 0, wsum = 0, den = 30.0 * 31 / 2;
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        if (count < n) {
            ++count;
            sum += x;
            wsum += x * count;
        } else {
            // Subtracting the old plain sum lowers each weight by one, which drops the oldest
            // value altogether, and the new one enters with weight n. For n = 3 after 1, 2, 3
            // (wsum 14, sum 6), a 4 gives 14 + 12 - 6 = 20 = 1 * 2 + 2 * 3 + 3 * 4. The plain sum
            // must therefore be updated after this line.
            wsum += x * n - sum;
            sum += x - ring[static_cast<size_t>(pos)];
        }
        ring[static_cast<size_t>(pos)] = x;
        if (++pos == n) pos = 0;
        out[0] = count < n ? kNaN : wsum / den;
    }
};

struct Bbands {
    Window s{5}, q{5};
    // Two windows, of the closes and of their squares, give mean and variance as E[x^2] - m^2.
    // Both are pushed on each bar before the early return, so they fill together and one test is
    // enough.
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        s.push(x);
        if (!q.push(x * x)) {
            out[0] = out[1] = out[2] = kNaN;
            return;
        }
        // Rounding in the running sums can bring the variance of nearly equal closes slightly
        // below zero; that is taken as zero so that sqrt does not return NaN.
        const double m = s.sum / 5, var = q.sum / 5 - m * m, sd = var > 0 ? std::sqrt(var) : 0.0;
        out[0] = m + 2 * sd;
        out[1] = m;
        out[2] = m - 2 * sd;
    }
};

// STDDEV (Root) and VAR of the closes over 5 bars.
template <bool Root> struct Dispersion {
    Window s{5}, q{5};
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        s.push(x);
        if (!q.push(x * x)) {
            out[0] = kNaN;
            return;
        }
        const double m = s.sum / 5, var = q.sum / 5 - m * m;
        out[0] = Root ? (var > 0 ? std::sqrt(var) : 0.0) : var;
    }
};

struct Vwap {
    // Starts at -1, which no bar carries, so the first bar resets the sums like any new session.
    int32_t session = -1;
    double pv = 0, vol = 0, tp = 0, count = 0;
    void step(const Bars& b, size_t i, double* out) {
        // Accumulates typical price times volume since the session began. The count and the plain
        // sum of typical prices run alongside, so that a session without volume so far gives their
        // mean instead of 0 / 0.
        if (b.session[i] != session) {
            session = b.session[i];
            pv = vol = tp = count = 0;
        }
        const double t = (b.h[i] + b.l[i] + b.c[i]) / 3;
        pv += t * b.v[i];
        vol += b.v[i];
        tp += t;
        ++count;
        out[0] = vol > 0 ? pv / vol : tp / count;
    }
};

struct Rsi {
    Wilder gain{14}, loss{14};
    double prev = 0;
    bool first = true;
    // The first bar only supplies the previous close. From then on each change goes into both
    // averages, as a gain or as zero and as a loss or as zero, so the two fill on the same bar and
    // the first value comes at bar 14.
    void step(const Bars& b, size_t i, double* out) {
        const double c = b.c[i];
        if (first) {
            first = false;
            prev = c;
            out[0] = kNaN;
            return;
        }
        const double d = c - prev;
        prev = c;
        double g, l;
        gain.push(d > 0 ? d : 0, g);
        if (!loss.push(d < 0 ? -d : 0, l)) {
            out[0] = kNaN;
            return;
        }
        // 100 g / (g + l) equals the usual 100 - 100 / (1 + g / l) but needs no special case for l
        // = 0. With g = 3 and l = 1 it gives 75; if neither average has moved from zero the result
        // is 0.
        out[0] = g + l == 0 ? 0 : 100 * g / (g + l);
    }
};

struct Macd {
    Macd() : Macd(Ema(12), Ema(26)) {}
    Macd(Ema f, Ema s) : fast(std::move(f)), slow(std::move(s)) {}
    Ema fast, slow, signal{9};
    // Holds the 12-bar average back by 26 - 12 = 14 bars, so that its seed covers bars 14 to 25
    // and ends on the same bar as the slow one's. Other lengths for the averages would need
    // another number here.
    int skip = 14;
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        double f = 0, s, sig;
        bool haveFast = false;
        if (skip > 0) --skip;
        else haveFast = fast.push(x, f);
        // The slow average stands first in the condition so that it is fed on each bar. The signal
        // is fed only when both averages are ready, from bar 25 on, so its nine-value seed ends at
        // bar 33, the first bar with output.
        if (slow.push(x, s) && haveFast && signal.push(f - s, sig)) {
            out[0] = f - s;
            out[1] = sig;
            out[2] = f - s - sig;
            return;
        }
        out[0] = out[1] = out[2] = kNaN;
    }
};

// The largest of the bar's own range and the distances of its high and low from the previous
// close. It reads bar i - 1, so i must be at least 1; the callers test that before they get here.
double trueRange(const Bars& b, size_t i) {
    const double pc = b.c[i - 1];
    return std::max({b.h[i] - b.l[i], std::fabs(b.h[i] - pc), std::fabs(b.l[i] - pc)});
}

struct Atr {
    Wilder w{14};
    void step(const Bars& b, size_t i, double* out) {
        double a;
        // The test for i > 0 comes first and stops the evaluation at bar 0, so the average takes
        // its first true range at bar 1 and is ready at bar 14.
        out[0] = i > 0 && w.push(trueRange(b, i), a) ? a : kNaN;
    }
};

// Slow stochastic 5, 3, 3 over simple averages.
struct Stoch {
    Extreme<true> hi{5};
    Extreme<false> lo{5};
    Window k{3}, d{3};
    // The raw value is the close's place between the lowest low and highest high of 5 bars, in
    // percent, or 0 if they are equal. It is averaged over 3, and that again over 3. Each stage is
    // fed only when the one before is full, so the raw value starts at bar 4 and the outputs at
    // bar 8.
    void step(const Bars& b, size_t i, double* out) {
        hi.push(b.h[i]);
        if (lo.push(b.l[i])) {
            const double range = hi.best - lo.best;
            const double fk = range > 0 ? (b.c[i] - lo.best) / range * 100 : 0;
            if (k.push(fk) && d.push(k.sum / 3)) {
                out[0] = k.sum / 3;
                out[1] = d.sum / 3;
                return;
            }
        }
        out[0] = out[1] = kNaN;
    }
};

// Wilder's running total: the sum of the first n - 1 values, then total - total / n + value.
struct WilderTotal {
    explicit WilderTotal(int n) : n(n) {}
    // The first n - 1 values are summed and answered with false; the n-th is added in full and
    // gives the first result; later ones replace one n-th of the total. With n = 3 the values 3,
    // 6, 9 give 18, and a 12 gives 18 - 6 + 12 = 24.
    bool push(double x) {
        if (count < n - 1) {
            total += x;
            ++count;
            return false;
        }
        total = count == n - 1 ? total + x : total - total / n + x;
        count = n;
        return true;
    }
    int n, count = 0;
    double total = 0;
};

struct Adx {
    WilderTotal plus{14}, minus{14}, tr{14};
    Wilder adx{14};
    void step(const Bars& b, size_t i, double* out) {
        out[0] = kNaN;
        if (i == 0) return;
        // The moves of the high upward and of the low downward compete: the larger one counts if
        // it is positive and the other is taken as 0, and a tie counts for neither. If the high
        // rises by 3 and the low falls by 1, plus gets 3 and minus gets 0.
        const double up = b.h[i] - b.h[i - 1], down = b.l[i - 1] - b.l[i];
        plus.push(up > down && up > 0 ? up : 0);
        minus.push(down > up && down > 0 ? down : 0);
        // Plus and minus have been pushed above, ahead of this return, so the three totals stay in
        // step and the last one's answer holds for all of them. The totals are ready at bar 14,
        // and the average of dx, 14 values long, at bar 27.
        if (!tr.push(trueRange(b, i))) return;
        const double pdi = tr.total > 0 ? 100 * plus.total / tr.total : 0;
        const double mdi = tr.total > 0 ? 100 * minus.total / tr.total : 0;
        const double dx = pdi + mdi > 0 ? 100 * std::fabs(pdi - mdi) / (pdi + mdi) : 0;
        double a;
        if (adx.push(dx, a)) out[0] = a;
    }
};

// ADXR: the mean of ADX and its value 13 bars before.
struct Adxr {
    Adx adx;
    double past[14] = {};
    int count = 0, pos = 0;
    void step(const Bars& b, size_t i, double* out) {
        double v;
        adx.step(b, i, &v);
        out[0] = kNaN;
        if (std::isnan(v)) return;
        // The ring holds 14 values. After the write and the step forward, pos names the oldest of
        // them, which is 13 bars back once 14 have been stored. The first result therefore comes
        // 13 bars after the first ADX, at bar 40.
        past[pos] = v;
        pos = pos + 1 == 14 ? 0 : pos + 1;
        if (++count >= 14) out[0] = (v + past[pos]) / 2;
    }
};

// +DI (Which 0), -DI (1) and DX (2): Wilder's totals as ADX's.
template <int Which> struct Directional {
    WilderTotal plus{14}, minus{14}, tr{14};
    void step(const Bars& b, size_t i, double* out) {
        // Feeds the same three totals as Adx and stops one stage earlier, giving one side as a
        // percentage of the true range or the difference of the sides over their sum. Which is a
        // template argument, so the choice costs nothing at run time.
        out[0] = kNaN;
        if (i == 0) return;
        const double up = b.h[i] - b.h[i - 1], down = b.l[i - 1] - b.l[i];
        plus.push(up > down && up > 0 ? up : 0);
        minus.push(down > up && down > 0 ? down : 0);
        if (!tr.push(trueRange(b, i)) || i < 14) return;
        const double pdi = tr.total > 0 ? 100 * plus.total / tr.total : 0;
        const double mdi = tr.total > 0 ? 100 * minus.total / tr.total : 0;
        if (Which == 0) out[0] = pdi;
        else if (Which == 1) out[0] = mdi;
        else out[0] = pdi + mdi > 0 ? 100 * std::fabs(pdi - mdi) / (pdi + mdi) : 0;
    }
};
// +DM (Which 0) and -DM (1): Wilder's movement total.
template <int Which> struct Movement {
    WilderTotal total{14};
    void step(const Bars& b, size_t i, double* out) {
        out[0] = kNaN;
        if (i == 0) return;
        const double up = b.h[i] - b.h[i - 1], down = b.l[i - 1] - b.l[i];
        const double m = Which == 0 ? (up > down && up > 0 ? up : 0) : (down > up && down > 0 ? down : 0);
        if (total.push(m)) out[0] = total.total;
    }
};
using PlusDm = Movement<0>;
using MinusDm = Movement<1>;
using PlusDi = Directional<0>;
using MinusDi = Directional<1>;
using Dx = Directional<2>;

struct Obv {
    double obv = 0;
    void step(const Bars& b, size_t i, double* out) {
        // Starts with the first bar's volume, then adds it on a higher close, subtracts it on a
        // lower one and leaves the total alone when the close is unchanged.
        if (i == 0) obv = b.v[i];
        else if (b.c[i] > b.c[i - 1]) obv += b.v[i];
        else if (b.c[i] < b.c[i - 1]) obv -= b.v[i];
        out[0] = obv;
    }
};

struct Kc {
    Ema mid{20};
    Wilder atr{20};
    void step(const Bars& b, size_t i, double* out) {
        double m, a;
        // The average is fed in a statement of its own, because inside the condition below it
        // would be skipped at bar 0. It is ready at bar 19; the true range average starts a bar
        // later and decides the first output, at bar 20.
        const bool haveMid = mid.push(b.c[i], m);
        if (i > 0 && atr.push(trueRange(b, i), a) && haveMid) {
            out[0] = m + 2 * a;
            out[1] = m;
            out[2] = m - 2 * a;
            return;
        }
        out[0] = out[1] = out[2] = kNaN;
    }
};

struct Supertrend {
    Wilder atr{10};
    bool started = false, up = true;
    double upper = 0, lower = 0;
    void step(const Bars& b, size_t i, double* out) {
        double a;
        if (i == 0 || !atr.push(trueRange(b, i), a)) {
            out[0] = out[1] = kNaN;
            return;
        }
        const double c = b.c[i], pc = b.c[i - 1], mid = (b.h[i] + b.l[i]) / 2;
        double u = mid + 3 * a, l = mid - 3 * a;
        if (started) {
            // The upper band may only fall while price stays under it: a new value replaces the
            // old one if it is lower or if the previous close was above the old band. With an old
            // band of 110, a new value of 112 and a previous close of 108, it stays at 110. The
            // lower band mirrors this.
            if (!(u < upper || pc > upper)) u = upper;
            if (!(l > lower || pc < lower)) l = lower;
            // The flip is judged against the bands as just held or moved, so the lines above must
            // run first. On the first bar with a range average there is nothing to hold, and the
            // side is chosen by the close against the bar's middle.
            if (up && c < l) up = false;
            else if (!up && c > u) up = true;
        } else {
            up = c >= mid;
            started = true;
        }
        upper = u;
        lower = l;
        out[0] = up ? l : u;
        out[1] = up ? 1 : -1;
    }
};

struct Ichimoku {
    Extreme<true> h9{9}, h26{26}, h52{52};
    Extreme<false> l9{9}, l26{26}, l52{52};
    std::vector<double> a = std::vector<double>(27), s = std::vector<double>(27);
    int pos = 0;
    int64_t count = 0;
    // Six sliding extremes give midpoints over 9, 26 and 52 bars. Two of the outputs are shown 26
    // bars late, through the rings a and s, and the last output is the plain close.
    void step(const Bars& b, size_t i, double* out) {
        h9.push(b.h[i]);
        h26.push(b.h[i]);
        h52.push(b.h[i]);
        l9.push(b.l[i]);
        l26.push(b.l[i]);
        l52.push(b.l[i]);
        const double t = (h9.best + l9.best) / 2, k = (h26.best + l26.best) / 2;
        a[static_cast<size_t>(pos)] = (t + k) / 2;
        s[static_cast<size_t>(pos)] = (h52.best + l52.best) / 2;
        // In a ring of 27 the slot after the one just written holds the value of 26 bars ago, so a
        // and s are read at the advanced position below.
        if (++pos == 27) pos = 0;
        // The 52-bar midpoint is first complete at bar 51 and leaves the ring 26 bars later, so 77
        // bars pass without output and bar 77 is the first with values. What the rings took in
        // from unfilled windows has been overwritten or passed by then.
        if (count++ < 51 + 26) {
            for (int m = 0; m < 5; ++m) out[m] = kNaN;
            return;
        }
        out[0] = t;
        out[1] = k;
        out[2] = a[static_cast<size_t>(pos)];
        out[3] = s[static_cast<size_t>(pos)];
        out[4] = b.c[i];
    }
};

struct Sar {
    bool isLong = true;
    double sar = 0, ep = 0, af = 0.02;
    void step(const Bars& b, size_t i, double* out) {
        if (i == 0) {
            out[0] = kNaN;
            return;
        }
        const double h = b.h[i], l = b.l[i], ph = b.h[i - 1], pl = b.l[i - 1];
        // The first direction comes from bars 0 and 1: short only if the low fell and fell by more
        // than the high rose. The stop starts at bar 0's far side and the extreme point is the
        // best price of the two bars; the normal test below then runs for bar 1 as well.
        if (i == 1) {
            const double up = h - ph, down = pl - l;
            isLong = !(down > 0 && down > up);
            sar = isLong ? pl : ph;
            ep = isLong ? std::max(h, ph) : std::min(l, pl);
        }
        if (isLong) {
            // Touching the stop is enough to reverse. The new stop is the old trend's extreme, or
            // a more extreme price of this bar or the last one, so it starts beyond both bars, and
            // the acceleration falls back to 0.02.
            if (l <= sar) {
                isLong = false;
                sar = std::max({ep, h, ph});
                ep = l;
                af = 0.02;
            } else if (h > ep) {
                ep = h;
                // Each new extreme speeds the stop up by 0.02, up to 0.2, which is reached after
                // nine of them.
                af = std::min(af + 0.02, 0.2);
            }
        } else {
            if (h >= sar) {
                isLong = true;
                sar = std::min({ep, l, pl});
                ep = h;
                af = 0.02;
            } else if (l < ep) {
                ep = l;
                af = std::min(af + 0.02, 0.2);
            }
        }
        out[0] = sar;
        // Prepares the stop for the following bar, after today's has been written out. It moves by
        // af of the distance to the extreme: from 100 towards 110 at 0.02 gives 100.2. It is then
        // held outside the ranges of this bar and the previous one.
        double next = sar + af * (ep - sar);
        next = isLong ? std::min({next, l, pl}) : std::max({next, h, ph});
        sar = next;
    }
};

// CCI at a period: the mean deviation by a pass over the window.
template <int N> struct Cci {
    Window w{N};
    void step(const Bars& b, size_t i, double* out) {
        const double t = (b.h[i] + b.l[i] + b.c[i]) / 3;
        if (!w.push(t)) {
            out[0] = kNaN;
            return;
        }
        const double m = w.sum / N;
        double dev = 0;
        // The ring is full at this point, and a sum of absolute distances does not depend on
        // order, so the scan ignores where the oldest value sits. This pass makes the cost per bar
        // grow with N.
        for (double x : w.ring) dev += std::fabs(x - m);
        dev /= N;
        // If all values of the window equal the mean, the deviation is 0 and so is the result, in
        // place of 0 / 0.
        out[0] = dev == 0 ? 0 : (t - m) / (0.015 * dev);
    }
};

using Cci14 = Cci<14>;
using StdDev = Dispersion<true>;
using Var = Dispersion<false>;

struct Mfi {
    Window pos{14}, neg{14};
    void step(const Bars& b, size_t i, double* out) {
        out[0] = kNaN;
        if (i == 0) return;
        const double t = (b.h[i] + b.l[i] + b.c[i]) / 3, pt = (b.h[i - 1] + b.l[i - 1] + b.c[i - 1]) / 3;
        // A bar's typical price times volume goes to one side, up or down, against the previous
        // bar's typical price, and 0 goes to the other; an unchanged price puts 0 on both. Both
        // windows are pushed on each bar, so they cover the same 14 bars.
        pos.push(t > pt ? t * b.v[i] : 0);
        if (!neg.push(t < pt ? t * b.v[i] : 0)) return;
        const double total = pos.sum + neg.sum;
        out[0] = total > 0 ? 100 * pos.sum / total : 0;
    }
};

struct WillR {
    Extreme<true> hi{14};
    Extreme<false> lo{14};
    void step(const Bars& b, size_t i, double* out) {
        hi.push(b.h[i]);
        if (!lo.push(b.l[i])) {
            out[0] = kNaN;
            return;
        }
        const double range = hi.best - lo.best;
        // Runs from 0, with the close at the highest high, to -100, with the close at the lowest
        // low. A window without any range gives 0.
        out[0] = range > 0 ? -100 * (hi.best - b.c[i]) / range : 0;
    }
};

// The least-squares line's end value over 14 closes.
struct LinReg {
    Window s{14};
    double sxy = 0;  // sum k x_k, k = 0 oldest .. n-1 newest
    void step(const Bars& b, size_t i, double* out) {
        const int n = 14;
        const double x = b.c[i];
        // When the window slides, each remaining value's index drops by one, which takes away the
        // sum of all values but the oldest. For n = 3 after 1, 2, 3 (sxy 8), a 4 gives 8 + 4 * 2 -
        // (6 - 1) = 11 = 0 * 2 + 1 * 3 + 2 * 4. It needs the old sum and the oldest value, so it
        // runs before the push.
        if (s.count == n) sxy += x * (n - 1) - (s.sum - s.oldest());
        else sxy += x * s.count;
        if (!s.push(x)) {
            out[0] = kNaN;
            return;
        }
        // The sums of k and of k squared for k = 0 to 13, which are 91 and 819. They are fixed by
        // n, so the denominator of the slope is 14 * 819 - 91 * 91 = 3185 and cannot be zero.
        const double sk = n * (n - 1) / 2.0, skk = (n - 1) * n * (2.0 * n - 1) / 6.0;
        const double slope = (n * sxy - sk * s.sum) / (n * skk - sk * sk);
        out[0] = (s.sum - slope * sk) / n + slope * (n - 1);
    }
};

// Pearson's r of close and open over 30 bars.
struct Correl {
    Window x{30}, y{30}, xx{30}, yy{30}, xy{30};
    // Five running sums stand in for a pass over the window. The variances and the covariance are
    // all left multiplied by n squared, which cancels in the quotient. A side without variance
    // gives 0 rather than a division by zero.
    void step(const Bars& b, size_t i, double* out) {
        const double a = b.c[i], c = b.o[i];
        x.push(a);
        y.push(c);
        xx.push(a * a);
        yy.push(c * c);
        if (!xy.push(a * c)) {
            out[0] = kNaN;
            return;
        }
        const double n = 30, vx = n * xx.sum - x.sum * x.sum, vy = n * yy.sum - y.sum * y.sum;
        out[0] = vx > 0 && vy > 0 ? (n * xy.sum - x.sum * y.sum) / std::sqrt(vx * vy) : 0;
    }
};

// Beta of the opens' returns on the closes' over 5 bars.
struct Beta {
    Window x{5}, y{5}, xx{5}, xy{5};
    void step(const Bars& b, size_t i, double* out) {
        out[0] = kNaN;
        if (i == 0) return;
        const double pa = b.c[i - 1], pb = b.o[i - 1];
        // Returns are relative changes against the previous bar, with 0 where that price is 0. The
        // closes play x and the opens y, so the quotient is their covariance over the variance of
        // the closes' returns.
        const double ra = pa != 0 ? (b.c[i] - pa) / pa : 0, rb = pb != 0 ? (b.o[i] - pb) / pb : 0;
        x.push(ra);
        y.push(rb);
        xx.push(ra * ra);
        if (!xy.push(ra * rb)) return;
        const double n = 5, den = n * xx.sum - x.sum * x.sum;
        out[0] = den > 0 ? (n * xy.sum - x.sum * y.sum) / den : 0;
    }
};

struct Aroon {
    // The window is 15 long: the current bar and the 14 before it, so the age of an extreme runs
    // from 0 to 14 and the output from 100 down to 0. A low made 7 bars ago gives 50.
    Extreme<true> hi{15};
    Extreme<false> lo{15};
    void step(const Bars& b, size_t i, double* out) {
        hi.push(b.h[i]);
        if (!lo.push(b.l[i])) {
            out[0] = out[1] = kNaN;
            return;
        }
        out[0] = 100.0 * static_cast<double>(14 - lo.age()) / 14;
        out[1] = 100.0 * static_cast<double>(14 - hi.age()) / 14;
    }
};

// The engulfing pattern over two candles: the second's body holds the first's
// and the colours differ.
struct Engulfing {
    void step(const Bars& b, size_t i, double* out) {
        out[0] = 0;
        if (i == 0) return;
        const double o1 = b.o[i - 1], c1 = b.c[i - 1], o2 = b.o[i], c2 = b.c[i];
        // The second body may share one end with the first, but not both: the last bracket asks
        // for at least one end to lie strictly outside. Bodies of 10 to 12 and 10 to 13 qualify,
        // two of 10 to 12 do not.
        if (c1 < o1 && c2 > o2 && c2 >= o1 && o2 <= c1 && (c2 > o1 || o2 < c1)) out[0] = 100;
        else if (c1 > o1 && c2 < o2 && o2 >= c1 && c2 <= o1 && (o2 > c1 || c2 < o1)) out[0] = -100;
    }
};

// ---- Baselines of the statistics family (below this line) ----
// The least-squares line over 14 closes (x = 0 oldest .. 13 newest): its
// slope, intercept, angle in degrees, or next-bar forecast.
template <int Kind> struct LinRegLine {
    Window s{14};
    double sxy = 0;
    void step(const Bars& b, size_t i, double* out) {
        const int n = 14;
        const double x = b.c[i];
        // The same sliding update as in LinReg: the index-weighted sum is moved before the push,
        // while the old total and the oldest value can still be read.
        if (s.count == n) sxy += x * (n - 1) - (s.sum - s.oldest());
        else sxy += x * s.count;
        if (!s.push(x)) {
            out[0] = kNaN;
            return;
        }
        const double sk = n * (n - 1) / 2.0, skk = (n - 1) * n * (2.0 * n - 1) / 6.0;
        const double slope = (n * sxy - sk * s.sum) / (n * skk - sk * sk), a = (s.sum - slope * sk) / n;
        // Kind 0 is the slope, 1 the line's value at the oldest close (x = 0), 2 the slope's angle
        // and 3 the value at x = 14, one step past the newest close at 13.
        out[0] = Kind == 0   ? slope
                 : Kind == 1 ? a
                 : Kind == 2 ? std::atan(slope) * (180.0 / 3.141592653589793)
                             : a + slope * n;
    }
};

using LinRegSlope = LinRegLine<0>;
using LinRegIntercept = LinRegLine<1>;
using LinRegAngle = LinRegLine<2>;
using Tsf = LinRegLine<3>;

// The close's mean and population deviation over N bars, from running sums.
template <int N> struct Moments {
    Window s{N}, q{N};
    // Pushes both windows without a shortcut, so the sums of values and of squares cover the same
    // bars. mean and sd divide by N and mean something only after this has returned true.
    bool push(double x) {
        s.push(x);
        return q.push(x * x);
    }
    double mean() const { return s.sum / N; }
    double sd() const {
        const double m = mean(), var = q.sum / N - m * m;
        return var > 0 ? std::sqrt(var) : 0.0;
    }
};

struct ZScore {
    Moments<20> w;
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        if (!w.push(x)) {
            out[0] = kNaN;
            return;
        }
        const double sd = w.sd();
        // How many deviations the close lies from the mean. A window of equal closes has no
        // deviation and gives 0.
        out[0] = sd > 0 ? (x - w.mean()) / sd : 0.0;
    }
};

// Bollinger %B over 20 closes, bands 2 deviations out.
struct PercentB {
    Moments<20> w;
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        if (!w.push(x)) {
            out[0] = kNaN;
            return;
        }
        const double sd = w.sd(), lo = w.mean() - 2 * sd;
        // The bands are 4 deviations apart, so the lower band gives 0, the mean 0.5 and the upper
        // band 1; closes outside the bands go below 0 or above 1. A flat window is put at the
        // middle.
        out[0] = sd > 0 ? (x - lo) / (4 * sd) : 0.5;
    }
};

// Bollinger band width over 20 closes, bands 2 deviations out.
struct Bbw {
    Moments<20> w;
    void step(const Bars& b, size_t i, double* out) {
        if (!w.push(b.c[i])) {
            out[0] = kNaN;
            return;
        }
        const double m = w.mean();
        out[0] = m != 0 ? 4 * w.sd() / m : 0.0;
    }
};

struct LogRet {
    void step(const Bars& b, size_t i, double* out) {
        // The log is taken only if both closes are positive; otherwise the return is 0. Bar 0 has
        // no predecessor and gives no value.
        out[0] = i == 0 ? kNaN : b.c[i] > 0 && b.c[i - 1] > 0 ? std::log(b.c[i] / b.c[i - 1]) : 0.0;
    }
};

// The root mean square of the percentage drawdowns from the highest close of
// the last 14, over 14 bars.
struct Ulcer {
    Extreme<true> hi{14};
    Window d{14};
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        out[0] = kNaN;
        // Two windows in a row: the highest close is known from bar 13 on, and only then are
        // squared drawdowns collected, so the first output is at bar 26.
        if (!hi.push(x)) return;
        const double p = hi.best > 0 ? 100 * (x - hi.best) / hi.best : 0.0;
        if (!d.push(p * p)) return;
        // The drawdowns are squares, but subtracting old ones from a running sum can leave a tiny
        // negative rest, which is cut to 0 before the root.
        out[0] = std::sqrt(std::max(0.0, d.sum) / 14);
    }
};

// The sample deviation of 20 log returns, annualised over 252 bars, in percent.
struct Hv {
    Window s{20}, q{20};
    void step(const Bars& b, size_t i, double* out) {
        out[0] = kNaN;
        if (i == 0) return;
        const double r = b.c[i] > 0 && b.c[i - 1] > 0 ? std::log(b.c[i] / b.c[i - 1]) : 0.0;
        s.push(r);
        if (!q.push(r * r)) return;
        // ss is n times the sum of squares less the square of the sum; divided by n (n - 1), here
        // 380, it is the sample variance. Times 252 and under the root it becomes a yearly
        // deviation, and the last factor makes it percent.
        const double n = 20, ss = n * q.sum - s.sum * s.sum;
        out[0] = ss > 0 ? std::sqrt(ss * 252 / (n * (n - 1))) * 100 : 0.0;
    }
};

// The mean absolute deviation of 14 closes from their mean (a scan a bar).
struct AvgDev {
    Window w{14};
    void step(const Bars& b, size_t i, double* out) {
        if (!w.push(b.c[i])) {
            out[0] = kNaN;
            return;
        }
        const double m = w.sum / 14;
        double dev = 0;
        for (double x : w.ring) dev += std::fabs(x - m);
        out[0] = dev / 14;
    }
};



// ---- Baselines of the averages family (below this line) ----

// Weights 1 (oldest) to n (newest) as running sums.
struct WmaSums {
    explicit WmaSums(int n) : n(n), ring(static_cast<size_t>(n)), den(n * (n + 1) / 2.0) {}
    // The same two running sums as in Wma, for a length chosen at construction and for input that
    // is not a close, so Hma and Coppock can feed it. While filling, out is only a partial sum
    // over den and the return value is false.
    bool push(double x, double& out) {
        if (count < n) {
            ++count;
            sum += x;
            wsum += x * count;
        } else {
            wsum += x * n - sum;
            sum += x - ring[static_cast<size_t>(pos)];
        }
        ring[static_cast<size_t>(pos)] = x;
        if (++pos == n) pos = 0;
        out = wsum / den;
        return count == n;
    }
    int n, count = 0, pos = 0;
    std::vector<double> ring;
    double sum = 0, wsum = 0, den;
};

// MACD with the fixed gains 0.15 and 0.075.
struct MacdFix : Macd {
    // Replaces the gains 2 / 13 and 2 / 27 that the lengths would give; the lengths still set the
    // seeds, so the inherited skip of 14 bars lines them up as before.
    MacdFix() : Macd(Ema(12, 0.15), Ema(26, 0.075)) {}
};

// MACDEXT at its defaults: simple averages of 12 and 26 closes, the signal
// a simple average of 9.
struct MacdExt {
    Window fast{12}, slow{26}, signal{9};
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        // Simple averages need no common start, so the fast window is fed from bar 0 and nothing
        // is skipped: at bar 25, when the slow one fills, it already holds exactly the last 12
        // closes.
        fast.push(x);
        if (slow.push(x)) {
            const double m = fast.sum / 12 - slow.sum / 26;
            if (signal.push(m)) {
                const double sig = signal.sum / 9;
                out[0] = m;
                out[1] = sig;
                out[2] = m - sig;
                return;
            }
        }
        out[0] = out[1] = out[2] = kNaN;
    }
};

// APO and PPO at their defaults: simple averages of 12 and 26 closes.
template <bool Percent> struct PriceOsc {
    Window fast{12}, slow{26};
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        fast.push(x);
        if (!slow.push(x)) {
            out[0] = kNaN;
            return;
        }
        const double f = fast.sum / 12, s = slow.sum / 26;
        // Percent turns the difference of the averages into a percentage of the slow one, with 0
        // if that is 0. Averages of 102 and 100 give 2 either way, 51 and 50 give 1 or 2.
        out[0] = !Percent ? f - s : s == 0 ? 0.0 : (f - s) * 100 / s;
    }
};
using Apo = PriceOsc<false>;
using Ppo = PriceOsc<true>;

struct Dema {
    Ema e1{30}, e2{30};
    void step(const Bars& b, size_t i, double* out) {
        double a, c;
        // The second average is fed only after the first is ready, since && stops early, so it is
        // seeded with real averages and not with zeros. The output starts at bar 29 + 29 = 58. 2a
        // - c takes the lag of a second smoothing back out of the first.
        out[0] = e1.push(b.c[i], a) && e2.push(a, c) ? 2 * a - c : kNaN;
    }
};

struct Tema {
    Ema e1{30}, e2{30}, e3{30};
    void step(const Bars& b, size_t i, double* out) {
        double a, c, d;
        // As in Dema with a third stage, so the first value comes at bar 87. If the three averages
        // agree at v, the result is 3 * 0 + v = v, so a constant price passes unchanged.
        out[0] = e1.push(b.c[i], a) && e2.push(a, c) && e3.push(c, d) ? 3 * (a - c) + d : kNaN;
    }
};

struct Trix {
    Ema e1{30}, e2{30}, e3{30};
    double prev = 0;
    bool have = false;
    void step(const Bars& b, size_t i, double* out) {
        double a, c, d;
        out[0] = kNaN;
        if (!e1.push(b.c[i], a) || !e2.push(a, c) || !e3.push(c, d)) return;
        // The percentage change of the triple average needs a previous value, so the first bar at
        // which all three stages are ready only stores it, and output starts one bar later, at bar
        // 88.
        if (have) out[0] = prev == 0 ? 0.0 : (d - prev) * 100 / prev;
        have = true;
        prev = d;
    }
};

struct T3 {
    Ema e[6] = {Ema(5), Ema(5), Ema(5), Ema(5), Ema(5), Ema(5)};
    double c1, c2, c3, c4;
    T3() {
        // The four coefficients are polynomials in v that sum to 1, so a constant price passes
        // unchanged. For v = 0.7 they are -0.343, 2.499, -6.069 and 4.913.
        const double v = 0.7, v2 = v * v, v3 = v2 * v;
        c1 = -v3;
        c2 = 3 * v2 + 3 * v3;
        c3 = -6 * v2 - 3 * v - 3 * v3;
        c4 = 1 + 3 * v + v3 + 3 * v2;
    }
    void step(const Bars& b, size_t i, double* out) {
        double v[6], x = b.c[i];
        out[0] = kNaN;
        for (int k = 0; k < 6; ++k) {
            // A stage that is not ready ends the step, so later stages see nothing until the
            // earlier one has a value. Each of the six takes 4 further bars, which puts the first
            // output at bar 24.
            if (!e[k].push(x, v[k])) return;
            x = v[k];
        }
        out[0] = c1 * v[5] + c2 * v[4] + c3 * v[3] + c4 * v[2];
    }
};

// HMA of 20: a WMA of 4 over 2 WMA(10) - WMA(20).
struct Hma {
    WmaSums half{10}, full{20}, last{4};
    void step(const Bars& b, size_t i, double* out) {
        double a, c, v;
        // The result is kept in ha first because both averages must take each close; inside one &&
        // chain the second would be left out while the first is filling. The last average starts
        // at bar 19 and gives output from bar 22.
        const bool ha = half.push(b.c[i], a);
        out[0] = full.push(b.c[i], c) && ha && last.push(2 * a - c, v) ? v : kNaN;
    }
};

// KAMA of 30: the efficiency ratio over a running sum of the absolute steps.
struct Kama {
    static constexpr int n = 30;
    std::vector<double> ring = std::vector<double>(n + 1), steps = std::vector<double>(n);
    int count = 0;
    double noise = 0, kama = 0;
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        if (count > 0) {
            const double d = std::fabs(x - ring[static_cast<size_t>((count - 1) % (n + 1))]);
            // steps holds 30 absolute changes; from the 31st change on, the slot about to be
            // reused holds the change that leaves the window, so it is subtracted before it is
            // overwritten. Closes need 31 places to span 30 changes, hence the two ring sizes.
            if (count > n) noise -= steps[static_cast<size_t>(count % n)];
            steps[static_cast<size_t>(count % n)] = d;
            noise += d;
        }
        ring[static_cast<size_t>(count % (n + 1))] = x;
        ++count;
        // Until 30 closes are in, the average just follows the close, so the recursion starts from
        // the close of bar 29 and the first output is at bar 30.
        if (count <= n) {
            kama = x;
            out[0] = kNaN;
            return;
        }
        // count has been advanced, so this slot of the 31-place ring is the oldest close, 30 bars
        // back.
        const double change = std::fabs(x - ring[static_cast<size_t>(count % (n + 1))]);
        // Net change over path length: 1 for a straight run, near 0 for back and forth. A flat
        // window, or a change that rounding leaves not below the noise, counts as 1, so there is
        // no division by zero and the ratio cannot pass 1.
        const double er = noise != 0 && change < noise ? change / noise : 1.0;
        const double sc = er * (2.0 / 3 - 2.0 / 31) + 2.0 / 31;
        // The smoothing factor lies between 2 / 31 and 2 / 3 and is applied squared, so the gain
        // runs from about 0.004 in noise to about 0.444 in a straight run.
        kama += sc * sc * (x - kama);
        out[0] = kama;
    }
};

// TRIMA of 30: a simple average of 16 of a simple average of 15.
struct Trima {
    Window s1{15}, s2{16};
    void step(const Bars& b, size_t i, double* out) {
        // The second window is fed with means of the first, once that is full, so the output
        // starts at bar 14 + 15 = 29. Averaging twice gives weights that rise to the middle of the
        // 30 closes and fall again.
        out[0] = s1.push(b.c[i]) && s2.push(s1.sum / 15) ? s2.sum / 16 : kNaN;
    }
};

// ZLEMA of 20: an EMA of 2 x - x[9].
struct Zlema {
    std::vector<double> ring = std::vector<double>(10);
    int count = 0;
    Ema e{20};
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        ring[static_cast<size_t>(count % 10)] = x;
        ++count;
        double v;
        // After the write and the increment, this slot is the oldest of ten, the close 9 bars
        // back. Adding the change since then to the close offsets the lag of the average. The test
        // on count keeps the average unfed until bar 9, so its first value is at bar 28.
        out[0] = count >= 10 && e.push(2 * x - ring[static_cast<size_t>(count % 10)], v) ? v : kNaN;
    }
};

struct Smma {
    Wilder w{14};
    void step(const Bars& b, size_t i, double* out) {
        double v;
        out[0] = w.push(b.c[i], v) ? v : kNaN;
    }
};

// COPPOCK at 14, 11, 10: a WMA of 10 of the two rates of change in percent.
struct Coppock {
    std::vector<double> ring = std::vector<double>(15);
    int count = 0;
    WmaSums w{10};
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        ring[static_cast<size_t>(count % 15)] = x;
        ++count;
        out[0] = kNaN;
        if (count < 15) return;
        // The ring holds 15 closes and count has been advanced, so the slot at count is 14 bars
        // old and the one 3 places on is 11 bars old.
        const double p14 = ring[static_cast<size_t>(count % 15)], p11 = ring[static_cast<size_t>((count + 3) % 15)];
        const double r = (p14 == 0 ? 0.0 : (x - p14) * 100 / p14) + (p11 == 0 ? 0.0 : (x - p11) * 100 / p11);
        double v;
        if (w.push(r, v)) out[0] = v;
    }
};



// ---- Baselines of the volume family (below this line) ----

// The close location value times volume, 0 for a bar without range.
inline double moneyFlowVolume(const Bars& b, size_t i) {
    const double range = b.h[i] - b.l[i];
    // The factor is 1 for a close at the high, -1 at the low and 0 in the middle. A bar of 10 to
    // 14 that closes at 13 gives (3 - 1) / 4 = 0.5 of its volume.
    return range > 0 ? ((b.c[i] - b.l[i]) - (b.h[i] - b.c[i])) / range * b.v[i] : 0.0;
}

struct Ad {
    double ad = 0;
    void step(const Bars& b, size_t i, double* out) { out[0] = ad += moneyFlowVolume(b, i); }
};

struct AdOsc {
    double ad = 0, fast = 0, slow = 0, kf = 2.0 / 4, ks = 2.0 / 11;
    void step(const Bars& b, size_t i, double* out) {
        ad += moneyFlowVolume(b, i);
        if (i == 0) {
            // Unlike Ema, both averages start at the first value instead of a mean, with the gains
            // of lengths 3 and 10. The outputs of the first nine bars are withheld, though the
            // averages run from bar 0.
            fast = slow = ad;
        } else {
            fast += kf * (ad - fast);
            slow += ks * (ad - slow);
        }
        out[0] = i < 9 ? kNaN : fast - slow;
    }
};

struct Cmf {
    Window mfv{20}, vol{20};
    void step(const Bars& b, size_t i, double* out) {
        mfv.push(moneyFlowVolume(b, i));
        if (!vol.push(b.v[i])) {
            out[0] = kNaN;
            return;
        }
        // Both sums cover the same 20 bars, so the result is the volume-weighted mean of the
        // close's place in the range, from -1 to 1, and 0 if nothing was traded.
        out[0] = vol.sum == 0 ? 0.0 : mfv.sum / vol.sum;
    }
};

struct Efi {
    Ema e{13};
    void step(const Bars& b, size_t i, double* out) {
        out[0] = kNaN;
        if (i == 0) return;
        double v;
        if (e.push((b.c[i] - b.c[i - 1]) * b.v[i], v)) out[0] = v;
    }
};

struct Eom {
    Window w{14};
    void step(const Bars& b, size_t i, double* out) {
        out[0] = kNaN;
        if (i == 0) return;
        const double move = (b.h[i] + b.l[i]) / 2 - (b.h[i - 1] + b.l[i - 1]) / 2;
        // The move of the bar's middle times its range, per volume: a move of 0.5 with a range of
        // 2 on a volume of 1000 gives 0.5 * 2 * 10000 / 1000 = 10. A bar without volume enters the
        // average as 0.
        if (w.push(b.v[i] == 0 ? 0.0 : move * (b.h[i] - b.l[i]) * 10000 / b.v[i])) out[0] = w.sum / w.n;
    }
};

template <bool Up> struct VolumeIndex {
    // Starts at 1000 and is multiplied by the close's ratio only on bars whose volume rose (Up) or
    // fell (not Up) against the previous bar. On other bars, and with a previous close of 0, it is
    // carried over unchanged.
    double index = 1000;
    void step(const Bars& b, size_t i, double* out) {
        if (i > 0 && (Up ? b.v[i] > b.v[i - 1] : b.v[i] < b.v[i - 1]) && b.c[i - 1] != 0)
            index *= b.c[i] / b.c[i - 1];
        out[0] = index;
    }
};
using Nvi = VolumeIndex<false>;
using Pvi = VolumeIndex<true>;

struct Pvt {
    double pvt = 0;
    void step(const Bars& b, size_t i, double* out) {
        if (i > 0 && b.c[i - 1] != 0) pvt += (b.c[i] - b.c[i - 1]) / b.c[i - 1] * b.v[i];
        out[0] = pvt;
    }
};

struct Kvo {
    Ema fast{34}, slow{55}, sig{13};
    // Keeps the last direction when the price sum is the same as on the bar before, and counts as
    // up until there has been a change.
    double trend = 1;
    void step(const Bars& b, size_t i, double* out) {
        out[0] = out[1] = kNaN;
        if (i == 0) return;
        const double t = b.h[i] + b.l[i] + b.c[i], pt = b.h[i - 1] + b.l[i - 1] + b.c[i - 1];
        if (t > pt) trend = 1;
        else if (t < pt) trend = -1;
        double f, s, g;
        // Stored first so that both averages take the signed volume on each bar. They differ from
        // bar 55 on, when the slow one is ready; the signal needs 13 such differences, so the
        // first output is at bar 67.
        const bool a = fast.push(b.v[i] * trend, f);
        if (!slow.push(b.v[i] * trend, s) || !a) return;
        if (!sig.push(f - s, g)) return;
        out[0] = f - s;
        out[1] = g;
    }
};

struct Vwma {
    Window pv{20}, vol{20}, c{20};
    void step(const Bars& b, size_t i, double* out) {
        pv.push(b.c[i] * b.v[i]);
        vol.push(b.v[i]);
        if (!c.push(b.c[i])) {
            out[0] = kNaN;
            return;
        }
        // Without volume in the window there are no weights, and the simple mean of the same 20
        // closes is used; its window is kept for that case and for the readiness test.
        out[0] = vol.sum > 0 ? pv.sum / vol.sum : c.sum / c.n;
    }
};



// ---- Baselines of the candles family (below this line) ----
// Plain candles: lengths of bar i, and the averages of body, range and
// shadows over the 10 bars before a bar and of the range over the 5 before,
// from running sums, kept for the last 8 bars (at(k): before bar i - k).
inline double cBody(const Bars& b, size_t i) { return std::abs(b.c[i] - b.o[i]); }
inline double cTop(const Bars& b, size_t i) { return std::max(b.o[i], b.c[i]); }
inline double cBottom(const Bars& b, size_t i) { return std::min(b.o[i], b.c[i]); }
inline double cUpper(const Bars& b, size_t i) { return b.h[i] - cTop(b, i); }
inline double cLower(const Bars& b, size_t i) { return cBottom(b, i) - b.l[i]; }
inline bool cWhite(const Bars& b, size_t i) { return b.c[i] >= b.o[i]; }
// Supplies the yardsticks of the candle patterns. The averages for bar i leave bar i out, so a
// candle is compared with those before it and not with itself.
struct CandleAvg {
    struct A {
        double body = 0, range = 0, shadows = 0, range5 = 0;
    };
    Window body{10}, range{10}, shadows{10}, range5{5};
    A hist[8];
    size_t pos = 0;
    void step(const Bars& b, size_t i) {
        if (i > 0) {
            // Bar i - 1 is pushed when bar i arrives, which is what keeps bar i out of its own
            // averages. For that reason step has to run on each bar from 0, and the patterns call
            // it before they return early.
            const size_t j = i - 1;
            body.push(cBody(b, j));
            range.push(b.h[j] - b.l[j]);
            shadows.push(cUpper(b, j) + cLower(b, j));
            range5.push(b.h[j] - b.l[j]);
        }
        pos = (pos + 1) & 7;
        // Shadows are divided by 20 because each of the 10 bars adds an upper and a lower one, so
        // the figure is the mean length of a single shadow. Before ten bars are in, the averages
        // are too small, and the patterns wait for that.
        hist[pos] = {body.sum / 10, range.sum / 10, shadows.sum / 20, range5.sum / 5};
    }
    // k counts bars back, from 0 to 7. The subtraction may wrap below zero, but the index is
    // unsigned and masked to three bits, so it still lands on the right one of the 8 slots.
    const A& at(size_t k) const { return hist[(pos - k) & 7]; }
};

struct Doji {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        // Ten earlier bars are needed for the average range. With an average of 2.0, a body of up
        // to 0.2 passes.
        out[0] = i >= 10 && cBody(b, i) <= 0.1 * a.at(0).range ? 100 : 0;
    }
};

struct Hammer {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        if (i < 11) return;
        const double body = cBody(b, i);
        // A small body with a longer lower shadow, hardly any upper one, and a body that sits at
        // or under the previous low, allowing a fifth of the average range. That last test uses
        // the averages before bar i - 1, hence the wait for bar 11.
        if (body < a.at(0).body && cLower(b, i) > body && cUpper(b, i) < 0.1 * a.at(0).range &&
            cBottom(b, i) - b.l[i - 1] <= 0.2 * a.at(1).range5)
            out[0] = 100;
    }
};

struct Marubozu {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        if (i < 10) return;
        const double vs = 0.1 * a.at(0).range;
        // A body longer than average with both shadows under a tenth of the average range; the
        // sign is the candle's colour. LongLine below is the same test with the average shadow as
        // the limit.
        if (cBody(b, i) > a.at(0).body && cUpper(b, i) < vs && cLower(b, i) < vs) out[0] = cWhite(b, i) ? 100 : -100;
    }
};

struct LongLine {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        if (i < 10) return;
        const double s = a.at(0).shadows;
        if (cBody(b, i) > a.at(0).body && cUpper(b, i) < s && cLower(b, i) < s) out[0] = cWhite(b, i) ? 100 : -100;
    }
};

struct SpinningTop {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        if (i < 10) return;
        const double body = cBody(b, i);
        if (body < a.at(0).body && cUpper(b, i) > body && cLower(b, i) > body) out[0] = cWhite(b, i) ? 100 : -100;
    }
};

struct Harami {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        // The first body must be long and the second not longer than average, each measured by the
        // averages before its own bar. The sign is opposite to the first candle's colour.
        if (i < 11 || !(cBody(b, i - 1) > a.at(1).body && cBody(b, i) <= a.at(0).body)) return;
        const double t = cTop(b, i), m = cBottom(b, i), t1 = cTop(b, i - 1), m1 = cBottom(b, i - 1);
        const double sign = cWhite(b, i - 1) ? -100 : 100;
        // 100 if the second body lies strictly inside the first, 80 if it shares an end with it.
        if (t < t1 && m > m1) out[0] = sign;
        else if (t <= t1 && m >= m1) out[0] = 0.8 * sign;
    }
};

struct Piercing {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        if (i < 11) return;
        const size_t j = i - 1;
        // A long black candle, then a long white one that opens under its low and closes above the
        // middle of its body but below its open. If the first falls from 104 to 100, the close
        // must lie between 102 and 104.
        if (!cWhite(b, j) && cBody(b, j) > a.at(1).body && cWhite(b, i) && cBody(b, i) > a.at(0).body &&
            b.o[i] < b.l[j] && b.c[i] < b.o[j] && b.c[i] > b.c[j] + 0.5 * cBody(b, j))
            out[0] = 100;
    }
};

struct DojiStar {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        if (i < 11 || !(cBody(b, i - 1) > a.at(1).body && cBody(b, i) <= 0.1 * a.at(0).range)) return;
        if (cWhite(b, i - 1) && cBottom(b, i) > cTop(b, i - 1)) out[0] = -100;
        else if (!cWhite(b, i - 1) && cTop(b, i) < cBottom(b, i - 1)) out[0] = 100;
    }
};

struct MorningStar {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        if (i < 12) return;
        const size_t f = i - 2, m = i - 1;
        // A long black candle, a body no longer than average that lies wholly below it, then a
        // longer white one closing more than 0.3 of the first body above the first close. With a
        // first body of 104 to 100 that is a close above 101.2.
        if (cBody(b, f) > a.at(2).body && cBody(b, m) <= a.at(1).body && cBody(b, i) > a.at(0).body &&
            !cWhite(b, f) && cTop(b, m) < cBottom(b, f) && cWhite(b, i) && b.c[i] > b.c[f] + 0.3 * cBody(b, f))
            out[0] = 100;
    }
};

struct ThreeWhiteSoldiers {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        if (i < 12) return;
        for (size_t k = 0; k < 3; ++k)
            if (!cWhite(b, i - k) || cUpper(b, i - k) >= 0.1 * a.at(k).range) return;
        for (size_t k = 0; k < 2; ++k) {
            const size_t now = i - k, before = now - 1;
            // Each soldier closes higher, opens above the previous open and at most a fifth of the
            // average range over the previous close, and is not shorter than the one before by 0.6
            // of the average range or more. The averages used are those before the earlier candle
            // of the pair.
            if (!(b.c[now] > b.c[before] && b.o[now] > b.o[before] && b.o[now] - b.c[before] <= 0.2 * a.at(k + 1).range5 &&
                  cBody(b, before) - cBody(b, now) < 0.6 * a.at(k + 1).range5))
                return;
        }
        if (cBody(b, i) > a.at(0).body) out[0] = 100;
    }
};

struct ThreeInside {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        if (i < 12) return;
        const size_t f = i - 2, m = i - 1;
        // The second body lies strictly inside the long first one. The third candle then decides,
        // by closing beyond the first one's open in the direction opposite to the first.
        if (!(cBody(b, f) > a.at(2).body && cBody(b, m) <= a.at(1).body && cTop(b, m) < cTop(b, f) &&
              cBottom(b, m) > cBottom(b, f)))
            return;
        if (!cWhite(b, f) && cWhite(b, i) && b.c[i] > b.o[f]) out[0] = 100;
        else if (cWhite(b, f) && !cWhite(b, i) && b.c[i] < b.o[f]) out[0] = -100;
    }
};

struct RiseFallThreeMethods {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        if (i < 14) return;
        const size_t f = i - 4;
        // Multiplying prices by 1 or -1 lets one set of comparisons serve both directions: for a
        // falling pattern a < b becomes -a < -b, which is a > b.
        const double color = cWhite(b, f) ? 1 : -1;
        if (!(cBody(b, f) > a.at(4).body && cBody(b, i) > a.at(0).body && (cWhite(b, i) ? 1 : -1) == color)) return;
        for (size_t k = 1; k <= 3; ++k) {
            const size_t m = i - k;
            // The three middle candles have the other colour and bodies under the average, and
            // each body still overlaps the range from the first candle's low to its high.
            if ((cWhite(b, m) ? 1 : -1) != -color || cBody(b, m) >= a.at(k).body || !(cBottom(b, m) < b.h[f]) ||
                !(cTop(b, m) > b.l[f]))
                return;
        }
        if (b.c[i - 2] * color < b.c[i - 3] * color && b.c[i - 1] * color < b.c[i - 2] * color &&
            b.o[i] * color > b.c[i - 1] * color && b.c[i] * color > b.c[f] * color)
            out[0] = 100 * color;
    }
};

struct ThreeLineStrike {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        if (i < 8) return;
        const bool w = cWhite(b, i - 3);
        if (cWhite(b, i - 2) != w || cWhite(b, i - 1) != w || cWhite(b, i) == w) return;
        for (size_t k = 1; k <= 2; ++k) {
            const size_t now = i - k, before = now - 1;
            // The opens of the second and third candle may lie outside the previous body by at
            // most a fifth of the average range. The oldest average read is the one before bar i -
            // 3, which needs five bars, hence the wait for bar 8.
            const double near = 0.2 * a.at(k + 1).range5;
            if (cBottom(b, before) - b.o[now] > near || b.o[now] - cTop(b, before) > near) return;
        }
        if (w && b.c[i - 2] > b.c[i - 3] && b.c[i - 1] > b.c[i - 2] && b.o[i] > b.c[i - 1] && b.c[i] < b.o[i - 3])
            out[0] = 100;
        else if (!w && b.c[i - 2] < b.c[i - 3] && b.c[i - 1] < b.c[i - 2] && b.o[i] < b.c[i - 1] && b.c[i] > b.o[i - 3])
            out[0] = -100;
    }
};

struct Breakaway {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        if (i < 14) return;
        const size_t A = i - 4, B = i - 3, C = i - 2, D = i - 1, E = i;
        const bool w = cWhite(b, A);
        if (!(cBody(b, A) > a.at(4).body) || cWhite(b, B) != w || cWhite(b, D) != w || cWhite(b, E) == w) return;
        // After the body gap from A to B, two bars go on with lower highs and lower lows, and the
        // last closes inside that gap, above B's open and below A's close. The colour of C is not
        // tested. The branch below is the mirror image.
        if (!w && cTop(b, B) < cBottom(b, A) && b.h[C] < b.h[B] && b.l[C] < b.l[B] && b.h[D] < b.h[C] &&
            b.l[D] < b.l[C] && b.c[E] > b.o[B] && b.c[E] < b.c[A])
            out[0] = 100;
        else if (w && cBottom(b, B) > cTop(b, A) && b.h[C] > b.h[B] && b.l[C] > b.l[B] && b.h[D] > b.h[C] &&
                 b.l[D] > b.l[C] && b.c[E] < b.o[B] && b.c[E] > b.c[A])
            out[0] = -100;
    }
};

// The hikkake signal, and its confirmation by the first close beyond the
// inside bar within the next three bars.
struct Hikkake {
    // State carried between bars: the direction of a pending signal (0 for none), the bar it came
    // on, and the high and low of the inside bar that confirmation is measured against.
    int signal = 0;
    size_t at = 0;
    double hi = 0, lo = 0;
    void step(const Bars& b, size_t i, double* out) {
        out[0] = 0;
        if (i < 2) return;
        if (b.h[i - 1] < b.h[i - 2] && b.l[i - 1] > b.l[i - 2]) {
            // After an inside bar, a lower high with a lower low counts as a false break downward
            // and signals 1; a higher high with a higher low signals -1. Anything else gives 0.
            const int s = b.h[i] < b.h[i - 1] && b.l[i] < b.l[i - 1] ? 1 : b.h[i] > b.h[i - 1] && b.l[i] > b.l[i - 1] ? -1 : 0;
            if (s) {
                // A new signal replaces a pending one, and the return keeps a bar from both
                // raising a signal and confirming one.
                signal = s;
                at = i;
                hi = b.h[i - 1];
                lo = b.l[i - 1];
                out[0] = 100 * s;
                return;
            }
        }
        // A signal on bar 20 can be confirmed up to bar 23. It answers 200 or -200 and is then
        // cleared, so it is confirmed at most once.
        if (signal && i - at <= 3 && (signal > 0 ? b.c[i] > hi : b.c[i] < lo)) {
            out[0] = 200 * signal;
            signal = 0;
        }
    }
};

// The plain view of bar i (k = 0) and the bars before it, sized by the
// averages before each, for the patterns below.
struct CView {
    // Holds references only, so it is made anew for a bar and must not outlive it. The index k
    // counts back from bar i; it must not exceed i, as the subtraction is unsigned, nor 7 for the
    // tests that read the averages.
    const Bars& b;
    size_t i;
    const CandleAvg& a;
    double o(size_t k) const { return b.o[i - k]; }
    double h(size_t k) const { return b.h[i - k]; }
    double l(size_t k) const { return b.l[i - k]; }
    double c(size_t k) const { return b.c[i - k]; }
    double body(size_t k) const { return cBody(b, i - k); }
    double top(size_t k) const { return cTop(b, i - k); }
    double bottom(size_t k) const { return cBottom(b, i - k); }
    double upper(size_t k) const { return cUpper(b, i - k); }
    double lower(size_t k) const { return cLower(b, i - k); }
    bool white(size_t k) const { return cWhite(b, i - k); }
    double color(size_t k) const { return white(k) ? 1 : -1; }
    bool longBody(size_t k) const { return body(k) > a.at(k).body; }
    bool shortBody(size_t k) const { return body(k) < a.at(k).body; }
    bool doji(size_t k) const { return body(k) <= 0.1 * a.at(k).range; }
    // Takes the shadow's length as an argument so that one function serves upper and lower
    // shadows; the limit is a tenth of the average range before bar k.
    bool vshort(size_t k, double s) const { return s < 0.1 * a.at(k).range; }
    bool sshort(size_t k, double s) const { return s < a.at(k).shadows; }
    double near(size_t k) const { return 0.2 * a.at(k).range5; }
    double equal(size_t k) const { return 0.05 * a.at(k).range5; }
    double far(size_t k) const { return 0.6 * a.at(k).range5; }
    bool marubozu(size_t k) const { return longBody(k) && vshort(k, upper(k)) && vshort(k, lower(k)); }
    bool gapUpBody(size_t k) const { return bottom(k) > top(k + 1); }
    bool gapDownBody(size_t k) const { return top(k) < bottom(k + 1); }
};
// A pattern P judged from bar kFrom on: P::judge answers in hundreds.
template <class P, size_t kFrom> struct CandlePattern {
    CandleAvg a;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        // The pattern passes itself as P, so judge is called directly, without virtual dispatch.
        // kFrom has to cover the pattern's oldest average: ten bars for a body or range measured
        // at the current candle, and one more for each candle further back. step still feeds the
        // averages before that.
        out[0] = i >= kFrom ? 100 * P::judge(CView{b, i, a}) : 0;
    }
};

struct DragonflyDoji : CandlePattern<DragonflyDoji, 10> {
    // With an average range of 2, the upper shadow must be under 0.2 and the lower one at least
    // 0.2. GravestoneDoji swaps the two.
    static double judge(const CView& x) { return x.doji(0) && x.vshort(0, x.upper(0)) && !x.vshort(0, x.lower(0)) ? 1 : 0; }
};
struct GravestoneDoji : CandlePattern<GravestoneDoji, 10> {
    static double judge(const CView& x) { return x.doji(0) && x.vshort(0, x.lower(0)) && !x.vshort(0, x.upper(0)) ? 1 : 0; }
};
struct LongLeggedDoji : CandlePattern<LongLeggedDoji, 10> {
    static double judge(const CView& x) { return x.doji(0) && (x.lower(0) > x.body(0) || x.upper(0) > x.body(0)) ? 1 : 0; }
};
struct Takuri : CandlePattern<Takuri, 10> {
    static double judge(const CView& x) {
        return x.doji(0) && x.vshort(0, x.upper(0)) && x.lower(0) > 2 * x.body(0) ? 1 : 0;
    }
};
struct Rickshaw : CandlePattern<Rickshaw, 10> {
    static double judge(const CView& x) {
        const double mid = (x.h(0) + x.l(0)) / 2;
        // Both shadows are longer than the body, and the body touches a zone around the middle of
        // the bar that reaches a fifth of the average range to each side.
        return x.doji(0) && x.lower(0) > x.body(0) && x.upper(0) > x.body(0) && x.bottom(0) - mid <= x.near(0) &&
                       mid - x.top(0) <= x.near(0)
                   ? 1
                   : 0;
    }
};
struct ClosingMarubozu : CandlePattern<ClosingMarubozu, 10> {
    static double judge(const CView& x) {
        if (!x.longBody(0)) return 0;
        // Tests the shadow at the closing end, the upper one of a white candle and the lower one
        // of a black candle. BeltHold tests the opening end.
        if (x.white(0) && x.vshort(0, x.upper(0))) return 1;
        return !x.white(0) && x.vshort(0, x.lower(0)) ? -1 : 0;
    }
};
struct BeltHold : CandlePattern<BeltHold, 10> {
    static double judge(const CView& x) {
        if (!x.longBody(0)) return 0;
        if (x.white(0) && x.vshort(0, x.lower(0))) return 1;
        return !x.white(0) && x.vshort(0, x.upper(0)) ? -1 : 0;
    }
};
struct HighWave : CandlePattern<HighWave, 10> {
    static double judge(const CView& x) {
        return x.shortBody(0) && x.upper(0) > 2 * x.body(0) && x.lower(0) > 2 * x.body(0) ? x.color(0) : 0;
    }
};
struct ShortLine : CandlePattern<ShortLine, 10> {
    static double judge(const CView& x) {
        return x.shortBody(0) && x.sshort(0, x.upper(0)) && x.sshort(0, x.lower(0)) ? x.color(0) : 0;
    }
};
struct HangingMan : CandlePattern<HangingMan, 11> {
    static double judge(const CView& x) {
        // The shape of the hammer, but near the top of the previous bar: the body's bottom may lie
        // at most a fifth of the average range under the previous high.
        return x.shortBody(0) && x.lower(0) > x.body(0) && x.vshort(0, x.upper(0)) && x.h(1) - x.bottom(0) <= x.near(1)
                   ? -1
                   : 0;
    }
};
struct InvertedHammer : CandlePattern<InvertedHammer, 11> {
    static double judge(const CView& x) {
        return x.shortBody(0) && x.upper(0) > x.body(0) && x.vshort(0, x.lower(0)) && x.gapDownBody(0) ? 1 : 0;
    }
};
struct ShootingStar : CandlePattern<ShootingStar, 11> {
    static double judge(const CView& x) {
        return x.shortBody(0) && x.upper(0) > x.body(0) && x.vshort(0, x.lower(0)) && x.gapUpBody(0) ? -1 : 0;
    }
};
struct HaramiCross : CandlePattern<HaramiCross, 11> {
    static double judge(const CView& x) {
        if (!x.longBody(1) || !x.doji(0)) return 0;
        const double sign = -x.color(1);
        if (x.top(0) < x.top(1) && x.bottom(0) > x.bottom(1)) return sign;
        return x.top(0) <= x.top(1) && x.bottom(0) >= x.bottom(1) ? 0.8 * sign : 0;
    }
};
struct DarkCloud : CandlePattern<DarkCloud, 11> {
    static double judge(const CView& x) {
        return x.white(1) && x.longBody(1) && !x.white(0) && x.o(0) > x.h(1) && x.c(0) > x.o(1) &&
                       x.c(0) < x.c(1) - 0.5 * x.body(1)
                   ? -1
                   : 0;
    }
};
struct Kicking : CandlePattern<Kicking, 11> {
    static double judge(const CView& x) {
        // Two long candles of different colour, almost without shadows. The gap is measured
        // between low and high, so the whole bars must be apart, and its direction has to agree
        // with the second candle's colour.
        if (!x.marubozu(0) || !x.marubozu(1) || x.white(0) == x.white(1)) return 0;
        if (!x.white(1) && x.l(0) > x.h(1)) return 1;
        return x.white(1) && x.h(0) < x.l(1) ? -1 : 0;
    }
};
struct KickingByLength : CandlePattern<KickingByLength, 11> {
    static double judge(const CView& x) {
        if (!x.marubozu(0) || !x.marubozu(1) || x.white(0) == x.white(1)) return 0;
        if (!((!x.white(1) && x.l(0) > x.h(1)) || (x.white(1) && x.h(0) < x.l(1)))) return 0;
        // The gap test is that of Kicking, but the sign is the colour of the longer body; with
        // equal lengths the earlier candle decides.
        return x.body(0) > x.body(1) ? x.color(0) : x.color(1);
    }
};
struct HomingPigeon : CandlePattern<HomingPigeon, 11> {
    static double judge(const CView& x) {
        return !x.white(1) && !x.white(0) && x.longBody(1) && x.shortBody(0) && x.o(0) < x.o(1) && x.c(0) > x.c(1) ? 1
                                                                                                                : 0;
    }
};
struct MatchingLow : CandlePattern<MatchingLow, 6> {
    static double judge(const CView& x) {
        // Needs just the five-bar average before the previous candle, which is complete from bar 6
        // on.
        return !x.white(1) && !x.white(0) && std::abs(x.c(0) - x.c(1)) <= x.equal(1) ? 1 : 0;
    }
};
struct OnNeck : CandlePattern<OnNeck, 11> {
    static double judge(const CView& x) {
        return !x.white(1) && x.longBody(1) && x.white(0) && x.o(0) < x.l(1) && std::abs(x.c(0) - x.l(1)) <= x.equal(1)
                   ? -1
                   : 0;
    }
};
struct InNeck : CandlePattern<InNeck, 11> {
    static double judge(const CView& x) {
        // Closes at the black candle's close or up to a twentieth of the average range above it.
        // Thrusting begins where this ends: with a body of 104 to 100 and a limit of 0.1, 100.05
        // is in-neck, and closes over 100.1 up to 102 are thrusting.
        return !x.white(1) && x.longBody(1) && x.white(0) && x.o(0) < x.l(1) && x.c(0) >= x.c(1) &&
                       x.c(0) - x.c(1) <= x.equal(1)
                   ? -1
                   : 0;
    }
};
struct Thrusting : CandlePattern<Thrusting, 11> {
    static double judge(const CView& x) {
        return !x.white(1) && x.longBody(1) && x.white(0) && x.o(0) < x.l(1) && x.c(0) - x.c(1) > x.equal(1) &&
                       x.c(0) <= x.c(1) + 0.5 * x.body(1)
                   ? -1
                   : 0;
    }
};
struct Counterattack : CandlePattern<Counterattack, 11> {
    static double judge(const CView& x) {
        return x.white(0) != x.white(1) && x.longBody(1) && x.longBody(0) && std::abs(x.c(0) - x.c(1)) <= x.equal(1)
                   ? x.color(0)
                   : 0;
    }
};
struct SeparatingLines : CandlePattern<SeparatingLines, 11> {
    static double judge(const CView& x) {
        // Opposite colours with nearly equal opens, and the newer candle long; it must have hardly
        // any shadow on its opening side. Counterattack compares the closes instead.
        if (x.white(0) == x.white(1) || !x.longBody(0) || std::abs(x.o(0) - x.o(1)) > x.equal(1)) return 0;
        if (x.white(0) && x.vshort(0, x.lower(0))) return 1;
        return !x.white(0) && x.vshort(0, x.upper(0)) ? -1 : 0;
    }
};
// The stars: a long candle, a small body (or a doji) gapping away, then a
// candle of the other colour, not short, closing into the first body.
inline double star(const CView& x, bool dojiMiddle, double pen) {
    // pen is the share of the first body that the last candle's close has to win back. The callers
    // pick the middle candle's test and keep one sign of the result, so the morning and evening
    // forms share this function.
    if (!x.longBody(2) || !(dojiMiddle ? x.doji(1) : x.body(1) <= x.a.at(1).body) || !(x.body(0) > x.a.at(0).body))
        return 0;
    if (!x.white(2) && x.gapDownBody(1) && x.white(0) && x.c(0) > x.c(2) + pen * x.body(2)) return 1;
    return x.white(2) && x.gapUpBody(1) && !x.white(0) && x.c(0) < x.c(2) - pen * x.body(2) ? -1 : 0;
}
struct EveningStar : CandlePattern<EveningStar, 12> {
    static double judge(const CView& x) { return star(x, false, 0.3) < 0 ? -1 : 0; }
};
struct MorningDojiStar : CandlePattern<MorningDojiStar, 12> {
    static double judge(const CView& x) { return star(x, true, 0.3) > 0 ? 1 : 0; }
};
struct EveningDojiStar : CandlePattern<EveningDojiStar, 12> {
    static double judge(const CView& x) { return star(x, true, 0.3) < 0 ? -1 : 0; }
};
struct AbandonedBaby : CandlePattern<AbandonedBaby, 12> {
    static double judge(const CView& x) {
        if (!x.longBody(2) || !x.doji(1) || !(x.body(0) > x.a.at(0).body)) return 0;
        // Stricter than the stars: the middle candle's whole range, shadows included, has to be
        // clear of both neighbours.
        if (!x.white(2) && x.h(1) < x.l(2) && x.white(0) && x.l(0) > x.h(1) && x.c(0) > x.c(2) + 0.3 * x.body(2))
            return 1;
        return x.white(2) && x.l(1) > x.h(2) && !x.white(0) && x.h(0) < x.l(1) && x.c(0) < x.c(2) - 0.3 * x.body(2) ? -1
                                                                                                                  : 0;
    }
};
struct ThreeBlackCrows : CandlePattern<ThreeBlackCrows, 12> {
    static double judge(const CView& x) {
        // Four candles: a white one, then three black ones that close near their lows, each
        // opening inside the previous black body and closing lower. Candle 3 is tested only for
        // its colour and high, so the averages reach back to candle 2 and bar 12 suffices.
        if (!x.white(3)) return 0;
        for (size_t k = 0; k < 3; ++k)
            if (x.white(k) || !x.vshort(k, x.lower(k))) return 0;
        for (size_t k = 0; k < 2; ++k)
            if (!(x.c(k) < x.c(k + 1) && x.o(k) < x.o(k + 1) && x.o(k) > x.c(k + 1))) return 0;
        return x.h(3) > x.c(2) ? -1 : 0;
    }
};
struct IdenticalThreeCrows : CandlePattern<IdenticalThreeCrows, 12> {
    static double judge(const CView& x) {
        for (size_t k = 0; k < 3; ++k)
            if (x.white(k) || !x.vshort(k, x.lower(k))) return 0;
        return x.c(0) < x.c(1) && x.c(1) < x.c(2) && std::abs(x.o(1) - x.c(2)) <= x.equal(2) &&
                       std::abs(x.o(0) - x.c(1)) <= x.equal(1)
                   ? -1
                   : 0;
    }
};
struct ThreeOutside : CandlePattern<ThreeOutside, 2> {
    static double judge(const CView& x) {
        // Uses no averages, so it can start at bar 2, as soon as three candles exist. The second
        // body strictly covers the first, and the third closes further in the second's direction.
        if (!x.white(2) && x.white(1) && x.c(1) > x.o(2) && x.o(1) < x.c(2) && x.c(0) > x.c(1)) return 1;
        return x.white(2) && !x.white(1) && x.o(1) > x.c(2) && x.c(1) < x.o(2) && x.c(0) < x.c(1) ? -1 : 0;
    }
};
struct TwoCrows : CandlePattern<TwoCrows, 12> {
    static double judge(const CView& x) {
        // The third candle opens inside the second body and closes inside the first one, filling
        // the gap. UpsideGapTwoCrows differs in that its third candle covers the second and still
        // closes above the first close.
        return x.white(2) && x.longBody(2) && !x.white(1) && x.gapUpBody(1) && !x.white(0) && x.o(0) < x.o(1) &&
                       x.o(0) > x.c(1) && x.c(0) > x.o(2) && x.c(0) < x.c(2)
                   ? -1
                   : 0;
    }
};
struct UpsideGapTwoCrows : CandlePattern<UpsideGapTwoCrows, 12> {
    static double judge(const CView& x) {
        return x.white(2) && x.longBody(2) && !x.white(1) && x.shortBody(1) && x.gapUpBody(1) && !x.white(0) &&
                       x.o(0) > x.o(1) && x.c(0) < x.c(1) && x.c(0) > x.c(2)
                   ? -1
                   : 0;
    }
};
struct StickSandwich : CandlePattern<StickSandwich, 7> {
    static double judge(const CView& x) {
        return !x.white(2) && x.white(1) && x.l(1) > x.c(2) && !x.white(0) && std::abs(x.c(0) - x.c(2)) <= x.equal(2) ? 1
                                                                                                                     : 0;
    }
};
struct TriStar : CandlePattern<TriStar, 12> {
    static double judge(const CView& x) {
        // All three bodies are measured by one limit, taken from the averages before the oldest of
        // them, not each by its own.
        const double doji = 0.1 * x.a.at(2).range;
        for (size_t k = 0; k < 3; ++k)
            if (x.body(k) > doji) return 0;
        if (x.gapUpBody(1) && x.top(0) < x.top(1)) return -1;
        return x.gapDownBody(1) && x.bottom(0) > x.bottom(1) ? 1 : 0;
    }
};
struct TasukiGap : CandlePattern<TasukiGap, 7> {
    static double judge(const CView& x) {
        // The last two bodies must be about equally long, within a fifth of the average range. The
        // final candle moves into the gap but closes short of the first body, so part of the gap
        // stays open.
        const bool near = std::abs(x.body(1) - x.body(0)) < x.near(1);
        if (x.gapUpBody(1) && x.white(1) && !x.white(0) && x.o(0) < x.c(1) && x.o(0) > x.o(1) && x.c(0) < x.o(1) &&
            x.c(0) > x.top(2) && near)
            return 1;
        return x.gapDownBody(1) && !x.white(1) && x.white(0) && x.o(0) < x.o(1) && x.o(0) > x.c(1) && x.c(0) > x.o(1) &&
                       x.c(0) < x.bottom(2) && near
                   ? -1
                   : 0;
    }
};
struct GapSideBySideWhite : CandlePattern<GapSideBySideWhite, 7> {
    static double judge(const CView& x) {
        if (!x.white(1) || !x.white(0) || std::abs(x.body(0) - x.body(1)) > x.near(1) ||
            std::abs(x.o(0) - x.o(1)) > x.equal(1))
            return 0;
        if (x.gapUpBody(1) && x.bottom(0) > x.top(2)) return 1;
        return x.gapDownBody(1) && x.top(0) < x.bottom(2) ? -1 : 0;
    }
};
struct XSideGapThreeMethods : CandlePattern<XSideGapThreeMethods, 2> {
    static double judge(const CView& x) {
        if (x.white(2) != x.white(1) || x.white(0) == x.white(1)) return 0;
        // The third candle opens inside the second body and closes inside the first, across the
        // gap. No averages are used, so three bars are enough.
        if (x.white(2) && x.gapUpBody(1) && x.o(0) < x.c(1) && x.o(0) > x.o(1) && x.c(0) < x.c(2) && x.c(0) > x.o(2))
            return 1;
        return !x.white(2) && x.gapDownBody(1) && x.o(0) > x.c(1) && x.o(0) < x.o(1) && x.c(0) > x.c(2) &&
                       x.c(0) < x.o(2)
                   ? -1
                   : 0;
    }
};
// Candle k opens above the open of the white candle k + 1 and at most the
// near distance above its close.
inline bool opensWithin(const CView& x, size_t k) { return x.o(k) > x.o(k + 1) && x.o(k) - x.c(k + 1) <= x.near(k + 1); }
struct AdvanceBlock : CandlePattern<AdvanceBlock, 12> {
    static double judge(const CView& x) {
        if (!x.white(2) || !x.white(1) || !x.white(0) || !(x.c(1) > x.c(2) && x.c(0) > x.c(1))) return 0;
        if (!opensWithin(x, 1) || !opensWithin(x, 0) || !x.longBody(2) || !x.sshort(2, x.upper(2))) return 0;
        const double a = x.body(2), b = x.body(1), c = x.body(0);
        // Three rising white candles that lose strength in one of four ways: the second body far
        // shorter and the third not much longer than it, the third far shorter than the second,
        // bodies shrinking with a long upper shadow on either of the last two, or a shorter third
        // body with an upper shadow longer than itself.
        return (a - b > x.far(2) && c - b < x.near(1)) || b - c > x.far(1) ||
                       (c < b && b < a && (x.upper(0) > x.a.at(0).shadows || x.upper(1) > x.a.at(1).shadows)) ||
                       (c < b && x.upper(0) > c)
                   ? -1
                   : 0;
    }
};
struct StalledPattern : CandlePattern<StalledPattern, 12> {
    static double judge(const CView& x) {
        return x.white(2) && x.white(1) && x.white(0) && x.c(1) > x.c(2) && x.c(0) > x.c(1) && x.longBody(2) &&
                       x.longBody(1) && x.vshort(1, x.upper(1)) && opensWithin(x, 1) && x.shortBody(0) &&
                       x.c(1) - x.body(0) - x.o(0) <= x.near(1)
                   ? -1
                   : 0;
    }
};
struct Unique3River : CandlePattern<Unique3River, 12> {
    static double judge(const CView& x) {
        return !x.white(2) && x.longBody(2) && !x.white(1) && x.c(1) > x.c(2) && x.o(1) <= x.o(2) && x.l(1) < x.l(2) &&
                       x.white(0) && x.shortBody(0) && x.o(0) > x.l(1)
                   ? 1
                   : 0;
    }
};
struct ThreeStarsInSouth : CandlePattern<ThreeStarsInSouth, 12> {
    static double judge(const CView& x) {
        // Three black candles, each smaller in reach than the last: the second holds the first
        // low, and the third is a short candle with hardly any shadows whose range lies strictly
        // inside the second's.
        return !x.white(2) && !x.white(1) && !x.white(0) && x.longBody(2) && x.lower(2) > x.body(2) &&
                       x.body(1) < x.body(2) && x.o(1) > x.c(2) && x.o(1) <= x.h(2) && x.l(1) < x.c(2) &&
                       x.l(1) >= x.l(2) && !x.vshort(1, x.lower(1)) && x.shortBody(0) && x.vshort(0, x.upper(0)) &&
                       x.vshort(0, x.lower(0)) && x.l(0) > x.l(1) && x.h(0) < x.h(1)
                   ? 1
                   : 0;
    }
};
// The modified hikkake: two nested inside bars, the first closing near its
// low (high), a false break of the second, confirmed within three bars.
struct HikkakeMod {
    CandleAvg a;
    int signal = 0;
    size_t at = 0;
    double hi = 0, lo = 0;
    void step(const Bars& b, size_t i, double* out) {
        a.step(b, i);
        out[0] = 0;
        if (i < 8) return;
        const CView x{b, i, a};
        // Bar 2 lies inside bar 3 and bar 1 inside bar 2. The averages are stepped before the
        // return above so that they stay complete, and the pending signal is kept and confirmed as
        // in Hikkake, against the high and low of bar 1.
        if (x.h(2) < x.h(3) && x.l(2) > x.l(3) && x.h(1) < x.h(2) && x.l(1) > x.l(2)) {
            int s = 0;
            if (x.c(2) - x.l(2) <= x.near(2) && x.h(0) < x.h(1) && x.l(0) < x.l(1)) s = 1;
            else if (x.h(2) - x.c(2) <= x.near(2) && x.h(0) > x.h(1) && x.l(0) > x.l(1)) s = -1;
            if (s) {
                signal = s;
                at = i;
                hi = x.h(1);
                lo = x.l(1);
                out[0] = 100 * s;
                return;
            }
        }
        if (signal && i - at <= 3 && (signal > 0 ? b.c[i] > hi : b.c[i] < lo)) {
            out[0] = 200 * signal;
            signal = 0;
        }
    }
};
struct ConcealBabySwallow : CandlePattern<ConcealBabySwallow, 13> {
    static double judge(const CView& x) {
        for (size_t k = 0; k < 4; ++k)
            if (x.white(k)) return 0;
        for (size_t k = 2; k <= 3; ++k)
            if (!x.vshort(k, x.upper(k)) || !x.vshort(k, x.lower(k))) return 0;
        // After two black candles without shadows, the third gaps down with its body but reaches
        // back above the second close, and the fourth covers the third's whole range, shadows
        // included.
        return x.gapDownBody(1) && x.h(1) > x.c(2) && x.h(0) > x.h(1) && x.l(0) < x.l(1) ? 1 : 0;
    }
};
struct LadderBottom : CandlePattern<LadderBottom, 14> {
    static double judge(const CView& x) {
        for (size_t k = 1; k <= 4; ++k)
            if (x.white(k)) return 0;
        for (size_t k = 2; k <= 3; ++k)
            if (!(x.o(k + 1) > x.o(k) && x.c(k + 1) > x.c(k))) return 0;
        return !x.vshort(1, x.upper(1)) && x.white(0) && x.o(0) > x.o(1) && x.c(0) > x.h(1) ? 1 : 0;
    }
};
struct MatHold : CandlePattern<MatHold, 14> {
    static double judge(const CView& x) {
        if (!x.white(4) || !x.longBody(4) || x.white(3) || !x.gapUpBody(3) || !x.white(0)) return 0;
        for (size_t k = 1; k <= 3; ++k)
            if (!x.shortBody(k)) return 0;
        // The pullback has to hold the upper half of the first body: with a first candle of 100 to
        // 104, the bottoms of the two newer small candles must be above 102 and below 104. The
        // oldest small candle is held by the gap test above.
        for (size_t k = 1; k <= 2; ++k)
            if (!(x.bottom(k) < x.c(4)) || x.bottom(k) <= x.c(4) - 0.5 * x.body(4)) return 0;
        if (!(x.top(2) < x.o(3) && x.top(1) < x.top(2))) return 0;
        return x.o(0) > x.c(1) && x.c(0) > std::max(x.h(1), std::max(x.h(2), x.h(3))) ? 1 : 0;
    }
};

// Heikin-Ashi candles from the previous smoothed open and close.
struct HeikinAshi {
    double open = 0, close = 0;
    bool first = true;
    void step(const Bars& b, size_t i, double* out) {
        const double c = (b.o[i] + b.h[i] + b.l[i] + b.c[i]) * 0.25;
        // The open is the middle of the previous smoothed candle, and of the raw open and close on
        // the first bar. The stored values are replaced only after this, and the result depends on
        // all earlier bars, so none may be left out.
        const double o = first ? (b.o[i] + b.c[i]) * 0.5 : (open + close) * 0.5;
        first = false;
        open = o;
        close = c;
        out[0] = o;
        out[1] = std::max(b.h[i], std::max(o, c));
        out[2] = std::min(b.l[i], std::min(o, c));
        out[3] = c;
    }
};



// ---- Baselines of the oscillators family (below this line) ----

// Fast stochastic 5, 3 over a simple average.
struct StochF {
    Extreme<true> hi{5};
    Extreme<false> lo{5};
    Window d{3};
    void step(const Bars& b, size_t i, double* out) {
        hi.push(b.h[i]);
        out[0] = out[1] = kNaN;
        // The high was pushed beforehand, so both windows advance on each bar and fill together.
        // The raw value is passed on without smoothing, but held back until its three-bar mean
        // exists, at bar 6.
        if (!lo.push(b.l[i])) return;
        const double range = hi.best - lo.best;
        const double k = range > 0 ? (b.c[i] - lo.best) / range * 100 : 0;
        if (!d.push(k)) return;
        out[0] = k;
        out[1] = d.sum / 3;
    }
};

// Wilder's smoothed gains and losses of the closes' changes, as totals.
struct GainLoss {
    explicit GainLoss(int n) : n(n), keep(1.0 - 1.0 / n) {}
    // Adds gains and losses to totals that shrink by 1 / n a bar. Such a total is n times Wilder's
    // average, so ratios of the two come out the same and a division per bar is saved.
    bool push(double d) {
        const double up = d > 0 ? d : 0, down = d < 0 ? -d : 0;
        if (count < n) {
            gain += up;
            loss += down;
            return ++count == n;
        }
        gain = gain * keep + up;
        loss = loss * keep + down;
        return true;
    }
    int n, count = 0;
    double keep, gain = 0, loss = 0;
};

// A stochastic 5, 3 of the RSI 14, the average simple.
struct StochRsi {
    GainLoss gl{14};
    Extreme<true> hi{5};
    Extreme<false> lo{5};
    Window d{3};
    void step(const Bars& b, size_t i, double* out) {
        out[0] = out[1] = kNaN;
        // Three stages follow each other: the strength index from bar 14, its five-value range
        // from bar 18, and the mean of three from bar 20. A later stage is fed only when the
        // earlier one has a value.
        if (i == 0 || !gl.push(b.c[i] - b.c[i - 1])) return;
        const double t = gl.gain + gl.loss, r = t > 0 ? 100 * gl.gain / t : 0;
        hi.push(r);
        if (!lo.push(r)) return;
        const double range = hi.best - lo.best, k = range > 0 ? (r - lo.best) / range * 100 : 0;
        if (!d.push(k)) return;
        out[0] = k;
        out[1] = d.sum / 3;
    }
};

// Stochastic momentum index 10, 3, 3: double-smoothed EMAs and an EMA signal.
struct Smi {
    Extreme<true> hi{10};
    Extreme<false> lo{10};
    Ema d1{3}, d2{3}, r1{3}, r2{3}, sig{3};
    void step(const Bars& b, size_t i, double* out) {
        out[0] = out[1] = kNaN;
        hi.push(b.h[i]);
        if (!lo.push(b.l[i])) return;
        double a, x, c, y, s;
        // The distance of the close from the middle of the range, doubled, is smoothed twice, and
        // so is the range itself. A close at the high gives the full range, so the quotient
        // reaches 100 there and -100 at the low. ok is kept apart so that the range's averages are
        // fed as well.
        const bool ok = d1.push(2 * b.c[i] - hi.best - lo.best, a) && d2.push(a, x);
        if (!(r1.push(hi.best - lo.best, c) && r2.push(c, y)) || !ok) return;
        const double smi = y != 0 ? 100 * x / y : 0;
        if (!sig.push(smi, s)) return;
        out[0] = smi;
        out[1] = s;
    }
};

// Ultimate oscillator 7, 14, 28.
struct UltOsc {
    Window bp[3] = {Window(7), Window(14), Window(28)}, tr[3] = {Window(7), Window(14), Window(28)};
    void step(const Bars& b, size_t i, double* out) {
        out[0] = kNaN;
        if (i == 0) return;
        const double pc = b.c[i - 1], low = std::min(b.l[i], pc), high = std::max(b.h[i], pc);
        bool ready = true;
        for (int k = 0; k < 3; ++k) {
            bp[k].push(b.c[i] - low);
            // The push stands before ready, so the && cannot skip it while a shorter window is
            // still filling. The longest window decides, which puts the first output at bar 28.
            ready = tr[k].push(high - low) && ready;
        }
        if (!ready) return;
        double sum = 0;
        const double w[3] = {4, 2, 1};
        // The weights 4, 2 and 1 add up to 7, the divisor below. A window without any true range
        // adds nothing to the sum.
        for (int k = 0; k < 3; ++k)
            if (tr[k].sum > 0) sum += w[k] * bp[k].sum / tr[k].sum;
        out[0] = 100 * sum / 7;
    }
};

struct AroonOsc {
    Extreme<true> hi{15};
    Extreme<false> lo{15};
    void step(const Bars& b, size_t i, double* out) {
        hi.push(b.h[i]);
        // The difference of the two Aroon lines, (14 - high age) - (14 - low age), leaves just the
        // ages. A high on this bar and a low 14 bars ago give 100.
        out[0] = lo.push(b.l[i]) ? 100.0 * static_cast<double>(lo.age() - hi.age()) / 14 : kNaN;
    }
};

// Chande's momentum oscillator 14 over Wilder's gains and losses.
struct Cmo {
    GainLoss gl{14};
    void step(const Bars& b, size_t i, double* out) {
        out[0] = kNaN;
        if (i == 0 || !gl.push(b.c[i] - b.c[i - 1])) return;
        const double t = gl.gain + gl.loss;
        out[0] = t > 0 ? 100 * (gl.gain - gl.loss) / t : 0;
    }
};

// Fisher transform 9 of the median price.
struct Fisher {
    Extreme<true> hi{9};
    Extreme<false> lo{9};
    double value = 0, fish = 0;
    void step(const Bars& b, size_t i, double* out) {
        // High plus low is not halved: the factor cancels when the value is placed between the
        // lowest and highest of its window.
        const double m = b.h[i] + b.l[i];
        hi.push(m);
        if (!lo.push(m)) {
            out[0] = out[1] = kNaN;
            return;
        }
        const double range = hi.best - lo.best, pos = range > 0 ? 2 * (m - lo.best) / range - 1 : 0;
        // Smoothing with 0.66 and 0.67 can pass 1, and the logarithm below is infinite at 1 and
        // -1, so the value is held within 0.999 and the held value is the one carried on.
        value = std::min(std::max(0.66 * pos + 0.67 * value, -0.999), 0.999);
        const double f = 0.5 * std::log((1 + value) / (1 - value)) + 0.5 * fish;
        // The second output is the previous bar's result, so it has to be written before fish is
        // replaced.
        out[1] = fish;
        out[0] = fish = f;
    }
};

// Choppiness index 14.
struct Chop {
    Window tr{14};
    Extreme<true> hi{14};
    Extreme<false> lo{14};
    const double logN = std::log10(14.0);
    void step(const Bars& b, size_t i, double* out) {
        out[0] = kNaN;
        if (i == 0) return;
        const double pc = b.c[i - 1];
        // Highs and lows are widened to the previous close, the same way as the true ranges that
        // are summed, so the sum cannot be smaller than the widened range apart from rounding.
        hi.push(std::max(b.h[i], pc));
        lo.push(std::min(b.l[i], pc));
        if (!tr.push(trueRange(b, i))) return;
        const double range = hi.best - lo.best;
        // A straight run, whose true ranges add up to the range, gives log 1 = 0; 14 bars that
        // each cover the whole range give 100.
        out[0] = range > 0 && tr.sum > 0 ? 100 * std::log10(tr.sum / range) / logN : 0;
    }
};

// Mass index 9, 25.
struct MassIndex {
    Ema e1{9}, e2{9};
    Window r{25};
    void step(const Bars& b, size_t i, double* out) {
        double a, c;
        // A zero second average counts as a ratio of 1. The stages wait for each other, 9, 9 and
        // 25 values long, so the first sum is at bar 40. In steady conditions each ratio is about
        // 1 and the sum about 25.
        out[0] = e1.push(b.h[i] - b.l[i], a) && e2.push(a, c) && r.push(c != 0 ? a / c : 1) ? r.sum : kNaN;
    }
};

// True strength index 25, 13.
struct Tsi {
    Ema m1{25}, m2{13}, a1{25}, a2{13};
    void step(const Bars& b, size_t i, double* out) {
        out[0] = kNaN;
        if (i == 0) return;
        const double m = b.c[i] - b.c[i - 1];
        double x1, x2, y1, y2;
        // The changes and their absolute values run through equal chains of averages. Both chains
        // are evaluated before the test of ok, so they fill on the same bar; the quotient is 100
        // if each change was upward.
        const bool ok = m1.push(m, x1) && m2.push(x1, x2);
        if (!(a1.push(std::fabs(m), y1) && a2.push(y1, y2)) || !ok) return;
        out[0] = y2 != 0 ? 100 * x2 / y2 : 0;
    }
};

// Schaff trend cycle 23, 50, 10, 0.5.
struct Stc {
    Ema fast{23}, slow{50};
    Extreme<true> h1{10}, h2{10};
    Extreme<false> l1{10}, l2{10};
    double k1 = 0, k2 = 0, pf = 0, stc = 0;
    bool havePf = false, haveStc = false;
    void step(const Bars& b, size_t i, double* out) {
        out[0] = kNaN;
        double f, s;
        const bool a = fast.push(b.c[i], f);
        if (!slow.push(b.c[i], s) || !a) return;
        const double m = f - s;
        h1.push(m);
        if (!l1.push(m)) return;
        // Where the window has no range the last value is kept, not set to 0. The same holds for
        // the second stage below, so a flat spell does not pull the result down.
        if (h1.best > l1.best) k1 = (m - l1.best) * 100 / (h1.best - l1.best);
        // Moves half of the way to the new value; the first one is taken as it is, since there is
        // nothing to smooth from. The second stage can begin only after this, so the output starts
        // at bar 49 + 9 + 9 = 67.
        pf = havePf ? pf + (k1 - pf) * 0.5 : k1;
        havePf = true;
        h2.push(pf);
        if (!l2.push(pf)) return;
        if (h2.best > l2.best) k2 = (pf - l2.best) * 100 / (h2.best - l2.best);
        stc = haveStc ? stc + (k2 - stc) * 0.5 : k2;
        haveStc = true;
        out[0] = stc;
    }
};

// Chande and Kroll's stops 10, 1, 9.
struct Cksp {
    Extreme<true> hi{10}, stopHi{9};
    Extreme<false> lo{10}, stopLo{9};
    Wilder atr{10};
    bool seeded = false;
    void step(const Bars& b, size_t i, double* out) {
        out[0] = out[1] = kNaN;
        hi.push(b.h[i]);
        lo.push(b.l[i]);
        double a;
        // The first bar's range counts as its true range.
        if (!atr.push(i == 0 ? b.h[i] - b.l[i] : trueRange(b, i), a)) return;
        // The first stops are the highest high less the average range and the lowest low plus it;
        // the outputs are the highest and lowest of these over 9 bars. The average is ready at bar
        // 9, together with the ten-bar extremes, so output starts at bar 17.
        stopHi.push(hi.best - a);
        if (!stopLo.push(lo.best + a)) return;
        out[0] = stopHi.best;
        out[1] = stopLo.best;
    }
};



// ---- Baselines of the cycles family (below this line) ----
// The Hilbert transform of a smoothed price (the four-tap filter on the
// smoothed price, the detrender, the in-phase and quadrature components;
// the smoothed components and their cross products), one bar a push.
struct HtTransform {
    // The last seven values of the smoothed price, the detrender and the two components, newest
    // first, as the filter reaches six bars back.
    double s[7] = {}, det[7] = {}, is[7] = {}, qs[7] = {};
    double i1 = 0, q1 = 0, i2 = 0, q2 = 0, re = 0, im = 0;
    static void shift(double* a, double v) {
        for (int k = 6; k > 0; --k) a[k] = a[k - 1];
        a[0] = v;
    }
    static double filter(const double* b, double adj) { return ((b[0] - b[6]) * 0.0962 + (b[2] - b[4]) * 0.5769) * adj; }
    void push(double smooth, double adj) {
        shift(s, smooth);
        // Each stage reads the history that the line above has just extended, so the order of the
        // shifts and filters is fixed.
        shift(det, filter(s, adj));
        q1 = filter(det, adj);
        // The filter is centred three bars back, so the detrender is taken with that delay to line
        // up in time with the quadrature component.
        i1 = det[3];
        shift(is, i1);
        shift(qs, q1);
        const double jI = filter(is, adj), jQ = filter(qs, adj);
        const double i2n = (i1 - jQ) * 0.2 + i2 * 0.8, q2n = (q1 + jI) * 0.2 + q2 * 0.8;
        // re and im multiply the new smoothed components with those of the previous bar, so that
        // im / re is the tangent of the angle turned in one bar. That is why i2 and q2 are
        // replaced only afterwards.
        re = (i2n * i2 + q2n * q2) * 0.2 + re * 0.8;
        im = (i2n * q2 - q2n * i2) * 0.2 + im * 0.8;
        i2 = i2n;
        q2 = q2n;
    }
};

// The period of a cycle advancing `angle` a bar (full the whole turn), held
// to 0.67 to 1.5 times the last one and 6 to 50, then smoothed.
inline double htPeriod(double im, double re, double full, double angle, double last) {
    double p = last;
    if (im != 0 && re != 0 && angle != 0) p = full / angle;
    // With a last period of 20, a raw 40 is held to 30 and the result is 0.2 * 30 + 0.8 * 20 = 22.
    // From the starting value of 0 the factor limits give 0 and the floor of 6 takes over, so the
    // first result is 1.2 and the period climbs from there.
    p = std::min(std::max(std::min(p, 1.5 * last), 0.67 * last), 50.0);
    p = std::max(p, 6.0);
    return 0.2 * p + 0.8 * last;
}

// The Hilbert core of the six functions: the transform and the period every
// bar, the smoothed period, the phase over one period (a table of sines and
// cosines), its sine and lead sine, the trend line and the mode, each only
// where Kind's outputs read it.
template <int Kind> struct Hilbert {
    enum { kDcPeriod, kDcPhase, kPhasor, kSine, kTrendline, kTrendMode };
    static constexpr bool kPhase = Kind == kDcPhase || Kind == kSine || Kind == kTrendMode;
    static constexpr bool kTrend = Kind == kTrendline || Kind == kTrendMode;
    // The first 32 or 63 bars give no output, because the filters, the period and the longer sums
    // of the phase and trend line have to settle first.
    static constexpr int kLookback = Kind == kDcPeriod || Kind == kPhasor ? 32 : 63;
    struct Table {
        // Row p holds one full turn in p steps, so the phase loop reads its sines and cosines
        // instead of computing them. Periods of 1 to 50 index the rows directly, which is why p is
        // clamped to that range.
        double sn[51][50] = {}, cs[51][50] = {};
        Table() {
            for (int p = 1; p <= 50; ++p)
                for (int i = 0; i < p; ++i) {
                    sn[p][i] = std::sin(2 * M_PI * i / p);
                    cs[p][i] = std::cos(2 * M_PI * i / p);
                }
        }
    };
    static const Table& table() {
        static const Table t;
        return t;
    }
    double price[4] = {}, hist[50] = {}, trend[4] = {}, sums[51] = {};
    HtTransform t;
    int64_t count = 0;
    int daysInTrend = 0;
    double period = 0, smoothPeriod = 0, phase = 0, prevPhase = 0, rate = 0;
    double sine = 0, lead = 0, prevSine = 0, prevLead = 0, trendline = 0;
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        if (count++ == 0) {
            for (double& v : price) v = x;
            // Fills the history as if all earlier closes had equalled the first. The difference of
            // two entries p apart is then p times that close, so the trend line starts at the
            // price and not at 0.
            for (int k = 0; k <= 50; ++k) sums[k] = x * (50 - k);  // sums[k]: the sum k bars back
        }
        for (int k = 3; k > 0; --k) price[k] = price[k - 1];
        price[0] = x;
        const double adj = 0.075 * period + 0.54;
        const double smooth = (4 * price[0] + 3 * price[1] + 2 * price[2] + price[3]) / 10;
        t.push(smooth, adj);
        const double angle = t.im != 0 && t.re != 0 ? std::atan(t.im / t.re) * (180 / M_PI) : 0;
        period = htPeriod(t.im, t.re, 360.0, angle, period);
        smoothPeriod = 0.33 * period + 0.67 * smoothPeriod;
        // Rounds to a whole number of bars and keeps it within the table rows and the histories;
        // in the first bars the smoothed period is still under 1.
        const int p = std::clamp(static_cast<int>(smoothPeriod + 0.5), 1, 50);
        if constexpr (kPhase) {
            for (int k = 49; k > 0; --k) hist[k] = hist[k - 1];
            hist[0] = smooth;
            const Table& tab = table();
            double real = 0, imag = 0;
            for (int k = 0; k < p; ++k) {
                real += tab.sn[p][k] * hist[k];
                imag += tab.cs[p][k] * hist[k];
            }
            prevPhase = phase;
            if (imag != 0) phase = std::atan(real / imag) * (180 / M_PI);
            else if (real > 0) phase = 90;
            else if (real < 0) phase = -90;
            phase += 90;
            // The phase advances by this many degrees a bar; adding it once makes up for the
            // one-bar lag of the smoothed price.
            rate = smoothPeriod != 0 ? 360 / smoothPeriod : 0;
            phase += rate;
            if (imag < 0) phase += 180;
            // Brings the angle back into one turn, with the cut at 315 degrees. The sine is taken
            // before and after each bar, because the mode looks for a crossing of the two lines.
            if (phase > 315) phase -= 360;
            prevSine = sine;
            prevLead = lead;
            sine = std::sin(phase * (M_PI / 180));
            lead = std::sin((phase + 45) * (M_PI / 180));
        }
        if constexpr (kTrend) {
            for (int k = 50; k > 0; --k) sums[k] = sums[k - 1];
            // The shifted entries are the running total as it stood k bars ago, so one subtraction
            // gives the sum of the last p closes for whatever p this bar has.
            sums[0] += x;
            for (int k = 3; k > 0; --k) trend[k] = trend[k - 1];
            trend[0] = (sums[0] - sums[p]) / p;
            trendline = (4 * trend[0] + 3 * trend[1] + 2 * trend[2] + trend[3]) / 10;
        }
        // The mode starts as trend and the tests can turn it to cycle. Their order matters: the
        // last one, a smoothed price 1.5 percent or more from the trend line, puts it back to
        // trend whatever the earlier ones found.
        int mode = 1;
        if constexpr (Kind == kTrendMode) {
            if ((sine > lead && prevSine <= prevLead) || (sine < lead && prevSine >= prevLead)) {
                daysInTrend = 0;
                mode = 0;
            }
            ++daysInTrend;
            if (daysInTrend < 0.5 * smoothPeriod) mode = 0;
            const double step = phase - prevPhase;
            // A phase that advances at about the rate of the measured cycle, 0.67 to 1.5 times it,
            // speaks for a cycle.
            if (smoothPeriod != 0 && step > 0.67 * rate && step < 1.5 * rate) mode = 0;
            if (trendline != 0 && std::fabs((smooth - trendline) / trendline) >= 0.015) mode = 1;
        }
        // Comes last so that the state is brought forward during the warm-up too. It writes two
        // cells even for a kind with one output, so out needs room for both.
        if (count <= kLookback) {
            out[0] = out[1] = kNaN;
            return;
        }
        switch (Kind) {
        case kDcPeriod: out[0] = smoothPeriod; break;
        case kDcPhase: out[0] = phase; break;
        case kPhasor: out[0] = t.i1, out[1] = t.q1; break;
        case kSine: out[0] = sine, out[1] = lead; break;
        case kTrendline: out[0] = trendline; break;
        default: out[0] = mode; break;
        }
    }
};
using HtDcPeriod = Hilbert<0>;
using HtDcPhase = Hilbert<1>;
using HtPhasor = Hilbert<2>;
using HtSine = Hilbert<3>;
using HtTrendline = Hilbert<4>;
using HtTrendMode = Hilbert<5>;

// MESA adaptive average: the same transform; the phase's step sets the
// factor between 0.5 and 0.05, the advance's period the filters' gain.
struct Mama {
    double price[4] = {}, period = 0, phase = 0, mama = 0, fama = 0;
    HtTransform t;
    int64_t count = 0;
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        if (count++ == 0) {
            for (double& v : price) v = x;
            mama = fama = x;
        }
        for (int k = 3; k > 0; --k) price[k] = price[k - 1];
        price[0] = x;
        const double adj = 0.075 * period + 0.54;
        t.push((4 * price[0] + 3 * price[1] + 2 * price[2] + price[3]) / 10, adj);
        const double angle = t.im != 0 && t.re != 0 ? std::atan(t.im / t.re) : 0;
        // The angle is in radians here and the full turn is passed as 2 pi, so the period comes
        // out in bars as it does with degrees in Hilbert.
        period = htPeriod(t.im, t.re, 2 * M_PI, angle, period);
        const double ph = t.i1 != 0 ? std::atan(t.q1 / t.i1) * (180 / M_PI) : 0;
        // The step is how far the phase fell since the last bar, and at least 1, so that alpha
        // cannot pass 0.5 and falling phases of 10 degrees or more bring it to the floor of 0.05.
        // A step of 2 gives 0.25.
        const double delta = std::max(phase - ph, 1.0);
        phase = ph;
        const double alpha = std::max(0.5 / delta, 0.05);
        mama += alpha * (x - mama);
        // Follows the first average with half its gain and uses the value just updated above.
        fama += alpha * 0.5 * (mama - fama);
        if (count <= 32) {
            out[0] = out[1] = kNaN;
            return;
        }
        out[0] = mama;
        out[1] = fama;
    }
};

// Connors RSI (3, 2, 100): an RSI of the closes, an RSI of the streak and the
// percent rank of the one-bar change among the previous 100 (a scan).
struct Crsi {
    Wilder g1{3}, l1{3}, g2{2}, l2{2};
    std::vector<double> ring = std::vector<double>(100);
    int64_t seen = 0;
    int pos = 0;
    double prev = 0, streak = 0;
    bool first = true;
    void step(const Bars& b, size_t i, double* out) {
        const double c = b.c[i];
        out[0] = kNaN;
        if (first) {
            first = false;
            prev = c;
            return;
        }
        const double d = c - prev, lastStreak = streak;
        // Counts closes in a row in one direction, positive upward and negative downward, and
        // returns to 0 when the close is unchanged. Closes that go up, up, down give 1, 2, -1,
        // whose changes 1, 1, -3 feed the second strength index.
        streak = d > 0 ? (streak > 0 ? streak + 1 : 1) : d < 0 ? (streak < 0 ? streak - 1 : -1) : 0;
        const double change = prev != 0 ? d / prev : d;
        prev = c;
        const double ds = streak - lastStreak;
        double a, bb, e, f;
        g1.push(d > 0 ? d : 0, a);
        const bool r1 = l1.push(d < 0 ? -d : 0, bb);
        g2.push(ds > 0 ? ds : 0, e);
        const bool r2 = l2.push(ds < 0 ? -ds : 0, f);
        int below = 0;
        // The current change is compared with the previous 100 before it enters the ring, so it is
        // not ranked against itself. The comparison's 0 or 1 is added without a branch.
        for (int k = 0; k < 100; ++k) below += ring[static_cast<size_t>(k)] < change;
        ring[static_cast<size_t>(pos)] = change;
        if (++pos == 100) pos = 0;
        // seen counts the changes already stored; 100 are there from bar 101 on, which is later
        // than either average needs. The counter has to go up on each bar, so it stands first in
        // the condition.
        if (seen++ < 100 || !r1 || !r2) return;
        const double rsi1 = a + bb == 0 ? 0 : 100 * a / (a + bb), rsi2 = e + f == 0 ? 0 : 100 * e / (e + f);
        out[0] = (rsi1 + rsi2 + 100.0 * below / 100) / 3;
    }
};

// Squeeze momentum (20): the least-squares end value of the close less the
// mean of the channel midpoint and the SMA.
struct SqzMom {
    Extreme<true> hi{20};
    Extreme<false> lo{20};
    Window c{20}, y{20};
    double w = 0;  // sum k y_k, k = 0 oldest .. n-1 newest
    void step(const Bars& b, size_t i, double* out) {
        const int n = 20;
        hi.push(b.h[i]);
        lo.push(b.l[i]);
        out[0] = kNaN;
        if (!c.push(b.c[i])) return;
        const double v = b.c[i] - ((hi.best + lo.best) / 2 + c.sum / n) / 2;
        // The index-weighted sum slides as in LinReg, before the push, while the oldest value can
        // still be read.
        if (y.count == n) w += v * (n - 1) - (y.sum - y.oldest());
        else w += v * y.count;
        if (!y.push(v)) return;
        // sx is the sum of the indices, 190, and dx is n times the sum of their squares less sx
        // squared, 13300 for n = 20. The line is then read at its newest point, 9.5 steps from the
        // mean.
        const double sx = n * (n - 1) / 2.0, dx = n * n * (n * n - 1) / 12.0;
        const double slope = (w * n - y.sum * sx) / dx;
        out[0] = y.sum / n + slope * ((n - 1) / 2.0);
    }
};

// Acceleration bands (20): averages of the highs and lows widened by the
// bar's relative range 4 (h - l) / (h + l), and of the closes.
struct AccBands {
    Window u{20}, m{20}, d{20};
    void step(const Bars& b, size_t i, double* out) {
        // For a high of 102 and a low of 98 the factor is 4 * 4 / 200 = 0.08, which widens the
        // high to 110.16 and the low to 90.16. The factor is 0 if high and low add up to 0.
        const double h = b.h[i], l = b.l[i], f = h + l == 0 ? 0 : 4 * (h - l) / (h + l);
        u.push(h * (1 + f));
        m.push(b.c[i]);
        if (!d.push(l * (1 - f))) {
            out[0] = out[1] = out[2] = kNaN;
            return;
        }
        out[0] = u.sum / 20;
        out[1] = m.sum / 20;
        out[2] = d.sum / 20;
    }
};



}  // namespace base

// ---- Ours beside the baseline -------------------------------------------------
//
// Each round times our batch over the million bars and the baseline's loop
// over the same bars, in turn (which first alternates), and the fastest of
// the rounds is kept for each: ours_ms, base_ms and speed = base / ours (1 or
// more: ours as fast as the plain doubles or faster). The stream rounds time
// kStreamBars updates of each, the baseline's through a call it cannot inline.

using Clock = std::chrono::steady_clock;
// Smaller than the number of bars in the series, so the stream rounds run straight through without
// starting over.
constexpr int64_t kStreamBars = 200000;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Runs a fresh baseline over all bars. The struct is built and the bars are fetched before the
// clock starts; writing each output into its own array is inside, since the library's batch has to
// deliver its results in the same form.
template <class B> double baseBatchSeconds(std::vector<std::vector<double>>& outs) {
    const base::Bars& bars = base::bars();
    B k;
    const size_t m = outs.size();
    double cell[8];
    const auto t0 = Clock::now();
    for (size_t i = 0; i < static_cast<size_t>(kBars); ++i) {
        k.step(bars, i, cell);
        for (size_t j = 0; j < m; ++j) outs[j][i] = cell[j];
    }
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(outs[0][static_cast<size_t>(kBars) - 1]);
    return seconds(t0, t1);
}

// Keeping this out of line gives the baseline the cost of a call per update, as the library's
// stream has. Without it the compiler could merge the steps into one loop.
template <class B> [[gnu::noinline]] void baseUpdate(B& k, const base::Bars& bars, size_t i, double* out) {
    k.step(bars, i, out);
}

// Starts a new baseline each time, so each round includes the warm-up bars, as the library's fresh
// stream in oursStreamSeconds does.
template <class B> double baseStreamSeconds() {
    const base::Bars& bars = base::bars();
    B k;
    double out[8];
    const auto t0 = Clock::now();
    for (size_t i = 0; i < static_cast<size_t>(kStreamBars); ++i) {
        baseUpdate(k, bars, i, out);
        benchmark::DoNotOptimize(out[0]);
    }
    return seconds(t0, Clock::now());
}

// Slots, pointers and the call record are prepared before the clock is read, so the time covers
// the library call alone. A negative return code is reported as -1, which callers tell apart from
// a time by its sign.
double oursBatchSeconds(int fn, const std::vector<double>& params, std::vector<std::vector<double>>& outs) {
    bq_ta_info_t info;
    bq_ta_info(fn, &info);
    const void* slots[BQ_TA_SLOTS] = {};
    fillSlots(series(), slots, 0);
    std::vector<double*> ptrs;
    for (auto& o : outs) ptrs.push_back(o.data());
    const bq_ta_call_t h{1, kBars, 100, {0, 0, 0}};
    const auto t0 = Clock::now();
    const int rc = bq_ta_call(fn, &h, slots, params.data(), info.nparams, ptrs.data());
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(ptrs[0][kBars - 1]);
    return rc < 0 ? -1.0 : seconds(t0, t1);
}

double oursStreamSeconds(int fn, const std::vector<double>& params) {
    bq_ta_info_t info;
    bq_ta_info(fn, &info);
    void* handle = nullptr;
    if (bq_ta_stream_create(fn, 1, 100, params.data(), info.nparams, &handle) < 0) return -1.0;
    const Series& s = series();
    StreamBar bar;
    double out[8];
    const auto t0 = Clock::now();
    for (size_t i = 0; i < static_cast<size_t>(kStreamBars); ++i) {
        // Loading the bar into the record is part of the measured update, as a caller with
        // separate arrays would have to do the same.
        bar.load(s, i);
        bq_ta_stream_update(handle, bar.slots, out);
        benchmark::DoNotOptimize(out[0]);
    }
    // The time is taken before the stream is freed, so its release is not counted.
    const double t = seconds(t0, Clock::now());
    bq_ta_stream_free(handle);
    return t;
}

// unit turns seconds per round into nanoseconds per bar: 0.002 s over a million bars is 2 ns. With
// a baseline of 3 ns the speed is 1.5.
void report(benchmark::State& state, double ours, double base, double unit) {
    state.counters["ours"] = ours * unit;
    state.counters["base"] = base * unit;
    state.counters["speed"] = base / ours;
}

template <class B> void versusBatch(benchmark::State& state, const char* name) {
    const int fn = findFunction(name);
    bq_ta_info_t info;
    bq_ta_info(fn, &info);
    std::vector<std::vector<double>> outs(static_cast<size_t>(info.noutputs), std::vector<double>(kBars));
    // Builds the baseline's bars now, and with them the integer series, so that neither is built
    // inside a round.
    base::bars();
    double ours = 1e9, base = 1e9;
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            // In even rounds the library runs first and in odd rounds the baseline, so neither has
            // the warmer cache or the quieter moment throughout. With the seven rounds registered
            // below, the library goes first in four and the baseline in three.
            if ((k + round) % 2 == 0) {
                const double t = oursBatchSeconds(fn, defaults(fn), outs);
                if (t < 0) state.SkipWithError(bq_last_error());
                ours = std::min(ours, t);
            } else {
                base = std::min(base, baseBatchSeconds<B>(outs));
            }
        }
        ++round;
    }
    report(state, ours, base, 1e9 / static_cast<double>(kBars));  // ns a bar
}

template <class B> void versusStream(benchmark::State& state, const char* name) {
    const int fn = findFunction(name);
    base::bars();
    double ours = 1e9, base = 1e9;
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            if ((k + round) % 2 == 0) {
                const double t = oursStreamSeconds(fn, defaults(fn));
                if (t < 0) state.SkipWithError(bq_last_error());
                ours = std::min(ours, t);
            } else {
                base = std::min(base, baseStreamSeconds<B>());
            }
        }
        ++round;
    }
    report(state, ours, base, 1e9 / static_cast<double>(kStreamBars));  // ns an update
}
}  // namespace

// The shared machine is noisy: with repetitions, the fastest run ("min") is
// the figure; for the batches, its seconds_per_bar (items_per_second is
// the minimum too in that row, the slowest rate).
double fastest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

// NAME becomes both the benchmark's label and the string that is looked up in the catalogue, so it
// must be spelled as there. Batches are measured in wall-clock time; the extra "min" row is
// computed over the repetitions of a run.
#define TA_BENCH(NAME)                                                                                     \
    BENCHMARK_CAPTURE(batch, NAME, #NAME)                                                                  \
        ->Unit(benchmark::kMillisecond)                                                                    \
        ->UseRealTime()                                                                                    \
        ->ComputeStatistics("min", fastest);                                                               \
    BENCHMARK_CAPTURE(streamUpdate, NAME, #NAME)->ComputeStatistics("min", fastest);

// Default parameters over the random walk for these functions, one batch and one stream benchmark
// each.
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
// The stream twin of the batch above, over the same trending bars, so the two figures can be
// compared with those of the walk.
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

// The periods rise tenfold from 100 to 100,000, so a cost that depends on the window shows as a
// jump between neighbouring rows. CRSI and STOCHRSI name another parameter because the window in
// question is not their main period.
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
TA_PERIODS(STOCHRSI, "fastk_period")
BENCHMARK_CAPTURE(wideStreamAtPeriod, MEDIAN, "MEDIAN", "timeperiod")
    ->Arg(1000)->Arg(10000)->Arg(100000)
    ->ComputeStatistics("min", fastest);

// The variance kernels where their narrow running sums do not hold: over
// the high series (the window's sums near the newest value) and the spanning
// one (the scan, a lane a bar in the batch), two runs each (a scan of the old
// kind takes seconds over the million bars).
#define TA_HIGH(NAME)                                                                                        \
    BENCHMARK_CAPTURE(highBatchAtPeriod, NAME, #NAME, "timeperiod")                                         \
        ->Arg(20)->Arg(200)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();                     \
    BENCHMARK_CAPTURE(highStreamAtPeriod, NAME, #NAME, "timeperiod")->Arg(20)->Arg(200);                     \
    BENCHMARK_CAPTURE(spanBatchAtPeriod, NAME, #NAME, "timeperiod")                                         \
        ->Arg(20)->Arg(200)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();                     \
    BENCHMARK_CAPTURE(spanStreamAtPeriod, NAME, #NAME, "timeperiod")->Arg(20)->Arg(200);

// These three take the high and the spanning bars at periods of 20 and 200; a cost in step with
// the window would show as a factor of up to ten between the two rows.
TA_HIGH(STDDEV)
TA_HIGH(VAR)
TA_HIGH(CORREL)

// Ours beside the plain-double baseline (counters ours and base in ns a bar or
// an update, speed = base / ours), the picker's popular list first.
#define TA_VERSUS(NAME, BASE)                                                                          \
    void versusBatch_##NAME(benchmark::State& state) { versusBatch<base::BASE>(state, #NAME); }        \
    void versusStream_##NAME(benchmark::State& state) { versusStream<base::BASE>(state, #NAME); }      \
    BENCHMARK(versusBatch_##NAME)->Iterations(7)->Unit(benchmark::kMillisecond);                        \
    BENCHMARK(versusStream_##NAME)->Iterations(7)->Unit(benchmark::kMillisecond);

TA_VERSUS(SMA, Sma)
TA_VERSUS(EMA, EmaF)
TA_VERSUS(BBANDS, Bbands)
TA_VERSUS(VWAP, Vwap)
TA_VERSUS(RSI, Rsi)
TA_VERSUS(MACD, Macd)
TA_VERSUS(ATR, Atr)
TA_VERSUS(STOCH, Stoch)
TA_VERSUS(ADX, Adx)
TA_VERSUS(PLUS_DI, PlusDi)
TA_VERSUS(MINUS_DI, MinusDi)
TA_VERSUS(DX, Dx)
TA_VERSUS(ADXR, Adxr)
TA_VERSUS(PLUS_DM, PlusDm)
TA_VERSUS(MINUS_DM, MinusDm)
TA_VERSUS(OBV, Obv)
TA_VERSUS(KC, Kc)
TA_VERSUS(SUPERTREND, Supertrend)
TA_VERSUS(ICHIMOKU, Ichimoku)
TA_VERSUS(SAR, Sar)
TA_VERSUS(CCI, Cci14)
TA_VERSUS(MFI, Mfi)
TA_VERSUS(WMA, Wma)
TA_VERSUS(STDDEV, StdDev)
TA_VERSUS(VAR, Var)
TA_VERSUS(CORREL, Correl)
TA_VERSUS(BETA, Beta)
TA_VERSUS(LINEARREG, LinReg)
TA_VERSUS(WILLR, WillR)
TA_VERSUS(AROON, Aroon)
TA_VERSUS(CDLENGULFING, Engulfing)

// ---- The statistics family (below this line) ----
TA_VERSUS(LINEARREG_SLOPE, LinRegSlope)
TA_VERSUS(LINEARREG_INTERCEPT, LinRegIntercept)
TA_VERSUS(LINEARREG_ANGLE, LinRegAngle)
TA_VERSUS(TSF, Tsf)
TA_VERSUS(ZSCORE, ZScore)
TA_VERSUS(PERCENTB, PercentB)
TA_VERSUS(BBW, Bbw)
TA_VERSUS(LOGRET, LogRet)
TA_VERSUS(ULCER, Ulcer)
TA_VERSUS(HV, Hv)
TA_VERSUS(AVGDEV, AvgDev)



// ---- The averages family (below this line) ----
TA_VERSUS(MACDFIX, MacdFix)
TA_VERSUS(MACDEXT, MacdExt)
TA_VERSUS(APO, Apo)
TA_VERSUS(PPO, Ppo)
TA_VERSUS(DEMA, Dema)
TA_VERSUS(TEMA, Tema)
TA_VERSUS(TRIX, Trix)
TA_VERSUS(T3, T3)
TA_VERSUS(HMA, Hma)
TA_VERSUS(KAMA, Kama)
TA_VERSUS(TRIMA, Trima)
TA_VERSUS(ZLEMA, Zlema)
TA_VERSUS(SMMA, Smma)
TA_VERSUS(COPPOCK, Coppock)



// ---- The volume family (below this line) ----

TA_VERSUS(AD, Ad)
TA_VERSUS(PVT, Pvt)
TA_VERSUS(ADOSC, AdOsc)
TA_VERSUS(CMF, Cmf)
TA_VERSUS(EOM, Eom)
TA_VERSUS(KVO, Kvo)
TA_VERSUS(NVI, Nvi)
TA_VERSUS(PVI, Pvi)
TA_VERSUS(EFI, Efi)
TA_VERSUS(VWMA, Vwma)



// ---- The candles family (below this line) ----
TA_VERSUS(CDLDOJI, Doji)
TA_VERSUS(CDLHAMMER, Hammer)
TA_VERSUS(CDLMARUBOZU, Marubozu)
TA_VERSUS(CDLLONGLINE, LongLine)
TA_VERSUS(CDLSPINNINGTOP, SpinningTop)
TA_VERSUS(CDLHARAMI, Harami)
TA_VERSUS(CDLPIERCING, Piercing)
TA_VERSUS(CDLDOJISTAR, DojiStar)
TA_VERSUS(CDLMORNINGSTAR, MorningStar)
TA_VERSUS(CDL3WHITESOLDIERS, ThreeWhiteSoldiers)
TA_VERSUS(CDL3INSIDE, ThreeInside)
TA_VERSUS(CDLRISEFALL3METHODS, RiseFallThreeMethods)
TA_VERSUS(CDL3LINESTRIKE, ThreeLineStrike)
TA_VERSUS(CDLBREAKAWAY, Breakaway)
TA_VERSUS(CDLHIKKAKE, Hikkake)
TA_VERSUS(CDLDRAGONFLYDOJI, DragonflyDoji)
TA_VERSUS(CDLGRAVESTONEDOJI, GravestoneDoji)
TA_VERSUS(CDLLONGLEGGEDDOJI, LongLeggedDoji)
TA_VERSUS(CDLTAKURI, Takuri)
TA_VERSUS(CDLRICKSHAWMAN, Rickshaw)
TA_VERSUS(CDLCLOSINGMARUBOZU, ClosingMarubozu)
TA_VERSUS(CDLBELTHOLD, BeltHold)
TA_VERSUS(CDLHIGHWAVE, HighWave)
TA_VERSUS(CDLSHORTLINE, ShortLine)
TA_VERSUS(CDLHANGINGMAN, HangingMan)
TA_VERSUS(CDLINVERTEDHAMMER, InvertedHammer)
TA_VERSUS(CDLSHOOTINGSTAR, ShootingStar)
TA_VERSUS(CDLHARAMICROSS, HaramiCross)
TA_VERSUS(CDLDARKCLOUDCOVER, DarkCloud)
TA_VERSUS(CDLKICKING, Kicking)
TA_VERSUS(CDLKICKINGBYLENGTH, KickingByLength)
TA_VERSUS(CDLHOMINGPIGEON, HomingPigeon)
TA_VERSUS(CDLMATCHINGLOW, MatchingLow)
TA_VERSUS(CDLONNECK, OnNeck)
TA_VERSUS(CDLINNECK, InNeck)
TA_VERSUS(CDLTHRUSTING, Thrusting)
TA_VERSUS(CDLCOUNTERATTACK, Counterattack)
TA_VERSUS(CDLSEPARATINGLINES, SeparatingLines)
TA_VERSUS(CDLEVENINGSTAR, EveningStar)
TA_VERSUS(CDLMORNINGDOJISTAR, MorningDojiStar)
TA_VERSUS(CDLEVENINGDOJISTAR, EveningDojiStar)
TA_VERSUS(CDLABANDONEDBABY, AbandonedBaby)
TA_VERSUS(CDL3BLACKCROWS, ThreeBlackCrows)
TA_VERSUS(CDLIDENTICAL3CROWS, IdenticalThreeCrows)
TA_VERSUS(CDL3OUTSIDE, ThreeOutside)
TA_VERSUS(CDL2CROWS, TwoCrows)
TA_VERSUS(CDLUPSIDEGAP2CROWS, UpsideGapTwoCrows)
TA_VERSUS(CDLSTICKSANDWICH, StickSandwich)
TA_VERSUS(CDLTRISTAR, TriStar)
TA_VERSUS(CDLTASUKIGAP, TasukiGap)
TA_VERSUS(CDLGAPSIDESIDEWHITE, GapSideBySideWhite)
TA_VERSUS(CDLXSIDEGAP3METHODS, XSideGapThreeMethods)
TA_VERSUS(CDLADVANCEBLOCK, AdvanceBlock)
TA_VERSUS(CDLSTALLEDPATTERN, StalledPattern)
TA_VERSUS(CDLUNIQUE3RIVER, Unique3River)
TA_VERSUS(CDL3STARSINSOUTH, ThreeStarsInSouth)
TA_VERSUS(CDLHIKKAKEMOD, HikkakeMod)
TA_VERSUS(CDLCONCEALBABYSWALL, ConcealBabySwallow)
TA_VERSUS(CDLLADDERBOTTOM, LadderBottom)
TA_VERSUS(CDLMATHOLD, MatHold)
TA_VERSUS(HA, HeikinAshi)



// ---- The oscillators family (below this line) ----
TA_VERSUS(STOCHF, StochF)
TA_VERSUS(STOCHRSI, StochRsi)
TA_VERSUS(SMI, Smi)
TA_VERSUS(ULTOSC, UltOsc)
TA_VERSUS(AROONOSC, AroonOsc)
TA_VERSUS(CMO, Cmo)
TA_VERSUS(FISHER, Fisher)
TA_VERSUS(CHOP, Chop)
TA_VERSUS(MASSI, MassIndex)
TA_VERSUS(TSI, Tsi)
TA_VERSUS(STC, Stc)
TA_VERSUS(CKSP, Cksp)



// ---- The cycles family (below this line) ----
TA_VERSUS(HT_TRENDMODE, HtTrendMode)
TA_VERSUS(HT_SINE, HtSine)
TA_VERSUS(HT_DCPHASE, HtDcPhase)
TA_VERSUS(MAMA, Mama)
TA_VERSUS(HT_TRENDLINE, HtTrendline)
TA_VERSUS(HT_DCPERIOD, HtDcPeriod)
TA_VERSUS(HT_PHASOR, HtPhasor)
TA_VERSUS(CRSI, Crsi)
TA_VERSUS(SQZMOM, SqzMom)
TA_VERSUS(ACCBANDS, AccBands)




// Costs that must not grow with the period: short and long windows of the
// functions that once scanned theirs, the recurrences and MA over a simple
// average.
#define TA_GROWTH(NAME, PARAM)                                                                           \
    BENCHMARK_CAPTURE(batchAtPeriod, NAME, #NAME, PARAM)                                                 \
        ->Arg(10)->Arg(100)->Arg(250)->Arg(400)->Arg(800)->Arg(1000)->Arg(10000)                         \
        ->Unit(benchmark::kMillisecond)                                                                  \
        ->UseRealTime()                                                                                  \
        ->ComputeStatistics("min", fastest);                                                             \
    BENCHMARK_CAPTURE(streamAtPeriod, NAME, #NAME, PARAM)                                                \
        ->Arg(10)->Arg(100)->Arg(250)->Arg(400)->Arg(1000)->Arg(10000)                                   \
        ->ComputeStatistics("min", fastest);

TA_GROWTH(CCI, "timeperiod")
TA_GROWTH(AVGDEV, "timeperiod")
TA_GROWTH(SQZMOM, "timeperiod")
TA_GROWTH(EMA, "timeperiod")
TA_GROWTH(RSI, "timeperiod")
TA_GROWTH(ATR, "timeperiod")
TA_GROWTH(SMA, "timeperiod")
TA_GROWTH(MA, "timeperiod")
TA_GROWTH(MFI, "timeperiod")

BENCHMARK_MAIN();
