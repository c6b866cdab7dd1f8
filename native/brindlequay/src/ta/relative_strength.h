// Wilder's gains and losses (CMO, STOCHRSI, CRSI) and Connors RSI: their own
// header so that the FMA build of the streams (stream_fma.cpp) compiles the
// same kernels.
#pragma once

#include "simd/vec.h"
#include "ta/common.h"

#include <algorithm>
#include <vector>

namespace bq::ta {

// Wilder-smoothed gains and losses of a series of integers; ready after n
// changes. Every user divides one by the other (or by their sum), so they are
// kept as totals, n times the averages: s = s (1 - 1/n) + x from the exact sum
// of the first n, one product a bar each.
class GainLoss {
public:
    explicit GainLoss(int n = 1) : n_(n), keep_(DD(1.0) - DD(1.0) / static_cast<double>(n)) {}
    BQ_DD_INLINE bool push(i128 x, DD& gain, DD& loss) {
        if (first_) {
            first_ = false;
            prev_ = x;
            return false;
        }
        const i128 d = x - prev_;
        prev_ = x;
        const i128 up = d > 0 ? d : 0, down = d < 0 ? -d : 0;
        if (count_ < n_) {
            seedGain_ += up;
            seedLoss_ += down;
            if (++count_ < n_) return false;
            gain_ = ddOf(seedGain_);
            loss_ = ddOf(seedLoss_);
        } else {
            gain_ = gain_ * keep_ + ddOf(up);
            loss_ = loss_ * keep_ + ddOf(down);
        }
        gain = gain_;
        loss = loss_;
        return true;
    }
    static DD rsi(DD g, DD l) {
        const DD t = g + l;
        return t.hi == 0.0 ? DD(0.0) : ddQuot(g * 100.0, t);
    }
private:
    int n_;
    DD keep_;
    int count_ = 0;
    i128 seedGain_ = 0, seedLoss_ = 0;
    DD gain_, loss_;
    bool first_ = true;
    i128 prev_ = 0;
};

// Connors RSI: the mean of an RSI of the closes, an RSI of the up/down streak
// and the percent rank of the one-bar change among the previous ones.
struct Crsi {
    BQ_TA_DESCRIBE("CRSI", "Momentum Indicators", "Connors RSI", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("The percent rank counts the earlier one-bar changes of the window strictly below this one, "
               "compared exactly as fractions.")
    BQ_TA_PARAMS(periodParam("timeperiod", 3, 1), periodParam("streakperiod", 2, 1), periodParam("rankperiod", 100, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return std::max({intParam(p, 0), intParam(p, 1), intParam(p, 2) + 1}); }
    Crsi(const double* p, int64_t)
        : price_(intParam(p, 0)), streak_(intParam(p, 1)), n_(intParam(p, 2)),
          invN_(DD(1.0) / static_cast<double>(n_)), hundredThirds_(DD(100.0) / 3.0), quotients_(static_cast<size_t>(n_)),
          changes_(static_cast<size_t>(n_) + 1) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        int64_t pc;
        const bool first = !previous_.take(c, pc);
        if (!first) {
            if (c > pc) streakLen_ = streakLen_ > 0 ? streakLen_ + 1 : 1;
            else if (c < pc) streakLen_ = streakLen_ < 0 ? streakLen_ - 1 : -1;
            else streakLen_ = 0;
        }
        DD g1, l1, g2, l2;
        const bool a = price_.push(c, g1, l1);
        const bool b = streak_.push(streakLen_, g2, l2);
        if (first) return out.set(0, kNaN);
        // The change as a fraction num / den with den > 0.
        Change now{static_cast<i128>(c) - pc, pc == 0 ? 1 : static_cast<i128>(pc)};
        if (now.den < 0) now = Change{-now.num, -now.den};
        now.q = static_cast<double>(now.num) / static_cast<double>(now.den);
        const bool full = seq_ >= n_;
        const size_t slot = static_cast<size_t>(seq_ % n_);
        int below = 0;
        if (n_ <= kScan) {
            if (full) below = scanBelow(now);
            quotients_[slot] = now.q;
            changes_[slot] = now;
            ++seq_;
        } else {
            // Earlier changes below this one: those ranked before (now, seq -1),
            // which stands in the spare last slot.
            const RankedLess less{changes_.data(), n_};
            changes_[static_cast<size_t>(n_)] = now;
            if (full) below = ranked_.countBelow(Ranked{now.q, -1}, less);
            if (full) ranked_.erase(Ranked{changes_[slot].q, seq_ - n_}, less);
            changes_[slot] = now;
            ranked_.insert(Ranked{now.q, seq_++}, less);
        }
        if (!(a && b && full)) return out.set(0, kNaN);
        // 100/3 (g1 / t1 + g2 / t2 + below / n): two quotients, no division
        // by 3 or by n (constants).
        const DD t1 = g1 + l1, t2 = g2 + l2;
        const DD r1 = t1.hi == 0.0 ? DD(0.0) : ddQuot(g1, t1), r2 = t2.hi == 0.0 ? DD(0.0) : ddQuot(g2, t2);
        out.set(0, ((r1 + r2 + invN_ * static_cast<double>(below)) * hundredThirds_).value());
    }
private:
    // num / den with den > 0; |num| < 2^64 and den <= 2^63, so the cross
    // products compare exactly in 128 bits.
    // q is num / den in double (within 4 units of its last place: three
    // roundings), which orders two changes whose q differ by more than that.
    struct Change {
        i128 num = 0, den = 1;
        double q = 0.0;
    };
    // The window's changes in order, each by its double quotient and push
    // number (its slot in changes_ is the number modulo n; -1 the spare last
    // slot), so that the count of smaller ones takes O(log n).
    struct Ranked {
        double q;
        int64_t seq;
    };
    struct RankedLess {
        const Change* changes;
        int n;
        const Change& of(int64_t seq) const { return changes[seq < 0 ? n : seq % n]; }
        bool operator()(const Ranked& a, const Ranked& b) const {
            const double d = a.q - b.q;
            if (std::fabs(d) > 1e-15 * std::max(std::fabs(a.q), std::fabs(b.q))) return d < 0.0;
            if (a.seq == b.seq) return false;
            const Change &x = of(a.seq), &y = of(b.seq);
            const i128 l = x.num * y.den, r = y.num * x.den;
            return l != r ? l < r : a.seq < b.seq;
        }
    };
    // Up to this many changes the rank is one pass over their quotients
    // (a few dozen nanoseconds, where the sorted blocks' searches and moves
    // cost more); beyond it the blocks.
    static constexpr int kScan = 256;
    // The earlier changes whose fraction is below now's. A quotient q is
    // within 3.4e-16 of its fraction (three roundings), so a change whose q
    // lies outside [q - w, q + w], w = 2e-15 |q|, compares by its q (where
    // |qi| <= 3 |q| the two errors stay below 1.4e-15 |q|; beyond, the
    // quotients lie far apart); inside, by the exact cross products, in a
    // second pass taken only when some lie there. (A q of 0 is an exact 0.)
    int scanBelow(const Change& now) const {
        const double q = now.q, w = 2e-15 * std::fabs(q), lo = q - w, hi = q + w;
        int64_t below = 0, near = 0;  // near: up to hi, then less those below lo
        const double* qs = quotients_.data();
        int i = 0;
        const simd::Vd vlo = simd::set1(lo), vhi = simd::set1(hi);
        for (; i + simd::kWidth <= n_; i += simd::kWidth) {
            const simd::Vd qi = simd::load(qs + i);
            below += simd::count(qi < vlo);
            near += simd::count(qi <= vhi);
        }
        for (; i < n_; ++i) {
            below += qs[i] < lo ? 1 : 0;
            near += qs[i] <= hi ? 1 : 0;
        }
        near -= below;
        if (near == 0) return static_cast<int>(below);
        for (int k = 0; k < n_; ++k) {
            if (qs[k] < lo || qs[k] > hi) continue;
            const Change& x = changes_[static_cast<size_t>(k)];
            below += x.num * now.den < now.num * x.den;
        }
        return static_cast<int>(below);
    }
    GainLoss price_, streak_;
    int n_;
    DD invN_, hundredThirds_;  // 1 / n, 100 / 3
    std::vector<double> quotients_;  // the changes' q by slot, for the pass
    std::vector<Change> changes_;
    SortedBlocks<Ranked> ranked_;
    int64_t seq_ = 0;
    PreviousClose previous_;
    int64_t streakLen_ = 0;
};

}  // namespace bq::ta
