// Hull's average and the Coppock curve: weighted moving averages of an
// inner series (two weighted windows, two rates of change), in a header of
// their own so that the FMA build of the streams (stream_fma_avx2.cpp, through
// functions.h) compiles them too.
#pragma once

#include "ta/common.h"
#include "ta/exact_sum.h"
#include "ta/lanes.h"
#include "ta/lanes_coppock.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace bq::ta {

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

// Hull's average: a WMA of r = floor(sqrt(n)) bars over x = 2 WMA(n/2) -
// WMA(n). With h and f the two windows' weighted sums of the ticks and dh,
// df the sums of their weights, x = (2 df h - dh f) / (dh df), so the value is
// the outer weighted sum of 2 df h - dh f over dr dh df and the scale: a
// rational of whole numbers, rounded once (ratio), with no rounded mean
// carried from bar to bar. The outer window keeps the weighted sums of h and
// of f (below 2^111 for any closes and periods); their combination fits 128
// bits unless the closes and the period are both extreme, where it is taken
// in double-double.
struct Hma {
    BQ_TA_DESCRIBE("HMA", "Overlap Studies", "Hull Moving Average", kClose, BQ_TA_ROUNDED)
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
        : half_(intParam(p, 0) / 2), full_(intParam(p, 0)), r_(root(intParam(p, 0))),
          dh_(weights(intParam(p, 0) / 2)), df_(weights(intParam(p, 0))), dr_(weights(r_)),
          den_(static_cast<i128>(dr_) * dh_ * df_ * scale), scale_(static_cast<double>(scale)),
          ring_(static_cast<size_t>(r_)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t x = in.at(BQ_TA_IN_CLOSE);
        const bool ha = half_.push(x);
        if (!full_.push(x) || !ha) return out.set(0, kNaN);
        const i128 h = half_.wsum, f = full_.wsum;
        Inner& old = ring_[static_cast<size_t>(pos_)];
        if (count_ < r_) {
            ++count_;
            sh_ += h;
            wh_ += h * count_;
            sf_ += f;
            wf_ += f * count_;
        } else {
            wh_ += h * r_ - sh_;
            sh_ += h - old.h;
            wf_ += f * r_ - sf_;
            sf_ += f - old.f;
        }
        old = {h, f};
        if (++pos_ == r_) pos_ = 0;
        out.set(0, count_ < r_ ? kNaN : value());
    }
    // Closes whose size keeps 3 |close| dh df dr below 2^62: every sum in 64
    // bits, the outer one of 2 df h - dh f directly (the same whole number
    // as the kernel's combination), a block at a time; the block's quotients
    // after (in lanes where the processor has them), one IEEE division each
    // where the sum and the divisor lie below 2^53 (exact operands: the
    // nearest double), ratio()'s otherwise. False for other series (the
    // kernel then steps).
    static bool batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Hma k(p, scale);
        const int nf = intParam(p, 0), nh = nf / 2, r = k.r_;
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        uint64_t largest = 0;
        for (int64_t i = 0; i < n; ++i) {
            const int64_t v = c[i];
            largest = std::max(largest, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
        }
        const i128 bound = static_cast<i128>(3) * k.dh_ * k.df_ * k.dr_;
        if (static_cast<i128>(largest) > ((static_cast<i128>(1) << 62) - 1) / bound) return false;
        double* o = outs[0];
        const int64_t first = std::min<int64_t>(nf - 1, n);
        for (int64_t i = 0; i < first; ++i) o[i] = kNaN;
        // The sums of the window of w.n bars through the bar last advanced.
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
        const int64_t twoDf = 2 * k.df_, dh = k.dh_;
        // The outer window's terms 2 df h - dh f, in a ring of a power of two.
        size_t cap = 1;
        while (cap < static_cast<size_t>(r)) cap <<= 1;
        std::vector<int64_t> ring(cap);
        const size_t mask = cap - 1;
        int64_t sum = 0, wsum = 0, filled = 0;
        const bool quick = k.den_ < kExact53;
        const double den = quick ? static_cast<double>(static_cast<int64_t>(k.den_)) : 0.0;
        constexpr int kBlock = 256;
        alignas(32) int64_t sums[kBlock];
        alignas(32) double num[kBlock], dens[kBlock];
        std::fill(dens, dens + kBlock, den);
        for (int64_t at = first; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            for (int j = 0; j < count; ++j) {
                const int64_t i = at + j;
                advance(half, i);
                advance(full, i);
                const int64_t x = twoDf * half.wsum - dh * full.wsum;
                if (filled < r) {
                    ++filled;
                    sum += x;
                    wsum += x * filled;
                } else {
                    wsum += x * r - sum;
                    sum += x - ring[static_cast<size_t>(i - r) & mask];
                }
                ring[static_cast<size_t>(i) & mask] = x;
                sums[j] = wsum;
            }
            // The first r - 1 terms fill the outer window: no value yet.
            const int ready = static_cast<int>(std::clamp<int64_t>(first + r - 1 - at, 0, count));
            for (int j = 0; j < ready; ++j) o[at + j] = kNaN;
            bool small = quick;
            for (int j = ready; j < count; ++j) small &= sums[j] < kExact53i && sums[j] > -kExact53i;
            double* to = o + at;
            if (small) {
                for (int j = ready; j < count; ++j) num[j] = static_cast<double>(sums[j]);
                if (!lanes::runQuotients(num + ready, dens, to + ready, count - ready))
                    for (int j = ready; j < count; ++j) to[j] = num[j] / den;
            } else
                for (int j = ready; j < count; ++j) to[j] = ratio(sums[j], k.den_);
        }
        return true;
    }
private:
    struct Inner {
        i128 h = 0, f = 0;
    };
    static int64_t weights(int n) { return int64_t{n} * (n + 1) / 2; }
    double value() const {
        i128 a, b, num;
        if (!__builtin_mul_overflow(wh_, static_cast<i128>(2 * df_), &a) &&
            !__builtin_mul_overflow(wf_, static_cast<i128>(dh_), &b) && !__builtin_sub_overflow(a, b, &num))
            return ratio(num, den_);
        const DD x = ddOf(wh_) * (2.0 * static_cast<double>(df_)) - ddOf(wf_) * static_cast<double>(dh_);
        return ddDiv(x / (static_cast<double>(dr_) * static_cast<double>(dh_) * static_cast<double>(df_)), scale_);
    }
    WeightedTicks half_, full_;
    int r_;
    int64_t dh_, df_, dr_;
    i128 den_;
    double scale_;
    std::vector<Inner> ring_;
    int pos_ = 0, count_ = 0;
    i128 sh_ = 0, wh_ = 0, sf_ = 0, wf_ = 0;
};

