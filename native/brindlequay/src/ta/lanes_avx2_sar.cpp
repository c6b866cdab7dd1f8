// SAR's stop in lanes on the avx2 path (two vectors of four lanes, a lane a
// stretch of the series); compiled for AVX2 with FMA, as every lanes_avx2
// source.
#include "ta/lanes_paths.h"

#include "ta/common.h"

#if defined(__x86_64__)
#include "simd/vec.h"

#include <immintrin.h>


namespace bq::ta::lanes::avx2 {
#include "ta/lanes_unit.inc"

namespace {

#define BQ_SAR_INLINE inline __attribute__((always_inline))

using simd::Md;
using simd::select;

// Lanes of a where m is set, else of b.
BQ_SAR_INLINE VD pick(Md m, VD a, VD b) { return {select(m, a.hi, b.hi), select(m, a.lo, b.lo)}; }
// b where m is clear, else +0 (or the lanes of b outside m).
BQ_SAR_INLINE V andNot(Md m, V b) { return {_mm256_andnot_pd(m.m, b.v)}; }
BQ_SAR_INLINE Md andNot(Md m, Md b) { return {_mm256_andnot_pd(m.m, b.m)}; }
// Nonzero and below 2^-700: a product with such a factor could lose its
// error's last bits below the smallest doubles, where split and fused differ.
BQ_SAR_INLINE Md tiny(V x) {
    const V a = simd::abs(x);
    return (a < set1(0x1p-700)) & (a > set1(0.0));
}

struct Lanes {
    VD sar, ep;
    V af;
    Md isLong, bad;
};

constexpr int kVectors = SarJob::kLanes / kWidth;

// Four lanes' bars at four steps from the series, as doubles transposed: a
// lane a column of each row. The conversion adds 2^52 + 2^51 to the integer
// and takes that double's distance from 2^52 + 2^51, exact for values from
// -2^51 up to 2^51; any and all of the sums' top twelve bits, folded into
// the two accumulators, say whether every value was inside.
BQ_SAR_INLINE void barsIn(const int64_t* const* src, int64_t t, double* dst, __m256i& any, __m256i& all) {
    const __m256i magic = _mm256_set1_epi64x(0x4338000000000000);
    const __m256d shift = _mm256_set1_pd(0x1.8p52);
    __m256d r[4];
    for (int k = 0; k < 4; ++k) {
        const __m256i m =
            _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[k] + t)), magic);
        any = _mm256_or_si256(any, m);
        all = _mm256_and_si256(all, m);
        r[k] = _mm256_sub_pd(_mm256_castsi256_pd(m), shift);
    }
    const __m256d a0 = _mm256_unpacklo_pd(r[0], r[1]), a1 = _mm256_unpackhi_pd(r[0], r[1]);
    const __m256d a2 = _mm256_unpacklo_pd(r[2], r[3]), a3 = _mm256_unpackhi_pd(r[2], r[3]);
    constexpr int K = SarJob::kLanes;
    _mm256_store_pd(dst, _mm256_permute2f128_pd(a0, a2, 0x20));
    _mm256_store_pd(dst + K, _mm256_permute2f128_pd(a1, a3, 0x20));
    _mm256_store_pd(dst + 2 * K, _mm256_permute2f128_pd(a0, a2, 0x31));
    _mm256_store_pd(dst + 3 * K, _mm256_permute2f128_pd(a1, a3, 0x31));
}
// Four rows of four lanes' outputs (a lane a column) to the lanes' places in
// the series, four steps each.
BQ_SAR_INLINE void outsTo(const double* src, double* const* dst, int64_t t) {
    constexpr int K = SarJob::kLanes;
    const __m256d r0 = _mm256_load_pd(src), r1 = _mm256_load_pd(src + K);
    const __m256d r2 = _mm256_load_pd(src + 2 * K), r3 = _mm256_load_pd(src + 3 * K);
    const __m256d a0 = _mm256_unpacklo_pd(r0, r1), a1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d a2 = _mm256_unpacklo_pd(r2, r3), a3 = _mm256_unpackhi_pd(r2, r3);
    _mm256_storeu_pd(dst[0] + t, _mm256_permute2f128_pd(a0, a2, 0x20));
    _mm256_storeu_pd(dst[1] + t, _mm256_permute2f128_pd(a1, a3, 0x20));
    _mm256_storeu_pd(dst[2] + t, _mm256_permute2f128_pd(a0, a2, 0x31));
    _mm256_storeu_pd(dst[3] + t, _mm256_permute2f128_pd(a1, a3, 0x31));
}

// Steps taken between transpositions: a chunk's bars and outputs stay in the
// first-level cache.
constexpr int64_t kChunk = 32;

}  // namespace

