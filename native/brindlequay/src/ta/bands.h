// Acceleration bands and squeeze momentum: averages and a regression of
// per-bar terms of the high, low and close. In a header of their own, which
// functions.h includes, so that the FMA build of the streams
// (stream_fma_avx2.cpp) compiles the same kernels.
#pragma once

#include "ta/common.h"
#include "ta/dd_lanes.h"
#include "ta/exact_sum.h"
#include "ta/exact_window_sums.h"

#if defined(BQ_TA_DD_LANES)
#include "ta/exact_sum_avx2.h"
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace bq::ta {

constexpr const char* kBandsOverlap = "Overlap Studies";
constexpr const char* kSqueezeMomentum = "Momentum Indicators";

// Acceleration bands: averages of the highs and lows widened by the bar's
// relative range, and of the closes. The upper and lower bands are each the
// exact sum of its window's terms (double-doubles, each as ExactSum places it
// on its grid, the leaving term taken out by adding its negation, the
// opposite integer) over n scale, rounded once (ExactSum::quotientBy): the
// nearest double to that quotient, whatever the order of the additions, so
// nothing of a term remains once it has left the window. Bounds: |h|, |l| <
// 2^63 and |h - l| < 2^64, and where h + l is not 0, |h + l| >= 1, so |f| <
// 2^66 and a term lies within 2^130 (ExactSum places doubles up to 2^190), a
// window's sum of n < 2^31 terms within 2^161 (ExactSum's bound is 2^191);
// n scale < 2^94. The middle band is SmaDD's mean of the closes.
struct AccBands {
    BQ_TA_DESCRIBE("ACCBANDS", kBandsOverlap, "Acceleration Bands", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 20))
    BQ_TA_OUTPUTS("upperband", "middleband", "lowerband")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    AccBands(const double* p, int64_t scale) : bands_(intParam(p, 0), scale), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD x[3];
        terms(in.at(BQ_TA_IN_HIGH), in.at(BQ_TA_IN_LOW), x[0], x[2]);
        x[1] = ddOf(in.at(BQ_TA_IN_CLOSE));
        if (!bands_.push(x)) return setNaN(out, 3);
        out.set(0, bands_.upper());
        out.set(1, toPrice(bands_.middle(), scale_));
        out.set(2, bands_.lower());
    }
    // The batch in the FMA build where the processor has it.
    static constexpr bool kFmaBatch = true;
    // The steps' operations in passes over blocks of bars: the bars' terms
    // (independent of each other); the upper and lower windows' exact sums
    // from the terms' 192-bit numbers, each moved by the entering number
    // less the leaving one modulo 2^192 (ExactWindowSums, while every
    // window's sum lies within 2^63: its terms below 2^52 and n times the
    // largest term so far below 2^62), then their
    // quotients by n scale; the middle window's sum (SmaDD's chain, or the
    // closes' int64 window sum) and its prices. From a block where the upper
    // and lower sums leave that bound on: their ExactSums bar by bar, from
    // the terms of the period bars before the block (a window's exact sum is
    // that of its terms alone).
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        const int period = intParam(p, 0);
        const auto* high = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* low = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* close = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const double scaleD = double(scale);
        const DD inv = DD(1.0) / static_cast<double>(period);
        const i128 den = static_cast<i128>(period) * scale;
        // Blocks of bars whose arrays lie apart by other than 4 KiB (stores to
        // addresses 4 KiB apart stall the loads of the next bar).
        constexpr int kBlock = 240;
        struct alignas(64) Band {
            double termHi[kBlock], termLo[kBlock], sumHi[kBlock + 4], sumLo[kBlock + 4];
            double oldHi[kBlock], oldLo[kBlock], diffHi[kBlock], diffLo[kBlock];  // the term leaving, new less it
        };
        std::array<Band, 3> band;
        static_assert(sizeof(Band) % 4096 != 0);
        std::array<Parts<kBlock>, 2> parts;  // the upper and lower windows' sums
        ExactWindowSums upperSums(period, kBlock), lowerSums(period, kBlock);
        bool exact = true;                     // the upper and lower sums by ExactWindowSums
        const double largest = 0x1p62 / period;  // the bound on a term for it
        double most = 0.0;                     // the largest term so far, where it may decide
        ExactSum upper, lower;                 // else the sums bar by bar
        // The middle band's terms are the closes: while every close lies
        // within 2^52 / period ticks, each of SmaDD's differences and sums is
        // a whole number below 2^53, exact, so its sum is the int64 window sum
        // as a double (0 where the window holds only zeros, as SmaDD's).
        const int64_t midLimit = (int64_t{1} << 52) / period;
        bool wholeMid = true;
        for (int64_t i = 0; i < n; ++i) wholeMid &= close[i] < midLimit && close[i] > -midLimit;
        int64_t midSum = 0;
        DD s1;
        int z1 = 0;  // nonzero terms in the middle window
        std::vector<DD> ring(wholeMid ? 0 : static_cast<size_t>(period));  // the middle window's last period terms
        // The middle band's SmaDD step: the window's sum moved by the new term
        // less the oldest one (that difference taken before, diff), 0 where
        // the window holds no nonzero term. With Short the sum's first two-sum
        // is the short one (ddAddSmaller), the same bits where the term's high
        // part is no larger than the sum's (or the sum is 0) and not -0: ok
        // says whether that held (tested beside the chain, off its path).
        const auto move = []<bool Short>(const Band& b, int i, DD* slot, bool full, DD& s, int& nonzero,
                                         bool& ok) __attribute__((always_inline)) {
            const DD x(b.termHi[i], b.termLo[i]);
            const DD t = full ? DD(b.diffHi[i], b.diffLo[i]) : x;
            if constexpr (Short) {
                uint64_t bits;
                __builtin_memcpy(&bits, &t.hi, sizeof bits);
                ok &= ((__builtin_fabs(t.hi) <= __builtin_fabs(s.hi)) | (s.hi == 0.0)) & (bits != (uint64_t{1} << 63));
                s = ddAddSmaller(s, t);
            } else {
                s += t;
            }
            if (full) nonzero -= b.oldHi[i] != 0.0;
            nonzero += x.hi != 0.0;
            if (nonzero == 0) s = DD(0.0);
            *slot = x;
        };
        int pos = 0, count = 0;
        for (int64_t at = 0; at < n; at += kBlock) {
            const int m = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            for (int i = termLanes(high + at, low + at, m, band); i < m; ++i) {
                DD hu, ld;
                terms(high[at + i], low[at + i], hu, ld);
                band[0].termHi[i] = hu.hi, band[0].termLo[i] = hu.lo;
                band[2].termHi[i] = ld.hi, band[2].termLo[i] = ld.lo;
            }
            // Bar at + i has its window once at + i >= period - 1.
            const int first = static_cast<int>(std::clamp<int64_t>(period - 1 - at, 0, m));
            // The upper and lower bands.
            if (exact) {
                exact = outerParts(band[0].termHi, band[0].termLo, m, upperSums, at) &&
                        outerParts(band[2].termHi, band[2].termLo, m, lowerSums, at);
                // Terms below 2^52 (outerParts) keep windows of up to 1024
                // within 2^62; longer ones by the largest term so far: a
                // window's sum is at most period most (1 + 2^-52) < 2^63.
                if (exact && period > 1024) {
                    for (int i = 0; i < m; ++i)
                        most = std::max({most, std::fabs(band[0].termHi[i]), std::fabs(band[2].termHi[i])});
                    exact = most < largest;
                }
                if (!exact)
                    for (int64_t t = std::max<int64_t>(0, at - period); t < at; ++t) {
                        DD hu, ld;
                        terms(high[t], low[t], hu, ld);
                        upper.add(hu);
                        lower.add(ld);
                    }
            }
            if (exact) {
                upperSums.block(at, m, parts[0].s);
                lowerSums.block(at, m, parts[1].s);
                outerQuotients(parts[0], first, m, den, outs[0] + at);
                outerQuotients(parts[1], first, m, den, outs[2] + at);
            } else {
                for (int i = 0; i < m; ++i) {
                    upper.add(DD(band[0].termHi[i], band[0].termLo[i]));
                    lower.add(DD(band[2].termHi[i], band[2].termLo[i]));
                    if (at + i >= period) {
                        DD hu, ld;
                        if (i >= period)
                            hu = DD(band[0].termHi[i - period], band[0].termLo[i - period]),
                            ld = DD(band[2].termHi[i - period], band[2].termLo[i - period]);
                        else
                            terms(high[at + i - period], low[at + i - period], hu, ld);
                        upper.add(-hu);
                        lower.add(-ld);
                    }
                    if (i >= first) {
                        outs[0][at + i] = upper.quotientBy(den);
                        outs[2][at + i] = lower.quotientBy(den);
                    }
                }
            }
            // The middle band.
            if (wholeMid) {
                for (int i = 0; i < m; ++i) {
                    midSum += close[at + i];
                    if (at + i >= period) midSum -= close[at + i - period];
                    band[1].sumHi[i] = static_cast<double>(midSum);
                    band[1].sumLo[i] = 0.0;
                }
            } else {
                Band& b = band[1];
                for (int i = 0; i < m; ++i) {
                    const DD c = ddOf(close[at + i]);
                    b.termHi[i] = c.hi, b.termLo[i] = c.lo;
                }
                // Bars from fullFrom on have a whole window before them: the
                // term leaving is the one period bars back, in this block or
                // the ring (whose slot of bar at + i is (at + i) mod period).
                const int fullFrom = static_cast<int>(std::clamp<int64_t>(period - at, 0, m));
                int slot = (pos + fullFrom) % period;
                for (int i = fullFrom; i < m; ++i) {
                    const DD old = i >= period ? DD(b.termHi[i - period], b.termLo[i - period])
                                               : ring[static_cast<size_t>(slot)];
                    b.oldHi[i] = old.hi;
                    b.oldLo[i] = old.lo;
                    if (++slot == period) slot = 0;
                }
                for (int i = diffLanes(b, fullFrom, m); i < m; ++i) {
                    const DD d = DD(b.termHi[i], b.termLo[i]) - DD(b.oldHi[i], b.oldLo[i]);
                    b.diffHi[i] = d.hi;
                    b.diffLo[i] = d.lo;
                }
                // The block's sums the short way first; where a bar's term was
                // larger than its sum, again from the block's start the full
                // way.
                const auto sums = [&]<bool Short>() __attribute__((always_inline)) {
                    bool ok = true;
                    for (int i = 0; i < m; ++i) {
                        const bool full = count == period;
                        move.template operator()<Short>(b, i, ring.data() + pos, full, s1, z1, ok);
                        b.sumHi[i] = s1.hi, b.sumLo[i] = s1.lo;
                        if (!full) ++count;
                        if (++pos == period) pos = 0;
                    }
                    return ok;
                };
                const DD k1 = s1;
                const int y1 = z1, pos0 = pos, count0 = count;
                if (!sums.template operator()<true>()) {
                    s1 = k1, z1 = y1, pos = pos0, count = count0;
                    sums.template operator()<false>();
                }
            }
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < first; ++i) outs[k][at + i] = kNaN;
            const Band& b = band[1];
            double* o = outs[1] + at;
            for (int i = priceLanes(b.sumHi, b.sumLo, first, m, inv, scaleD, o); i < m; ++i)
                o[i] = toPrice(DD(b.sumHi[i], b.sumLo[i]) * inv, scaleD);
        }
    }
