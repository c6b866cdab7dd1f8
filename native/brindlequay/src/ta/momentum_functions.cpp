// Oscillators and momentum: directional movement, stochastics, rates of
// change, price oscillators and the composite indices.
#include "ta/common.h"
#include "ta/exact_window_sums.h"
#include "ta/functions.h"
#include "ta/moments_batch.h"
#include "ta/momentum_kernels.h"
#include "ta/spec_of.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>


namespace bq::ta {

template <> constexpr int fastStreamOf<Directional<kAdx>> = fastStream::kAdx;
template <> constexpr int fastStreamOf<Directional<kAdxr>> = fastStream::kAdxr;
template <> constexpr int fastStreamOf<Directional<kPlusDi>> = fastStream::kPlusDi;
template <> constexpr int fastStreamOf<Directional<kMinusDi>> = fastStream::kMinusDi;
template <> constexpr int fastStreamOf<Directional<kDx>> = fastStream::kDx;
template <> constexpr int fastStreamOf<Crsi> = fastStream::kCrsi;
template <> constexpr int fastStreamOf<SqzMom> = fastStream::kSqzMom;
template <> constexpr int fastStreamOf<Coppock> = fastStream::kCoppock;
template <> constexpr int fastStreamOf<UltOsc> = fastStream::kUltOsc;
template <> constexpr int fastStreamOf<PercentB> = fastStream::kPercentB;
template <> constexpr int fastStreamOf<Smi> = fastStream::kSmi;

namespace {

constexpr const char* kMomentum = "Momentum Indicators";

// ---- Relative strength ------------------------------------------------------------

// Chande's momentum oscillator over Wilder-smoothed gains and losses.
struct Cmo {
    BQ_TA_DESCRIBE("CMO", kMomentum, "Chande Momentum Oscillator", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    Cmo(const double* p, int64_t) : gl_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD g, l;
        if (!gl_.push(in.at(BQ_TA_IN_CLOSE), g, l)) return out.set(0, kNaN);
        const DD t = g + l;
        out.set(0, t.hi == 0.0 ? 0.0 : ddDiv((g - l) * 100.0, t));
    }
    // The two totals in the recurrence lanes once seeded (lanes.h, kCmo).
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Cmo k(p, scale);
        const int64_t i = detail::recurrenceLanes(k, slots, outs, n, [&] { return k.gl_.seeded(); }, [&] {
            lanes::RecurrenceJob j{};
            j.kind = lanes::Recurrence::kCmo;
            j.keep = k.gl_.keep();
            j.coef = DD(1.0);
            j.state[0] = k.gl_.gain();
            j.state[1] = k.gl_.loss();
            return j;
        });
        runSteps(k, slots, outs, i, n);
    }
    void resume(const DD* state, int64_t close) { gl_.resume(state[0], state[1], close); }
private:
    GainLoss gl_;
};

// A stochastic over a double-double series: fast %K over n values and its average.
class StochOf {
public:
    StochOf(int n, int dType, int dPeriod) : hi_(n), lo_(n), d_(dType, dPeriod) {}
    // flat: the window is known to hold one value n times (its rounding may
    // differ), so %K takes the value of an empty range.
    bool push(DD x, bool flat, DD& k, DD& d) {
        DD num, range;
        bool zero;
        if (!place(x, flat, num, range, zero)) return false;
        k = zero ? DD(0.0) : num / range;
        return d_.push(k, d);
    }
    // push() in two parts, for a batch that takes %K's quotients side by
    // side: the window's extremes after x (false while it fills) and %K as
    // num / range, or 0 (zero); then the average of %K.
    bool place(DD x, bool flat, DD& num, DD& range, bool& zero) {
        hi_.push(x);
        lo_.push(x);
        if (!hi_.full()) return false;
        range = hi_.value() - lo_.value();
        zero = flat || range.hi == 0.0;
        if (!zero) num = (x - lo_.value()) * 100.0;
        return true;
    }
    bool average(DD k, DD& d) { return d_.push(k, d); }
    // The average itself where it is the simple one (null otherwise).
    SmaDD* simpleAverage() { return d_.sma(); }
    // The extremes as after pushes of the window's last values (at least n
    // of them, oldest first; a fresh deque after the window's n values
    // holds what the deque after every value holds), for a batch that took
    // the windows' extremes itself.
    void refill(const DD* last, int n) {
        hi_ = Extreme<true, DD>(n);
        lo_ = Extreme<false, DD>(n);
        for (int t = 0; t < n; ++t) {
            hi_.push(last[t]);
            lo_.push(last[t]);
        }
    }
private:
    Extreme<true, DD> hi_;
    Extreme<false, DD> lo_;
    AnyMa d_;
};

// A stochastic's simple %D over count %K values (kh, kl, double-double
// parts) a block at a time: the average's sums in sh, sl by pushBlock (the
// sums in locals through the block), then each sum's product by the
// reciprocal, as push(); %K and %D to k and d from the average's first
// value on, NaN before it.
void simpleAverageBlock(SmaDD& average, const double* kh, const double* kl, double* sh, double* sl, int count,
                        double* k, double* d) {
    std::copy(kh, kh + count, sh);
    std::copy(kl, kl + count, sl);
    const int ready = average.pushBlock(sh, sl, count);
    const DD inv = average.reciprocal();
    for (int b = 0; b < ready; ++b) k[b] = d[b] = kNaN;
    for (int b = ready; b < count; ++b) {
        k[b] = DD(kh[b], kl[b]).value();
        d[b] = (DD(sh[b], sl[b]) * inv).value();
    }
}

struct StochRsi {
    BQ_TA_DESCRIBE("STOCHRSI", kMomentum, "Stochastic Relative Strength Index", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("A fast stochastic of the RSI. A flat window (fastk_period - 1 unchanged closes, so one RSI "
               "value throughout) gives %K 0, as an empty range does; programs that keep rounding noise "
               "in the RSI give 0, 100 or anything between there.")
    BQ_TA_PARAMS(periodParam("timeperiod", 14), periodParam("fastk_period", 5, 1), periodParam("fastd_period", 3, 1),
                 maTypeParam("fastd_matype"))
    BQ_TA_OUTPUTS("fastk", "fastd")
    static int lookback(const double* p) {
        return intParam(p, 0) + intParam(p, 1) - 1 + maLookback(intParam(p, 3), intParam(p, 2));
    }
    StochRsi(const double* p, int64_t)
        : gl_(intParam(p, 0)), st_(intParam(p, 1), intParam(p, 3), intParam(p, 2)), window_(intParam(p, 1)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        hold(c);
        DD g, l, k, d;
        if (!gl_.push(c, g, l) || !st_.push(GainLoss::rsi(g, l), still_ >= window_ - 1, k, d)) return setNaN(out, 2);
        out.set(0, k.value());
        out.set(1, d.value());
    }
    // The totals and the RSI in the recurrence lanes once seeded (lanes.h,
    // kGainLossRsi, the RSI's parts written to the two outputs), then the
    // stochastic of the RSI bar by bar, as step().
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        StochRsi k(p, scale);
        int64_t from;
        DD first;  // the RSI of the bar the kernel seeded on, its stochastic's first value
        const int64_t i = detail::recurrenceLanes(
            k, slots, outs, n, [&] { return k.gl_.seeded(); },
            [&] {
                first = GainLoss::rsi(k.gl_.gain(), k.gl_.loss());
                lanes::RecurrenceJob j{};
                j.kind = lanes::Recurrence::kGainLossRsi;
                j.keep = k.gl_.keep();
                j.coef = DD(1.0);
                j.state[0] = k.gl_.gain();
                j.state[1] = k.gl_.loss();
                j.outs[1] = outs[1];
                return j;
            },
            &from);
        if (from >= 0) {
            // A block at a time: the windows' extremes, %K's terms and its
            // quotients side by side (lanes.h), then the average bar by bar.
            const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
            constexpr int kBlock = 256;
            alignas(64) double nh[kBlock], nl[kBlock], rh[kBlock], rl[kBlock], qh[kBlock], ql[kBlock];
            alignas(64) double flat[kBlock];
            signed char state[kBlock];  // -1: no %K yet, 0: %K 0, 1: the quotient
            alignas(64) double kh[kBlock], kl[kBlock], sh[kBlock], sl[kBlock];  // %K, its average's sums
            SmaDD* const sma = k.st_.simpleAverage();
            // From the first full window on (bar from - 1 is the first RSI),
            // the windows' extremes a block at a time, over the block's RSI
            // and the window's before it (carried), and place()'s terms from
            // them; the deques refilled at the end for the bars the lanes
            // leave.
            const int w = k.window_;
            const int64_t full = from + w - 2;
            // The extremes by doubling spans in lanes (about log2 w passes
            // over the block and its window) up to windows of kDoubling,
            // where that is faster; beyond, by WindowExtremes (its passes
            // do not grow with the window) over the values as pairs.
            constexpr int kDoubling = 256;
            const bool doubling = w <= kDoubling;
            // Doubling: xh[j], xl[j] the RSI of bar at - w + 1 + j (0 before
            // the first), the lanes' room for the extremes of spans after
            // them. Else rv[j] that RSI.
            const size_t span = static_cast<size_t>(w - 1 + kBlock);
            std::vector<double> room(doubling ? 6 * span : 0);
            std::vector<DD> rv(doubling ? 0 : span);
            double* const xh = doubling ? room.data() : nullptr;
            double* const xl = doubling ? xh + span : nullptr;
            for (int j = 0; j < w - 1; ++j) {
                const DD v = from - w + 1 + j == from - 1 ? first : DD(0.0);
                if (doubling) {
                    xh[j] = v.hi;
                    xl[j] = v.lo;
                } else {
                    rv[static_cast<size_t>(j)] = v;
                }
            }
            WindowExtremes<true, DD> hx;
            WindowExtremes<false, DD> lx;
            for (int64_t at = from; at < i; at += kBlock) {
                const int m = static_cast<int>(std::min<int64_t>(kBlock, i - at));
                if (doubling) {
                    std::copy(outs[0] + at, outs[0] + at + m, xh + w - 1);
                    std::copy(outs[1] + at, outs[1] + at + m, xl + w - 1);
                } else {
                    for (int t = 0; t < m; ++t) rv[static_cast<size_t>(w - 1 + t)] = DD(outs[0][at + t], outs[1][at + t]);
                }
                if (at >= full) {
                    for (int t = 0; t < m; ++t) {
                        k.hold(cs[at + t]);
                        flat[t] = k.still_ >= k.window_ - 1 ? 1.0 : 0.0;
                    }
                    if (doubling) {
                        lanes::runStochRsiTerms(xh, xl, w, flat, m, xl + span, xl + 2 * span, xl + 3 * span,
                                                xl + 4 * span, nh, nl, rh, rl, qh, ql, state);
                    } else {
                        hx.run(rv.data(), w - 1, m, w);
                        lx.run(rv.data(), w - 1, m, w);
                        for (int t = 0; t < m; ++t) {
                            const DD hv = rv[static_cast<size_t>(hx.at(t))], lv = rv[static_cast<size_t>(lx.at(t))];
                            nh[t] = hv.hi;
                            nl[t] = hv.lo;
                            rh[t] = lv.hi;
                            rl[t] = lv.lo;
                        }
                        lanes::runStochTerms(outs[0] + at, outs[1] + at, nh, nl, rh, rl, flat, m, qh, ql, state);
                    }
                } else {
                    for (int t = 0; t < m; ++t) {
                        const int64_t b = at + t;
                        k.hold(cs[b]);
                        DD num, range;
                        bool zero;
                        state[t] = k.st_.place(DD(outs[0][b], outs[1][b]), k.still_ >= k.window_ - 1, num, range, zero)
                                       ? (zero ? 0 : 1)
                                       : -1;
                        if (state[t] != 1) num = range = DD(1.0);
                        nh[t] = num.hi;
                        nl[t] = num.lo;
                        rh[t] = range.hi;
                        rl[t] = range.lo;
                    }
                    if (!lanes::runQuotientsDD(nh, nl, rh, rl, m, qh, ql))
                        for (int t = 0; t < m; ++t) {
                            const DD q = DD(nh[t], nl[t]) / DD(rh[t], rl[t]);
                            qh[t] = q.hi;
                            ql[t] = q.lo;
                        }
                }
                if (sma != nullptr) {
                    // The simple average's steps over the block's %K values
                    // (state -1 only before the first: those bars come
                    // first), its sums in locals, then each sum's product by
                    // the reciprocal, as push().
                    int t0 = 0;
                    while (t0 < m && state[t0] < 0) outs[0][at + t0] = outs[1][at + t0] = kNaN, ++t0;
                    for (int t = t0; t < m; ++t) {
                        const bool q = state[t] == 1;
                        kh[t] = q ? qh[t] : 0.0;
                        kl[t] = q ? ql[t] : 0.0;
                    }
                    simpleAverageBlock(*sma, kh + t0, kl + t0, sh + t0, sl + t0, m - t0, outs[0] + at + t0,
                                       outs[1] + at + t0);
                } else {
                    for (int t = 0; t < m; ++t) {
                        const int64_t b = at + t;
                        const DD kv = state[t] == 1 ? DD(qh[t], ql[t]) : DD(0.0);
                        DD dv;
                        if (state[t] < 0 || !k.st_.average(kv, dv)) {
                            outs[0][b] = outs[1][b] = kNaN;
                            continue;
                        }
                        outs[0][b] = kv.value();
                        outs[1][b] = dv.value();
                    }
                }
                if (doubling) {
                    if (at >= full && at + m == i && i < n) {
                        std::vector<DD> last(static_cast<size_t>(w));
                        for (int j = 0; j < w; ++j) last[static_cast<size_t>(j)] = DD(xh[m - 1 + j], xl[m - 1 + j]);
                        k.st_.refill(last.data(), w);
                    }
                    std::copy(xh + m, xh + m + (w - 1), xh);
                    std::copy(xl + m, xl + m + (w - 1), xl);
                } else {
                    if (at >= full && at + m == i && i < n) k.st_.refill(rv.data() + m - 1, w);
                    std::copy(rv.begin() + m, rv.begin() + m + (w - 1), rv.begin());
                }
            }
        }
        runSteps(k, slots, outs, i, n);
    }
    void resume(const DD* state, int64_t close) { gl_.resume(state[0], state[1], close); }
private:
    // Unchanged closes scale the smoothed gain and loss alike, so the RSI
    // stays the same value: after window - 1 of them the window is flat.
    void hold(int64_t c) {
        still_ = !first_ && c == prev_ ? std::min(still_ + 1, window_) : 0;
        first_ = false;
        prev_ = c;
    }
    GainLoss gl_;
    StochOf st_;
    int window_;
    int still_ = 0;
    bool first_ = true;
    int64_t prev_ = 0;
};

// Fast stochastic: %K over the high-low range and its average.
struct StochF {
    BQ_TA_DESCRIBE("STOCHF", kMomentum, "Stochastic Fast", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("An empty high-low range gives %K 0.")
    BQ_TA_PARAMS(periodParam("fastk_period", 5, 1), periodParam("fastd_period", 3, 1), maTypeParam("fastd_matype"))
    BQ_TA_OUTPUTS("fastk", "fastd")
    static int lookback(const double* p) { return intParam(p, 0) - 1 + maLookback(intParam(p, 2), intParam(p, 1)); }
    StochF(const double* p, int64_t) : hi_(intParam(p, 0)), lo_(intParam(p, 0)), d_(intParam(p, 2), intParam(p, 1)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        hi_.push(in.at(BQ_TA_IN_HIGH));
        lo_.push(in.at(BQ_TA_IN_LOW));
        if (!hi_.full()) return setNaN(out, 2);
        const int64_t ll = lo_.value();
        const i128 range = static_cast<i128>(hi_.value()) - ll, top = (static_cast<i128>(in.at(BQ_TA_IN_CLOSE)) - ll) * 100;
        // A whole numerator and range below 2^53 in magnitude (almost every
        // bar; a range below 0 only where some high lies below a low): the
        // operator's quotient of (top, +0) by (range, +0) by ddDivByWhole's
        // fewer steps, the same bits.
        const bool whole = exact53(range) && exact53(top);
        const DD k = range == 0 ? DD(0.0)
                     : whole    ? ddDivByWhole(static_cast<double>(static_cast<int64_t>(top)),
                                               static_cast<double>(static_cast<int64_t>(range)))
                                : ddOf(top) / ddOf(range);
        // The simple average (the default) stepped directly, not through the
        // variant's dispatch, so that its step inlines here.
        SmaDD* const sma = d_.sma();
        DD d;
        if (!(sma ? sma->push(k, d) : d_.push(k, d))) return setNaN(out, 2);
        out.set(0, k.value());
        out.set(1, d.value());
    }
    // The simple average (the default) in lanes (lanes.h) where the
    // processor has them; else the window extremes a block at a time
    // (WindowExtremes), %K as step() has it, and the simple average without
    // the variant's dispatch a bar.
    static void batch(const double* p, int64_t, const void* const* slots, double* const* outs, int64_t n) {
        const int m = intParam(p, 0), type = intParam(p, 2), period = intParam(p, 1);
        if (type == kSma && lanes::runStochFast(static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]),
                                                static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]),
                                                static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]), outs[0], outs[1],
                                                n, m, period))
            return;
        if (type == kSma) return batchWith(SmaDD(period), m, slots, outs, n);
        batchWith(AnyMa(type, period), m, slots, outs, n);
    }
