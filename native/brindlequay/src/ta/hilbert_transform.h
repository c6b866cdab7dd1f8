// Ehlers' Hilbert transform of a smoothed price, carried in double-double:
// the detrender, the in-phase and quadrature components and their smoothed
// products, shared by MAMA (moving_average.h) and the Hilbert core
// (hilbert.h), and the clamp of the period both apply.
//
// Every bar applies the same four-tap filter to four series (the smoothed
// price, the detrender, the in-phase and the quadrature component). In the
// FMA streams (dd_lanes.h) the double-double operations of one bar that do
// not wait for each other run side by side in the lanes of a register: six
// of the eight differences of the filters, their products with the taps, the
// smoothing of the components and their four cross products; the same bits
// as the plain code, only grouped otherwise.
#pragma once

#include "ta/dd_lanes.h"
#include "ta/exact.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace bq::ta {


// The period of a cycle that advances `angle` a bar, `full` the whole turn
// in the angle's unit (full / angle, two quotient digits). An angle so small
// that the quotient passes 2^900 gives the infinite period of its sign: the
// remainder of the quotient digits would be NaN there (an infinite or
// unsplittable first digit), and a NaN period stayed NaN for good, as after
// some three thousand bars of a steady trend, where the imaginary part decays
// towards zero. Such a period only ever meets the clamp to 1.5 (or 0.67)
// times the last one, which takes the clamp's bound for it as for any period
// beyond that bound, so nothing else moves.
inline DD cyclePeriod(DD full, DD angle) {
    const double q = full.hi / angle.hi;
    if (q > 0x1p900) return DD(__builtin_inf());
    if (q < -0x1p900) return DD(-__builtin_inf());
    return ddQuot(full, angle);
}

// The products a bar takes of the last period: the filters' gain (before its
// 0.54), the clamp's bounds 1.5 and 0.67 times it, its share 0.8 in the
// smoothing; one register of four in the FMA streams.
struct PeriodProducts {
    DD gain, up, down, keep;
};
inline PeriodProducts periodProducts(DD period) {
#if defined(BQ_TA_DD_LANES)
    using namespace ddLanes;
    const DD4 p = mulConstants(broadcast(period), simd::set4(0.075, 1.5, 0.67, 0.8));
    return {lane(p, 0), lane(p, 1), lane(p, 2), lane(p, 3)};
#else
    return {period * 0.075, period * 1.5, period * 0.67, period * 0.8};
#endif
}

// A period held to 0.67 to 1.5 times the last one (the bounds of last), then
// to 6 to 50.
inline DD clampPeriod(DD period, const PeriodProducts& last) {
    period = ddMin(period, last.up);
    period = ddMax(period, last.down);
    return ddMin(ddMax(period, DD(6.0)), DD(50.0));
}

// clampPeriod takes every period above min(up, max(50, down)) to what it
// takes +inf to (up first, then 50 where up is larger), and every period
// below max(down, 6) to what it takes -inf to (down, then 6 where down is
// smaller), as long as down <= up (both 0 or positive: the last period is).
// Where the period of a cycle that advances atan(im / re) a bar (2 pi over
// the angle in radians, 360 over it in degrees) lies beyond one of them by
// far more than an estimate in double can err (about 2^-50 of it: the
// quotient of the high parts, the arc tangent, the low parts left out; the
// margin is 2^-30), its exact arc tangent and quotient, a third of the chain
// carried from bar to bar, would give the bound's value anyway: +1 above, -1
// below, 0 where the exact period must be taken. The estimate's own last
// bits (std::atan's among them) never reach an output. A ratio below 2^-900
// or above 2^900 takes the exact way (there the angle may round to 0, which
// keeps the last period), and so does NaN anywhere (no comparison holds).
inline int clampedSide(DD im, DD re, const PeriodProducts& last) {
    const double ratio = im.hi / re.hi;
    if (!(std::fabs(ratio) >= 0x1p-900 && std::fabs(ratio) <= 0x1p900)) return 0;
    const double estimate = 6.283185307179586 / std::atan(ratio);
    constexpr double kMargin = 0x1p-30;
    const double above = std::min(last.up.hi, std::max(50.0, last.down.hi));
    const double below = std::max(last.down.hi, 6.0);
    if (estimate > above * (1.0 + kMargin)) return 1;
    if (estimate < below * (1.0 - kMargin)) return -1;
    return 0;
}

// 4 a + 3 b + 2 c + d, summed in that order: the weights of the smoothed
// price and of the trend line; the three products side by side in the FMA
// streams.
inline DD weightedFour(DD a, DD b, DD c, DD d) {
#if defined(BQ_TA_DD_LANES)
    using namespace ddLanes;
    const DD4 p = mulConstants(pack(a, b, c, d), simd::set4(4.0, 3.0, 2.0, 1.0));
    return lane(p, 0) + lane(p, 1) + lane(p, 2) + d;
#else
    return a * 4.0 + b * 3.0 + c * 2.0 + d;
#endif
}

