// The European column kernels over simd::Vd, compiled once per vector path
// (kernels_avx512.cpp, kernels_avx2.cpp). Each follows the scalar row code in
// pricing/columns.cpp operation for operation, so that the paths differ only by
// the vector exp, log and erfc. BQ_SIMD_NS names the path's namespace.
#pragma once

#include "pricing/bsm.h"
#include "simd/paths.h"
#include "simd/vec.h"
#include "pricing/mills.h"

namespace bq::simd {
namespace {
// M_1 and M_2 as black::millsPair, operation for operation, with the table rows gathered.
inline void millsPairs(Vd m, Md need, Vd& M1, Vd& M2) {
    (void)need;
    const Vd hi = set1(static_cast<double>(black::kMillsRows - 1));
    Vd i = floor(m * 16.0 + 0.5);
    i = select(i > hi, hi, i);
    i = select(i >= set1(0.0), i, set1(0.0));  // NaN too
    const double* base = &black::kMillsGrid[0][0];
    const Vd nd = i / 16.0 - m;
    Vd p1 = gather(base + 11, i, 13), p2 = gather(base + 12, i, 13);
    for (int k = 9; k >= 0; --k) {
        const Vd f = nd / static_cast<double>(k + 1);
        p1 = gather(base + 1 + k, i, 13) + f * p1;
        p2 = gather(base + 2 + k, i, 13) + f * p2;
    }
    M1 = p1;
    M2 = p2;
}
template <class V, class M>
inline void millsPairs(Pair<V, M> m, MaskPair<M> need, Pair<V, M>& M1, Pair<V, M>& M2) {
    millsPairs(m.lo, need.lo, M1.lo, M2.lo);
    millsPairs(m.hi, need.hi, M1.hi, M2.hi);
}
}  // namespace
}  // namespace bq::simd

#include "pricing/black_kernel.h"
#include "pricing/portable_log.h"
#include "simd/partials3.h"

#include <cmath>
#include <cstdint>

namespace bq::simd::BQ_SIMD_NS {
namespace {

inline constexpr double kInvSqrt2Pi = 0.39894228040143267794;
inline constexpr double kInvSqrt2 = 0.70710678118654752440;

// N(x) = erfc(-x / sqrt 2) / 2, as normCdf.
inline Vd normCdf(Vd x) { return 0.5 * erfc(-x * kInvSqrt2); }
inline Vd normPdf(Vd x) { return kInvSqrt2Pi * exp((-0.5 * x) * x); }

// e^x for x <= 0, inline (no call, so no spill of the sums around it): the
// Gaussian factors of the boundary integrals. Round x / ln 2 to k, reduce in
// two parts of ln 2, degree-12 Taylor series on |r| <= ln(2) / 2 (its
// remainder below 2e-16), times 2^k: within about an ulp. Below -708 the
// result is e^-708, negligible in every sum there; NaN stays NaN.
inline Vd expNonPositive(Vd x) {
    x = max(set1(-708.0), x);  // NaN in x is kept (the second operand)
    const Vd k = floor(fma(x, set1(1.4426950408889634), set1(0.5)));
    Vd r = fma(-k, set1(6.93147180369123816490e-01), x);
    r = fma(-k, set1(1.90821492927058770002e-10), r);
    Vd p = set1(1.0 / 479001600.0);
    p = fma(p, r, set1(1.0 / 39916800.0));
    p = fma(p, r, set1(1.0 / 3628800.0));
    p = fma(p, r, set1(1.0 / 362880.0));
    p = fma(p, r, set1(1.0 / 40320.0));
    p = fma(p, r, set1(1.0 / 5040.0));
    p = fma(p, r, set1(1.0 / 720.0));
    p = fma(p, r, set1(1.0 / 120.0));
    p = fma(p, r, set1(1.0 / 24.0));
    p = fma(p, r, set1(1.0 / 6.0));
    p = fma(p, r, set1(0.5));
    p = fma(p, r, set1(1.0));
    p = fma(p, r, set1(1.0));
    return p * powerOfTwo(k);
}

// Rows whose inputs are all finite with S, K, T and sigma positive.
inline Md validRows(Vd S, Vd K, Vd T, Vd r, Vd q, Vd sigma) {
    const Vd z = set1(0.0);
    return (S > z) & (K > z) & (T > z) & (sigma > z) & finite(S) & finite(K) & finite(T) & finite(r) & finite(q) &
           finite(sigma);
}

// Value and first partials in (S, sigma, r, q, T, K) of kWidth rows; o[k][lane].
inline void firstOrderLanes(Vd S, Vd K, Vd T, Vd r, Vd q, Vd sigma, Vd kind, double (*o)[kWidth]) {
    const Md valid = validRows(S, K, T, r, q, sigma);
    const Vd sqT = sqrt(T);
    const Vd sT = sigma * sqT;
    const Vd d1 = (log(S / K) + (r - q) * T) / sT + 0.5 * sT;
    const Vd d2 = d1 - sT;
    const Vd eq = exp(-q * T), er = exp(-r * T);
    const Vd w = select(kind == set1(0.0), set1(1.0), set1(-1.0));
    const Vd n1 = normCdf(w * d1), n2 = normCdf(w * d2);
    const Vd pdf = normPdf(d1);
    const Vd Sq = S * eq, Kr = K * er;
    const Vd nan = set1(__builtin_nan(""));
    const Vd v[7] = {w * (Sq * n1 - Kr * n2),
                     w * eq * n1,
                     Sq * pdf * sqT,
                     w * Kr * T * n2,
                     -w * Sq * T * n1,
                     Sq * pdf * sigma / (2.0 * sqT) - w * q * Sq * n1 + w * r * Kr * n2,
                     -w * er * n2};
    for (int k = 0; k < 7; ++k) store(o[k], select(valid, v[k], nan));
}

}  // namespace

void firstOrderEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r,
                        const double* q, const double* sigma, const int32_t* kinds, int nvars, double* out) {
    constexpr int W = kWidth;
    const int c = nvars + 1;
    double o[7][W];
    int64_t i = 0;
    for (; i + W <= n; i += W) {
        firstOrderLanes(load(S + i), load(K + i), load(T + i), load(r + i), load(q + i), load(sigma + i),
                        loadInt(kinds + i), o);
        double* dst = out + i * c;
        for (int l = 0; l < W; ++l)
            for (int k = 0; k < c; ++k) dst[l * c + k] = o[k][l];
    }
    if (i == n) return;
    // The short last block: valid filler rows behind the real ones.
    const int m = static_cast<int>(n - i);
    double s[W], k_[W], t[W], rr[W], qq[W], v[W];
    int32_t kd[W];
    for (int l = 0; l < W; ++l) {
        const bool real = l < m;
        s[l] = real ? S[i + l] : 100.0;
        k_[l] = real ? K[i + l] : 100.0;
        t[l] = real ? T[i + l] : 1.0;
        rr[l] = real ? r[i + l] : 0.0;
        qq[l] = real ? q[i + l] : 0.0;
        v[l] = real ? sigma[i + l] : 0.2;
        kd[l] = real ? kinds[i + l] : 0;
    }
    firstOrderLanes(load(s), load(k_), load(t), load(rr), load(qq), load(v), loadInt(kd), o);
    double* dst = out + i * c;
    for (int l = 0; l < m; ++l)
        for (int k = 0; k < c; ++k) dst[l * c + k] = o[k][l];
}

