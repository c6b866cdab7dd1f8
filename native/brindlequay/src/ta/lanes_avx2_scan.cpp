// The window scans of the variance and the correlation kernels in lanes on
// the avx2 path (four lanes, a lane a bar); compiled for AVX2 with FMA, as
// every lanes_avx2 source.
#include "ta/lanes_paths.h"

#include "ta/common.h"

#if defined(__x86_64__)
#include "simd/vec.h"


namespace bq::ta::lanes::avx2 {
#include "ta/lanes_unit.inc"

namespace {

#define BQ_SCAN_INLINE inline __attribute__((always_inline))

// The values as two exact doubles each: the high 32 bits (signed) and the
// low 32 bits, so that a difference of two int64 values is the exact sum of
// (ah - bh) 2^32 and (al - bl), and its exact double-double one two-sum.
// (Plain arrays, not a library container: this file's build of a shared
// template could stand in for the baseline one at link time.)
struct Split {
    double* h;
    double* l;
    Split(const int64_t* x, int64_t from, int64_t to)
        : h(new double[static_cast<size_t>(to - from)]), l(new double[static_cast<size_t>(to - from)]) {
        for (int64_t i = from; i < to; ++i) {
            h[i - from] = static_cast<double>(x[i] >> 32);
            l[i - from] = static_cast<double>(x[i] & 0xffffffff);
        }
    }
    ~Split() {
        delete[] h;
        delete[] l;
    }
    Split(const Split&) = delete;
    Split& operator=(const Split&) = delete;
};

// x_i - x_b exactly, as the kernel's ddOf of the 128-bit difference (the
// exact value in its one double-double form: the two-sum's rounded sum and
// its error).
BQ_SCAN_INLINE VD difference(V ih, V il, V bh, V bl) { return twoSum((ih - bh) * set1(0x1p32), il - bl); }

// Groups of G vectors of bars: lane j of vector g is bar b + g kWidth + j.
template <int G> BQ_SCAN_INLINE void squaresOf(const Split& s, int64_t base, int64_t b, int n, double* hi, double* lo) {
    V xh[G], xl[G];
    VD d2[G];
    const int64_t at = b - base;
    for (int g = 0; g < G; ++g) {
        xh[g] = load(s.h + at + g * kWidth);
        xl[g] = load(s.l + at + g * kWidth);
        d2[g] = VD{set1(0.0), set1(0.0)};
    }
    for (int k = 0; k < n; ++k) {
        for (int g = 0; g < G; ++g) {
            const int64_t i = at + g * kWidth - k;
            const VD d = difference(load(s.h + i), load(s.l + i), xh[g], xl[g]);
            d2[g] = add(d2[g], mul(d, d));
        }
    }
    for (int g = 0; g < G; ++g) {
        store(hi + g * kWidth, d2[g].hi);
        store(lo + g * kWidth, d2[g].lo);
    }
}

}  // namespace

// The scan's sum of squared differences to the newest value (scanVariance),
// for the bars [at, at + count), count a multiple of four, at >= n - 1.
void scanSquares(const int64_t* x, int64_t at, int count, int n, double* hi, double* lo) {
    const int64_t base = at - (n - 1);
    const Split s(x, base, at + count);
    int b = 0;
    for (; b + 2 * kWidth <= count; b += 2 * kWidth) squaresOf<2>(s, base, at + b, n, hi + b, lo + b);
    for (; b < count; b += kWidth) squaresOf<1>(s, base, at + b, n, hi + b, lo + b);
}

// The scan's sums of squared and multiplied differences to the newest pair
// (CORREL's kernel), for the bars [at, at + count), count a multiple of
// four, at >= n - 1: out[0..5] the high and low parts of sxx, syy and sxy.
void scanPairs(const int64_t* x, const int64_t* y, int64_t at, int count, int n, double* const* out) {
    const int64_t base = at - (n - 1);
    const Split sx(x, base, at + count), sy(y, base, at + count);
    for (int b = 0; b < count; b += kWidth) {
        const int64_t c = at + b - base;
        const V xh = load(sx.h + c), xl = load(sx.l + c);
        const V yh = load(sy.h + c), yl = load(sy.l + c);
        const VD zero{set1(0.0), set1(0.0)};
        VD sxx = zero, syy = zero, sxy = zero;
        for (int k = 0; k < n; ++k) {
            const int64_t i = c - k;
            const VD a = difference(load(sx.h + i), load(sx.l + i), xh, xl);
            const VD e = difference(load(sy.h + i), load(sy.l + i), yh, yl);
            sxx = add(sxx, mul(a, a));
            syy = add(syy, mul(e, e));
            sxy = add(sxy, mul(a, e));
        }
        store(out[0] + b, sxx.hi);
        store(out[1] + b, sxx.lo);
        store(out[2] + b, syy.hi);
        store(out[3] + b, syy.lo);
        store(out[4] + b, sxy.hi);
        store(out[5] + b, sxy.lo);
    }
}

}  // namespace bq::ta::lanes::avx2

#endif
