// The vector lanes of lanes.h: AVX2 with FMA, selected at run time.
#include "ta/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace bq::ta::lanes {

#if defined(__x86_64__)

bool available() {
    static const bool ok = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return ok;
}

namespace {
bool narrowOnly = false;

// Lanes whose state falls below this size are given back to the sequential
// code: there the split products and the fused ones could differ.
constexpr double kTiny = 0x1p-900;
}  // namespace

void keepNarrow(bool narrow) { narrowOnly = narrow; }

// Processors with AVX-512 take 512-bit lanes.
bool wide() {
    static const bool ok = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    }();
    return ok && !narrowOnly;
}

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx2,fma")

namespace avx512 {
namespace {

#define BQ_LANE_INLINE static inline __attribute__((always_inline))

using V = __m512d;
constexpr int kWidth = 8;

BQ_LANE_INLINE V splat(double v) { return _mm512_set1_pd(v); }
BQ_LANE_INLINE V fmsub(V a, V b, V c) { return _mm512_fmsub_pd(a, b, c); }
BQ_LANE_INLINE V vsqrt(V a) { return _mm512_maskz_sqrt_pd(0xff, a); }
BQ_LANE_INLINE V zeroWhereNotPositive(V test, V v) {
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(test, _mm512_setzero_pd(), _CMP_LE_OQ), v, _mm512_setzero_pd());
}
BQ_LANE_INLINE V vload(const double* p) { return _mm512_loadu_pd(p); }
BQ_LANE_INLINE void vstore(double* p, V v) { _mm512_storeu_pd(p, v); }
BQ_LANE_INLINE void storeUnskipped(double* p, const int64_t* skip, V v) {
    const __mmask8 keep = _mm512_cmpeq_epi64_mask(_mm512_loadu_si512(skip), _mm512_setzero_si512());
    _mm512_mask_storeu_pd(p, keep, v);
}
BQ_LANE_INLINE V zeroWhereZero(V test, V v) {
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(test, _mm512_setzero_pd(), _CMP_EQ_OQ), v, _mm512_setzero_pd());
}
BQ_LANE_INLINE unsigned tinyBits(V x) {
    const V a = _mm512_abs_pd(x);
    return _mm512_cmp_pd_mask(a, splat(kTiny), _CMP_LT_OQ) & _mm512_cmp_pd_mask(a, _mm512_setzero_pd(), _CMP_GT_OQ);
}

#include "ta/lanes_ops.inc"

}  // namespace

int64_t recurrenceWide(RecurrenceJob& job) {
    switch (job.kind) {
    case Recurrence::kEma: return recurrence<EmaKind>(job);
    case Recurrence::kRsi: return recurrence<RsiKind>(job);
    case Recurrence::kAtr: return recurrence<AtrKind>(job);
    }
    return job.begin;
}