private:
    template <class Ma> static void batchWith(Ma d, int m, const void* const* slots, double* const* outs, int64_t n) {
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        for (int64_t i = 0; i < std::min<int64_t>(n, m - 1); ++i) outs[0][i] = outs[1][i] = kNaN;
        WindowExtremes<true> hi;
        WindowExtremes<false> lo;
        constexpr int kBlock = 512;
        alignas(64) double num[kBlock], den[kBlock], qh[kBlock], ql[kBlock], kh[kBlock], kl[kBlock];
        bool whole[kBlock];
        for (int64_t at = m - 1; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            hi.run(hs, at, count, m);
            lo.run(ls, at, count, m);
            // %K: the quotients of whole numbers below 2^53 in lanes, the
            // rest (and an empty range) as step() has them.
            for (int b = 0; b < count; ++b) {
                const int64_t ll = ls[lo.at(b)];
                const i128 range = static_cast<i128>(hs[hi.at(b)]) - ll, top = (static_cast<i128>(cs[at + b]) - ll) * 100;
                whole[b] = range != 0 && exact53(range) && exact53(top);
                num[b] = whole[b] ? static_cast<double>(static_cast<int64_t>(top)) : 0.0;
                den[b] = whole[b] ? static_cast<double>(static_cast<int64_t>(range)) : 1.0;
                if (!whole[b]) {
                    const DD k = range == 0 ? DD(0.0) : ddOf(top) / ddOf(range);
                    kh[b] = k.hi;
                    kl[b] = k.lo;
                }
            }
            if (!lanes::runWholeQuotients(num, den, count, qh, ql)) {
                for (int b = 0; b < count; ++b) {
                    const DD q = DD(num[b]) / DD(den[b]);
                    qh[b] = q.hi;
                    ql[b] = q.lo;
                }
            }
            for (int b = 0; b < count; ++b) {
                if (whole[b]) continue;
                qh[b] = kh[b];
                ql[b] = kl[b];
            }
            if constexpr (std::is_same_v<Ma, SmaDD>) {
                // The simple average's sums over the block in locals
                // (pushBlock), then each sum's product by the reciprocal, as
                // push().
                simpleAverageBlock(d, qh, ql, kh, kl, count, outs[0] + at, outs[1] + at);
            } else {
                for (int b = 0; b < count; ++b) {
                    const int64_t i = at + b;
                    const DD k(qh[b], ql[b]);
                    DD v;
                    if (d.push(k, v)) {
                        outs[0][i] = k.value();
                        outs[1][i] = v.value();
                    } else {
                        outs[0][i] = outs[1][i] = kNaN;
                    }
                }
            }
        }
    }
    Extreme<true> hi_;
    Extreme<false> lo_;
    AnyMa d_;
};

