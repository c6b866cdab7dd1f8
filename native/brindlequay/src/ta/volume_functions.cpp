// Volume indicators: accumulation and distribution, money flow, force and the
// volume indices.
#include "ta/common.h"
#include "ta/exact_sum.h"
#include "ta/exact_window_sums.h"
#include "ta/lanes.h"
#include "ta/recurrence.h"
#include "ta/spec_of.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

namespace bq::ta {

namespace {

constexpr const char* kVolumeGroup = "Volume Indicators";

inline bool within53(i128 v) { return v > -kExact53i && v < kExact53i; }

// ddOf(x) * ddOf(y) (* k) / ddOf(z) for z nonzero and k whole and 1 or more,
// the terms of the volume family. Where x, y and z lie within 2^53 and x y
// k rounds to within 2^53 (then x y and x y k are whole doubles exactly and
// the operators' numerator is (x y k, 0)), by ddDivByWhole, the same bits;
// else by the operators.
inline DD productQuotient(i128 x, i128 y, i128 z, double k = 1.0) {
    if (within53(x) && within53(y) && within53(z)) {
        double num = static_cast<double>(x) * static_cast<double>(y);
        if (k != 1.0) num *= k;
        if (std::fabs(num) < 0x1p53) return ddDivByWhole(num, static_cast<double>(z));
    }
    DD p = ddOf(x) * ddOf(y);
    if (k != 1.0) p = p * k;
    return p / ddOf(z);
}

// The close location value times volume, ((c - l) - (h - c)) / (h - l) v; 0
// for a bar without range.
inline DD moneyFlowVolume(int64_t h, int64_t l, int64_t c, int64_t v) {
    const i128 range = static_cast<i128>(h) - l;
    if (range == 0) return DD(0.0);
    const i128 clv = (static_cast<i128>(c) - l) - (static_cast<i128>(h) - c);
    return productQuotient(clv, v, range);
}


// The quotients x y / z of a block of bars in lanes (moneyFlowVolume's and
// PVT's terms): the batches fill x, y and z with whole numbers below 2^53 and
// take hi and lo, each bar's double-double term, for their sequential sums.
struct QuotientBlock {
    static constexpr int kSize = 256;
    alignas(64) double x[kSize], y[kSize], z[kSize], hi[kSize], lo[kSize];
    bool run(int count, double k = 1.0) { return lanes::runProductQuotients(x, y, z, k, count, hi, lo); }
    DD term(int j) const { return DD(hi[j], lo[j]); }
};

// Prices within +-2^50 ticks and volumes below 2^53 in magnitude: the close
// location, the range and the close changes below 2^52, every factor of the
// terms a whole double.
constexpr int64_t kLanePrice = int64_t{1} << 50;
inline bool lanePrice(int64_t x) { return x < kLanePrice && x > -kLanePrice; }
inline bool laneVolume(int64_t v) { return v < kExact53i && v > -kExact53i; }
// Sums and differences of the factors, wrapping where a bar is beyond the
// ranges (its factors are then of no use; no overflow to fear).
inline int64_t wrapSum(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapDiff(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Fills the block with the money-flow volumes' factors of bars [at, at +
// count) (clv, v and the range); false where a bar is out of the lanes' range.
inline bool moneyFlowFactors(const void* const* slots, int64_t at, int count, QuotientBlock& b) {
    const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]) + at;
    const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]) + at;
    const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]) + at;
    const auto* vs = static_cast<const int64_t*>(slots[BQ_TA_IN_VOLUME]) + at;
    bool fits = true;
    for (int j = 0; j < count; ++j) {
        const int64_t h = hs[j], l = ls[j], c = cs[j], v = vs[j];
        fits &= lanePrice(h) & lanePrice(l) & lanePrice(c) & laneVolume(v);
        b.x[j] = static_cast<double>(wrapDiff(wrapDiff(c, l), wrapDiff(h, c)));
        b.y[j] = static_cast<double>(v);
        b.z[j] = static_cast<double>(wrapDiff(h, l));
    }
    return fits;
}

// The factors of bar t for the block's slot j (clv, v and the range), false
// where the bar is out of the lanes' range.
inline bool moneyFlowFactor(const void* const* slots, int64_t t, int j, QuotientBlock& b) {
    const int64_t h = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH])[t];
    const int64_t l = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW])[t];
    const int64_t c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE])[t];
    const int64_t v = static_cast<const int64_t*>(slots[BQ_TA_IN_VOLUME])[t];
    b.x[j] = static_cast<double>(wrapDiff(wrapDiff(c, l), wrapDiff(h, c)));
    b.y[j] = static_cast<double>(v);
    b.z[j] = static_cast<double>(wrapDiff(h, l));
    return lanePrice(h) & lanePrice(l) & lanePrice(c) & laneVolume(v);
}

// The money-flow volumes' factors of slots [j0, j1) of a block from bar at +
// j0, for pipelinedTerms: in lanes where they take the bars, else a bar at a
// time (the same doubles); false where a bar is out of the lanes' range.
inline auto moneyFlowFill(const void* const* slots) {
    return [slots](QuotientBlock& b, int64_t at, int j0, int j1) {
        const auto col = [&](int k) { return static_cast<const int64_t*>(slots[k]) + at + j0; };
        if (lanes::runMoneyFlowFactors(col(BQ_TA_IN_HIGH), col(BQ_TA_IN_LOW), col(BQ_TA_IN_CLOSE), col(BQ_TA_IN_VOLUME),
                                       j1 - j0, b.x + j0, b.y + j0, b.z + j0))
            return true;
        bool fits = true;
        for (int j = j0; j < j1; ++j) fits &= moneyFlowFactor(slots, at + j, j, b);
        return fits;
    };
}

// Slots [j0, j1) of a block from bar at + j0 by the fill of a bar or of a
// range (fill(b, at, j0, j1)).
template <class Fill> BQ_DD_INLINE bool fillSlots(Fill& fill, QuotientBlock& b, int64_t at, int j0, int j1) {
    if constexpr (std::is_invocable_v<Fill&, QuotientBlock&, int64_t, int, int>) {
        return j0 >= j1 || fill(b, at, j0, j1);
    } else {
        bool fits = true;
        for (int j = j0; j < j1; ++j) fits &= fill(b, at + j, j);
        return fits;
    }
}

