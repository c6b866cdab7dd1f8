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

// The same bars 2^52 ticks higher: squares past 2^100, so the variance
// kernels' narrow running sums no longer hold, where the whole window's sums
// near the newest value do.
const Series& highSeries() {
    static const Series h = [] {
        Series s = series();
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
        for (auto* v : {&s.open, &s.high, &s.low, &s.close})
            for (size_t i = 0; i < v->size(); ++i) (*v)[i] += int64_t{1} << (30 + (i / 50) % 30);
        return s;
    }();
    return d;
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

// The record of one stream update: bar i of the series in its input cells
// (the second price series of CORREL and BETA: close and open).
struct StreamBar {
    int64_t cells[BQ_TA_INPUT_COUNT] = {};
    int32_t session = 0;
    const void* slots[BQ_TA_SLOTS] = {};
    StreamBar() {
        for (int k = 0; k < BQ_TA_IN_SESSION; ++k) slots[k] = &cells[k];
        slots[BQ_TA_IN_SESSION] = &session;
    }
    StreamBar(const StreamBar&) = delete;
    StreamBar& operator=(const StreamBar&) = delete;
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
    if (bq_ta_stream_create(fn, 1, 100, params.data(), info.nparams, &handle) < 0) {
        state.SkipWithError(bq_last_error());
        return;
    }
    StreamBar bar;
    double out[8];
    size_t i = 0;
    for (auto _ : state) {
        bar.load(s, i);
        bq_ta_stream_update(handle, bar.slots, out);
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

struct Bars {
    std::vector<double> o, h, l, c, v;
    std::vector<int32_t> session;
    explicit Bars(const Series& s) {
        for (int64_t i = 0; i < kBars; ++i) {
            o.push_back(static_cast<double>(s.open[static_cast<size_t>(i)]) / 100.0);
            h.push_back(static_cast<double>(s.high[static_cast<size_t>(i)]) / 100.0);
            l.push_back(static_cast<double>(s.low[static_cast<size_t>(i)]) / 100.0);
            c.push_back(static_cast<double>(s.close[static_cast<size_t>(i)]) / 100.0);
            v.push_back(static_cast<double>(s.volume[static_cast<size_t>(i)]));
        }
        session = s.session;
    }
};

const Bars& bars() {
    static const Bars b(series());
    return b;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A ring of the last n values with their running sum.
struct Window {
    explicit Window(int n) : n(n), ring(static_cast<size_t>(n)) {}
    bool push(double x) {
        if (count == n) sum -= ring[static_cast<size_t>(pos)];
        else ++count;
        ring[static_cast<size_t>(pos)] = x;
        sum += x;
        if (++pos == n) pos = 0;
        return count == n;
    }
    double oldest() const { return ring[static_cast<size_t>(pos)]; }  // before the push that drops it
    int n, pos = 0, count = 0;
    std::vector<double> ring;
    double sum = 0;
};

// The highest (Max) or lowest value of the last n, found again by a scan of
// the window only when the extreme leaves it.
template <bool Max> struct Extreme {
    explicit Extreme(int n) : n(n), ring(static_cast<size_t>(n)) {}
    bool push(double x) {
        ring[static_cast<size_t>(pos)] = x;
        if (++pos == n) pos = 0;
        if (t == 0 || (Max ? x >= best : x <= best)) {
            best = x;
            bestAt = t;
        } else if (bestAt <= t - n) {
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
    int64_t age() const { return t - 1 - bestAt; }
    int n, pos = 0;
    int64_t t = 0, bestAt = 0;
    std::vector<double> ring;
    double best = 0;
};

struct Ema {
    explicit Ema(int n) : seed(n), k(2.0 / (n + 1)) {}
    bool push(double x, double& out) {
        if (ready) {
            value += k * (x - value);
        } else if (seed.push(x)) {
            value = seed.sum / seed.n;
            ready = true;
        }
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
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        s.push(x);
        if (!q.push(x * x)) {
            out[0] = out[1] = out[2] = kNaN;
            return;
        }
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
    int32_t session = -1;
    double pv = 0, vol = 0, tp = 0, count = 0;
    void step(const Bars& b, size_t i, double* out) {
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
        out[0] = g + l == 0 ? 0 : 100 * g / (g + l);
    }
};

struct Macd {
    Ema fast{12}, slow{26}, signal{9};
    int skip = 14;
    void step(const Bars& b, size_t i, double* out) {
        const double x = b.c[i];
        double f = 0, s, sig;
        bool haveFast = false;
        if (skip > 0) --skip;
        else haveFast = fast.push(x, f);
        if (slow.push(x, s) && haveFast && signal.push(f - s, sig)) {
            out[0] = f - s;
            out[1] = sig;
            out[2] = f - s - sig;
            return;
        }
        out[0] = out[1] = out[2] = kNaN;
    }
};

double trueRange(const Bars& b, size_t i) {
    const double pc = b.c[i - 1];
    return std::max({b.h[i] - b.l[i], std::fabs(b.h[i] - pc), std::fabs(b.l[i] - pc)});
}

struct Atr {
    Wilder w{14};
    void step(const Bars& b, size_t i, double* out) {
        double a;
        out[0] = i > 0 && w.push(trueRange(b, i), a) ? a : kNaN;
    }
};

// Slow stochastic 5, 3, 3 over simple averages.
struct Stoch {
    Extreme<true> hi{5};
    Extreme<false> lo{5};
    Window k{3}, d{3};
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
        const double up = b.h[i] - b.h[i - 1], down = b.l[i - 1] - b.l[i];
        plus.push(up > down && up > 0 ? up : 0);
        minus.push(down > up && down > 0 ? down : 0);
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
        past[pos] = v;
        pos = pos + 1 == 14 ? 0 : pos + 1;
        if (++count >= 14) out[0] = (v + past[pos]) / 2;
    }
};

// +DI (Which 0), -DI (1) and DX (2): Wilder's totals as ADX's.
template <int Which> struct Directional {
    WilderTotal plus{14}, minus{14}, tr{14};
    void step(const Bars& b, size_t i, double* out) {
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
            if (!(u < upper || pc > upper)) u = upper;
            if (!(l > lower || pc < lower)) l = lower;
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
        if (++pos == 27) pos = 0;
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
        if (i == 1) {
            const double up = h - ph, down = pl - l;
            isLong = !(down > 0 && down > up);
            sar = isLong ? pl : ph;
            ep = isLong ? std::max(h, ph) : std::min(l, pl);
        }
        if (isLong) {
            if (l <= sar) {
                isLong = false;
                sar = std::max({ep, h, ph});
                ep = l;
                af = 0.02;
            } else if (h > ep) {
                ep = h;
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
        for (double x : w.ring) dev += std::fabs(x - m);
        dev /= N;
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
        if (s.count == n) sxy += x * (n - 1) - (s.sum - s.oldest());
        else sxy += x * s.count;
        if (!s.push(x)) {
            out[0] = kNaN;
            return;
        }
        const double sk = n * (n - 1) / 2.0, skk = (n - 1) * n * (2.0 * n - 1) / 6.0;
        const double slope = (n * sxy - sk * s.sum) / (n * skk - sk * sk);
        out[0] = (s.sum - slope * sk) / n + slope * (n - 1);
    }
};

// Pearson's r of close and open over 30 bars.
struct Correl {
    Window x{30}, y{30}, xx{30}, yy{30}, xy{30};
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
        if (c1 < o1 && c2 > o2 && c2 >= o1 && o2 <= c1 && (c2 > o1 || o2 < c1)) out[0] = 100;
        else if (c1 > o1 && c2 < o2 && o2 >= c1 && c2 <= o1 && (o2 > c1 || c2 < o1)) out[0] = -100;
    }
};

// ---- Baselines of the statistics family (below this line) ----



// ---- Baselines of the averages family (below this line) ----



// ---- Baselines of the volume family (below this line) ----



// ---- Baselines of the candles family (below this line) ----



// ---- Baselines of the oscillators family (below this line) ----



// ---- Baselines of the cycles family (below this line) ----
// The Hilbert transform of a smoothed price (the four-tap filter on the
// smoothed price, the detrender, the in-phase and quadrature components;
// the smoothed components and their cross products), one bar a push.
struct HtTransform {
    double s[7] = {}, det[7] = {}, is[7] = {}, qs[7] = {};
    double i1 = 0, q1 = 0, i2 = 0, q2 = 0, re = 0, im = 0;
    static void shift(double* a, double v) {
        for (int k = 6; k > 0; --k) a[k] = a[k - 1];
        a[0] = v;
    }
    static double filter(const double* b, double adj) { return ((b[0] - b[6]) * 0.0962 + (b[2] - b[4]) * 0.5769) * adj; }
    void push(double smooth, double adj) {
        shift(s, smooth);
        shift(det, filter(s, adj));
        q1 = filter(det, adj);
        i1 = det[3];
        shift(is, i1);
        shift(qs, q1);
        const double jI = filter(is, adj), jQ = filter(qs, adj);
        const double i2n = (i1 - jQ) * 0.2 + i2 * 0.8, q2n = (q1 + jI) * 0.2 + q2 * 0.8;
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
    static constexpr int kLookback = Kind == kDcPeriod || Kind == kPhasor ? 32 : 63;
    struct Table {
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
            rate = smoothPeriod != 0 ? 360 / smoothPeriod : 0;
            phase += rate;
            if (imag < 0) phase += 180;
            if (phase > 315) phase -= 360;
            prevSine = sine;
            prevLead = lead;
            sine = std::sin(phase * (M_PI / 180));
            lead = std::sin((phase + 45) * (M_PI / 180));
        }
        if constexpr (kTrend) {
            for (int k = 50; k > 0; --k) sums[k] = sums[k - 1];
            sums[0] += x;
            for (int k = 3; k > 0; --k) trend[k] = trend[k - 1];
            trend[0] = (sums[0] - sums[p]) / p;
            trendline = (4 * trend[0] + 3 * trend[1] + 2 * trend[2] + trend[3]) / 10;
        }
        int mode = 1;
        if constexpr (Kind == kTrendMode) {
            if ((sine > lead && prevSine <= prevLead) || (sine < lead && prevSine >= prevLead)) {
                daysInTrend = 0;
                mode = 0;
            }
            ++daysInTrend;
            if (daysInTrend < 0.5 * smoothPeriod) mode = 0;
            const double step = phase - prevPhase;
            if (smoothPeriod != 0 && step > 0.67 * rate && step < 1.5 * rate) mode = 0;
            if (trendline != 0 && std::fabs((smooth - trendline) / trendline) >= 0.015) mode = 1;
        }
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
        period = htPeriod(t.im, t.re, 2 * M_PI, angle, period);
        const double ph = t.i1 != 0 ? std::atan(t.q1 / t.i1) * (180 / M_PI) : 0;
        const double delta = std::max(phase - ph, 1.0);
        phase = ph;
        const double alpha = std::max(0.5 / delta, 0.05);
        mama += alpha * (x - mama);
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
        for (int k = 0; k < 100; ++k) below += ring[static_cast<size_t>(k)] < change;
        ring[static_cast<size_t>(pos)] = change;
        if (++pos == 100) pos = 0;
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
        if (y.count == n) w += v * (n - 1) - (y.sum - y.oldest());
        else w += v * y.count;
        if (!y.push(v)) return;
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
constexpr int64_t kStreamBars = 200000;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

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

template <class B> [[gnu::noinline]] void baseUpdate(B& k, const base::Bars& bars, size_t i, double* out) {
    k.step(bars, i, out);
}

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
        bar.load(s, i);
        bq_ta_stream_update(handle, bar.slots, out);
        benchmark::DoNotOptimize(out[0]);
    }
    const double t = seconds(t0, Clock::now());
    bq_ta_stream_free(handle);
    return t;
}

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
    base::bars();
    double ours = 1e9, base = 1e9;
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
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



// ---- The averages family (below this line) ----



// ---- The volume family (below this line) ----



// ---- The candles family (below this line) ----



// ---- The oscillators family (below this line) ----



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
