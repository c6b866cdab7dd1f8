// The kernels of ULTOSC, PERCENTB and SMI: a header of their own, so that
// the FMA build of the streams (stream_fma_avx2_momentum.cpp) compiles them a
// second time.
#pragma once

#include "ta/common.h"
#include "ta/lanes.h"
#include "ta/moments_batch.h"
#include "ta/moving_average.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace bq::ta {

inline constexpr const char* kMomentumGroup = "Momentum Indicators";

// Williams' ultimate oscillator: buying pressure over true range on three spans.
struct UltOsc {
    BQ_TA_DESCRIBE("ULTOSC", kMomentumGroup, "Ultimate Oscillator", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod1", 7, 1), periodParam("timeperiod2", 14, 1), periodParam("timeperiod3", 28, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return std::max({intParam(p, 0), intParam(p, 1), intParam(p, 2)}); }
    UltOsc(const double* p, int64_t)
        : bp_{WindowSum<i128>(intParam(p, 0)), WindowSum<i128>(intParam(p, 1)), WindowSum<i128>(intParam(p, 2))},
          tr_{WindowSum<i128>(intParam(p, 0)), WindowSum<i128>(intParam(p, 1)), WindowSum<i128>(intParam(p, 2))} {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t h = in.at(BQ_TA_IN_HIGH), l = in.at(BQ_TA_IN_LOW), c = in.at(BQ_TA_IN_CLOSE);
        int64_t pc;
        const bool first = !previous_.take(c, pc);
        if (first) return out.set(0, kNaN);
        const i128 low = std::min(l, pc), high = std::max(h, pc);
        bool ready = true;
        for (int k = 0; k < 3; ++k) {
            bp_[k].push(c - low);
            ready = tr_[k].push(high - low) && ready;
        }
        if (!ready) return out.set(0, kNaN);
        out.set(0, value(bp_[0].sum(), tr_[0].sum(), bp_[1].sum(), tr_[1].sum(), bp_[2].sum(), tr_[2].sum()));
    }
    // Spans up to 1024 bars over prices within 2^50 ticks: the prefix sums of
    // the bars' terms modulo 2^64, a block of bars at a time (the span's sums
    // are their differences, exact in 64 bits: below 2^61 in magnitude), the
    // outputs in lanes from them (lanes.h, the same operations as value()'s),
    // the bars the lanes leave by value() from the same sums. From the block
    // of the first price beyond 2^50 on, step() (the same bits), its state
    // from the bars before.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        const int w[3] = {intParam(p, 0), intParam(p, 1), intParam(p, 2)};
        const int wmax = std::max({w[0], w[1], w[2]});
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        constexpr int64_t kSmall = int64_t{1} << 50;
        const auto steps = [&](int64_t from) {
            UltOsc k(p, scale);
            replaySteps(k, slots, std::max<int64_t>(0, from - wmax - 1), from);
            runSteps(k, slots, outs, from, n);
        };
        if (wmax > 1024 || n <= wmax || !(cs[0] < kSmall && cs[0] > -kSmall)) return steps(0);
        double* out = outs[0];
        for (int64_t i = 0; i < wmax; ++i) out[i] = kNaN;
        // The prefix sums of bars [at - wmax, at + count) (bar 0's terms 0), the
        // two series apart by other than a multiple of 4 KiB.
        constexpr int kBlock = 1024;
        const size_t span = static_cast<size_t>(wmax) + kBlock;
        std::vector<int64_t> prefix(2 * span + 24);
        int64_t* pb = prefix.data();
        int64_t* pt = prefix.data() + span + 24;
        uint8_t other[kBlock];
        uint64_t sums[2] = {0, 0};
        // The prefix sums of bars [from, to) into b and t; false where a price
        // of them lies beyond 2^50.
        const auto extend = [&](int64_t from, int64_t to, int64_t* b, int64_t* t) {
            const int done = lanes::runUltimateTerms(hs, ls, cs, from, static_cast<int>(to - from), sums, b, t);
            if (done >= 0) return done == 1;
            int64_t pc = cs[from - 1];
            for (int64_t i = from; i < to; ++i) {
                const int64_t h = hs[i], l = ls[i], c = cs[i];
                if (!(h < kSmall && h > -kSmall && l < kSmall && l > -kSmall && c < kSmall && c > -kSmall))
                    return false;
                const int64_t low = std::min(l, pc), high = std::max(h, pc);
                sums[0] += static_cast<uint64_t>(c - low);
                sums[1] += static_cast<uint64_t>(high - low);
                b[i - from] = static_cast<int64_t>(sums[0]);
                t[i - from] = static_cast<int64_t>(sums[1]);
                pc = c;
            }
            return true;
        };
        pb[0] = pt[0] = 0;
        if (wmax > 1 && !extend(1, wmax, pb + 1, pt + 1)) return steps(wmax);
        for (int64_t at = wmax; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            int64_t* const b = pb + wmax;
            int64_t* const t = pt + wmax;
            if (!extend(at, at + count, b, t)) return steps(at);
            const int marked = lanes::runUltimateSums(b, t, w, count, out + at, other);
            for (int i = 0; i < count && marked != 0; ++i) {
                if (marked > 0 && !other[i]) continue;
                i128 s[6];
                const auto diff = [](int64_t a, int64_t z) {
                    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(z));
                };
                for (int k = 0; k < 3; ++k) {
                    s[2 * k] = diff(b[i], b[i - w[k]]);
                    s[2 * k + 1] = diff(t[i], t[i - w[k]]);
                }
                out[at + i] = value(s[0], s[1], s[2], s[3], s[4], s[5]);
            }
            // The last wmax prefix sums to the front for the next block.
            std::memmove(pb, pb + count, static_cast<size_t>(wmax) * sizeof(int64_t));
            std::memmove(pt, pt + count, static_cast<size_t>(wmax) * sizeof(int64_t));
        }
    }