// A running sum's terms, bars [from, n), a block at a time in lanes, each
// block's factors (fill(b, t, j) for bar t in slot j, or fill(b, at, j0, j1)
// for slots [j0, j1) from bar at + j0; false where a bar is out of range)
// and quotients taken inside the loop of the block before's sum (sum =
// use(sum, t, b, j), in order, or sum = use(sum, at, b, p0, p1) for the
// piece [p0, p1) of the block from bar at), a piece at a time: they do not
// depend on the sum, so the processor runs them beside its chain, which is
// the loop's time. A block with a bar out of range goes to sum =
// fallback(sum, begin, end). The sum is this function's own (a value, not
// a reference: kept in registers, not reloaded from memory on its chain).
template <class Sum, class Fill, class Use, class Fallback>
Sum pipelinedTerms(Sum sum, int64_t from, int64_t n, double k, Fill fill, Use use, Fallback fallback) {
    constexpr int kSize = QuotientBlock::kSize, kPiece = 32;
    if (from >= n) return sum;
    QuotientBlock blocks[2];
    QuotientBlock *cur = &blocks[0], *next = &blocks[1];
    const auto countAt = [&](int64_t at) { return static_cast<int>(std::min<int64_t>(kSize, n - at)); };
    bool fits = fillSlots(fill, *cur, from, 0, countAt(from)) && cur->run(countAt(from), k);
    for (int64_t at = from; at < n; at += kSize) {
        const int count = countAt(at);
        const int64_t nextAt = at + kSize;
        const int nextCount = nextAt < n ? countAt(nextAt) : 0;
        bool nextFits = true;
        if (!fits) {
            sum = fallback(sum, at, at + count);
            nextFits = fillSlots(fill, *next, nextAt, 0, nextCount) && (nextCount == 0 || next->run(nextCount, k));
        } else {
            for (int p0 = 0; p0 < count; p0 += kPiece) {
                const int p1 = std::min(p0 + kPiece, count), q1 = std::min(p1, nextCount);
                if constexpr (std::is_invocable_v<Use, Sum, int64_t, QuotientBlock&, int, int>) {
                    sum = use(sum, at, *cur, p0, p1);
                    nextFits = nextFits && fillSlots(fill, *next, nextAt, p0, q1);
                } else {
                    for (int j = p0; j < p1; ++j) {
                        sum = use(sum, at + j, *cur, j);
                        if (j < nextCount) nextFits &= fill(*next, nextAt + j, j);
                    }
                }
                if (p0 < q1 && nextFits)
                    nextFits = lanes::runProductQuotients(next->x + p0, next->y + p0, next->z + p0, k, q1 - p0,
                                                          next->hi + p0, next->lo + p0);
            }
        }
        std::swap(cur, next);
        fits = nextFits;
    }
    return sum;
}

// A line that is the exact sum of its terms (ExactSum), bars [at + p0, at +
// p1) of a block (at most 32, from its terms hi and lo; out the line's
// outputs from bar at): where the sum lies within 2^62 and every term is of
// ExactSum's fast path, the terms' 192-bit numbers in lanes, their running
// sum in three limbs (the sum stays within 2^63 over the piece: no carry
// beyond them) and the values of the sums in lanes; else each bar by
// ExactSum's add and value. The same numbers both ways.
inline ExactSum exactLinePiece(ExactSum sum, const double* hi, const double* lo, int p0, int p1, double* out) {
    constexpr int kPiece = 32;
    alignas(32) uint64_t s0[kPiece], s1[kPiece], s2[kPiece];
    const int m = p1 - p0;
    if (sum.narrow() && lanes::runExactSumParts(hi + p0, lo + p0, m, s0, s1, s2)) {
        uint64_t a0 = sum.limb[0], a1 = sum.limb[1], a2 = sum.limb[2];
        for (int j = 0; j < m; ++j) {
            exactsum::add3(a0, a1, a2, s0[j], s1[j], s2[j]);
            s0[j] = a0;
            s1[j] = a1;
            s2[j] = a2;
        }
        sum.limb[0] = a0;
        sum.limb[1] = a1;
        sum.limb[2] = a2;
        sum.widen();
        lanes::runExactSumValues(s0, s1, s2, m, out + p0);
        return sum;
    }
    for (int j = p0; j < p1; ++j) {
        sum.add(DD(hi[j], lo[j]));
        out[j] = sum.value();
    }
    return sum;
}

// A batch of a kernel whose step takes its money-flow volume from
// stepWith(mfv, in, out), bars [from, n): the volumes a block at a time in
// lanes; a block with a bar beyond the lanes' range by the kernel's own step.
template <class K>
void moneyFlowBatch(K& k, const void* const* slots, double* const* outs, int64_t n, int64_t from = 0) {
    QuotientBlock b;
    for (int64_t at = from; at < n; at += QuotientBlock::kSize) {
        const int count = static_cast<int>(std::min<int64_t>(QuotientBlock::kSize, n - at));
        if (!(moneyFlowFactors(slots, at, count, b) && b.run(count))) {
            runSteps(k, slots, outs, at, at + count);
            continue;
        }
        for (int j = 0; j < count; ++j) k.stepWith(b.term(j), ArrayIn{slots, at + j}, ArrayOut{outs, at + j});
    }
}

// Chaikin's accumulation/distribution line: the exact sum of the bars'
// money-flow volumes (double-doubles), rounded once (ExactSum), so that the
// batch and the stream give the same bits whatever the order of their
// additions. The terms are within ExactSum's bounds: |clv| < 2^65, |v| <=
// 2^63 and 1 <= |range| < 2^64 give |hi| <= 2^128 and, for a nonzero term,
// |hi| >= 2^-64.
struct Ad {
    BQ_TA_DESCRIBE("AD", kVolumeGroup, "Chaikin A/D Line", kHLC | kVolume, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_NO_PARAMS
    BQ_TA_OUTPUTS("real")
    static int lookback(const double*) { return 0; }
    Ad(const double*, int64_t) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        ad_.add(moneyFlowVolume(in.at(BQ_TA_IN_HIGH), in.at(BQ_TA_IN_LOW), in.at(BQ_TA_IN_CLOSE), in.at(BQ_TA_IN_VOLUME)));
        out.set(0, ad_.value());
    }
    // The money-flow volumes a block at a time in lanes, beside the line's
    // sum of the block before; a block with a bar beyond the lanes' range by
    // the kernel.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Ad k(p, scale);
        double* o = outs[0];
        pipelinedTerms(
            ExactSum(), 0, n, 1.0, moneyFlowFill(slots),
            [o](ExactSum ad, int64_t at, const QuotientBlock& b, int p0, int p1) {
                return exactLinePiece(ad, b.hi, b.lo, p0, p1, o + at);
            },
            [&](ExactSum ad, int64_t begin, int64_t end) {
                k.ad_ = ad;
                runSteps(k, slots, outs, begin, end);
                return k.ad_;
            });
    }
private:
    ExactSum ad_;
};

