// The batch of the functions whose output at a bar is a pure function of
// n^2 times the window's population variance and one more exact window
// integer (ZSCORE, PERCENTB, BBW): the two window sums in int64 while the
// closes stay within +-2^26 ticks (windows up to 2048, the squares' sum below
// 2^63), the outputs a block at a time in lanes while every variance is a
// whole double; the kernel takes over, its window refilled from the closes,
// at the first wider close. And the log returns of a block at a time, in
// lanes where ddLogRatio takes its series from one quotient (LOGRET, HV).
#pragma once

#include "ta/common.h"
#include "ta/lanes.h"

#include <algorithm>

namespace bq::ta {

// value(v, d) is the kernel's output from the n^2 variance v and d, the sum of
// differences to the newest close S - n x (Bbw false) or the window sum S
// (Bbw true); k2 is the lanes' factor (lanes.h, runMoments).
template <class K, class Value>
void momentsBatch(K& k, WindowMoments& ring, lanes::Moment kind, double k2, const Value& value,
                  const void* const* slots, int slot, double* const* outs, int64_t n) {
    const auto* c = static_cast<const int64_t*>(slots[slot]);
    double* o = outs[0];
    const int64_t w = ring.size();
    const bool bbw = kind == lanes::Moment::kBbw;
    int64_t i = 0;
    if (w <= 2048) {
        constexpr int64_t kSmall = int64_t{1} << 26;
        int64_t s1 = 0, s2 = 0;
        for (; i < n && i < w - 1; ++i) {
            const int64_t x = c[i];
            if (x >= kSmall || x <= -kSmall) break;
            s1 += x;
            s2 += x * x;
            o[i] = kNaN;
        }
        constexpr int kBlock = 256;
        alignas(64) double vb[kBlock], db[kBlock];
        if (i == w - 1)
            while (i < n) {
                const int64_t at = i, end = std::min<int64_t>(n, i + kBlock);
                bool whole = true;
                for (; i < end; ++i) {
                    const int64_t x = c[i];
                    if (x >= kSmall || x <= -kSmall) break;
                    s1 += x;
                    s2 += x * x;
                    const i128 v = static_cast<i128>(s2) * w - static_cast<i128>(s1) * s1;
                    const int64_t d = bbw ? s1 : s1 - x * w;
                    if (v < kExact53) {
                        vb[i - at] = static_cast<double>(static_cast<int64_t>(v));
                        db[i - at] = static_cast<double>(d);
                    } else {
                        whole = false;
                        vb[i - at] = -1.0;
                        o[i] = value(ddOf(v), d);
                    }
                    const int64_t old = c[i + 1 - w];
                    s1 -= old;
                    s2 -= old * old;
                }
                const int count = static_cast<int>(i - at);
                if (!(whole && lanes::runMoments(kind, vb, db, o + at, count, k2)))
                    for (int b = 0; b < count; ++b)
                        if (vb[b] >= 0.0) o[at + b] = value(DD(vb[b]), static_cast<i128>(db[b]));
                if (i < end) break;
            }
        if (i == n) return;
        for (int64_t j = std::max<int64_t>(0, i - w); j < i; ++j) ring.push(c[j]);
    }
    runSteps(k, slots, outs, i, n);
}

}  // namespace bq::ta

namespace bq::ta {

// For the bars i of [w, n) (w >= 1): emit(i, r) in order, r the log return of
// x[i] on p[i - w] as the kernels take it (x > 0 and p > 0: ddLogRatio, else
// 0). The ratios that ddLogRatio sums by its series from one quotient (within
// [3/4, 4/3], prices below 2^51 ticks) go to the lanes a block at a time; the
// others, and every bar where the processor lacks the lanes, take ddLogRatio.
template <class Emit> void logRatioBlocks(const int64_t* x, const int64_t* p, int64_t w, int64_t n, const Emit& emit) {
    constexpr int kBlock = 256;
    constexpr int64_t kLimit = int64_t{1} << 51;
    alignas(64) double num[kBlock], den[kBlock], hi[kBlock], lo[kBlock], otherHi[kBlock], otherLo[kBlock];
    bool series[kBlock];
    const DD* inv = ddOddReciprocals().data();
    for (int64_t i = w; i < n;) {
        const int count = static_cast<int>(std::min<int64_t>(kBlock, n - i));
        for (int b = 0; b < count; ++b) {
            const int64_t a = x[i + b], q = p[i + b - w];
            series[b] = a > 0 && q > 0 && a < kLimit && q < kLimit && 4 * a >= 3 * q && 3 * a <= 4 * q;
            num[b] = series[b] ? static_cast<double>(a - q) : 0.0;
            den[b] = series[b] ? static_cast<double>(a + q) : 1.0;
            if (!series[b]) {
                const DD r = a > 0 && q > 0 ? ddLogRatio(a, q) : DD(0.0);
                otherHi[b] = r.hi;
                otherLo[b] = r.lo;
            }
        }
        const int padded = (count + 7) & ~7;
        for (int b = count; b < padded; ++b) {
            num[b] = 0.0;
            den[b] = 1.0;
        }
        if (lanes::runLogRatios(num, den, hi, lo, padded, inv)) {
            for (int b = 0; b < count; ++b)
                emit(i + b, series[b] ? DD(hi[b], lo[b]) : DD(otherHi[b], otherLo[b]));
        } else {
            for (int b = 0; b < count; ++b) {
                const int64_t a = x[i + b], q = p[i + b - w];
                emit(i + b, a > 0 && q > 0 ? ddLogRatio(a, q) : DD(0.0));
            }
        }
        i += count;
    }
}

}  // namespace bq::ta