// Williams' %R: -100 (highest - close) / (highest - lowest).
struct WillR {
    BQ_TA_DESCRIBE("WILLR", kMomentum, "Williams' %R", kHLC, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    WillR(const double* p, int64_t) : hi_(intParam(p, 0)), lo_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        hi_.push(in.at(BQ_TA_IN_HIGH));
        lo_.push(in.at(BQ_TA_IN_LOW));
        if (!hi_.full()) return out.set(0, kNaN);
        const i128 range = static_cast<i128>(hi_.value()) - lo_.value();
        out.set(0, range == 0 ? 0.0 : -signedRatio((static_cast<i128>(hi_.value()) - in.at(BQ_TA_IN_CLOSE)) * 100, range));
    }
    // The window extremes a block at a time (WindowExtremes), the quotient
    // in 64 bits where the bar's prices lie within 2^55 ticks (ratio's own
    // test of 53 bits then on int64): the same values as step().
    static void batch(const double* p, int64_t, const void* const* slots, double* const* outs, int64_t n) {
        const int m = intParam(p, 0);
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        double* out = outs[0];
        for (int64_t i = 0; i < std::min<int64_t>(n, m - 1); ++i) out[i] = kNaN;
        WindowExtremes<true> hi;
        WindowExtremes<false> lo;
        constexpr int kBlock = 2048;
        for (int64_t at = m - 1; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            hi.run(hs, at, count, m);
            lo.run(ls, at, count, m);
            for (int k = 0; k < count; ++k) {
                const int64_t i = at + k, hh = hs[hi.at(k)], ll = ls[lo.at(k)], c = cs[i];
                if (fits55(hh) && fits55(ll) && fits55(c)) {
                    const int64_t range = hh - ll, num = (hh - c) * 100;
                    if (range == 0) out[i] = 0.0;
                    else if (num < kExact53i && num > -kExact53i && range < kExact53i && range > -kExact53i)
                        out[i] = -(static_cast<double>(num) / static_cast<double>(range));
                    else out[i] = -signedRatio(num, range);
                } else {
                    const i128 range = static_cast<i128>(hh) - ll;
                    out[i] = range == 0 ? 0.0 : -signedRatio((static_cast<i128>(hh) - c) * 100, range);
                }
            }
        }
    }
private:
    static bool fits55(int64_t v) { return v < (int64_t{1} << 55) && v > -(int64_t{1} << 55); }
    Extreme<true> hi_;
    Extreme<false> lo_;
};

// Aroon: bars since the highest high and the lowest low of the last n+1 bars.
template <bool Osc> struct Aroon {
    BQ_TA_DESCRIBE(Osc ? "AROONOSC" : "AROON", kMomentum, Osc ? "Aroon Oscillator" : "Aroon", kHL, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    static constexpr std::array<const char*, Osc ? 1 : 2> kOutputs = [] {
        if constexpr (Osc) return std::array<const char*, 1>{{"real"}};
        else return std::array<const char*, 2>{{"aroondown", "aroonup"}};
    }();
    static int lookback(const double* p) { return intParam(p, 0); }
    Aroon(const double* p, int64_t) : n_(intParam(p, 0)), hi_(n_ + 1), lo_(n_ + 1) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        hi_.push(in.at(BQ_TA_IN_HIGH));
        lo_.push(in.at(BQ_TA_IN_LOW));
        if (!hi_.full()) return setNaN(out, Osc ? 1 : 2);
        const i128 up = n_ - hi_.age(), down = n_ - lo_.age();
        if (Osc) return out.set(0, ratio((up - down) * 100, n_));
        out.set(0, ratio(down * 100, n_));
        out.set(1, ratio(up * 100, n_));
    }
    // The extremes' positions a block at a time (WindowExtremes); the ages
    // and n are below 2^17, so ratio() is the one division.
    static void batch(const double* p, int64_t, const void* const* slots, double* const* outs, int64_t n) {
        const int m = intParam(p, 0);
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        for (int64_t i = 0; i < std::min<int64_t>(n, m); ++i)
            for (int k = 0; k < (Osc ? 1 : 2); ++k) outs[k][i] = kNaN;
        WindowExtremes<true> hi;
        WindowExtremes<false> lo;
        const double nd = static_cast<double>(m);
        constexpr int kBlock = 2048;
        for (int64_t at = m; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            hi.run(hs, at, count, m + 1);
            lo.run(ls, at, count, m + 1);
            for (int k = 0; k < count; ++k) {
                const int64_t i = at + k, up = m - (i - hi.at(k)), down = m - (i - lo.at(k));
                if (Osc) {
                    outs[0][i] = static_cast<double>((up - down) * 100) / nd;
                } else {
                    outs[0][i] = static_cast<double>(down * 100) / nd;
                    outs[1][i] = static_cast<double>(up * 100) / nd;
                }
            }
        }
    }
private:
    int n_;
    Extreme<true> hi_;
    Extreme<false> lo_;
};

// Money flow index over the typical price (h + l + c) and volume.
struct Mfi {
    BQ_TA_DESCRIBE("MFI", kMomentum, "Money Flow Index", kHLC | kVolume, BQ_TA_ROUNDED)
    BQ_TA_HELP("Exact in ticks: a typical price equal to the one before adds to neither flow (programs on "
               "floating-point prices may count it as a rise or a fall); no flow at all gives 0.")
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    Mfi(const double* p, int64_t) : pos_(intParam(p, 0)), neg_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 tp = static_cast<i128>(in.at(BQ_TA_IN_HIGH)) + in.at(BQ_TA_IN_LOW) + in.at(BQ_TA_IN_CLOSE);
        const bool first = first_;
        first_ = false;
        const i128 prev = prev_;
        prev_ = tp;
        if (first) return out.set(0, kNaN);
        const int64_t v = in.at(BQ_TA_IN_VOLUME);
        pos_.push(tp > prev ? tp : 0, v);
        if (!neg_.push(tp < prev ? tp : 0, v)) return out.set(0, kNaN);
        if (pos_.exact() && neg_.exact()) {
            const i128 total = pos_.sum() + neg_.sum();
            return out.set(0, total == 0 ? 0.0 : ratio(pos_.sum() * 100, total));
        }
        const DD p = pos_.approx(), total = p + neg_.approx();
        out.set(0, total.hi == 0.0 ? 0.0 : ddDiv(p * 100.0, total));
    }
    // Prices within +-2^40 ticks and volumes below 2^21 make every flow an
    // int64 product (below 2^63), summed exactly in 128 bits, the leaving
    // flow computed again from its bars; the kernel takes over at the first
    // wider bar, its state replayed from the window's bars.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Mfi k(p, scale);
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const auto* vs = static_cast<const int64_t*>(slots[BQ_TA_IN_VOLUME]);
        double* o = outs[0];
        const int64_t w = intParam(p, 0);
        constexpr int64_t kPrice = int64_t{1} << 40, kVolume = int64_t{1} << 21;
        const auto fits = [&](int64_t i) {
            return hs[i] < kPrice && hs[i] > -kPrice && ls[i] < kPrice && ls[i] > -kPrice && cs[i] < kPrice &&
                   cs[i] > -kPrice && vs[i] >= 0 && vs[i] < kVolume;
        };
        const auto typical = [&](int64_t i) { return hs[i] + ls[i] + cs[i]; };
        // The signed flow of bar i >= 1: + rising, - falling, 0 unchanged;
        // masks instead of branches (the direction of a walk is a coin's).
        const auto flow = [&](int64_t i, int64_t& up, int64_t& down) {
            const int64_t t = typical(i), before = typical(i - 1), f = t * vs[i];
            up = f & -static_cast<int64_t>(t > before);
            down = f & -static_cast<int64_t>(t < before);
        };
        int64_t i = 0;
        if (n > 0 && fits(0)) {
            o[0] = kNaN;
            i = 1;
            i128 up = 0, down = 0;
            for (; i < n && i < w; ++i) {
                if (!fits(i)) break;
                int64_t u, d;
                flow(i, u, d);
                up += u;
                down += d;
                o[i] = kNaN;
            }
            if (i == w)
                for (; i < n; ++i) {
                    if (!fits(i)) break;
                    int64_t u, d;
                    flow(i, u, d);
                    up += u;
                    down += d;
                    const i128 total = up + down;
                    o[i] = total == 0 ? 0.0 : ratio(up * 100, total);
                    flow(i + 1 - w, u, d);
                    up -= u;
                    down -= d;
                }
            if (i == n) return;
            replaySteps(k, slots, std::max<int64_t>(0, i - w - 1), i);
        }
        runSteps(k, slots, outs, i, n);
    }
