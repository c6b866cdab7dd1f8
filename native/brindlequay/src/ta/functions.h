// The technical-analysis functions. Prices arrive as int64 ticks; sums of
// ticks are kept in 128-bit integers where the result is an exact rational,
// and recursive or transcendental results are carried in double-double and
// rounded once, when divided by the price scale.
#pragma once

#include "ta/bands.h"
#include "ta/common.h"
#include "ta/directional.h"
#include "ta/hilbert.h"
#include "ta/lanes.h"
#include "ta/moments_batch.h"
#include "ta/recurrence.h"
#include "ta/relative_strength.h"
#include "ta/weighted_windows.h"

#include <cmath>
#include <cstring>
#include <vector>

#if defined(BQ_TA_FMA_PRODUCTS) && defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define BQ_TA_HA_LANES 1
#endif

namespace bq::ta {

namespace detail {

// The exponential average takes the lanes; the other averages step.
template <class M> void setAverage(M&, DD) {}
inline void setAverage(EmaDD& m, DD v) { m.setValue(v); }
template <class Kernel, class M>
int64_t averageLanes(Kernel&, M&, double, const void* const*, double* const*, int64_t) { return 0; }
template <class Kernel>
int64_t averageLanes(Kernel& k, EmaDD& ma, double scale, const void* const* slots, double* const* outs, int64_t n) {
    return recurrenceLanes(k, slots, outs, n, [&] { return ma.ready(); }, [&] { return emaJob(ma, scale); });
}
// The chained exponential averages (DEMA, TEMA, T3): the kernel steps until
// every stage is seeded, then the stages run side by side (chainedEmas).
template <class Kernel, class M>
int64_t chainedAverages(Kernel& k, M& ma, double scale, const void* const* slots, double* const* outs, int64_t n) {
    const int64_t first = ma.lookback() + 1;
    if (n <= first) return 0;
    runSteps(k, slots, outs, 0, first);
    double* o = outs[0];
    chainedEmas<M::kStages>(ma.stages(), static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]), first, n,
                            [&](int64_t b, const DD* v) { o[b] = toPrice(ma.combine(v), scale); });
    return n;
}
// DEMA and TEMA: their kinds of the recurrence lanes once every stage is
// seeded, the stages side by side (chainedEmas) from where the lanes stop.
template <class M> void setStages(M& ma, const DD* state) {
    for (int c = 0; c < M::kStages; ++c) ma.stages()[c].setValue(state[c]);
}
template <class Kernel, class M>
int64_t chainLanes(Kernel& k, M& ma, double scale, const void* const* slots, double* const* outs, int64_t n) {
    const int64_t first = ma.lookback() + 1;
    if (n <= first) return 0;
    runSteps(k, slots, outs, 0, first);
    int64_t from = first;
    if (lanes::available()) {
        lanes::RecurrenceJob j{};
        j.kind = M::kStages == 2 ? lanes::Recurrence::kDema : lanes::Recurrence::kTema;
        j.keep = ma.stages()[0].keep();
        j.coef = ma.stages()[0].gain();
        for (int c = 0; c < M::kStages; ++c) j.state[c] = ma.stages()[c].value();
        j.scale = scale;
        j.close = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        j.begin = first;
        j.end = n;
        j.out = outs[0];
        const int64_t done = lanes::runRecurrence(j);
        if (done > first) {
            setStages(ma, j.state);
            from = done;
        }
    }
    if (from == n) return n;
    double* o = outs[0];
    chainedEmas<M::kStages>(ma.stages(), static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]), from, n,
                            [&](int64_t b, const DD* v) { o[b] = toPrice(ma.combine(v), scale); });
    return n;
}
// T3: its kind of the recurrence lanes once every stage is seeded, the
// stages side by side (chainedEmas) from where the lanes stop. False where
// the lanes take none of the bars (a series too short for their chunks, a
// weight other than zero outside 2^-60 to 2^60, whose products could fall
// below the range where the split and fused errors agree): the caller then
// computes every bar otherwise.
template <class Kernel>
bool t3Lanes(Kernel& k, T3DD& ma, double scale, const void* const* slots, double* const* outs, int64_t n) {
    const int64_t first = ma.lookback() + 1;
    if (n <= first) return false;
    const std::array<DD, 4> w = ma.weights();
    for (const DD& x : w) {
        const double a = std::fabs(x.hi);
        if (a != 0.0 && !(a >= 0x1p-60 && a <= 0x1p60)) return false;
    }
    runSteps(k, slots, outs, 0, first);
    const auto* close = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
    lanes::RecurrenceJob j{};
    j.kind = lanes::Recurrence::kT3;
    j.keep = ma.stages()[0].keep();
    j.coef = ma.stages()[0].gain();
    for (int c = 0; c < T3DD::kStages; ++c) j.state[c] = ma.stages()[c].value();
    for (int c = 0; c < 4; ++c) j.weights[c] = w[static_cast<size_t>(c)];
    j.scale = scale;
    j.close = close;
    j.begin = first;
    j.end = n;
    j.out = outs[0];
    const int64_t done = lanes::runRecurrence(j);
    if (done <= first) return false;
    setStages(ma, j.state);
    double* o = outs[0];
    if (done < n)
        chainedEmas<T3DD::kStages>(ma.stages(), close, done, n,
                                   [&](int64_t b, const DD* v) { o[b] = toPrice(ma.combine(v), scale); });
    return true;
}
template <class Kernel>
int64_t averageLanes(Kernel& k, DemaDD& ma, double scale, const void* const* slots, double* const* outs, int64_t n) {
    return chainLanes(k, ma, scale, slots, outs, n);
}
template <class Kernel>
int64_t averageLanes(Kernel& k, TemaDD& ma, double scale, const void* const* slots, double* const* outs, int64_t n) {
    return chainLanes(k, ma, scale, slots, outs, n);
}
// KAMA with closes within 2^40 ticks and a period of up to 4096: its change
// and its noise (the running sum of the steps' sizes) are whole numbers
// below 2^53, kept in 64 bits; the smoothing factors in lanes a block at a
// time, the average's own chain (KamaDD's step) after. Answers 0 (nothing
// written) where that does not apply.
template <class Kernel>
int64_t averageLanes(Kernel&, KamaDD& ma, double scale, const void* const* slots, double* const* outs, int64_t n) {
    const int m = ma.lookback();
    const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
    if (m > 4096 || !lanes::available()) return 0;
    constexpr int64_t kSmall = int64_t{1} << 40;
    bool small = true;
    for (int64_t i = 0; i < n; ++i) small &= c[i] < kSmall && c[i] > -kSmall;
    if (!small) return 0;
    double* o = outs[0];
    const int64_t first = std::min<int64_t>(m, n);
    for (int64_t i = 0; i < first; ++i) o[i] = kNaN;
    if (first == n) return n;
    auto step = [&](int64_t i) { return c[i] > c[i - 1] ? c[i] - c[i - 1] : c[i - 1] - c[i]; };
    int64_t noise = 0;
    for (int64_t i = 1; i < m; ++i) noise += step(i);
    static const DD fast = DD(2.0) / 3.0, slow = DD(2.0) / 31.0;
    const DD span = fast - slow;
    DD kama(static_cast<double>(c[m - 1]));
    constexpr int kBlock = 512;
    double change[kBlock], sums[kBlock], sh[kBlock], sl[kBlock];
    for (int64_t at = first; at < n; at += kBlock) {
        const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
        for (int j = 0; j < count; ++j) {
            const int64_t i = at + j;
            noise += step(i);
            if (i > m) noise -= step(i - m);
            change[j] = static_cast<double>(c[i] > c[i - m] ? c[i] - c[i - m] : c[i - m] - c[i]);
            sums[j] = static_cast<double>(noise);
        }
        lanes::runKamaFactors(change, sums, count, span, slow, sh, sl);
        if (lanes::runKamaChain(sh, sl, c + at, count, scale, kama, o + at)) continue;
        for (int j = 0; j < count; ++j) {
            const DD x(static_cast<double>(c[at + j]));
            kama = kama + DD(sh[j], sl[j]) * (x - kama);
            o[at + j] = toPrice(kama, scale);
        }
    }
    return n;
}
}  // namespace detail

// ---- Overlap studies --------------------------------------------------------

struct Sma {
    BQ_TA_DESCRIBE("SMA", "Overlap Studies", "Simple Moving Average", kClose, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 30))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }

    Sma(const double* p, int64_t scale)
        : n_(intParam(p, 0)), den_(static_cast<i128>(n_) * scale), ring_(static_cast<size_t>(n_)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t x = in.at(BQ_TA_IN_CLOSE);
        if (count_ == n_) sum_ -= ring_[pos_];
        else ++count_;
        ring_[pos_] = x;
        sum_ += x;
        if (++pos_ == n_) pos_ = 0;
        out.set(0, count_ < n_ ? kNaN : ratio(sum_, den_));
    }
    // Closes below 2^40 ticks keep the window's sum in 64 bits (under 2^57),
    // read back from the closes themselves, and a sum and divisor below 2^53
    // give ratio()'s one IEEE division; the kernel takes over, its window
    // rebuilt from the closes, at the first larger close.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Sma k(p, scale);
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        double* o = outs[0];
        const int64_t w = k.n_;
        int64_t i = 0, sum = 0;
        if (k.den_ < kExact53) {
            constexpr int64_t kSmall = int64_t{1} << 40;
            const double den = static_cast<double>(static_cast<int64_t>(k.den_));
            for (; i < n && i < w - 1; ++i) {
                if (c[i] >= kSmall || c[i] <= -kSmall) break;
                sum += c[i];
                o[i] = kNaN;
            }
            if (i == w - 1)
                for (; i < n; ++i) {
                    const int64_t x = c[i];
                    if (x >= kSmall || x <= -kSmall) break;
                    sum += x;
                    o[i] = sum < kExact53i && sum > -kExact53i ? static_cast<double>(sum) / den : ratio(sum, k.den_);
                    sum -= c[i + 1 - w];
                }
            if (i == n) return;
            // The kernel's state after bar i - 1: the window's closes and their sum.
            const int64_t from = std::max<int64_t>(0, i - w);
            for (int64_t j = from; j < i; ++j) k.ring_[static_cast<size_t>(j % w)] = c[j];
            k.pos_ = static_cast<int>(i % w);
            k.count_ = static_cast<int>(std::min<int64_t>(i, w));
            i128 s = 0;
            for (int64_t j = std::max<int64_t>(0, i - w); j < i; ++j) s += c[j];
            k.sum_ = s;
        }
        runSteps(k, slots, outs, i, n);
    }
private:
    int n_;
    i128 den_;
    std::vector<int64_t> ring_;
    int pos_ = 0, count_ = 0;
    i128 sum_ = 0;
};