void logMoneyness(int64_t n, const double* y, double* out) {
    int64_t i = 0;
    for (; i + kWidth <= n; i += kWidth) {
        const Vd v = load(y + i);
        store(out + i, black::portableLogLanes(v));
        if (any(!normalPositive(v)))
            for (int64_t l = i; l < i + kWidth; ++l)
                if (!black::normalPositive(y[l])) out[l] = std::log(y[l]);
    }
    for (; i < n; ++i) out[i] = black::portableLog(y[i]);
}

void forwardExp(int64_t n, const double* x, double* out) {
    int64_t i = 0;
    for (; i + kWidth <= n; i += kWidth) {
        const Vd v = load(x + i);
        store(out + i, black::portableExpLanes(v));
        if (!all(expInRange(v)))
            for (int64_t l = i; l < i + kWidth; ++l)
                if (!black::expInRange(x[l])) out[l] = std::exp(x[l]);
    }
    for (; i < n; ++i) out[i] = black::portableExp(x[i]);
}

// The forward, the discount and the log-moneyness of each lane's row (S, K,
// T, r, q in in[0..4]), bit for bit those of the scalar price and of the
// implied volatility's solution: in the lanes, by the exponential and the
// logarithm that give the scalar row's bits.
template <int W>
inline void forwardsOf(const double (&in)[6][W], double* fw, double* dc, double* lx) {
    alignas(64) double growth[W], rate[W], ratio[W];
    for (int l = 0; l < W; ++l) {
        growth[l] = (in[3][l] - in[4][l]) * in[2][l];
        rate[l] = -in[3][l] * in[2][l];
    }
    forwardExp(W, growth, fw);
    forwardExp(W, rate, dc);
    for (int l = 0; l < W; ++l) {
        fw[l] = in[0][l] * fw[l];
        ratio[l] = fw[l] / in[1][l];
    }
    logMoneyness(W, ratio, lx);
}

void valueEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r, const double* q,
                   const double* sigma, const int32_t* kinds, double* out) {
    // Two registers at a time (Vd2): each lane's operations are those of one.
    constexpr int W = 2 * kWidth;
    for (int64_t i = 0; i < n; i += W) {
        const int m = n - i < W ? static_cast<int>(n - i) : W;
        alignas(64) double in[6][W];
        int32_t kd[W];
        // The short last block: valid filler rows behind the real ones.
        for (int l = 0; l < W; ++l) {
            const bool real = l < m;
            in[0][l] = real ? S[i + l] : 100.0;
            in[1][l] = real ? K[i + l] : 100.0;
            in[2][l] = real ? T[i + l] : 1.0;
            in[3][l] = real ? r[i + l] : 0.0;
            in[4][l] = real ? q[i + l] : 0.0;
            in[5][l] = real ? sigma[i + l] : 0.2;
            kd[l] = real ? kinds[i + l] : 0;
        }
        const Vd2 s = load2(in[0]), k = load2(in[1]), t = load2(in[2]), rr = load2(in[3]), qq = load2(in[4]),
                  v = load2(in[5]);
        const Vd2 zero{set1(0.0), set1(0.0)}, one{set1(1.0), set1(1.0)};
        const Md2 valid = (s > zero) & (k > zero) & (t > zero) & (v > zero) & (abs(s) < __builtin_inf()) &
                          (abs(k) < __builtin_inf()) & (abs(t) < __builtin_inf()) & (abs(rr) < __builtin_inf()) &
                          (abs(qq) < __builtin_inf()) & (abs(v) < __builtin_inf());
        // As bsmPrice: the forward, the discount and the log-moneyness (forwardsOf),
        // bit for bit those of the scalar rows and of the implied volatility's
        // solution, then the normalised price of the out-of-the-money
        // option in the lanes and the discounted intrinsic value on top.
        alignas(64) double fw[W], dc[W], lx[W];
        forwardsOf(in, fw, dc, lx);
        const Vd2 F = load2(fw), D = load2(dc), x = load2(lx);
        // Invalid lanes compute a harmless row and are replaced by NaN.
        const Vd2 xs = select(valid, -abs(x), zero - 0.1), sv = select(valid, v * sqrt(t), one);
        const black::BlackValue<Vd2, Md2> b = black::blackValue<Vd2, Md2>(xs, sv);
        const Vd2 otm = D * sqrt(F * k) * b.b;
        const Vd2 kf{loadInt(kd), loadInt(kd + kWidth)};
        const Md2 call = kf == zero;
        Vd2 price = select(call & (x > zero), otm + D * (F - k), otm);
        price = select((!call) & (x < zero), otm + D * (k - F), price);
        alignas(64) double res[W], hard[W];
        const Vd2 nan{set1(__builtin_nan("")), set1(__builtin_nan(""))};
        store2(res, select(valid, price, nan));
        store2(hard, select(valid & b.hard, one, zero));
        for (int l = 0; l < m; ++l)
            out[i + l] = hard[l] != 0.0 ? bsmPrice(kd[l] == 0, in[0][l], in[1][l], in[2][l], in[3][l], in[4][l],
                                                   in[5][l])
                                        : res[l];
    }
}