// Chaikin's oscillator: fast EMA less slow EMA of the A/D line.
struct AdOsc {
    BQ_TA_DESCRIBE("ADOSC", kVolumeGroup, "Chaikin A/D Oscillator", kHLC | kVolume, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("Both exponential averages start from the first value of the A/D line.")
    BQ_TA_PARAMS(periodParam("fastperiod", 3), periodParam("slowperiod", 10))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return std::max(intParam(p, 0), intParam(p, 1)) - 1; }
    // Both averages start from the first value of the line (Chaikin's
    // definition), not from a simple average of the first values.
    AdOsc(const double* p, int64_t)
        : kf_(DD(2.0) / static_cast<double>(intParam(p, 0) + 1)), ks_(DD(2.0) / static_cast<double>(intParam(p, 1) + 1)),
          lookback_(lookback(p)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        stepWith(moneyFlowVolume(in.at(BQ_TA_IN_HIGH), in.at(BQ_TA_IN_LOW), in.at(BQ_TA_IN_CLOSE), in.at(BQ_TA_IN_VOLUME)),
                 in, out);
    }
    template <class In, class Out> void stepWith(DD mfv, const In&, const Out& out) {
        ad_ += mfv;
        if (count_ == 0) {
            fast_ = slow_ = ad_;
        } else {
            fast_ = (DD(1.0) - kf_) * fast_ + kf_ * ad_;
            slow_ = (DD(1.0) - ks_) * slow_ + ks_ * ad_;
        }
        out.set(0, count_++ < lookback_ ? kNaN : (fast_ - slow_).value());
    }
    // A block at a time: the money-flow volumes in lanes, the line after
    // them, the products of the gains and the line in lanes; the two
    // averages' chains of a block run in the loop of the next block's line,
    // so that the three chains overlap. A block with a bar beyond the lanes'
    // range by the kernel, the averages brought up to it first.
    struct AdOscBlock {
        alignas(64) double ah[QuotientBlock::kSize], al[QuotientBlock::kSize], fh[QuotientBlock::kSize],
            fl[QuotientBlock::kSize], sh[QuotientBlock::kSize], sl[QuotientBlock::kSize];
        int64_t at = 0;
        int count = 0;
    };
    // The averages of bar b.at + j, from the block's line and products.
    void averages(const AdOscBlock& b, int j, DD keepFast, DD keepSlow, double* o) {
        if (count_ == 0) {
            fast_ = slow_ = DD(b.ah[j], b.al[j]);
        } else {
            fast_ = keepFast * fast_ + DD(b.fh[j], b.fl[j]);
            slow_ = keepSlow * slow_ + DD(b.sh[j], b.sl[j]);
        }
        o[b.at + j] = count_++ < lookback_ ? kNaN : (fast_ - slow_).value();
    }
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        AdOsc k(p, scale);
        if (!lanes::available()) return moneyFlowBatch(k, slots, outs, n);
        if (k.lanesTake(n)) return k.laneBatch(slots, outs[0], n);
        QuotientBlock q;
        AdOscBlock blocks[2];
        AdOscBlock* pending = &blocks[0];  // the line and products done, the averages not
        AdOscBlock* next = &blocks[1];
        double* o = outs[0];
        const DD keepFast = DD(1.0) - k.kf_, keepSlow = DD(1.0) - k.ks_;
        const auto flush = [&] {
            for (int j = 0; j < pending->count; ++j) k.averages(*pending, j, keepFast, keepSlow, o);
            pending->count = 0;
        };
        for (int64_t at = 0; at < n; at += QuotientBlock::kSize) {
            const int count = static_cast<int>(std::min<int64_t>(QuotientBlock::kSize, n - at));
            if (!(moneyFlowFactors(slots, at, count, q) && q.run(count))) {
                flush();
                runSteps(k, slots, outs, at, at + count);
                continue;
            }
            DD ad = k.ad_;
            const int both = std::min(count, pending->count);
            for (int j = 0; j < both; ++j) {
                ad = addToSum(ad, q.term(j));
                next->ah[j] = ad.hi;
                next->al[j] = ad.lo;
                k.averages(*pending, j, keepFast, keepSlow, o);
            }
            for (int j = both; j < count; ++j) {
                ad = addToSum(ad, q.term(j));
                next->ah[j] = ad.hi;
                next->al[j] = ad.lo;
            }
            for (int j = both; j < pending->count; ++j) k.averages(*pending, j, keepFast, keepSlow, o);
            k.ad_ = ad;
            next->at = at;
            next->count = count;
            lanes::runDDProducts(next->ah, next->al, k.kf_, count, next->fh, next->fl);
            lanes::runDDProducts(next->ah, next->al, k.ks_, count, next->sh, next->sl);
            std::swap(pending, next);
        }
        flush();
    }
