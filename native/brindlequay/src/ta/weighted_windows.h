// Hull's average and the Coppock curve: weighted moving averages of an
// inner series (two weighted windows, two rates of change), in a header of
// their own so that the FMA build of the streams (stream_fma_avx2.cpp, through
// functions.h) compiles them too.
#pragma once

#include "ta/common.h"
#include "ta/lanes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace bq::ta {

// WmaDD over whole values (ticks) from 128-bit running sums. WmaDD's
// double-double sums of whole numbers are exact while every one lies below
// 2^104 (each sum and product of such double-doubles is exact, the result
// the nearest double and its whole remainder, a zero remainder +0), as the
// sums of int64 closes over windows of up to 2^20 bars do: the same sums in
// integers, converted once a bar, give its quotients bit for bit.
// The running sums of a weighted window of whole values (ticks), the newest
// weighing n and the oldest 1, exact in 128 bits; the members are the
// state a batch hands to a stream.
struct WeightedTicks {
    explicit WeightedTicks(int size = 1) : n(size), ring(static_cast<size_t>(size)) {}
    // Takes x; answers whether the window is full.
    BQ_DD_INLINE bool push(int64_t x) {
        if (count < n) {
            ++count;
            sum += x;
            wsum += static_cast<i128>(x) * count;
        } else {
            wsum += static_cast<i128>(x) * n - sum;
            sum += static_cast<i128>(x) - ring[static_cast<size_t>(pos)];
        }
        ring[static_cast<size_t>(pos)] = x;
        if (++pos == n) pos = 0;
        return count == n;
    }
    int n;
    std::vector<int64_t> ring;
    int pos = 0, count = 0;
    i128 sum = 0, wsum = 0;
};

class WholeWma {
public:
    static_assert(kMaxPeriod <= double(1 << 20), "the weighted sums of int64 closes stay below 2^104");
    explicit WholeWma(int n = 1) : window_(n), denom_(static_cast<double>(n) * (n + 1) / 2.0) {}
    BQ_DD_INLINE bool push(int64_t x, DD& out) {
        if (!window_.push(x)) return false;
        out = ddOf(window_.wsum) / denom_;
        return true;
    }
    double denominator() const { return denom_; }
private:
    WeightedTicks window_;
    double denom_;
};

// Hull's average: a WMA of sqrt(n) bars over 2 WMA(n/2) - WMA(n), the inner
// two of the closes' whole sums (WholeWma).
struct Hma {
    BQ_TA_DESCRIBE("HMA", "Overlap Studies", "Hull Moving Average", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 20))
    BQ_TA_OUTPUTS("real")
    static int root(int n) {
        int r = static_cast<int>(std::sqrt(static_cast<double>(n)));
        while ((r + 1) * (r + 1) <= n) ++r;
        while (r * r > n) --r;
        return r;
    }
    static int lookback(const double* p) { return intParam(p, 0) - 1 + root(intParam(p, 0)) - 1; }
    Hma(const double* p, int64_t scale)
        : half_(intParam(p, 0) / 2), full_(intParam(p, 0)), out_(root(intParam(p, 0))), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t x = in.at(BQ_TA_IN_CLOSE);
        DD a, b, v;
        const bool ha = half_.push(x, a);
        if (!full_.push(x, b) || !ha) return out.set(0, kNaN);
        out.set(0, out_.push(a * 2.0 - b, v) ? toPrice(v, scale_) : kNaN);
    }
    // Closes within 2^40 ticks and a window whose weights sum below 2^13:
    // the two windows' weighted double-double sums are whole numbers below
    // 2^53, kept in 64 bits; their quotients and the outer average's in
    // lanes a block at a time, its running sums (WmaDD's) between. False
    // where that does not apply (the kernel then steps).
    static bool batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        const int nf = intParam(p, 0), nh = nf / 2;
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        if (int64_t{nf} * (nf + 1) / 2 >= 8192 || !lanes::available()) return false;
        constexpr int64_t kSmall = int64_t{1} << 40;
        bool small = true;
        for (int64_t i = 0; i < n; ++i) small &= c[i] < kSmall && c[i] > -kSmall;
        if (!small) return false;
        Hma k(p, scale);
        double* o = outs[0];
        const int64_t first = std::min<int64_t>(nf - 1, n);
        for (int64_t i = 0; i < first; ++i) o[i] = kNaN;
        // The sums of the window of n bars ending at bar i - 1 (sum, weighted sum).
        struct Sums {
            int n;
            int64_t sum = 0, wsum = 0;
        } half{nh}, full{nf};
        auto advance = [&](Sums& w, int64_t i) {
            if (i < w.n) {
                w.sum += c[i];
                w.wsum += c[i] * (i + 1);
            } else {
                w.wsum += c[i] * w.n - w.sum;
                w.sum += c[i] - c[i - w.n];
            }
        };
        for (int64_t i = 0; i < first; ++i) {
            advance(half, i);
            advance(full, i);
        }
        constexpr int kBlock = 512;
        double wh[kBlock], wf[kBlock], xh[kBlock], xl[kBlock];
        const double dh = k.half_.denominator(), df = k.full_.denominator(), dr = k.out_.denominator();
        for (int64_t at = first; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            for (int j = 0; j < count; ++j) {
                advance(half, at + j);
                advance(full, at + j);
                wh[j] = static_cast<double>(half.wsum);
                wf[j] = static_cast<double>(full.wsum);
            }
            lanes::runHullInputs(wh, wf, count, dh, df, xh, xl);
            const int ready = k.out_.pushBlock(xh, xl, count);
            for (int j = 0; j < ready; ++j) o[at + j] = kNaN;
            lanes::runWmaValues(xh + ready, xl + ready, count - ready, dr, k.scale_, o + at + ready);
        }
        return true;
    }