void impliedVolEuropean(int64_t n, const double* price, const double* S, const double* K, const double* T,
                        const double* r, const double* q, const int32_t* callFlags, double* out, double* vegaOut) {
    constexpr int W = kWidth;
    // Rows in groups of 64 (the alignment of the column calls' chunks, so a
    // row's group is the same whatever the thread count). Each group's rows are
    // prepared, then solved two registers at a time with the rows below the
    // inflection point first: a register whose rows all lie on one side of it
    // skips the other side's start.
    constexpr int G = 64;
    alignas(64) double xs[G], bs[G], bms[G], bcs[G], ok[G], lower[G], sols[G], hards[G];
    int order[G + 2 * W];
    for (int64_t g = 0; g < n; g += G) {
        const int m = n - g < G ? static_cast<int>(n - g) : G;
        for (int b = 0; b < m; b += W) {
            const int c = m - b < W ? m - b : W;
            double in[6][W], pr[W];
            int32_t fl[W];
            // The short last block repeats its first row.
            for (int l = 0; l < W; ++l) {
                const int64_t j = g + b + (l < c ? l : 0);
                in[0][l] = S[j];
                in[1][l] = K[j];
                in[2][l] = T[j];
                in[3][l] = r[j];
                in[4][l] = q[j];
                pr[l] = price[j];
                fl[l] = callFlags[j];
            }
            const Vd s = load(in[0]), k = load(in[1]), t = load(in[2]), rr = load(in[3]), qq = load(in[4]);
            const Vd p = load(pr);
            const Vd zero = set1(0.0);
            const Md valid = (s > zero) & (k > zero) & (t > zero) & finite(s) & finite(k) & finite(t) & finite(rr) &
                             finite(qq) & finite(p);
            // As bsmImpliedVol: the out-of-the-money normalised price. The forward, the
            // discount and the log-moneyness (forwardsOf) are bit for bit those of
            // bsmPrice: a last-place difference in x moves the solution by |h| / s ulps.
            double fw[W], dc[W], lx[W];
            forwardsOf(in, fw, dc, lx);
            const Vd F = load(fw), D = load(dc), x = load(lx);
            const Md call = loadInt(fl) == set1(1.0);
            Vd otm = p / D;
            otm = select(call & (x > zero), otm - (F - k), otm);
            otm = select((!call) & (x < zero), otm - (k - F), otm);
            const Vd beta = otm / sqrt(F * k);
            const Vd nx = -abs(x);
            // The side of the inflection point s_c = sqrt(2 |x|), as impliedS decides it
            // from the same e^(x/2) and b(x, s_c) (rows it leaves unsolved count as below).
            const Vd bmax = exp(0.5 * nx), bc = black::blackAtInflection(nx, bmax);
            const Md solvable = (beta > zero) & (beta < bmax);
            store(xs + b, nx);
            store(bs + b, beta);
            store(bms + b, bmax);
            store(bcs + b, bc);
            store(ok + b, select(valid, set1(1.0), zero));
            store(lower + b, select(solvable & !(beta < bc), zero, set1(1.0)));
        }
        int count = 0;
        for (int l = 0; l < m; ++l)
            if (lower[l] != 0.0) order[count++] = l;
        for (int l = 0; l < m; ++l)
            if (lower[l] == 0.0) order[count++] = l;
        // A short last pair repeats the group's first row in order.
        while (count % (2 * W) != 0) order[count++] = order[0];
        for (int b = 0; b < count; b += 2 * W) {
            alignas(64) double xb[2 * W], bb[2 * W], mb[2 * W], cb[2 * W];
            for (int l = 0; l < 2 * W; ++l) {
                xb[l] = xs[order[b + l]];
                bb[l] = bs[order[b + l]];
                mb[l] = bms[order[b + l]];
                cb[l] = bcs[order[b + l]];
            }
            const black::ImpliedS<Vd2, Md2> sol =
                black::impliedS<Vd2, Md2>(load2(xb), load2(bb), load2(mb), load2(cb));
            alignas(64) double sb[2 * W], hb[2 * W];
            store2(sb, sol.s);
            const Vd2 zero{set1(0.0), set1(0.0)}, one{set1(1.0), set1(1.0)};
            store2(hb, select(sol.hard, one, zero));
            for (int l = 0; l < 2 * W; ++l) {
                sols[order[b + l]] = sb[l];
                hards[order[b + l]] = hb[l];
            }
        }
        for (int l = 0; l < m; ++l) {
            const int64_t j = g + l;
            if (ok[l] == 0.0) out[j] = __builtin_nan("");
            else if (hards[l] != 0.0) out[j] = bsmImpliedVol(callFlags[j] == 1, price[j], S[j], K[j], T[j], r[j], q[j]);
            else out[j] = sols[l] / std::sqrt(T[j]);
        }
    }
    if (vegaOut)
        for (int64_t j = 0; j < n; ++j)
            vegaOut[j] = out[j] == out[j] ? bsmVega(S[j], K[j], T[j], r[j], q[j], out[j])
                                          : __builtin_nan("");
}

void partialsOrder3(int64_t n, const double* S, const double* K, const double* T, const double* r, const double* q,
                    const double* sigma, const int32_t* kinds, int nvars, int cols, double* out) {
    switch (nvars) {
        case 1: return partials3Rows<1>(n, S, K, T, r, q, sigma, kinds, cols, out);
        case 2: return partials3Rows<2>(n, S, K, T, r, q, sigma, kinds, cols, out);
        case 3: return partials3Rows<3>(n, S, K, T, r, q, sigma, kinds, cols, out);
        case 4: return partials3Rows<4>(n, S, K, T, r, q, sigma, kinds, cols, out);
        case 5: return partials3Rows<5>(n, S, K, T, r, q, sigma, kinds, cols, out);
        default: return partials3Rows<6>(n, S, K, T, r, q, sigma, kinds, cols, out);
    }
}