// Coppock curve: a WMA of the sum of two rates of change, in percent.
//
// Each bar's term t is a double-double, 100 (c - c_long) / c_long + 100 (c -
// c_short) / c_short (each rate a double-double quotient, 0 where its close
// before is 0, the two added). The window's sum S and weighted sum W of the
// terms (weights 1, oldest, to n, newest) are held exactly (ExactSum: each
// term's high part exactly, its low part on the grid 2^-128, which no term
// here leaves in practice, and removed exactly by adding its negation):
// W' = W + n t - S, S' = S + t - t_old. The value is W / (n (n + 1) / 2)
// rounded once to the nearest double (ExactSum::quotient): within half an
// ulp, plus at most 2^-129, of the weighted mean of the window's
// double-double terms, whatever came before the window. Batch and stream
// hold the same whole numbers, so they give the same bits.
struct Coppock {
    BQ_TA_DESCRIBE("COPPOCK", "Momentum Indicators", "Coppock Curve", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("longperiod", 14, 1), periodParam("shortperiod", 11, 1), periodParam("timeperiod", 10, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return std::max(intParam(p, 0), intParam(p, 1)) + intParam(p, 2) - 1; }
    Coppock(const double* p, int64_t)
        : long_(intParam(p, 0)), short_(intParam(p, 1)), n_(intParam(p, 2)), ring_(std::max(long_, short_) + 1),
          terms_(static_cast<size_t>(n_)), den_(static_cast<uint64_t>(n_) * static_cast<uint64_t>(n_ + 1) / 2) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        ring_.push(c);
        if (!ring_.full()) return out.set(0, kNaN);
        auto roc = [&](int n) __attribute__((always_inline)) {
            const int64_t p = ring_.back(n);
            return p == 0 ? DD(0.0) : ddOf(static_cast<i128>(c) - p) * 100.0 / ddOf(p);
        };
        const DD t = roc(long_) + roc(short_);
        DD& old = terms_[static_cast<size_t>(pos_)];
        if (count_ < n_) {
            ++count_;
            sum_.add(t);
            wsum_.addTimes(t, static_cast<uint64_t>(count_));
        } else {
            wsum_.addTimes(t, static_cast<uint64_t>(n_));
            wsum_.subtract(sum_);
            sum_.add(t);
            sum_.add(DD(-old.hi, -old.lo));
        }
        old = t;
        if (++pos_ == n_) pos_ = 0;
        out.set(0, count_ < n_ ? kNaN : wsum_.quotient(den_));
    }
    // Closes within 2^50 ticks: the terms in lanes a block at a time (the
    // same double-doubles as the kernel's), each then a signed 192-bit whole
    // number (the term times 2^128, as ExactSum adds it: in lanes where every
    // term of the block is of its fast path). The terms lie below 2^59 there,
    // so S below 2^76 and W below 2^92, in four limbs each (the fifth their
    // sign); the block's quotients after. False where that does not apply
    // (the kernel then steps).
    static bool batch(const double* p, int64_t, const void* const* slots, double* const* outs, int64_t n) {
#if !defined(__x86_64__)
        (void)p, (void)slots, (void)outs, (void)n;
        return false;
#else
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        if (!lanes::available()) return false;
        constexpr int64_t kSmall = int64_t{1} << 50;
        bool small = true;
        for (int64_t i = 0; i < n; ++i) small &= c[i] < kSmall && c[i] > -kSmall;
        if (!small) return false;
        Coppock k(p, 1);
        const int w = k.n_;
        double* o = outs[0];
        const int64_t first = std::min<int64_t>(std::max(k.long_, k.short_), n);
        for (int64_t i = 0; i < first; ++i) o[i] = kNaN;
        // The window's terms as whole numbers, in a ring (the oldest at pos).
        std::vector<uint64_t> ring(3 * static_cast<size_t>(w));
        size_t pos = 0;
        uint64_t sums[4] = {}, wsums[4] = {};
        int64_t filled = 0;
        const uint64_t weight = static_cast<uint64_t>(w);
        alignas(32) double xh[kBlock], xl[kBlock];
        // The terms' limbs and the sums' (one array: the loops then reach
        // every column from one register).
        alignas(32) uint64_t cols[kColumns][kBlock];
        uint64_t *t0 = cols[0], *t1 = cols[1], *t2 = cols[2], *l0 = cols[3], *l1 = cols[4], *l2 = cols[5], *l3 = cols[6];
        // Where every term of the windows a block ends lies within 2^b, with
        // 2^b den below 2^63 (b = clz(den) - 1): |W| <= den 2^b and |S| <= n
        // 2^b below 2^63, so W and S times 2^128 lie within 2^191 and three
        // limbs hold them. The sums are then taken modulo 2^192 (integer
        // steps: the same residues as the whole numbers' whatever the
        // values between), which are the sums themselves, their fourth limb
        // the third's sign. For windows of up to a block: the terms of the
        // block and of the one before (true before the first).
        const uint64_t narrowTerms = uint64_t{1} << (__builtin_clzll(k.den_) - 1);
        bool narrowBefore = true;
        for (int64_t at = first; at < n; at += kBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            lanes::avx2::coppockTerms(c + at, k.long_, k.short_, count, xh, xl);
            const bool narrowHere = lanes::avx2::coppockParts(xh, xl, count, t0, t1, t2) < narrowTerms;
            const bool narrow = narrowHere && narrowBefore && w <= kBlock;
            narrowBefore = narrowHere;
            int j = 0, ready = filled < w ? count : 0;
            for (; j < count && filled < w; ++j) {
                ++filled;
                exactsum::add4(sums[0], sums[1], sums[2], sums[3], t0[j], t1[j], t2[j], signOf(t2[j]));
                uint64_t r0, r1, r2, r3;
                times(t0[j], t1[j], t2[j], static_cast<uint64_t>(filled), r0, r1, r2, r3);
                exactsum::add4(wsums[0], wsums[1], wsums[2], wsums[3], r0, r1, r2, r3);
                uint64_t* slot = ring.data() + 3 * pos;
                if (++pos == static_cast<size_t>(w)) pos = 0;
                slot[0] = t0[j];
                slot[1] = t1[j];
                slot[2] = t2[j];
                l0[j] = wsums[0];
                l1[j] = wsums[1];
                l2[j] = wsums[2];
                l3[j] = wsums[3];
                if (filled == w) ready = j;
            }
            // Two passes, each with one chain in registers: the window's
            // sums before each bar (to l0..l3), then W += n t - S over them.
            if (narrow) {
                windowSums<3>(sums, ring.data(), pos, w, cols, j, count);
                weightedSums<3>(wsums, weight, cols, j, count);
                sums[3] = signOf(sums[2]);
                wsums[3] = signOf(wsums[2]);
            } else {
                windowSums<4>(sums, ring.data(), pos, w, cols, j, count);
                weightedSums<4>(wsums, weight, cols, j, count);
            }
            for (int q = 0; q < ready; ++q) o[at + q] = kNaN;
            lanes::avx2::exactQuotients(l0 + ready, l1 + ready, l2 + ready, l3 + ready, count - ready, k.den_,
                                        o + at + ready);
        }
        return true;
#endif
    }
private:
    // The batch's block, and its columns: the terms' three limbs, the sums'
    // four.
    static constexpr int kBlock = 512, kColumns = 7;
    // The window's sum before each bar j of [from, count) to l0..l3, then
    // moved by the bar's term less the oldest (in the ring at pos, replaced).
    // In Limbs limbs (4, or 3 modulo 2^192, limb 3 then left alone).
    template <int Limbs>
    static __attribute__((noinline)) void windowSums(uint64_t* sum, uint64_t* ring, size_t& at, int w,
                                                     uint64_t (*cols)[kBlock], int from, int count) {
        const uint64_t *t0 = cols[0], *t1 = cols[1], *t2 = cols[2];
        uint64_t *l0 = cols[3], *l1 = cols[4], *l2 = cols[5], *l3 = cols[6];
        uint64_t s0 = sum[0], s1 = sum[1], s2 = sum[2], s3 = sum[3];
        size_t pos = at;
        for (int j = from; j < count; ++j) {
            l0[j] = s0;
            l1[j] = s1;
            l2[j] = s2;
            if constexpr (Limbs == 4) l3[j] = s3;
            uint64_t* slot = ring + 3 * pos;
            if (++pos == static_cast<size_t>(w)) pos = 0;
            if constexpr (Limbs == 4) {
                exactsum::add4(s0, s1, s2, s3, t0[j], t1[j], t2[j], signOf(t2[j]));
                exactsum::sub4(s0, s1, s2, s3, slot[0], slot[1], slot[2], signOf(slot[2]));
            } else {
                exactsum::add3(s0, s1, s2, t0[j], t1[j], t2[j]);
                exactsum::sub3(s0, s1, s2, slot[0], slot[1], slot[2]);
            }
            slot[0] = t0[j];
            slot[1] = t1[j];
            slot[2] = t2[j];
        }
        sum[0] = s0;
        sum[1] = s1;
        sum[2] = s2;
        if constexpr (Limbs == 4) sum[3] = s3;
        at = pos;
    }
    // W += n t - S for each bar j of [from, count), S read from l0..l3 and
    // replaced by W; in Limbs limbs (3: modulo 2^192, limb 3 of W written
    // as limb 2's sign).
    template <int Limbs>
    static __attribute__((noinline)) void weightedSums(uint64_t* wsum, uint64_t weight, uint64_t (*cols)[kBlock],
                                                       int from, int count) {
        const uint64_t *t0 = cols[0], *t1 = cols[1], *t2 = cols[2];
        uint64_t *l0 = cols[3], *l1 = cols[4], *l2 = cols[5], *l3 = cols[6];
        uint64_t w0 = wsum[0], w1 = wsum[1], w2 = wsum[2], w3 = wsum[3];
        for (int j = from; j < count; ++j) {
            uint64_t r0, r1, r2, r3;
            times(t0[j], t1[j], t2[j], weight, r0, r1, r2, r3);
            if constexpr (Limbs == 4) {
                exactsum::sub4(r0, r1, r2, r3, l0[j], l1[j], l2[j], l3[j]);
                exactsum::add4(w0, w1, w2, w3, r0, r1, r2, r3);
                l3[j] = w3;
            } else {
                exactsum::sub3(r0, r1, r2, l0[j], l1[j], l2[j]);
                exactsum::add3(w0, w1, w2, r0, r1, r2);
                l3[j] = signOf(w2);
            }
            l0[j] = w0;
            l1[j] = w1;
            l2[j] = w2;
        }
        wsum[0] = w0;
        wsum[1] = w1;
        wsum[2] = w2;
        if constexpr (Limbs == 4) wsum[3] = w3;
    }
    static uint64_t signOf(uint64_t top) { return static_cast<uint64_t>(static_cast<int64_t>(top) >> 63); }
    // The signed 192-bit (a2 a1 a0) times k (k below 2^32), in four limbs
    // (the product below 2^219 here).
    static BQ_DD_INLINE void times(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t k, uint64_t& r0, uint64_t& r1,
                                   uint64_t& r2, uint64_t& r3) {
        using u128 = unsigned __int128;
        const u128 p0 = static_cast<u128>(a0) * k, p1 = static_cast<u128>(a1) * k;
        const i128 p2 = static_cast<i128>(static_cast<int64_t>(a2)) * static_cast<i128>(k);
        const u128 mid = (p0 >> 64) + static_cast<uint64_t>(p1);
        const i128 up = p2 + static_cast<i128>((p1 >> 64) + (mid >> 64));
        r0 = static_cast<uint64_t>(p0);
        r1 = static_cast<uint64_t>(mid);
        r2 = static_cast<uint64_t>(up);
        r3 = static_cast<uint64_t>(up >> 64);
    }
    int long_, short_, n_;
    Ring<int64_t> ring_;
    std::vector<DD> terms_;
    uint64_t den_;
    int pos_ = 0, count_ = 0;
    ExactSum sum_, wsum_;
};

}  // namespace bq::ta