private:
    // Series from this length on: the line a segment at a time (its
    // money-flow volumes in lanes) into a buffer of the segment's bars, then
    // both averages of it in the recurrence lanes (lanes.h, kAdOsc), the bars
    // they leave one at a time in the kernel's operations.
    static constexpr int64_t kLaneBars = 8192;
    // Bars for a guess of the averages to fade, as the recurrence lanes
    // reckon it for the slower average; 0 where the gains give no lanes.
    double fade() const {
        const double keep = std::max((DD(1.0) - kf_).hi, (DD(1.0) - ks_).hi);
        return keep > 0.0 && keep < 1.0 ? std::ceil(84.0 / -std::log(keep)) + 64.0 : 0.0;
    }
    // Whether the series is long enough for the lanes to take the averages
    // (lanes.h's least length for the slower average's fade, on 8 lanes of
    // one vector): where they would not, the interleaved blocks below are
    // faster than the line and then the averages one bar at a time. Only the
    // path depends on it, not the bits.
    bool lanesTake(int64_t n) const {
        const double f = fade();
        return n >= kLaneBars && f > 0.0 && static_cast<double>(n) > 9.0 * f + 1.0;
    }
    // The segments' length: long beside the fade (the lanes warm up for a
    // fade a lane in each segment, and take a segment of 33 fades or more on
    // every path), short enough that the segment's line stays in the caches
    // (the whole series' line was a fresh buffer of 16 bytes a bar each call,
    // its pages cleared by the system, then written and read from memory).
    int64_t segmentBars() const { return std::max<int64_t>(int64_t{1} << 16, static_cast<int64_t>(64.0 * fade())); }
    // The first bar of the segment after the one from bar a: segments of
    // segmentBars() each, the last up to twice that.
    int64_t segmentEnd(int64_t a, int64_t n) const {
        const int64_t seg = segmentBars();
        return n - a < 2 * seg ? n : a + seg;
    }
    // The money-flow volumes of bars [a, b) to th and tl (by bar, from a): in
    // lanes a block at a time, a block with a bar beyond their range by
    // moneyFlowVolume (the same double-doubles).
    static void lineTerms(const void* const* slots, int64_t a, int64_t b, double* th, double* tl) {
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const auto* vs = static_cast<const int64_t*>(slots[BQ_TA_IN_VOLUME]);
        const auto fill = moneyFlowFill(slots);
        QuotientBlock q;
        for (int64_t at = a; at < b; at += QuotientBlock::kSize) {
            const int count = static_cast<int>(std::min<int64_t>(QuotientBlock::kSize, b - at));
            if (fill(q, at, 0, count) && lanes::runProductQuotients(q.x, q.y, q.z, 1.0, count, th + (at - a), tl + (at - a)))
                continue;
            for (int64_t t = at; t < at + count; ++t) {
                const DD m = moneyFlowVolume(hs[t], ls[t], cs[t], vs[t]);
                th[t - a] = m.hi;
                tl[t - a] = m.lo;
            }
        }
    }
    // Segment by segment, [a, b) from bar a = 0: the line of the segment in
    // slots (slot s holds bar off + s, off = a - 1, or 0 for the first
    // segment, whose slot 0 is the averages' first bar), then the averages of
    // bars [off + 1, b) from the state after bar off in the recurrence lanes,
    // which carry the next segment's line (its terms taken first) beside
    // their steps (RunningSum) into the other slots' buffer; the bars they
    // leave of either one at a time, in the same operations. The line is the
    // running sum of the same terms in the same order as operator+ (addToSum),
    // so the same bits whichever way a stretch of it goes.
    void laneBatch(const void* const* slots, double* o, int64_t n) {
        // Two segments' slots where there are two segments or more, else
        // one; the terms in the slots their sums replace (RunningSum reads a
        // slot's term before it writes its sum).
        const int64_t cap = std::min(n, 2 * segmentBars()) + 1, b0 = segmentEnd(0, n);
        const int64_t sets = b0 < n ? 2 : 1;
        const std::unique_ptr<double[]> buffer(new double[static_cast<size_t>(2 * sets * cap)]);
        double* lines[2][2] = {{buffer.get(), buffer.get() + cap}, {nullptr, nullptr}};
        if (sets == 2) {
            lines[1][0] = buffer.get() + 2 * cap;
            lines[1][1] = buffer.get() + 3 * cap;
        }
        const DD keepFast = DD(1.0) - kf_, keepSlow = DD(1.0) - ks_;
        int64_t a = 0, b = b0, off = 0;
        lineTerms(slots, 0, b, lines[0][0], lines[0][1]);
        lanes::RunningSum line{lines[0][0], lines[0][1], lines[0][0], lines[0][1], 0, b, DD()};
        DD ad = line.advance(DD(), b);
        DD fast = DD(lines[0][0][0], lines[0][1][0]), slow = fast;
        o[0] = lookback_ > 0 ? kNaN : (fast - slow).value();
        for (int cur = 0; a < n; cur ^= 1) {
            double *lh = lines[cur][0], *ll = lines[cur][1];
            // The next segment's line, slot 0 its bar before (this one's last).
            const int64_t a2 = b, b2 = a2 < n ? segmentEnd(a2, n) : n, off2 = a2 - 1;
            double *nh = lines[cur ^ 1][0], *nl = lines[cur ^ 1][1];
            lanes::RunningSum next{nh, nl, nh, nl, 1, b2 - off2, ad};
            if (a2 < n) {
                lineTerms(slots, a2, b2, nh + 1, nl + 1);
                nh[0] = lh[b - 1 - off];
                nl[0] = ll[b - 1 - off];
            }
            lanes::RecurrenceJob j{};
            j.kind = lanes::Recurrence::kAdOsc;
            j.keep = keepFast;
            j.coef = kf_;
            j.keeps[1] = keepSlow;
            j.coefs[1] = ks_;
            j.state[0] = fast;
            j.state[1] = slow;
            j.dd[0] = lh;
            j.dd[1] = ll;
            j.begin = 1;
            j.end = b - off;
            j.out = o + off;
            j.alongside = a2 < n ? &next : nullptr;
            const int64_t done = lanes::runRecurrence(j);
            if (done > j.begin) {
                fast = j.state[0];
                slow = j.state[1];
            }
            for (int64_t t = done; t < j.end; ++t) {
                const DD x(lh[t], ll[t]);
                fast = keepFast * fast + kf_ * x;
                slow = keepSlow * slow + ks_ * x;
                o[off + t] = (fast - slow).value();
            }
            if (a2 < n) ad = next.advance(next.sum, next.end);
            a = a2;
            b = b2;
            off = off2;
        }
        for (int64_t t = 1; t < std::min<int64_t>(lookback_, n); ++t) o[t] = kNaN;
    }
    DD kf_, ks_;
    int lookback_;
    int64_t count_ = 0;
    DD fast_, slow_, ad_;
};