private:
    FlowSum pos_, neg_;
    bool first_ = true;
    i128 prev_ = 0;
};

// Intraday momentum index: the share of the window's rising candle bodies in
// all its bodies, in percent; 0 for a window without bodies.
struct Imi {
    BQ_TA_DESCRIBE("IMI", kMomentum, "Intraday Momentum Index", bit(BQ_TA_IN_OPEN) | kClose, BQ_TA_ROUNDED)
    BQ_TA_HELP("A window without candle bodies gives 0 (other programs leave it without a value).")
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Imi(const double* p, int64_t) : up_(intParam(p, 0)), down_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 body = static_cast<i128>(in.at(BQ_TA_IN_CLOSE)) - in.at(BQ_TA_IN_OPEN);
        up_.push(body > 0 ? body : 0);
        if (!down_.push(body < 0 ? -body : 0)) return out.set(0, kNaN);
        const i128 total = up_.sum() + down_.sum();
        out.set(0, total == 0 ? 0.0 : ratio(up_.sum() * 100, total));
    }
private:
    WindowSum<i128> up_, down_;
};

// Commodity channel index: (T - mean T) / (0.015 mean |T - mean T|) over the
// typical prices T, an exact rational: n (n T - S) 200 / (3 sum |n T_i - S|).
struct Cci {
    BQ_TA_DESCRIBE("CCI", kMomentum, "Commodity Channel Index", kHLC, BQ_TA_ROUNDED)
    BQ_TA_HELP("Exact in ticks: a window of equal typical prices gives 0 (rounding noise gives other "
               "programs values such as +-66.7 there).")
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Cci(const double* p, int64_t) : n_(intParam(p, 0)), w_(n_) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 t = static_cast<i128>(in.at(BQ_TA_IN_HIGH)) + in.at(BQ_TA_IN_LOW) + in.at(BQ_TA_IN_CLOSE);
        if (!w_.push(t)) return out.set(0, kNaN);
        const i128 s = w_.sum();
        const i128 dev = w_.absDeviations();
        if (dev == 0) return out.set(0, 0.0);
        const i128 num = (t * n_ - s) * n_;
        out.set(0, value(num, dev));
    }
    // Prices within +-2^38 ticks (typical sums within 2^40) and windows up
    // to the scan's keep the window's n T in an int64 ring and its sum and
    // deviations in int64 (below 2^59); the kernel takes over at the first
    // wider bar, its state replayed from the window's bars. Longer windows
    // take the kernel's window throughout.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Cci k(p, scale);
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        double* o = outs[0];
        const int w = k.n_;
        int64_t i = 0;
        // The quotients a block at a time, in lanes while every numerator
        // and deviation is a whole double; a wider one's at once (and -1
        // in the block).
        constexpr int kBlock = 256;
        alignas(64) double nb[kBlock], db[kBlock];
        int filled = 0;
        int64_t at = 0;
        bool whole = true;
        const auto flush = [&] {
            if (!(whole && lanes::runChannelIndex(nb, db, o + at, filled)))
                for (int b = 0; b < filled; ++b)
                    if (db[b] >= 0.0)
                        o[at + b] = db[b] == 0.0 ? 0.0
                                                 : value(static_cast<int64_t>(nb[b]), static_cast<int64_t>(db[b]));
            filled = 0;
            whole = true;
        };
        const auto take = [&](i128 num, i128 dev) {
            if (filled == 0) at = i;
            if (dev >= kExact53i || num >= kExact53i || num <= -kExact53i) {
                whole = false;
                o[i] = value(num, dev);
                db[filled] = -1.0;
            } else {
                nb[filled] = static_cast<double>(num);
                db[filled] = static_cast<double>(dev);
            }
            if (++filled == kBlock) flush();
        };
        if (w > kScanTo) {
            // The kernel's window (its ordered sums), the quotients as above.
            for (; i < n; ++i) {
                const i128 t = static_cast<i128>(hs[i]) + ls[i] + cs[i];
                if (!k.w_.push(t)) {
                    o[i] = kNaN;
                    continue;
                }
                const i128 s = k.w_.sum();
                take((t * w - s) * w, k.w_.absDeviations());
            }
            if (filled > 0) flush();
            return;
        }
        {
            constexpr int64_t kPrice = int64_t{1} << 38;
            const auto fits = [&](int64_t b) {
                return hs[b] < kPrice && hs[b] > -kPrice && ls[b] < kPrice && ls[b] > -kPrice && cs[b] < kPrice &&
                       cs[b] > -kPrice;
            };
            std::vector<int64_t> ring(static_cast<size_t>(w)), ts(static_cast<size_t>(w));  // n T and T
            int64_t s = 0;
            int pos = 0;
            for (; i < n; ++i) {
                if (!fits(i)) break;
                const int64_t t = hs[i] + ls[i] + cs[i];
                if (i >= w) s -= ts[static_cast<size_t>(pos)];
                ring[static_cast<size_t>(pos)] = t * w;
                ts[static_cast<size_t>(pos)] = t;
                if (++pos == w) pos = 0;
                s += t;
                if (i < w - 1) {
                    o[i] = kNaN;
                    continue;
                }
                int64_t dev = 0;
                for (int j = 0; j < w; ++j) {
                    const int64_t d = ring[static_cast<size_t>(j)] - s;
                    dev += d < 0 ? -d : d;
                }
                take((t * w - s) * w, dev);
            }
            if (filled > 0) flush();
            if (i == n) return;
            replaySteps(k, slots, std::max<int64_t>(0, i - w), i);
        }
        runSteps(k, slots, outs, i, n);
    }
private:
    // The batch's own 64-bit scan is the faster up to here (the kernel's
    // window orders from DeviationWindow::kOrderedFrom on).
    static constexpr int kScanTo = 384;
    static double value(i128 num, i128 dev) { return (ddOf(num) * 200.0 / (ddOf(dev) * 3.0)).value(); }
    int n_;
    DeviationWindow w_;
};

// ---- Rates of change ----------------------------------------------------------------

enum RocKind { kMom, kRoc, kRocp, kRocr, kRocr100 };

template <int Kind> struct RateOfChange {
    static constexpr const char* names[] = {"MOM", "ROC", "ROCP", "ROCR", "ROCR100"};
    static constexpr const char* labels[] = {"Momentum", "Rate of change : ((price/prevPrice)-1)*100",
                                             "Rate of change Percentage: (price-prevPrice)/prevPrice",
                                             "Rate of change ratio: (price/prevPrice)",
                                             "Rate of change ratio 100 scale: (price/prevPrice)*100"};
    BQ_TA_DESCRIBE(names[Kind], kMomentum, labels[Kind], kClose, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 10, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    RateOfChange(const double* p, int64_t scale) : ring_(intParam(p, 0) + 1), scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 c = in.at(BQ_TA_IN_CLOSE);
        ring_.push(in.at(BQ_TA_IN_CLOSE));
        if (!ring_.full()) return out.set(0, kNaN);
        i128 p = ring_.back(ring_.size() - 1);
        if (Kind == kMom) return out.set(0, ratio(c - p, scale_));
        if (p == 0) return out.set(0, 0.0);
        i128 num = Kind == kRoc ? (c - p) * 100 : Kind == kRocp ? c - p : Kind == kRocr ? c : c * 100;
        if (p < 0) {
            p = -p;
            num = -num;
        }
        out.set(0, ratio(num, p));
    }
private:
    Ring<int64_t> ring_;
    i128 scale_;
};

// ---- Price oscillators -----------------------------------------------------------------

// Two simple averages of the closes from their whole window sums, for the
// simple-average forms of APO, PPO and MACDEXT: SmaDD's double-double sum of
// closes below 2^40 over a window of up to 8192 is the whole sum (below
// 2^53, every step exact), so the averages are DD(sum) times 1/n as SmaDD's.
// The sums of a block of bars go to the quotient lanes (runSimpleOsc).
struct SimpleSums {
    static constexpr int kBlock = 512;
    static constexpr int kMaxPeriod = 8192;
    // Whether every close lies within 2^40 ticks (and the lanes run).
    static bool applies(const int64_t* c, int64_t n, int nf, int ns) { return usable(nf, ns) && small(c, n); }
    static bool usable(int nf, int ns) { return std::max(nf, ns) <= kMaxPeriod && lanes::available(); }
    // Whether the n closes from c lie within 2^40 ticks: |c| < 2^40 exactly
    // where c + (2^40 - 1) and (2^40 - 1) - c both lie in [0, 2^63)
    // (wrapping: any other c sets the top bit of one), one OR over the
    // closes (in vectors).
    static bool small(const int64_t* c, int64_t n) {
        constexpr uint64_t kEdge = (uint64_t{1} << 40) - 1;
        uint64_t out = 0;
        for (int64_t i = 0; i < n; ++i) {
            const auto x = static_cast<uint64_t>(c[i]);
            out |= (x + kEdge) | (kEdge - x);
        }
        return (out >> 63) == 0;
    }
    SimpleSums(const int64_t* c, int nf, int ns) : c_(c), nf_(nf), ns_(ns) {}
    // The first bar both windows fill.
    int64_t first() const { return std::max(nf_, ns_) - 1; }
    // The sums of bars [at, at + count), at >= first(), in bar order from the first.
    void fill(int64_t at, int count) {
        int k = 0;
        if (at == first() && count > 0) {
            for (int64_t j = at + 1 - nf_; j <= at; ++j) sf_ += c_[j];
            for (int64_t j = at + 1 - ns_; j <= at; ++j) ss_ += c_[j];
            f[0] = static_cast<double>(sf_);
            s[0] = static_cast<double>(ss_);
            k = 1;
        }
        int64_t sf = sf_, ss = ss_;
        const int64_t* const x = c_ + at;
        for (; k < count; ++k) {
            sf += x[k] - x[k - nf_];
            ss += x[k] - x[k - ns_];
            f[k] = static_cast<double>(sf);
            s[k] = static_cast<double>(ss);
        }
        sf_ = sf;
        ss_ = ss;
    }
    lanes::SimpleOscJob job(int64_t scale, lanes::SimpleOscJob::Mode mode) const {
        return {DD(1.0) / static_cast<double>(nf_), DD(1.0) / static_cast<double>(ns_), static_cast<double>(scale), mode};
    }
    double f[kBlock], s[kBlock];
private:
    const int64_t* c_;
    int nf_, ns_;
    int64_t sf_ = 0, ss_ = 0;
};

