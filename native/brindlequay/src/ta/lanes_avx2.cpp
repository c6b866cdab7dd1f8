// The lanes of lanes.h on the avx2 path (four lanes): the entry points; the
// recurrence kinds, STOCH and BETA in sources of their own (lanes_avx2_*.cpp).
// Every lanes_avx2 source is compiled for AVX2 with FMA.
#include "ta/lanes_paths.h"

#if defined(__x86_64__)
#include "simd/vec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace bq::ta::lanes::avx2 {
#include "ta/lanes_entry.inc"

// The prefix sums of a vector's four 64-bit lanes (lane j: x_0 + ... +
// x_j, wrapping), in two shifted additions.
inline __m256i prefixSums(__m256i x) {
    const __m256i zero = _mm256_setzero_si256();
    x = _mm256_add_epi64(x, _mm256_blend_epi32(_mm256_permute4x64_epi64(x, 0x90), zero, 0x03));
    return _mm256_add_epi64(x, _mm256_permute2x128_si256(x, x, 0x08));
}
// Lane 3 of x in all four: the running sum a vector carries to the next.
inline __m256i lastLane(__m256i x) { return _mm256_permute4x64_epi64(x, 0xff); }

// The window sums of a block as the avx512 path's (running sums of the
// differences x[i] - x[i - n], prefix sums in each vector, the last sum
// carried), four bars at a time: the squares of the closes (below 2^26) as
// 32-bit products, n s2 and s1^2 modulo 2^64 from 32-bit halves. Where
// n s2 < 2^63, n s2 - s1^2 (a variance, never negative) is exact modulo 2^64,
// and a double where it lies below 2^53 too; other bars take the
// double-double of the 128-bit value.
bool sums(const int64_t* close, int64_t at, int count, int n, int64_t& s1, int64_t& s2, BandsBlock& b,
          bool& plain) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i above = _mm256_set1_epi64x((int64_t{1} << 26) - 1), below = _mm256_set1_epi64x(-(int64_t{1} << 26) + 1);
    const __m256i nv = _mm256_set1_epi64x(n), wideSquares = _mm256_set1_epi64x(INT64_MAX / n);
    const __m256i wideVariance = _mm256_set1_epi64x((int64_t{1} << 53) - 1), low32 = _mm256_set1_epi64x(0xffffffff);
    const __m256i magic = _mm256_set1_epi64x(0x4338000000000000), magic52 = _mm256_set1_epi64x(0x4330000000000000);
    const __m256d magicD = _mm256_set1_pd(0x1.8p52), magic52D = _mm256_set1_pd(0x1p52);
    // Whole numbers of 0 to 2^52 as doubles.
    const auto small = [&](__m256i v) {
        return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, magic52)), magic52D);
    };
    __m256i c1 = _mm256_set1_epi64x(s1), c2 = _mm256_set1_epi64x(s2);
    plain = true;
    const int whole = count & ~3;
    for (int i = 0; i < whole; i += 4) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(close + at + i));
        const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(close + at + i - n));
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_cmpgt_epi64(x, above), _mm256_cmpgt_epi64(below, x)),
                                _mm256_set1_epi64x(-1)))
            return false;
        __m256i d1 = _mm256_sub_epi64(x, old);
        __m256i d2 = _mm256_sub_epi64(_mm256_mul_epi32(x, x), _mm256_mul_epi32(old, old));
        d1 = prefixSums(d1);
        d2 = prefixSums(d2);
        const __m256i w1 = _mm256_add_epi64(d1, c1), w2 = _mm256_add_epi64(d2, c2);
        c1 = lastLane(w1);
        c2 = lastLane(w2);
        // n w2 and w1^2 modulo 2^64.
        const __m256i nw2 = _mm256_add_epi64(_mm256_mul_epu32(nv, w2),
                                             _mm256_slli_epi64(_mm256_mul_epu32(nv, _mm256_srli_epi64(w2, 32)), 32));
        const __m256i sq = _mm256_add_epi64(_mm256_mul_epu32(w1, w1),
                                            _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(w1, 32), w1), 33));
        const __m256i dm = _mm256_sub_epi64(nw2, sq);
        // |w1| <= 2^36: its double through the magic 1.5 2^52.
        const __m256d f1 = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(w1, magic)), magicD);
        const __m256d dh = _mm256_add_pd(_mm256_mul_pd(small(_mm256_srli_epi64(dm, 32)), _mm256_set1_pd(0x1p32)),
                                         small(_mm256_and_si256(dm, low32)));
        _mm256_storeu_pd(b.dh + i, dh);
        _mm256_storeu_pd(b.dl + i, _mm256_setzero_pd());
        _mm256_storeu_pd(b.sh + i, f1);
        _mm256_storeu_pd(b.sl + i, _mm256_setzero_pd());
        _mm256_storeu_pd(b.s1 + i, f1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.skip + i), zero);
        const __m256i inexact = _mm256_or_si256(_mm256_cmpgt_epi64(w2, wideSquares), _mm256_cmpgt_epi64(dm, wideVariance));
        if (!_mm256_testz_si256(inexact, inexact)) {
            plain = false;
            alignas(32) int64_t v1[4], v2[4], bad[4];
            _mm256_store_si256(reinterpret_cast<__m256i*>(v1), w1);
            _mm256_store_si256(reinterpret_cast<__m256i*>(v2), w2);
            _mm256_store_si256(reinterpret_cast<__m256i*>(bad), inexact);
            for (int k = 0; k < 4; ++k)
                if (bad[k] != 0) {
                    const DD dd = ddOf(static_cast<i128>(v2[k]) * n - static_cast<i128>(v1[k]) * v1[k]);
                    b.dh[i + k] = dd.hi;
                    b.dl[i + k] = dd.lo;
                }
        }
    }
    alignas(32) int64_t carried[2][4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(carried[0]), c1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(carried[1]), c2);
    return sumsTail(close, at, whole, count, n, carried[0][0], carried[1][0], s1, s2, b, plain);
}
// VWAP's groups of four bars, as the 512-bit path's groups of eight: the
// products and the session's sums as prefix sums in each vector (64-bit,
// wrapping; the ranges tested on the results), the quotients converted and
// divided in the lanes. Without 64-bit products or conversions here: a
// typical price (below 2^42 in magnitude) times a volume (below 2^21) from
// its two 32-bit halves, the product's wrap being the int64 product's; the
// session's volume and bar count (below 2^32) times the unit (below 2^22)
// in one 32-bit product; numerators and divisors below 2^53 converted from
// their 32-bit halves by the 2^52 constant, exactly.
//
// Once the session has volume (after its first bars, as a rule) it keeps
// it, and every quotient is pv / (v unit): those groups go by a shorter
// loop, which carries no prefix sums of the typical prices or the count
// (their totals only), converts the volume (below 2^32) by the 2^52
// constant and multiplies it by the unit in doubles (exact below 2^53, and
// at or above 2^53 where the whole product is), and a numerator within
// +-2^51 by the 1.5 2^52 constant; a group with one beyond takes both
// halves, as above.
int64_t vwapGroups(const int64_t* h, const int64_t* l, const int64_t* c, const int64_t* v, const int32_t* s,
                   int64_t m, int64_t unit, int64_t* sums, double* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi64x(int64_t{1} << 40), quarter = _mm256_set1_epi64x(int64_t{1} << 62);
    const __m256i above = _mm256_set1_epi64x(int64_t{1} << 53), below = _mm256_set1_epi64x(-(int64_t{1} << 53));
    const __m256i offset = _mm256_set1_epi64x(int64_t{1} << 53), units = _mm256_set1_epi64x(unit);
    const __m256i low32 = _mm256_set1_epi64x(0xffffffff), magic52 = _mm256_set1_epi64x(0x4330000000000000);
    const __m256d magic52D = _mm256_set1_pd(0x1p52), two32 = _mm256_set1_pd(0x1p32), offsetD = _mm256_set1_pd(0x1p53);
    // Whole numbers of 0 to 2^32 - 1 (in the low halves) as doubles.
    const auto half32 = [&](__m256i x) {
        return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(x, magic52)), magic52D);
    };
    // u of 0 to 2^54 as hi 2^32 + lo: each part exact, their sum (less
    // the offset) the nearest double to a value it holds exactly.
    const auto whole = [&](__m256i u, __m256d less) {
        const __m256d hi = _mm256_sub_pd(_mm256_mul_pd(half32(_mm256_srli_epi64(u, 32)), two32), less);
        return _mm256_add_pd(hi, half32(_mm256_and_si256(u, low32)));
    };
    // Group j's volumes, the bars' range test (nonzero where a price leaves
    // +-2^41 or a volume 2^21), typical prices and their products by the
    // volumes.
    const auto group = [&](int64_t j, __m256i& vol, __m256i& range, __m256i& tp, __m256i& product)
                           __attribute__((always_inline)) {
        const __m256i hv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + j));
        const __m256i lv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + j));
        const __m256i cv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + j));
        vol = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + j));
        range = _mm256_or_si256(
            _mm256_srli_epi64(_mm256_or_si256(_mm256_or_si256(_mm256_add_epi64(hv, half), _mm256_add_epi64(lv, half)),
                                              _mm256_add_epi64(cv, half)),
                              41),
            _mm256_srli_epi64(vol, 21));
        tp = _mm256_add_epi64(_mm256_add_epi64(hv, lv), cv);
        product = _mm256_add_epi64(_mm256_mul_epu32(tp, vol),
                                   _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(tp, 32), vol), 32));
    };
    const __m128i session = _mm_set1_epi32(s[0]);
    __m256i pv = _mm256_set1_epi64x(sums[0]), vv = _mm256_set1_epi64x(sums[1]), tps = _mm256_set1_epi64x(sums[2]);
    __m256i count = _mm256_set1_epi64x(sums[3]);
    const __m256i steps = _mm256_set_epi64x(4, 3, 2, 1);
    int64_t j = 1;
    // The session's first groups, while it has no volume: numerators and
    // divisors chosen a lane at a time.
    bool stopped = false;
    for (int64_t volume = sums[1]; volume == 0 && j + 4 <= m + 1; j += 4) {
        const __m128i sj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(sj, session)) != 0xffff) {
            stopped = true;
            break;
        }
        __m256i vol, range, tp, product;
        group(j, vol, range, tp, product);
        const __m256i npv = _mm256_add_epi64(prefixSums(product), pv), nv = _mm256_add_epi64(prefixSums(vol), vv);
        const __m256i ntps = _mm256_add_epi64(prefixSums(tp), tps), ncount = _mm256_add_epi64(count, steps);
        // The bar count too: its product with the unit is a 32-bit one.
        const __m256i sumsRange =
            _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi64(_mm256_add_epi64(npv, quarter), 63), _mm256_srli_epi64(nv, 32)),
                            _mm256_srli_epi64(ncount, 32));
        const __m256i bad = _mm256_or_si256(range, sumsRange);
        if (!_mm256_testz_si256(bad, bad)) {
            stopped = true;
            break;
        }
        const __m256i some = _mm256_cmpgt_epi64(nv, zero);  // the session's volume, never negative here
        const __m256i num = _mm256_blendv_epi8(ntps, npv, some);
        const __m256i den = _mm256_mul_epu32(_mm256_blendv_epi8(ncount, nv, some), units);
        // Both below 2^53 in magnitude (den >= 0): ratio()'s one division.
        const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi64(above, num), _mm256_cmpgt_epi64(num, below));
        const __m256i small = _mm256_cmpgt_epi64(above, den);
        if (_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_and_si256(inside, small))) != 0xf) {
            stopped = true;
            break;
        }
        const __m256d q = _mm256_div_pd(whole(_mm256_add_epi64(num, offset), offsetD), whole(den, _mm256_setzero_pd()));
        _mm256_storeu_pd(out + j, q);
        pv = lastLane(npv);
        vv = lastLane(nv);
        tps = lastLane(ntps);
        count = lastLane(ncount);
        volume = _mm_cvtsi128_si64(_mm256_castsi256_si128(vv));
    }
    // The session with volume: pv / (v unit) in every lane.
    __m256i tpTotal = zero;
    const int64_t from = j;
    if (!stopped) {
        const __m256i near = _mm256_set1_epi64x(int64_t{1} << 51), magic = _mm256_set1_epi64x(0x4338000000000000);
        const __m256d magicD = _mm256_set1_pd(0x1.8p52), unitD = _mm256_set1_pd(static_cast<double>(unit));
        for (; j + 4 <= m + 1; j += 4) {
            const __m128i sj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(sj, session)) != 0xffff) break;
            __m256i vol, range, tp, product;
            group(j, vol, range, tp, product);
            const __m256i npv = _mm256_add_epi64(prefixSums(product), pv), nv = _mm256_add_epi64(prefixSums(vol), vv);
            // v below 2^32 (so its double by the 2^52 constant) and v unit
            // below 2^53: |pv| below 2^53 is asked of the quotient, which
            // holds it below 2^62 too.
            const __m256d den = _mm256_mul_pd(half32(nv), unitD);
            const __m256i wide = _mm256_or_si256(_mm256_srli_epi64(nv, 32),
                                                 _mm256_castpd_si256(_mm256_cmp_pd(den, offsetD, _CMP_GE_OQ)));
            const __m256i far = _mm256_srli_epi64(_mm256_add_epi64(npv, near), 52);
            const __m256i bad = _mm256_or_si256(_mm256_or_si256(range, wide), far);
            __m256d num;
            if (_mm256_testz_si256(bad, bad)) [[likely]] {
                num = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(npv, magic)), magicD);
            } else {
                const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi64(above, npv), _mm256_cmpgt_epi64(npv, below));
                const __m256i stop = _mm256_or_si256(_mm256_or_si256(range, wide), _mm256_xor_si256(inside, _mm256_set1_epi64x(-1)));
                if (!_mm256_testz_si256(stop, stop)) break;
                num = whole(_mm256_add_epi64(npv, offset), offsetD);
            }
            _mm256_storeu_pd(out + j, _mm256_div_pd(num, den));
            tpTotal = _mm256_add_epi64(tpTotal, tp);
            pv = lastLane(npv);
            vv = lastLane(nv);
        }
    }
    alignas(32) int64_t lane[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), pv);
    sums[0] = lane[0];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), vv);
    sums[1] = lane[0];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), tpTotal);
    uint64_t tpSum = 0;
    for (const int64_t x : lane) tpSum += static_cast<uint64_t>(x);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), tps);
    sums[2] = static_cast<int64_t>(static_cast<uint64_t>(lane[0]) + tpSum);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), count);
    sums[3] = lane[0] + (j - from);
    return j - 1;
}