// Chaikin money flow: the window's money-flow volume over its volume. The
// numerator is the exact sum of the window's terms (double-doubles, each as
// ExactSum places it on its grid), the leaving term taken out by adding its
// negation (the opposite integer, exactly), so nothing of a term remains
// once it has left the window; the value is that sum over the window's
// volume rounded once (ExactSum::quotientBy), whatever the order of the
// additions. Bounds: |clv| <= range, so a term is at most |v| <= 2^63 and the
// window's sum at most n 2^63, well inside ExactSum's; |volume| < 2^126.
struct Cmf {
    BQ_TA_DESCRIBE("CMF", kVolumeGroup, "Chaikin Money Flow", kHLC | kVolume, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 20, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Cmf(const double* p, int64_t) : n_(intParam(p, 0)), terms_(n_), v_(n_) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        stepWith(moneyFlowVolume(in.at(BQ_TA_IN_HIGH), in.at(BQ_TA_IN_LOW), in.at(BQ_TA_IN_CLOSE), in.at(BQ_TA_IN_VOLUME)),
                 in, out);
    }
    template <class In, class Out> void stepWith(DD mfv, const In& in, const Out& out) {
        if (terms_.full()) mfv_.add(-terms_.back(terms_.size() - 1));
        terms_.push(mfv);
        mfv_.add(mfv);
        if (!v_.push(in.at(BQ_TA_IN_VOLUME))) return out.set(0, kNaN);
        out.set(0, v_.sum() == 0 ? 0.0 : mfv_.quotientBy(v_.sum()));
    }
    // While every price lies within the lanes' range and every volume and
    // window volume in [0, 2^53) (then every window's sum lies within 2^53:
    // each term is at most its volume): a block at a time, the terms in
    // lanes, their 192-bit numbers (ExactSum's) in lanes, kept for the last
    // n + a block, each window's sum as the one before plus the entering
    // number less the leaving one, in one add-with-carry chain
    // (ExactWindowSums: exact modulo 2^192, and the sum lies within 2^63:
    // exact), and the quotients by the window's volume in lanes. The same integers
    // as the kernel's sum, so the same quotients. From a block with any
    // other bar on: the kernel, its state from the n - 1 bars before the
    // block (a window's state is that of its bars alone, the sums being
    // exact, and the block's first bar completes the window), its terms in
    // lanes (moneyFlowBatch).
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Cmf k(p, scale);
        const int64_t w = k.n_;
        if (!lanes::available()) return moneyFlowBatch(k, slots, outs, n);
        const auto* vs = static_cast<const int64_t*>(slots[BQ_TA_IN_VOLUME]);
        constexpr int kSize = QuotientBlock::kSize;
        ExactWindowSums sums(w, kSize);
        QuotientBlock b;
        alignas(32) uint64_t sl[3][kSize];
        uint64_t *s0 = sl[0], *s1 = sl[1], *s2 = sl[2];
        alignas(32) double dv[kSize];
        double* o = outs[0];
        int64_t volume = 0;  // the window's volume before the block
        for (int64_t at = 0; at < n; at += kSize) {
            const int count = static_cast<int>(std::min<int64_t>(kSize, n - at));
            const auto col = [&](int c) { return static_cast<const int64_t*>(slots[c]) + at; };
            const bool fits = lanes::runMoneyFlowFactors(col(BQ_TA_IN_HIGH), col(BQ_TA_IN_LOW), col(BQ_TA_IN_CLOSE),
                                                         col(BQ_TA_IN_VOLUME), count, b.x, b.y, b.z) ||
                              moneyFlowFactors(slots, at, count, b);
            // The windows' volumes; off where a volume is negative or 2^53
            // or more, or a window's volume 2^53 or more (exact until then:
            // the window's volume before is below 2^53 and its bars' volumes
            // in [0, 2^53)).
            uint64_t off = 0;
            int64_t vol = volume;
            const int filling = static_cast<int>(std::clamp<int64_t>(w - at, 0, count));  // no volume leaves
            const int64_t* entering = vs + at;
            for (int j = 0; j < filling; ++j) {
                vol = wrapSum(vol, entering[j]);
                off |= (static_cast<uint64_t>(entering[j]) | static_cast<uint64_t>(vol)) >> 53;
                dv[j] = static_cast<double>(vol);
            }
            for (int j = filling; j < count; ++j) {
                vol = wrapSum(vol, wrapDiff(entering[j], vs[at + j - w]));
                off |= (static_cast<uint64_t>(entering[j]) | static_cast<uint64_t>(vol)) >> 53;
                dv[j] = static_cast<double>(vol);
            }
            if (!fits || off != 0) {
                Cmf r(p, scale);
                double spent;
                for (int64_t t = std::max<int64_t>(0, at - w + 1); t < at; ++t) r.step(ArrayIn{slots, t}, CellOut{&spent});
                return moneyFlowBatch(r, slots, outs, n, at);
            }
            volume = vol;
            b.run(count);
            // Every term within 2^53.
            ExactWindowSums::parts(b.hi, b.lo, count, sums.column(0, at), sums.column(1, at), sums.column(2, at));
            // The windows' sums from the first full window on.
            const int from = static_cast<int>(std::clamp<int64_t>(w - 1 - at, 0, count));
            for (int j = 0; j < from; ++j) o[at + j] = kNaN;
            sums.block(at, count, sl);
            if (from < count && !lanes::runExactQuotientsOver(s0 + from, s1 + from, s2 + from, dv + from, count - from,
                                                              o + at + from))
                for (int j = from; j < count; ++j)
                    o[at + j] = dv[j] == 0.0 ? 0.0 : ExactWindowSums::sumOf(s0[j], s1[j], s2[j]).quotient(static_cast<uint64_t>(dv[j]));
        }
    }
private:
    int n_;
    Ring<DD> terms_;
    ExactSum mfv_;
    WindowSum<i128> v_;
};

// Elder's force index: an EMA of the close change times volume, in price units
// times volume.
struct ForceIndex {
    BQ_TA_DESCRIBE("EFI", kVolumeGroup, "Elder Force Index", kClose | kVolume, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 13, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    ForceIndex(const double* p, int64_t scale) : ema_(intParam(p, 0)), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        int64_t pc;
        const bool first = !previous_.take(c, pc);
        if (first) return out.set(0, kNaN);
        DD e;
        const DD force = ddOf(static_cast<i128>(c) - pc) * ddOf(in.at(BQ_TA_IN_VOLUME));
        out.set(0, ema_.push(force, e) ? toPrice(e, scale_) : kNaN);
    }
    // Once the average is seeded, the recurrence of EMA's lanes over the
    // forces as whole numbers (below 2^53, where the double-double product
    // of the change and the volume is that number exactly) up to the first
    // larger force; the kernel before and after.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        ForceIndex k(p, scale);
        int64_t i = 0;
        for (; i < n && !k.ema_.ready(); ++i) runSteps(k, slots, outs, i, i + 1);
        if (i == 0 || i == n || !lanes::available()) return runSteps(k, slots, outs, i, n);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const auto* vs = static_cast<const int64_t*>(slots[BQ_TA_IN_VOLUME]);
        // Not cleared as a whole: only the bars the lanes take are written,
        // the rest (before them and the padding after) set to 0.
        std::unique_ptr<int64_t[]> force(new int64_t[static_cast<size_t>(n) + 8]);
        std::fill(force.get(), force.get() + i, int64_t{0});
        // In 64 bits: a change or product that overflows them is far
        // beyond 2^53 and stops the lanes there, as in 128.
        int64_t end = i;
        for (; end < n; ++end) {
            int64_t d, f;
            const int64_t v = vs[end];
            if (__builtin_sub_overflow(cs[end], cs[end - 1], &d) || !(d < kExact53i && d > -kExact53i) ||
                !laneVolume(v) || __builtin_mul_overflow(d, v, &f) || !(f < kExact53i && f > -kExact53i))
                break;
            force[static_cast<size_t>(end)] = f;
        }
        std::fill(force.get() + end, force.get() + n + 8, int64_t{0});
        int64_t done = i;
        if (end > i) {
            lanes::RecurrenceJob j = detail::emaJob(k.ema_, k.scale_);
            j.close = force.get();
            j.begin = i;
            j.end = end;
            j.out = outs[0];
            done = lanes::runRecurrence(j);
            if (done > i) {
                k.ema_.setValue(j.state[0]);
                k.previous_ = PreviousClose{};
                int64_t before;
                k.previous_.take(cs[done - 1], before);
            }
        }
        runSteps(k, slots, outs, done, n);
    }