private:
    // A block's windows' sums (limbs 0, 1 and 2; ExactWindowSums::block's).
    template <int kBlock> struct alignas(64) Parts {
        uint64_t s[3][kBlock];
    };
    // The 192-bit numbers of m terms (ExactWindowSums::scalarParts's, in
    // lanes where every term is of ExactSum's fast path) into the ring of
    // sums for the block from bar at; false where a term's high part is
    // 2^52 or more.
    static bool outerParts(const double* hi, const double* lo, int m, ExactWindowSums& sums, int64_t at) {
        uint64_t *s0 = sums.column(0, at), *s1 = sums.column(1, at), *s2 = sums.column(2, at);
#if defined(BQ_TA_DD_LANES)
        if (lanes::avx2::exactSumPartsOf(hi, lo, m, s0, s1, s2)) return true;
#endif
        return ExactWindowSums::scalarParts(hi, lo, m, s0, s1, s2);
    }
    // The windows' sums of bars from .. m over den (ExactSum::quotientBy):
    // in lanes where den lies in [1, 2^53) (ExactSum::quotient's fast path
    // four at a time, the scalar quotient for a lane it does not decide).
    template <class P> static void outerQuotients(const P& q, int from, int m, i128 den, double* o) {
#if defined(BQ_TA_DD_LANES)
        if (den > 0 && den < (i128{1} << 53))
            return lanes::avx2::exactQuotientsBy<false>(q.s[0] + from, q.s[1] + from, q.s[2] + from, nullptr, m - from,
                                                        static_cast<uint64_t>(den), o + from);
#endif
        for (int i = from; i < m; ++i) o[i] = ExactWindowSums::sumOf(q.s[0][i], q.s[1][i], q.s[2][i]).quotientBy(den);
    }