// Fast average less slow average (APO), or that as a percentage of the slow one (PPO).
template <bool Percent> struct PriceOsc {
    BQ_TA_DESCRIBE(Percent ? "PPO" : "APO", kMomentum,
                   Percent ? "Percentage Price Oscillator" : "Absolute Price Oscillator", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("The average of fastperiod less the average of slowperiod, as given: with fastperiod above "
               "slowperiod the value has the opposite sign of programs that swap the two periods.")
    BQ_TA_PARAMS(periodParam("fastperiod", 12), periodParam("slowperiod", 26), maTypeParam("matype"))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) {
        return std::max(maLookback(intParam(p, 2), intParam(p, 0)), maLookback(intParam(p, 2), intParam(p, 1)));
    }
    PriceOsc(const double* p, int64_t scale)
        : fast_(intParam(p, 2), intParam(p, 0)), slow_(intParam(p, 2), intParam(p, 1)), scale_(double(scale)),
          nf_(intParam(p, 0)), ns_(intParam(p, 1)),
          whole_(intParam(p, 2) == kSma && std::max(nf_, ns_) <= SimpleSums::kMaxPeriod),
          closes_(whole_ ? std::max(nf_, ns_) : 1), invF_(DD(1.0) / static_cast<double>(nf_)),
          invS_(DD(1.0) / static_cast<double>(ns_)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        if (whole_) {
            if (c < kSmall && c > -kSmall) return stepWhole(c, out);
            leaveWhole();
        }
        const DD x = ddOf(c);
        DD f, s;
        const bool a = fast_.push(x, f);
        if (!slow_.push(x, s) || !a) return out.set(0, kNaN);
        if (!Percent) return out.set(0, toPrice(f - s, scale_));
        out.set(0, s.hi == 0.0 ? 0.0 : ddDiv((f - s) * 100.0, s));
    }
    // Simple averages: from the whole window sums, the quotients in lanes.
    static bool batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        if (intParam(p, 2) != kSma || !SimpleSums::applies(c, n, intParam(p, 0), intParam(p, 1))) return false;
        SimpleSums sums(c, intParam(p, 0), intParam(p, 1));
        double* o = outs[0];
        const int64_t first = std::min(sums.first(), n);
        for (int64_t i = 0; i < first; ++i) o[i] = kNaN;
        const auto job = sums.job(scale, Percent ? lanes::SimpleOscJob::kPercent : lanes::SimpleOscJob::kAbsolute);
        for (int64_t at = first; at < n; at += SimpleSums::kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(SimpleSums::kBlock, n - at));
            sums.fill(at, count);
            lanes::runSimpleOsc(job, sums.f, sums.s, o + at, nullptr, count);
        }
        return true;
    }
private:
    static constexpr int64_t kSmall = int64_t{1} << 40;
    // Simple averages of closes within 2^40 ticks: the windows' whole sums
    // (SimpleSums), the same averages as SmaDD's and the same quotients.
    template <class Out> void stepWhole(int64_t c, const Out& out) {
        const int have = closes_.count();
        sf_ += have < nf_ ? c : c - closes_.back(nf_ - 1);
        ss_ += have < ns_ ? c : c - closes_.back(ns_ - 1);
        closes_.push(c);
        if (!closes_.full()) return out.set(0, kNaN);
        const DD f = DD(static_cast<double>(sf_)) * invF_, s = DD(static_cast<double>(ss_)) * invS_;
        if (!Percent) return out.set(0, toPrice(f - s, scale_));
        out.set(0, s.hi == 0.0 ? 0.0 : ddDiv((f - s) * 100.0, s));
    }
    // A close beyond 2^40 ticks: the averages take the closes so far (their
    // windows' worth, oldest first) and go on from them for good.
    void leaveWhole() {
        whole_ = false;
        DD unused;
        for (int k = closes_.count() - 1; k >= 0; --k) {
            const DD x = ddOf(closes_.back(k));
            fast_.push(x, unused);
            slow_.push(x, unused);
        }
    }
    AnyMa fast_, slow_;
    double scale_;
    int nf_, ns_;
    bool whole_;
    Ring<int64_t> closes_;
    DD invF_, invS_;
    int64_t sf_ = 0, ss_ = 0;
};

// MACD with a chosen average for each line.
struct MacdExt {
    BQ_TA_DESCRIBE("MACDEXT", kMomentum, "MACD with controllable MA type", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("The average with the shorter start-up begins later, so that both averages give their first "
               "value on the same bar; with exponential averages it equals MACD. The line is the average of "
               "fastperiod less that of slowperiod, as given: with fastperiod above slowperiod its sign is the "
               "opposite of programs that swap the two periods (MACD itself takes the shorter as the fast one).")
    BQ_TA_PARAMS(periodParam("fastperiod", 12), maTypeParam("fastmatype"), periodParam("slowperiod", 26),
                 maTypeParam("slowmatype"), periodParam("signalperiod", 9, 1), maTypeParam("signalmatype"))
    BQ_TA_OUTPUTS("macd", "macdsignal", "macdhist")
    static int lookback(const double* p) {
        return std::max(maLookback(intParam(p, 1), intParam(p, 0)), maLookback(intParam(p, 3), intParam(p, 2))) +
               maLookback(intParam(p, 5), intParam(p, 4));
    }
    // The average with the shorter lookback starts later, so that both give
    // their first value on the same bar, from the same closes (as MACD does).
    MacdExt(const double* p, int64_t scale)
        : fast_(intParam(p, 1), intParam(p, 0)), slow_(intParam(p, 3), intParam(p, 2)),
          signal_(intParam(p, 5), intParam(p, 4)), scale_(double(scale)),
          skipFast_(std::max(0, maLookback(intParam(p, 3), intParam(p, 2)) - maLookback(intParam(p, 1), intParam(p, 0)))),
          skipSlow_(std::max(0, maLookback(intParam(p, 1), intParam(p, 0)) - maLookback(intParam(p, 3), intParam(p, 2)))),
          exact_(intParam(p, 5) == kSma), lines_(exact_ ? intParam(p, 4) : 1),
          den_(static_cast<i128>(scale) * intParam(p, 4)) {}
    // With exponential averages for all three and the fast period no longer
    // than the slow one, MACDEXT is MACD (the same averages, the same skip of
    // slow - fast closes, the same outputs): MACD's lanes. False where they
    // do not apply.
    static bool batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        if (intParam(p, 1) == kSma && intParam(p, 3) == kSma && intParam(p, 5) == kSma)
            return simpleBatch(p, scale, slots, outs, n);
        if (intParam(p, 1) != kEma || intParam(p, 3) != kEma || intParam(p, 5) != kEma || intParam(p, 0) > intParam(p, 2))
            return false;
        const double periods[3] = {p[0], p[2], p[4]};
        Macd k(periods, scale);
        return Macd::batchFrom(k, slots, outs, n);
    }
    // Simple averages for all three: the line from the whole window sums in
    // lanes (SimpleSums), its price in lanes; the signal's window sums S as
    // exact sums (ExactWindowSums over the line's parts), the signal S / (w
    // scale) and the histogram (w m - S) / (w scale) in lanes
    // (runMacdSignals) or as the kernel takes them. Closes within 2^40 ticks
    // make |m| < 2^41, so every window's sum lies within 2^58 (w <= 10^5 <
    // 2^17): three limbs hold it. Each block's closes are tested as it comes
    // (the closes before the first block with it); from a block with a close
    // beyond on, the kernel, its state from the bars before the block that
    // its windows hold (those of the lines' averages and of the signal: a
    // state of exact sums and windows, whatever came before).
    static bool simpleBatch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        if (!SimpleSums::usable(intParam(p, 0), intParam(p, 2))) return false;
        constexpr int kBlock = SimpleSums::kBlock;
        SimpleSums sums(c, intParam(p, 0), intParam(p, 2));
        const int w = intParam(p, 4);
        ExactWindowSums windows(w, kBlock);
        const i128 den = static_cast<i128>(scale) * w;
        const int64_t first = std::min(sums.first(), n);
        for (int64_t i = 0; i < first; ++i) outs[0][i] = outs[1][i] = outs[2][i] = kNaN;
        const auto job = sums.job(scale, lanes::SimpleOscJob::kLine);
        alignas(32) double mh[kBlock], ml[kBlock];
        alignas(32) uint64_t sl[3][kBlock];
        const uint64_t *s0 = sl[0], *s1 = sl[1], *s2 = sl[2];
        if (!SimpleSums::small(c, first)) return false;
        for (int64_t at = first; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            if (!SimpleSums::small(c + at, count)) {
                MacdExt k(p, scale);
                replaySteps(k, slots, std::max<int64_t>(0, at - first - (w - 1)), at);
                runSteps(k, slots, outs, at, n);
                return true;
            }
            sums.fill(at, count);
            lanes::runSimpleOsc(job, sums.f, sums.s, mh, ml, count);
            const int64_t term = at - first;  // the line's first value is bar first's
            // Every |m| < 2^41.
            ExactWindowSums::parts(mh, ml, count, windows.column(0, term), windows.column(1, term), windows.column(2, term));
            const int from = static_cast<int>(std::clamp<int64_t>(w - 1 - term, 0, count));
            for (int k = 0; k < from; ++k) outs[0][at + k] = outs[1][at + k] = outs[2][at + k] = kNaN;
            windows.block(term, count, sl);
            const int ready = count - from;
            double* const o[3] = {outs[0] + at + from, outs[1] + at + from, outs[2] + at + from};
            const double* const lh = mh + from;
            const double* const ll = ml + from;
            if (!lanes::runPrices(lh, ll, ready, static_cast<double>(scale), o[0]))
                for (int k = 0; k < ready; ++k) o[0][k] = toPrice(DD(lh[k], ll[k]), static_cast<double>(scale));
            if (den < kExact53i && lanes::runMacdSignals(s0 + from, s1 + from, s2 + from, lh, ll, ready,
                                                         static_cast<uint64_t>(w), static_cast<uint64_t>(den), o[1], o[2]))
                continue;
            for (int k = 0; k < ready; ++k) {
                const ExactSum sum = ExactWindowSums::sumOf(s0[from + k], s1[from + k], s2[from + k]);
                o[1][k] = sum.quotientBy(den);
                o[2][k] = histogramOf(DD(lh[k], ll[k]), w, sum).quotientBy(den);
            }
        }
        return true;
    }
    template <class In, class Out> void step(const In& in, const Out& out) {
        const DD x = ddOf(in.at(BQ_TA_IN_CLOSE));
        DD f, s, sig;
        bool a = false, b = false;
        if (skipFast_ > 0) --skipFast_;
        else a = fast_.push(x, f);
        if (skipSlow_ > 0) --skipSlow_;
        else b = slow_.push(x, s);
        if (!a || !b) return setNaN(out, 3);
        const DD m = f - s;
        if (exact_) return pushExact(m, out);
        if (!signal_.push(m, sig)) return setNaN(out, 3);
        out.set(0, toPrice(m, scale_));
        out.set(1, toPrice(sig, scale_));
        out.set(2, toPrice(m - sig, scale_));
    }
