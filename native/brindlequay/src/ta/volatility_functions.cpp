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
template <> constexpr int fastStreamOf<Ulcer> = fastStream::kUlcer;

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
