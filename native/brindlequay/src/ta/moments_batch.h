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
#include <vector>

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
// [3/4, 4/3], prices below 2^51 ticks) go to the lanes a block at a time,
// from the prices themselves (lanes::runLogReturns); the others, and every
// bar where the processor lacks the lanes, take ddLogRatio.
inline DD logReturnOf(int64_t a, int64_t q) { return a > 0 && q > 0 ? ddLogRatio(a, q) : DD(0.0); }

template <class Emit> void logRatioBlocks(const int64_t* x, const int64_t* p, int64_t w, int64_t n, const Emit& emit) {
    constexpr int kBlock = 256;
    alignas(64) double hi[kBlock], lo[kBlock];
    uint8_t other[kBlock];
    const DD* inv = ddOddReciprocals().data();
    for (int64_t i = w; i < n;) {
        const int count = static_cast<int>(std::min<int64_t>(kBlock, n - i));
        const int marked = lanes::runLogReturns(x + i, p + i - w, count, inv, hi, lo, other);
        if (marked < 0) {
            for (int b = 0; b < count; ++b) emit(i + b, logReturnOf(x[i + b], p[i + b - w]));
        } else {
            if (marked > 0)
                for (int b = 0; b < count; ++b)
                    if (other[b] != 0) {
                        const DD r = logReturnOf(x[i + b], p[i + b - w]);
                        hi[b] = r.hi;
                        lo[b] = r.lo;
                    }
            for (int b = 0; b < count; ++b) emit(i + b, DD(hi[b], lo[b]));
        }
        i += count;
    }
}

}  // namespace bq::ta