#if defined(BQ_TA_DD_LANES)
    // terms() of four bars at once, each lane the scalar operations in their
    // order (operator/(DD, DD) of the exact integers 4 (h - l) and h + l, the
    // products with 1 + f and 1 - f), while every high and low of the four
    // lies within 2^50 (all exact doubles, converted in the vector, so that
    // ddOf is the double and no sum rounds): the bars from the first four
    // that fail to the end are left to the scalar terms; answers how many
    // bars it wrote.
    template <class Band> static int termLanes(const int64_t* h, const int64_t* l, int m, std::array<Band, 3>& band) {
        using namespace ddLanes;
        const V zero = simd::set1(0.0), one = simd::set1(1.0);
        // Four groups of four side by side, each step of one group after the
        // other: the quotient's chain of one group is long (three divisions
        // and the remainders between them), and its steps alone leave the
        // processor waiting (two groups: about 10 % slower, six: the same).
        constexpr int G = 4;
        int i = 0;
        for (; i + 4 * G <= m; i += 4 * G) {
            V hv[G], lv[G];
            bool exact = true;
            for (int g = 0; g < G; ++g)
                exact = exact && simd::exactDoubles4(h + i + 4 * g, hv[g]) && simd::exactDoubles4(l + i + 4 * g, lv[g]);
            if (!exact) break;
            V a[G], b[G], q1[G], q2[G], q3[G];
            DD4 r[G], f[G];
            for (int g = 0; g < G; ++g) {
                a[g] = (hv[g] - lv[g]) * simd::set1(4.0);
                b[g] = hv[g] + lv[g];
                q1[g] = a[g] / b[g];
            }
            // operator/(DD, DD): three quotient digits.
            for (int g = 0; g < G; ++g) r[g] = add(DD4{a[g], zero}, neg(mul(DD4{b[g], zero}, q1[g])));
            for (int g = 0; g < G; ++g) q2[g] = r[g].hi / b[g];
            for (int g = 0; g < G; ++g) r[g] = add(r[g], neg(mul(DD4{b[g], zero}, q2[g])));
            for (int g = 0; g < G; ++g) q3[g] = r[g].hi / b[g];
            for (int g = 0; g < G; ++g) {
                const DD4 t = quickTwoSum(q1[g], q2[g]);
                f[g] = twoSum(t.hi, q3[g]);  // t + q3 as operator+(DD, double)
                f[g] = quickTwoSum(f[g].hi, f[g].lo + t.lo);
                const simd::Md none = b[g] == zero;
                f[g] = DD4{simd::select(none, zero, f[g].hi), simd::select(none, zero, f[g].lo)};
            }
            for (int g = 0; g < G; ++g) {
                const DD4 up = mul(DD4{hv[g], zero}, add(DD4{one, zero}, f[g]));
                simd::store(band[0].termHi + i + 4 * g, up.hi);
                simd::store(band[0].termLo + i + 4 * g, up.lo);
            }
            for (int g = 0; g < G; ++g) {
                const DD4 down = mul(DD4{lv[g], zero}, add(DD4{one, zero}, neg(f[g])));
                simd::store(band[2].termHi + i + 4 * g, down.hi);
                simd::store(band[2].termLo + i + 4 * g, down.lo);
            }
        }
        return i;
    }
    // The new term less the leaving one (operator-(DD, DD)) of bars from .. m
    // four at once; answers the first bar it left.
    template <class Band> static int diffLanes(Band& b, int from, int m) {
        using namespace ddLanes;
        int i = from;
        for (; i + 4 <= m; i += 4) {
            const DD4 d = add(DD4{simd::load(b.termHi + i), simd::load(b.termLo + i)},
                              neg(DD4{simd::load(b.oldHi + i), simd::load(b.oldLo + i)}));
            simd::store(b.diffHi + i, d.hi);
            simd::store(b.diffLo + i, d.lo);
        }
        return i;
    }
    // toPrice(sum inv, scale) of bars from .. m four at once (the product's
    // and the quotient's steps per lane); answers the first bar it left.
    static int priceLanes(const double* hi, const double* lo, int from, int m, DD inv, double scale, double* out) {
        using namespace ddLanes;
        const DD4 iv = broadcast(inv);
        const V sv = simd::set1(scale);
        int i = from;
        for (; i + 4 <= m; i += 4) {
            const DD4 x = mul(DD4{simd::load(hi + i), simd::load(lo + i)}, iv);
            // ddDiv(DD, double).
            const V q1 = x.hi / sv, p = q1 * sv, e = productError<false>(q1, sv, p);
            simd::store(out + i, q1 + (((x.hi - p) - e) + x.lo) / sv);
        }
        return i;
    }
