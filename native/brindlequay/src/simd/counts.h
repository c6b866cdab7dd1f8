// Counting kernels over short arrays (a leaf of keys, a node's counts) for
// the indicator library's rank structures: the lanes' comparison masks summed
// as integers (-1 each) and prefix sums masked by position, with no branch on
// the data. Exact integer results, the same on every path. Like vec.h,
// everything has internal linkage and follows the instruction set of the
// including file.
#pragma once

#include "simd/vec.h"

#include <cmath>
#include <cstdint>

// Inlined into the rank structures' loops, where the counts are constants.
#define BQ_COUNTS_INLINE __attribute__((always_inline)) inline

namespace bq::simd {
namespace {

// How many of a[0 .. count) are below k (count a multiple of 16), and in tie
// whether one equals it.
BQ_COUNTS_INLINE int countBelow(const float* a, int count, float k, bool& tie) {
#if defined(__AVX2__)
    const __m256 v = _mm256_set1_ps(k);
    __m256i c0 = _mm256_setzero_si256(), c1 = _mm256_setzero_si256();
    __m256 e = _mm256_setzero_ps();
    for (int i = 0; i < count; i += 16) {
        const __m256 a0 = _mm256_loadu_ps(a + i), a1 = _mm256_loadu_ps(a + i + 8);
        c0 = _mm256_add_epi32(c0, _mm256_castps_si256(_mm256_cmp_ps(a0, v, _CMP_LT_OQ)));
        c1 = _mm256_add_epi32(c1, _mm256_castps_si256(_mm256_cmp_ps(a1, v, _CMP_LT_OQ)));
        e = _mm256_or_ps(e, _mm256_or_ps(_mm256_cmp_ps(a0, v, _CMP_EQ_OQ), _mm256_cmp_ps(a1, v, _CMP_EQ_OQ)));
    }
    tie = _mm256_movemask_ps(e) != 0;
    const __m256i c = _mm256_add_epi32(c0, c1);
    __m128i h = _mm_add_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4e));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xb1));
    return -_mm_cvtsi128_si32(h);
#elif defined(__SSE2__)
    const __m128 v = _mm_set1_ps(k);
    __m128i c0 = _mm_setzero_si128(), c1 = _mm_setzero_si128();
    __m128 e = _mm_setzero_ps();
    for (int i = 0; i < count; i += 8) {
        const __m128 a0 = _mm_loadu_ps(a + i), a1 = _mm_loadu_ps(a + i + 4);
        c0 = _mm_add_epi32(c0, _mm_castps_si128(_mm_cmplt_ps(a0, v)));
        c1 = _mm_add_epi32(c1, _mm_castps_si128(_mm_cmplt_ps(a1, v)));
        e = _mm_or_ps(e, _mm_or_ps(_mm_cmpeq_ps(a0, v), _mm_cmpeq_ps(a1, v)));
    }
    tie = _mm_movemask_ps(e) != 0;
    __m128i h = _mm_add_epi32(c0, c1);
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4e));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xb1));
    return -_mm_cvtsi128_si32(h);
#else
    int c = 0;
    tie = false;
    for (int i = 0; i < count; ++i) {
        c += a[i] < k ? 1 : 0;
        tie = tie || a[i] == k;
    }
    return c;
#endif
}

// The places of a[0 .. 64) whose value is below k, a bit each (bit i for
// a[i]).
BQ_COUNTS_INLINE uint64_t placesBelow(const float* a, float k) {
#if defined(__AVX2__)
    const __m256 v = _mm256_set1_ps(k);
    uint64_t m = 0;
    for (int i = 0; i < 64; i += 8)
        m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(a + i), v, _CMP_LT_OQ))))
             << i;
    return m;
#elif defined(__SSE2__)
    const __m128 v = _mm_set1_ps(k);
    uint64_t m = 0;
    for (int i = 0; i < 64; i += 4)
        m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(a + i), v)))) << i;
    return m;
#else
    uint64_t m = 0;
    for (int i = 0; i < 64; ++i) m |= static_cast<uint64_t>(a[i] < k ? 1 : 0) << i;
    return m;
#endif
}