private:
    // 100 (4 b0 / t0 + 2 b1 / t1 + b2 / t2) / 7 from the spans' sums, a span
    // without range left out: sum = 0 + q, then sum + q in turn, each q =
    // ddOf(b) w / ddOf(t). Where b and t lie below 2^53 and t > 0, ddOf(b) w
    // is (b w, +0) and the quotient ddDivDoubles' (the operator's remainders
    // exact); the first quotient's sum with DD(0) is (0 + q.hi, 0 + q.lo), q
    // being the operator's quickTwoSum (q.hi + q.lo rounds to q.hi), so
    // neither addition nor the long division stands on the update's chain.
    static BQ_DD_INLINE double value(i128 b0, i128 t0, i128 b1, i128 t1, i128 b2, i128 t2) {
        const i128 b[3] = {b0, b1, b2}, t[3] = {t0, t1, t2};
        const double w[3] = {4.0, 2.0, 1.0};
        DD sum(0.0);
        bool any = false;
        for (int k = 0; k < 3; ++k) {
            if (t[k] == 0) continue;
            const DD q = t[k] > 0 && t[k] < kExact53 && b[k] < kExact53 && b[k] > -kExact53
                             ? ddDivDoubles(static_cast<double>(static_cast<int64_t>(b[k])) * w[k],
                                            static_cast<double>(static_cast<int64_t>(t[k])))
                             : ddOf(b[k]) * w[k] / ddOf(t[k]);
            sum = any ? sum + q : DD(0.0 + q.hi, 0.0 + q.lo);
            any = true;
        }
        return ddDiv(sum * 100.0, 7.0);
    }
    WindowSum<i128> bp_[3], tr_[3];
    PreviousClose previous_;
};

// Percent B: where the close lies between the Bollinger bands (0 lower, 1 upper).
struct PercentB {
    BQ_TA_DESCRIBE("PERCENTB", kMomentumGroup, "Bollinger %B", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 20), realParam("nbdev", 2.0, 0.001, 100.0))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    PercentB(const double* p, int64_t) : ring_(intParam(p, 0)), k_(p[1]) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        if (!ring_.push(in.at(BQ_TA_IN_CLOSE))) return out.set(0, kNaN);
        i128 d1;
        const DD v = nSquaredVariance(ring_, d1);