// The window sums of a block as running sums of the differences
// x[i] - x[i - n], eight bars at a time (prefix sums in each vector, the
// last sum carried); 64-bit arithmetic, exact for closes below 2^26.
bool sumsWide(const int64_t* close, int64_t at, int count, int n, int64_t& s1, int64_t& s2, BandsBlock& b,
              bool& plain) {
    const __m512i limit = _mm512_set1_epi64(int64_t{1} << 26), zero = _mm512_setzero_si512();
    const __m512i last = _mm512_set1_epi64(7), nv = _mm512_set1_epi64(n);
    __m512i c1 = _mm512_set1_epi64(s1), c2 = _mm512_set1_epi64(s2);
    plain = true;
    const int whole = count & ~7;
    for (int i = 0; i < whole; i += 8) {
        const __m512i x = _mm512_loadu_si512(close + at + i), old = _mm512_loadu_si512(close + at + i - n);
        if (_mm512_cmpge_epi64_mask(x, limit) | _mm512_cmple_epi64_mask(x, _mm512_sub_epi64(zero, limit))) return false;
        __m512i d1 = _mm512_sub_epi64(x, old);
        __m512i d2 = _mm512_sub_epi64(_mm512_mullo_epi64(x, x), _mm512_mullo_epi64(old, old));
        d1 = _mm512_add_epi64(d1, _mm512_maskz_alignr_epi64(0xff, d1, zero, 7));
        d2 = _mm512_add_epi64(d2, _mm512_maskz_alignr_epi64(0xff, d2, zero, 7));
        d1 = _mm512_add_epi64(d1, _mm512_maskz_alignr_epi64(0xff, d1, zero, 6));
        d2 = _mm512_add_epi64(d2, _mm512_maskz_alignr_epi64(0xff, d2, zero, 6));
        d1 = _mm512_add_epi64(d1, _mm512_maskz_alignr_epi64(0xff, d1, zero, 4));
        d2 = _mm512_add_epi64(d2, _mm512_maskz_alignr_epi64(0xff, d2, zero, 4));
        const __m512i w1 = _mm512_add_epi64(d1, c1), w2 = _mm512_add_epi64(d2, c2);
        c1 = _mm512_maskz_permutexvar_epi64(0xff, last, w1);
        c2 = _mm512_maskz_permutexvar_epi64(0xff, last, w2);
        // n s2 - s1^2 modulo 2^64 is the exact value where an estimate in
        // doubles (off by under 2^21) puts it below 2^52.
        const __m512i dm = _mm512_sub_epi64(_mm512_mullo_epi64(nv, w2), _mm512_mullo_epi64(w1, w1));
        const __m512d f1 = _mm512_cvtepi64_pd(w1);
        const __m512d est = _mm512_sub_pd(_mm512_mul_pd(_mm512_cvtepi64_pd(nv), _mm512_cvtepi64_pd(w2)),
                                          _mm512_mul_pd(f1, f1));
        const __mmask8 exact = _mm512_cmp_pd_mask(est, _mm512_set1_pd(0x1p52), _CMP_LT_OQ) &
                               _mm512_cmpge_epi64_mask(dm, zero) &
                               _mm512_cmplt_epi64_mask(dm, _mm512_set1_epi64(int64_t{1} << 53));
        _mm512_storeu_pd(b.dh + i, _mm512_cvtepi64_pd(dm));
        _mm512_storeu_pd(b.dl + i, _mm512_setzero_pd());
        _mm512_storeu_pd(b.sh + i, f1);
        _mm512_storeu_pd(b.sl + i, _mm512_setzero_pd());
        _mm512_storeu_pd(b.s1 + i, f1);
        _mm512_storeu_si512(b.skip + i, zero);
        if (exact != 0xff) {
            plain = false;
            alignas(64) int64_t v1[8], v2[8];
            _mm512_store_si512(v1, w1);
            _mm512_store_si512(v2, w2);
            for (int k = 0; k < 8; ++k)
                if (!(exact & (1u << k))) {
                    const DD dd = ddOf(static_cast<i128>(v2[k]) * n - static_cast<i128>(v1[k]) * v1[k]);
                    b.dh[i + k] = dd.hi;
                    b.dl[i + k] = dd.lo;
                }
        }
    }
    for (int i = whole; i < count; ++i)
        if (close[at + i] >= (int64_t{1} << 26) || close[at + i] <= -(int64_t{1} << 26)) return false;
    alignas(64) int64_t carried[2][8];
    _mm512_store_si512(carried[0], c1);
    _mm512_store_si512(carried[1], c2);
    s1 = carried[0][0];
    s2 = carried[1][0];
    for (int i = whole; i < count; ++i) {
        const int64_t x = close[at + i], old = close[at + i - n];
        s1 += x - old;
        s2 += x * x - old * old;
        const DD dd = ddOf(static_cast<i128>(s2) * n - static_cast<i128>(s1) * s1);
        b.dh[i] = dd.hi;
        b.dl[i] = dd.lo;
        b.sh[i] = b.s1[i] = static_cast<double>(s1);
        b.sl[i] = 0.0;
        b.skip[i] = 0;
        if (dd.lo != 0.0) plain = false;
    }
    return true;
}