private:
    // A simple signal: the exact sum S of the window's w lines (ExactSum, as
    // it places them on its grid; the leaving line taken out by its
    // negation, exactly), the signal S / (w scale) and the histogram (w m -
    // S) / (w scale), each rounded once.
    template <class Out> BQ_DD_INLINE void pushExact(DD m, const Out& out) {
        if (lines_.full()) sum_.add(-lines_.back(lines_.size() - 1));
        lines_.push(m);
        sum_.add(m);
        if (!lines_.full()) return setNaN(out, 3);
        out.set(0, toPrice(m, scale_));
        out.set(1, sum_.quotientBy(den_));
        out.set(2, histogramOf(m, lines_.size(), sum_).quotientBy(den_));
    }
    // The histogram's numerator w m - S, m as addTimes places it.
    static ExactSum histogramOf(DD m, int w, const ExactSum& sum) {
        ExactSum h;
        h.addTimes(m, static_cast<uint64_t>(w));
        h.subtract(sum);
        return h;
    }
    AnyMa fast_, slow_, signal_;
    double scale_;
    int skipFast_, skipSlow_;
    bool exact_;
    Ring<DD> lines_;
    ExactSum sum_;
    i128 den_;
};

// MACD with the fast and slow periods fixed at 12 and 26.
struct MacdFix {
    BQ_TA_DESCRIBE("MACDFIX", kMomentum, "Moving Average Convergence/Divergence Fix 12/26", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("The fast and slow averages use the fixed gains 0.15 and 0.075 (not 2/13 and 2/27).")
    BQ_TA_PARAMS(periodParam("signalperiod", 9, 1))
    BQ_TA_OUTPUTS("macd", "macdsignal", "macdhist")
    struct Fixed {
        double v[3];
        explicit Fixed(const double* p) : v{12.0, 26.0, p[0]} {}
    };
    static int lookback(const double* p) { return Macd::lookback(Fixed(p).v); }
    MacdFix(const double* p, int64_t scale) : macd_(Fixed(p).v, scale, DD(3.0) / 20.0, DD(3.0) / 40.0) {}
    template <class In, class Out> void step(const In& in, const Out& out) { macd_.step(in, out); }
    // MACD's lanes with the fixed gains; false where they do not apply.
    static bool batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        MacdFix k(p, scale);
        return Macd::batchFrom(k.macd_, slots, outs, n);
    }
private:
    Macd macd_;
};


// True strength index: double-smoothed momentum over double-smoothed |momentum|.
struct Tsi {
    BQ_TA_DESCRIBE("TSI", kMomentum, "True Strength Index", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("slowperiod", 25, 1), periodParam("fastperiod", 13, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) + intParam(p, 1) - 1; }
    Tsi(const double* p, int64_t)
        : m1_(intParam(p, 0)), m2_(intParam(p, 1)), a1_(intParam(p, 0)), a2_(intParam(p, 1)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        const bool first = first_;
        first_ = false;
        const i128 m = static_cast<i128>(c) - prev_;
        prev_ = c;
        if (first) return out.set(0, kNaN);
        DD x1, x2, y1, y2;
        const bool a = m1_.push(ddOf(m), x1) && m2_.push(x1, x2);
        if (!(a1_.push(ddOf(absI128(m)), y1) && a2_.push(y1, y2)) || !a) return out.set(0, kNaN);
        out.set(0, y2.hi == 0.0 ? 0.0 : ddDiv(x2 * 100.0, y2));
    }
    // The four averages in the recurrence lanes once seeded (lanes.h, kTsi).
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Tsi k(p, scale);
        const int64_t i = detail::recurrenceLanes(k, slots, outs, n, [&] { return k.m2_.ready() && k.a2_.ready(); }, [&] {
            return detail::chainsJob(lanes::Recurrence::kTsi, k.m1_, k.m2_, k.a1_, k.a2_);
        });
        runSteps(k, slots, outs, i, n);
    }
    void resume(const DD* state, int64_t close) {
        m1_.setValue(state[0]);
        m2_.setValue(state[1]);
        a1_.setValue(state[2]);
        a2_.setValue(state[3]);
        prev_ = close;
    }
private:
    EmaDD m1_, m2_, a1_, a2_;
    bool first_ = true;
    int64_t prev_ = 0;
};

// Detrended price oscillator: the close less the SMA of n/2 + 1 bars ago.
struct Dpo {
    BQ_TA_DESCRIBE("DPO", kMomentum, "Detrended Price Oscillator", kClose, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 20))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1 + intParam(p, 0) / 2 + 1; }
    Dpo(const double* p, int64_t scale) : n_(intParam(p, 0)), w_(n_), sums_(n_ / 2 + 2), scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        if (!w_.push(c)) return out.set(0, kNaN);
        sums_.push(w_.sum());
        if (!sums_.full()) return out.set(0, kNaN);
        out.set(0, ratio(static_cast<i128>(c) * n_ - sums_.back(sums_.size() - 1), scale_ * n_));
    }
private:
    int n_;
    WindowSum<i128> w_;
    Ring<i128> sums_;
    i128 scale_;
};

// Awesome oscillator SMA(5) - SMA(34) of the median price, and the accelerator
// oscillator AO - SMA(AO, 5); both exact rationals over a common denominator.
template <bool Accel> struct Awesome {
    BQ_TA_DESCRIBE(Accel ? "AC" : "AO", kMomentum, Accel ? "Accelerator Oscillator" : "Awesome Oscillator", kHL,
                   BQ_TA_ROUNDED)
    static constexpr std::array<ParamSpec, 3> kParams{
        {periodParam("fastperiod", 5, 1), periodParam("slowperiod", 34, 1), periodParam("signalperiod", 5, 1)}};
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) {
        return std::max(intParam(p, 0), intParam(p, 1)) - 1 + (Accel ? intParam(p, 2) - 1 : 0);
    }
    Awesome(const double* p, int64_t scale)
        : f_(intParam(p, 0)), s_(intParam(p, 1)), fast_(f_), slow_(s_), sig_(intParam(p, 2)), scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 m = static_cast<i128>(in.at(BQ_TA_IN_HIGH)) + in.at(BQ_TA_IN_LOW);
        const bool a = fast_.push(m);
        if (!slow_.push(m) || !a) return out.set(0, kNaN);
        const i128 ao = fast_.sum() * s_ - slow_.sum() * f_;  // over 2 f s scale
        const i128 den = scale_ * 2 * f_ * s_;
        if (!Accel) return out.set(0, ratio(ao, den));
        if (!sig_.push(ao)) return out.set(0, kNaN);
        const int g = sig_.ring().size();
        out.set(0, ratio(ao * g - sig_.sum(), den * g));
    }