struct Wma {
    BQ_TA_DESCRIBE("WMA", "Overlap Studies", "Weighted Moving Average", kClose, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 30))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }

    Wma(const double* p, int64_t scale)
        : n_(intParam(p, 0)), den_(static_cast<i128>(n_) * (n_ + 1) / 2 * scale), window_(n_) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        out.set(0, window_.push(in.at(BQ_TA_IN_CLOSE)) ? ratio(window_.wsum, den_) : kNaN);
    }
    // As SMA's: closes below 2^40 ticks and windows up to 2048 keep both sums
    // in 64 bits (the weighted one below 2^61), the leaving close read from
    // the closes; the kernel takes over at the first wider close.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Wma k(p, scale);
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        double* o = outs[0];
        const int64_t w = k.n_;
        int64_t i = 0, sum = 0, wsum = 0;
        if (k.den_ < kExact53 && w <= 2048) {
            constexpr int64_t kSmall = int64_t{1} << 40;
            const double den = static_cast<double>(static_cast<int64_t>(k.den_));
            for (; i < n && i < w - 1; ++i) {
                const int64_t x = c[i];
                if (x >= kSmall || x <= -kSmall) break;
                sum += x;
                wsum += x * (i + 1);
                o[i] = kNaN;
            }
            if (i == w - 1 && i < n) {
                // The first full window.
                const int64_t x = c[i];
                if (x < kSmall && x > -kSmall) {
                    sum += x;
                    wsum += x * w;
                    o[i] = wsum < kExact53i && wsum > -kExact53i ? static_cast<double>(wsum) / den : ratio(wsum, k.den_);
                    ++i;
                    for (; i < n; ++i) {
                        const int64_t y = c[i];
                        if (y >= kSmall || y <= -kSmall) break;
                        wsum += y * w - sum;
                        sum += y - c[i - w];
                        o[i] = wsum < kExact53i && wsum > -kExact53i ? static_cast<double>(wsum) / den
                                                                    : ratio(wsum, k.den_);
                    }
                }
            }
            if (i == n) return;
            // The kernel's state after bar i - 1.
            WeightedTicks& t = k.window_;
            for (int64_t j = std::max<int64_t>(0, i - w); j < i; ++j) t.ring[static_cast<size_t>(j % w)] = c[j];
            t.pos = static_cast<int>(i % w);
            t.count = static_cast<int>(std::min<int64_t>(i, w));
            t.sum = sum;
            t.wsum = wsum;
        }
        runSteps(k, slots, outs, i, n);
    }
private:
    int n_;
    i128 den_;
    WeightedTicks window_;
};

// The triangular average: a simple average of the closes' simple averages,
// ceil((n+1)/2) and floor(n/2)+1 bars long. Its value is the sum of the inner
// window's sums over the outer window, a whole number, over the two lengths
// and the scale, rounded once (SMA's ratio): no rounding before the last, and
// no running sum of rounded means to drift over a long series.
struct Trima {
    BQ_TA_DESCRIBE("TRIMA", "Overlap Studies", "Triangular Moving Average", kClose, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 30))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }

    Trima(const double* p, int64_t scale)
        : m1_(innerOf(intParam(p, 0))), m2_(outerOf(intParam(p, 0))), den_(static_cast<i128>(m1_) * m2_ * scale),
          closes_(static_cast<size_t>(m1_)), sums_(static_cast<size_t>(m2_)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t x = in.at(BQ_TA_IN_CLOSE);
        if (count1_ == m1_) s1_ -= closes_[static_cast<size_t>(p1_)];
        else ++count1_;
        closes_[static_cast<size_t>(p1_)] = x;
        s1_ += x;
        if (++p1_ == m1_) p1_ = 0;
        if (count1_ < m1_) return out.set(0, kNaN);
        if (count2_ == m2_) s2_ -= sums_[static_cast<size_t>(p2_)];
        else ++count2_;
        sums_[static_cast<size_t>(p2_)] = s1_;
        s2_ += s1_;
        if (++p2_ == m2_) p2_ = 0;
        out.set(0, count2_ < m2_ ? kNaN : ratio(s2_, den_));
    }
    // Closes within 2^40 ticks and windows whose lengths multiply to below
    // 2^22 keep every sum in 64 bits (below 2^62). The outer sum then moves
    // by the inner sum now less the inner sum m2 bars ago, both read from the
    // closes (three running sums, no ring), a block at a time; the block's
    // quotients after (in lanes where the processor has them), one IEEE
    // division each where the sum lies below 2^53 (exact operands, so the
    // nearest double), ratio()'s otherwise. Any other series goes to the
    // kernel: the same values.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Trima k(p, scale);
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        double* o = outs[0];
        const int64_t m1 = k.m1_, m2 = k.m2_, first = m1 + m2 - 2;
        constexpr int64_t kSmall = int64_t{1} << 40;
        bool fits = k.den_ < kExact53 && m1 * m2 < (int64_t{1} << 22);
        if (fits)
            for (int64_t i = 0; i < n; ++i) fits &= c[i] < kSmall && c[i] > -kSmall;
        if (!fits) return runSteps(k, slots, outs, 0, n);
        const double den = static_cast<double>(static_cast<int64_t>(k.den_));
        int64_t s1 = 0, s2 = 0;
        for (int64_t i = 0; i < n && i <= first; ++i) {
            s1 += c[i] - (i >= m1 ? c[i - m1] : 0);
            if (i >= m1 - 1) s2 += s1;
            o[i] = kNaN;
        }
        if (n <= first) return;
        o[first] = ratio(s2, k.den_);
        // lag: the inner sum m2 bars before bar i, from bar first + 1 on.
        int64_t lag = 0;
        for (int64_t i = 0; i < m1; ++i) lag += c[i];
        constexpr int kBlock = 256;
        alignas(32) int64_t sums[kBlock];
        alignas(32) double num[kBlock], dens[kBlock];
        std::fill(dens, dens + kBlock, den);
        for (int64_t at = first + 1; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            int j = 0;
            if (at == first + 1) {
                s1 += c[at] - c[at - m1];
                s2 += s1 - lag;
                sums[j++] = s2;
            }
            for (; j < count; ++j) {
                const int64_t i = at + j;
                s1 += c[i] - c[i - m1];
                lag += c[i - m2] - c[i - m2 - m1];
                s2 += s1 - lag;
                sums[j] = s2;
            }
            bool small = true;
            for (j = 0; j < count; ++j) small &= sums[j] < kExact53i && sums[j] > -kExact53i;
            double* to = o + at;
            if (small) {
                for (j = 0; j < count; ++j) num[j] = static_cast<double>(sums[j]);
                if (!lanes::runQuotients(num, dens, to, count))
                    for (j = 0; j < count; ++j) to[j] = num[j] / den;
            } else {
                for (j = 0; j < count; ++j) to[j] = ratio(sums[j], k.den_);
            }
        }
    }
private:
    static int innerOf(int n) { return n % 2 ? (n + 1) / 2 : n / 2; }
    static int outerOf(int n) { return n % 2 ? (n + 1) / 2 : n / 2 + 1; }
    int m1_, m2_;
    i128 den_;
    std::vector<int64_t> closes_;
    std::vector<i128> sums_;
    int p1_ = 0, count1_ = 0, p2_ = 0, count2_ = 0;
    i128 s1_ = 0, s2_ = 0;
};

// One average of the closes, of a fixed type (EMA, DEMA, ...) or of the type
// given by a "matype" parameter (MA).
template <int Type> struct FixedMa;

// EXTRA: further members (kFmaBatch: the batch runs in the FMA build, see
// spec_of.h).
#define BQ_TA_FIXED_MA(TYPE, CLASS, NAME, LABEL, DEFAULT, EXTRA)                                            \
    template <> struct FixedMa<TYPE> {                                                               \
        EXTRA                                                                                        \
        BQ_TA_DESCRIBE(NAME, "Overlap Studies", LABEL, kClose, BQ_TA_DOUBLE_DOUBLE)                  \
        BQ_TA_PARAMS(periodParam("timeperiod", DEFAULT))                                             \
        BQ_TA_OUTPUTS("real")                                                                        \
        static int lookback(const double* p) { return maLookback(TYPE, intParam(p, 0)); }            \
        FixedMa(const double* p, int64_t scale) : ma_(intParam(p, 0)), scale_(double(scale)) {}      \
        template <class In, class Out> void step(const In& in, const Out& out) {                     \
            DD v;                                                                                    \
            out.set(0, ma_.push(ddOf(in.at(BQ_TA_IN_CLOSE)), v) ? toPrice(v, scale_) : kNaN); \
        }                                                                                            \
        static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, \
                          int64_t n) {                                                               \
            FixedMa k(p, scale);                                                                     \
            runSteps(k, slots, outs, detail::averageLanes(k, k.ma_, k.scale_, slots, outs, n), n);   \
        }                                                                                            \
        void resume(const DD* state, int64_t) { detail::setAverage(ma_, state[0]); }                  \
    private:                                                                                         \
        CLASS ma_;                                                                                   \
        double scale_;                                                                               \
    };

BQ_TA_FIXED_MA(kEma, EmaDD, "EMA", "Exponential Moving Average", 30, )
BQ_TA_FIXED_MA(kDema, DemaDD, "DEMA", "Double Exponential Moving Average", 30, )
BQ_TA_FIXED_MA(kTema, TemaDD, "TEMA", "Triple Exponential Moving Average", 30, )
BQ_TA_FIXED_MA(kKama, KamaDD, "KAMA", "Kaufman Adaptive Moving Average", 30, )
#undef BQ_TA_FIXED_MA

struct Ma {
    BQ_TA_DESCRIBE("MA", "Overlap Studies", "Moving Average", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("With matype 0 (SMA), 2 (WMA) or 5 (TRIMA) the values are SMA's, WMA's or TRIMA's: the "
               "exact mean of the ticks rounded once.")
    BQ_TA_PARAMS(periodParam("timeperiod", 30, 1), maTypeParam("matype"))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return maLookback(intParam(p, 1), intParam(p, 0)); }
    // The simple, weighted and triangular averages are SMA's, WMA's and
    // TRIMA's kernels: the exact rational rounded once, at their cost, and
    // their bits.
    Ma(const double* p, int64_t scale)
        : type_(intParam(p, 1)), ma_(exact(type_) ? AnyMa() : AnyMa(type_, intParam(p, 0))),
          sma_(type_ == kSma ? p : kUnused, scale), wma_(type_ == kWma ? p : kUnused, scale),
          trima_(type_ == kTrima ? p : kUnused, scale), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        if (type_ == kSma) return sma_.step(in, out);
        if (type_ == kWma) return wma_.step(in, out);
        if (type_ == kTrima) return trima_.step(in, out);
        DD v;
        out.set(0, ma_.push(ddOf(in.at(BQ_TA_IN_CLOSE)), v) ? toPrice(v, scale_) : kNaN);
    }
    // The exponential, double and triple exponential and Kaufman averages
    // over two bars or more take their functions' batches: their steps are
    // these, the same class's pushes and the same price.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        const int type = intParam(p, 1);
        if (type == kSma) return Sma::batch(p, scale, slots, outs, n);
        if (type == kWma) return Wma::batch(p, scale, slots, outs, n);
        if (type == kTrima) return Trima::batch(p, scale, slots, outs, n);
        if (intParam(p, 0) >= 2) {
            if (type == kEma) return FixedMa<kEma>::batch(p, scale, slots, outs, n);
            if (type == kDema) return FixedMa<kDema>::batch(p, scale, slots, outs, n);
            if (type == kTema) return FixedMa<kTema>::batch(p, scale, slots, outs, n);
            if (type == kKama) return FixedMa<kKama>::batch(p, scale, slots, outs, n);
        }
        Ma k(p, scale);
        runSteps(k, slots, outs, 0, n);
    }
private:
    static bool exact(int type) { return type == kSma || type == kWma || type == kTrima; }
    static constexpr double kUnused[1] = {1.0};  // an idle kernel's period
    int type_;
    AnyMa ma_;
    Sma sma_;
    Wma wma_;
    Trima trima_;
    double scale_;
};

struct T3 {
    BQ_TA_DESCRIBE("T3", "Overlap Studies", "Triple Exponential Moving Average (T3)", kClose,
                   BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 5), realParam("vfactor", 0.7, 0.0, 1.0))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return maLookback(kT3, intParam(p, 0)); }
    T3(const double* p, int64_t scale) : ma_(intParam(p, 0), p[1]), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD v;
        out.set(0, ma_.push(ddOf(in.at(BQ_TA_IN_CLOSE)), v) ? toPrice(v, scale_) : kNaN);
    }
