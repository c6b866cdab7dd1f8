// The linear regression family's kernels (LINEARREG, _SLOPE, _INTERCEPT,
// _ANGLE, TSF, BETA, the slope of one series' returns on another's, and
// CORREL, the correlation of two series): a header of their own, so that
// the FMA build of the streams (stream_fma_avx2.cpp) compiles them a second
// time.
#pragma once

#include "ta/common.h"
#include "ta/lanes.h"

#include <algorithm>
#include <cmath>

namespace bq::ta {

// The least-squares line through the last n closes (x = 0 oldest .. n-1 newest):
// its end value, slope, intercept, angle in degrees, or next-bar forecast.
enum LinRegKind { kEnd, kSlope, kIntercept, kAngle, kForecast };

template <int Kind> struct LinReg {
    static constexpr const char* names[] = {"LINEARREG", "LINEARREG_SLOPE", "LINEARREG_INTERCEPT", "LINEARREG_ANGLE",
                                            "TSF"};
    static constexpr const char* labels[] = {"Linear Regression", "Linear Regression Slope",
                                             "Linear Regression Intercept", "Linear Regression Angle",
                                             "Time Series Forecast"};
    // The angle's arc tangent is evaluated in double-double; the other values
    // are quotients of whole numbers, rounded once.
    BQ_TA_DESCRIBE(names[Kind], "Statistic Functions", labels[Kind], kX0,
                   Kind == kAngle ? BQ_TA_DOUBLE_DOUBLE : BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    LinReg(const double* p, int64_t scale) : n_(intParam(p, 0)), ring_(n_), scale_(double(scale)) {
        const i128 n = n_, dx = n * n * (n * n - 1) / 12;
        const i128 unit = Kind == kSlope ? dx : Kind == kEnd ? n * n * (n + 1) : n * dx;
        wide_ = __builtin_mul_overflow(unit, static_cast<i128>(scale), &den_);
    }
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t y = in.at(BQ_TA_IN_X0);
        // Running sums: S = sum y, W = sum x y; pushing shifts every x down by one.
        if (ring_.full()) {
            const i128 old = ring_.back(n_ - 1);
            w_ -= s_ - old;
            s_ -= old;
            w_ += static_cast<i128>(y) * (n_ - 1);
        } else {
            w_ += static_cast<i128>(y) * ring_.count();
        }
        s_ += y;
        ring_.push(y);
        if (!ring_.full()) return out.set(0, kNaN);
        const i128 n = n_;
        const i128 sx = n * (n - 1) / 2;
        // |S| < 2^80 and |W| < 2^96 for n up to 100,000: W n - S sx stays
        // below 2^125.
        out.set(0, value(s_, w_ * n - s_ * sx));
    }
    // The batch: closes within +-2^26 ticks and windows up to 512 keep S, W
    // and the numerator (the end value's, or the slope's W n - S sx) in int64
    // (below 2^57), read back from the closes; the quotients a block at a
    // time, in lanes while every numerator is a whole double (S always is,
    // below 2^35). The kernel takes over, refilled, at the first wider close.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        LinReg k(p, scale);
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_X0]);
        double* o = outs[0];
        const int64_t w = k.n_;
        int64_t i = 0;
        if (w <= 512) {
            constexpr int64_t kSmall = int64_t{1} << 26;
            const int64_t sx = w * (w - 1) / 2;
            int64_t s = 0, ws = 0;
            for (; i < n && i < w - 1; ++i) {
                const int64_t y = c[i];
                if (y >= kSmall || y <= -kSmall) break;
                ws += y * i;
                s += y;
                o[i] = kNaN;
            }
            constexpr int kBlock = 256;
            alignas(64) double vb[kBlock], sb[kBlock], lb[kBlock], dens[kBlock];
            std::fill(dens, dens + kBlock, k.den_ < kExact53 ? static_cast<double>(static_cast<int64_t>(k.den_)) : 1.0);
            if (i == w - 1)
                while (i < n) {
                    const int64_t at = i, end = std::min<int64_t>(n, i + kBlock);
                    bool whole = true;
                    // The slope's sums in lanes where they run (their numerators always whole), the rest here.
                    if (Kind != kEnd && at >= w)
                        i += lanes::runLineSums(c, at, static_cast<int>(end - at), static_cast<int>(w), s, ws, vb, sb);
                    for (; i < end; ++i) {
                        const int64_t y = c[i];
                        if (y >= kSmall || y <= -kSmall) break;
                        ws += y * (w - 1);
                        s += y;
                        const int64_t num = Kind == kEnd ? s * w * (w + 1) + 6 * (ws * w - s * sx) : ws * w - s * sx;
                        sb[i - at] = static_cast<double>(s);
                        if (num < kExact53i && num > -kExact53i) {
                            vb[i - at] = static_cast<double>(num);
                        } else {
                            whole = false;
                            vb[i - at] = kNaN;
                            o[i] = Kind == kEnd ? k.value(s, ws * w - s * sx) : k.value(s, num);
                        }
                        // The window moves on: every x down by one, the oldest out.
                        const int64_t old = c[i + 1 - w];
                        ws -= s - old;
                        s -= old;
                    }
                    const int count = static_cast<int>(i - at);
                    if constexpr (Kind != kAngle) {
                        k.values(vb, sb, o + at, count, whole, lb, dens);
                    } else {
                        constexpr lanes::Line kinds[] = {lanes::Line::kSlope, lanes::Line::kSlope,
                                                         lanes::Line::kIntercept, lanes::Line::kAngle,
                                                         lanes::Line::kForecast};
                        const DD dx = DD(static_cast<double>(w * w * (w * w - 1) / 12));
                        if (whole && lanes::runLine(kinds[Kind], vb, sb, o + at, lb, count, dx,
                                                    static_cast<double>(sx), static_cast<double>(w), k.scale_)) {
                            if constexpr (Kind == kAngle) {
                                // The angles of whole vectors in lanes, the rest here.
                                const int lanes = count & ~7;
                                if (lanes > 0)
                                    lanes::runAngles(o + at, lb, o + at, lanes, ddOddReciprocals().data(),
                                                     ddAtanTable().data(), degreesPerRadian());
                                for (int b = lanes; b < count; ++b)
                                    o[at + b] = (ddAtan(DD(o[at + b], lb[b])) * degreesPerRadian()).value();
                            }
                        } else {
                            for (int b = 0; b < count; ++b)
                                if (!std::isnan(vb[b])) o[at + b] = k.line(DD(sb[b]), DD(vb[b]));
                        }
                    }
                    if (i < end) break;
                }
            if (i == n) return;
            for (int64_t j = std::max<int64_t>(0, i - w); j < i; ++j) {
                // As step() pushes them.
                const int64_t y = c[j];
                if (k.ring_.full()) {
                    const i128 old = k.ring_.back(k.n_ - 1);
                    k.w_ -= k.s_ - old;
                    k.s_ -= old;
                    k.w_ += static_cast<i128>(y) * (k.n_ - 1);
                } else {
                    k.w_ += static_cast<i128>(y) * k.ring_.count();
                }
                k.s_ += y;
                k.ring_.push(y);
            }
        }
        runSteps(k, slots, outs, i, n);
    }