private:
    EmaDD ema_;
    double scale_;
    PreviousClose previous_;
};

// Ease of movement: the midpoint move times the range per 10 000 units of
// volume, averaged over n bars. The average is the exact sum of the window's
// terms (double-doubles, ExactSum), the leaving term taken out by its
// negation, over n scale^2 (scale^2 as the double the price units take),
// rounded once: the sum over n m, m the odd part of scale^2 = m 2^e, by
// ExactSum::quotientBy, times 2^-e (exact: no quotient here comes near the
// subnormals). Bounds: a term is below 2^65 2^64 5000 < 2^142 in magnitude
// (add() places terms up to 2^190), a window's sum below 2^173 for any
// window a series can hold, within ExactSum's 2^191; n m < 2^84.
struct Eom {
    BQ_TA_DESCRIBE("EOM", kVolumeGroup, "Ease of Movement", kHL | kVolume, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 14, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    Eom(const double* p, int64_t scale) : terms_(intParam(p, 0)) {
        int e = 0;
        const double m = std::frexp(double(scale) * double(scale), &e);  // scale^2 = m 2^e, m in [1/2, 1)
        auto odd = static_cast<uint64_t>(std::ldexp(m, 53));
        e -= 53;
        const int zeros = __builtin_ctzll(odd);
        odd >>= zeros;
        e += zeros;
        den_ = static_cast<i128>(odd) * intParam(p, 0);
        unit_ = std::ldexp(1.0, -e);
    }
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t h = in.at(BQ_TA_IN_HIGH), l = in.at(BQ_TA_IN_LOW), v = in.at(BQ_TA_IN_VOLUME);
        const i128 mid = static_cast<i128>(h) + l;  // twice the midpoint
        const bool first = first_;
        first_ = false;
        const i128 pm = pm_;
        pm_ = mid;
        if (first) return out.set(0, kNaN);
        push(v == 0 ? DD(0.0) : productQuotient(mid - pm, static_cast<i128>(h) - l, v, 5000.0), out);
    }
    template <class Out> void push(DD e, const Out& out) {
        if (terms_.full()) sum_.add(-terms_.back(terms_.size() - 1));
        terms_.push(e);
        sum_.add(e);
        out.set(0, terms_.full() ? valueOf(sum_) : kNaN);
    }
    double valueOf(const ExactSum& s) const { return s.quotientBy(den_) * unit_; }
    // While every bar lies within the lanes' range (prices within 2^50,
    // volumes below 2^53) and every term below 2^52, for windows of up to
    // 2048 (so that every window's sum lies within 2^63): a block at a time,
    // the terms in lanes (push q is bar q + 1), their 192-bit numbers, the
    // windows' sums modulo 2^192 (ExactWindowSums) and the
    // quotients in lanes (n m below 2^53) or by quotientBy. The same integers
    // as the kernel's sum, so the same values. From a block with any other
    // bar on (the kernel's state from the n bars before it), and for longer
    // windows: the terms in lanes, each pushed as the kernel's step.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Eom k(p, scale);
        const int64_t w = intParam(p, 0);
        if (n < 2 || !lanes::available()) return runSteps(k, slots, outs, 0, n);
        runSteps(k, slots, outs, 0, 1);
        if (w > 2048) return k.blockSteps(slots, outs, 1, n);
        constexpr int kSize = QuotientBlock::kSize;
        ExactWindowSums sums(w, kSize);
        QuotientBlock b;
        alignas(32) uint64_t sl[3][kSize];
        uint64_t *s0 = sl[0], *s1 = sl[1], *s2 = sl[2];
        alignas(32) double dv[kSize];
        const bool small = k.den_ < kExact53i;
        std::fill(dv, dv + kSize, static_cast<double>(k.den_));
        double* o = outs[0];
        for (int64_t base = 0; base < n - 1; base += kSize) {
            const int m = static_cast<int>(std::min<int64_t>(kSize, n - 1 - base));
            if (!(factors(slots, base + 1, m, b) && b.run(m, 5000.0) &&
                  ExactWindowSums::parts(b.hi, b.lo, m, sums.column(0, base), sums.column(1, base), sums.column(2, base)))) {
                Eom r(p, scale);
                double spent;
                for (int64_t t = std::max<int64_t>(0, base + 1 - w); t <= base; ++t) r.step(ArrayIn{slots, t}, CellOut{&spent});
                return r.blockSteps(slots, outs, base + 1, n);
            }
            const int from = static_cast<int>(std::clamp<int64_t>(w - 1 - base, 0, m));
            for (int j = 0; j < from; ++j) o[base + 1 + j] = kNaN;
            sums.block(base, m, sl);
            double* out = o + base + 1;
            if (!(small && lanes::runExactQuotientsOver(s0 + from, s1 + from, s2 + from, dv, m - from, out + from)))
                for (int j = from; j < m; ++j) out[j] = ExactWindowSums::sumOf(s0[j], s1[j], s2[j]).quotientBy(k.den_);
            if (k.unit_ != 1.0)
                for (int j = from; j < m; ++j) out[j] *= k.unit_;
        }
    }
private:
    // The factors of bars [at, at + count) (at >= 1) into the block: in lanes
    // (moves within 2^51), else as whole doubles here (the same
    // conversions); false where a bar (or the one before the first) is
    // beyond the lanes' range.
    static bool factors(const void* const* slots, int64_t at, int count, QuotientBlock& b) {
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* vs = static_cast<const int64_t*>(slots[BQ_TA_IN_VOLUME]);
        if (lanes::runEaseFactors(hs + at, ls + at, vs + at, count, b.x, b.y, b.z)) return true;
        bool fits = lanePrice(hs[at - 1]) & lanePrice(ls[at - 1]);
        for (int j = 0; j < count; ++j) {
            const int64_t i = at + j, h = hs[i], l = ls[i], v = vs[i];
            fits &= lanePrice(h) & lanePrice(l) & laneVolume(v);
            b.x[j] = static_cast<double>(wrapDiff(wrapSum(h, l), wrapSum(hs[i - 1], ls[i - 1])));
            b.y[j] = static_cast<double>(wrapDiff(h, l));
            b.z[j] = static_cast<double>(v);
        }
        return fits;
    }
    // Bars [from, n) (from >= 1, the kernel's state that of the bars
    // before): the terms a block at a time in lanes, each pushed as the
    // kernel's step does; a block with a bar beyond the lanes' range by the
    // kernel's steps.
    void blockSteps(const void* const* slots, double* const* outs, int64_t from, int64_t n) {
        QuotientBlock b;
        for (int64_t at = from; at < n; at += QuotientBlock::kSize) {
            const int count = static_cast<int>(std::min<int64_t>(QuotientBlock::kSize, n - at));
            if (!(factors(slots, at, count, b) && b.run(count, 5000.0))) {
                runSteps(*this, slots, outs, at, at + count);
                continue;
            }
            for (int j = 0; j < count; ++j) push(b.term(j), ArrayOut{outs, at + j});
            const int64_t last = at + count - 1;
            pm_ = static_cast<i128>(static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH])[last]) +
                  static_cast<const int64_t*>(slots[BQ_TA_IN_LOW])[last];
        }
    }
    Ring<DD> terms_;
    ExactSum sum_;
    i128 den_ = 1;       // n m
    double unit_ = 1.0;  // 2^-e
    bool first_ = true;
    i128 pm_ = 0;
};