#if defined(BQ_TA_FMA_PRODUCTS)
    // The FMA build's batch, where the lanes of the plain one take no bars:
    // the six stages side by side once seeded.
    static constexpr bool kFmaBatch = true;
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        T3 k(p, scale);
        runSteps(k, slots, outs, detail::chainedAverages(k, k.ma_, k.scale_, slots, outs, n), n);
    }
#else
    // Its recurrence lanes once seeded; where they take no bars, false (the
    // FMA build's batch then runs), or without the lanes (and so without the
    // FMA build) the six stages side by side here.
    static bool batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        T3 k(p, scale);
        if (!lanes::available()) {
            runSteps(k, slots, outs, detail::chainedAverages(k, k.ma_, k.scale_, slots, outs, n), n);
            return true;
        }
        return detail::t3Lanes(k, k.ma_, k.scale_, slots, outs, n);
    }
#endif
private:
    T3DD ma_;
    double scale_;
};

struct Mama {
    BQ_TA_DESCRIBE("MAMA", "Overlap Studies", "MESA Adaptive Moving Average", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("The filters start from the first close and zero states; other programs start them "
               "otherwise, so the first values differ, and over flat stretches, where the phase is "
               "undefined, the two may part again.")
    BQ_TA_PARAMS(realParam("fastlimit", 0.5, 0.01, 0.99), realParam("slowlimit", 0.05, 0.01, 0.99))
    BQ_TA_OUTPUTS("mama", "fama")
    static int lookback(const double*) { return MamaDD::kLookback; }
    Mama(const double* p, int64_t scale) : ma_(p[0], p[1]), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD m, f;
        if (ma_.push2(ddOf(in.at(BQ_TA_IN_CLOSE)), m, f)) {
            out.set(0, toPrice(m, scale_));
            out.set(1, toPrice(f, scale_));
        } else {
            out.set(0, kNaN);
            out.set(1, kNaN);
        }
    }
    // The bars in passes (MamaDD::batch), in the FMA build where the
    // processor has it.
    static constexpr bool kFmaBatch = true;
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        MamaDD ma(p[0], p[1]);
        const auto* x = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const double s = double(scale);
        ma.batch(n, [x](int64_t i) { return ddOf(x[i]); }, [&](int64_t i, bool ready, DD m, DD f) {
            outs[0][i] = ready ? toPrice(m, s) : kNaN;
            outs[1][i] = ready ? toPrice(f, s) : kNaN;
        });
    }
private:
    MamaDD ma_;
    double scale_;
};

// Bollinger bands: an average of the closes plus and minus multiples of the
// population standard deviation over the same window.
struct Bbands {
    BQ_TA_DESCRIBE("BBANDS", "Overlap Studies", "Bollinger Bands", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("The population deviation from exact window sums of the ticks: programs with running "
               "floating-point sums differ in the last digits (about 1e-7 relative on a long series).")
    BQ_TA_PARAMS(periodParam("timeperiod", 5), realParam("nbdevup", 2.0, -3.0e37, 3.0e37),
                 realParam("nbdevdn", 2.0, -3.0e37, 3.0e37), maTypeParam("matype"))
    BQ_TA_OUTPUTS("upperband", "middleband", "lowerband")
    static int lookback(const double* p) {
        const int n = intParam(p, 0);
        const int ma = maLookback(intParam(p, 3), n);
        return ma > n - 1 ? ma : n - 1;
    }
    Bbands(const double* p, int64_t scale)
        : n_(intParam(p, 0)), type_(intParam(p, 3)), up_(p[1]), dn_(p[2]), scale_(double(scale)),
          den_(static_cast<i128>(n_) * scale), ring_(static_cast<size_t>(n_)) {
        if (type_ != kSma) ma_ = AnyMa(type_, n_);
#if defined(__FMA__)
        plain_ = type_ == kSma && lanesFit();
        same_ = std::memcmp(&up_, &dn_, sizeof(double)) == 0;
        if (plain_) bands_ = PlainBands<ScalarOps>::of(up_, dn_, static_cast<double>(static_cast<int64_t>(den_)));
#endif
    }
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t x = in.at(BQ_TA_IN_CLOSE);
        bool ready = advance(x);
        DD mid;
        if (type_ != kSma) ready = ma_.push(ddOf(x), mid) && ready;
        else if (ready) {
#if defined(__FMA__)
            if (plainBands(out)) return;
#endif
            mid = ddOf(s1_) / static_cast<double>(n_);
        }
        if (!ready) return setNaN(out, 3);
        emit(out, mid);
    }
    // Over a simple average, the window sums come block by block (in vectors
    // where the processor allows, bar by bar otherwise) and the lanes take the
    // arithmetic of the bars whose sums fit a double; the kernel takes the
    // rest, from the first close too large for 64-bit sums on.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Bbands k(p, scale);
        if (k.type_ != kSma || !lanes::available() || !k.lanesFit()) return runSteps(k, slots, outs, 0, n);
        const auto* close = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const lanes::BandsJob job{static_cast<double>(k.n_), k.up_, k.dn_, k.scale_,
                                  static_cast<double>(static_cast<int64_t>(k.den_)), outs[0], outs[1], outs[2]};
        lanes::BandsBlock block;
        int64_t at = 0;
        // Closes below 2^26 ticks in windows up to 1024 keep both sums in
        // 64 bits; the first larger close hands the sums back to the kernel.
        if (k.n_ <= 1024) {
            int64_t s1 = 0, s2 = 0;
            bool small = true, ringStale = false;
            while (at < n && small) {
                const int count = static_cast<int>(std::min<int64_t>(lanes::BandsBlock::kSize, n - at));
                bool plain = false;
                if (at >= k.n_ && lanes::windowSums(close, at, count, k.n_, s1, s2, block, plain)) {
                    if (plain) lanes::runPlainBands(job, block, at, 0, count);
                    else lanes::runBands(job, block, at, count);
                    at += count;
                    ringStale = true;
                    continue;
                }
                if (ringStale) {
                    // The window of the kernel after bar at - 1, from the closes.
                    for (int64_t j = at - k.n_; j < at; ++j) k.ring_[static_cast<size_t>(j % k.n_)] = close[j];
                    k.pos_ = static_cast<int>(at % k.n_);
                    ringStale = false;
                }
                int b = 0, from = 0, end = count;  // bars [from, end) go to the lanes
                for (; b < count; ++b) {
                    const int64_t x = close[at + b];
                    if (x >= kSmall || x <= -kSmall) {
                        small = false;
                        end = b;
                        break;
                    }
                    if (k.count_ == k.n_) {
                        const int64_t old = k.ring_[static_cast<size_t>(k.pos_)];
                        s1 -= old;
                        s2 -= old * old;
                    } else {
                        ++k.count_;
                    }
                    k.ring_[static_cast<size_t>(k.pos_)] = x;
                    s1 += x;
                    s2 += x * x;
                    if (++k.pos_ == k.n_) k.pos_ = 0;
                    if (k.count_ < k.n_) {
                        setNaN(ArrayOut{outs, at + b}, 3);
                        from = b + 1;
                        continue;
                    }
                    const i128 d = static_cast<i128>(s2) * k.n_ - static_cast<i128>(s1) * s1;
                    if (d >= kExact53) {
                        // A window too wide for one double: this bar by the kernel, and a new block.
                        k.s1_ = s1;
                        k.s2_ = s2;
                        k.emit(ArrayOut{outs, at + b}, ddOf(k.s1_) / static_cast<double>(k.n_));
                        end = b++;
                        break;
                    }
                    block.dh[b] = static_cast<double>(static_cast<int64_t>(d));
                    block.sh[b] = static_cast<double>(s1);
                }
                if (from < end) lanes::runPlainBands(job, block, at, from, end);
                at += b;
            }
            if (ringStale) {
                for (int64_t j = at - k.n_; j < at; ++j) k.ring_[static_cast<size_t>(j % k.n_)] = close[j];
                k.pos_ = static_cast<int>(at % k.n_);
            }
            k.s1_ = s1;
            k.s2_ = s2;
        }
        for (; at < n; at += lanes::BandsBlock::kSize) {
            const int count = static_cast<int>(std::min<int64_t>(lanes::BandsBlock::kSize, n - at));
            for (int b = 0; b < count; ++b) {
                const int64_t i = at + b;
                block.skip[b] = 1;
                const ArrayOut out{outs, i};
                if (!k.advance(close[i])) {
                    setNaN(out, 3);
                } else if (k.huge_ == 0 && k.s1_ > -kExact53 && k.s1_ < kExact53 && (k.s2_ >> 100) == 0) {
                    const DD d = ddOf(k.s2_ * k.n_ - k.s1_ * k.s1_), s1 = ddOf(k.s1_);
                    block.dh[b] = d.hi;
                    block.dl[b] = d.lo;
                    block.sh[b] = s1.hi;
                    block.sl[b] = s1.lo;
                    block.s1[b] = static_cast<double>(static_cast<int64_t>(k.s1_));
                    block.skip[b] = 0;
                } else {
                    k.emit(out, ddOf(k.s1_) / static_cast<double>(k.n_));
                }
            }
            lanes::runBands(job, block, at, count);
        }
    }
private:
    // Moves the window on by one close; true once it is full.
    // Squares of closes from 2^55 ticks on stay out of s2_ (n of them would
    // overflow 128 bits); while the window holds one, the deviation comes
    // from the closes themselves.
    static bool huge(int64_t x) { return x >= kHuge || x <= -kHuge; }
    bool advance(int64_t x) {
        if (count_ == n_) {
            const int64_t old = ring_[pos_];
            s1_ -= old;
            if (huge(old)) --huge_;
            else s2_ -= static_cast<i128>(old) * old;
        } else {
            ++count_;
        }
        ring_[pos_] = x;
        s1_ += x;
        if (huge(x)) ++huge_;
        else s2_ += static_cast<i128>(x) * x;
        if (++pos_ == n_) pos_ = 0;
        return count_ == n_;
    }
    template <class Out> void emit(const Out& out, DD mid) const {
        const DD sd = deviation();
        out.set(0, toPrice(mid + sd * up_, scale_));
        out.set(1, type_ == kSma ? ratio(s1_, den_) : toPrice(mid, scale_));
        out.set(2, toPrice(mid - sd * dn_, scale_));
    }
#if defined(__FMA__)
    // The bands of a window whose S and D = n s2 - S^2 are whole doubles
    // (below 2^53), as the lanes' plain blocks take them (PlainBands, its
    // proof beside it): false, with nothing written, where the sums are wider
    // or a band's rounding is not decided, for emit() to take.
    template <class Out> bool plainBands(const Out& out) const {
        if (!plain_ || huge_ != 0 || !(s1_ > -kExact53 && s1_ < kExact53) || (s2_ >> 100) != 0) return false;
        // deviation()'s first form: n <= 2^17 and s2 < 2^100, so n s2 fits.
        const i128 d = s2_ * n_ - s1_ * s1_;
        if (d >= kExact53) return false;
        const double s = static_cast<double>(static_cast<int64_t>(s1_)), dv = static_cast<double>(static_cast<int64_t>(d));
        double upper, lower;
        if (!(same_ ? bands_.bands<true>(dv, s, upper, lower) : bands_.bands<false>(dv, s, upper, lower))) return false;
        out.set(0, upper);
        out.set(1, s / bands_.den);  // ratio(s1_, den_): one division of whole doubles
        out.set(2, lower);
        return true;
    }
    bool plain_ = false;  // a simple average, and lanesFit()
    bool same_ = false;   // up and dn the same bits
    PlainBands<ScalarOps> bands_{};
