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
}  // namespace

void keepNarrow(bool narrow) { narrowOnly = narrow; }

// Processors with AVX-512 take eight lanes in the division-bound bands.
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

#include "ta/lanes_ops.inc"

}  // namespace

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

#include "ta/lanes_ops.inc"

// Lanes whose state is below this size are given back to the sequential
// code: there the split products and the fused ones could differ.
constexpr double kTiny = 0x1p-900;

BQ_LANE_INLINE V tinyMask(V x) {
    const V a = _mm256_andnot_pd(splat(-0.0), x);
    return _mm256_and_pd(_mm256_cmp_pd(a, splat(kTiny), _CMP_LT_OQ),
                         _mm256_cmp_pd(a, _mm256_setzero_pd(), _CMP_GT_OQ));
}

BQ_LANE_INLINE void storeLanes(V v, double* const* at) {
    const __m128d lo = _mm256_castpd256_pd128(v), hi = _mm256_extractf128_pd(v, 1);
    _mm_storel_pd(at[0], lo);
    _mm_storeh_pd(at[1], lo);
    _mm_storel_pd(at[2], hi);
    _mm_storeh_pd(at[3], hi);
}

i128 trueRange(const RecurrenceJob& j, int64_t i) {
    const i128 h = j.high[i], l = j.low[i], c = j.close[i - 1];
    i128 tr = h - l;
    const i128 a = h > c ? h - c : c - h, b = l > c ? l - c : c - l;
    if (a > tr) tr = a;
    if (b > tr) tr = b;
    return tr;
}

// The int64 ticks of four consecutive bars from i, as exact doubles while
// every one lies within +-2^50 (so that their differences are exact too);
// false otherwise.
BQ_LANE_INLINE bool load4(const int64_t* col, int64_t i, V& out) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + i));
    const __m256i shifted = _mm256_add_epi64(v, _mm256_set1_epi64x(int64_t{1} << 50));
    const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi64(shifted, _mm256_set1_epi64x((int64_t{1} << 51) - 1)),
                                            _mm256_cmpgt_epi64(_mm256_setzero_si256(), shifted));
    // v + 1.5 * 2^52, read as a double, is exact in this range.
    out = _mm256_castsi256_pd(_mm256_add_epi64(v, _mm256_set1_epi64x(0x4338000000000000))) - splat(0x1.8p52);
    return _mm256_testz_si256(outside, outside);
}

// The exponential average of the closes, rounded to a price.
// kVectors: lane vectors in flight, as measured best for each.
struct EmaKind {
    static constexpr int kChains = 1, kVectors = 3;
    static void input(const RecurrenceJob& j, int64_t i, DD* x) { x[0] = ddOf(j.close[i]); }
    static bool inputs(const RecurrenceJob& j, int64_t i, V* x) { return load4(j.close, i, x[0]); }
    static DD guess(const RecurrenceJob& j, int64_t i, int) { return DD(static_cast<double>(j.close[i])); }
    static V output(const VD* y, V scale) { return divRound(y[0], scale); }
};

// Wilder's averages of the gains and the losses; the index of their ratio.
struct RsiKind {
    static constexpr int kChains = 2, kVectors = 3;
    static void input(const RecurrenceJob& j, int64_t i, DD* x) {
        const i128 d = static_cast<i128>(j.close[i]) - j.close[i - 1];
        x[0] = ddOf(d > 0 ? d : i128{0});
        x[1] = ddOf(d < 0 ? -d : i128{0});
    }
    static bool inputs(const RecurrenceJob& j, int64_t i, V* x) {
        V c, prev;
        if (!load4(j.close, i, c) || !load4(j.close, i - 1, prev)) return false;
        const V d = c - prev, zero = _mm256_setzero_pd();
        x[0] = _mm256_max_pd(d, zero);  // +0 for no change, as the integer path
        x[1] = _mm256_max_pd(-d, zero);
        return true;
    }
    static DD guess(const RecurrenceJob& j, int64_t i, int chain) {
        DD x[2];
        input(j, i, x);
        return x[chain];
    }
    static V output(const VD* y, V) {
        const VD total = add(y[0], y[1]);
        const V idle = _mm256_cmp_pd(total.hi, _mm256_setzero_pd(), _CMP_EQ_OQ);
        const V r = divRound(mul(y[0], splat(100.0)), total);
        return _mm256_blendv_pd(r, _mm256_setzero_pd(), idle);
    }
};