private:
    // The value of a full window from its exact sum S and the slope's
    // numerator W n - S sx, for every kind but the angle: a quotient of whole
    // numbers rounded once by ratio() (one IEEE division where both lie
    // below 2^53: the nearest double) wherever its terms fit 128 bits, the
    // double-double line beyond (long windows of huge closes).
    BQ_DD_INLINE double value(i128 s, i128 num) const {
        if constexpr (Kind == kAngle) {
            return line(ddOf(s), ddOf(num));
        } else {
            i128 top;
            if (!wide_ && numerator(s, num, top)) return ratio(top, den_);
            if (Kind == kEnd) {
                const i128 n = n_;
                return ddDiv(ddOf(s * n * (n + 1) + 6 * num), DD(static_cast<double>(n * n * (n + 1))) * scale_);
            }
            return line(ddOf(s), ddOf(num));
        }
    }
    // The value's numerator over den_, false where a term leaves 128 bits.
    BQ_DD_INLINE bool numerator(i128 s, i128 num, i128& top) const {
        const i128 n = n_, dx = n * n * (n * n - 1) / 12, sx = n * (n - 1) / 2;
        i128 a, b, c;
        switch (Kind) {
        case kSlope: top = num; return true;
        case kEnd:  // a + b (n - 1) = S / n + 6 (W n - S sx) / (n^2 (n + 1))
            return !__builtin_mul_overflow(s, n * (n + 1), &a) && !__builtin_mul_overflow(num, i128{6}, &b) &&
                   !__builtin_add_overflow(a, b, &top);
        default:  // a = (S dx - num sx) / (n dx), and the forecast a + b n = a + num n^2 / (n dx)
            if (__builtin_mul_overflow(s, dx, &a) || __builtin_mul_overflow(num, sx, &b) ||
                __builtin_sub_overflow(a, b, &top))
                return false;
            if (Kind == kIntercept) return true;
            return !__builtin_mul_overflow(num, n * n, &c) && !__builtin_add_overflow(top, c, &top);
        }
    }
    // The batch's values of a block from the numerators num (the end
    // value's for kEnd, the slope's otherwise; NaN where a bar was written
    // already) and sums S, whole doubles below 2^53: the numerators over
    // den_ in 64 bits, and where every one lies below 2^53 (and den_ too)
    // their quotients in lanes, as ratio()'s one IEEE division.
    // dens: at least count copies of den_ as a double, where it lies below 2^53.
    void values(const double* num, const double* sum, double* out, int count, bool whole, double* spare,
                const double* dens) const {
        const int64_t n = n_, dx = n * n * (n * n - 1) / 12, sx = n * (n - 1) / 2;
        bool quick = whole && !wide_ && den_ < kExact53;
        if (quick && (Kind == kSlope || Kind == kEnd)) {
            // The numerators are the values' own.
            if (!lanes::runQuotients(num, dens, out, count))
                for (int b = 0; b < count; ++b) out[b] = num[b] / dens[b];
            return;
        }
        if (quick) {
            // |S| <= n 2^26 and |num| <= n^3 2^25 (its weights n x - sx lie
            // within n^2 / 2): each term is below 2^72 for windows up to 512
            // bars, and below 2^62 (64 bits) up to 128.
            const auto tops = [&](auto zero) {
                using T = decltype(zero);
                bool small = true;
                for (int b = 0; b < count; ++b) {
                    const auto v = static_cast<int64_t>(num[b]), s = static_cast<int64_t>(sum[b]);
                    T top = static_cast<T>(s) * dx - static_cast<T>(v) * sx;
                    if constexpr (Kind == kForecast) top += static_cast<T>(v) * (n * n);
                    small &= top < kExact53i && top > -kExact53i;
                    spare[b] = static_cast<double>(static_cast<int64_t>(top));
                }
                return small;
            };
            quick = n <= 128 ? tops(int64_t{0}) : tops(i128{0});
        }
        if (quick) {
            if (!lanes::runQuotients(spare, dens, out, count))
                for (int b = 0; b < count; ++b) out[b] = spare[b] / dens[b];
            return;
        }
        for (int b = 0; b < count; ++b) {
            if (std::isnan(num[b])) continue;
            const auto v = static_cast<int64_t>(num[b]), s = static_cast<int64_t>(sum[b]);
            if constexpr (Kind == kEnd) {
                // The end value's numerator is s n (n + 1) + 6 (slope's numerator).
                i128 top = v;
                out[b] = !wide_ ? ratio(top, den_) : ddDiv(DD(num[b]), DD(static_cast<double>(n * n * (n + 1))) * scale_);
            } else {
                out[b] = value(s, v);
            }
        }
    }
    // The output of a full window from its exact sum S and the slope's
    // numerator W n - S sx (both as double-doubles) for every kind but kEnd.
    BQ_DD_INLINE double line(DD sum, DD num) const {
        const double n = n_;
        // slope, ticks per bar
        const DD b = num.lo == 0.0 && dx_.lo == 0.0 && std::fabs(num.hi) < 0x1p53 ? slopeOf(num.hi, dx_.hi) : num / dx_;
        const DD a = divBy(sum - b * sx_, n);  // value at x = 0
        switch (Kind) {
        case kSlope: return toPrice(b, scale_);
        case kIntercept: return toPrice(a, scale_);
        case kAngle: return (ddAtan(divBy(b, scale_)) * degreesPerRadian()).value();
        case kForecast: return toPrice(a + b * n, scale_);
        default: return kNaN;  // kEnd, in step()
        }
    }
    // num / dx as operator/(DD, DD) takes it for whole num and dx (below
    // 2^53, dx > 0) with fewer steps: the operator's remainders are the
    // doubles num - dx q1 and r1 - dx q2 (those of correctly rounded
    // quotients), which its double-double steps reach exactly (high part
    // the remainder, low part +0); here each is (x - p.hi) - p.lo of the
    // exact product p, num - p.hi exact by Sterbenz's lemma.
    static BQ_DD_INLINE DD slopeOf(double num, double dx) {
        const double q1 = num / dx;
        const DD p1 = twoProd(q1, dx);
        const double r1 = (num - p1.hi) - p1.lo;
        const double q2 = r1 / dx;
        const DD p2 = twoProd(q2, dx);
        return quickTwoSum(q1, q2) + ((r1 - p2.hi) - p2.lo) / dx;
    }
    // a / b as operator/(DD, double) takes it with fewer steps: the first
    // twoSum of each remainder, a.hi - p.hi with p the exact product b q of
    // q = RN(a.hi / b), is exact (Sterbenz's lemma) with error +0, which
    // the operator adds as here (0.0 + t.hi turns a -0 into +0); of the
    // second remainder only the high part is read.
    static BQ_DD_INLINE DD divBy(DD a, double b) {
        const double q1 = a.hi / b;
        const DD p1 = twoProd(q1, b);
        DD t = twoSum(a.lo, -p1.lo);
        DD s = quickTwoSum(a.hi - p1.hi, 0.0 + t.hi);
        s.lo += t.lo;
        const DD r = quickTwoSum(s.hi, s.lo);
        const double q2 = r.hi / b;
        const DD p2 = twoProd(q2, b);
        t = twoSum(r.lo, -p2.lo);
        s = quickTwoSum(r.hi - p2.hi, 0.0 + t.hi);
        return quickTwoSum(q1, q2) + (s.hi + (s.lo + t.lo)) / b;
    }
    int n_;
    Ring<int64_t> ring_;
    double scale_;
    i128 s_ = 0, w_ = 0;
    // The values' common divisor (n dx, dx or n^2 (n + 1) by kind, times the
    // scale); wide_ where that leaves 128 bits.
    i128 den_ = 1;
    bool wide_ = false;
    // n sum x^2 - (sum x)^2 = n^2 (n^2 - 1) / 12, and sum x (exact, n below 2^26).
    DD dx_ = ddOf(static_cast<i128>(n_) * n_ * (static_cast<i128>(n_) * n_ - 1) / 12);
    double sx_ = static_cast<double>(n_) * (n_ - 1) / 2;
};