private:
    int f_, s_;
    WindowSum<i128> fast_, slow_, sig_;
    i128 scale_;
};

// Balance of power: (close - open) / (high - low).
struct Bop {
    BQ_TA_DESCRIBE("BOP", kMomentum, "Balance Of Power", kOHLC, BQ_TA_ROUNDED)
    BQ_TA_NO_PARAMS
    BQ_TA_OUTPUTS("real")
    static int lookback(const double*) { return 0; }
    Bop(const double*, int64_t) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 range = static_cast<i128>(in.at(BQ_TA_IN_HIGH)) - in.at(BQ_TA_IN_LOW);
        const i128 body = static_cast<i128>(in.at(BQ_TA_IN_CLOSE)) - in.at(BQ_TA_IN_OPEN);
        out.set(0, range <= 0 ? 0.0 : ratio(body, range));
    }
};

// Vortex indicator: sums of |high - previous low| and |low - previous high|
// over the sum of true ranges.
struct Vortex {
    BQ_TA_DESCRIBE("VORTEX", kMomentum, "Vortex Indicator", kHLC, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("plusvi", "minusvi")
    static int lookback(const double* p) { return intParam(p, 0); }
    Vortex(const double* p, int64_t) : plus_(intParam(p, 0)), minus_(intParam(p, 0)), tr_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t h = in.at(BQ_TA_IN_HIGH), l = in.at(BQ_TA_IN_LOW), c = in.at(BQ_TA_IN_CLOSE);
        const bool first = first_;
        first_ = false;
        const int64_t ph = ph_, pl = pl_, pc = pc_;
        ph_ = h;
        pl_ = l;
        pc_ = c;
        if (first) return setNaN(out, 2);
        plus_.push(absI128(static_cast<i128>(h) - pl));
        minus_.push(absI128(static_cast<i128>(l) - ph));
        i128 tr = static_cast<i128>(h) - l;
        tr = std::max({tr, absI128(static_cast<i128>(h) - pc), absI128(static_cast<i128>(l) - pc)});
        if (!tr_.push(tr)) return setNaN(out, 2);
        const i128 t = tr_.sum();
        out.set(0, t == 0 ? 0.0 : ratio(plus_.sum(), t));
        out.set(1, t == 0 ? 0.0 : ratio(minus_.sum(), t));
    }
private:
    WindowSum<i128> plus_, minus_, tr_;
    bool first_ = true;
    int64_t ph_ = 0, pl_ = 0, pc_ = 0;
};

// Elder ray: high and low against an EMA of the closes.
struct ElderRay {
    BQ_TA_DESCRIBE("ELDERRAY", kMomentum, "Elder Ray Index", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 13, 1))
    BQ_TA_OUTPUTS("bullpower", "bearpower")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    ElderRay(const double* p, int64_t scale) : ema_(intParam(p, 0)), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD e;
        if (!ema_.push(ddOf(in.at(BQ_TA_IN_CLOSE)), e)) return setNaN(out, 2);
        out.set(0, toPrice(ddOf(in.at(BQ_TA_IN_HIGH)) - e, scale_));
        out.set(1, toPrice(ddOf(in.at(BQ_TA_IN_LOW)) - e, scale_));
    }
private:
    EmaDD ema_;
    double scale_;
};

// Ehlers' Fisher transform of the median price's place in its range, and the
// transform one bar earlier as the trigger.
struct Fisher {
    BQ_TA_DESCRIBE("FISHER", kMomentum, "Fisher Transform", kHL, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 9, 1))
    BQ_TA_OUTPUTS("fisher", "trigger")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Fisher(const double* p, int64_t) : hi_(intParam(p, 0)), lo_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 m = static_cast<i128>(in.at(BQ_TA_IN_HIGH)) + in.at(BQ_TA_IN_LOW);
        hi_.push(m);
        lo_.push(m);
        if (!hi_.full()) return setNaN(out, 2);
        const i128 range = hi_.value() - lo_.value();
        const DD pos = range == 0 ? DD(0.0) : ddOf((m - lo_.value()) * 2 - range) / ddOf(range);  // -1 .. 1
        DD v = pos * 0.66 + value_ * 0.67;
        v = ddMin(ddMax(v, DD(-0.999)), DD(0.999));
        value_ = v;
        const DD f = ddLog((DD(1.0) + v) / (DD(1.0) - v)) * 0.5 + fish_ * 0.5;
        const DD trigger = fish_;
        fish_ = f;
        out.set(0, f.value());
        out.set(1, trigger.value());
    }
    // Highs and lows within 2^50 ticks: the windows' extremes of h + l
    // (WindowExtremes) and the positions' quotients in lanes a block at a
    // time, then the clamped values' chain, their logarithms (a value the
    // lanes hand back by ddLog) and the transform's chain, three blocks side
    // by side (lanes.h): step()'s operations in its order.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Fisher k(p, scale);
        const int w = intParam(p, 0);
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        constexpr int64_t kSmall = int64_t{1} << 50;
        bool fits = lanes::available() && n >= w;
        for (int64_t i = 0; i < n && fits; ++i) fits = hs[i] < kSmall && hs[i] > -kSmall && ls[i] < kSmall && ls[i] > -kSmall;
        if (!fits) return runSteps(k, slots, outs, 0, n);
        for (int64_t i = 0; i < w - 1; ++i) outs[0][i] = outs[1][i] = kNaN;
        WindowExtremes<true> hi;
        WindowExtremes<false> lo;
        constexpr int kBlock = 1024;
        // h + l of the block's windows: m[j] of bar at - w + 1 + j.
        std::vector<int64_t> m(w <= 512 ? 0 : static_cast<size_t>(w - 1 + kBlock));
        alignas(64) double num[kBlock], den[kBlock], qh[kBlock], ql[kBlock];
        // Block j's values in vh[j % 2], its logarithms in lh[j % 2]: the
        // values of block j run beside the logarithms of block j - 1 and the
        // transform of block j - 2.
        alignas(64) double vh[2][kBlock], vl[2][kBlock], lh[2][kBlock], ll[2][kBlock];
        int count[2] = {0, 0};
        int64_t start[2] = {0, 0};
        const auto& inv = ddOddReciprocals();
        DD value = k.value_, fish = k.fish_;
        // A value clamped to +-0.999 (the same bits as DD(+-0.999), its low
        // part +0) has step()'s logarithm of that constant: only the others
        // go to the lanes, packed (their bars in at[]), and come back to
        // their bars; the constants fill the rest.
        const DD clampHi = ddLog((DD(1.0) + DD(0.999)) / (DD(1.0) - DD(0.999)));
        const DD clampLo = ddLog((DD(1.0) + DD(-0.999)) / (DD(1.0) - DD(-0.999)));
        alignas(64) double ph[kBlock], pl[kBlock], plh[kBlock], pll[kBlock];
        alignas(64) unsigned char pf[kBlock];
        int packedAt[kBlock];
        int packed = 0;
        const auto pack = [&](int y) {
            int p = 0;
            for (int t = 0; t < count[y]; ++t) {
                const double h = vh[y][t], l = vl[y][t];
                uint64_t lb;
                std::memcpy(&lb, &l, sizeof lb);
                const bool clamped = (h == 0.999 || h == -0.999) && lb == 0;
                packedAt[p] = t;
                ph[p] = h;
                pl[p] = l;
                p += clamped ? 0 : 1;
            }
            packed = p;
        };
        // The logarithms of block y back to its bars; those the lanes hand
        // back by ddLog.
        const auto settle = [&](int y) {
            for (int t = 0; t < count[y]; ++t) {
                const bool up = vh[y][t] > 0.0;
                lh[y][t] = up ? clampHi.hi : clampLo.hi;
                ll[y][t] = up ? clampHi.lo : clampLo.lo;
            }
            for (int p = 0; p < packed; ++p) {
                const int t = packedAt[p];
                if (pf[p]) {
                    const DD v(ph[p], pl[p]);
                    const DD l = ddLog((DD(1.0) + v) / (DD(1.0) - v));
                    lh[y][t] = l.hi;
                    ll[y][t] = l.lo;
                } else {
                    lh[y][t] = plh[p];
                    ll[y][t] = pll[p];
                }
            }
        };
        // One step of the three stages: values of nv positions into x, the
        // logarithms of 1 - x's values (where logs; packed first), the
        // transform of x's logarithms (nf bars).
        const auto stages = [&](int x, int nv, bool logs, int nf) {
            if (logs) pack(1 - x);
            lanes::runFisherSteps(qh, ql, nv, vh[x], vl[x], value, ph, pl, logs ? packed : 0, kLn2, inv.data(), plh, pll,
                                  pf, lh[x], ll[x], nf, outs[0] + start[x], outs[1] + start[x], fish);
            if (logs) settle(1 - x);
        };
        int x = 0;
        // Windows up to 512 take their extremes and quotients in lanes
        // (lanes.h) from the sums as doubles (exact below 2^53), by
        // doubling: at most nine passes over a block and its window.
        const bool doubling = w <= 512;
        std::vector<double> md(doubling ? static_cast<size_t>(w - 1 + kBlock) : 0);
        std::vector<double> mh(md.size()), ml(md.size());
        for (int64_t at = w - 1; at < n; at += kBlock, x = 1 - x) {
            const int c = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            // The block before's last w - 1 values move to the front.
            const int64_t kept = at == w - 1 ? 0 : w - 1;
            if (doubling) {
                if (kept > 0) std::copy(md.end() - kept, md.end(), md.begin());
                for (int64_t j = kept; j < w - 1 + c; ++j)
                    md[static_cast<size_t>(j)] = static_cast<double>(hs[at - w + 1 + j] + ls[at - w + 1 + j]);
                lanes::runFisherPlaces(md.data(), c, w, mh.data(), ml.data(), num, den, qh, ql);
            } else {
                if (kept > 0) std::copy(m.end() - kept, m.end(), m.begin());
                for (int64_t j = kept; j < w - 1 + c; ++j)
                    m[static_cast<size_t>(j)] = hs[at - w + 1 + j] + ls[at - w + 1 + j];
                hi.run(m.data(), w - 1, c, w);
                lo.run(m.data(), w - 1, c, w);
                for (int t = 0; t < c; ++t) {
                    const int64_t hh = m[static_cast<size_t>(hi.at(t))], ll0 = m[static_cast<size_t>(lo.at(t))];
                    const int64_t range = hh - ll0;
                    num[t] = static_cast<double>((m[static_cast<size_t>(w - 1 + t)] - ll0) * 2 - range);
                    den[t] = range == 0 ? 1.0 : static_cast<double>(range);
                    if (range == 0) num[t] = 0.0;
                }
                // An empty range's 0 / 1 is DD(0.0), as step()'s pos.
                lanes::runWholeQuotients(num, den, c, qh, ql);
            }
            // x holds block j - 2 (its transform now) and takes block j.
            stages(x, c, true, count[x]);
            count[x] = c;
            start[x] = at;
        }
        // The last two blocks' logarithms and transforms.
        stages(x, 0, true, count[x]);
        count[x] = 0;
        stages(1 - x, 0, false, count[1 - x]);
    }