private:
    WholeWma half_, full_;
    WmaDD out_;
    double scale_;
};

// Coppock curve: a WMA of the sum of two rates of change, in percent.
struct Coppock {
    BQ_TA_DESCRIBE("COPPOCK", "Momentum Indicators", "Coppock Curve", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("longperiod", 14, 1), periodParam("shortperiod", 11, 1), periodParam("timeperiod", 10, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return std::max(intParam(p, 0), intParam(p, 1)) + intParam(p, 2) - 1; }
    Coppock(const double* p, int64_t)
        : long_(intParam(p, 0)), short_(intParam(p, 1)), ring_(std::max(long_, short_) + 1), wma_(intParam(p, 2)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        ring_.push(c);
        if (!ring_.full()) return out.set(0, kNaN);
        auto roc = [&](int n) __attribute__((always_inline)) {
            const int64_t p = ring_.back(n);
            return p == 0 ? DD(0.0) : ddOf(static_cast<i128>(c) - p) * 100.0 / ddOf(p);
        };
        DD v;
        out.set(0, wma_.push(roc(long_) + roc(short_), v) ? v.value() : kNaN);
    }
    // Closes within 2^50 ticks: the rates of change in lanes a block at a
    // time, the average's running sums (WmaDD's) between, its quotients in
    // lanes. False where that does not apply (the kernel then steps).
    static bool batch(const double* p, int64_t, const void* const* slots, double* const* outs, int64_t n) {
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        if (!lanes::available()) return false;
        constexpr int64_t kSmall = int64_t{1} << 50;
        bool small = true;
        for (int64_t i = 0; i < n; ++i) small &= c[i] < kSmall && c[i] > -kSmall;
        if (!small) return false;
        Coppock k(p, 1);
        double* o = outs[0];
        const int64_t first = std::min<int64_t>(std::max(k.long_, k.short_), n);
        for (int64_t i = 0; i < first; ++i) o[i] = kNaN;
        constexpr int kBlock = 512;
        double x[kBlock], pl[kBlock], ps[kBlock], xh[kBlock], xl[kBlock];
        for (int64_t at = first; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            for (int j = 0; j < count; ++j) {
                x[j] = static_cast<double>(c[at + j]);
                pl[j] = static_cast<double>(c[at + j - k.long_]);
                ps[j] = static_cast<double>(c[at + j - k.short_]);
            }
            lanes::runRocSums(x, pl, ps, count, xh, xl);
            const int ready = k.wma_.pushBlock(xh, xl, count);
            for (int j = 0; j < ready; ++j) o[at + j] = kNaN;
            lanes::runWmaValues(xh + ready, xl + ready, count - ready, k.wma_.denominator(), 0.0, o + at + ready);
        }
        return true;
    }
private:
    int long_, short_;
    Ring<int64_t> ring_;
    WmaDD wma_;
};

}  // namespace bq::ta
