// Moving averages over double-double values, one per "matype":
// 0 SMA, 1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA, 6 KAMA, 7 MAMA, 8 T3.
//
// Each average takes one value per bar through push(); push() answers false
// while the average is inside its lookback and true, with the value, from bar
// lookback() on. The state moves forward identically whether it is driven by a
// batch loop or by a stream, so both give the same bits.
#pragma once

#include "ta/exact.h"
#include "ta/hilbert_transform.h"

#include <array>
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>
#include <vector>

namespace bq::ta {

enum MaType { kSma = 0, kEma, kWma, kDema, kTema, kTrima, kKama, kMama, kT3, kMaTypeCount };

// The window's sum moves by one difference a bar (newest less oldest, off
// the sum's chain); the mean is the sum times 1/n in double-double. A window
// of zeros (a stochastic over an empty range) sums to exactly 0, without the
// rounding residue of the values that left it.
class SmaDD {
public:
    explicit SmaDD(int n = 1) : n_(n), inv_(DD(1.0) / static_cast<double>(n)), ring_(static_cast<size_t>(n)) {}
    int lookback() const { return n_ - 1; }
    bool push(DD x, DD& out) {
        DD s;
        if (!pushSum(x, s)) return false;
        out = s * inv_;
        return true;
    }
    // push() without the product: the window's sum, for a batch that takes
    // many bars' products at once (by reciprocal()).
    bool pushSum(DD x, DD& sum) {
        if (count_ == n_) {
            const DD old = ring_[pos_];
            sum_ += x - old;
            nonzero_ -= old.hi != 0.0;
        } else {
            ++count_;
            sum_ += x;
        }
        nonzero_ += x.hi != 0.0;
        if (nonzero_ == 0) sum_ = DD(0.0);
        ring_[pos_] = x;
        if (++pos_ == n_) pos_ = 0;
        sum = sum_;
        return count_ == n_;
    }
    // pushSum() over a block of values (high parts h, low parts l), each
    // replaced by its sum; answers the first index whose window is full
    // (count where none is). The same steps, the running state in locals
    // (kept in registers, not stored and reloaded a bar).
    int pushBlock(double* h, double* l, int count) {
        int j = 0, ready = count;
        for (; j < count && count_ < n_; ++j) {
            DD s;
            if (pushSum(DD(h[j], l[j]), s) && ready == count) ready = j;
            h[j] = s.hi;
            l[j] = s.lo;
        }
        if (j < count && ready == count) ready = j;
        DD sum = sum_;
        int pos = pos_, nonzero = nonzero_;
        DD* ring = ring_.data();
        for (; j < count; ++j) {
            const DD x(h[j], l[j]), old = ring[pos];
            sum += x - old;
            nonzero -= old.hi != 0.0;
            nonzero += x.hi != 0.0;
            if (nonzero == 0) sum = DD(0.0);
            ring[pos] = x;
            if (++pos == n_) pos = 0;
            h[j] = sum.hi;
            l[j] = sum.lo;
        }
        sum_ = sum;
        pos_ = pos;
        nonzero_ = nonzero;
        return ready;
    }
    DD reciprocal() const { return inv_; }
private:
    int n_;
    DD inv_;
    std::vector<DD> ring_;
    int pos_ = 0, count_ = 0, nonzero_ = 0;
    DD sum_;
};

// Seeded with the simple average of its first n values.
class EmaDD {
public:
    explicit EmaDD(int n = 1) : n_(n), k_(DD(2.0) / static_cast<double>(n + 1)), keep_(DD(1.0) - k_) {}
    // A given gain k instead of 2 / (n + 1), still seeded over n values.
    EmaDD(int n, DD k) : n_(n), k_(k), keep_(DD(1.0) - k_) {}
    int lookback() const { return n_ - 1; }
    // The state, for a batch path that runs the recurrence e = keep e + k x
    // itself from the first value on and hands the state back.
    bool ready() const { return count_ >= n_; }
    DD value() const { return e_; }
    void setValue(DD e) { e_ = e; }
    DD keep() const { return keep_; }
    DD gain() const { return k_; }
    bool push(DD x, DD& out) {
        // The new state from registers to both places: out copied from e_
        // just stored would be a 16-byte load of two 8-byte stores, which
        // waits for them to leave the store queue (no forwarding), on the
        // chain of every caller that reads out.
        DD e;
        if (count_ < n_) {
            sum_ += x;
            if (++count_ < n_) return false;
            e = sum_ / static_cast<double>(n_);
        } else {
            // (1 - k) e + k x: the product k x lies off the chain of e.
            e = keep_ * e_ + k_ * x;
        }
        e_ = e;
        out = e;
        return true;
    }
private:
    int n_;
    DD k_, keep_;
    int count_ = 0;
    DD sum_, e_;
};

// Weights 1 (oldest) to n (newest), kept as running sums.
class WmaDD {
public:
    explicit WmaDD(int n = 1)
        : n_(n), ring_(static_cast<size_t>(n)), denom_(static_cast<double>(n) * (n + 1) / 2.0) {}
    int lookback() const { return n_ - 1; }
    BQ_DD_INLINE bool push(DD x, DD& out) {
        DD w;
        if (!pushSums(x, w)) return false;
        out = w / denom_;
        return true;
    }
    // push() without the quotient: the weighted sum.
    bool pushSums(DD x, DD& wsum) {
        if (count_ < n_) {
            ++count_;
            sum_ += x;
            wsum_ += x * static_cast<double>(count_);
        } else {
            wsum_ = wsum_ - sum_ + x * static_cast<double>(n_);
            sum_ = sum_ - ring_[pos_] + x;
        }
        ring_[pos_] = x;
        if (++pos_ == n_) pos_ = 0;
        wsum = wsum_;
        return count_ == n_;
    }
private:
    int n_;
    std::vector<DD> ring_;
    double denom_;
    int pos_ = 0, count_ = 0;
    DD sum_, wsum_;
};

class DemaDD {
public:
    static constexpr int kStages = 2;
    explicit DemaDD(int n = 1) : e_{EmaDD(n), EmaDD(n)} {}
    int lookback() const { return e_[0].lookback() * 2; }
    bool push(DD x, DD& out) {
        DD v[2];
        if (!e_[0].push(x, v[0]) || !e_[1].push(v[0], v[1])) return false;
        out = combine(v);
        return true;
    }
    // The output from the stages' values of a bar.
    static DD combine(const DD* v) { return v[0] * 2.0 - v[1]; }
    // The stages, for a batch that runs them itself once all are seeded.
    EmaDD* stages() { return e_.data(); }
private:
    std::array<EmaDD, 2> e_;
};

class TemaDD {
public:
    static constexpr int kStages = 3;
    explicit TemaDD(int n = 1) : e_{EmaDD(n), EmaDD(n), EmaDD(n)} {}
    int lookback() const { return e_[0].lookback() * 3; }
    bool push(DD x, DD& out) {
        DD v[3];
        if (!e_[0].push(x, v[0]) || !e_[1].push(v[0], v[1]) || !e_[2].push(v[1], v[2])) return false;
        out = combine(v);
        return true;
    }
    static DD combine(const DD* v) { return (v[0] - v[1]) * 3.0 + v[2]; }
    EmaDD* stages() { return e_.data(); }
private:
    std::array<EmaDD, 3> e_;
};

// A simple average of a simple average: ceil((n+1)/2) and floor(n/2)+1 long.
class TrimaDD {
public:
    explicit TrimaDD(int n = 1) : s1_(n % 2 ? (n + 1) / 2 : n / 2), s2_(n % 2 ? (n + 1) / 2 : n / 2 + 1) {}
    int lookback() const { return s1_.lookback() + s2_.lookback(); }
    bool push(DD x, DD& out) {
        DD a;
        return s1_.push(x, a) && s2_.push(a, out);
    }
    int inner() const { return s1_.lookback() + 1; }
    SmaDD& outer() { return s2_; }
    DD innerReciprocal() const { return s1_.reciprocal(); }
private:
    SmaDD s1_, s2_;
};

// Kaufman's adaptive average with fast 2 and slow 30; the first value follows
// the value of bar n-1.
class KamaDD {
public:
    explicit KamaDD(int n = 1) : n_(n), values_(static_cast<size_t>(n + 1)), diffs_(static_cast<size_t>(n)) {}
    int lookback() const { return n_; }
    bool push(DD x, DD& out) {
        if (count_ > 0) {
            const DD d = ddAbs(x - values_[prevPos()]);
            if (count_ > n_) {
                diffSum_ -= diffs_[dpos_];
                if (diffs_[dpos_].hi != 0.0) --moving_;
            }
            diffs_[dpos_] = d;
            diffSum_ += d;
            if (d.hi != 0.0) ++moving_;
            // Over a flat window the running sum of fractional steps keeps a
            // rounding residue: the window without a step sums to 0 exactly.
            if (moving_ == 0) diffSum_ = DD(0.0);
            if (++dpos_ == n_) dpos_ = 0;
        }
        values_[vpos_] = x;
        if (++vpos_ == n_ + 1) vpos_ = 0;
        ++count_;
        if (count_ <= n_) {
            kama_ = x;
            return false;
        }
        // values_[vpos_] now holds the value n bars back.
        const DD change = ddAbs(x - values_[vpos_]);
        DD er(1.0);
        if (diffSum_.hi != 0.0 && change < diffSum_) er = change / diffSum_;
        static const DD fast = DD(2.0) / 3.0, slow = DD(2.0) / 31.0;
        DD sc = er * (fast - slow) + slow;
        sc = sc * sc;
        kama_ = kama_ + sc * (x - kama_);
        out = kama_;
        return true;
    }
private:
    int prevPos() const { return vpos_ == 0 ? n_ : vpos_ - 1; }
    int n_;
    std::vector<DD> values_, diffs_;
    int vpos_ = 0, dpos_ = 0;
    int moving_ = 0;  // steps of the window that are not zero
    long long count_ = 0;
    DD diffSum_, kama_;
};

// Tillson's T3: six chained averages with volume factor v.
class T3DD {
public:
    explicit T3DD(int n = 1, double v = 0.7) : e_{EmaDD(n), EmaDD(n), EmaDD(n), EmaDD(n), EmaDD(n), EmaDD(n)} {
        const DD vv(v), v2 = vv * vv, v3 = v2 * vv;
        c1_ = -v3;
        c2_ = v2 * 3.0 + v3 * 3.0;
        c3_ = -(v2 * 6.0) - vv * 3.0 - v3 * 3.0;
        c4_ = DD(1.0) + vv * 3.0 + v3 + v2 * 3.0;
    }
    static constexpr int kStages = 6;
    int lookback() const { return e_[0].lookback() * 6; }
    bool push(DD x, DD& out) {
        std::array<DD, 6> v;
        DD in = x;
        for (int i = 0; i < 6; ++i) {
            if (!e_[static_cast<size_t>(i)].push(in, v[static_cast<size_t>(i)])) return false;
            in = v[static_cast<size_t>(i)];
        }
        out = combine(v.data());
        return true;
    }
    DD combine(const DD* v) const { return c1_ * v[5] + c2_ * v[4] + c3_ * v[3] + c4_ * v[2]; }
    // combine()'s weights of stages 5, 4, 3 and 2, in that order.
    std::array<DD, 4> weights() const { return {c1_, c2_, c3_, c4_}; }
    EmaDD* stages() { return e_.data(); }
private:
    std::array<EmaDD, 6> e_;
    DD c1_, c2_, c3_, c4_;
};

// MAMA's smoothing factor from the step of the phase (the last phase less
// this one, in degrees): fast over the step, a step below 1 taken as 1, and
// no less than slow. A step below 1 gives the factor at 1 and a step beyond
// fast / slow gives slow, whatever its exact value (fast / step lies below
// slow there; fast and slow positive; where fast / slow is below 1, every
// step gives slow, the factor at 1 too). side() tells those steps from an
// estimate within far less than the margin (2^-30 of the bound) of the
// exact step: -1 below 1, +1 beyond fast / slow, 0 where the exact step
// must be taken (between or near them, NaN).
class MamaFactor {
public:
    MamaFactor(double fast, double slow)
        : fast_(fast), slow_(slow), atOne_(exact(DD(1.0))),
          beyond_(fast > 0.0 && slow > 0.0 ? fast / slow * (1.0 + kMargin) : __builtin_inf()) {}
    DD exact(DD step) const {
        if (step < DD(1.0)) step = DD(1.0);
        const DD alpha = ddQuot(DD(fast_), step);
        return alpha < DD(slow_) ? DD(slow_) : alpha;
    }
    int side(double step) const {
        if (step < 1.0 - kMargin) return -1;
        if (step > beyond_) return 1;
        return 0;
    }
    // The factor of a side other than 0.
    DD of(int side) const { return side < 0 ? atOne_ : DD(slow_); }
private:
    static constexpr double kMargin = 0x1p-30;
    double fast_, slow_;
    DD atOne_;
    double beyond_;
};

// Ehlers' MESA adaptive average: a Hilbert transform of the smoothed price
// gives the phase; its rate of change sets the smoothing factor between the
// fast and slow limits. Answers MAMA and its following average FAMA.
//
// Of the two arc tangents a bar took (the phase's advance from the smoothed
// components, whose period sets the filters' gain, and the phase itself from
// the in-phase and quadrature components), most bars need neither exactly:
// the period where the estimate shows it clamped to a bound (clampedSide),
// the phase where the estimated step decides the factor (MamaFactor). The
// phase of such a bar is kept as its two components and taken exactly only
// where the next bar's step must be exact. The arc tangents a bar does take
// run two side by side in the FMA streams; every one gives the bits it gave
// when each bar took both.
class MamaDD {
public:
    static constexpr int kLookback = 32;
    explicit MamaDD(double fastLimit = 0.5, double slowLimit = 0.05) : factor_(fastLimit, slowLimit) {}
    int lookback() const { return kLookback; }
    bool push(DD x, DD& out) {
        DD f;
        return push2(x, out, f);
    }
    bool push2(DD price, DD& mama, DD& fama) {
        const Bar b = transformBar(price, count_ == 0);
        const double estimate = phaseEstimate(b.q1, b.i1);
        const int side = factor_.side(lastEstimate_ - estimate);
        // The arc tangents this bar needs: the advance's unless its period is
        // clamped; where the step must be exact, this phase and the last one
        // if that was kept as its components.
        const bool angled = b.advances && b.beyond == 0, stepped = side == 0 && b.i1.hi != 0.0,
                   caught = side == 0 && lastKept_;
        DD angle, phaseAngle, lastAngle;
#if defined(BQ_TA_DD_LANES)
        if (stepped && (angled || caught)) {
            if (!angled) ddLanes::atanRatios(b.q1, b.i1, lastQ_, lastI_, phaseAngle, lastAngle);
            else {
                ddLanes::atanRatios(b.im, b.re, b.q1, b.i1, angle, phaseAngle);
                if (caught) lastAngle = ddAtanRatio(lastQ_, lastI_);
            }
        } else
#endif
        {
            if (angled) angle = ddAtanRatio(b.im, b.re);
            if (stepped) phaseAngle = ddAtanRatio(b.q1, b.i1);
            if (caught) lastAngle = ddAtanRatio(lastQ_, lastI_);
        }
        advancePeriod(b, angle);
        return follow(price, b.q1, b.i1, estimate, side, phaseAngle, lastAngle, mama, fama);
    }
    // push2 over n prices (price(i) the i-th), in blocks: first the transform
    // and the period chain of every bar of a block (the one chain from bar to
    // bar, the advance's arc tangent alone on it), then the phases' estimates,
    // each bar's factor (the arc tangents it takes side by side where two are
    // taken), and the two averages, each pass by itself. The same operations of each bar as push2, each arc tangent of the
    // same bits. emit(i, ready, mama, fama) after bar i.
    template <class Price, class Emit> void batch(int64_t n, Price price, Emit emit) {
        constexpr int kBlock = 256;
        std::array<DD, kBlock> prices, q1s, i1s, alphas;
        std::array<double, kBlock> estimates;
        for (int64_t at = 0; at < n; at += kBlock) {
            const int m = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            for (int i = 0; i < m; ++i) {
                const size_t k = static_cast<size_t>(i);
                prices[k] = price(at + i);
                const Bar b = transformBar(prices[k], count_ == 0 && i == 0);
                DD angle;
                if (b.advances && b.beyond == 0) angle = ddAtanRatio(b.im, b.re);
                advancePeriod(b, angle);
                q1s[k] = b.q1;
                i1s[k] = b.i1;
            }
            for (int i = 0; i < m; ++i) {
                const size_t k = static_cast<size_t>(i);
                estimates[k] = phaseEstimate(q1s[k], i1s[k]);
            }
            for (int i = 0; i < m; ++i) {
                const size_t k = static_cast<size_t>(i);
                const DD q1 = q1s[k], i1 = i1s[k];
                const double estimate = estimates[k];
                const int side = factor_.side(lastEstimate_ - estimate);
                const bool stepped = side == 0 && i1.hi != 0.0, caught = side == 0 && lastKept_;
                DD phaseAngle, lastAngle;
#if defined(BQ_TA_DD_LANES)
                if (stepped && caught) ddLanes::atanRatios(q1, i1, lastQ_, lastI_, phaseAngle, lastAngle);
                else
#endif
                {
                    if (stepped) phaseAngle = ddAtanRatio(q1, i1);
                    if (caught) lastAngle = ddAtanRatio(lastQ_, lastI_);
                }
                alphas[k] = factor(q1, i1, estimate, side, phaseAngle, lastAngle);
            }
            for (int i = 0; i < m; ++i) {
                const size_t k = static_cast<size_t>(i);
                DD mama, fama;
                const bool ready = averages(prices[k], alphas[k], mama, fama);
                emit(at + i, ready, mama, fama);
            }
        }
    }
    // The phase atan(q1 / i1) in degrees (0 where i1 is 0) from the high
    // parts: within about 2^-46 of the exact one (the parts' and the
    // quotient's rounding, at most half of it through the arc tangent's
    // slope, std::atan's last bit, the product's rounding). NaN, so that the
    // exact way is taken, for a ratio beyond 2^900, an infinite part and NaN.
    static double phaseEstimate(DD q1, DD i1) {
        if (i1.hi == 0.0) return 0.0;
        const double ratio = q1.hi / i1.hi;
        if (!(std::fabs(ratio) <= 0x1p900) || !std::isfinite(i1.hi)) return __builtin_nan("");
        return std::atan(ratio) * 57.29577951308232;
    }
private:
    // A bar's transform: the in-phase and quadrature components, the smoothed
    // components' products, whether they advance the phase, the side of the
    // clamp their period lies beyond, and the last period's products.
    struct Bar {
        DD q1, i1, re, im;
        bool advances;
        int beyond;
        PeriodProducts last;
    };
    BQ_DD_INLINE Bar transformBar(DD price, bool first) {
        if (first) price_.fill(price);
        shift(price_, price);
        Bar b;
        b.last = periodProducts(period_);
        const DD adj = b.last.gain + 0.54;
        static const DD tenth = DD(1.0) / 10.0;
        const DD smooth = weightedFour(price_[0], price_[1], price_[2], price_[3]) * tenth;
        transform_.push(smooth, adj);
        b.q1 = transform_.quadrature();
        b.i1 = transform_.inPhase();
        b.re = transform_.re();
        b.im = transform_.im();
        b.advances = b.im.hi != 0.0 && b.re.hi != 0.0;
        b.beyond = b.advances ? clampedSide(b.im, b.re, b.last) : 0;
        return b;
    }
    // The period from the bar's advance (angle its arc tangent where it is
    // taken), clamped and smoothed.
    BQ_DD_INLINE void advancePeriod(const Bar& b, DD angle) {
        DD period = period_;
        // 360 degrees over the angle in degrees: 2 pi over it in radians.
        if (b.beyond != 0) period = DD(b.beyond > 0 ? __builtin_inf() : -__builtin_inf());
        else if (b.advances && angle.hi != 0.0) period = cyclePeriod(kTwoPi, angle);
        period_ = clampPeriod(period, b.last) * 0.2 + b.last.keep;
    }
    // The factor from the phase's step (the arc tangents the side needs
    // taken).
    BQ_DD_INLINE DD factor(DD q1, DD i1, double estimate, int side, DD phaseAngle, DD lastAngle) {
        const bool phased = i1.hi != 0.0;
        DD alpha;
        if (side != 0) {
            alpha = factor_.of(side);
            lastKept_ = phased;
            if (phased) {
                lastQ_ = q1;
                lastI_ = i1;
            } else {
                phase_ = DD(0.0);
            }
            lastEstimate_ = estimate;
        } else {
            if (lastKept_) phase_ = lastAngle * degreesPerRadian();
            const DD phase = phased ? phaseAngle * degreesPerRadian() : DD(0.0);
            alpha = factor_.exact(phase_ - phase);
            phase_ = phase;
            lastKept_ = false;
            lastEstimate_ = phase.hi;
        }
        return alpha;
    }
    // The two averages at the factor, and the count.
    BQ_DD_INLINE bool averages(DD price, DD alpha, DD& mama, DD& fama) {
        if (count_ == 0) mama_ = fama_ = price;
        // alpha x + (1 - alpha) m = m + alpha (x - m), one product.
        mama_ = mama_ + alpha * (price - mama_);
        fama_ = fama_ + alpha * 0.5 * (mama_ - fama_);
        ++count_;
        if (count_ <= kLookback) return false;
        mama = mama_;
        fama = fama_;
        return true;
    }
    BQ_DD_INLINE bool follow(DD price, DD q1, DD i1, double estimate, int side, DD phaseAngle, DD lastAngle, DD& mama,
                             DD& fama) {
        return averages(price, factor(q1, i1, estimate, side, phaseAngle, lastAngle), mama, fama);
    }
    // Through a copy: the loop over the overlapping array compiled to a call of memmove.
    template <size_t N> static void shift(std::array<DD, N>& a, DD v) {
        std::array<DD, N> t;
        t[0] = v;
        for (size_t i = 1; i < N; ++i) t[i] = a[i - 1];
        a = t;
    }
    MamaFactor factor_;
    long long count_ = 0;
    std::array<DD, 4> price_{};
    HilbertTransform transform_;
    DD period_, phase_, mama_, fama_;
    // The last phase: phase_, or its components where lastKept_; and its
    // estimate (phase_'s high part where phase_ holds it).
    bool lastKept_ = false;
    DD lastQ_, lastI_;
    double lastEstimate_ = 0.0;
};

// S chained exponential averages, every stage seeded (its state after bar
// from - 1), over the closes of bars [from, n): stage k's step for bar t is
// e = keep e + gain x of exact.h on the value stage k - 1 gave for bar t (the
// close for stage 0), as EmaDD::push. Stage k runs bar t - k while stage 0
// runs bar t, so that a bar's S steps do not wait on one another; the values
// of the stages for bar b go to emit(b, v) in bar order.
template <int S, class Emit> void chainedEmas(EmaDD* stages, const int64_t* close, int64_t from, int64_t n, Emit emit) {
    static_assert(S >= 1 && S <= 8);
    DD y[S], keep[S], gain[S];
    for (int k = 0; k < S; ++k) {
        y[k] = stages[k].value();
        keep[k] = stages[k].keep();
        gain[k] = stages[k].gain();
    }
    DD ring[8][S];  // ring[b % 8][k]: stage k's value for bar b
    auto iteration = [&](int64_t t, auto guarded) {
        for (int k = S - 1; k >= 1; --k) {
            const int64_t b = t - k;
            if (guarded && (b < from || b >= n)) continue;
            DD* at = ring[b & 7];
            y[k] = keep[k] * y[k] + gain[k] * at[k - 1];
            at[k] = y[k];
        }
        if (!guarded || t < n) {
            y[0] = keep[0] * y[0] + gain[0] * ddOf(close[t]);
            ring[t & 7][0] = y[0];
        }
        const int64_t b = t - (S - 1);
        if (!guarded || b >= from) emit(b, static_cast<const DD*>(ring[b & 7]));
    };
    const int64_t steady = std::min(from + S - 1, n), end = n + S - 1;
    int64_t t = from;
    for (; t < steady; ++t) iteration(t, std::true_type{});
    for (; t < n; ++t) iteration(t, std::false_type{});
    for (; t < end; ++t) iteration(t, std::true_type{});
}

// Lookback of an average of the given type and period.
inline int maLookback(int type, int n) {
    switch (type) {
    case kSma: case kEma: case kWma: case kTrima: return n - 1;
    case kDema: return 2 * (n - 1);
    case kTema: return 3 * (n - 1);
    case kKama: return n;
    case kMama: return MamaDD::kLookback;
    case kT3: return 6 * (n - 1);
    default: return 0;
    }
}

// Any of the averages, chosen by type at run time.
class AnyMa {
public:
    AnyMa() = default;
    AnyMa(int type, int n) {
        switch (type) {
        case kSma: v_ = SmaDD(n); break;
        case kEma: v_ = EmaDD(n); break;
        case kWma: v_ = WmaDD(n); break;
        case kDema: v_ = DemaDD(n); break;
        case kTema: v_ = TemaDD(n); break;
        case kTrima: v_ = TrimaDD(n); break;
        case kKama: v_ = KamaDD(n); break;
        case kMama: v_ = MamaDD(); break;
        default: v_ = T3DD(n); break;
        }
    }
    bool push(DD x, DD& out) {
        return std::visit([&](auto& m) { return m.push(x, out); }, v_);
    }
    // The simple average where that is the type (null otherwise), for a batch
    // that runs its steps a block at a time.
    SmaDD* sma() { return std::get_if<SmaDD>(&v_); }
private:
    std::variant<SmaDD, EmaDD, WmaDD, DemaDD, TemaDD, TrimaDD, KamaDD, MamaDD, T3DD> v_;
};

}  // namespace bq::ta
