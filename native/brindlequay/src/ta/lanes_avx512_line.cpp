// The regression line's window sums on the avx512 path (eight lanes);
// compiled for AVX-512, as every lanes_avx512 source.
#include "ta/lanes_paths.h"

#if defined(__x86_64__)
#include "simd/vec.h"

namespace bq::ta::lanes::avx512 {

// S, W and n W - sx S of the bars [at, at + count) eight at a time, as
// prefix sums in each vector of the differences S_i - S_(i-1) = c_i -
// c_(i-n) and W_i - W_(i-1) = (n - 1) c_i + c_(i-n) - S_(i-1), the last
// sums carried; 64-bit arithmetic, exact for closes below 2^26 and windows
// up to 512 (|W| < 2^43, |n W - sx S| < 2^51). s and ws are the batch's
// sums before bar at (the window's newest n - 1 closes and their weights
// 0 .. n - 2), moved on to those before the first bar not done.
int lineSums(const int64_t* close, int64_t at, int count, int n, int64_t& s, int64_t& ws, double* num, double* sum) {
    using simd::Vi;
    const Vi limit = simd::set1Int64(int64_t{1} << 26), zero = simd::set1Int64(0);
    const Vi nv = simd::set1Int64(n), n1 = simd::set1Int64(n - 1), sxv = simd::set1Int64(int64_t{n} * (n - 1) / 2);
    // The whole windows before bar at: S = s + c_(at-n), W = ws + s.
    Vi cs = simd::set1Int64(s + close[at - n]), cw = simd::set1Int64(ws + s);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const Vi y = simd::loadInt64(close + at + i), old = simd::loadInt64(close + at + i - n);
        if (simd::any((y >= limit) | (y <= zero - limit))) break;
        const Vi d = y - old;
        Vi p = d + simd::shiftUp<1>(d);
        p = p + simd::shiftUp<2>(p);
        p = p + simd::shiftUp<4>(p);
        const Vi sv = p + cs;
        Vi e = y * n1 + old - (sv - d);
        e = e + simd::shiftUp<1>(e);
        e = e + simd::shiftUp<2>(e);
        e = e + simd::shiftUp<4>(e);
        const Vi wsum = e + cw;
        simd::store(num + i, simd::toDouble(wsum * nv - sv * sxv));
        simd::store(sum + i, simd::toDouble(sv));
        cs = simd::broadcastLast(sv);
        cw = simd::broadcastLast(wsum);
    }
    if (i > 0) {
        alignas(64) int64_t last[8], lastW[8];
        simd::storeInt64(last, cs);
        simd::storeInt64(lastW, cw);
        const int64_t old = close[at + i - n];
        s = last[0] - old;
        ws = lastW[0] - last[0] + old;
    }
    return i;
}

}  // namespace bq::ta::lanes::avx512
#endif