namespace {

// H at the points j..j+W-1: the node values through their interpolation
// weights, in four partial sums (four short chains of dependent multiply-adds
// instead of one long one). The weights of a packet of eight points lie node
// after node in one block (BoundaryMap::binterp), read front to back.
inline Vd interpolated(const BoundaryMap& m, int64_t j) {
    const Vd zero = set1(0.0);
    Vd h0 = zero, h1 = zero, h2 = zero, h3 = zero;
    const double* b = m.binterp + (j >> 3) * (8 * static_cast<int64_t>(m.n)) + (j & 7);
    int q = 0;
    for (; q + 4 <= m.n; q += 4) {
        h0 = fma(load(b + 8 * q), set1(m.H[q]), h0);
        h1 = fma(load(b + 8 * (q + 1)), set1(m.H[q + 1]), h1);
        h2 = fma(load(b + 8 * (q + 2)), set1(m.H[q + 2]), h2);
        h3 = fma(load(b + 8 * (q + 3)), set1(m.H[q + 3]), h3);
    }
    for (; q < m.n; ++q) h0 = fma(load(b + 8 * q), set1(m.H[q]), h0);
    return (h0 + h1) + (h2 + h3);
}

// The lanes of a added in lane order.
inline double laneSum(Vd a) {
    double t[kWidth];
    store(t, a);
    double s = 0.0;
    for (int k = 0; k < kWidth; ++k) s += t[k];
    return s;
}

// The argument e = (sqrt(max(H, 0)) - L) ivs + cm at every point of rows
// i0..i1-1 into E (from row i0's first point), and with S the square root
// too: four registers of points at a time whatever their rows (the chains of
// the interpolation and the square root are independent from point to point).
inline void mapArguments(const BoundaryMap& m, int i0, int i1, double* E, double* S) {
    constexpr int W = kWidth;
    const Vd zero = set1(0.0);
    const int64_t j0 = static_cast<int64_t>(i0) * m.l, j1 = static_cast<int64_t>(i1) * m.l;
    // Each register's row L (no division per register).
    double Lv[64 * 64 / 4];
    int v = 0;
    for (int i = i0; i < i1; ++i)
        for (int k = 0; k < m.l; k += W) Lv[v++] = m.L[i - i0];
    auto one = [&](int64_t j) {
        const Vd hq = interpolated(m, j);
        const Vd s = sqrt(select(hq < zero, zero, hq));
        const Vd Li = set1(Lv[(j - j0) / W]);
        store(E + (j - j0), fma(s - Li, load(m.ivs + j), load(m.cm + j)));  // NaN kept
        if (S) store(S + (j - j0), s);
    };
    int64_t j = j0;
    for (; j + 4 * W <= j1; j += 4 * W) {
        one(j);
        one(j + W);
        one(j + 2 * W);
        one(j + 3 * W);
    }
    for (; j < j1; j += W) one(j);
}

// N(x + y) at count points (y may be null) into out: a loop of nothing but
// the library's erfc, whose call then has no live registers to spill.
inline void normCdfs(int64_t count, const double* x, const double* y, double* out) {
    constexpr int W = kWidth;
    if (y)
        for (int64_t k = 0; k < count; k += W) store(out + k, normCdf(load(x + k) + load(y + k)));
    else
        for (int64_t k = 0; k < count; k += W) store(out + k, normCdf(load(x + k)));
}

// The lanes of each row's sum, added in lane order.
inline void rowSums(Vd s1, Vd s3, double& I1, double& I3) {
    constexpr int W = kWidth;
    double a[W], b[W];
    store(a, s1);
    store(b, s3);
    double t1 = 0.0, t3 = 0.0;
    for (int k = 0; k < W; ++k) {
        t1 += a[k];
        t3 += b[k];
    }
    I1 = t1;
    I3 = t3;
}

// The value-matching integrals of rows i0..i1-1, the bits of boundaryIntegrals,
// with what their Jacobian needs: per point j (from row i0) the weights gN / s
// and gD / s into m.jwN[j] and m.jwD[j] (0 where s = sqrt(max(H, 0)) is 0),
// gN = a2 ivs phi(e) and gD = b3 ivs phi(e'), and per row their sums in sN and
// sD. In passes over all the rows' points: the arguments, the densities and
// weights, the normal CDFs, then each row's sums in the order of its points.
void jacobianIntegrals(const BoundaryMap& m, int i0, int i1, double* I1, double* I3, double* sN, double* sD) {
    constexpr int W = kWidth;
    const Vd zero = set1(0.0), one = set1(1.0);
    const int64_t j0 = static_cast<int64_t>(i0) * m.l, count = static_cast<int64_t>(i1 - i0) * m.l;
    double* E = m.scratch;
    double* S = E + count;
    double* PN = S + count;
    double* PD = PN + count;
    double* NE = PD + count;
    double* ND = NE + count;
    mapArguments(m, i0, i1, E, S);
    auto density = [&](int64_t k) {
        const int64_t j = j0 + k;
        const Vd e = load(E + k), s = load(S + k), iv = load(m.ivs + j);
        const Vd is = select(s > zero, one / s, zero);
        const Vd pN = (load(m.a2 + j) * iv) * (kInvSqrt2Pi * expNonPositive((-0.5 * e) * e));
        store(PN + k, pN);
        store(m.jwN + k, pN * is);
        if (m.dividends) {
            const Vd ep = e + load(m.vs + j);
            const Vd pD = (load(m.b3 + j) * iv) * (kInvSqrt2Pi * expNonPositive((-0.5 * ep) * ep));
            store(PD + k, pD);
            store(m.jwD + k, pD * is);
        }
    };
    int64_t k = 0;
    for (; k + 4 * W <= count; k += 4 * W) {
        density(k);
        density(k + W);
        density(k + 2 * W);
        density(k + 3 * W);
    }
    for (; k < count; k += W) density(k);
    normCdfs(count, E, nullptr, NE);
    if (m.dividends) normCdfs(count, E, m.vs + j0, ND);
    for (int i = i0; i < i1; ++i) {
        Vd s1 = zero, s3 = zero, gn = zero, gd = zero;
        const int64_t r0 = static_cast<int64_t>(i - i0) * m.l;
        for (int64_t c = r0; c < r0 + m.l; c += W) {
            s1 = fma(load(m.a2 + j0 + c), load(NE + c), s1);
            gn = gn + load(PN + c);
            if (m.dividends) {
                s3 = fma(load(m.b3 + j0 + c), load(ND + c), s3);
                gd = gd + load(PD + c);
            }
        }
        I1[i - i0] = laneSum(s1);
        I3[i - i0] = laneSum(s3);
        sN[i - i0] = laneSum(gn);
        sD[i - i0] = laneSum(gd);
    }
}

}  // namespace