#endif
    // The lanes round as the scalar code where the denominator fits a double
    // and the products by the multipliers stay far from the smallest doubles.
    static constexpr int64_t kSmall = int64_t{1} << 26;
    static bool ordinary(double m) { return m == 0.0 || (std::fabs(m) >= 0x1p-300 && std::fabs(m) <= 0x1p300); }
    bool lanesFit() const { return den_ < kExact53 && ordinary(up_) && ordinary(dn_); }
    // sqrt(n * sum(x^2) - sum(x)^2) / n, exact under the root while it fits.
    DD deviation() const {
        // n <= 2^17, so n * s2 fits 127 bits while s2 < 2^100, and s1^2 while |s1| < 2^63.
        if (huge_ == 0 && (s2_ >> 100) == 0 && s1_ >= INT64_MIN && s1_ <= INT64_MAX)
            return ddSqrt(ddOf(s2_ * n_ - s1_ * s1_)) / static_cast<double>(n_);
        // Extreme prices: the same sums over differences from one window value
        // are exact while the differences stay below 2^40 ticks.
        const i128 c = ring_[0];
        i128 d1 = 0, d2 = 0;
        constexpr i128 kLimit = static_cast<i128>(1) << 40;
        bool exact = true;
        for (int64_t x : ring_) {
            const i128 d = x - c;
            if (d >= kLimit || d <= -kLimit) {
                exact = false;
                break;
            }
            d1 += d;
            d2 += d * d;
        }
        if (exact) return ddSqrt(ddOf(d2 * n_ - d1 * d1)) / static_cast<double>(n_);
        // Spreads beyond 2^40 ticks: the mean square less the squared mean,
        // or with closes too large for s2_ the mean square of the
        // differences from the mean, in double-double.
        const DD mean = ddOf(s1_) / static_cast<double>(n_);
        if (huge_ == 0) return ddSqrt(ddOf(s2_) / static_cast<double>(n_) - mean * mean);
        DD sq;
        for (int64_t x : ring_) {
            const DD d = ddOf(x) - mean;
            sq += d * d;
        }
        return ddSqrt(sq / static_cast<double>(n_));
    }
    static constexpr int64_t kHuge = int64_t{1} << 55;
    int n_, type_;
    double up_, dn_, scale_;
    i128 den_;
    std::vector<int64_t> ring_;
    int pos_ = 0, count_ = 0;
    int huge_ = 0;  // closes of the window from kHuge on
    i128 s1_ = 0, s2_ = 0;
    AnyMa ma_;
};

// Heikin-Ashi candles: open, high, low and close of each smoothed candle.
struct HeikinAshi {
    BQ_TA_DESCRIBE("HA", "Overlap Studies", "Heikin-Ashi Candles", kOHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_NO_PARAMS
    BQ_TA_OUTPUTS("open", "high", "low", "close")
    static int lookback(const double*) { return 0; }
    HeikinAshi(const double*, int64_t scale) : scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t o = in.at(BQ_TA_IN_OPEN), h = in.at(BQ_TA_IN_HIGH), l = in.at(BQ_TA_IN_LOW),
                      c = in.at(BQ_TA_IN_CLOSE);
        const DD close = ddOf(static_cast<i128>(o) + h + l + c) * 0.25;
        const DD open = first_ ? ddOf(static_cast<i128>(o) + c) * 0.5 : (open_ + close_) * 0.5;
        first_ = false;
        open_ = open;
        close_ = close;
        write(open, close, h, l, scale_, [&](int k, double v) { out.set(k, v); });
    }
    // The batch in two passes a block: the chain of opens alone (each the
    // mean of the open and close before), then the bars' prices, which
    // depend on no bar before: in the FMA build four bars at a time in lanes
    // (the same operations, so the same bits), step()'s code elsewhere.
    static constexpr bool kFmaBatch = true;
    static void batch(const double*, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        const auto* o = static_cast<const int64_t*>(slots[BQ_TA_IN_OPEN]);
        const auto* h = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* l = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const double sc = static_cast<double>(scale);
        constexpr int64_t kBlock = 256;
        double oh[kBlock], ol[kBlock], ch[kBlock], cl[kBlock];
        DD open, close;
        for (int64_t s = 0; s < n; s += kBlock) {
            const int64_t e = std::min(n, s + kBlock);
            for (int64_t i = s; i < e; ++i) {
                const DD next = ddOf(static_cast<i128>(o[i]) + h[i] + l[i] + c[i]) * 0.25;
                open = i == 0 ? ddOf(static_cast<i128>(o[i]) + c[i]) * 0.5 : (open + close) * 0.5;
                close = next;
                oh[i - s] = open.hi;
                ol[i - s] = open.lo;
                ch[i - s] = close.hi;
                cl[i - s] = close.lo;
            }
            int64_t i = s;
#if defined(BQ_TA_HA_LANES)
            i = lanes(oh, ol, ch, cl, h, l, sc, outs, s, e);
#endif
            for (; i < e; ++i)
                write(DD(oh[i - s], ol[i - s]), DD(ch[i - s], cl[i - s]), h[i], l[i], sc,
                      [&](int k, double v) { outs[k][i] = v; });
        }
    }
private:
#if defined(BQ_TA_HA_LANES)
    // ddDiv(x, scale) in four lanes, the product's error by FMA: false
    // (q unusable) where twoProd's range test fails in a lane, where
    // twoProd takes Dekker's split.
    static bool quotients(__m256d hi, __m256d lo, __m256d scale, __m256d& q) {
        const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
        const __m256d q1 = _mm256_div_pd(hi, scale), p = _mm256_mul_pd(q1, scale);
        const __m256d ap = _mm256_and_pd(p, absMask);
        const __m256d big = _mm256_max_pd(_mm256_and_pd(q1, absMask), _mm256_and_pd(scale, absMask));
        const __m256d ok = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(ap, _mm256_set1_pd(0x1p-800), _CMP_GE_OQ),
                                                       _mm256_cmp_pd(ap, _mm256_set1_pd(0x1p800), _CMP_LE_OQ)),
                                         _mm256_cmp_pd(big, _mm256_set1_pd(0x1p900), _CMP_LE_OQ));
        const __m256d pe = _mm256_fmsub_pd(q1, scale, p);
        q = _mm256_add_pd(q1, _mm256_div_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(hi, p), pe), lo), scale));
        return _mm256_movemask_pd(ok) == 0xf;
    }
    // write() for bars s, s + 4, ... of a block, four at a time, up to the
    // first four whose high or low lies beyond 2^53 or whose quotient's
    // product falls outside the fused product's range (twoProd): their
    // bar is returned for write() from there.
    static int64_t lanes(const double* oh, const double* ol, const double* ch, const double* cl, const int64_t* h,
                         const int64_t* l, double sc, double* const* outs, int64_t s, int64_t e) {
        const __m256d scale = _mm256_set1_pd(sc);
        const __m256i exact = _mm256_set1_epi64x(kExact53i - 1), nexact = _mm256_set1_epi64x(-kExact53i + 1);
        // a < b for double-doubles, as a lane mask.
        auto less = [](__m256d ah, __m256d al, __m256d bh, __m256d bl) {
            return _mm256_or_pd(_mm256_cmp_pd(ah, bh, _CMP_LT_OQ),
                                _mm256_and_pd(_mm256_cmp_pd(ah, bh, _CMP_EQ_OQ), _mm256_cmp_pd(al, bl, _CMP_LT_OQ)));
        };
        int64_t i = s;
        for (; i + 4 <= e; i += 4) {
            const __m256i hv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
            const __m256i lv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + i));
            // ddOf exact as one double: |x| < 2^53.
            const __m256i out = _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpgt_epi64(hv, exact), _mm256_cmpgt_epi64(nexact, hv)),
                _mm256_or_si256(_mm256_cmpgt_epi64(lv, exact), _mm256_cmpgt_epi64(nexact, lv)));
            if (!_mm256_testz_si256(out, out)) break;
            alignas(32) double hd[4], ld[4];
            for (int k = 0; k < 4; ++k) {
                hd[k] = static_cast<double>(h[i + k]);
                ld[k] = static_cast<double>(l[i + k]);
            }
            const int64_t j = i - s;
            const __m256d oH = _mm256_loadu_pd(oh + j), oL = _mm256_loadu_pd(ol + j);
            const __m256d cH = _mm256_loadu_pd(ch + j), cL = _mm256_loadu_pd(cl + j);
            const __m256d hH = _mm256_load_pd(hd), lH = _mm256_load_pd(ld), zero = _mm256_setzero_pd();
            // high = ddMax(h, ddMax(open, close)), low = ddMin(l, ddMin(open, close)).
            const __m256d oc = less(oH, oL, cH, cL);
            __m256d mxH = _mm256_blendv_pd(oH, cH, oc), mxL = _mm256_blendv_pd(oL, cL, oc);
            const __m256d hm = less(hH, zero, mxH, mxL);
            mxH = _mm256_blendv_pd(hH, mxH, hm);
            mxL = _mm256_blendv_pd(zero, mxL, hm);
            const __m256d co = less(cH, cL, oH, oL);
            __m256d mnH = _mm256_blendv_pd(oH, cH, co), mnL = _mm256_blendv_pd(oL, cL, co);
            const __m256d lm = less(mnH, mnL, lH, zero);
            mnH = _mm256_blendv_pd(lH, mnH, lm);
            mnL = _mm256_blendv_pd(zero, mnL, lm);
            // ddDiv(x, scale) for the four prices.
            __m256d q[4];
            if (!quotients(oH, oL, scale, q[0]) || !quotients(mxH, mxL, scale, q[1]) ||
                !quotients(mnH, mnL, scale, q[2]) || !quotients(cH, cL, scale, q[3]))
                break;
            for (int k = 0; k < 4; ++k) _mm256_storeu_pd(outs[k] + i, q[k]);
        }
        return i;
    }
#endif
    // The four prices of a bar from its smoothed open and close.
    template <class Set>
    static void write(const DD& open, const DD& close, int64_t h, int64_t l, double scale, const Set& set) {
        const DD high = ddMax(ddOf(h), ddMax(open, close)), low = ddMin(ddOf(l), ddMin(open, close));
        set(0, toPrice(open, scale));
        set(1, toPrice(high, scale));
        set(2, toPrice(low, scale));
        set(3, toPrice(close, scale));
    }
    double scale_;
    bool first_ = true;
    DD open_, close_;
};

