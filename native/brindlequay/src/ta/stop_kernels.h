// The kernels of CKSP and the average true range it shares with KC and
// SUPERTREND: a header of their own, so that the FMA build of the streams
// (stream_fma_avx2_momentum.cpp) compiles CKSP a second time.
#pragma once

#include "ta/common.h"
#include "ta/lanes.h"
#include "ta/recurrence.h"

#include <algorithm>
#include <vector>

namespace bq::ta {

// True range of a bar after the first (in ticks).
inline i128 trueRange(int64_t h, int64_t l, int64_t prevClose) {
    i128 tr = static_cast<i128>(h) - l;
    tr = std::max(tr, absI128(static_cast<i128>(h) - prevClose));
    return std::max(tr, absI128(static_cast<i128>(l) - prevClose));
}

// Wilder's average true range over n bars; ready from bar n.
class AtrCore {
public:
    explicit AtrCore(int n = 1) : w_(n) {}
    bool push(int64_t h, int64_t l, int64_t c, DD& out) {
        const bool first = first_;
        first_ = false;
        const int64_t prev = prev_;
        prev_ = c;
        if (first) return false;
        return w_.push(ddOf(trueRange(h, l, prev)), out);
    }
    // The average's state, for a batch that runs it in lanes and goes on from
    // the state after bar i with that bar's close.
    const WilderDD& average() const { return w_; }
    void resume(DD value, int64_t close) {
        w_.setValue(value);
        prev_ = close;
    }
private:
    WilderDD w_;
    bool first_ = true;
    int64_t prev_ = 0;
};

// Chande and Kroll's stops: the highest high less x ATR and the lowest low plus
// x ATR over p bars, then their extremes over q bars.
struct Cksp {
    BQ_TA_DESCRIBE("CKSP", "Overlap Studies", "Chande Kroll Stop", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("p", 10, 1), realParam("x", 1.0, 0.0, 100.0), periodParam("q", 9, 1))
    BQ_TA_OUTPUTS("highstop", "lowstop")
    static int lookback(const double* p) { return intParam(p, 0) + intParam(p, 2) - 1; }
    Cksp(const double* p, int64_t scale)
        : hi_(intParam(p, 0)), lo_(intParam(p, 0)), atr_(intParam(p, 0)), x_(p[1]), stopHi_(intParam(p, 2)),
          stopLo_(intParam(p, 2)), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t h = in.at(BQ_TA_IN_HIGH), l = in.at(BQ_TA_IN_LOW);
        hi_.push(h);
        lo_.push(l);
        DD a;
        if (!atr_.push(h, l, in.at(BQ_TA_IN_CLOSE), a)) return setNaN(out, 2);
        stopHi_.push(ddOf(hi_.value()) - a * x_);
        stopLo_.push(ddOf(lo_.value()) + a * x_);
        if (!stopHi_.full()) return setNaN(out, 2);
        out.set(0, toPrice(stopHi_.value(), scale_));
        out.set(1, toPrice(stopLo_.value(), scale_));
    }
    // The average true range in lanes once seeded (its state written to the
    // two outputs, as SUPERTREND's), then the stops bar by bar from it.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Cksp k(p, scale);
        int64_t from;
        const int64_t i = detail::atrStateLanes(k, k.atr_.average(), slots, outs, n, &from);
        if (from >= 0) {
            const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
            const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
            for (int64_t b = from; b < i; ++b) {
                const DD a(outs[0][b], outs[1][b]);
                k.hi_.push(hs[b]);
                k.lo_.push(ls[b]);
                k.stopHi_.push(ddOf(k.hi_.value()) - a * k.x_);
                k.stopLo_.push(ddOf(k.lo_.value()) + a * k.x_);
                if (!k.stopHi_.full()) {
                    outs[0][b] = outs[1][b] = kNaN;
                    continue;
                }
                outs[0][b] = toPrice(k.stopHi_.value(), k.scale_);
                outs[1][b] = toPrice(k.stopLo_.value(), k.scale_);
            }
        }
        runSteps(k, slots, outs, i, n);
    }
    void resume(const DD* state, int64_t close) { atr_.resume(state[0], close); }
private:
    Extreme<true> hi_;
    Extreme<false> lo_;
    AtrCore atr_;
    double x_;
    Extreme<true, DD> stopHi_;
    Extreme<false, DD> stopLo_;
    double scale_;
};

}  // namespace bq::ta