// In passes over all the rows' points (the arguments, the inline
// exponentials, the library's erfc in a loop of its own), then each row's
// sums in the order of its points.
void boundaryIntegrals(const BoundaryMap& m, int i0, int i1, double* I1, double* I3) {
    constexpr int W = kWidth;
    const Vd zero = set1(0.0);
    const int64_t j0 = static_cast<int64_t>(i0) * m.l, count = static_cast<int64_t>(i1 - i0) * m.l;
    double* E = m.scratch;
    double* T1 = E + count;
    double* T2 = T1 + count;
    double* T3 = T2 + count;
    mapArguments(m, i0, i1, E, nullptr);
    if (m.valueMatching) {
        normCdfs(count, E, nullptr, T1);
        if (m.dividends) normCdfs(count, E, m.vs + j0, T3);
        for (int i = i0; i < i1; ++i) {
            Vd s1 = zero, s3 = zero;
            const int64_t r0 = static_cast<int64_t>(i - i0) * m.l;
            for (int64_t c = r0; c < r0 + m.l; c += W) {
                s1 = fma(load(m.a2 + j0 + c), load(T1 + c), s1);
                if (m.dividends) s3 = fma(load(m.b3 + j0 + c), load(T3 + c), s3);
            }
            rowSums(s1, s3, I1[i - i0], I3[i - i0]);
        }
        return;
    }
    // The Gaussian factors, four registers at a time.
    auto gauss = [&](int64_t k) {
        const Vd e = load(E + k);
        store(T1 + k, expNonPositive((-0.5 * e) * e));
        if (m.dividends) {
            const Vd ep = e + load(m.vs + j0 + k);
            store(T2 + k, expNonPositive((-0.5 * ep) * ep));
        }
    };
    int64_t k = 0;
    for (; k + 4 * W <= count; k += 4 * W) {
        gauss(k);
        gauss(k + W);
        gauss(k + 2 * W);
        gauss(k + 3 * W);
    }
    for (; k < count; k += W) gauss(k);
    if (m.dividends) normCdfs(count, E, m.vs + j0, T3);
    for (int i = i0; i < i1; ++i) {
        Vd s1 = zero, s3 = zero;
        const int64_t r0 = static_cast<int64_t>(i - i0) * m.l;
        for (int64_t c = r0; c < r0 + m.l; c += W) {
            s1 = fma(load(m.a1 + j0 + c), load(T1 + c), s1);
            if (m.dividends)
                s3 = fma(load(m.b1 + j0 + c), load(T2 + c), fma(load(m.b2 + j0 + c), load(T3 + c), s3));
        }
        rowSums(s1, s3, I1[i - i0], I3[i - i0]);
    }
}