// Volume-weighted average of the typical price (high + low + close) / 3, from
// the first bar of each session. A session without volume so far weighs its
// bars equally. The sums are exact 128-bit integers while they fit, and a
// session whose sum of price times volume, or whose divisor, would not is
// carried in double-double from there to its end.
struct Vwap {
    BQ_TA_DESCRIBE("VWAP", "Overlap Studies", "Volume Weighted Average Price",
                   kHLC | bit(BQ_TA_IN_VOLUME) | bit(BQ_TA_IN_SESSION), BQ_TA_ROUNDED)
    BQ_TA_NO_PARAMS
    BQ_TA_OUTPUTS("real")
    static int lookback(const double*) { return 0; }
    Vwap(const double*, int64_t scale) : scale_(scale), scaleDD_(ddOf(scale) * 3.0) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int32_t s = in.session();
        if (first_ || s != session_) {
            first_ = false;
            session_ = s;
            pv_ = v_ = tp_ = 0;
            count_ = 0;
            wide_ = false;
        }
        const i128 tp = static_cast<i128>(in.at(BQ_TA_IN_HIGH)) + in.at(BQ_TA_IN_LOW) + in.at(BQ_TA_IN_CLOSE);
        const int64_t vol = in.at(BQ_TA_IN_VOLUME);
        if (!wide_) {
            // A typical price within int64 times a volume is below 2^126: one
            // multiplication, no overflow test.
            i128 product, sum;
            const bool narrow = tp >= INT64_MIN && tp <= INT64_MAX;
            if (narrow) product = static_cast<i128>(static_cast<int64_t>(tp)) * vol;
            if ((!narrow && __builtin_mul_overflow(tp, static_cast<i128>(vol), &product)) ||
                __builtin_add_overflow(pv_, product, &sum))
                widen();
            else
                pv_ = sum;
        }
        if (wide_) addWide(tp, vol);
        v_ += vol;
        tp_ += tp;
        ++count_;
        if (v_ > 0) {
            // v_ < 2^95 (a session of at most 2^32 bars), so v_ * 3 fits; the
            // product with the scale may not.
            i128 den;
            if (!wide_ && v_ < (int64_t{1} << 61)) {
                den = static_cast<i128>(static_cast<int64_t>(v_) * 3) * static_cast<int64_t>(scale_);
                return out.set(0, ratio(pv_, den));
            }
            return out.set(0, wideValue());
        }
        out.set(0, ratio(tp_, static_cast<i128>(count_) * 3 * scale_));
    }
    // Prices within +-2^40 ticks and volumes below 2^21 keep the session's
    // sums in int64 while the sum of price times volume stays below 2^62 and
    // the volume times 3 scale below 2^53 (the kernel's quotients, of the
    // same integers); the kernel takes over at the first bar beyond, its
    // state replayed from the session's first bar.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Vwap k(p, scale);
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const auto* vs = static_cast<const int64_t*>(slots[BQ_TA_IN_VOLUME]);
        const auto* ss = static_cast<const int32_t*>(slots[BQ_TA_IN_SESSION]);
        double* o = outs[0];
        constexpr int64_t kPrice = int64_t{1} << 40, kVolume = int64_t{1} << 21, kSum = int64_t{1} << 62;
        int64_t i = 0, start = 0, pv = 0, v = 0, tps = 0, count = 0;
        int32_t session = 0;
        if (scale < (int64_t{1} << 20)) {
            const int64_t unit = 3 * scale;
            // A block at a time: its numerators and divisors without a
            // branch a bar on the ranges, then its divisions in lanes. A
            // block with a bar out of range is left to the loop below from
            // its first bar.
            VwapBlock blk;
            VwapSums st{pv, v, tps, count, start, session};
            while (i < n) {
                // Eight bars at a time in 512-bit lanes while a session and
                // the ranges last, the bars between in the blocks (of 8
                // then), all of them where the lanes are narrower.
                int64_t sums[4] = {st.pv, st.v, st.tps, st.count};
                const int64_t done =
                    i > 0 ? lanes::runVwapGroups(hs + i - 1, ls + i - 1, cs + i - 1, vs + i - 1, ss + i - 1, n - i, unit,
                                                 sums, o + i - 1)
                          : 0;
                if (done > 0) {
                    st.pv = sums[0];
                    st.v = sums[1];
                    st.tps = sums[2];
                    st.count = sums[3];
                    i += done;
                    if (i == n) break;
                }
                const int m = static_cast<int>(std::min<int64_t>(done < 0 ? VwapBlock::kSize : 8, n - i));
                VwapSums next = st;
                if (!vwapBlock(hs + i, ls + i, cs + i, vs + i, ss + i, i, m, unit, next, blk)) break;
                st = next;
                if (!lanes::runQuotients(blk.num, blk.den, o + i, m))
                    for (int j = 0; j < m; ++j) o[i + j] = blk.num[j] / blk.den[j];
                i += m;
            }
            start = st.start;
            pv = st.pv;
            v = st.v;
            tps = st.tps;
            count = st.count;
            session = st.session;
            for (; i < n; ++i) {
                const int64_t h = hs[i], l = ls[i], c = cs[i], vol = vs[i];
                if (!(h < kPrice && h > -kPrice && l < kPrice && l > -kPrice && c < kPrice && c > -kPrice &&
                      vol >= 0 && vol < kVolume))
                    break;
                if (i == 0 || ss[i] != session) {
                    session = ss[i];
                    start = i;
                    pv = v = tps = count = 0;
                }
                const int64_t tp = h + l + c;
                if (__builtin_add_overflow(pv, tp * vol, &pv) || pv >= kSum || pv <= -kSum) break;
                v += vol;
                tps += tp;
                ++count;
                // v < 2^21 a bar: v unit stays below 2^53 for 2^11 bars; beyond, the kernel.
                if (v > 0) {
                    if (v >= (int64_t{1} << 32)) break;
                    // ratio()'s one division where both fit a double exactly.
                    const int64_t den = v * unit;
                    o[i] = pv < kExact53i && pv > -kExact53i && den < kExact53i
                               ? static_cast<double>(pv) / static_cast<double>(den)
                               : ratio(pv, den);
                } else {
                    o[i] = ratio(tps, static_cast<i128>(count) * unit);
                }
            }
            if (i == n) return;
            replaySteps(k, slots, start, i);
        }
        runSteps(k, slots, outs, i, n);
    }
private:
    // The session's sums of the batch's int64 path.
    struct VwapSums {
        int64_t pv, v, tps, count;
        int64_t start;
        int32_t session;
    };
    struct VwapBlock {
        static constexpr int kSize = 256;
        alignas(64) double num[kSize], den[kSize];
    };
    // The numerators and divisors of m bars from bar at (the pointers at
    // it): ratio()'s one division where both fit a double exactly, elsewhere
    // ratio() itself over 1 (x / 1 is x). Modular arithmetic, the ranges
    // tested once for the block (prices of -2^40 to 2^40 ticks, volumes
    // below 2^21, |pv| below 2^62 and the session's volume below 2^32): false
    // where a bar leaves them, the sums then of no use.
    static bool vwapBlock(const int64_t* hs, const int64_t* ls, const int64_t* cs, const int64_t* vs,
                          const int32_t* ss, int64_t at, int m, int64_t unit, VwapSums& st, VwapBlock& b) {
        using u64 = uint64_t;
        constexpr u64 kHalf = u64{1} << 40;
        u64 pv = static_cast<u64>(st.pv), v = static_cast<u64>(st.v), tps = static_cast<u64>(st.tps),
            count = static_cast<u64>(st.count), bad = 0;
        int32_t session = st.session;
        for (int j = 0; j < m; ++j) {
            const u64 h = static_cast<u64>(hs[j]), l = static_cast<u64>(ls[j]), c = static_cast<u64>(cs[j]),
                      vol = static_cast<u64>(vs[j]);
            bad |= ((h + kHalf) | (l + kHalf) | (c + kHalf)) >> 41 | vol >> 21;
            if (at + j == 0 || ss[j] != session) [[unlikely]] {
                session = ss[j];
                st.start = at + j;
                pv = v = tps = count = 0;
            }
            const u64 tp = h + l + c;
            pv += tp * vol;
            v += vol;
            tps += tp;
            ++count;
            bad |= (pv + (u64{1} << 62)) >> 63 | v >> 32;
            const u64 num = v > 0 ? pv : tps;
            const u64 den = (v > 0 ? v : count) * static_cast<u64>(unit);
            if (num + (u64{1} << 53) - 1 < (u64{1} << 54) - 1 && den >> 53 == 0) [[likely]] {
                b.num[j] = static_cast<double>(static_cast<int64_t>(num));
                b.den[j] = static_cast<double>(static_cast<int64_t>(den));
            } else {
                b.num[j] = bad ? 0.0 : slowRatio(static_cast<int64_t>(num), static_cast<int64_t>(den));
                b.den[j] = 1.0;
            }
        }
        st.pv = static_cast<int64_t>(pv);
        st.v = static_cast<int64_t>(v);
        st.tps = static_cast<int64_t>(tps);
        st.count = static_cast<int64_t>(count);
        st.session = session;
        return bad == 0;
    }
    // The rare paths, out of the bar's loop.
    [[gnu::noinline, gnu::cold]] static double slowRatio(int64_t a, int64_t b) { return ratio(a, b); }
    [[gnu::noinline, gnu::cold]] void widen() {
        wide_ = true;
        pvWide_ = ddOf(pv_);
    }
    [[gnu::noinline, gnu::cold]] void addWide(i128 tp, int64_t vol) { pvWide_ += ddOf(tp) * ddOf(vol); }
    [[gnu::noinline, gnu::cold]] double wideValue() const {
        i128 den;
        if (!wide_ && !__builtin_mul_overflow(v_ * 3, scale_, &den)) return ratio(pv_, den);
        return ((wide_ ? pvWide_ : ddOf(pv_)) / (ddOf(v_) * scaleDD_)).value();
    }
    i128 scale_;
    DD scaleDD_;  // 3 scale
    bool first_ = true, wide_ = false;
    int32_t session_ = 0;
    i128 pv_ = 0, v_ = 0, tp_ = 0;
    DD pvWide_;
    int64_t count_ = 0;
};

// ---- Momentum -----------------------------------------------------------------

// Wilder's relative strength index.
struct Rsi {
    BQ_TA_DESCRIBE("RSI", "Momentum Indicators", "Relative Strength Index", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    Rsi(const double* p, int64_t)
        : n_(intParam(p, 0)), inv_(DD(1.0) / static_cast<double>(n_)), keep_(DD(1.0) - inv_) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        if (count_ == 0) {
            prev_ = c;
            count_ = 1;
            out.set(0, kNaN);
            return;
        }
        const i128 d = static_cast<i128>(c) - prev_;
        prev_ = c;
        const i128 g = d > 0 ? d : 0, l = d < 0 ? -d : 0;
        if (count_ < n_) {
            seedGain_ += g;
            seedLoss_ += l;
            ++count_;
            out.set(0, kNaN);
            return;
        }
        const double n = static_cast<double>(n_);
        if (count_ == n_) {
            gain_ = ddOf(seedGain_ + g) / n;
            loss_ = ddOf(seedLoss_ + l) / n;
            ++count_;
        } else {
            gain_ = gain_ * keep_ + ddOf(g) * inv_;
            loss_ = loss_ * keep_ + ddOf(l) * inv_;
        }
        const DD total = gain_ + loss_;
        out.set(0, total.hi == 0.0 ? 0.0 : ddDiv(gain_ * 100.0, total));
    }
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Rsi k(p, scale);
        const int64_t i = detail::recurrenceLanes(k, slots, outs, n, [&] { return k.count_ > k.n_; }, [&] {
            lanes::RecurrenceJob j{};
            j.kind = lanes::Recurrence::kRsi;
            j.keep = k.keep_;
            j.coef = k.inv_;
            j.state[0] = k.gain_;
            j.state[1] = k.loss_;
            return j;
        });
        runSteps(k, slots, outs, i, n);
    }
    void resume(const DD* state, int64_t close) {
        gain_ = state[0];
        loss_ = state[1];
        prev_ = close;
    }
private:
    int n_;
    DD inv_, keep_;
    int count_ = 0;
    int64_t prev_ = 0;
    i128 seedGain_ = 0, seedLoss_ = 0;
    DD gain_, loss_;
};