void bandsWide(const BandsJob& job, const BandsBlock& b, int64_t at, int from, int count, bool plain) {
    if (plain) bands<true>(job, b, at, from, count);
    else bands<false>(job, b, at, from, count);
}

}  // namespace avx512

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace {

#define BQ_LANE_INLINE static inline __attribute__((always_inline))

using V = __m256d;
constexpr int kWidth = 4;

BQ_LANE_INLINE V splat(double v) { return _mm256_set1_pd(v); }
BQ_LANE_INLINE V fmsub(V a, V b, V c) { return _mm256_fmsub_pd(a, b, c); }
BQ_LANE_INLINE V vsqrt(V a) { return _mm256_sqrt_pd(a); }
BQ_LANE_INLINE V zeroWhereNotPositive(V test, V v) {
    return _mm256_blendv_pd(v, _mm256_setzero_pd(), _mm256_cmp_pd(test, _mm256_setzero_pd(), _CMP_LE_OQ));
}
BQ_LANE_INLINE V vload(const double* p) { return _mm256_loadu_pd(p); }
BQ_LANE_INLINE void vstore(double* p, V v) { _mm256_storeu_pd(p, v); }
BQ_LANE_INLINE void storeUnskipped(double* p, const int64_t* skip, V v) {
    const __m256i keep =
        _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(skip)), _mm256_setzero_si256());
    _mm256_maskstore_pd(p, keep, v);
}
BQ_LANE_INLINE V zeroWhereZero(V test, V v) {
    return _mm256_blendv_pd(v, _mm256_setzero_pd(), _mm256_cmp_pd(test, _mm256_setzero_pd(), _CMP_EQ_OQ));
}
BQ_LANE_INLINE unsigned tinyBits(V x) {
    const V a = _mm256_andnot_pd(splat(-0.0), x);
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_and_pd(
        _mm256_cmp_pd(a, splat(kTiny), _CMP_LT_OQ), _mm256_cmp_pd(a, _mm256_setzero_pd(), _CMP_GT_OQ))));
}

#include "ta/lanes_ops.inc"

}  // namespace

int64_t runRecurrence(RecurrenceJob& job) {
    if (wide()) return avx512::recurrenceWide(job);
    switch (job.kind) {
    case Recurrence::kEma: return recurrence<EmaKind>(job);
    case Recurrence::kRsi: return recurrence<RsiKind>(job);
    case Recurrence::kAtr: return recurrence<AtrKind>(job);
    }
    return job.begin;
}

void runBands(const BandsJob& job, const BandsBlock& b, int64_t at, int count) {
    if (wide()) return avx512::bandsWide(job, b, at, 0, count, false);
    bands<false>(job, b, at, 0, count);
}

bool windowSums(const int64_t* close, int64_t at, int count, int n, int64_t& s1, int64_t& s2, BandsBlock& b,
                bool& plain) {
    return wide() && avx512::sumsWide(close, at, count, n, s1, s2, b, plain);
}

void runPlainBands(const BandsJob& job, const BandsBlock& b, int64_t at, int from, int count) {
    if (wide()) return avx512::bandsWide(job, b, at, from, count, true);
    bands<true>(job, b, at, from, count);
}

#pragma GCC pop_options

#else

bool available() { return false; }
void keepNarrow(bool) {}
int64_t runRecurrence(RecurrenceJob& job) { return job.begin; }
void runBands(const BandsJob&, const BandsBlock&, int64_t, int) {}
void runPlainBands(const BandsJob&, const BandsBlock&, int64_t, int, int) {}
bool windowSums(const int64_t*, int64_t, int, int, int64_t&, int64_t&, BandsBlock&, bool&) { return false; }

#endif

}  // namespace bq::ta::lanes