private:
    Extreme<true, i128> hi_;
    Extreme<false, i128> lo_;
    DD value_, fish_;
};

// Choppiness index: 100 log10(sum of true ranges / (highest - lowest)) / log10(n).
struct Chop {
    BQ_TA_DESCRIBE("CHOP", kMomentum, "Choppiness Index", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    Chop(const double* p, int64_t)
        : tr_(intParam(p, 0)), hi_(intParam(p, 0)), lo_(intParam(p, 0)), logN_(ddLog(DD(double(intParam(p, 0))))) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t h = in.at(BQ_TA_IN_HIGH), l = in.at(BQ_TA_IN_LOW), c = in.at(BQ_TA_IN_CLOSE);
        int64_t pc;
        const bool first = !previous_.take(c, pc);
        if (first) return out.set(0, kNaN);
        i128 tr = static_cast<i128>(h) - l;
        tr = std::max({tr, absI128(static_cast<i128>(h) - pc), absI128(static_cast<i128>(l) - pc)});
        hi_.push(std::max(h, pc));
        lo_.push(std::min(l, pc));
        if (!tr_.push(tr)) return out.set(0, kNaN);
        const i128 range = static_cast<i128>(hi_.value()) - lo_.value();
        if (range == 0 || tr_.sum() == 0) return out.set(0, 0.0);
        out.set(0, ddDiv(ddLog(ddOf(tr_.sum()) / ddOf(range)) * 100.0, logN_));
    }
    // Prices within 2^50 ticks: the windows' extremes of max(h, pc) and
    // min(l, pc) (WindowExtremes), the true ranges' sum in 128 bits, and a
    // block's outputs in lanes (lanes.h); a bar whose sum or range reaches
    // 2^53, or that the lanes hand back, takes step()'s expression.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Chop k(p, scale);
        const int w = intParam(p, 0);
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        constexpr int64_t kSmall = int64_t{1} << 50;
        bool fits = lanes::available() && n > w && w >= 2;
        for (int64_t i = 0; i < n && fits; ++i)
            fits = hs[i] < kSmall && hs[i] > -kSmall && ls[i] < kSmall && ls[i] > -kSmall && cs[i] < kSmall &&
                   cs[i] > -kSmall;
        if (!fits) return runSteps(k, slots, outs, 0, n);
        const auto trueRange = [&](int64_t j) {
            const int64_t h = hs[j], l = ls[j], pc = cs[j - 1];
            return std::max({h - l, h > pc ? h - pc : pc - h, l > pc ? l - pc : pc - l});
        };
        double* o = outs[0];
        for (int64_t i = 0; i < w; ++i) o[i] = kNaN;
        i128 sum = 0;
        for (int64_t j = 1; j < w; ++j) sum += trueRange(j);
        WindowExtremes<true> hi;
        WindowExtremes<false> lo;
        constexpr int kBlock = 1024;
        // The block's windows from bar at - w on: max(h, pc), min(l, pc) and
        // the true range of bar at - w + j at j (bar 0, which has none, is
        // never read).
        const size_t span = static_cast<size_t>(w + kBlock);
        std::vector<int64_t> hp(span), lp(span), tr(span);
        alignas(64) double num[kBlock], den[kBlock];
        alignas(64) unsigned char flags[kBlock];
        signed char kind[kBlock];  // 0: an empty range or sum, 1: the lanes, 2: step()'s expression
        std::pair<i128, i128> wide[kBlock];
        const auto& inv = ddOddReciprocals();
        for (int64_t at = w; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            // The block before's last w move to the front (each block but
            // the last is whole).
            int64_t kept = 1;
            if (at > w) {
                kept = w;
                std::copy(hp.end() - w, hp.end(), hp.begin());
                std::copy(lp.end() - w, lp.end(), lp.begin());
                std::copy(tr.end() - w, tr.end(), tr.begin());
            }
            for (int64_t j = kept; j < w + count; ++j) {
                const int64_t bar = at - w + j, pc = cs[bar - 1];
                hp[static_cast<size_t>(j)] = std::max(hs[bar], pc);
                lp[static_cast<size_t>(j)] = std::min(ls[bar], pc);
                tr[static_cast<size_t>(j)] = trueRange(bar);
            }
            hi.run(hp.data(), w, count, w);
            lo.run(lp.data(), w, count, w);
            for (int t = 0; t < count; ++t) {
                const int64_t b = at + t;
                sum += tr[static_cast<size_t>(t + w)];
                if (b > w) sum -= tr[static_cast<size_t>(t)];
                const i128 range = static_cast<i128>(hp[static_cast<size_t>(hi.at(t))]) - lp[static_cast<size_t>(lo.at(t))];
                num[t] = den[t] = 1.0;
                if (range == 0 || sum == 0) {
                    kind[t] = 0;
                } else if (sum < kExact53 && range < kExact53) {
                    kind[t] = 1;
                    num[t] = static_cast<double>(static_cast<int64_t>(sum));
                    den[t] = static_cast<double>(static_cast<int64_t>(range));
                } else {
                    kind[t] = 2;
                    wide[t] = {sum, range};
                }
            }
            lanes::runChopValues(num, den, count, k.logN_, kLn2, inv.data(), o + at, flags);
            for (int t = 0; t < count; ++t) {
                if (kind[t] == 0) o[at + t] = 0.0;
                else if (kind[t] == 2)
                    o[at + t] = ddDiv(ddLog(ddOf(wide[t].first) / ddOf(wide[t].second)) * 100.0, k.logN_);
                else if (flags[t])
                    o[at + t] = ddDiv(ddLog(DD(num[t]) / DD(den[t])) * 100.0, k.logN_);
            }
        }
    }
private:
    WindowSum<i128> tr_;
    Extreme<true> hi_;
    Extreme<false> lo_;
    DD logN_;
    PreviousClose previous_;
};


}  // namespace

template <> constexpr int fastStreamOf<Trix> = fastStream::kTrix;
template <> constexpr int fastStreamOf<Stc> = fastStream::kStc;

BQ_TA_FUNCTION_LIST(momentumFunctions, specOf<Directional<kAdx>>(), specOf<Directional<kAdxr>>(),
                    specOf<Directional<kDx>>(), specOf<Directional<kPlusDi>>(), specOf<Directional<kMinusDi>>(),
                    specOf<Directional<kPlusDm>>(), specOf<Directional<kMinusDm>>(), specOf<UltOsc>(),
                    specOf<Aroon<false>>(), specOf<Aroon<true>>(), specOf<StochF>(), specOf<StochRsi>(), specOf<Mfi>(),
                    specOf<Chop>(), specOf<Stc>(), specOf<Crsi>(), specOf<WillR>(), specOf<Cmo>(), specOf<Cci>(),
                    specOf<MacdExt>(), specOf<MacdFix>(), specOf<PriceOsc<true>>(), specOf<PriceOsc<false>>(),
                    specOf<RateOfChange<kMom>>(), specOf<RateOfChange<kRoc>>(), specOf<RateOfChange<kRocp>>(),
                    specOf<RateOfChange<kRocr>>(), specOf<RateOfChange<kRocr100>>(), specOf<Trix>(), specOf<Tsi>(),
                    specOf<Dpo>(), specOf<SqzMom>(), specOf<Awesome<false>>(), specOf<Awesome<true>>(), specOf<Bop>(),
                    specOf<PercentB>(), specOf<Vortex>(), specOf<ElderRay>(), specOf<Smi>(), specOf<Coppock>(),
                    specOf<Fisher>(), specOf<Imi>())

}  // namespace bq::ta
