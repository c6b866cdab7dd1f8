// Wilder's directional movement (PLUS_DM to ADXR): its own header so that the
// FMA build of the streams (stream_fma.cpp) compiles the same kernels.
#pragma once

#include "ta/common.h"
#include "ta/lanes.h"
#include "ta/recurrence.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace bq::ta {

// ---- Directional movement -------------------------------------------------------

// Wilder's running total: the sum of the first n - 1 values (exact), then
// s = s - s / n + x; ready from the first value when n is 1.
class WilderSum {
public:
    explicit WilderSum(int n = 1) : n_(n), keep_(DD(1.0) - DD(1.0) / static_cast<double>(n)) {}
    BQ_DD_INLINE bool push(i128 x, DD& out) {
        if (count_ < n_) ++count_;  // stops at n: a stream of any length never overflows it
        // The new state from registers to both places, as EmaDD's.
        DD s;
        if (count_ < n_) {
            seed_ += x;
            if (count_ < n_ - 1) return false;
            s = ddOf(seed_);
        } else {
            s = s_ * keep_ + ddOf(x);
        }
        s_ = s;
        out = s;
        return true;
    }
    // The state, for a batch path that runs s = s keep + x itself.
    DD value() const { return s_; }
    void setValue(DD s) { s_ = s; }
    DD keep() const { return keep_; }
private:
    int n_;
    DD keep_;
    int count_ = 0;
    i128 seed_ = 0;
    DD s_;
};

// Wilder's directional movement: running totals of +DM, -DM and the true
// range, ready from bar n - 1 (bar 1 for n = 1), their indicators +DI and -DI
// and DX from bar n.
class DmCore {
public:
    explicit DmCore(int n = 1) : n_(n), plus_(n), minus_(n), tr_(n) {}
    // The totals are ready; *indicators: +DI, -DI and DX are given too.
    BQ_DD_INLINE bool push(int64_t h, int64_t l, int64_t c, DD& plusDm, DD& minusDm, DD& tr,
                           bool* indicators = nullptr) {
        if (first_) {
            first_ = false;
            ph_ = h;
            pl_ = l;
            pc_ = c;
            return false;
        }
        ++bar_;
        const i128 up = static_cast<i128>(h) - ph_, down = static_cast<i128>(pl_) - l;
        const i128 pdm = up > down && up > 0 ? up : 0, mdm = down > up && down > 0 ? down : 0;
        i128 range = static_cast<i128>(h) - l;
        range = std::max(range, absI128(static_cast<i128>(h) - pc_));
        range = std::max(range, absI128(static_cast<i128>(l) - pc_));
        ph_ = h;
        pl_ = l;
        pc_ = c;
        const bool a = plus_.push(pdm, plusDm), b = minus_.push(mdm, minusDm);
        const bool ready = tr_.push(range, tr) && a && b;
        if (indicators) *indicators = ready && bar_ >= n_;
        return ready;
    }
    static DD di(DD dm, DD tr) { return tr.hi == 0.0 ? DD(0.0) : dm * 100.0 / tr; }
    // 100 |+DI - -DI| / (+DI + -DI), where the true range cancels: one
    // division of the movement totals.
    BQ_DD_INLINE static DD dx(DD pdm, DD mdm, DD tr) {
        const DD s = pdm + mdm;
        return tr.hi == 0.0 || s.hi == 0.0 ? DD(0.0) : ddQuot(ddAbs(pdm - mdm) * 100.0, s);
    }
    // The totals, for a batch path that runs them itself and goes on from
    // the state after a bar with its prices.
    WilderSum& plus() { return plus_; }
    WilderSum& minus() { return minus_; }
    WilderSum& range() { return tr_; }
    // The totals run their recurrence from the next bar on, where the
    // indicators are given.
    bool indicatorsNext() const { return !first_ && bar_ + 1 >= n_; }
    void resume(int64_t h, int64_t l, int64_t c) {
        ph_ = h;
        pl_ = l;
        pc_ = c;
    }
private:
    int n_;
    WilderSum plus_, minus_, tr_;
    bool first_ = true;
    int bar_ = 0;
    int64_t ph_ = 0, pl_ = 0, pc_ = 0;
};

// Which of the directional values a function gives.
enum DmKind { kPlusDm, kMinusDm, kPlusDi, kMinusDi, kDx, kAdx, kAdxr };