#else
    template <class Band> static int termLanes(const int64_t*, const int64_t*, int, std::array<Band, 3>&) { return 0; }
    static int priceLanes(const double*, const double*, int from, int, DD, double, double*) { return from; }
    template <class Band> static int diffLanes(Band&, int from, int) { return from; }
#endif
    // h (1 + f) and l (1 - f), f = 4 (h - l) / (h + l) (0 where h + l is 0).
    BQ_DD_INLINE static void terms(int64_t h, int64_t l, DD& hu, DD& ld) {
        const i128 sum = static_cast<i128>(h) + l;
        const DD f = sum == 0 ? DD(0.0) : ddOf((static_cast<i128>(h) - l) * 4) / ddOf(sum);
        hu = ddOf(h) * (DD(1.0) + f);
        ld = ddOf(l) * (DD(1.0) - f);
    }
private:
    // The three bands' windows inline, one ring of the three terms a bar and
    // one count: the upper and lower windows' exact sums (each term added,
    // the leaving one's negation added), the middle one SmaDD's steps (its
    // sum moved by the new term less the oldest, 0 where the window holds no
    // nonzero term; the mean the sum times 1/n).
    class Windows {
    public:
        Windows(int n, int64_t scale)
            : n_(n), inv_(DD(1.0) / static_cast<double>(n)), den_(static_cast<i128>(n) * scale),
              ring_(3 * static_cast<size_t>(n)) {}
        BQ_DD_INLINE bool push(const DD (&x)[3]) {
            DD* slot = ring_.data() + 3 * static_cast<size_t>(pos_);
            const bool full = count_ == n_;
            if (full) {
                const DD old = slot[1];
                mid_ += x[1] - old;
                nonzero_ -= old.hi != 0.0;
                upper_.add(-slot[0]);
                lower_.add(-slot[2]);
            } else {
                mid_ += x[1];
            }
            nonzero_ += x[1].hi != 0.0;
            if (nonzero_ == 0) mid_ = DD(0.0);
            upper_.add(x[0]);
            lower_.add(x[2]);
            slot[0] = x[0], slot[1] = x[1], slot[2] = x[2];
            if (!full) ++count_;
            if (++pos_ == n_) pos_ = 0;
            return count_ == n_;
        }
        // quotientBy(den) is quotient(den) for den in [1, 2^64), inline.
        double upper() const { return den_ < kWide ? upper_.quotient(static_cast<uint64_t>(den_)) : upper_.quotientBy(den_); }
        double lower() const { return den_ < kWide ? lower_.quotient(static_cast<uint64_t>(den_)) : lower_.quotientBy(den_); }
        DD middle() const { return mid_ * inv_; }
    private:
        static constexpr i128 kWide = i128{1} << 64;
        int n_;
        DD inv_;
        i128 den_;  // n scale, at least 1
        std::vector<DD> ring_;
        ExactSum upper_, lower_;
        DD mid_;
        int nonzero_ = 0;
        int pos_ = 0, count_ = 0;
    };
    Windows bands_;
    double scale_;
};