// The regression line's window sums four bars at a time, as the 512-bit
// path's lineSums: prefix sums in each vector of S_i - S_(i-1) = c_i -
// c_(i-n) and W_i - W_(i-1) = (n - 1) c_i + c_(i-n) - S_(i-1), the last sums
// carried, in 64-bit arithmetic (exact for closes below 2^26 and windows up
// to 512: |S| < 2^35, |W| < 2^43); (n - 1) c_i as a signed 32-bit product.
// W and S convert exactly by the 2^52 + 2^51 constant (below 2^51), and
// n W - sx S is exact in doubles: each product below 2^53, the difference
// below 2^51.
int lineSums(const int64_t* close, int64_t at, int count, int n, int64_t& s, int64_t& ws, double* num, double* sum) {
    const __m256i magic = _mm256_set1_epi64x(0x4338000000000000);
    const __m256d magicD = _mm256_set1_pd(0x1.8p52);
    const auto toDouble = [&](__m256i x) {
        return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(x, magic)), magicD);
    };
    const __m256i above = _mm256_set1_epi64x((int64_t{1} << 26) - 1), below = _mm256_set1_epi64x(-(int64_t{1} << 26) + 1);
    const __m256i n1 = _mm256_set1_epi64x(n - 1);
    const __m256d nd = _mm256_set1_pd(n), sxd = _mm256_set1_pd(static_cast<double>(int64_t{n} * (n - 1) / 2));
    // The whole windows before bar at: S = s + c_(at-n), W = ws + s.
    __m256i cs = _mm256_set1_epi64x(s + close[at - n]), cw = _mm256_set1_epi64x(ws + s);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(close + at + i));
        const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(close + at + i - n));
        const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi64(y, above), _mm256_cmpgt_epi64(below, y));
        if (!_mm256_testz_si256(out, out)) break;
        const __m256i d = _mm256_sub_epi64(y, old);
        const __m256i sv = _mm256_add_epi64(prefixSums(d), cs);
        const __m256i e = _mm256_sub_epi64(_mm256_add_epi64(_mm256_mul_epi32(y, n1), old), _mm256_sub_epi64(sv, d));
        const __m256i wsum = _mm256_add_epi64(prefixSums(e), cw);
        const __m256d sd = toDouble(sv);
        _mm256_storeu_pd(num + i, _mm256_sub_pd(_mm256_mul_pd(toDouble(wsum), nd), _mm256_mul_pd(sd, sxd)));
        _mm256_storeu_pd(sum + i, sd);
        cs = lastLane(sv);
        cw = lastLane(wsum);
    }
    if (i > 0) {
        alignas(32) int64_t last[4], lastW[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(last), cs);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lastW), cw);
        const int64_t old = close[at + i - n];
        s = last[0] - old;
        ws = lastW[0] - last[0] + old;
    }
    return i;
}

}  // namespace bq::ta::lanes::avx2
#endif