// Moving average convergence/divergence: fast EMA minus slow EMA, both
// starting on bar slow-1, its EMA signal and their difference.
struct Macd {
    BQ_TA_DESCRIBE("MACD", "Momentum Indicators", "Moving Average Convergence/Divergence", kClose,
                   BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("fastperiod", 12), periodParam("slowperiod", 26), periodParam("signalperiod", 9, 1))
    BQ_TA_OUTPUTS("macd", "macdsignal", "macdhist")
    static int slow(const double* p) { return intParam(p, 0) > intParam(p, 1) ? intParam(p, 0) : intParam(p, 1); }
    static int fast(const double* p) { return intParam(p, 0) > intParam(p, 1) ? intParam(p, 1) : intParam(p, 0); }
    static int lookback(const double* p) { return slow(p) - 1 + intParam(p, 2) - 1; }
    Macd(const double* p, int64_t scale)
        : skip_(slow(p) - fast(p)), fast_(fast(p)), slow_(slow(p)), signal_(intParam(p, 2)), scale_(double(scale)) {}
    // MACDFIX: the fixed gains 0.15 and 0.075 of its classic definition.
    Macd(const double* p, int64_t scale, DD fastGain, DD slowGain)
        : skip_(slow(p) - fast(p)), fast_(fast(p), fastGain), slow_(slow(p), slowGain), signal_(intParam(p, 2)),
          scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const DD x = ddOf(in.at(BQ_TA_IN_CLOSE));
        DD f, s, sig;
        bool haveFast = false;
        if (skip_ > 0) --skip_;
        else haveFast = fast_.push(x, f);
        const bool haveSlow = slow_.push(x, s);
        if (haveFast && haveSlow) {
            const DD m = f - s;
            if (signal_.push(m, sig)) {
                out.set(0, toPrice(m, scale_));
                out.set(1, toPrice(sig, scale_));
                out.set(2, toPrice(m - sig, scale_));
                return;
            }
        }
        out.set(0, kNaN);
        out.set(1, kNaN);
        out.set(2, kNaN);
    }
    // The three averages in lanes once seeded; false where the lanes do not
    // apply (the caller then steps over all the bars).
    static bool batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Macd k(p, scale);
        return batchFrom(k, slots, outs, n);
    }
    // The same from a fresh kernel of any gains (MACDFIX's, MACDEXT's with
    // exponential averages).
    static bool batchFrom(Macd& k, const void* const* slots, double* const* outs, int64_t n) {
        int64_t from;
        const int64_t i = detail::recurrenceLanes(
            k, slots, outs, n, [&] { return k.signal_.ready(); },
            [&] {
                lanes::RecurrenceJob j =
                    detail::chainsJob(lanes::Recurrence::kMacd, k.fast_, k.slow_, k.signal_);
                j.scale = k.scale_;
                j.outs[1] = outs[1];
                j.outs[2] = outs[2];
                return j;
            },
            &from);
        if (from < 0) return false;
        runSteps(k, slots, outs, i, n);
        return true;
    }
    void resume(const DD* state, int64_t) {
        fast_.setValue(state[0]);
        slow_.setValue(state[1]);
        signal_.setValue(state[2]);
    }
private:
    int skip_;
    EmaDD fast_, slow_, signal_;
    double scale_;
};

// TRIX: the one-bar rate of change of a triple EMA, in percent.
struct Trix {
    BQ_TA_DESCRIBE("TRIX", "Momentum Indicators", "1-day Rate-Of-Change (ROC) of a Triple Smooth EMA", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 30, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return 3 * (intParam(p, 0) - 1) + 1; }
    Trix(const double* p, int64_t) : e_{EmaDD(intParam(p, 0)), EmaDD(intParam(p, 0)), EmaDD(intParam(p, 0))} {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD a, b, c;
        if (!e_[0].push(ddOf(in.at(BQ_TA_IN_CLOSE)), a) || !e_[1].push(a, b) || !e_[2].push(b, c))
            return out.set(0, kNaN);
        const bool have = have_;
        const DD prev = prev_;
        have_ = true;
        prev_ = c;
        if (!have) return out.set(0, kNaN);
        out.set(0, rate(c, prev));
    }
    // Past the doubles' range (a new average over one decayed to a few
    // subnormal ticks) the double-double steps meet inf - inf, and that NaN's
    // sign depends on how the build orders them (the FMA build's differs):
    // the rate is then the quotient of the high parts, an infinity.
    static double rate(DD c, DD prev) {
        if (prev.hi == 0.0) return 0.0;
        const double r = ddDiv((c - prev) * 100.0, prev);
        return std::isfinite(r) ? r : (c.hi - prev.hi) * 100.0 / prev.hi;
    }
    // Once the three averages are seeded, the recurrence lanes (kTrix), and
    // their steps side by side (chainedEmas) from where the lanes stop.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Trix k(p, scale);
        int64_t first = lookback(p);
        if (n <= first) return runSteps(k, slots, outs, 0, n);
        runSteps(k, slots, outs, 0, first);
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        if (lanes::available()) {
            lanes::RecurrenceJob j{};
            j.kind = lanes::Recurrence::kTrix;
            j.keep = k.e_[0].keep();
            j.coef = k.e_[0].gain();
            for (int s = 0; s < 3; ++s) j.state[s] = k.e_[static_cast<size_t>(s)].value();
            j.state[3] = k.prev_;
            j.scale = 1.0;
            j.close = c;
            j.begin = first;
            j.end = n;
            j.out = outs[0];
            const int64_t done = lanes::runRecurrence(j);
            if (done > first) {
                for (int s = 0; s < 3; ++s) k.e_[static_cast<size_t>(s)].setValue(j.state[s]);
                k.prev_ = j.state[2];
                first = done;
            }
        }
        if (first == n) return;
        double* o = outs[0];
        DD prev = k.prev_;
        chainedEmas<3>(k.e_.data(), c, first, n,
                       [&](int64_t b, const DD* v) {
                           o[b] = rate(v[2], prev);
                           prev = v[2];
                       });
    }
private:
    std::array<EmaDD, 3> e_;
    bool have_ = false;
    DD prev_;
};

// Slow stochastic: %K over the high-low range, then two averages.
struct Stoch {
    BQ_TA_DESCRIBE("STOCH", "Momentum Indicators", "Stochastic", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("An empty high-low range gives fast %K 0. With KAMA smoothing, a flat stretch of %K has an "
               "efficiency ratio of 1 (no step, no noise: the fast rate), exactly in double-double; programs "
               "whose floating-point %K wavers over the stretch take other rates there and part from these "
               "values after it.")
    BQ_TA_PARAMS(periodParam("fastk_period", 5, 1), periodParam("slowk_period", 3, 1), maTypeParam("slowk_matype"),
                 periodParam("slowd_period", 3, 1), maTypeParam("slowd_matype"))
    BQ_TA_OUTPUTS("slowk", "slowd")
    static int lookback(const double* p) {
        return intParam(p, 0) - 1 + maLookback(intParam(p, 2), intParam(p, 1)) +
               maLookback(intParam(p, 4), intParam(p, 3));
    }
    Stoch(const double* p, int64_t)
        : n_(intParam(p, 0)), highs_(n_), lows_(n_), k_(intParam(p, 2), intParam(p, 1)),
          d_(intParam(p, 4), intParam(p, 3)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        highs_.push(in.at(BQ_TA_IN_HIGH));
        lows_.push(in.at(BQ_TA_IN_LOW));
        if (count_ < n_) ++count_;
        DD k, d;
        if (count_ == n_) {
            const int64_t hh = highs_.value(), ll = lows_.value();
            const i128 range = static_cast<i128>(hh) - ll;
            const DD fastk = range == 0 ? DD(0.0) : ddQuotient((static_cast<i128>(in.at(BQ_TA_IN_CLOSE)) - ll) * 100, range);
            // Simple averages (the defaults) called directly, not through
            // the variant's dispatch, so that their steps inline here.
            SmaDD *const ks = k_.sma(), *const ds = d_.sma();
            const bool ready = ks && ds ? ks->push(fastk, k) && ds->push(k, d) : k_.push(fastk, k) && d_.push(k, d);
            if (ready) {
                out.set(0, k.value());
                out.set(1, d.value());
                return;
            }
        }
        out.set(0, kNaN);
        out.set(1, kNaN);
    }
    // Over simple averages (the usual case) a block of bars at a time: the
    // window extremes and fast %K first, then the two averages' sums side by
    // side, so that their chains overlap; the same operations as step().
    // In lanes (lanes.h) where the processor has them.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Stoch k(p, scale);
        if (intParam(p, 2) != kSma || intParam(p, 4) != kSma) return runSteps(k, slots, outs, 0, n);
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        if (lanes::runStoch(hs, ls, cs, outs[0], outs[1], n, k.n_, intParam(p, 1), intParam(p, 3))) return;
        plainBatch(k, p, slots, outs, n);
    }
    static void plainBatch(Stoch& k, const double* p, const void* const* slots, double* const* outs, int64_t n) {
        SmaDD slowK(intParam(p, 1)), slowD(intParam(p, 3));
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        constexpr int kBlock = 256;
        DD fastk[kBlock];
        for (int64_t at = 0; at < n; at += kBlock) {
            const int m = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            int from = m;  // the block's first bar with a full window
            for (int b = 0; b < m; ++b) {
                const int64_t i = at + b;
                k.highs_.push(hs[i]);
                k.lows_.push(ls[i]);
                if (k.count_ < k.n_) ++k.count_;
                if (k.count_ < k.n_) continue;
                if (from == m) from = b;
                const int64_t hh = k.highs_.value(), ll = k.lows_.value();
                const i128 range = static_cast<i128>(hh) - ll;
                fastk[b] = range == 0 ? DD(0.0) : ddQuotient((static_cast<i128>(cs[i]) - ll) * 100, range);
            }
            for (int b = 0; b < from; ++b) {
                outs[0][at + b] = kNaN;
                outs[1][at + b] = kNaN;
            }
            for (int b = from; b < m; ++b) {
                DD kv, dv;
                const bool ready = slowK.push(fastk[b], kv) && slowD.push(kv, dv);
                outs[0][at + b] = ready ? kv.value() : kNaN;
                outs[1][at + b] = ready ? dv.value() : kNaN;
            }
        }
    }
private:
    int n_;
    Extreme<true> highs_;
    Extreme<false> lows_;
    int count_ = 0;
    AnyMa k_, d_;
};

// ---- Volatility and volume ----------------------------------------------------

// Wilder's average true range.
struct Atr {
    BQ_TA_DESCRIBE("ATR", "Volatility Indicators", "Average True Range", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 14, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    Atr(const double* p, int64_t scale)
        : n_(intParam(p, 0)), scale_(double(scale)), inv_(DD(1.0) / static_cast<double>(n_)),
          keep_(DD(1.0) - inv_) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t h = in.at(BQ_TA_IN_HIGH), l = in.at(BQ_TA_IN_LOW), c = in.at(BQ_TA_IN_CLOSE);
        if (count_ == 0) {
            prev_ = c;
            count_ = 1;
            out.set(0, kNaN);
            return;
        }
        i128 tr = static_cast<i128>(h) - l;
        const i128 a = absI128(static_cast<i128>(h) - prev_), b = absI128(static_cast<i128>(l) - prev_);
        if (a > tr) tr = a;
        if (b > tr) tr = b;
        prev_ = c;
        const double n = static_cast<double>(n_);
        if (count_ < n_) {
            seed_ += tr;
            ++count_;
            out.set(0, kNaN);
            return;
        }
        if (count_ == n_) {
            atr_ = ddOf(seed_ + tr) / n;
            ++count_;
        } else {
            atr_ = atr_ * keep_ + ddOf(tr) * inv_;
        }
        out.set(0, toPrice(atr_, scale_));
    }
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Atr k(p, scale);
        const int64_t i = detail::recurrenceLanes(k, slots, outs, n, [&] { return k.count_ > k.n_; }, [&] {
            lanes::RecurrenceJob j{};
            j.kind = lanes::Recurrence::kAtr;
            j.keep = k.keep_;
            j.coef = k.inv_;
            j.state[0] = k.atr_;
            j.scale = k.scale_;
            return j;
        });
        runSteps(k, slots, outs, i, n);
    }
    void resume(const DD* state, int64_t close) {
        atr_ = state[0];
        prev_ = close;
    }