// The value of rank t among a[0 .. 64) (0 <= t < 64; the t + 1-th smallest,
// equal values counted each): the greatest a[i] with at most t values below
// it. Each value's rank is counted against all 64 (no branch on the data);
// no value is NaN.
BQ_COUNTS_INLINE float valueOfRank(const float* a, int t) {
#if defined(__AVX2__)
    // Two halves of 32, each its four packets of values and of ranks.
    const __m256i most = _mm256_set1_epi32(t + 1);
    __m256 best = _mm256_set1_ps(-HUGE_VALF);
    for (int half = 0; half < 64; half += 32) {
        const __m256 v0 = _mm256_loadu_ps(a + half), v1 = _mm256_loadu_ps(a + half + 8),
                     v2 = _mm256_loadu_ps(a + half + 16), v3 = _mm256_loadu_ps(a + half + 24);
        __m256i r0 = _mm256_setzero_si256(), r1 = r0, r2 = r0, r3 = r0;
        for (int i = 0; i < 64; ++i) {
            const __m256 b = _mm256_broadcast_ss(a + i);
            r0 = _mm256_sub_epi32(r0, _mm256_castps_si256(_mm256_cmp_ps(b, v0, _CMP_LT_OQ)));
            r1 = _mm256_sub_epi32(r1, _mm256_castps_si256(_mm256_cmp_ps(b, v1, _CMP_LT_OQ)));
            r2 = _mm256_sub_epi32(r2, _mm256_castps_si256(_mm256_cmp_ps(b, v2, _CMP_LT_OQ)));
            r3 = _mm256_sub_epi32(r3, _mm256_castps_si256(_mm256_cmp_ps(b, v3, _CMP_LT_OQ)));
        }
        const __m256 low = _mm256_set1_ps(-HUGE_VALF);
        best = _mm256_max_ps(best, _mm256_blendv_ps(low, v0, _mm256_castsi256_ps(_mm256_cmpgt_epi32(most, r0))));
        best = _mm256_max_ps(best, _mm256_blendv_ps(low, v1, _mm256_castsi256_ps(_mm256_cmpgt_epi32(most, r1))));
        best = _mm256_max_ps(best, _mm256_blendv_ps(low, v2, _mm256_castsi256_ps(_mm256_cmpgt_epi32(most, r2))));
        best = _mm256_max_ps(best, _mm256_blendv_ps(low, v3, _mm256_castsi256_ps(_mm256_cmpgt_epi32(most, r3))));
    }
    __m128 h = _mm_max_ps(_mm256_castps256_ps128(best), _mm256_extractf128_ps(best, 1));
    h = _mm_max_ps(h, _mm_movehl_ps(h, h));
    h = _mm_max_ss(h, _mm_shuffle_ps(h, h, 1));
    return _mm_cvtss_f32(h);
#elif defined(__SSE2__)
    const __m128i most = _mm_set1_epi32(t + 1);
    const __m128 low = _mm_set1_ps(-HUGE_VALF);
    __m128 best = low;
    for (int quarter = 0; quarter < 64; quarter += 16) {
        const __m128 v0 = _mm_loadu_ps(a + quarter), v1 = _mm_loadu_ps(a + quarter + 4),
                     v2 = _mm_loadu_ps(a + quarter + 8), v3 = _mm_loadu_ps(a + quarter + 12);
        __m128i r0 = _mm_setzero_si128(), r1 = r0, r2 = r0, r3 = r0;
        for (int i = 0; i < 64; ++i) {
            const __m128 b = _mm_set1_ps(a[i]);
            r0 = _mm_sub_epi32(r0, _mm_castps_si128(_mm_cmplt_ps(b, v0)));
            r1 = _mm_sub_epi32(r1, _mm_castps_si128(_mm_cmplt_ps(b, v1)));
            r2 = _mm_sub_epi32(r2, _mm_castps_si128(_mm_cmplt_ps(b, v2)));
            r3 = _mm_sub_epi32(r3, _mm_castps_si128(_mm_cmplt_ps(b, v3)));
        }
        const __m128 k0 = _mm_castsi128_ps(_mm_cmpgt_epi32(most, r0)), k1 = _mm_castsi128_ps(_mm_cmpgt_epi32(most, r1)),
                     k2 = _mm_castsi128_ps(_mm_cmpgt_epi32(most, r2)), k3 = _mm_castsi128_ps(_mm_cmpgt_epi32(most, r3));
        best = _mm_max_ps(best, _mm_or_ps(_mm_and_ps(k0, v0), _mm_andnot_ps(k0, low)));
        best = _mm_max_ps(best, _mm_or_ps(_mm_and_ps(k1, v1), _mm_andnot_ps(k1, low)));
        best = _mm_max_ps(best, _mm_or_ps(_mm_and_ps(k2, v2), _mm_andnot_ps(k2, low)));
        best = _mm_max_ps(best, _mm_or_ps(_mm_and_ps(k3, v3), _mm_andnot_ps(k3, low)));
    }
    best = _mm_max_ps(best, _mm_movehl_ps(best, best));
    best = _mm_max_ss(best, _mm_shuffle_ps(best, best, 1));
    return _mm_cvtss_f32(best);
#else
    float best = -HUGE_VALF;
    for (int j = 0; j < 64; ++j) {
        int below = 0;
        for (int i = 0; i < 64; ++i) below += a[i] < a[j] ? 1 : 0;
        if (below <= t && a[j] > best) best = a[j];
    }
    return best;
#endif
}

