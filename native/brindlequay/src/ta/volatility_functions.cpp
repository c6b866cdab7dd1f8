// Volatility indicators: true range and its normalised average, band width,
// historical volatility, ulcer and mass indices; and the implied-volatility
// ranks of the options group.
#include "ta/common.h"
#include "ta/functions.h"
#include "ta/moments_batch.h"
#include "ta/spec_of.h"

#include <algorithm>

namespace bq::ta {

template <> constexpr int fastStreamOf<Hv> = fastStream::kHv;

namespace {

constexpr const char* kVolatility = "Volatility Indicators";
constexpr const char* kOptions = "Options and Volatility";

inline i128 rangeOf(int64_t h, int64_t l, int64_t pc) {
    i128 tr = static_cast<i128>(h) - l;
    tr = std::max(tr, absI128(static_cast<i128>(h) - pc));
    return std::max(tr, absI128(static_cast<i128>(l) - pc));
}

struct TRange {
    BQ_TA_DESCRIBE("TRANGE", kVolatility, "True Range", kHLC, BQ_TA_ROUNDED)
    BQ_TA_NO_PARAMS
    BQ_TA_OUTPUTS("real")
    static int lookback(const double*) { return 1; }
    TRange(const double*, int64_t scale) : scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        int64_t pc;
        const bool first = !previous_.take(c, pc);
        out.set(0, first ? kNaN : ratio(rangeOf(in.at(BQ_TA_IN_HIGH), in.at(BQ_TA_IN_LOW), pc), scale_));
    }
private:
    i128 scale_;
    PreviousClose previous_;
};

// The average true range as a percentage of the close.
struct Natr {
    BQ_TA_DESCRIBE("NATR", kVolatility, "Normalized Average True Range", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 14, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    Natr(const double* p, int64_t) : w_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        int64_t pc;
        const bool first = !previous_.take(c, pc);
        if (first) return out.set(0, kNaN);
        DD atr;
        if (!w_.push(ddOf(rangeOf(in.at(BQ_TA_IN_HIGH), in.at(BQ_TA_IN_LOW), pc)), atr)) return out.set(0, kNaN);
        out.set(0, c == 0 ? 0.0 : ddDiv(atr * 100.0, ddOf(c)));
    }
private:
    WilderDD w_;
    PreviousClose previous_;
};

// Bollinger band width: (upper - lower) / middle = 2 k sd / mean.
struct Bbw {
    BQ_TA_DESCRIBE("BBW", kVolatility, "Bollinger Band Width", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 20), realParam("nbdev", 2.0, 0.0, 100.0))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Bbw(const double* p, int64_t) : n_(intParam(p, 0)), ring_(n_), k_(p[1]) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        if (!ring_.push(in.at(BQ_TA_IN_CLOSE))) return out.set(0, kNaN);
        i128 d1;
        const DD var = nSquaredVariance(ring_, d1);  // n^2 variance
        out.set(0, value(var, ring_.sum()));
    }
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Bbw k(p, scale);
        momentsBatch(
            k, k.ring_, lanes::Moment::kBbw, 2.0 * k.k_, [&k](DD v, i128 s) { return k.value(v, s); }, slots,
            BQ_TA_IN_CLOSE, outs, n);
    }
private:
    double value(DD var, i128 s) const { return s == 0 ? 0.0 : ddDiv(ddSqrt(var) * (2.0 * k_), ddOf(s)); }
    int n_;
    WindowMoments ring_;
    double k_;
};