// The end value of the least-squares line through a window of n values y
// (x = 0 oldest .. n-1 newest) from s = sum y and w = sum x y.
inline DD linRegEnd(DD s, DD w, int n) {
    const double nd = n, sx = nd * (nd - 1) / 2, dx = nd * nd * (nd * nd - 1) / 12;
    const DD b = n > 1 ? (w * nd - s * sx) / dx : DD(0.0);
    return s / nd + b * ((nd - 1) / 2);
}

// Squeeze momentum: the linear-regression value of the close less the mean of
// the channel midpoint and the SMA. The regression's sums are exact running
// sums of the window's integers (|y| < 2^66 n, so sum x y < 2^116), the
// values the scan of the window once summed in double-double.
struct SqzMom {
    BQ_TA_DESCRIBE("SQZMOM", kSqueezeMomentum, "Squeeze Momentum", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 20))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return 2 * (intParam(p, 0) - 1); }
    SqzMom(const double* p, int64_t scale)
        : n_(intParam(p, 0)), hi_(n_), lo_(n_), c_(n_), y_(n_), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        if (!advance(in.at(BQ_TA_IN_HIGH), in.at(BQ_TA_IN_LOW), in.at(BQ_TA_IN_CLOSE))) return out.set(0, kNaN);
        out.set(0, toPrice(linRegEnd(ddOf(s_), ddOf(w_), n_), scale_ * 4.0 * n_));
    }
    // The batch in the FMA build where the processor has it.
    static constexpr bool kFmaBatch = true;
    // The steps in passes over blocks of bars: the windows' highest highs and
    // lowest lows (windows up to a block long), the exact window sums (the
    // integer state, bar after bar), then each bar's regression value and
    // price from its sums, four bars at once in the FMA build while the sums
    // are exact doubles.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        SqzMom k(p, scale);
        const auto* high = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* low = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* close = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const double priceScale = k.scale_ * 4.0 * k.n_;
        constexpr int kBlock = 256;
        i128 sums[kBlock], weighted[kBlock];
        // The highest high and lowest low of each bar's window, for windows
        // of up to a block (longer ones take the kernel's queues).
        std::array<int64_t, kBlock> highest, lowest;
        std::array<int64_t, 6 * kBlock> scratch;  // two runs over up to a block and two windows
        // Prices of magnitude P with 8 n^3 P below 2^52 keep every term y
        // (under 8 n P), the sum S (n of them) and the weighted sum W (under
        // n^2 / 2 of them) within 2^53: the state in 64 bits, the same
        // integers.
        const auto magnitude = [](int64_t x) { return x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x); };
        uint64_t most = 0;
        for (int64_t i = 0; i < n; ++i)
            most = std::max({most, magnitude(high[i]), magnitude(low[i]), magnitude(close[i])});
        const double nd = k.n_;
        const bool narrow = k.n_ <= kBlock && most < (uint64_t{1} << 52) && 8.0 * nd * nd * nd * static_cast<double>(most) < 0x1p52;
        std::array<int64_t, kBlock> closeRing{}, yRing{};
        int64_t closeSum = 0, sy = 0, w = 0, closes = 0, ys = 0, closePos = 0, yPos = 0;
        for (int64_t at = 0; at < n; at += kBlock) {
            const int m = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            double* out = outs[0] + at;
            int first = m;  // the first bar of the block with a window
            const bool blocks = k.n_ <= kBlock;
            if (blocks) {
                windowExtremes(high, at, m, k.n_, highest.data(), scratch.data(),
                               [](int64_t a, int64_t b) { return a < b ? b : a; });
                windowExtremes(low, at, m, k.n_, lowest.data(), scratch.data(),
                               [](int64_t a, int64_t b) { return b < a ? b : a; });
            }
            if (narrow) {
                // advanceWith()'s steps in 64 bits, the state in locals.
                const int64_t nn = k.n_;
                for (int i = 0; i < m; ++i) {
                    const int64_t c = close[at + i];
                    if (closes == nn) closeSum -= closeRing[static_cast<size_t>(closePos)];
                    closeRing[static_cast<size_t>(closePos)] = c;
                    closeSum += c;
                    if (++closePos == nn) closePos = 0;
                    if (closes < nn) ++closes;
                    if (closes < nn) {
                        out[i] = kNaN;
                        continue;
                    }
                    const int64_t y = c * 4 * nn - (highest[static_cast<size_t>(i)] + lowest[static_cast<size_t>(i)]) * nn -
                                      2 * closeSum;
                    if (ys == nn) {
                        const int64_t old = yRing[static_cast<size_t>(yPos)];
                        w += (nn - 1) * y - (sy - old);
                        sy += y - old;
                    } else {
                        w += ys * y;
                        sy += y;
                        ++ys;
                    }
                    yRing[static_cast<size_t>(yPos)] = y;
                    if (++yPos == nn) yPos = 0;
                    if (ys < nn) {
                        out[i] = kNaN;
                        continue;
                    }
                    first = std::min(first, i);
                    sums[i] = sy;
                    weighted[i] = w;
                }
            }
            for (int i = 0; i < m && !narrow; ++i) {
                const size_t b = static_cast<size_t>(i);
                const bool ready = blocks ? k.advanceWith(highest[b], lowest[b], close[at + i])
                                          : k.advance(high[at + i], low[at + i], close[at + i]);
                if (!ready) {
                    out[i] = kNaN;
                    continue;
                }
                first = std::min(first, i);
                sums[i] = k.s_;
                weighted[i] = k.w_;
            }
            int i = first;
#if defined(BQ_TA_DD_LANES)
            if (k.n_ > 1) {
                for (; i + 4 <= m; i += 4) {
                    alignas(32) double sHi[4], wHi[4];
                    bool exact = true;
                    for (int j = 0; j < 4; ++j) {
                        exact &= sums[i + j] > -kExact53 && sums[i + j] < kExact53 && weighted[i + j] > -kExact53 &&
                                 weighted[i + j] < kExact53;
                        sHi[j] = static_cast<double>(static_cast<int64_t>(sums[i + j]));
                        wHi[j] = static_cast<double>(static_cast<int64_t>(weighted[i + j]));
                    }
                    if (!exact) break;
                    simd::store(out + i, endLanes(simd::load(sHi), simd::load(wHi), k.n_, priceScale));
                }
            }
#endif
            for (; i < m; ++i) out[i] = toPrice(linRegEnd(ddOf(sums[i]), ddOf(weighted[i]), k.n_), priceScale);
        }
    }