// Negative (Up = false) and positive volume indices from 1000: the index moves
// with the close only on bars whose volume falls (rises).
template <bool Up> struct VolumeIndex {
    BQ_TA_DESCRIBE(Up ? "PVI" : "NVI", kVolumeGroup, Up ? "Positive Volume Index" : "Negative Volume Index",
                   kClose | kVolume, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_NO_PARAMS
    BQ_TA_OUTPUTS("real")
    static int lookback(const double*) { return 0; }
    VolumeIndex(const double*, int64_t) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE), v = in.at(BQ_TA_IN_VOLUME);
        if (!first_ && (Up ? v > pv_ : v < pv_) && pc_ != 0) index_ = index_ * ddOf(c) / ddOf(pc_);
        first_ = false;
        pc_ = c;
        pv_ = v;
        out.set(0, index_.value());
    }
    // The bars in the lanes (lanes::runVolumeIndex: faster steps, each
    // checked against the kernel's operations in lanes); a bar they do not
    // take, and the 1,024 after it, by the kernel's steps, and the rest so
    // while the index is beyond the lanes' range.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        VolumeIndex k(p, scale);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const auto* vs = static_cast<const int64_t*>(slots[BQ_TA_IN_VOLUME]);
        runSteps(k, slots, outs, 0, std::min<int64_t>(n, 1));
        if (!lanes::available()) {
            runSteps(k, slots, outs, 1, n);
            return;
        }
        for (int64_t at = 1; at < n;) {
            const double a = std::fabs(k.index_.hi);
            if (a >= 0x1p-700 && a <= 0x1p700) {
                at = lanes::runVolumeIndex(cs, vs, at, n, Up, k.index_, outs[0]);
                if (at == n) break;
                k.pc_ = cs[at - 1];
                k.pv_ = vs[at - 1];
            }
            const int64_t next = std::min<int64_t>(n, at + 1024);
            runSteps(k, slots, outs, at, next);
            at = next;
        }
    }
private:
    bool first_ = true;
    int64_t pc_ = 0, pv_ = 0;
    DD index_{1000.0};
};

// Price and volume trend: the volume times the relative close change, summed
// exactly and rounded once (ExactSum), as AD's line. |c - pc| <= 2^64, |v|
// <= 2^63 and |pc| >= 1 give |hi| <= 2^127 and, for a nonzero term, |hi| >=
// 2^-63.
struct Pvt {
    BQ_TA_DESCRIBE("PVT", kVolumeGroup, "Price Volume Trend", kClose | kVolume, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_NO_PARAMS
    BQ_TA_OUTPUTS("real")
    static int lookback(const double*) { return 0; }
    Pvt(const double*, int64_t) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        if (!first_ && pc_ != 0)
            pvt_.add(productQuotient(static_cast<i128>(c) - pc_, in.at(BQ_TA_IN_VOLUME), pc_));
        first_ = false;
        pc_ = c;
        out.set(0, pvt_.value());
    }
    // The terms a block at a time in lanes, beside the sum of the block
    // before; a block with a bar beyond the lanes' range by the kernel.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Pvt k(p, scale);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const auto* vs = static_cast<const int64_t*>(slots[BQ_TA_IN_VOLUME]);
        double* o = outs[0];
        runSteps(k, slots, outs, 0, std::min<int64_t>(n, 1));
        pipelinedTerms(
            k.pvt_, 1, n, 1.0,
            [cs, vs](QuotientBlock& b, int64_t at, int j0, int j1) {
                if (lanes::runTrendFactors(cs + at + j0, vs + at + j0, j1 - j0, b.x + j0, b.y + j0, b.z + j0))
                    return true;
                bool fits = true;
                for (int j = j0; j < j1; ++j) {
                    const int64_t t = at + j, c = cs[t], pc = cs[t - 1], v = vs[t];
                    b.x[j] = static_cast<double>(wrapDiff(c, pc));
                    b.y[j] = static_cast<double>(v);
                    b.z[j] = static_cast<double>(pc);
                    fits &= lanePrice(c) & lanePrice(pc) & laneVolume(v);
                }
                return fits;
            },
            // (The lanes' term is 0 where the close before is: no term.)
            [o](ExactSum pvt, int64_t at, const QuotientBlock& b, int p0, int p1) {
                return exactLinePiece(pvt, b.hi, b.lo, p0, p1, o + at);
            },
            [&](ExactSum pvt, int64_t begin, int64_t end) {
                k.pvt_ = pvt;
                k.pc_ = cs[begin - 1];
                runSteps(k, slots, outs, begin, end);
                return k.pvt_;
            });
    }
private:
    bool first_ = true;
    int64_t pc_ = 0;
    ExactSum pvt_;
};

