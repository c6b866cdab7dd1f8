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

// VWAP's groups of eight bars: the products and the session's sums as
// prefix sums in each vector (64-bit, wrapping; the ranges tested on the
// results), the quotients converted and divided in the lanes.
int64_t vwapGroups(const int64_t* h, const int64_t* l, const int64_t* c, const int64_t* v, const int32_t* s,
                   int64_t m, int64_t unit, int64_t* sums, double* out) {
    using simd::Vi;
    const auto prefix = [](Vi x) {
        x = x + simd::shiftUp<1>(x);
        x = x + simd::shiftUp<2>(x);
        return x + simd::shiftUp<4>(x);
    };
    const __m512i half = _mm512_set1_epi64(int64_t{1} << 40), quarter = _mm512_set1_epi64(int64_t{1} << 62);
    const __m512i exact = _mm512_set1_epi64((int64_t{1} << 53) - 1), span = _mm512_set1_epi64((int64_t{1} << 54) - 1);
    const __m512i zero = _mm512_setzero_si512(), units = _mm512_set1_epi64(unit);
    const __m256i session = _mm256_set1_epi32(s[0]);
    Vi pv = simd::set1Int64(sums[0]), vv = simd::set1Int64(sums[1]), tps = simd::set1Int64(sums[2]);
    Vi count = simd::set1Int64(sums[3]);
    const Vi steps = {_mm512_set_epi64(8, 7, 6, 5, 4, 3, 2, 1)};
    int64_t j = 1;
    for (; j + 8 <= m + 1; j += 8) {
        const __m256i sj = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(sj, session)) != -1) break;
        const Vi hv = simd::loadInt64(h + j), lv = simd::loadInt64(l + j), cv = simd::loadInt64(c + j);
        const Vi vol = simd::loadInt64(v + j);
        const __m512i range = _mm512_or_si512(
            _mm512_srli_epi64(_mm512_or_si512(_mm512_or_si512(_mm512_add_epi64(hv.v, half), _mm512_add_epi64(lv.v, half)),
                                              _mm512_add_epi64(cv.v, half)),
                              41),
            _mm512_srli_epi64(vol.v, 21));
        const Vi tp = hv + lv + cv;
        const Vi npv = prefix(tp * vol) + pv, nv = prefix(vol) + vv, ntps = prefix(tp) + tps, ncount = count + steps;
        const __m512i sumsRange =
            _mm512_or_si512(_mm512_srli_epi64(_mm512_add_epi64(npv.v, quarter), 63), _mm512_srli_epi64(nv.v, 32));
        if (_mm512_test_epi64_mask(_mm512_or_si512(range, sumsRange), _mm512_or_si512(range, sumsRange)) != 0) break;
        const __mmask8 some = _mm512_cmpneq_epi64_mask(nv.v, zero);
        const __m512i num = _mm512_mask_blend_epi64(some, ntps.v, npv.v);
        const __m512i den = _mm512_mullo_epi64(_mm512_mask_blend_epi64(some, ncount.v, nv.v), units);
        // Both below 2^53 in magnitude (den >= 0): ratio()'s one division.
        const __mmask8 whole = _mm512_cmplt_epu64_mask(_mm512_add_epi64(num, exact), span) &
                               _mm512_cmpeq_epi64_mask(_mm512_srli_epi64(den, 53), zero);
        if (whole != 0xff) break;
        _mm512_storeu_pd(out + j, _mm512_div_pd(_mm512_cvtepi64_pd(num), _mm512_cvtepi64_pd(den)));
        pv = simd::broadcastLast(npv);
        vv = simd::broadcastLast(nv);
        tps = simd::broadcastLast(ntps);
        count = simd::broadcastLast(ncount);
    }
    alignas(64) int64_t lane[8];
    simd::storeInt64(lane, pv);
    sums[0] = lane[0];
    simd::storeInt64(lane, vv);
    sums[1] = lane[0];
    simd::storeInt64(lane, tps);
    sums[2] = lane[0];
    simd::storeInt64(lane, count);
    sums[3] = lane[0];
    return j - 1;
}

}  // namespace bq::ta::lanes::avx512
#endif