private:
    // The extreme (by pick, the larger or smaller of two) of x over the n
    // bars to each of bars at .. at + m - 1 (n up to a block), into out; a
    // bar before the first whole window gets a value never read. A window
    // spans at most two segments of n bars aligned at bar 0: the extreme
    // from its first bar to that segment's end and the one from the next
    // segment's start to its last bar, running extremes with no branch on
    // the values.
    template <class Pick>
    static void windowExtremes(const int64_t* x, int64_t at, int m, int n, int64_t* out, int64_t* scratch, Pick pick) {
        const int64_t from = std::max<int64_t>(0, at - n + 1), end = at + m;
        const int64_t segFrom = from / n * n;
        // scratch[j - segFrom]: the extreme from j's segment start to j, for
        // j in segFrom .. end - 1; then the extreme from j to its segment's
        // end (or to end - 1), for j in from .. end - 1, behind it.
        const int64_t span = end - segFrom;
        int64_t* toHere = scratch;
        int64_t* toEnd = scratch + span;
        for (int64_t j = segFrom, r = 0; j < end; ++j) {  // r = j mod n
            toHere[j - segFrom] = r == 0 ? x[j] : pick(toHere[j - segFrom - 1], x[j]);
            if (++r == n) r = 0;
        }
        for (int64_t j = end - 1, r = (end - 1) % n; j >= segFrom; --j) {
            toEnd[j - segFrom] = j == end - 1 || r == n - 1 ? x[j] : pick(toEnd[j - segFrom + 1], x[j]);
            if (--r < 0) r = n - 1;
        }
        for (int i = 0; i < m; ++i) {
            const int64_t t = at + i, start = std::max<int64_t>(0, t - n + 1);
            out[i] = pick(toEnd[start - segFrom], toHere[t - segFrom]);
        }
    }
    // One bar of the window sums; false while the regression has no window.
    bool advance(int64_t h, int64_t l, int64_t c) {
        hi_.push(h);
        lo_.push(l);
        if (!c_.push(c)) return false;
        return advanceFrom(hi_.value(), lo_.value(), c);
    }
    // The same from the window's highest high and lowest low (read only
    // once the close window is full).
    bool advanceWith(int64_t highest, int64_t lowest, int64_t c) {
        if (!c_.push(c)) return false;
        return advanceFrom(highest, lowest, c);
    }
    bool advanceFrom(int64_t highest, int64_t lowest, int64_t c) {
        // c - ((hh + ll) / 2 + S / n) / 2, times 4n to stay an integer.
        const i128 y = static_cast<i128>(c) * 4 * n_ - (static_cast<i128>(highest) + lowest) * n_ - 2 * c_.sum();
        if (y_.full()) {
            const i128 old = y_.back(n_ - 1);
            w_ += static_cast<i128>(n_ - 1) * y - (s_ - old);
            s_ += y - old;
        } else {
            w_ += static_cast<i128>(y_.count()) * y;
            s_ += y;
        }
        y_.push(y);
        return y_.full();
    }