#if defined(__FMA__)
        // v of 1 to 2^53 with low part 0 (a whole number: nVar's or
        // nVarNear's; the scan's variances are far wider) and d1 within
        // 2^53: the lanes' decided steps, one bar, where nbdev keeps 2k
        // within 2^-10 to 2^10; the kernel's value() where not decided.
        double z;
        if (v.lo == 0.0 && v.hi >= 1.0 && v.hi < 0x1p53 && d1 > -kExact53 && d1 < kExact53 && k_ >= 0x1p-11 && k_ <= 0x1p9 &&
            percentBDecided<ScalarOps>(v.hi, static_cast<double>(static_cast<int64_t>(d1)), 2.0 * k_, z))
            return out.set(0, z);
#endif
        out.set(0, value(v, d1));
    }
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        PercentB k(p, scale);
        momentsBatch(
            k, k.ring_, lanes::Moment::kPercentB, 2.0 * k.k_, [&k](DD v, i128 d1) { return k.value(v, d1); },
            slots, BQ_TA_IN_CLOSE, outs, n);
    }
private:
    // 0.5 + (n x - S) / (2 k sqrt(n d2 - d1^2)), with n x - S = -d1.
    double value(DD v, i128 d1) const {
        const DD root = v.lo == 0.0 ? ddSqrtOf(v.hi) : ddSqrt(v);  // the same bits
        return root.hi == 0.0 ? 0.5 : (DD(0.5) - ddOf(d1) / (root * (2.0 * k_))).value();
    }
    WindowMoments ring_;
    double k_;
};