void boundaryMap(const BoundaryMap& m, int i0, int i1, double* Ln) {
    constexpr int W = kWidth;
    double I1[128], I3[128];
    // With the Jacobian: per row the sums of gN and gD, N, D, phi(d-) / vt, phi(d+) / vt.
    double sN[128], sD[128], rowN[128], rowD[128], pm[128], pp[128];
    const bool jac = m.jac && m.valueMatching;
    if (jac) jacobianIntegrals(m, i0, i1, I1, I3, sN, sD);
    else boundaryIntegrals(m, i0, i1, I1, I3);
    for (int i = i0; i < i1; i += W) {
        const int c = i1 - i < W ? i1 - i : W;
        // The short last block repeats its first row.
        double in[6][W];
        for (int k = 0; k < W; ++k) {
            const int j = i + (k < c ? k : 0);
            in[0][k] = m.L[j - i0];
            in[1][k] = I1[j - i0];
            in[2][k] = I3[j - i0];
            in[3][k] = m.vt[j];
            in[4][k] = m.mt[j];
            in[5][k] = m.disc[j];
        }
        const Vd L = load(in[0]), a = load(in[1]), b = load(in[2]), vt = load(in[3]);
        const Vd dm = (set1(m.lnXK) - L + load(in[4])) / vt, dp = dm + vt;
        Vd N, D;
        if (m.valueMatching) {
            N = normCdf(dm) + a;
            D = normCdf(dp) + b;
        } else {
            N = normPdf(dm) / vt + a;
            D = normPdf(dp) / vt + normCdf(dp) + b;
        }
        const Vd f = load(in[5]) * N / D;
        const Vd v = select((f > set1(0.0)) & finite(f), log(set1(m.X) / f), set1(__builtin_nan("")));
        double out[W];
        store(out, v);
        for (int k = 0; k < c; ++k) Ln[i - i0 + k] = out[k];
        if (jac) {
            double o[4][W];
            store(o[0], N);
            store(o[1], D);
            store(o[2], normPdf(dm) / vt);
            store(o[3], normPdf(dp) / vt);
            for (int k = 0; k < c; ++k) {
                rowN[i - i0 + k] = o[0][k];
                rowD[i - i0 + k] = o[1][k];
                pm[i - i0 + k] = o[2][k];
                pp[i - i0 + k] = o[3][k];
            }
        }
    }
    if (!jac) return;
    // Ln = ln X - ln(K e^(-(r - q) tau)) - ln N + ln D: d Ln_i / d L_j is
    // dD / D - dN / N, whose terms through H are L_j times the sum over the
    // row's points of node j's weight times (gD / D - gN / N) / s (the
    // interpolation transposed), and whose terms through the row's own L are
    // on the diagonal.
    const Vd zero = set1(0.0);
    for (int i = i0; i < i1; ++i) {
        const int r = i - i0;
        const Vd cN = set1(1.0 / rowN[r]), cD = set1(1.0 / rowD[r]);
        double* w = m.jwN + static_cast<int64_t>(r) * m.l;
        const double* wd = m.jwD + static_cast<int64_t>(r) * m.l;
        for (int k = 0; k < m.l; k += W)
            store(w + k, m.dividends ? fms(load(wd + k), cD, load(w + k) * cN) : zero - load(w + k) * cN);
        // Over the node weights in lanes (the transposed table), two
        // registers of nodes and two halves of the points at a time: four
        // independent chains.
        double* out = m.jac + static_cast<int64_t>(r) * m.n;
        const double* t0 = m.binterpT + static_cast<int64_t>(i) * m.l * m.n;
        const int h = m.l / 2;
        int q = 0;
        for (; q + 2 * W <= m.n; q += 2 * W) {
            Vd a0 = zero, a1 = zero, b0 = zero, b1 = zero;
            for (int k = 0; k < h; ++k) {
                const double* ta = t0 + static_cast<int64_t>(k) * m.n + q;
                const double* tb = ta + static_cast<int64_t>(h) * m.n;
                const Vd wa = set1(w[k]), wb = set1(w[k + h]);
                a0 = fma(load(ta), wa, a0);
                a1 = fma(load(ta + W), wa, a1);
                b0 = fma(load(tb), wb, b0);
                b1 = fma(load(tb + W), wb, b1);
            }
            store(out + q, load(m.Lnode + q) * (a0 + b0));
            store(out + q + W, load(m.Lnode + q + W) * (a1 + b1));
        }
        for (; q + W <= m.n; q += W) {
            Vd a0 = zero, b0 = zero;
            for (int k = 0; k < h; ++k) {
                a0 = fma(load(t0 + static_cast<int64_t>(k) * m.n + q), set1(w[k]), a0);
                b0 = fma(load(t0 + static_cast<int64_t>(k + h) * m.n + q), set1(w[k + h]), b0);
            }
            store(out + q, load(m.Lnode + q) * (a0 + b0));
        }
        for (; q < m.n; ++q) {
            double acc = 0.0;
            for (int k = 0; k < m.l; ++k) acc += t0[static_cast<int64_t>(k) * m.n + q] * w[k];
            out[q] = m.Lnode[q] * acc;
        }
        out[i] += (pm[r] + sN[r]) / rowN[r] - (pp[r] + sD[r]) / rowD[r];
    }
}

void americanPointFactors(int l, double r, double sqt, double isqt, double tau, const double* rsN,
                          const double* irsN, const double* w, double* rs, double* irs, double* a1s, double* a2) {
    constexpr int W = kWidth;
    int k = 0;
    for (; k + W <= l; k += W) {
        const Vd e = load(a2 + k), wk = load(w + k), ik = load(irsN + k);
        store(rs + k, set1(sqt) * load(rsN + k));
        store(irs + k, set1(isqt) * ik);
        store(a1s + k, ((((set1(r) * wk) * e) * set1(sqt)) * ik) * set1(kInvSqrt2Pi));
        store(a2 + k, (set1(r) * (wk * set1(tau))) * e);
    }
    for (; k < l; ++k) {
        const double e = a2[k];
        rs[k] = sqt * rsN[k];
        irs[k] = isqt * irsN[k];
        a1s[k] = r * w[k] * e * sqt * irsN[k] * kInvSqrt2Pi;
        a2[k] = r * (w[k] * tau) * e;
    }
}