// Beta of the second series' one-bar returns on the first's over n bars:
// x0 is the market, x1 the security.
struct Beta {
    BQ_TA_DESCRIBE("BETA", "Statistic Functions", "Beta", kX0 | kX1, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("The slope of the second series' one-bar returns on the first's (x0 the market, x1 the "
               "security); a zero price gives a zero return, and a window without variance 0.")
    BQ_TA_PARAMS(periodParam("timeperiod", 5, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    Beta(const double* p, int64_t) : n_(intParam(p, 0)), sums_(n_) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t x = in.at(BQ_TA_IN_X0), y = in.at(BQ_TA_IN_X1);
        const bool first = first_;
        first_ = false;
        const int64_t px = px_, py = py_;
        px_ = x;
        py_ = y;
        if (first) return out.set(0, kNaN);
        const DD a = px == 0 ? DD(0.0) : ddQuotient(static_cast<i128>(x) - px, px);
        const DD b = py == 0 ? DD(0.0) : ddQuotient(static_cast<i128>(y) - py, py);
        // Regress the second series' returns on the first's (the classic order).
        // The returns' products as operator* takes them: a return is 0 or a
        // quotient of whole numbers with 1 <= |den| < 2^63 and |num| <= 2^64,
        // so its high part (within 2^-52 of the quotient, relatively) lies
        // in 2^-64 .. 2^65 and the products of two in 2^-128 .. 2^130.
        if (!sums_.push({a, b, ddMulBounded(a, a), ddMulBounded(a, b)})) return out.set(0, kNaN);
        const double n = n_;
        const DD sx = sums_.sum(0), sy = sums_.sum(1), sxx = sums_.sum(2), sxy = sums_.sum(3);
        // The differences as operator- takes them, in fewer dependent steps (sumStep).
        const DD den = sumStep<false>(sxx * n, -(sx * sx));
        if (den.hi <= 0.0) return out.set(0, 0.0);
        out.set(0, ddDiv(sumStep<false>(sxy * n, -(sx * sy)), den));
    }
    // The window sums restart every n pushes, so from the second span of n
    // pushes on the spans go to the lanes (lanes.h), windows up to 512; the
    // kernel takes over where they stop, its state rebuilt from the n + 1
    // bars before (a fresh kernel after n pushes is at a restart).
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Beta k(p, scale);
        const int64_t w = k.n_, head = std::min<int64_t>(n, w + 1);
        runSteps(k, slots, outs, 0, head);
        if (head == n) return;
        const int64_t reached = w <= 512 ? lanes::runBeta(static_cast<const int64_t*>(slots[BQ_TA_IN_X0]),
                                                           static_cast<const int64_t*>(slots[BQ_TA_IN_X1]), outs[0],
                                                           static_cast<int>(w), 1, (n - 1) / w)
                                         : 1;
        if (reached == 1) return runSteps(k, slots, outs, head, n);
        const int64_t b = reached * w;  // the last bar written
        Beta rest(p, scale);
        replaySteps(rest, slots, b - w, b + 1);
        runSteps(rest, slots, outs, b + 1, n);
    }
private:
    int n_;
    DDWindowSums<4> sums_;
    bool first_ = true;
    int64_t px_ = 0, py_ = 0;
};

// Pearson's correlation of two price series over n bars (from differences to
// the newest pair, so the sums stay small).
struct Correl {
    BQ_TA_DESCRIBE("CORREL", "Statistic Functions", "Pearson's Correlation Coefficient (r)", kX0 | kX1, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("From exact window sums of the ticks; a series without variance in the window gives 0.")
    BQ_TA_PARAMS(periodParam("timeperiod", 30, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Correl(const double* p, int64_t) : n_(intParam(p, 0)), a_(n_), b_(n_) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        push(in.at(BQ_TA_IN_X0), in.at(BQ_TA_IN_X1));
        if (!a_.full()) return out.set(0, kNaN);
        double r;
        out.set(0, direct(r) ? r : scan());
    }
    // As VAR's batch: values within +-2^26 ticks and windows up to 2048 keep
    // the five sums in int64, read back from the series; the exact n^2
    // variances and covariance a block at a time, their outputs in lanes
    // while the variances are whole doubles (below 2^53; the covariance then
    // is too). The kernel takes over, refilled, at the first wider value.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Correl k(p, scale);
        const auto* xs = static_cast<const int64_t*>(slots[BQ_TA_IN_X0]);
        const auto* ys = static_cast<const int64_t*>(slots[BQ_TA_IN_X1]);
        double* o = outs[0];
        const int64_t w = k.n_;
        int64_t i = 0;
        if (w <= 2048) {
            constexpr int64_t kSmall = int64_t{1} << 26;
            const auto small = [](int64_t v) { return v < kSmall && v > -kSmall; };
            int64_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
            const auto add = [&](int64_t x, int64_t y) {
                sx += x;
                sy += y;
                sxx += x * x;
                syy += y * y;
                sxy += x * y;
            };
            for (; i < n && i < w - 1; ++i) {
                const int64_t x = xs[i], y = ys[i];
                if (!small(x) || !small(y)) break;
                add(x, y);
                o[i] = kNaN;
            }
            constexpr int kBlock = 256;
            alignas(64) double cb[kBlock], xb[kBlock], yb[kBlock];
            if (i == w - 1)
                while (i < n) {
                    const int64_t at = i, end = std::min<int64_t>(n, i + kBlock);
                    bool whole = true;
                    for (; i < end; ++i) {
                        const int64_t x = xs[i], y = ys[i];
                        if (!small(x) || !small(y)) break;
                        add(x, y);
                        const i128 vx = static_cast<i128>(sxx) * w - static_cast<i128>(sx) * sx;
                        const i128 vy = static_cast<i128>(syy) * w - static_cast<i128>(sy) * sy;
                        const i128 cov = static_cast<i128>(sxy) * w - static_cast<i128>(sx) * sy;
                        const size_t b = static_cast<size_t>(i - at);
                        if (vx < kExact53 && vy < kExact53) {
                            cb[b] = static_cast<double>(static_cast<int64_t>(cov));
                            xb[b] = static_cast<double>(static_cast<int64_t>(vx));
                            yb[b] = static_cast<double>(static_cast<int64_t>(vy));
                        } else {
                            whole = false;
                            xb[b] = -1.0;
                            o[i] = vx <= 0 || vy <= 0 ? 0.0
                                                      : ddDiv(ddOf(cov), ddSqrt(ddOf(vx)) * ddSqrt(ddOf(vy)));
                        }
                        const int64_t ox = xs[i + 1 - w], oy = ys[i + 1 - w];
                        sx -= ox;
                        sy -= oy;
                        sxx -= ox * ox;
                        syy -= oy * oy;
                        sxy -= ox * oy;
                    }
                    const int count = static_cast<int>(i - at);
                    if (!(whole && lanes::runCorrelation(cb, xb, yb, o + at, count)))
                        for (int b = 0; b < count; ++b)
                            if (xb[b] >= 0.0)
                                o[at + b] = xb[b] <= 0.0 || yb[b] <= 0.0
                                                ? 0.0
                                                : ddDiv(DD(cb[b]), ddSqrt(DD(xb[b])) * ddSqrt(DD(yb[b])));
                    if (i < end) break;
                }
            if (i == n) return;
            for (int64_t j = std::max<int64_t>(0, i - w); j < i; ++j) k.push(xs[j], ys[j]);
        }
        k.rest(xs, ys, o, i, n);
    }
private:
    // The kernel's bars from i on (its windows filled to bar i - 1), a block
    // at a time: the bars it scans go to the lanes in runs of four (a lane a
    // bar), the rest of a run to the scan over the series.
    [[gnu::noinline]] void rest(const int64_t* xs, const int64_t* ys, double* o, int64_t i, int64_t n) {
        constexpr int kBlock = 256;
        int64_t bars[kBlock];
        i128 dx[kBlock], dy[kBlock];
        alignas(64) double sums[6][kBlock];
        double* const at[6] = {sums[0], sums[1], sums[2], sums[3], sums[4], sums[5]};
        while (i < n) {
            const int64_t end = std::min<int64_t>(n, i + kBlock);
            int m = 0;
            for (; i < end; ++i) {
                push(xs[i], ys[i]);
                if (!a_.full()) {
                    o[i] = kNaN;
                    continue;
                }
                if (direct(o[i])) continue;
                bars[m] = i;
                dx[m] = differencesX();
                dy[m] = differencesY();
                ++m;
            }
            for (int r = 0; r < m;) {
                int e = r + 1;
                while (e < m && bars[e] == bars[e - 1] + 1) ++e;
                const int lanes = (e - r) & ~3;
                double* const into[6] = {at[0] + r, at[1] + r, at[2] + r, at[3] + r, at[4] + r, at[5] + r};
                const int done = lanes > 0 && lanes::runScanPairs(xs, ys, bars[r], lanes, n_, into) ? lanes : 0;
                for (int j = r; j < e; ++j) {
                    if (j - r >= done) {
                        DD sxx, syy, sxy;
                        for (int k = 0; k < n_; ++k) {
                            const DD a = exactDifference(xs[bars[j] - k], xs[bars[j]]);
                            const DD b = exactDifference(ys[bars[j] - k], ys[bars[j]]);
                            sxx += a * a;
                            syy += b * b;
                            sxy += a * b;
                        }
                        o[bars[j]] = scanned(sxx, syy, sxy, dx[j], dy[j], n_);
                    } else {
                        o[bars[j]] = scanned(DD(sums[0][j], sums[1][j]), DD(sums[2][j], sums[3][j]),
                                             DD(sums[4][j], sums[5][j]), dx[j], dy[j], n_);
                    }
                }
                r = e;
            }
        }
    }
    void push(int64_t x, int64_t y) {
        if (a_.full()) {
            const int64_t ox = a_.ring().back(n_ - 1), oy = b_.ring().back(n_ - 1);
            if (!WindowMoments::huge(ox) && !WindowMoments::huge(oy)) sxy_ -= static_cast<i128>(ox) * oy;
            else sxyHuge_ -= static_cast<unsigned __int128>(static_cast<i128>(ox) * oy);
        }
        a_.push(x);
        b_.push(y);
        if (!WindowMoments::huge(x) && !WindowMoments::huge(y)) sxy_ += static_cast<i128>(x) * y;
        else sxyHuge_ += static_cast<unsigned __int128>(static_cast<i128>(x) * y);
    }
    // The output of a full window from exact integers where the kernel has
    // them; false where it scans the window.
    bool direct(double& r) const {
        // The running sums while exact: n^2 variances and covariance as integers.
        i128 vx, vy;
        if (a_.nVar(vx) && b_.nVar(vy) && sxy_ < kWide && sxy_ > -kWide) {
            const i128 cov = sxy_ * n_ - a_.sum() * b_.sum();
            if (cov < WindowMoments::kExactDD && -cov < WindowMoments::kExactDD) {
                r = vx <= 0 || vy <= 0 ? 0.0 : ddDiv(ddOf(cov), ddSqrt(ddOf(vx)) * ddSqrt(ddOf(vy)));
                return true;
            }
        }
        // Windows near their newest pair, where the scan's sums are exact:
        // its value from the whole window's sums (WindowMoments::nVarNear).
        // sum (x_i - x)(y_i - y) = Sxy - x Sy - y Sx + n x y lies below
        // 2^104 / n in magnitude (Cauchy-Schwarz), so it is exact from the
        // sums mod 2^128.
        i128 dx, dy;
        if (a_.nVarNear(vx, dx) && b_.nVarNear(vy, dy)) {
            using u128 = unsigned __int128;
            const i128 x = a_.ring().back(0), y = b_.ring().back(0);
            const u128 d = static_cast<u128>(sxy_) + sxyHuge_ - static_cast<u128>(x) * static_cast<u128>(b_.sum()) -
                           static_cast<u128>(y) * static_cast<u128>(a_.sum()) +
                           static_cast<u128>(x * y) * static_cast<u128>(n_);
            const i128 cov = static_cast<i128>(d) * n_ - dx * dy;
            r = vx <= 0 || vy <= 0 ? 0.0 : ddDiv(ddOf(cov), ddSqrt(ddOf(vx)) * ddSqrt(ddOf(vy)));
            return true;
        }
        return false;
    }
    // The sums of differences to the newest pair, exact integers.
    i128 differencesX() const { return a_.sum() - static_cast<i128>(a_.ring().back(0)) * n_; }
    i128 differencesY() const { return b_.sum() - static_cast<i128>(b_.ring().back(0)) * n_; }
    // The output from the scan's double-double sums of squared and multiplied
    // differences to the newest pair and the exact sums of the differences
    // (as the scan's own double-double sums of them, which are exact: whole
    // numbers below 2^104 at every step).
    static double scanned(DD sxx, DD syy, DD sxy, i128 dx, i128 dy, int w) {
        const double n = w;
        const DD sx = ddOf(dx), sy = ddOf(dy);
        const DD vx = sxx * n - sx * sx, vy = syy * n - sy * sy;
        if (vx.hi <= 0.0 || vy.hi <= 0.0) return 0.0;
        return ddDiv(sxy * n - sx * sy, ddSqrt(vx) * ddSqrt(vy));
    }
    // From differences to the newest pair, so the sums stay small; newest
    // first (the storage from the newest down, then from its end down).
    double scan() const {
        const int top = a_.ring().newest();
        const int64_t *xs = a_.ring().data(), *ys = b_.ring().data();
        const int64_t x0 = xs[top], y0 = ys[top];
        DD sxx, syy, sxy;
        const auto term = [&](int i) {
            const DD a = exactDifference(xs[i], x0), b = exactDifference(ys[i], y0);
            sxx += a * a;
            syy += b * b;
            sxy += a * b;
        };
        for (int i = top; i >= 0; --i) term(i);
        for (int i = n_ - 1; i > top; --i) term(i);
        return scanned(sxx, syy, sxy, differencesX(), differencesY(), n_);
    }
    static constexpr i128 kWide = static_cast<i128>(1) << 100;
    int n_;
    WindowMoments a_, b_;
    i128 sxy_ = 0;  // sum x y over the pairs without a huge member
    unsigned __int128 sxyHuge_ = 0;  // and over the others, mod 2^128
};

}  // namespace bq::ta