template <int Kind> struct Directional {
    static constexpr const char* names[] = {"PLUS_DM", "MINUS_DM", "PLUS_DI", "MINUS_DI", "DX", "ADX", "ADXR"};
    static constexpr const char* labels[] = {"Plus Directional Movement",   "Minus Directional Movement",
                                             "Plus Directional Indicator",  "Minus Directional Indicator",
                                             "Directional Movement Index",  "Average Directional Movement Index",
                                             "Average Directional Movement Index Rating"};
    BQ_TA_DESCRIBE(names[Kind], "Momentum Indicators", labels[Kind], Kind <= kMinusDm ? kHL : kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("Wilder's definition: +DM, -DM and the true range are running totals (the sum of the first "
               "timeperiod - 1 values, then total - total / timeperiod + value), ADX the mean of the first "
               "timeperiod DX values, then Wilder's average. Moves are compared exactly in ticks: an up move "
               "equal to the down move counts as neither (programs that compare floating-point prices split "
               "such ties by rounding, which can move DX by several points).")
    BQ_TA_PARAMS(periodParam("timeperiod", 14, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) {
        const int n = intParam(p, 0);
        if (Kind <= kMinusDm) return n > 1 ? n - 1 : 1;
        return Kind == kAdx ? 2 * n - 1 : Kind == kAdxr ? 3 * n - 2 : n;
    }
    Directional(const double* p, int64_t scale)
        : dm_(intParam(p, 0)), adx_(intParam(p, 0)), past_(intParam(p, 0)), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD pdm, mdm, tr;
        const int64_t c = Kind <= kMinusDm ? 0 : in.at(BQ_TA_IN_CLOSE);
        bool indicators = false;
        if (!dm_.push(in.at(BQ_TA_IN_HIGH), in.at(BQ_TA_IN_LOW), c, pdm, mdm, tr, &indicators))
            return out.set(0, kNaN);
        if (Kind == kPlusDm) return out.set(0, toPrice(pdm, scale_));
        if (Kind == kMinusDm) return out.set(0, toPrice(mdm, scale_));
        if (!indicators) return out.set(0, kNaN);
        if (Kind == kPlusDi) return out.set(0, DmCore::di(pdm, tr).value());
        if (Kind == kMinusDi) return out.set(0, DmCore::di(mdm, tr).value());
        const DD dx = DmCore::dx(pdm, mdm, tr);
        if (Kind == kDx) return out.set(0, dx.value());
        DD adx;
        if (!adx_.push(dx, adx)) return out.set(0, kNaN);
        if (Kind == kAdx) return out.set(0, adx.value());
        past_.push(adx);
        if (!past_.full()) return out.set(0, kNaN);
        out.set(0, halfValue(adx + past_.back(past_.size() - 1)));
    }
    // (s * 0.5).value() of a sum s (normalised, |s.lo| at most half an ulp of
    // s.hi): with s.hi of 2^-1021 to 2^900 the product's high part is s.hi / 2
    // exactly, its low part half of s.lo, and neither moves the other, so the
    // value is s.hi / 2, without the product's steps on the update's chain.
    // Zeros (whose sign the product's steps decide), values near underflow
    // and anything not finite take the product.
    static double halfValue(DD s) {
        const double m = std::fabs(s.hi);
        return m >= 0x1p-1021 && m <= 0x1p900 ? s.hi * 0.5 : (s * 0.5).value();
    }
    // The totals (and ADX's average) in lanes once seeded: +DM and -DM their
    // one total (chain 0), ADXR ADX's chains with the average's state
    // written out, its mean with the one n - 1 bars before taken here; false
    // (the caller steps over all the bars) where the lanes do not apply.
    // The job of ADX's four chains (+DM, -DM and range totals, ADX's
    // average) from a seeded kernel's state.
    static lanes::RecurrenceJob adxChains(Directional& k, lanes::Recurrence kind) {
        lanes::RecurrenceJob j{};
        j.kind = kind;
        j.keep = k.dm_.plus().keep();
        j.keeps[1] = j.keeps[2] = j.keep;
        j.keeps[3] = k.adx_.keep();
        j.coefs[3] = k.adx_.gain();
        j.state[0] = k.dm_.plus().value();
        j.state[1] = k.dm_.minus().value();
        j.state[2] = k.dm_.range().value();
        j.state[3] = k.adx_.value();
        return j;
    }
    static bool batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        if constexpr (Kind == kAdxr) {
            Directional k(p, scale);
            // The state's high parts in the output itself (the kernel's
            // outputs before the lanes land there too), the low parts apart.
            const std::unique_ptr<double[]> state(new double[static_cast<size_t>(n)]);
            double* sh = outs[0];
            double* sl = state.get();
            double* const firstOut[1] = {sh};
            int64_t from;
            const int64_t i = detail::recurrenceLanes(
                k, slots, firstOut, n, [&] { return k.adx_.ready(); },
                [&] {
                    lanes::RecurrenceJob j = adxChains(k, lanes::Recurrence::kAdxState);
                    j.outs[1] = sl;
                    return j;
                },
                &from);
            if (from < 0) return false;
            // ADX of bar u: from the lanes, or, before them, from the ring.
            const int before = k.past_.count();
            const auto adxAt = [&](int64_t u) {
                return u >= from ? DD(sh[u], sl[u]) : k.past_.back(static_cast<int>(from - 1 - u));
            };
            const int64_t w = k.past_.size();
            // The states the ring goes on with, before the means take their place.
            const int64_t kept = std::max(from, i - w);
            std::vector<DD> last;
            for (int64_t u = kept; u < i; ++u) last.push_back(DD(sh[u], sl[u]));
            // Each mean over the output's own state (bar t and bar t - w + 1,
            // read before they are written): from the last bar back, first
            // where both states are the lanes' (a loop of no branches).
            const int64_t both = std::min(i, from + w - 1);
            if (!lanes::runMeansApart(sh, sl, both, i, w - 1))
                for (int64_t t = i - 1; t >= both; --t)
                    sh[t] = ((DD(sh[t], sl[t]) + DD(sh[t - (w - 1)], sl[t - (w - 1)])) * 0.5).value();
            for (int64_t t = both - 1; t >= from; --t)
                sh[t] = before + (t - from + 1) < w ? kNaN : ((adxAt(t) + adxAt(t - (w - 1))) * 0.5).value();
            for (const DD& a : last) k.past_.push(a);
            const auto at = [&](int input) { return static_cast<const int64_t*>(slots[input])[i - 1]; };
            k.dm_.resume(at(BQ_TA_IN_HIGH), at(BQ_TA_IN_LOW), at(BQ_TA_IN_CLOSE));
            runSteps(k, slots, outs, i, n);
            return true;
        } else if constexpr (Kind <= kMinusDm) {
            Directional k(p, scale);
            int64_t from;
            const int64_t i = detail::recurrenceLanes(
                k, slots, outs, n, [&] { return k.dm_.indicatorsNext(); },
                [&] {
                    lanes::RecurrenceJob j{};
                    j.kind = Kind == kPlusDm ? lanes::Recurrence::kPlusDm : lanes::Recurrence::kMinusDm;
                    j.keep = k.dm_.plus().keep();
                    j.state[0] = Kind == kPlusDm ? k.dm_.plus().value() : k.dm_.minus().value();
                    j.scale = k.scale_;
                    return j;
                },
                &from);
            if (from < 0) return false;
            const auto at = [&](int input) { return static_cast<const int64_t*>(slots[input])[i - 1]; };
            k.dm_.resume(at(BQ_TA_IN_HIGH), at(BQ_TA_IN_LOW), 0);
            runSteps(k, slots, outs, i, n);
            return true;
        } else {
            Directional k(p, scale);
            int64_t from;
            const int64_t i = detail::recurrenceLanes(
                k, slots, outs, n, [&] { return Kind == kAdx ? k.adx_.ready() : k.dm_.indicatorsNext(); },
                [&] {
                    return adxChains(k, Kind == kAdx      ? lanes::Recurrence::kAdx
                                        : Kind == kDx     ? lanes::Recurrence::kDx
                                        : Kind == kPlusDi ? lanes::Recurrence::kPlusDi
                                                          : lanes::Recurrence::kMinusDi);
                },
                &from);
            if (from < 0) return false;
            const auto at = [&](int input) { return static_cast<const int64_t*>(slots[input])[i - 1]; };
            k.dm_.resume(at(BQ_TA_IN_HIGH), at(BQ_TA_IN_LOW), at(BQ_TA_IN_CLOSE));
            runSteps(k, slots, outs, i, n);
            return true;
        }
    }
    void resume(const DD* state, int64_t) {
        if (Kind == kMinusDm) return dm_.minus().setValue(state[0]);  // the other totals are not read
        dm_.plus().setValue(state[0]);
        if (Kind == kPlusDm) return;
        dm_.minus().setValue(state[1]);
        dm_.range().setValue(state[2]);
        if (Kind >= kAdx) adx_.setValue(state[3]);
    }
private:
    DmCore dm_;
    WilderDD adx_;
    Ring<DD> past_;
    double scale_;
};

}  // namespace bq::ta