void americanDividendFactors(int l, double q, double sqt, double tau, const double* irsN, const double* w,
                             double* b1s, double* b2, double* b3) {
    constexpr int W = kWidth;
    int k = 0;
    for (; k + W <= l; k += W) {
        const Vd f = load(b2 + k), wk = load(w + k);
        store(b1s + k, ((((set1(q) * wk) * f) * set1(sqt)) * load(irsN + k)) * set1(kInvSqrt2Pi));
        store(b2 + k, ((set1(q) * wk) * f) * set1(tau));
        store(b3 + k, (set1(q) * (wk * set1(tau))) * f);
    }
    for (; k < l; ++k) {
        const double f = b2[k];
        b1s[k] = q * w[k] * f * sqt * irsN[k] * kInvSqrt2Pi;
        b2[k] = q * w[k] * f * tau;
        b3[k] = q * (w[k] * tau) * f;
    }
}

void scaledColumn(int64_t n, const double* x, double f, double* out) {
    constexpr int W = kWidth;
    int64_t j = 0;
    for (; j + W <= n; j += W) store(out + j, load(x + j) * set1(f));
    for (; j < n; ++j) out[j] = x[j] * f;
}

void premiumSums(const PremiumSums& m, double* out) {
    constexpr int W = kWidth;
    const Vd zero = set1(0.0);
    const Vd sig = set1(m.sigma), lsx = set1(m.lsx), cmF = set1(m.muM / m.sigma);
    const Vd rK = set1(m.r * m.K), qv = set1(m.q), S = set1(m.S);
    Vd v = zero, d = zero, g = zero;
    for (int k = 0; k < m.p; k += W) {
        const Vd rs = load(m.rs + k), vs = sig * rs;
        const Vd dm = (lsx + load(m.sqH + k)) / vs + cmF * rs;
        const Vd pm = normPdf(dm);
        const Vd rk = rK * load(m.ers + k) * load(m.w + k);
        v = fma(rk, 0.5 * erfc(dm * kInvSqrt2), v);
        d = d - rk * pm / (S * vs);
        g = g + rk * pm * (dm / vs + 1.0) / (S * S * vs);
        if (m.q != 0.0) {
            const Vd dp = dm + vs;
            const Vd pp = normPdf(dp), Np = 0.5 * erfc(dp * kInvSqrt2);
            const Vd qe = qv * load(m.eqs + k) * load(m.w + k);
            v = v - qe * S * Np;
            d = d + qe * (pp / vs - Np);
            g = g + qe * (pp / (S * vs) - dp * pp / (S * vs * vs));
        }
    }
    double a[W], b[W], c[W];
    store(a, v);
    store(b, d);
    store(c, g);
    double sv = 0.0, sd = 0.0, sg = 0.0;
    for (int k = 0; k < W; ++k) {
        sv += a[k];
        sd += b[k];
        sg += c[k];
    }
    out[0] = sv;
    out[1] = sd;
    out[2] = sg;
}

// Lanes over the nodes; a lane that has settled keeps its boundary while the
// others step on. The operations of the scalar form in pricing/american.cpp.
void quadraticStart(const QuadraticStart& m) {
    constexpr int W = kWidth;
    const double s2 = m.sigma * m.sigma, alpha = 2.0 * m.r / s2, bm1 = 2.0 * (m.r - m.q) / s2 - 1.0;
    const Vd nr = set1(-m.r), nq = set1(-m.q), drift = set1(m.r - m.q), sig = set1(m.sigma);
    const Vd K = set1(m.K), X = set1(m.X), one = set1(1.0);
    for (int i = 0; i < m.n; i += W) {
        const Vd tau = load(m.tau + i);
        const Vd er = exp(nr * tau), eq = exp(nq * tau);
        const Vd h = one - er;
        const Vd lam = 0.5 * (set1(-bm1) - sqrt(set1(bm1 * bm1) + set1(4.0 * alpha) / h));
        const Vd vt = sig * sqrt(tau), Ker = K * er, dt = drift * tau;
        Vd B = load(m.B + i);
        Md active = B == B;
        for (int it = 0; it < 8 && any(active); ++it) {
            const Vd d1 = (log(B / K) + dt) / vt + 0.5 * vt;
            const Vd Nm = 0.5 * erfc(d1 * kInvSqrt2);
            const Vd N2 = 0.5 * erfc((d1 - vt) * kInvSqrt2);
            const Vd pe = Ker * N2 - B * eq * Nm;
            const Vd em = one - eq * Nm;
            const Vd g = B * em + lam * (K - B - pe);
            const Vd dg = em * (one - lam) + eq * normPdf(d1) / vt;
            Vd Bn = B - g / dg;
            Bn = select(Bn > set1(0.0), Bn, 0.5 * B);
            Bn = min(Bn, X);
            const Md done = abs(Bn - B) < 1e-9 * B;
            B = select(active, Bn, B);
            active = active & !done;
        }
        store(m.B + i, B);
    }
}

}  // namespace bq::simd::BQ_SIMD_NS