// Ulcer index: the root mean square of the percentage drawdowns from the
// highest close of the last n bars.
struct Ulcer {
    BQ_TA_DESCRIBE("ULCER", kVolatility, "Ulcer Index", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return 2 * (intParam(p, 0) - 1); }
    Ulcer(const double* p, int64_t) : n_(intParam(p, 0)), hi_(n_), dd_(n_) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        hi_.push(c);
        if (!hi_.full()) return out.set(0, kNaN);
        const int64_t h = hi_.value();
        const DD d = square(c, h);
        if (!dd_.push({d})) return out.set(0, kNaN);
        out.set(0, ddSqrt(dd_.sum(0) / static_cast<double>(n_)).value());
    }
    // Where the processor has the lanes: the highest closes of a chunk of
    // bars by blocks (highestCloses), the squared drawdowns in lanes (where
    // c - h and h are whole doubles), their window sums by spans side by
    // side in lanes (spanWindowSums, the window's own operations) and the
    // outputs in lanes. Otherwise a block of bars at a time, the highest
    // closes and the window sums bar by bar as step() takes them.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Ulcer k(p, scale);
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        double* o = outs[0];
        if (lanes::available()) return spanBatch(k.n_, c, o, n);
        constexpr int kBlock = 256;
        alignas(64) double num[kBlock], den[kBlock], qh[kBlock], ql[kBlock];
        int far[kBlock];        // bars whose square the kernel's expression takes
        int64_t highs[kBlock];  // and their highest closes
        for (int64_t at = 0; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            int from = 0, m = 0;
            for (int b = 0; b < count; ++b) {
                const int64_t x = c[at + b];
                k.hi_.push(x);
                if (!k.hi_.full()) {
                    o[at + b] = kNaN;
                    from = b + 1;
                    continue;
                }
                const int64_t h = k.hi_.value();
                const i128 d = static_cast<i128>(x) - h;
                if (h != 0 && d < kExact53 && d > -kExact53 && h < kExact53i && h > -kExact53i) {
                    num[b] = static_cast<double>(static_cast<int64_t>(d));
                    den[b] = static_cast<double>(h);
                } else {
                    num[b] = 0.0;
                    den[b] = 1.0;
                    highs[m] = h;
                    far[m++] = b;
                }
            }
            if (!lanes::runDrawdownSquares(num + from, den + from, qh + from, ql + from, count - from)) {
                for (int b = from; b < count; ++b) {
                    const DD q = DD(num[b]) * 100.0 / DD(den[b]);
                    const DD s = q * q;
                    qh[b] = s.hi;
                    ql[b] = s.lo;
                }
            }
            for (int j = 0; j < m; ++j) {
                const int b = far[j];
                const DD s = square(c[at + b], highs[j]);
                qh[b] = s.hi;
                ql[b] = s.lo;
            }
            int ready = count;
            for (int b = from; b < count; ++b) {
                if (!k.dd_.push({DD(qh[b], ql[b])})) {
                    o[at + b] = kNaN;
                    continue;
                }
                const DD s = k.dd_.sum(0);
                if (ready == count) ready = b;
                qh[b] = s.hi;
                ql[b] = s.lo;
            }
            if (ready < count &&
                !lanes::runRootMean(qh + ready, ql + ready, o + at + ready, count - ready, static_cast<double>(k.n_)))
                for (int b = ready; b < count; ++b)
                    o[at + b] = ddSqrt(DD(qh[b], ql[b]) / static_cast<double>(k.n_)).value();
        }
    }
private:
    // Push j is the squared drawdown of bar j + n - 1, the first bar with a
    // whole window of closes.
    static void spanBatch(int w, const int64_t* c, double* o, int64_t n) {
        for (int64_t i = 0; i < std::min<int64_t>(n, 2 * static_cast<int64_t>(w) - 2); ++i) o[i] = kNaN;
        std::vector<int64_t> highest, scratch;
        std::vector<double> num, den;
        std::vector<int> far;
        spanWindowSums<1, 0u>(
            w, n - w + 1,
            [&](int64_t p0, int len, double* const* hi, double* const* lo) {
                const int64_t t0 = p0 + w - 1;
                if (num.size() < static_cast<size_t>(len)) {
                    num.resize(static_cast<size_t>(len));
                    den.resize(static_cast<size_t>(len));
                    far.resize(static_cast<size_t>(len));
                    highest.resize(static_cast<size_t>(len));
                    scratch.resize(2 * (static_cast<size_t>(len) + static_cast<size_t>(w)));
                }
                highestCloses(c, t0, len, w, highest.data(), scratch.data());
                int m = 0;
                for (int b = 0; b < len; ++b) {
                    const int64_t x = c[t0 + b], h = highest[static_cast<size_t>(b)];
                    const i128 d = static_cast<i128>(x) - h;
                    if (h != 0 && d < kExact53 && d > -kExact53 && h < kExact53i && h > -kExact53i) {
                        num[static_cast<size_t>(b)] = static_cast<double>(static_cast<int64_t>(d));
                        den[static_cast<size_t>(b)] = static_cast<double>(h);
                    } else {
                        num[static_cast<size_t>(b)] = 0.0;
                        den[static_cast<size_t>(b)] = 1.0;
                        far[static_cast<size_t>(m++)] = b;
                    }
                }
                if (!lanes::runDrawdownSquares(num.data(), den.data(), hi[0], lo[0], len))
                    for (int b = 0; b < len; ++b) {
                        const DD q = DD(num[static_cast<size_t>(b)]) * 100.0 / DD(den[static_cast<size_t>(b)]);
                        const DD s = q * q;
                        hi[0][b] = s.hi;
                        lo[0][b] = s.lo;
                    }
                for (int j = 0; j < m; ++j) {
                    const int b = far[static_cast<size_t>(j)];
                    const DD s = square(c[t0 + b], highest[static_cast<size_t>(b)]);
                    hi[0][b] = s.hi;
                    lo[0][b] = s.lo;
                }
            },
            [&](int64_t p0, int len, const double* const* sh, const double* const* sl) {
                double* out = o + p0 + w - 1;
                if (!lanes::runRootMean(sh[0], sl[0], out, len, static_cast<double>(w)))
                    for (int b = 0; b < len; ++b) out[b] = ddSqrt(DD(sh[0][b], sl[0][b]) / static_cast<double>(w)).value();
            });
    }
    // The highest of the w closes to each of bars t0 .. t0 + len - 1 (t0 >=
    // w - 1) into out: blocks of w bars from the first window's start, the
    // running highest from each block's start and the one to its end; a
    // window is the end of one block and the start of the next (scratch
    // holds 2 (len + w) values).
    static void highestCloses(const int64_t* c, int64_t t0, int len, int w, int64_t* out, int64_t* scratch) {
        const int64_t* x = c + t0 - w + 1;
        const int span = len + w - 1;
        int64_t* toHere = scratch;
        int64_t* toEnd = scratch + span;
        for (int start = 0; start < span; start += w) {
            const int end = std::min(span, start + w);
            int64_t v = x[start];
            toHere[start] = v;
            for (int j = start + 1; j < end; ++j) toHere[j] = v = std::max(v, x[j]);
            v = x[end - 1];
            toEnd[end - 1] = v;
            for (int j = end - 2; j >= start; --j) toEnd[j] = v = std::max(v, x[j]);
        }
        for (int k = 0; k < len; ++k) out[k] = std::max(toEnd[k], toHere[k + w - 1]);
    }
    // The squared drawdown of the close x from the highest close h.
    static DD square(int64_t x, int64_t h) {
        const DD d = h == 0 ? DD(0.0) : ddOf(static_cast<i128>(x) - h) * 100.0 / ddOf(h);
        return d * d;
    }
    int n_;
    Extreme<true> hi_;
    DDWindowSums<1> dd_;
};