namespace bq::ta {

// The spans a chunk of spanWindowSums for windows of n: whole groups of
// eight lanes, about 2,048 pushes.
inline int spanChunk(int n) { return std::max(8, (2048 / n) & ~7); }

// DDWindowSums<K, OneSign>'s sums after each of count pushes into an empty
// window of n, by spans of n pushes side by side in lanes. The running sums
// of a span depend only on its terms and those of the span before (the
// running sum restarts from the fresh sum of each span as it completes), so
// a lane takes a span, a chunk of spans at a time, the terms laid out by
// their place in the span (row) and their span (column), the lanes'
// operations the window's in its order. fill(p0, len, hi, lo) writes the
// terms of pushes p0 .. p0 + len - 1 of series k to hi[k][0 .. len) and
// lo[k] (len at most spanChunk(n) n); emit(p0, len, sh, sl) takes the sums
// after those pushes, every window full (p0 >= n - 1). Each push is filled
// once, in order; nothing is emitted where count < n.
template <int K, unsigned OneSign, class Fill, class Emit>
void spanWindowSums(int n, int64_t count, const Fill& fill, const Emit& emit) {
    if (count < n) return;
    const auto add = [](int k, DD a, DD b) { return (OneSign >> k & 1u) != 0 ? sloppyAdd(a, b) : a + b; };
    const int chunk = spanChunk(n);
    const int64_t stride = chunk + 1;
    const size_t cells = static_cast<size_t>(stride) * static_cast<size_t>(n);
    std::vector<double> buf(9 * K * cells);
    double *th[K], *tl[K], *xh[K], *xl[K], *zf[K], *rh[K], *rl[K], *sh[K], *sl[K], *fh[K], *fl[K];
    for (int k = 0; k < K; ++k) {
        double* b = buf.data() + 9 * static_cast<size_t>(k) * cells;
        th[k] = b, tl[k] = b + cells, xh[k] = b + 2 * cells, xl[k] = b + 3 * cells, zf[k] = b + 4 * cells;
        rh[k] = b + 5 * cells, rl[k] = b + 6 * cells, sh[k] = b + 7 * cells, sl[k] = b + 8 * cells;
        fh[k] = th[k] + n, fl[k] = tl[k] + n;
    }
    // Span 0: the window's first sums are its fresh sums (0 where it holds
    // no nonzero term). Its terms stay at the front of th, tl as the span
    // before the first chunk.
    fill(0, n, th, tl);
    for (int k = 0; k < K; ++k) {
        DD f;
        bool live = false;
        for (int r = 0; r < n; ++r) {
            f = add(k, f, DD(th[k][r], tl[k][r]));
            live = live || th[k][r] != 0.0;
        }
        if (!live) f = DD(0.0);
        sh[k][0] = f.hi;
        sl[k][0] = f.lo;
    }
    emit(n - 1, 1, sh, sl);
    const int64_t spans = (count + n - 1) / n;
    for (int64_t m0 = 1; m0 < spans; m0 += chunk) {
        const int s = static_cast<int>(std::min<int64_t>(chunk, spans - m0));
        const int pad = std::min(chunk, (s + 7) & ~7);
        const int64_t p0 = m0 * n;
        const int len = static_cast<int>(std::min<int64_t>(count, (m0 + s) * n) - p0);
        fill(p0, len, fh, fl);
        for (int k = 0; k < K; ++k) {
            // Push (m0 - 1) n + c n + r at r stride + c; columns past the
            // last push hold zeros (their sums are not read).
            const int64_t have = n + static_cast<int64_t>(len);
            int live = 0;
            for (int r = 0; r < n; ++r) live += th[k][r] != 0.0;
            for (int c = 0; c <= pad; ++c)
                for (int r = 0; r < n; ++r) {
                    const int64_t idx = static_cast<int64_t>(c) * n + r, at = r * stride + c;
                    const bool in = idx < have;
                    xh[k][at] = in ? th[k][idx] : 0.0;
                    xl[k][at] = in ? tl[k][idx] : 0.0;
                    if (c > 0 && in) live += (th[k][idx] != 0.0) - (th[k][idx - n] != 0.0);
                    zf[k][at] = in && live == 0 ? 1.0 : 0.0;
                }
            const int done = (OneSign >> k & 1u) != 0
                                 ? lanes::runSpanSumsOneSign(xh[k], xl[k], zf[k], stride, n, pad, rh[k], rl[k])
                                 : lanes::runSpanSums(xh[k], xl[k], zf[k], stride, n, pad, rh[k], rl[k]);
            // The spans the lanes leave, in the same operations.
            for (int j = done + 1; j <= s; ++j) {
                const auto x = [&](int r, int c) { return DD(xh[k][r * stride + c], xl[k][r * stride + c]); };
                DD run;
                for (int r = 0; r < n; ++r) run = add(k, run, x(r, j - 1));
                if (zf[k][(n - 1) * stride + j - 1] != 0.0) run = DD(0.0);
                DD fresh;
                for (int r = 0; r < n; ++r) {
                    const DD v = x(r, j);
                    run = add(k, add(k, run, -x(r, j - 1)), v);
                    fresh = add(k, fresh, v);
                    if (r == n - 1) run = fresh;
                    if (zf[k][r * stride + j] != 0.0) run = DD(0.0);
                    rh[k][r * stride + j] = run.hi;
                    rl[k][r * stride + j] = run.lo;
                }
            }
            for (int c = 1; c <= s; ++c)
                for (int r = 0; r < n; ++r) {
                    const int64_t idx = static_cast<int64_t>(c - 1) * n + r;
                    if (idx >= len) break;
                    sh[k][idx] = rh[k][r * stride + c];
                    sl[k][idx] = rl[k][r * stride + c];
                }
            // The chunk's last span is the next one's span before.
            if (m0 + s < spans) {
                std::copy(th[k] + static_cast<size_t>(s) * n, th[k] + static_cast<size_t>(s + 1) * n, th[k]);
                std::copy(tl[k] + static_cast<size_t>(s) * n, tl[k] + static_cast<size_t>(s + 1) * n, tl[k]);
            }
        }
        emit(p0, len, sh, sl);
    }
}

}  // namespace bq::ta