private:
    int n_;
    double scale_;
    DD inv_, keep_;
    int count_ = 0;
    int64_t prev_ = 0;
    i128 seed_ = 0;
    DD atr_;
};

// Historical volatility: the sample standard deviation of the log returns
// over n bars, annualised, in percent.
struct Hv {
    BQ_TA_DESCRIBE("HV", "Volatility Indicators", "Historical Volatility", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 20), realParam("annualization", 252.0, 1.0, 1.0e6))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    Hv(const double* p, int64_t)
        : n_(intParam(p, 0)), r_(n_),
          factor_(ddSqrt(DD(p[1]) / (DD(static_cast<double>(n_)) * static_cast<double>(n_ - 1))) * 100.0) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        int64_t pc;
        const bool first = !previous_.take(c, pc);
        if (first) return out.set(0, kNaN);
        out.set(0, push(c > 0 && pc > 0 ? ddLogRatio(c, pc) : DD(0.0)));
    }
    // The returns and their squares a chunk at a time, most of them in lanes
    // (runLogReturns, runSquaresDD), the window sums by spans side by side in
    // lanes (spanWindowSums, the window's own operations), and the outputs
    // from the sums in lanes. Without the lanes the returns a block at a time
    // (logRatioBlocks) and the sums bar by bar as step() takes them.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Hv k(p, scale);
        double* o = outs[0];
        if (n > 0) o[0] = kNaN;
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        if (lanes::available()) {
            // Push j is the return of bar j + 1.
            for (int64_t i = 1; i < std::min<int64_t>(n, k.n_); ++i) o[i] = kNaN;
            if (k.n_ >= 2 && k.n_ <= kDecidedPeriods) return k.decidedBatch(c, o, n - 1);
            std::vector<uint8_t> other;
            spanWindowSums<2, 0b10u>(
                k.n_, n - 1,
                [c, &other](int64_t p0, int len, double* const* hi, double* const* lo) {
                    // The returns in lanes straight to the sums' terms, the
                    // others after them; their squares in lanes (a return is 0
                    // or of 2^-64 to 2^6).
                    if (other.size() < static_cast<size_t>(len)) other.resize(static_cast<size_t>(len));
                    const int64_t* x = c + p0 + 1;
                    if (lanes::runLogReturns(x, x - 1, len, ddOddReciprocals().data(), hi[0], lo[0], other.data()) > 0)
                        for (int b = 0; b < len; ++b)
                            if (other[static_cast<size_t>(b)] != 0) {
                                const DD r = logReturnOf(x[b], x[b - 1]);
                                hi[0][b] = r.hi;
                                lo[0][b] = r.lo;
                            }
                    lanes::runSquaresDD(hi[0], lo[0], len, hi[1], lo[1]);
                },
                [&k, o](int64_t p0, int len, const double* const* sh, const double* const* sl) {
                    double* out = o + 1 + p0;
                    if (!lanes::runSampleDeviation(sh[0], sl[0], sh[1], sl[1], out, len, static_cast<double>(k.n_),
                                                   k.factor_))
                        for (int b = 0; b < len; ++b)
                            out[b] = k.output(DD(sh[0][b], sl[0][b]), DD(sh[1][b], sl[1][b]));
                });
            return;
        }
        constexpr int kBlock = 256;
        alignas(64) double sh[kBlock], sl[kBlock], qh[kBlock], ql[kBlock];
        int64_t first = 0;
        int m = 0;
        const auto flush = [&] {
            if (!lanes::runSampleDeviation(sh, sl, qh, ql, o + first, m, static_cast<double>(k.n_), k.factor_))
                for (int b = 0; b < m; ++b) o[first + b] = k.output(DD(sh[b], sl[b]), DD(qh[b], ql[b]));
            m = 0;
        };
        logRatioBlocks(c, c, 1, n, [&](int64_t i, DD r) {
            if (!k.r_.push({r, r * r})) {
                o[i] = kNaN;
                return;
            }
            if (m == 0) first = i;
            const DD s = k.r_.sum(0), q = k.r_.sum(1);
            sh[m] = s.hi;
            sl[m] = s.lo;
            qh[m] = q.hi;
            ql[m] = q.lo;
            if (++m == kBlock) flush();
        });
        if (m > 0) flush();
    }
private:
    static constexpr int kDecidedPeriods = 256;
    // The batch's outputs for pushes 0 .. count - 1 (push j the return of
    // bar j + 1, its output o[j + 1] from push n - 1 on) for windows of 2 to
    // kDecidedPeriods, a block of pushes at a time: the returns and squares
    // in lanes as above; then, instead of the window's double-double sums,
    // sums known to lie near the exact window sums, from which the lanes
    // decide the output's rounding (lanes::runDecidedDeviation) wherever
    // they can, and the window's own sums for the others.
    //
    // The near sums. For a block whose terms x (the returns' high parts,
    // then the squares') are below m in magnitude, take g with (n + 1) m <
    // 2^g and C = 1.5 2^g: a = RN(x + C) - C is x rounded to a multiple of
    // 2^(g - 52) (|x| < 2^(g - 1), so x + C lies in [2^g, 2^(g + 1)), and
    // the subtraction is exact by Sterbenz's lemma), and x - a is exact
    // (a multiple of x's ulp below 2^(g - 53), or x itself). Every window's
    // sum of the a's, and every difference of two a's, is a multiple of
    // 2^(g - 52) below 2^(g + 1), so the running sum A += a_new - a_old is
    // the exact window sum of the a's at every push, whatever came before.
    // The rest e = RN((x - a) + lo), |e| <= emax (the block's largest), runs
    // in doubles, E += RN(e_new - e_old), restarted from the sum of the n
    // pushes before each block: each step errs by at most u (n + 2) emax (u
    // = 2^-53), the start by (n - 1) u n emax and the e's own roundings by u n
    // emax, so that A + E (one two-sum, exact) lies within u emax (n^2 +
    // kBlock (n + 2)) (1 + 2^-40) of the exact window sum; doubled below.
    //
    // The window's own sums. Its running sum at push j of span k (spans of
    // n pushes from push 0) starts from the fresh sum of span k - 1 (n
    // additions) and takes two more at each push of span k: at most 3 n
    // double-double additions (operator+, sloppyAdd: each within 4 u^2 of
    // the magnitudes it adds, below 2 n m), so within 24 n^2 u^2 m <= 2^-96
    // n^2 m of the exact window sum (a window of zero terms is exactly 0),
    // m the largest term of the block and the 2 n pushes before it. The two
    // distances add up to the bounds the lanes take.
    //
    // The returns. Where a vector's ratios all lie close to 1, the lanes
    // give near returns (runNearLogReturns), each within 2^-70 |r| of
    // ddLogRatio's r (the bound beside nearLogReturns); the near sums then
    // lie a further n 2^-70 m from the exact ones, and the squares' (|r'^2 -
    // r^2| plus both products' roundings, below 2.1 2^-70 m^2 a term) n
    // 2.1 2^-70 m^2: added to the bounds (rounded up) where the block or
    // the 2 n pushes before it hold a near return.
    //
    // The others take the window's own steps from the start of span k - 1
    // (a fresh window there reaches the same state at the end of that span:
    // its sums restart from the fresh ones), with the terms the buffer
    // keeps from the 2 n pushes before the block, ddLogRatio's own returns
    // (and their squares) in place of the near ones.
    void decidedBatch(const int64_t* c, double* o, int64_t count) const {
        const int n = n_;
        constexpr int kBlock = 256;
        const int back = 2 * n;
        const size_t cap = static_cast<size_t>(back + kBlock);
        std::vector<double> buf(12 * cap, 0.0);
        double *rh = buf.data(), *rl = rh + cap, *qh = rl + cap, *ql = qh + cap;
        double *as = ql + cap, *es = as + cap, *aq = es + cap, *eq = aq + cap;
        double *sh = eq + cap, *sl = sh + cap, *th = sl + cap, *tl = th + cap;
        alignas(64) double out[kBlock];
        uint8_t other[kBlock], unsure[kBlock];
        std::vector<uint8_t> near(cap, 0);  // 1 where the buffer holds a near return
        const DD* inv = ddOddReciprocals().data();
        const double u = 0x1p-53, nd = static_cast<double>(n);
        // C for terms below m, or 0 where m is 0 or too small for the grid.
        const auto gridOf = [nd](double m) {
            if (!(m >= 0x1p-800)) return 0.0;
            int g;
            std::frexp((nd + 1.0) * m * (1.0 + 0x1p-50), &g);
            return std::ldexp(1.5, g);
        };
        for (int64_t p0 = 0; p0 < count; p0 += kBlock) {
            const int len = static_cast<int>(std::min<int64_t>(kBlock, count - p0));
            const int end = back + len;
            const int64_t* x = c + p0 + 1;
            const bool others = lanes::runNearLogReturns(x, x - 1, len, inv, rh + back, rl + back, other) > 0;
            for (int b = 0; b < len; ++b) {
                near[static_cast<size_t>(back + b)] = other[b] == 2;
                if (others && other[b] == 1) {
                    const DD r = logReturnOf(x[b], x[b - 1]);
                    rh[back + b] = r.hi;
                    rl[back + b] = r.lo;
                }
            }
            lanes::runSquaresDD(rh + back, rl + back, len, qh + back, ql + back);
            bool anyNear = false;
            for (int t = 0; t < end; ++t) anyNear = anyNear || near[static_cast<size_t>(t)] != 0;
            double ms = 0.0, mq = 0.0;
            for (int t = 0; t < end; ++t) {
                ms = std::max(ms, std::fabs(rh[t]));
                mq = std::max(mq, qh[t]);
            }
            const double cs = gridOf(ms), cq = gridOf(mq);
            int marked = -1;
            if (cs != 0.0 && cq != 0.0) {
                double emS = 0.0, emQ = 0.0;
                for (int t = back - n; t < end; ++t) {
                    as[t] = (rh[t] + cs) - cs;
                    es[t] = (rh[t] - as[t]) + rl[t];
                    aq[t] = (qh[t] + cq) - cq;
                    eq[t] = (qh[t] - aq[t]) + ql[t];
                    emS = std::max(emS, std::fabs(es[t]));
                    emQ = std::max(emQ, std::fabs(eq[t]));
                }
                double aS = 0.0, eS = 0.0, aQ = 0.0, eQ = 0.0;
                for (int t = back - n; t < back; ++t) {
                    aS += as[t];
                    eS += es[t];
                    aQ += aq[t];
                    eQ += eq[t];
                }
                for (int b = 0; b < len; ++b) {
                    const int t = back + b;
                    aS += as[t] - as[t - n];
                    eS += es[t] - es[t - n];
                    aQ += aq[t] - aq[t - n];
                    eQ += eq[t] - eq[t - n];
                    const DD s = twoSum(aS, eS), q = twoSum(aQ, eQ);
                    sh[b] = s.hi;
                    sl[b] = s.lo;
                    th[b] = q.hi;
                    tl[b] = q.lo;
                }
                const int pad = (len + 7) & ~7;
                for (int b = len; b < pad; ++b) sh[b] = sl[b] = th[b] = tl[b] = 0.0;
                const double spread = nd * nd + kBlock * (nd + 2.0), own = 0x1p-96 * nd * nd;
                double ds = 2.0 * u * emS * spread + own * ms, dq = 2.0 * u * emQ * spread + own * mq;
                if (anyNear) {
                    ds += nd * 0x1.04p-70 * ms;
                    dq += nd * 0x1.1p-69 * ms * ms;
                }
                marked = lanes::runDecidedDeviation(sh, sl, th, tl, out, unsure, pad, nd, factor_, ds, dq);
            }
            for (int b = 0; b < len; ++b) {
                const int64_t j = p0 + b;
                if (j < n - 1) continue;
                if (marked >= 0 && unsure[b] == 0) {
                    o[j + 1] = out[b];
                    continue;
                }
                const int64_t start = j / n == 0 ? 0 : (j / n - 1) * n;
                DDWindowSums<2, 0b10u> w(n);
                for (int64_t t = start; t <= j; ++t) {
                    const size_t at = static_cast<size_t>(t - p0 + back);
                    if (near[at] != 0) {
                        const DD r = logReturnOf(c[t + 1], c[t]);
                        w.push({r, r * r});
                    } else {
                        w.push({DD(rh[at], rl[at]), DD(qh[at], ql[at])});
                    }
                }
                o[j + 1] = output(w.sum(0), w.sum(1));
            }
            for (double* a : {rh, rl, qh, ql}) std::memmove(a, a + len, sizeof(double) * static_cast<size_t>(back));
            std::memmove(near.data(), near.data() + len, static_cast<size_t>(back));
        }
    }
    // The output after the return r enters the window.
    double push(DD r) {
        if (!r_.push({r, r * r})) return kNaN;
        return output(r_.sum(0), r_.sum(1));
    }
    // n times the sum of squares about the mean, n Q - S^2; the deviation is
    // its root times sqrt(annualization / (n (n - 1))), in percent.
    double output(DD s, DD q) const {
        const DD ss = q * static_cast<double>(n_) - s * s;
        return ss.hi <= 0.0 ? 0.0 : (ddSqrt(ss) * factor_).value();
    }
    int n_;
    DDWindowSums<2, 0b10u> r_;  // the returns and their squares
    DD factor_;
    PreviousClose previous_;
};

