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
        return __builtin_cpu_supports("avx512f");
    }();
    return ok && !narrowOnly;
}

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")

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

#endif

}  // namespace bq::ta::lanes