// Every lane runs SarCore::push of overlap_functions.cpp on its bars, the
// branches taken as selections of both sides' values.
void sar(SarJob& job) {
    constexpr int K = SarJob::kLanes;
    constexpr int64_t kLimit = int64_t{1} << 52;
    const int64_t steps = job.steps;
    // A chunk's bars transposed (step t of lane j at hb[t K + j], the step
    // before the chunk's first at t = -1) and its outputs. (Plain arrays, not
    // a library container here: this file's build of a shared template could
    // stand in for the baseline one at link time.)
    alignas(64) double hs[(kChunk + 1) * K], ls[(kChunk + 1) * K], out[kChunk * K];
    double *const hb = hs + K, *const lb = ls + K;
    const int64_t* high[K];
    const int64_t* low[K];
    double* dst[K];
    for (int j = 0; j < K; ++j) {
        high[j] = job.high + job.begin[j];
        low[j] = job.low + job.begin[j];
        dst[j] = job.out + job.begin[j];
        job.bad[j] = false;
    }
    alignas(64) double tmp[8][K];
    const auto laneState = [&](const SarJob::State* st, Lanes* g) {
        for (int j = 0; j < K; ++j) {
            tmp[0][j] = st[j].sarHi;
            tmp[1][j] = st[j].sarLo;
            tmp[2][j] = st[j].epHi;
            tmp[3][j] = st[j].epLo;
            tmp[4][j] = st[j].af;
            tmp[5][j] = static_cast<double>(st[j].ph);
            tmp[6][j] = static_cast<double>(st[j].pl);
            tmp[7][j] = st[j].isLong ? 1.0 : 0.0;
            // The bars before a lane's first within the lanes' range too.
            for (const int64_t x : {st[j].ph, st[j].pl})
                if (x >= kLimit || x <= -kLimit) job.bad[j] = true;
        }
        for (int v = 0; v < kVectors; ++v) {
            const int o = v * kWidth;
            g[v].sar = VD{load(tmp[0] + o), load(tmp[1] + o)};
            g[v].ep = VD{load(tmp[2] + o), load(tmp[3] + o)};
            g[v].af = load(tmp[4] + o);
            store(hs + o, load(tmp[5] + o));
            store(ls + o, load(tmp[6] + o));
            g[v].isLong = load(tmp[7] + o) == set1(1.0);
            g[v].bad = set1(1.0) == set1(0.0);
        }
    };
    // The state before step t of the chunk (t from 0 to the chunk's length).
    const auto stateOf = [&](const Lanes* g, int64_t t, SarJob::State* st) {
        alignas(64) double bad[K];
        for (int v = 0; v < kVectors; ++v) {
            const int o = v * kWidth;
            store(tmp[0] + o, g[v].sar.hi);
            store(tmp[1] + o, g[v].sar.lo);
            store(tmp[2] + o, g[v].ep.hi);
            store(tmp[3] + o, g[v].ep.lo);
            store(tmp[4] + o, g[v].af);
            store(tmp[5] + o, load(hb + (t - 1) * K + o));
            store(tmp[6] + o, load(lb + (t - 1) * K + o));
            store(tmp[7] + o, select(g[v].isLong, set1(1.0), set1(0.0)));
            store(bad + o, select(g[v].bad, set1(1.0), set1(0.0)));
        }
        for (int j = 0; j < K; ++j) {
            st[j] = SarJob::State{tmp[0][j], tmp[1][j], tmp[2][j], tmp[3][j], tmp[4][j],
                                  static_cast<int64_t>(tmp[5][j]), static_cast<int64_t>(tmp[6][j]), tmp[7][j] != 0.0};
            if (bad[j] != 0.0) job.bad[j] = true;
        }
    };
    Lanes g[kVectors];
    laneState(job.start, g);
    const V zero = set1(0.0), scale = set1(job.scale);
    const V initLong = set1(job.initLong), stepLong = set1(job.stepLong), maxLong = set1(job.maxLong);
    const V initShort = set1(job.initShort), stepShort = set1(job.stepShort), maxShort = set1(job.maxShort);
    for (int64_t t0 = 0; t0 < steps; t0 += kChunk) {
        const int64_t len = steps - t0 < kChunk ? steps - t0 : kChunk;
        // The chunk's bars: four steps at a time while they fit as above,
        // else one by one by the scalar conversion; a lane with a bar of
        // 2^52 ticks or more is given back.
        __m256i any = _mm256_setzero_si256(), all = _mm256_set1_epi64x(-1);
        const int64_t whole = len & ~int64_t{3};
        for (int v = 0; v < kVectors; ++v)
            for (int64_t t = 0; t < whole; t += 4) {
                barsIn(high + v * kWidth, t0 + t, hb + t * K + v * kWidth, any, all);
                barsIn(low + v * kWidth, t0 + t, lb + t * K + v * kWidth, any, all);
            }
        const __m256i top = _mm256_set1_epi64x(static_cast<int64_t>(0xfff0000000000000)),
                      want = _mm256_set1_epi64x(0x4330000000000000);
        const __m256i off = _mm256_or_si256(_mm256_xor_si256(_mm256_and_si256(any, top), want),
                                            _mm256_xor_si256(_mm256_and_si256(all, top), want));
        const int64_t from = _mm256_testz_si256(off, off) ? whole : 0;
        for (int j = 0; j < K; ++j)
            for (int64_t t = from; t < len; ++t) {
                const int64_t h = high[j][t0 + t], l = low[j][t0 + t];
                if (h >= kLimit || h <= -kLimit || l >= kLimit || l <= -kLimit) job.bad[j] = true;
                hb[t * K + j] = static_cast<double>(h);
                lb[t * K + j] = static_cast<double>(l);
            }
        for (int64_t t = 0; t < len; ++t) {
            if (t0 + t == job.warm) stateOf(g, t, job.meet);
            for (int v = 0; v < kVectors; ++v) {
                Lanes& s = g[v];
                const int64_t at = t * K + v * kWidth;
                const V h = load(hb + at), l = load(lb + at), ph = load(hb + at - K), pl = load(lb + at - K);
                // The comparisons and extremes of exact.h (a < b on the high
                // parts, then the low parts). The bars are whole numbers, low
                // parts +0: an extreme of two of them is the larger or smaller
                // double, and one of a bar and a double-double compares the
                // high parts, then the low part with +0, and keeps +0 or that
                // low part.
                const V mx = simd::max(ph, h), mn = simd::min(pl, l);
                // Long: a low at or below the stop reverses, else a higher high
                // moves the extreme; short the other way.
                const Md revL = s.isLong & ((l < s.sar.hi) | ((l == s.sar.hi) & (zero <= s.sar.lo)));
                const Md extL = andNot(revL, s.isLong) & ((s.ep.hi < h) | ((s.ep.hi == h) & (s.ep.lo < zero)));
                const Md revS = andNot(s.isLong, (h > s.sar.hi) | ((h == s.sar.hi) & (s.sar.lo <= zero)));
                const Md extS = andNot(s.isLong | revS, (l < s.ep.hi) | ((l == s.ep.hi) & (zero < s.ep.lo)));
                const Md upL = (s.ep.hi < mx) | ((s.ep.hi == mx) & (s.ep.lo < zero));
                const Md downS = (mn < s.ep.hi) | ((mn == s.ep.hi) & (zero < s.ep.lo));
                const VD stopL{select(upL, mx, s.ep.hi), andNot(upL, s.ep.lo)};
                const VD stopS{select(downS, mn, s.ep.hi), andNot(downS, s.ep.lo)};
                s.sar = pick(revL, stopL, pick(revS, stopS, s.sar));
                const Md toLow = revL | extS, toHigh = revS | extL;
                s.ep = VD{select(toLow, l, select(toHigh, h, s.ep.hi)), andNot(toLow | toHigh, s.ep.lo)};
                const V upLong = s.af + stepLong, upShort = s.af + stepShort;
                const V movedL = select(maxLong < upLong, maxLong, upLong);
                const V movedS = select(maxShort < upShort, maxShort, upShort);
                s.af = select(revL, initShort, select(revS, initLong, select(extL, movedL, select(extS, movedS, s.af))));
                s.isLong = andNot(revL, s.isLong) | revS;
                // This bar's stop, as a price, and the next bar's, never inside
                // this bar's or the last bar's range.
                s.bad = s.bad | tiny(s.sar.hi);
                store(out + at, divRound(s.sar, scale));
                const VD gap = add(s.ep, neg(s.sar));
                s.bad = s.bad | tiny(gap.hi);
                const VD next = add(s.sar, mul(gap, s.af));
                const Md clampL = s.isLong & ((mn < next.hi) | ((mn == next.hi) & (zero < next.lo)));
                const Md clampS = andNot(s.isLong, (next.hi < mx) | ((next.hi == mx) & (next.lo < zero)));
                s.sar = VD{select(clampL, mn, select(clampS, mx, next.hi)), andNot(clampL | clampS, next.lo)};
            }
        }
        // The outputs from the warm-up's end on, four steps at a time where
        // the chunk allows.
        for (int64_t t = 0; t < len; ++t) {
            const int64_t at = t0 + t;
            if (at < job.warm) continue;
            if ((t & 3) == 0 && t + 4 <= len) {
                for (int v = 0; v < kVectors; ++v) outsTo(out + t * K + v * kWidth, dst + v * kWidth, at);
                t += 3;
                continue;
            }
            for (int j = 0; j < K; ++j) dst[j][at] = out[t * K + j];
        }
        // The chunk's last bars are the next one's bars before its first.
        for (int v = 0; v < kVectors; ++v) {
            store(hs + v * kWidth, load(hb + (len - 1) * K + v * kWidth));
            store(ls + v * kWidth, load(lb + (len - 1) * K + v * kWidth));
        }
    }
    stateOf(g, 0, job.end);
}

}  // namespace bq::ta::lanes::avx2

#endif