// Ulcer index: the root mean square of the percentage drawdowns from the
// highest close of the last n bars. In this header so that the FMA build of
// the streams (stream_fma_avx2.cpp) compiles it too.
struct Ulcer {
    BQ_TA_DESCRIBE("ULCER", "Volatility Indicators", "Ulcer Index", kClose, BQ_TA_DOUBLE_DOUBLE)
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
    BQ_DD_INLINE static DD square(int64_t x, int64_t h) {
        const DD d = h == 0 ? DD(0.0) : ddOf(static_cast<i128>(x) - h) * 100.0 / ddOf(h);
        return d * d;
    }
    int n_;
    Extreme<true> hi_;
    DDWindowSums<1> dd_;
};

// On-balance volume, starting from the first bar's volume.
struct Obv {
    BQ_TA_DESCRIBE("OBV", "Volume Indicators", "On Balance Volume", kClose | bit(BQ_TA_IN_VOLUME), BQ_TA_INTEGER)
    BQ_TA_NO_PARAMS
    BQ_TA_OUTPUTS("real")
    static int lookback(const double*) { return 0; }
    Obv(const double*, int64_t) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE), v = in.at(BQ_TA_IN_VOLUME);
        if (first_) obv_ = v;
        else if (c > prev_) obv_ += v;
        else if (c < prev_) obv_ -= v;
        first_ = false;
        prev_ = c;
        // Within int64 (always, but for sums of extreme volumes) the one-instruction conversion.
        out.set(0, obv_ >= INT64_MIN && obv_ <= INT64_MAX ? static_cast<double>(static_cast<int64_t>(obv_))
                                                          : static_cast<double>(obv_));
    }
private:
    bool first_ = true;
    int64_t prev_ = 0;
    i128 obv_ = 0;
};

// Schaff trend cycle: a stochastic of the MACD line, smoothed, stochastic again
// and smoothed again with the factor. Here for the FMA build of its stream
// (stream_fma.h).
struct Stc {
    BQ_TA_DESCRIBE("STC", "Momentum Indicators", "Schaff Trend Cycle", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("fastperiod", 23), periodParam("slowperiod", 50), periodParam("cycleperiod", 10),
                 realParam("factor", 0.5, 0.001, 1.0))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) {
        return std::max(intParam(p, 0), intParam(p, 1)) - 1 + 2 * (intParam(p, 2) - 1);
    }
    Stc(const double* p, int64_t)
        : fast_(intParam(p, 0)), slow_(intParam(p, 1)), h1_(intParam(p, 2)), l1_(intParam(p, 2)), h2_(intParam(p, 2)),
          l2_(intParam(p, 2)), f_(p[3]) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const DD x = ddOf(in.at(BQ_TA_IN_CLOSE));
        DD f, s;
        const bool a = fast_.push(x, f);
        if (!slow_.push(x, s) || !a) return out.set(0, kNaN);
        const DD m = f - s;
        h1_.push(m);
        l1_.push(m);
        if (!h1_.full()) return out.set(0, kNaN);
        const DD r1 = h1_.value() - l1_.value();
        if (r1.hi != 0.0) k1_ = (m - l1_.value()) * 100.0 / r1;
        pf_ = havePf_ ? pf_ + (k1_ - pf_) * f_ : k1_;
        havePf_ = true;
        h2_.push(pf_);
        l2_.push(pf_);
        if (!h2_.full()) return out.set(0, kNaN);
        const DD r2 = h2_.value() - l2_.value();
        if (r2.hi != 0.0) k2_ = (pf_ - l2_.value()) * 100.0 / r2;
        stc_ = haveStc_ ? stc_ + (k2_ - stc_) * f_ : k2_;
        haveStc_ = true;
        out.set(0, stc_.value());
    }
    // Closes within 2^50 ticks and cycles up to StcJob::kMaxCycle: the bars
    // from the first after the lookback in lanes side by side (lanes.h,
    // runStc), each lane over its own stretch from a guess; the kernel steps
    // the bars up to lane 0's meeting and gives the states it must meet, and
    // each lane must meet the one before. The lanes before the first that
    // does not (or that met a tiny value) are kept, and step() goes on from
    // the last one's end, the kernel given its states and windows.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Stc k(p, scale);
        const int c = intParam(p, 2);
        const int lanesRun = lanes::stcLanes();
        const int64_t first = lookback(p) + 1;
        const double keep = std::max(k.fast_.keep().hi, k.slow_.keep().hi);
        if (lanesRun == 0 || c > lanes::StcJob::kMaxCycle || !(keep > 0.0 && keep < 1.0))
            return runSteps(k, slots, outs, 0, n);
        // Bars for a guess to fade below the last bit of a double-double, as
        // the recurrence lanes count them; the chains' a half again (their
        // inputs are exact only from the meeting before).
        const auto fade = [](double kept, double bits) {
            return kept <= 0.0 ? int64_t{64} : static_cast<int64_t>(std::ceil(bits / -std::log(kept))) + 64;
        };
        const int64_t tE = fade(keep, 84.0), chain = fade(1.0 - k.f_, 126.0);
        const int64_t tP = tE + c - 1 + chain, tS = tP + c - 1 + chain, warm = tS + 1;
        if (n - first < (2 * lanesRun + 1) * warm) return runSteps(k, slots, outs, 0, n);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        // Lane 0 from s0, the last lane ending at the last bar.
        const int64_t s0 = first + (n - first - warm) % lanesRun;
        constexpr int64_t kSmall = int64_t{1} << 50;
        for (int64_t i = s0; i < n; ++i)
            if (cs[i] >= kSmall || cs[i] <= -kSmall) return runSteps(k, slots, outs, 0, n);
        lanes::StcJob job{};
        job.close = cs;
        job.first = s0;
        job.chunk = (n - s0 - warm) / lanesRun;
        job.steps = job.chunk + warm;
        job.cycle = c;
        job.check[0] = tE;
        job.check[1] = tP;
        job.check[2] = tS;
        job.keepFast = k.fast_.keep();
        job.coefFast = k.fast_.gain();
        job.keepSlow = k.slow_.keep();
        job.coefSlow = k.slow_.gain();
        job.factor = k.f_;
        job.out = outs[0];
        std::vector<double> windows(static_cast<size_t>(4 * (c - 1) * lanesRun));
        job.windows = windows.data();
        if (!lanes::runStc(job)) return runSteps(k, slots, outs, 0, n);
        // The kernel over the bars up to lane 0's last meeting, its states
        // at the three.
        DD kernel[6];
        runSteps(k, slots, outs, 0, s0 + tE + 1);
        kernel[0] = k.fast_.value();
        kernel[1] = k.slow_.value();
        runSteps(k, slots, outs, s0 + tE + 1, s0 + tP + 1);
        kernel[2] = k.k1_;
        kernel[3] = k.pf_;
        runSteps(k, slots, outs, s0 + tP + 1, s0 + tS + 1);
        kernel[4] = k.k2_;
        kernel[5] = k.stc_;
        const auto same = [](DD a, DD b) {
            return std::memcmp(&a.hi, &b.hi, sizeof(double)) == 0 && std::memcmp(&a.lo, &b.lo, sizeof(double)) == 0;
        };
        // The lanes before the first that misses its meeting or met a tiny
        // value are the kernel's.
        int accepted = 0;
        for (bool met = true; accepted < job.lanes && met; accepted += met) {
            met = !((job.tinyLanes >> accepted) & 1u);
            for (int q = 0; q < 6 && met; ++q)
                met = same(job.head[accepted][q], accepted == 0 ? kernel[q] : job.tail[accepted - 1][q]);
        }
        if (accepted == job.lanes) return;
        if (accepted == 0) return runSteps(k, slots, outs, s0 + tS + 1, n);
        // The kernel from the last accepted lane's end: its states, and
        // deques refilled by the windows' last c - 1 values (their next push
        // drops the oldest of the c).
        const int j = accepted - 1, L = job.lanes;
        const auto value = [&](int part, int r) {
            const double* w = windows.data() + static_cast<size_t>(part) * (c - 1) * L;
            return DD(w[r * L + j], w[(c - 1) * L + r * L + j]);
        };
        k.fast_.setValue(job.last[j][0]);
        k.slow_.setValue(job.last[j][1]);
        k.k1_ = job.last[j][2];
        k.pf_ = job.last[j][3];
        k.k2_ = job.last[j][4];
        k.stc_ = job.last[j][5];
        k.h1_ = Extreme<true, DD>(c);
        k.l1_ = Extreme<false, DD>(c);
        k.h2_ = Extreme<true, DD>(c);
        k.l2_ = Extreme<false, DD>(c);
        for (int r = 0; r < c - 1; ++r) {
            k.h1_.push(value(0, r));
            k.l1_.push(value(0, r));
            k.h2_.push(value(2, r));
            k.l2_.push(value(2, r));
        }
        runSteps(k, slots, outs, s0 + accepted * job.chunk + tS + 1, n);
    }
private:
    EmaDD fast_, slow_;
    Extreme<true, DD> h1_;
    Extreme<false, DD> l1_;
    Extreme<true, DD> h2_;
    Extreme<false, DD> l2_;
    double f_;
    DD k1_, k2_, pf_, stc_;
    bool havePf_ = false, haveStc_ = false;
};

}  // namespace bq::ta
