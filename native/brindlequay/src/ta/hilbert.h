// Ehlers' Hilbert-transform cycle measures: the dominant cycle period and
// phase, the phasor components, the sine wave, the trend line and the
// trend-or-cycle mode. All share one transform, carried in double-double.
// Its own header so that the FMA build of the streams (stream_fma.cpp)
// compiles the same kernels.
#pragma once

#include "ta/common.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace bq::ta {

namespace hilbert {

constexpr const char* kCycle = "Cycle Indicators";
constexpr int kMaxCycle = 50;

inline DD degrees(DD radians) { return radians * degreesPerRadian(); }
// sin of an angle in degrees and of the angle 45 degrees on,
// sin(x + 45) = (sin x + cos x) / sqrt 2, from one sine and cosine.
inline void sinDegreesAndLead(DD deg, DD& sine, DD& lead) {
    static const DD radiansPerDegree = kPi / 180.0;
    static const DD rootHalf = ddSqrt(DD(0.5));
    DD c;
    ddSinCos(deg * radiansPerDegree, sine, c);
    lead = (sine + c) * rootHalf;
}

#if defined(BQ_TA_DD_LANES)
// sinDegreesAndLead of two angles, their series side by side.
inline void sinDegreesAndLead2(DD deg0, DD deg1, DD& sine0, DD& lead0, DD& sine1, DD& lead1) {
    static const DD radiansPerDegree = kPi / 180.0;
    static const DD rootHalf = ddSqrt(DD(0.5));
    DD r0, r1;
    double k0, k1;
    if (!ddReduceQuadrant(deg0 * radiansPerDegree, r0, k0) || !ddReduceQuadrant(deg1 * radiansPerDegree, r1, k1)) {
        sinDegreesAndLead(deg0, sine0, lead0);
        sinDegreesAndLead(deg1, sine1, lead1);
        return;
    }
    DD rs0, rc0, rs1, rc1, c0, c1;
    ddSinCosReduced2(r0, r1, rs0, rc0, rs1, rc1);
    ddSinCosOfQuadrant(k0, rs0, rc0, sine0, c0);
    ddSinCosOfQuadrant(k1, rs1, rc1, sine1, c1);
    lead0 = (sine0 + c0) * rootHalf;
    lead1 = (sine1 + c1) * rootHalf;
}
#endif

// The period of a cycle that advances atan(im / re) a bar (360 over the
// angle in degrees), or last where that angle is 0; im and re not 0.
inline DD anglePeriod(DD im, DD re, DD last) {
    const DD angle = degrees(ddAtanRatio(im, re));
    return angle.hi != 0.0 ? cyclePeriod(DD(360.0), angle) : last;
}

// sin and cos of 2 pi i / p for p = 1 .. 50 and i < p, computed once; high
// and low parts apart, so that a row loads as packets.
struct CycleTable {
    double sHi[kMaxCycle + 1][kMaxCycle] = {}, sLo[kMaxCycle + 1][kMaxCycle] = {};
    double cHi[kMaxCycle + 1][kMaxCycle] = {}, cLo[kMaxCycle + 1][kMaxCycle] = {};
    CycleTable() {
        for (int p = 1; p <= kMaxCycle; ++p)
            for (int i = 0; i < p; ++i) {
                DD s, c;
                ddSinCos(kTwoPi * static_cast<double>(i) / static_cast<double>(p), s, c);
                sHi[p][i] = s.hi;
                sLo[p][i] = s.lo;
                cHi[p][i] = c.hi;
                cLo[p][i] = c.lo;
            }
    }
};
inline const CycleTable& cycleTable() {
    static const CycleTable t;
    return t;
}

// The parts of the core beyond the transform and the period chain, which
// every function runs (the period sets the filters' gain). Each function
// keeps only the parts its outputs read, directly or through the state they
// carry from bar to bar.
enum HtParts : unsigned {
    kSmoothPeriod = 1u,             // the period smoothed once more: the window of the phase and the trend
    kPhase = 2u | kSmoothPeriod,    // the phase transform over one period, the phase
    kSineWave = 4u | kPhase,        // the sine and lead sine of the phase
    kTrend = 8u | kSmoothPeriod,    // the mean price over one period, smoothed: the trend line
    kMode = 16u | kSineWave | kTrend,  // trend or cycle
    kAllParts = kMode,
};
constexpr bool htHas(unsigned parts, unsigned part) { return (parts & part) == part; }

template <unsigned Parts = kAllParts> class HilbertCore {
public:
    static constexpr int kPeriodLookback = 32;
    static constexpr int kPhaseLookback = 63;
    static constexpr bool has(unsigned part) { return htHas(Parts, part); }
    HilbertCore() : priceSums_(has(kTrend) ? kMaxCycle + 1 : 1) {}
    void push(int64_t price) {
        const DD smooth = pushChain(price);
        if constexpr (has(kTrend)) pushTrend(trendSum_, p_);
        if constexpr (has(kPhase)) {
            smoothHist_.push(smooth);
            pushPhase(smoothHist_.hi.data() + smoothHist_.start, smoothHist_.lo.data() + smoothHist_.start);
        }
        if constexpr (has(kMode)) pushMode(smooth, trendline_, smoothPeriod_);
    }
    // The batch of a function that reads the phase or the trend: the bars of
    // a block first through the transform, the period chain and the trend's
    // window sum (one chain from bar to bar), then through the trend (each
    // bar's mean and trend line), then through the phase and what follows it
    // in passes of their own (phasePass); the same operations of each bar as
    // push(). emit(i, core) after bar i, with the core's outputs at that bar.
    template <class Emit> void batch(const int64_t* x, int64_t n, Emit emit) requires(has(kPhase) || has(kTrend)) {
        // The smoothed prices newest first: bar i of the block at kBlock - 1 - i,
        // the last kMaxCycle before the block behind it.
        std::array<double, kBlock + kMaxCycle> hHi{}, hLo{};
        std::array<DD, kBlock> smooths, periods, trends;
        std::array<int, kBlock> cycles;
        std::array<i128, kBlock> trendSums;
        std::unique_ptr<PhaseScratch> phases;
        if constexpr (has(kPhase)) phases = std::make_unique<PhaseScratch>();
        for (int64_t at = 0; at < n; at += kBlock) {
            const int m = static_cast<int>(std::min<int64_t>(kBlock, n - at));
            if (at > 0) {
                std::copy(hHi.begin(), hHi.begin() + kMaxCycle, hHi.begin() + kBlock);
                std::copy(hLo.begin(), hLo.begin() + kMaxCycle, hLo.begin() + kBlock);
            }
            for (int i = 0; i < m; ++i) {
                const DD smooth = pushChain(x[at + i]);
                smooths[static_cast<size_t>(i)] = smooth;
                hHi[static_cast<size_t>(kBlock - 1 - i)] = smooth.hi;
                hLo[static_cast<size_t>(kBlock - 1 - i)] = smooth.lo;
                periods[static_cast<size_t>(i)] = smoothPeriod_;
                cycles[static_cast<size_t>(i)] = p_;
                if constexpr (has(kTrend)) trendSums[static_cast<size_t>(i)] = trendSum_;
            }
            if constexpr (has(kTrend)) {
                trendPass(trendSums, cycles, m, trends);
                if constexpr (!has(kPhase))
                    for (int i = 0; i < m; ++i) {
                        trendline_ = trends[static_cast<size_t>(i)];
                        emit(at + i, *this);
                    }
            }
            if constexpr (has(kPhase))
                phasePass(hHi.data(), hLo.data(), at, m, smooths, periods, trends, cycles, *phases, emit);
        }
    }
private:
    static constexpr int kBlock = 256;
    // A block's phase work, bar by bar in arrays between its passes.
    struct PhaseBlock {
        std::array<DD, kBlock> real, imag, angle, phase, prevPhase, rate, sine, lead;
    };
    struct NoPhaseBlock {};
    using PhaseScratch = std::conditional_t<htHas(Parts, kPhase), PhaseBlock, NoPhaseBlock>;
    // The phase and what follows it for the m bars of the block from bar at:
    // each pass a loop of steps that do not wait for each other (the sums of
    // every bar, the arc tangents two bars at a time in the FMA build, the
    // sines two at a time), so that the processor runs neighbouring bars'
    // steps side by side, and the passes that carry state from bar to bar
    // (the phase, the mode) by themselves. The same operations of each bar
    // as push().
    template <class Emit>
    void phasePass(const double* hHi, const double* hLo, int64_t at, int m, const std::array<DD, kBlock>& smooths,
                   const std::array<DD, kBlock>& periods, const std::array<DD, kBlock>& trends,
                   const std::array<int, kBlock>& cycles, PhaseBlock& b, Emit& emit) {
        for (int i = 0; i < m; ++i) {
            const size_t k = static_cast<size_t>(i), newest = static_cast<size_t>(kBlock - 1 - i);
            phaseSums(hHi + newest, hLo + newest, cycles[k], b.real[k], b.imag[k]);
        }
        for (int i = 0; i < m; i += 2) {
            const size_t k = static_cast<size_t>(i);
#if defined(BQ_TA_DD_LANES)
            if (i + 1 < m && b.imag[k].hi != 0.0 && b.imag[k + 1].hi != 0.0) {
                ddLanes::atanRatios(b.real[k], b.imag[k], b.real[k + 1], b.imag[k + 1], b.angle[k], b.angle[k + 1]);
                continue;
            }
#endif
            for (size_t j = k; j < std::min(k + 2, static_cast<size_t>(m)); ++j)
                if (b.imag[j].hi != 0.0) b.angle[j] = ddAtanRatio(b.real[j], b.imag[j]);
        }
        if constexpr (!has(kSineWave)) {
            for (int i = 0; i < m; ++i) {
                const size_t k = static_cast<size_t>(i);
                finishPhase(b.real[k], b.imag[k], b.angle[k], periods[k]);
                emit(at + i, *this);
            }
        } else {
            for (int i = 0; i < m; ++i) {
                const size_t k = static_cast<size_t>(i);
                finishPhase<false>(b.real[k], b.imag[k], b.angle[k], periods[k]);
                b.phase[k] = phase_;
                b.prevPhase[k] = prevPhase_;
                b.rate[k] = rate_;
            }
            for (int i = 0; i < m; i += 2) {
                const size_t k = static_cast<size_t>(i);
#if defined(BQ_TA_DD_LANES)
                if (i + 1 < m) {
                    sinDegreesAndLead2(b.phase[k], b.phase[k + 1], b.sine[k], b.lead[k], b.sine[k + 1], b.lead[k + 1]);
                    continue;
                }
#endif
                for (size_t j = k; j < std::min(k + 2, static_cast<size_t>(m)); ++j)
                    sinDegreesAndLead(b.phase[j], b.sine[j], b.lead[j]);
            }
            // Each bar's phase, last phase, rate and sines put back for its mode
            // and its outputs.
            for (int i = 0; i < m; ++i) {
                const size_t k = static_cast<size_t>(i);
                phase_ = b.phase[k];
                prevPhase_ = b.prevPhase[k];
                rate_ = b.rate[k];
                prevSine_ = sine_;
                prevLead_ = lead_;
                sine_ = b.sine[k];
                lead_ = b.lead[k];
                if constexpr (has(kMode)) pushMode(smooths[k], trends[k], periods[k]);
                emit(at + i, *this);
            }
        }
    }
    // The transform, the period chain, the smoothed period, its whole
    // number of bars and the trend line of one bar; the smoothed price.
    BQ_DD_INLINE DD pushChain(int64_t price) {
        if constexpr (has(kTrend)) {
            if (count_ == 0) {
                priceSums_.push(0);
                for (int i = 0; i < kMaxCycle; ++i) priceSums_.push(priceSums_.back(0) + price);
            }
            priceSums_.push(priceSums_.back(0) + price);
        }
        if (count_ == 0) price_.fill(price);
        ++count_;
        shift(price_, price);
        const PeriodProducts last = periodProducts(period_);
        const DD adj = last.gain + 0.54;
        // The weighted sum of four ticks is an integer, exact in 128 bits.
        const i128 weighted = static_cast<i128>(price_[0]) * 4 + static_cast<i128>(price_[1]) * 3 +
                              static_cast<i128>(price_[2]) * 2 + price_[3];
        const DD smooth = ddQuotient(weighted, 10);
        transform_.push(smooth, adj);
        const DD re = transform_.re(), im = transform_.im();
        DD period = period_;
        if (im.hi != 0.0 && re.hi != 0.0) {
            const int beyond = clampedSide(im, re, last);
            if (beyond != 0) period = DD(beyond > 0 ? __builtin_inf() : -__builtin_inf());
            else period = anglePeriod(im, re, period_);
        }
        period_ = clampPeriod(period, last) * 0.2 + last.keep;
        if constexpr (has(kSmoothPeriod)) smoothPeriod_ = period_ * 0.33 + smoothPeriod_ * 0.67;
        // The smoothed period's whole number of bars, for the parts that read it.
        if constexpr (has(kPhase) || has(kTrend)) {
            const int p = std::clamp(static_cast<int>((smoothPeriod_ + 0.5).value()), 1, kMaxCycle);
            p_ = p;
            if constexpr (has(kTrend)) trendSum_ = priceSums_.back(0) - priceSums_.back(p);
        }
        return smooth;
    }
    // pushTrend of the m bars of a block (their window sums and periods),
    // their trend lines into trends: the means first, then each bar's four
    // of them weighted and over 10, four bars at a time in lanes in the FMA
    // build (each lane weightedFour's and ddQuot's steps). The last four means
    // and the last trend line kept, as pushTrend leaves them.
    void trendPass(const std::array<i128, kBlock>& sums, const std::array<int, kBlock>& cycles, int m,
                   std::array<DD, kBlock>& trends) {
        // means[k]: the mean of the block's bar k - 3 (the three before it from trend_).
        std::array<DD, kBlock + 3> means;
        means[0] = trend_[2];
        means[1] = trend_[1];
        means[2] = trend_[0];
        for (int i = 0; i < m; ++i)
            means[static_cast<size_t>(i + 3)] = ddQuotient(sums[static_cast<size_t>(i)], cycles[static_cast<size_t>(i)]);
        int i = 0;
#if defined(BQ_TA_DD_LANES)
        using namespace ddLanes;
        auto load = [&means](int k) {
            const size_t j = static_cast<size_t>(k);
            return pack(means[j], means[j + 1], means[j + 2], means[j + 3]);
        };
        const DD4 ten = broadcast(DD(10.0));
        for (; i + 4 <= m; i += 4) {
            // a 4 + b 3 + c 2 + d, summed in that order, then two quotient digits.
            const DD4 w = add(add(add(mulConstants(load(i + 3), simd::set1(4.0)), mulConstants(load(i + 2), simd::set1(3.0))),
                                  mulConstants(load(i + 1), simd::set1(2.0))),
                              load(i));
            const V q1 = w.hi / ten.hi;
            const DD4 r = add(w, neg(mul(ten, q1)));
            const DD4 q = quickTwoSum(q1, r.hi / ten.hi);
            for (int k = 0; k < 4; ++k) trends[static_cast<size_t>(i + k)] = lane(q, k);
        }
#endif
        for (; i < m; ++i) {
            const size_t j = static_cast<size_t>(i);
            trends[j] = ddQuot(weightedFour(means[j + 3], means[j + 2], means[j + 1], means[j]), DD(10.0));
        }
        for (size_t j = 0; j < 4; ++j) trend_[j] = means[static_cast<size_t>(m + 2) - j];
        if (m > 0) trendline_ = trends[static_cast<size_t>(m - 1)];
    }
    // The instantaneous trend: the mean price over one period (sum over p
    // bars), smoothed.
    void pushTrend(i128 sum, int p) {
        shift(trend_, ddQuotient(sum, p));
        trendline_ = ddQuot(weightedFour(trend_[0], trend_[1], trend_[2], trend_[3]), DD(10.0));
    }
public:
    long long count() const { return count_; }
    DD period() const { return smoothPeriod_; }
    DD phase() const { return phase_; }
    DD inPhase() const { return transform_.inPhase(); }
    DD quadrature() const { return transform_.quadrature(); }
    DD sine() const { return sine_; }
    DD leadSine() const { return lead_; }
    DD trendline() const { return trendline_; }
    int mode() const { return mode_; }
private:
    // Phase of the dominant cycle from a discrete transform over one period
    // of p bars, then its sine and lead sine.
    BQ_DD_INLINE void pushPhase(const double* hHi, const double* hLo) {
        DD real, imag, angle;
        phaseSums(hHi, hLo, p_, real, imag);
        if (imag.hi != 0.0) angle = ddAtanRatio(real, imag);
        finishPhase(real, imag, angle, smoothPeriod_);
    }
    // The transform's two sums over the p smoothed prices from hHi, hLo
    // (newest first).
    static void phaseSums(const double* hHi, const double* hLo, int p, DD& real, DD& imag) {
        const CycleTable& t = cycleTable();
        // The products first, lane by lane (twoProdBounded: the table's sines
        // and cosines are 0 or 2^-120 to 1, which hilbert_test checks, the
        // smoothed prices 0 or 0.1 to 2^64), then their sums in order.
        // The FMA streams keep each real and imaginary term side by side, for
        // the two sums in two lanes of one register (DotSum's steps in each).
#if defined(BQ_TA_DD_LANES)
        constexpr int kStride = 2, kImag = 1;
        alignas(32) double termHi[2 * kMaxCycle + 2], termRest[2 * kMaxCycle + 2];
#else
        constexpr int kStride = 1, kImag = kMaxCycle;
        double termHi[2 * kMaxCycle], termRest[2 * kMaxCycle];
#endif
        const double *sHi = t.sHi[p], *sLo = t.sLo[p], *cHi = t.cHi[p], *cLo = t.cLo[p];
        for (int i = 0; i < p; ++i) {
            const DD rp = twoProdBounded(sHi[i], hHi[i]), ip = twoProdBounded(cHi[i], hHi[i]);
            termHi[kStride * i] = rp.hi;
            termRest[kStride * i] = rp.lo + (sHi[i] * hLo[i] + sLo[i] * hHi[i]);
            termHi[kStride * i + kImag] = ip.hi;
            termRest[kStride * i + kImag] = ip.lo + (cHi[i] * hLo[i] + cLo[i] * hHi[i]);
        }
#if defined(BQ_TA_DD_LANES)
        // Each step loads two pairs; the second lands in lanes the sums leave
        // alone (the last one the zeros past the end).
        termHi[2 * p] = termHi[2 * p + 1] = termRest[2 * p] = termRest[2 * p + 1] = 0.0;
        ddLanes::DotSums2 sums;
        for (int i = 0; i < p; ++i) sums.add(termHi + 2 * i, termRest + 2 * i);
        sums.values(real, imag);
#else
        DotSum realSum, imagSum;
        for (int i = 0; i < p; ++i) {
            realSum.add(termHi[i], termRest[i]);
            imagSum.add(termHi[i + kImag], termRest[i + kImag]);
        }
        real = realSum.value();
        imag = imagSum.value();
#endif
    }
    // The phase from the sums (angle their arc tangent where imag is not
    // 0), its advance at the smoothed period's rate, the sine and lead sine.
    template <bool Sine = true> void finishPhase(DD real, DD imag, DD angle, DD smoothPeriod) {
        prevPhase_ = phase_;
        if (imag.hi != 0.0) phase_ = degrees(angle);
        else if (real.hi > 0.0) phase_ = DD(90.0);
        else if (real.hi < 0.0) phase_ = DD(-90.0);
        phase_ = phase_ + 90.0;
        // The phase advance of one bar at the cycle's rate.
        rate_ = smoothPeriod.hi != 0.0 ? ddQuot(DD(360.0), smoothPeriod) : DD(0.0);
        if (smoothPeriod.hi != 0.0) phase_ = phase_ + rate_;
        if (imag.hi < 0.0) phase_ = phase_ + 180.0;
        if (phase_.hi > 315.0) phase_ = phase_ - 360.0;
        if constexpr (has(kSineWave) && Sine) {
            prevSine_ = sine_;
            prevLead_ = lead_;
            sinDegreesAndLead(phase_, sine_, lead_);
        }
    }
    // Trend unless the sine wave just crossed, the cycle is young, or the
    // phase advances at the cycle's rate; a large gap to the trend line is a trend.
    void pushMode(DD smooth, DD trendline, DD smoothPeriod) {
        mode_ = 1;
        if ((sine_ > lead_ && prevSine_ <= prevLead_) || (sine_ < lead_ && prevSine_ >= prevLead_)) {
            daysInTrend_ = 0;
            mode_ = 0;
        }
        ++daysInTrend_;
        if (DD(static_cast<double>(daysInTrend_)) < smoothPeriod * 0.5) mode_ = 0;
        const DD step = phase_ - prevPhase_;
        if (smoothPeriod.hi != 0.0 && step > rate_ * 0.67 && step < rate_ * 1.5) mode_ = 0;
        if (trendline.hi != 0.0 && ddAbs(ddQuot(smooth - trendline, trendline)) >= DD(0.015)) mode_ = 1;
    }
    // Through a copy: the loop over the overlapping array compiled to a call of memmove.
    template <class T, size_t N> static void shift(std::array<T, N>& a, T v) {
        std::array<T, N> t;
        t[0] = v;
        for (size_t i = 1; i < N; ++i) t[i] = a[i - 1];
        a = t;
    }
    long long count_ = 0;
    std::array<int64_t, 4> price_{};
    std::array<DD, 4> trend_{};
    HilbertTransform transform_;
    // The last kMaxCycle smoothed prices, newest first and contiguous from
    // start: each is written twice, kMaxCycle apart, and start moves back one
    // slot a bar.
    struct SmoothWindow {
        std::array<double, 2 * kMaxCycle> hi{}, lo{};
        int start = 0;
        void push(DD v) {
            start = start == 0 ? kMaxCycle - 1 : start - 1;
            hi[static_cast<size_t>(start)] = hi[static_cast<size_t>(start + kMaxCycle)] = v.hi;
            lo[static_cast<size_t>(start)] = lo[static_cast<size_t>(start + kMaxCycle)] = v.lo;
        }
    };
    struct NoWindow {};
    [[no_unique_address]] std::conditional_t<htHas(Parts, kPhase), SmoothWindow, NoWindow> smoothHist_;
    Ring<i128> priceSums_;  // running sums of the prices: a window's sum is one difference
    i128 trendSum_ = 0;     // the last bar's sum over its period
    DD period_, smoothPeriod_, phase_, prevPhase_, rate_;
    DD sine_, lead_, prevSine_, prevLead_, trendline_;
    int daysInTrend_ = 0, mode_ = 0;
    int p_ = 1;  // the smoothed period's whole number of bars
};

enum HtKind { kDcPeriod, kDcPhase, kPhasor, kSine, kTrendline, kTrendMode };

// The parts each function's outputs read: the period and the phasor none
// beyond the transform and the period chain (the phasor not even the
// smoothed period), the trend line the trend, the phase the phase, the sine
// wave its sine and lead sine, the mode everything.
constexpr unsigned htParts(int kind) {
    switch (kind) {
    case kDcPeriod: return kSmoothPeriod;
    case kPhasor: return 0u;
    case kTrendline: return kTrend;
    case kDcPhase: return kPhase;
    case kSine: return kSineWave;
    default: return kAllParts;
    }
}

// kFmaBatch, which sends a kernel's batch() to the FMA build, for the
// functions with a batch of their own.
template <bool Own> struct HtBatchMark {};
template <> struct HtBatchMark<true> {
    static constexpr bool kFmaBatch = true;
};

template <int Kind> struct Ht : HtBatchMark<htHas(htParts(Kind), kPhase) || htHas(htParts(Kind), kTrend)> {
    static constexpr const char* names[] = {"HT_DCPERIOD", "HT_DCPHASE", "HT_PHASOR",
                                            "HT_SINE",     "HT_TRENDLINE", "HT_TRENDMODE"};
    static constexpr const char* labels[] = {"Hilbert Transform - Dominant Cycle Period",
                                             "Hilbert Transform - Dominant Cycle Phase",
                                             "Hilbert Transform - Phasor Components",
                                             "Hilbert Transform - SineWave",
                                             "Hilbert Transform - Instantaneous Trendline",
                                             "Hilbert Transform - Trend vs Cycle Mode"};
    BQ_TA_DESCRIBE(names[Kind], Kind == kTrendline ? "Overlap Studies" : kCycle, labels[Kind], kX0, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("The filters start from the first close and zero states; other programs start them "
               "otherwise, so values differ for the first few hundred bars, and over flat stretches, where "
               "the phase is undefined, they may part again.")
    BQ_TA_NO_PARAMS
    static constexpr int kOut = Kind == kPhasor || Kind == kSine ? 2 : 1;
    static constexpr std::array<const char*, kOut> kOutputs = [] {
        if constexpr (Kind == kPhasor) return std::array<const char*, 2>{{"inphase", "quadrature"}};
        else if constexpr (Kind == kSine) return std::array<const char*, 2>{{"sine", "leadsine"}};
        else if constexpr (Kind == kTrendMode) return std::array<const char*, 1>{{"integer"}};
        else return std::array<const char*, 1>{{"real"}};
    }();
    static int lookback(const double*) {
        return Kind == kDcPeriod || Kind == kPhasor ? Core::kPeriodLookback : Core::kPhaseLookback;
    }
    Ht(const double*, int64_t scale) : scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        ht_.push(in.at(BQ_TA_IN_X0));
        write(ht_, ht_.count(), scale_, out);
    }
private:
    using Core = HilbertCore<htParts(Kind)>;
    // The outputs of the bar the core has just taken, the count-th.
    template <class Out> static void write(const Core& ht, long long count, double scale, const Out& out) {
        if (count <= lookback(nullptr)) return setNaN(out, kOut);
        switch (Kind) {
        case kDcPeriod: return out.set(0, ht.period().value());
        case kDcPhase: return out.set(0, ht.phase().value());
        case kPhasor:
            out.set(0, toPrice(ht.inPhase(), scale));
            return out.set(1, toPrice(ht.quadrature(), scale));
        case kSine:
            out.set(0, ht.sine().value());
            return out.set(1, ht.leadSine().value());
        case kTrendline: return out.set(0, toPrice(ht.trendline(), scale));
        default: return out.set(0, static_cast<double>(ht.mode()));
        }
    }
public:
    // The functions that read the phase or the trend: the core's batch (the
    // trend and the phase in passes after the period chain's), in the FMA
    // build where the processor has it.
    static void batch(const double*, int64_t scale, const void* const* slots, double* const* outs, int64_t n)
        requires(htHas(htParts(Kind), kPhase) || htHas(htParts(Kind), kTrend)) {
        auto core = std::make_unique<Core>();
        const double s = double(scale);
        core->batch(static_cast<const int64_t*>(slots[BQ_TA_IN_X0]), n,
                    [&](int64_t i, const Core& ht) { write(ht, i + 1, s, ArrayOut{outs, i}); });
    }
private:
    Core ht_;
    double scale_;
};

}  // namespace hilbert

using hilbert::Ht;
using hilbert::HtKind;
using hilbert::kDcPeriod;
using hilbert::kDcPhase;
using hilbert::kPhasor;
using hilbert::kSine;
using hilbert::kTrendline;
using hilbert::kTrendMode;

}  // namespace bq::ta
