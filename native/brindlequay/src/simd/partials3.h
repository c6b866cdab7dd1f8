// Raw partials of order <= 3 of the European value on the vector paths: the
// truncated Taylor arithmetic of taylor_block.cpp with the products unrolled
// for each number of variables (taylor3_products.inc, from
// tools/gen_taylor3.py), one register per coefficient and lane group.
// Included by kernels.h; internal linkage like it.
#pragma once

#include "simd/vec.h"

#include <cstdint>

namespace bq::simd {
namespace {

inline Vd madd(Vd a, Vd b, Vd c) { return fma(a, b, c); }

template <int NV>
struct Order3;
#include "simd/taylor3_products.inc"

// out = g0 + g1 d + g2 d^2 + g3 d^3, d = a - a[0].
template <int NV>
void compose3(const Vd* a, const Vd (&g)[4], Vd* out) {
    using O = Order3<NV>;
    constexpr int n = O::n;
    Vd d[n], d2[n], d3[n];
    d[0] = set1(0.0);
    for (int i = 1; i < n; ++i) d[i] = a[i];
    O::mul11(d, d, d2);
    O::mul21(d2, d, d3);
    out[0] = g[0];
    for (int i = 1; i < O::degStart[2]; ++i) out[i] = g[1] * d[i];
    for (int i = O::degStart[2]; i < O::degStart[3]; ++i) out[i] = fma(g[2], d2[i], g[1] * d[i]);
    for (int i = O::degStart[3]; i < n; ++i) out[i] = fma(g[3], d3[i], fma(g[2], d2[i], g[1] * d[i]));
}

// A variable's series: its value, and 1 at its degree-one monomial when it is one of the first NV.
template <int NV>
void variable3(Vd* x, Vd v, int which) {
    for (int i = 0; i < Order3<NV>::n; ++i) x[i] = set1(0.0);
    x[0] = v;
    if (which < NV) x[Order3<NV>::seed[which]] = set1(1.0);
}

// Kinds 0 call, 1 put, 2 digital (e^-rT N(d2)); o[c][lane], c < Order3<NV>::n.
template <int NV>
void partials3Lanes(Vd S, Vd K, Vd T, Vd r, Vd q, Vd sigma, Vd kind, double (*o)[kWidth]) {
    using O = Order3<NV>;
    constexpr int n = O::n;
    Vd vS[n], vSig[n], vR[n], vQ[n], vT[n], vK[n];
    variable3<NV>(vS, S, 0);
    variable3<NV>(vSig, sigma, 1);
    variable3<NV>(vR, r, 2);
    variable3<NV>(vQ, q, 3);
    variable3<NV>(vT, T, 4);
    variable3<NV>(vK, K, 5);
    Vd t1[n], t2[n], t3[n], t4[n], t5[n], t6[n], t7[n];
    Vd g[4];
    // sqrt T
    {
        const Vd sq = sqrt(T), iT = 1.0 / T;
        g[0] = sq;
        g[1] = 0.5 * sq * iT;
        g[2] = -0.125 * sq * iT * iT;
        g[3] = 0.0625 * sq * iT * iT * iT;
    }
    compose3<NV>(vT, g, t1);
    O::mul(vSig, t1, t2);  // sv = sigma sqrt T
    auto logCoef = [&](Vd x) {
        const Vd ix = 1.0 / x;
        g[0] = log(x);
        g[1] = ix;
        g[2] = -0.5 * ix * ix;
        g[3] = (1.0 / 3.0) * ix * ix * ix;
    };
    logCoef(S);
    compose3<NV>(vS, g, t3);
    logCoef(K);
    compose3<NV>(vK, g, t4);
    for (int i = 0; i < n; ++i) t5[i] = vR[i] - vQ[i];
    O::mul(t5, vT, t6);
    for (int i = 0; i < n; ++i) t3[i] = t3[i] - t4[i] + t6[i];  // ln(S/K) + (r - q) T
    {
        const Vd ix = 1.0 / t2[0];
        g[0] = ix;
        g[1] = -ix * ix;
        g[2] = ix * ix * ix;
        g[3] = -(ix * ix) * (ix * ix);
    }
    compose3<NV>(t2, g, t4);  // 1 / sv
    O::mul(t3, t4, t5);
    const Vd w = select(kind == set1(1.0), set1(-1.0), set1(1.0));
    for (int i = 0; i < n; ++i) {
        t3[i] = w * (t5[i] + 0.5 * t2[i]);  // +-d1
        t4[i] = w * (t5[i] - 0.5 * t2[i]);  // +-d2
    }
    auto expCoef = [&](Vd x) {
        const Vd e = exp(x);
        g[0] = e;
        g[1] = e;
        g[2] = 0.5 * e;
        g[3] = (1.0 / 6.0) * e;
    };
    auto cdfCoef = [&](Vd x) {
        const Vd ph = 0.39894228040143267794 * exp((-0.5 * x) * x);
        g[0] = 0.5 * erfc(-x * 0.70710678118654752440);
        g[1] = ph;
        g[2] = -0.5 * x * ph;
        g[3] = (1.0 / 6.0) * (x * x - 1.0) * ph;
    };
    O::mul(vR, vT, t5);
    for (int i = 0; i < n; ++i) t5[i] = -t5[i];
    expCoef(t5[0]);
    compose3<NV>(t5, g, t1);  // e^-rT
    cdfCoef(t4[0]);
    compose3<NV>(t4, g, t5);  // N(+-d2)
    O::mul(t1, t5, t7);       // e^-rT N(+-d2)
    O::mul(vK, t7, t6);
    O::mul(vQ, vT, t5);
    for (int i = 0; i < n; ++i) t5[i] = -t5[i];
    expCoef(t5[0]);
    compose3<NV>(t5, g, t1);  // e^-qT
    cdfCoef(t3[0]);
    compose3<NV>(t3, g, t5);  // N(+-d1)
    O::mul(t1, t5, t4);
    O::mul(vS, t4, t2);  // S e^-qT N(+-d1)
    const Vd zero = set1(0.0);
    const Md valid = (S > zero) & (K > zero) & (T > zero) & (sigma > zero) & finite(S) & finite(K) & finite(T) &
                     finite(r) & finite(q) & finite(sigma);
    const Md digital = kind == set1(2.0);
    const Vd nan = set1(__builtin_nan(""));
    for (int i = 0; i < n; ++i) {
        const Vd v = select(digital, t7[i], w * (t2[i] - t6[i])) * O::factorial[i];
        store(o[i], select(valid, v, nan));
    }
}

template <int NV>
void partials3Rows(int64_t n, const double* S, const double* K, const double* T, const double* r, const double* q,
                   const double* sigma, const int32_t* kinds, int cols, double* out) {
    constexpr int W = kWidth;
    double o[Order3<NV>::n][W];
    for (int64_t i = 0; i < n; i += W) {
        const int m = n - i < W ? static_cast<int>(n - i) : W;
        double in[6][W];
        int32_t kd[W];
        // The short last block repeats its first row.
        for (int l = 0; l < W; ++l) {
            const int64_t j = i + (l < m ? l : 0);
            in[0][l] = S[j];
            in[1][l] = K[j];
            in[2][l] = T[j];
            in[3][l] = r[j];
            in[4][l] = q[j];
            in[5][l] = sigma[j];
            kd[l] = kinds[j];
        }
        partials3Lanes<NV>(load(in[0]), load(in[1]), load(in[2]), load(in[3]), load(in[4]), load(in[5]), loadInt(kd),
                           o);
        double* dst = out + i * cols;
        for (int l = 0; l < m; ++l)
            for (int c = 0; c < cols; ++c) dst[l * cols + c] = o[c][l];
    }
}

}  // namespace
}  // namespace bq::simd
