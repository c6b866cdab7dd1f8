// SAR's stop in lanes on the avx2 path (two vectors of four lanes, a lane a
// stretch of the series); compiled for AVX2 with FMA, as every lanes_avx2
// source.
#include "ta/lanes_paths.h"

#include "ta/common.h"

#if defined(__x86_64__)
#include "simd/vec.h"


namespace bq::ta::lanes::avx2 {
#include "ta/lanes_unit.inc"

namespace {

#define BQ_SAR_INLINE inline __attribute__((always_inline))

using simd::Md;
using simd::select;

// The comparisons and extremes of exact.h: a < b on the high parts, then the
// low parts.
BQ_SAR_INLINE Md less(VD a, VD b) { return (a.hi < b.hi) | ((a.hi == b.hi) & (a.lo < b.lo)); }
BQ_SAR_INLINE VD pick(Md m, VD a, VD b) { return {select(m, a.hi, b.hi), select(m, a.lo, b.lo)}; }
BQ_SAR_INLINE VD maxOf(VD a, VD b) { return pick(less(a, b), b, a); }
BQ_SAR_INLINE VD minOf(VD a, VD b) { return pick(less(b, a), b, a); }
// Nonzero and below 2^-700: a product with such a factor could lose its
// error's last bits below the smallest doubles, where split and fused differ.
BQ_SAR_INLINE Md tiny(V x) {
    const V a = simd::abs(x);
    return (a < set1(0x1p-700)) & (a > set1(0.0));
}

struct Lanes {
    VD sar, ep;
    V af, ph, pl;
    Md isLong, bad;
};

constexpr int kVectors = SarJob::kLanes / kWidth;

}  // namespace

// Every lane runs SarCore::push of overlap_functions.cpp on its bars, the
// branches taken as selections of both sides' values.
void sar(SarJob& job) {
    constexpr int K = SarJob::kLanes;
    const int64_t steps = job.steps;
    // The bars transposed: step t of lane j at t K + j.
    // (The caller's buffer, not a library container here: this file's build
    // of a shared template could stand in for the baseline one at link time.)
    double *const hs = job.scratch, *const ls = hs + steps * K, *const out = ls + steps * K;
    for (int j = 0; j < K; ++j) {
        const int64_t *const h = job.high + job.begin[j], *const l = job.low + job.begin[j];
        for (int64_t t = 0; t < steps; ++t) {
            hs[t * K + j] = static_cast<double>(h[t]);
            ls[t * K + j] = static_cast<double>(l[t]);
        }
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
        }
        for (int v = 0; v < kVectors; ++v) {
            const int o = v * kWidth;
            g[v].sar = VD{load(tmp[0] + o), load(tmp[1] + o)};
            g[v].ep = VD{load(tmp[2] + o), load(tmp[3] + o)};
            g[v].af = load(tmp[4] + o);
            g[v].ph = load(tmp[5] + o);
            g[v].pl = load(tmp[6] + o);
            g[v].isLong = load(tmp[7] + o) == set1(1.0);
            g[v].bad = set1(1.0) == set1(0.0);
        }
    };
    const auto stateOf = [&](const Lanes* g, SarJob::State* st) {
        alignas(64) double bad[K];
        for (int v = 0; v < kVectors; ++v) {
            const int o = v * kWidth;
            store(tmp[0] + o, g[v].sar.hi);
            store(tmp[1] + o, g[v].sar.lo);
            store(tmp[2] + o, g[v].ep.hi);
            store(tmp[3] + o, g[v].ep.lo);
            store(tmp[4] + o, g[v].af);
            store(tmp[5] + o, g[v].ph);
            store(tmp[6] + o, g[v].pl);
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
    for (int j = 0; j < K; ++j) job.bad[j] = false;
    const V zero = set1(0.0), scale = set1(job.scale);
    const V initLong = set1(job.initLong), stepLong = set1(job.stepLong), maxLong = set1(job.maxLong);
    const V initShort = set1(job.initShort), stepShort = set1(job.stepShort), maxShort = set1(job.maxShort);
    for (int64_t t = 0; t < steps; ++t) {
        if (t == job.warm) stateOf(g, job.meet);
        for (int v = 0; v < kVectors; ++v) {
            Lanes& s = g[v];
            const int64_t at = t * K + v * kWidth;
            const V h = load(hs + at), l = load(ls + at);
            const VD hi{h, zero}, lo{l, zero}, ph{s.ph, zero}, pl{s.pl, zero};
            // Long: a low at or below the stop reverses, else a higher high
            // moves the extreme; short the other way.
            const Md revL = s.isLong & (!less(s.sar, lo));
            const Md extL = s.isLong & (!revL) & less(s.ep, hi);
            const Md revS = (!s.isLong) & (!less(hi, s.sar));
            const Md extS = (!s.isLong) & (!revS) & less(lo, s.ep);
            const VD stopL = maxOf(s.ep, maxOf(hi, ph)), stopS = minOf(s.ep, minOf(lo, pl));
            s.sar = pick(revL, stopL, pick(revS, stopS, s.sar));
            s.ep = pick(revL | extS, lo, pick(revS | extL, hi, s.ep));
            const V upL = s.af + stepLong, upS = s.af + stepShort;
            const V movedL = select(maxLong < upL, maxLong, upL), movedS = select(maxShort < upS, maxShort, upS);
            s.af = select(revL, initShort, select(revS, initLong, select(extL, movedL, select(extS, movedS, s.af))));
            s.isLong = (s.isLong & !revL) | revS;
            // This bar's stop, as a price, and the next bar's, never inside
            // this bar's or the last bar's range.
            s.bad = s.bad | tiny(s.sar.hi);
            store(out + at, divRound(s.sar, scale));
            const VD gap = add(s.ep, neg(s.sar));
            s.bad = s.bad | tiny(gap.hi);
            const VD next = add(s.sar, mul(gap, s.af));
            s.sar = pick(s.isLong, minOf(next, minOf(lo, pl)), maxOf(next, maxOf(hi, ph)));
            s.ph = h;
            s.pl = l;
        }
    }
    stateOf(g, job.end);
    for (int j = 0; j < K; ++j)
        for (int64_t t = job.warm; t < steps; ++t) job.out[job.begin[j] + t] = out[t * K + j];
}

}  // namespace bq::ta::lanes::avx2

#endif