// How many of a[0 .. len) are below x (len a multiple of eight).
BQ_COUNTS_INLINE int countBelow(const double* a, int len, double x) {
#if defined(__AVX2__)
    const __m256d v = _mm256_set1_pd(x);
    __m256i c0 = _mm256_setzero_si256(), c1 = _mm256_setzero_si256();
    for (int i = 0; i < len; i += 8) {
        c0 = _mm256_add_epi64(c0, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_loadu_pd(a + i), v, _CMP_LT_OQ)));
        c1 = _mm256_add_epi64(c1, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_loadu_pd(a + i + 4), v, _CMP_LT_OQ)));
    }
    const __m256i c = _mm256_add_epi64(c0, c1);
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
    return -static_cast<int>(_mm_cvtsi128_si64(h) + _mm_extract_epi64(h, 1));
#elif defined(__SSE2__)
    const __m128d v = _mm_set1_pd(x);
    __m128i c0 = _mm_setzero_si128(), c1 = _mm_setzero_si128();
    for (int i = 0; i < len; i += 4) {
        c0 = _mm_add_epi64(c0, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(a + i), v)));
        c1 = _mm_add_epi64(c1, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(a + i + 2), v)));
    }
    const __m128i c = _mm_add_epi64(c0, c1);
    return -static_cast<int>(_mm_cvtsi128_si64(c) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(c, c)));
#else
    int c = 0;
    for (int i = 0; i < len; ++i) c += a[i] < x ? 1 : 0;
    return c;
#endif
}

// a[0] + ... + a[len - 1] of a[0 .. size) (size a multiple of 32, len <= size
// < 128).
BQ_COUNTS_INLINE int sumFirst(const uint8_t* a, int len, int size) {
#if defined(__AVX2__)
    const __m256i n = _mm256_set1_epi8(static_cast<char>(len)), step = _mm256_set1_epi8(32), z = _mm256_setzero_si256();
    __m256i at = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                  24, 25, 26, 27, 28, 29, 30, 31),
            s = z;
    for (int i = 0; i < size; i += 32) {
        const __m256i c =
            _mm256_and_si256(_mm256_cmpgt_epi8(n, at), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)));
        s = _mm256_add_epi64(s, _mm256_sad_epu8(c, z));
        at = _mm256_add_epi8(at, step);
    }
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return static_cast<int>(_mm_cvtsi128_si64(h) + _mm_extract_epi64(h, 1));
#elif defined(__SSE2__)
    const __m128i n = _mm_set1_epi8(static_cast<char>(len)), sixteen = _mm_set1_epi8(16), z = _mm_setzero_si128();
    __m128i at = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), s = z;
    for (int i = 0; i < size; i += 16) {
        const __m128i c = _mm_and_si128(_mm_cmpgt_epi8(n, at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
        s = _mm_add_epi64(s, _mm_sad_epu8(c, z));
        at = _mm_add_epi8(at, sixteen);
    }
    return static_cast<int>(_mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
#else
    int s = 0;
    for (int i = 0; i < size; ++i) s += i < len ? a[i] : 0;
    return s;
#endif
}

// a[0] + ... + a[len - 1] of a[0 .. size) (size a multiple of eight): every
// count taken, those from len on masked out.
BQ_COUNTS_INLINE int sumFirst(const int32_t* a, int len, int size) {
#if defined(__AVX2__)
    const __m256i n = _mm256_set1_epi32(len), step = _mm256_set1_epi32(8);
    __m256i at = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), s = _mm256_setzero_si256();
    for (int i = 0; i < size; i += 8) {
        const __m256i keep = _mm256_cmpgt_epi32(n, at);
        s = _mm256_add_epi32(s, _mm256_and_si256(keep, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i))));
        at = _mm256_add_epi32(at, step);
    }
    __m128i h = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4e));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xb1));
    return _mm_cvtsi128_si32(h);
#elif defined(__SSE2__)
    const __m128i n = _mm_set1_epi32(len), four = _mm_set1_epi32(4);
    __m128i at = _mm_setr_epi32(0, 1, 2, 3), s = _mm_setzero_si128();
    for (int i = 0; i < size; i += 4) {
        s = _mm_add_epi32(s, _mm_and_si128(_mm_cmpgt_epi32(n, at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i))));
        at = _mm_add_epi32(at, four);
    }
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    return _mm_cvtsi128_si32(s);
#else
    int s = 0;
    for (int i = 0; i < size; ++i) s += i < len ? a[i] : 0;
    return s;
#endif
}

#if defined(__AVX2__) && !defined(__AVX512F__)
// The four integers as doubles, exactly (each below 2^52 in magnitude, 0 or
// more): the bits of 2^52 + m less 2^52.
BQ_COUNTS_INLINE Vd exactDoubles(int64_t a, int64_t b, int64_t c, int64_t d) {
    const __m256i m = _mm256_setr_epi64x(a, b, c, d);
    const __m256i two52 = _mm256_set1_epi64x(0x4330000000000000);
    return Vd{_mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(m, two52)), _mm256_castsi256_pd(two52))};
}
#endif

}  // namespace
}  // namespace bq::simd