#if defined(BQ_TA_DD_LANES)
    // toPrice(linRegEnd(s, w, n), scale) of four bars whose sums are exact
    // doubles (ddOf of them is the double), n > 1: the scalar operations of
    // each, in their order, in the lanes.
    static simd::Vd endLanes(simd::Vd s, simd::Vd w, int n, double scale) {
        using namespace ddLanes;
        const double nd = n, sx = nd * (nd - 1) / 2, dx = nd * nd * (nd * nd - 1) / 12;
        const V zero = simd::set1(0.0);
        const DD4 sd{s, zero}, wd{w, zero};
        const DD4 b = divide(add(mul(wd, simd::set1(nd)), neg(mul(sd, simd::set1(sx)))), simd::set1(dx));
        const DD4 end = add(divide(sd, simd::set1(nd)), mul(b, simd::set1((nd - 1) / 2)));
        // ddDiv(DD, double).
        const V sv = simd::set1(scale), q1 = end.hi / sv, pr = q1 * sv, e = productError<false>(q1, sv, pr);
        return q1 + (((end.hi - pr) - e) + end.lo) / sv;
    }
    // operator/(DD, double): three quotient digits, the products exact.
    static ddLanes::DD4 divide(ddLanes::DD4 a, simd::Vd b) {
        using namespace ddLanes;
        const V q1 = a.hi / b;
        V pr = q1 * b;
        DD4 r = add(a, neg(DD4{pr, productError<false>(q1, b, pr)}));
        const V q2 = r.hi / b;
        pr = q2 * b;
        r = add(r, neg(DD4{pr, productError<false>(q2, b, pr)}));
        const V q3 = r.hi / b;
        const DD4 t = quickTwoSum(q1, q2);
        const DD4 u = twoSum(t.hi, q3);  // t + q3 as operator+(DD, double)
        return quickTwoSum(u.hi, u.lo + t.lo);
    }
#endif
    int n_;
    Extreme<true> hi_;
    Extreme<false> lo_;
    WindowSum<i128> c_;
    Ring<i128> y_;
    i128 s_ = 0, w_ = 0;  // sum y and sum x y over the window
    double scale_;
};

}  // namespace bq::ta