class HilbertTransform {
public:
    // One bar: the smoothed price and the filters' gain 0.075 period + 0.54.
    BQ_DD_INLINE void push(DD smooth, DD adj) {
        shift(smooth_, smooth);
#if defined(BQ_TA_DD_LANES)
        pushLanes(adj);
#else
        const DD detrender = filter(smooth_, adj);
        shift(detrender_, detrender);
        q1_ = filter(detrender_, adj);
        i1_ = detrender_[3];
        shift(i1s_, i1_);
        shift(q1s_, q1_);
        const DD jI = filter(i1s_, adj), jQ = filter(q1s_, adj);
        DD i2 = i1_ - jQ, q2 = q1_ + jI;
        i2 = i2 * 0.2 + i2Prev_ * 0.8;
        q2 = q2 * 0.2 + q2Prev_ * 0.8;
        const DD re = i2 * i2Prev_ + q2 * q2Prev_, im = i2 * q2Prev_ - q2 * i2Prev_;
        i2Prev_ = i2;
        q2Prev_ = q2;
        re_ = re * 0.2 + re_ * 0.8;
        im_ = im * 0.2 + im_ * 0.8;
#endif
    }
    DD inPhase() const { return i1_; }
    DD quadrature() const { return q1_; }
    DD re() const { return re_; }
    DD im() const { return im_; }

private:
    static constexpr double kTap0 = 0.0962, kTap2 = 0.5769;
    // Through a copy: the loop over the overlapping array compiled to a call of memmove.
    template <size_t N> BQ_DD_INLINE static void shift(std::array<DD, N>& a, DD v) {
        std::array<DD, N> t;
        t[0] = v;
        for (size_t i = 1; i < N; ++i) t[i] = a[i - 1];
        a = t;
    }
    static DD filter(const std::array<DD, 7>& b, DD adj) {
        return ((b[0] - b[6]) * kTap0 + (b[2] - b[4]) * kTap2) * adj;
    }
#if defined(BQ_TA_DD_LANES)
    // The plain push above, regrouped. Indexes are those before the shifts:
    // after them the detrender's taps 2, 4 and 6 are its taps 1, 3 and 5 now,
    // the in-phase series starts with detrender tap 2, and so on.
    BQ_DD_INLINE void pushLanes(DD adj) {
        using namespace ddLanes;
        const DD4 adj4 = broadcast(adj);
        // The differences b0 - b6 and b2 - b4 of the detrender's and the
        // in-phase filter, b2 - b4 of the quadrature's and of jQ's.
        const DD4 d1 = add(pack(smooth_[0], detrender_[2], smooth_[2], i1s_[1]),
                           neg(pack(smooth_[6], i1s_[5], smooth_[4], i1s_[3])));
        const DD4 d2 = add(pack(detrender_[1], q1s_[1], detrender_[1], q1s_[1]),
                           neg(pack(detrender_[3], q1s_[3], detrender_[3], q1s_[3])));
        // Times the taps; the last bar's smoothed components times 0.8 beside.
        const DD4 t1 = mulConstants(d1, simd::set4(kTap0, kTap0, kTap2, kTap2));
        const DD4 prev = pack(i2Prev_, i2Prev_, i2Prev_, q2Prev_);
        const DD4 t2 = mulConstants(DD4{simd::blend4<0xc>(d2.hi, prev.hi), simd::blend4<0xc>(d2.lo, prev.lo)},
                                    simd::set4(kTap2, kTap2, 0.8, 0.8));
        const DD4 t3 = mulConstants(pack(re_, im_, re_, im_), simd::set1(0.8));
        // The detrender and jI (lanes 0 and 1).
        const DD4 di = mul(add(t1, upperHalf(t1)), adj4);
        const DD detrender = lane(di, 0), jI = lane(di, 1);
        const DD q1Taps2 = lane(t2, 0), jQTaps2 = lane(t2, 1);
        shift(detrender_, detrender);
        q1_ = ((detrender - detrender_[6]) * kTap0 + q1Taps2) * adj;
        i1_ = detrender_[3];
        shift(i1s_, i1_);
        shift(q1s_, q1_);
        const DD jQ = ((q1_ - q1s_[6]) * kTap0 + jQTaps2) * adj;
        // i2 = (i1 - jQ) 0.2 + i2' 0.8 and q2 = (q1 + jI) 0.2 + q2' 0.8.
        const DD4 iq = add(mulConstants(add(pack(i1_, q1_, i1_, q1_), pack(-jQ, jI, -jQ, jI)), simd::set1(0.2)),
                           upperHalf(t2));
        const DD i2 = lane(iq, 0), q2 = lane(iq, 1);
        // re = i2 i2' + q2 q2', im = i2 q2' - q2 i2'.
        const DD4 prods = mul(pack(i2, q2, i2, q2), pack(i2Prev_, q2Prev_, q2Prev_, i2Prev_));
        const DD4 reIm = sumAndDifference(prods);
        i2Prev_ = i2;
        q2Prev_ = q2;
        const DD4 smoothed = add(mulConstants(reIm, simd::set1(0.2)), t3);
        re_ = lane(smoothed, 0);
        im_ = lane(smoothed, 1);
    }
#endif
    std::array<DD, 7> smooth_{}, detrender_{}, i1s_{}, q1s_{};
    DD i1_, q1_, i2Prev_, q2Prev_, re_, im_;
};

}  // namespace bq::ta