// Wilder's average of the true range, rounded to a price.
struct AtrKind {
    static constexpr int kChains = 1, kVectors = 2;
    static void input(const RecurrenceJob& j, int64_t i, DD* x) { x[0] = ddOf(trueRange(j, i)); }
    static bool inputs(const RecurrenceJob& j, int64_t i, V* x) {
        V h, l, c;
        if (!load4(j.high, i, h) || !load4(j.low, i, l) || !load4(j.close, i - 1, c)) return false;
        const V sign = splat(-0.0);
        x[0] = _mm256_max_pd(_mm256_max_pd(h - l, _mm256_andnot_pd(sign, h - c)), _mm256_andnot_pd(sign, l - c));
        return true;
    }
    static DD guess(const RecurrenceJob& j, int64_t i, int) { return ddOf(trueRange(j, i)); }
    static V output(const VD* y, V scale) { return divRound(y[0], scale); }
};

bool sameBits(DD a, DD b) {
    return std::memcmp(&a.hi, &b.hi, sizeof(double)) == 0 && std::memcmp(&a.lo, &b.lo, sizeof(double)) == 0;
}

template <class Kind> int64_t recurrence(RecurrenceJob& job) {
    constexpr int kVectors = Kind::kVectors, kLanes = 4 * kVectors, kChains = Kind::kChains;
    const int64_t steps = job.end - job.begin;
    const double keep = job.keep.hi;
    if (!(keep > 0.0 && keep < 1.0) || job.begin < 1) return job.begin;
    // Bars for a guess to fade below the last bit of a double-double (2^-121).
    const double fade = std::ceil(84.0 / -std::log(keep)) + 64.0;
    if (!(fade * 17.0 < static_cast<double>(steps))) return job.begin;
    const auto warm = static_cast<int64_t>(fade);
    const int64_t chunk = (steps - warm) / kLanes, total = warm + chunk;

    // Lane j computes bars begin + j * chunk + t for t in [0, total): lane 0
    // from the exact state, the others from a guess, exact after warm steps.
    int64_t base[kLanes];
    alignas(32) double yh[kChains][kLanes], yl[kChains][kLanes];
    for (int j = 0; j < kLanes; ++j) {
        base[j] = job.begin + j * chunk;
        for (int c = 0; c < kChains; ++c) {
            const DD s = j == 0 ? job.state[c] : Kind::guess(job, base[j], c);
            yh[c][j] = s.hi;
            yl[c][j] = s.lo;
        }
    }
    VD y[kChains][kVectors];
    for (int c = 0; c < kChains; ++c)
        for (int v = 0; v < kVectors; ++v) y[c][v] = {_mm256_load_pd(&yh[c][4 * v]), _mm256_load_pd(&yl[c][4 * v])};
    const VD keepV{splat(job.keep.hi), splat(job.keep.lo)};
    const V scale = splat(job.scale);
    V tiny[kVectors];
    for (int v = 0; v < kVectors; ++v) tiny[v] = _mm256_setzero_pd();
    DD snapshot[kChains][kLanes];

    const VD coef{splat(job.coef.hi), splat(job.coef.lo)};
    // The inputs of a block of steps, by step, chain and lane; four steps of
    // four lanes at a time, read along the bars and transposed.
    constexpr int kBlock = 64;
    alignas(32) double xh[kBlock][kChains][kLanes], xl[kBlock][kChains][kLanes];
    const auto scalarInput = [&](int t, int j, int64_t bar) {
        DD s[kChains];
        Kind::input(job, bar, s);
        for (int c = 0; c < kChains; ++c) {
            xh[t][c][j] = s[c].hi;
            xl[t][c][j] = s[c].lo;
        }
    };
    for (int64_t t0 = 0; t0 < total; t0 += kBlock) {
        const int nb = static_cast<int>(std::min<int64_t>(kBlock, total - t0));
        for (int v = 0; v < kVectors; ++v) {
            int t = 0;
            for (; t + 4 <= nb; t += 4) {
                V rows[4][kChains];
                bool fast = true;
                for (int k = 0; k < 4 && fast; ++k) fast = Kind::inputs(job, base[4 * v + k] + t0 + t, rows[k]);
                if (!fast) {
                    for (int k = 0; k < 4; ++k)
                        for (int u = 0; u < 4; ++u) scalarInput(t + u, 4 * v + k, base[4 * v + k] + t0 + t + u);
                    continue;
                }
                for (int c = 0; c < kChains; ++c) {
                    const V a0 = _mm256_unpacklo_pd(rows[0][c], rows[1][c]);
                    const V a1 = _mm256_unpackhi_pd(rows[0][c], rows[1][c]);
                    const V a2 = _mm256_unpacklo_pd(rows[2][c], rows[3][c]);
                    const V a3 = _mm256_unpackhi_pd(rows[2][c], rows[3][c]);
                    _mm256_store_pd(&xh[t][c][4 * v], _mm256_permute2f128_pd(a0, a2, 0x20));
                    _mm256_store_pd(&xh[t + 1][c][4 * v], _mm256_permute2f128_pd(a1, a3, 0x20));
                    _mm256_store_pd(&xh[t + 2][c][4 * v], _mm256_permute2f128_pd(a0, a2, 0x31));
                    _mm256_store_pd(&xh[t + 3][c][4 * v], _mm256_permute2f128_pd(a1, a3, 0x31));
                    for (int u = 0; u < 4; ++u) _mm256_store_pd(&xl[t + u][c][4 * v], _mm256_setzero_pd());
                }
            }
            for (; t < nb; ++t)
                for (int k = 0; k < 4; ++k) scalarInput(t, 4 * v + k, base[4 * v + k] + t0 + t);
        }
        for (int t = 0; t < nb; ++t) {
            for (int v = 0; v < kVectors; ++v) {
                for (int c = 0; c < kChains; ++c) {
                    const VD x{_mm256_load_pd(&xh[t][c][4 * v]), _mm256_load_pd(&xl[t][c][4 * v])};
                    y[c][v] = add(mul(y[c][v], keepV), mul(x, coef));
                    tiny[v] = _mm256_or_pd(tiny[v], tinyMask(y[c][v].hi));
                }
                double* at[4];
                for (int k = 0; k < 4; ++k) at[k] = job.out + base[4 * v + k] + t0 + t;
                VD lane[kChains];
                for (int c = 0; c < kChains; ++c) lane[c] = y[c][v];
                storeLanes(Kind::output(lane, scale), at);
            }
            if (t0 + t == warm - 1)
                for (int c = 0; c < kChains; ++c)
                    for (int v = 0; v < kVectors; ++v) {
                        _mm256_store_pd(&yh[c][4 * v], y[c][v].hi);
                        _mm256_store_pd(&yl[c][4 * v], y[c][v].lo);
                        for (int k = 0; k < 4; ++k) snapshot[c][4 * v + k] = DD(yh[c][4 * v + k], yl[c][4 * v + k]);
                    }
        }
    }
    for (int c = 0; c < kChains; ++c)
        for (int v = 0; v < kVectors; ++v) {
            _mm256_store_pd(&yh[c][4 * v], y[c][v].hi);
            _mm256_store_pd(&yl[c][4 * v], y[c][v].lo);
        }
    int tinyLanes = 0;
    for (int v = 0; v < kVectors; ++v) tinyLanes |= _mm256_movemask_pd(tiny[v]) << (4 * v);

    // Lanes are accepted in order while each one met its predecessor.
    int valid = 0;
    for (int j = 0; j < kLanes; ++j) {
        if (tinyLanes & (1 << j)) break;
        bool met = true;
        for (int c = 0; c < kChains && j > 0; ++c)
            met = met && sameBits(snapshot[c][j], DD(yh[c][j - 1], yl[c][j - 1]));
        if (!met) break;
        valid = j + 1;
    }
    if (valid == 0) return job.begin;
    for (int c = 0; c < kChains; ++c) job.state[c] = DD(yh[c][valid - 1], yl[c][valid - 1]);
    return base[valid - 1] + total;
}

}  // namespace

int64_t runRecurrence(RecurrenceJob& job) {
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
