// The lanes of lanes.h on the avx512 path (eight lanes): the entry points and
// the window sums; the recurrence kinds in sources of their own
// (lanes_avx512_*.cpp). Every lanes_avx512 source is compiled for AVX-512 (F
// and DQ).
#include "ta/lanes_paths.h"

#if defined(__x86_64__)
#include "simd/vec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bq::ta::lanes::avx512 {
#include "ta/lanes_entry.inc"

// The window sums of a block as running sums of the differences
// x[i] - x[i - n], eight bars at a time (prefix sums in each vector, the
// last sum carried); 64-bit arithmetic, exact for closes below 2^26.
bool sums(const int64_t* close, int64_t at, int count, int n, int64_t& s1, int64_t& s2, BandsBlock& b,
          bool& plain) {
    using simd::Vi;
    const Vi limit = simd::set1Int64(int64_t{1} << 26), zero = simd::set1Int64(0);
    const Vi nv = simd::set1Int64(n);
    Vi c1 = simd::set1Int64(s1), c2 = simd::set1Int64(s2);
    plain = true;
    const int whole = count & ~7;
    for (int i = 0; i < whole; i += 8) {
        const Vi x = simd::loadInt64(close + at + i), old = simd::loadInt64(close + at + i - n);
        if (simd::any((x >= limit) | (x <= zero - limit))) return false;
        Vi d1 = x - old;
        Vi d2 = x * x - old * old;
        d1 = d1 + simd::shiftUp<1>(d1);
        d2 = d2 + simd::shiftUp<1>(d2);
        d1 = d1 + simd::shiftUp<2>(d1);
        d2 = d2 + simd::shiftUp<2>(d2);
        d1 = d1 + simd::shiftUp<4>(d1);
        d2 = d2 + simd::shiftUp<4>(d2);
        const Vi w1 = d1 + c1, w2 = d2 + c2;
        c1 = simd::broadcastLast(w1);
        c2 = simd::broadcastLast(w2);
        // n s2 - s1^2 modulo 2^64 is the exact value where an estimate in
        // doubles (off by under 2^21) puts it below 2^52.
        const Vi dm = nv * w2 - w1 * w1;
        const simd::Vd f1 = simd::toDouble(w1);
        const simd::Vd est = simd::toDouble(nv) * simd::toDouble(w2) - f1 * f1;
        const simd::Md exact = (est < simd::set1(0x1p52)) & (dm >= zero) & (dm < simd::set1Int64(int64_t{1} << 53));
        simd::store(b.dh + i, simd::toDouble(dm));
        simd::store(b.dl + i, simd::set1(0.0));
        simd::store(b.sh + i, f1);
        simd::store(b.sl + i, simd::set1(0.0));
        simd::store(b.s1 + i, f1);
        simd::storeInt64(b.skip + i, zero);
        if (!simd::all(exact)) {
            plain = false;
            alignas(64) int64_t v1[8], v2[8];
            simd::storeInt64(v1, w1);
            simd::storeInt64(v2, w2);
            const unsigned bits = simd::bits(exact);
            for (int k = 0; k < 8; ++k)
                if (!(bits & (1u << k))) {
                    const DD dd = ddOf(static_cast<i128>(v2[k]) * n - static_cast<i128>(v1[k]) * v1[k]);
                    b.dh[i + k] = dd.hi;
                    b.dl[i + k] = dd.lo;
                }
        }
    }
    alignas(64) int64_t carried[2][8];
    simd::storeInt64(carried[0], c1);
    simd::storeInt64(carried[1], c2);
    return sumsTail(close, at, whole, count, n, carried[0][0], carried[1][0], s1, s2, b, plain);
}

}  // namespace bq::ta::lanes::avx512
#endif