// Stochastic momentum index: the close against the range midpoint, both
// double-smoothed, and an EMA signal.
struct Smi {
    BQ_TA_DESCRIBE("SMI", kMomentumGroup, "Stochastic Momentum Index", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 10, 1), periodParam("smoothperiod", 3, 1), periodParam("signalperiod", 3, 1))
    BQ_TA_OUTPUTS("smi", "smisignal")
    static int lookback(const double* p) { return intParam(p, 0) - 1 + 2 * (intParam(p, 1) - 1) + intParam(p, 2) - 1; }
    Smi(const double* p, int64_t)
        : hi_(intParam(p, 0)), lo_(intParam(p, 0)), d1_(intParam(p, 1)), d2_(intParam(p, 1)), r1_(intParam(p, 1)),
          r2_(intParam(p, 1)), sig_(intParam(p, 2)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        hi_.push(in.at(BQ_TA_IN_HIGH));
        lo_.push(in.at(BQ_TA_IN_LOW));
        if (!hi_.full()) return setNaN(out, 2);
        const i128 hh = hi_.value(), ll = lo_.value();
        DD a, b, c, d, s;
        const bool x = d1_.push(ddOf(static_cast<i128>(in.at(BQ_TA_IN_CLOSE)) * 2 - hh - ll), a) && d2_.push(a, b);
        if (!(r1_.push(ddOf(hh - ll), c) && r2_.push(c, d)) || !x) return setNaN(out, 2);
        const DD smi = d.hi == 0.0 ? DD(0.0) : b * 100.0 / d;
        if (!sig_.push(smi, s)) return setNaN(out, 2);
        out.set(0, smi.value());
        out.set(1, s.value());
    }
    // Prices within 2^48 ticks: the series 2c - hh - ll and hh - ll from the
    // window extremes (WindowExtremes), the four averages and the index in
    // the recurrence lanes once seeded (lanes.h, kSmi, the index's parts
    // written to the two outputs), then the signal bar by bar, as step().
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Smi k(p, scale);
        const int m = intParam(p, 0);
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        constexpr int64_t kSmall = int64_t{1} << 48;  // 2c - hh - ll within the lanes' 2^50
        bool fits = lanes::available();
        for (int64_t i = 0; i < n && fits; ++i)
            fits = hs[i] < kSmall && hs[i] > -kSmall && ls[i] < kSmall && ls[i] > -kSmall && cs[i] < kSmall &&
                   cs[i] > -kSmall;
        if (!fits) return runSteps(k, slots, outs, 0, n);
        // Written bar by bar below (without a pass of zeros over them all):
        // the bars before the first window, which no one reads, as 0.
        const std::unique_ptr<int64_t[]> mom(new int64_t[static_cast<size_t>(n)]),
            range(new int64_t[static_cast<size_t>(n)]);
        for (int64_t b = 0; b < std::min<int64_t>(n, m - 1); ++b) mom[static_cast<size_t>(b)] = range[static_cast<size_t>(b)] = 0;
        WindowExtremes<true> hi;
        WindowExtremes<false> lo;
        constexpr int kBlock = 2048;
        for (int64_t at = m - 1; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            hi.run(hs, at, count, m);
            lo.run(ls, at, count, m);
            for (int b = 0; b < count; ++b) {
                const int64_t hh = hs[hi.at(b)], ll = ls[lo.at(b)];
                mom[static_cast<size_t>(at + b)] = cs[at + b] * 2 - hh - ll;
                range[static_cast<size_t>(at + b)] = hh - ll;
            }
        }
        int64_t i = 0;
        for (; i < n && !(k.d2_.ready() && k.r2_.ready()); ++i) runSteps(k, slots, outs, i, i + 1);
        int64_t done = i;
        if (i > 0 && i < n) {
            lanes::RecurrenceJob j{};
            j.kind = lanes::Recurrence::kSmi;
            j.close = mom.get();
            j.high = range.get();
            j.low = ls;
            j.begin = i;
            j.end = n;
            j.keep = k.d1_.keep();
            j.coef = k.d1_.gain();
            j.state[0] = k.d1_.value();
            j.state[1] = k.d2_.value();
            j.state[2] = k.r1_.value();
            j.state[3] = k.r2_.value();
            j.out = outs[0];
            j.outs[1] = outs[1];
            done = lanes::runRecurrence(j);
            if (done > i) k.resume(j.state);
            int64_t b = i;
            for (; b < done && !k.sig_.ready(); ++b) {
                const DD smi(outs[0][b], outs[1][b]);
                DD sv;
                if (!k.sig_.push(smi, sv)) {
                    outs[0][b] = outs[1][b] = kNaN;
                    continue;
                }
                outs[0][b] = smi.value();
                outs[1][b] = sv.value();
            }
            // The seeded signal's steps (lanes.h), as sig_.push().
            if (b < done) {
                DD e = k.sig_.value();
                if (lanes::runEmaValues(outs[0] + b, outs[1] + b, done - b, k.sig_.keep(), k.sig_.gain(), e,
                                        outs[0] + b, outs[1] + b))
                    k.sig_.setValue(e);
                else
                    for (; b < done; ++b) {
                        const DD smi(outs[0][b], outs[1][b]);
                        DD sv;
                        k.sig_.push(smi, sv);
                        outs[0][b] = smi.value();
                        outs[1][b] = sv.value();
                    }
            }
            // The window's extremes for the bars after: those of its last m
            // bars, the same deques as after every bar.
            if (done > i && done < n) {
                k.hi_ = Extreme<true>(m);
                k.lo_ = Extreme<false>(m);
                for (int64_t t = std::max<int64_t>(0, done - m); t < done; ++t) {
                    k.hi_.push(hs[t]);
                    k.lo_.push(ls[t]);
                }
            }
        }
        runSteps(k, slots, outs, done, n);
    }
    void resume(const DD* state) {
        d1_.setValue(state[0]);
        d2_.setValue(state[1]);
        r1_.setValue(state[2]);
        r2_.setValue(state[3]);
    }
private:
    Extreme<true> hi_;
    Extreme<false> lo_;
    EmaDD d1_, d2_, r1_, r2_, sig_;
};

}  // namespace bq::ta