// Mass index: the sum over n bars of EMA(range) / EMA(EMA(range)).
struct MassIndex {
    BQ_TA_DESCRIBE("MASSI", kVolatility, "Mass Index", kHL, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("fastperiod", 9), periodParam("slowperiod", 25, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return 2 * (intParam(p, 0) - 1) + intParam(p, 1) - 1; }
    MassIndex(const double* p, int64_t) : e1_(intParam(p, 0)), e2_(intParam(p, 0)), r_(intParam(p, 1)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD a, b;
        if (!e1_.push(ddOf(static_cast<i128>(in.at(BQ_TA_IN_HIGH)) - in.at(BQ_TA_IN_LOW)), a) || !e2_.push(a, b))
            return out.set(0, kNaN);
        if (!r_.push({b.hi == 0.0 ? DD(1.0) : a / b})) return out.set(0, kNaN);
        out.set(0, r_.sum(0).value());
    }
    // The two averages and their ratio in the recurrence lanes once seeded
    // (lanes.h, kMassRatio; the ratio's low parts in a buffer of the bars),
    // then the window's sum of the ratios bar by bar, as step().
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        MassIndex k(p, scale);
        std::vector<double> lo(static_cast<size_t>(n));
        int64_t from;
        const int64_t i = detail::recurrenceLanes(
            k, slots, outs, n, [&] { return k.e2_.ready(); },
            [&] {
                lanes::RecurrenceJob j = detail::chainsJob(lanes::Recurrence::kMassRatio, k.e1_, k.e2_);
                j.outs[1] = lo.data();
                return j;
            },
            &from);
        if (from >= 0) k.r_.pushValues(outs[0] + from, lo.data() + from, i - from, outs[0] + from);
        runSteps(k, slots, outs, i, n);
    }
    void resume(const DD* state, int64_t) {
        e1_.setValue(state[0]);
        e2_.setValue(state[1]);
    }
private:
    EmaDD e1_, e2_;
    DDWindowSums<1> r_;
};

// Rank (0 to 100 within the window's range) or percentile (share of the
// earlier values below) of an implied volatility series.
template <bool Percentile> struct IvRank {
    BQ_TA_DESCRIBE(Percentile ? "IVPCT" : "IVRANK", kOptions,
                   Percentile ? "Implied Volatility Percentile" : "Implied Volatility Rank", kReal0,
                   BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 252))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    IvRank(const double* p, int64_t) : n_(intParam(p, 0)), ring_(n_), hi_(n_), lo_(n_) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const double v = in.real(BQ_TA_IN_REAL0);
        // A missing value (NaN) leaves every window that holds it without a value.
        const bool missing = std::isnan(v);
        if (missing) lastMissing_ = t_;
        ring_.push(v);
        hi_.push(missing ? -std::numeric_limits<double>::infinity() : v);
        lo_.push(missing ? std::numeric_limits<double>::infinity() : v);
        ++t_;
        if (!ring_.full() || (lastMissing_ >= 0 && t_ - lastMissing_ <= n_)) return out.set(0, kNaN);
        if (Percentile) {
            int below = 0;
            for (int k = 1; k < n_; ++k) below += ring_.back(k) < v;
            return out.set(0, ratio(static_cast<i128>(below) * 100, n_ - 1 > 0 ? n_ - 1 : 1));
        }
        const DD range = DD(hi_.value()) - DD(lo_.value());
        out.set(0, range.hi == 0.0 ? 0.0 : ddDiv((DD(v) - DD(lo_.value())) * 100.0, range));
    }
private:
    int n_;
    Ring<double> ring_;
    Extreme<true, double> hi_;
    Extreme<false, double> lo_;
    int64_t t_ = 0, lastMissing_ = -1;
};

}  // namespace

BQ_TA_FUNCTION_LIST(volatilityFunctions, specOf<Natr>(), specOf<TRange>(), specOf<Bbw>(), specOf<Hv>(), specOf<Ulcer>(),
                    specOf<MassIndex>(), specOf<IvRank<false>>(), specOf<IvRank<true>>())

}  // namespace bq::ta