// Klinger's volume oscillator: EMAs of the volume signed by the direction of
// the typical price, and an EMA signal.
struct Kvo {
    BQ_TA_DESCRIBE("KVO", kVolumeGroup, "Klinger Volume Oscillator", kHLC | kVolume, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("fastperiod", 34), periodParam("slowperiod", 55), periodParam("signalperiod", 13, 1))
    BQ_TA_OUTPUTS("kvo", "kvosignal")
    static int lookback(const double* p) { return std::max(intParam(p, 0), intParam(p, 1)) + intParam(p, 2) - 1; }
    Kvo(const double* p, int64_t) : fast_(intParam(p, 0)), slow_(intParam(p, 1)), sig_(intParam(p, 2)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 tp = static_cast<i128>(in.at(BQ_TA_IN_HIGH)) + in.at(BQ_TA_IN_LOW) + in.at(BQ_TA_IN_CLOSE);
        const bool first = first_;
        first_ = false;
        const i128 prev = prev_;
        prev_ = tp;
        if (first) return setNaN(out, 2);
        if (tp > prev) trend_ = 1;
        else if (tp < prev) trend_ = -1;
        const DD vf = ddOf(in.at(BQ_TA_IN_VOLUME)) * static_cast<double>(trend_);
        DD f, s, g;
        const bool a = fast_.push(vf, f);
        if (!slow_.push(vf, s) || !a) return setNaN(out, 2);
        const DD k = f - s;
        if (!sig_.push(k, g)) return setNaN(out, 2);
        out.set(0, k.value());
        out.set(1, g.value());
    }
    // Once the three averages are seeded, a block at a time: the signed
    // volumes (whole numbers, +0 for no volume as the kernel's product) and
    // their products with the two gains in lanes, then the three chains. A
    // block with a bar beyond the lanes' range by the kernel.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Kvo k(p, scale);
        int64_t i = 0;
        for (; i < n && !(k.fast_.ready() && k.slow_.ready() && k.sig_.ready()); ++i) runSteps(k, slots, outs, i, i + 1);
        if (i == n || !lanes::available()) return runSteps(k, slots, outs, i, n);
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const auto* vs = static_cast<const int64_t*>(slots[BQ_TA_IN_VOLUME]);
        i = k.laneSteps(hs, ls, cs, vs, outs, i, n);
        constexpr int kSize = QuotientBlock::kSize;
        alignas(64) double x[kSize], zero[kSize] = {}, fh[kSize], fl[kSize], sh[kSize], sl[kSize];
        const DD keepFast = k.fast_.keep(), keepSlow = k.slow_.keep(), keepSig = k.sig_.keep(), gainSig = k.sig_.gain();
        double* o0 = outs[0];
        double* o1 = outs[1];
        for (int64_t at = i; at < n; at += kSize) {
            const int count = static_cast<int>(std::min<int64_t>(kSize, n - at));
            bool fits = true;
            int64_t prev = static_cast<int64_t>(k.prev_);
            int trend = k.trend_;
            for (int j = 0; j < count; ++j) {
                const int64_t h = hs[at + j], l = ls[at + j], c = cs[at + j], v = vs[at + j];
                fits &= lanePrice(h) & lanePrice(l) & lanePrice(c) & laneVolume(v);
                const int64_t tp = wrapSum(wrapSum(h, l), c);
                trend = tp > prev ? 1 : tp < prev ? -1 : trend;
                prev = tp;
                x[j] = static_cast<double>(trend > 0 ? v : wrapDiff(0, v));
            }
            // The typical price before the block within int64 too (prev above
            // is of use only then).
            if (!(fits && lanePrice(static_cast<int64_t>(k.prev_ / 4)))) {
                runSteps(k, slots, outs, at, at + count);
                continue;
            }
            lanes::runDDProducts(x, zero, k.fast_.gain(), count, fh, fl);
            lanes::runDDProducts(x, zero, k.slow_.gain(), count, sh, sl);
            DD f = k.fast_.value(), s = k.slow_.value(), g = k.sig_.value();
            for (int j = 0; j < count; ++j) {
                f = keepFast * f + DD(fh[j], fl[j]);
                s = keepSlow * s + DD(sh[j], sl[j]);
                const DD d = f - s;
                g = keepSig * g + gainSig * d;
                o0[at + j] = d.value();
                o1[at + j] = g.value();
            }
            k.fast_.setValue(f);
            k.slow_.setValue(s);
            k.sig_.setValue(g);
            k.prev_ = prev;
            k.trend_ = trend;
        }
    }
private:
    // From bar i (the averages seeded): the signed volumes while the bars
    // stay within the lanes' ranges, the three averages over them in the
    // recurrence lanes (lanes.h, kKvo); answers the first bar the lanes did
    // not compute, the state set after the bar before it.
    int64_t laneSteps(const int64_t* hs, const int64_t* ls, const int64_t* cs, const int64_t* vs, double* const* outs,
                      int64_t i, int64_t n) {
        if (n - i < 8192 || !lanePrice(static_cast<int64_t>(prev_ / 4))) return i;
        std::vector<int64_t> x(static_cast<size_t>(n));
        int64_t prev = static_cast<int64_t>(prev_), end = i;
        int trend = trend_;
        for (; end < n; ++end) {
            const int64_t h = hs[end], l = ls[end], c = cs[end], v = vs[end];
            if (!(lanePrice(h) && lanePrice(l) && lanePrice(c) && laneVolume(v))) break;
            const int64_t tp = h + l + c;
            trend = tp > prev ? 1 : tp < prev ? -1 : trend;
            prev = tp;
            x[static_cast<size_t>(end)] = trend > 0 ? v : -v;
        }
        lanes::RecurrenceJob j = detail::chainsJob(lanes::Recurrence::kKvo, fast_, slow_, sig_);
        j.close = x.data();
        j.begin = i;
        j.end = end;
        j.out = outs[0];
        j.outs[1] = outs[1];
        const int64_t done = lanes::runRecurrence(j);
        if (done == i) return i;
        fast_.setValue(j.state[0]);
        slow_.setValue(j.state[1]);
        sig_.setValue(j.state[2]);
        // The trend after bar done - 1: that of the last move of the typical
        // price at or before it, the one before bar i if none.
        const auto tpOf = [&](int64_t t) { return static_cast<i128>(hs[t]) + ls[t] + cs[t]; };
        for (int64_t t = done - 1; t >= i; --t) {
            const i128 before = t > 0 ? tpOf(t - 1) : prev_;
            if (tpOf(t) != before) {
                trend_ = tpOf(t) > before ? 1 : -1;
                break;
            }
        }
        prev_ = tpOf(done - 1);
        return done;
    }
    EmaDD fast_, slow_, sig_;
    bool first_ = true;
    i128 prev_ = 0;
    int trend_ = 1;
};

// Volume relative to its average over the n bars before.
struct RelVolume {
    BQ_TA_DESCRIBE("RVOL", kVolumeGroup, "Relative Volume", kVolume, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 20, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    RelVolume(const double* p, int64_t) : n_(intParam(p, 0)), w_(n_) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t v = in.at(BQ_TA_IN_VOLUME);
        const bool full = w_.ring().full();
        const i128 sum = w_.sum();
        w_.push(v);
        if (!full) return out.set(0, kNaN);
        out.set(0, sum <= 0 ? 0.0 : ratio(static_cast<i128>(v) * n_, sum));
    }
private:
    int n_;
    WindowSum<i128> w_;
};

}  // namespace

BQ_TA_FUNCTION_LIST(volumeFunctions, specOf<Ad>(), specOf<AdOsc>(), specOf<Cmf>(), specOf<ForceIndex>(), specOf<Eom>(),
                    specOf<VolumeIndex<false>>(), specOf<VolumeIndex<true>>(), specOf<Pvt>(), specOf<Kvo>(),
                    specOf<RelVolume>())

}  // namespace bq::ta
