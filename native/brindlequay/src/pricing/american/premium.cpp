// The early-exercise premium over a solved boundary (premium.h).
#include "pricing/american/premium.h"

#include "pricing/american/rules.h"
#include "pricing/american/tables.h"
#include "pricing/normal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace bq::american {

// The premium table of a boundary whose premium points' discounts e^(-r s)
// and e^(-q s) are ers and eqs (the put's rate tables, or those of a put at
// nearby rates). With lanes (a vector path) the boundary at the points comes
// from simd::premiumBoundary (the same sums in another order), else from the
// scalar sums (the scalar path).
void premiumTableFrom(const Boundary& bd, const double* ers, const double* eqs, PremiumTable& t,
                      simd::Path lanes) {
    const Scheme& sc = *bd.sc;
    const int n = sc.n;
    t.p = std::min(sc.p, 512);
    t.kept = false;
    const double T = bd.p.T, sqT = std::sqrt(T);
    const Points& P = sc.pp[bd.map];
    if (lanes != simd::Path::scalar && t.p == sc.p && t.p % 8 == 0) {
        (lanes == simd::Path::avx512 ? simd::avx512::premiumBoundary : simd::avx2::premiumBoundary)(
            n, t.p, sc.pinterp[bd.map].data(), bd.H.data(), t.sqH);
    } else {
        // H at the premium points, node by node over all points (the sums of
        // each point in node order, so the compiler can run the points in lanes).
        double h[512];
        std::fill(h, h + t.p, 0.0);
        for (int j = 0; j < n; ++j) {
            const double* c = &sc.pinterp[bd.map][static_cast<size_t>(j) * sc.p];
            const double Hj = bd.H[static_cast<size_t>(j)];
            for (int m = 0; m < t.p; ++m) h[m] += c[m] * Hj;
        }
        for (int m = 0; m < t.p; ++m) t.sqH[m] = std::sqrt(std::max(h[m], 0.0));
    }
    for (int m = 0; m < t.p; ++m) {
        t.rs[m] = sqT * P.rsN[static_cast<size_t>(m)];
        t.ers[m] = ers[m];
        t.eqs[m] = eqs[m];
        t.w[m] = P.w[static_cast<size_t>(m)] * T;
    }
}

// In the lanes of the boundary maps' path (the premium's sums run there too).
void premiumTable(const Boundary& bd, PremiumTable& t) {
    const RateTables& rt = rateTables(*bd.sc, bd.map, bd.p.r, bd.p.q, bd.p.T);
    premiumTableFrom(bd, rt.ers.data(), rt.eqs.data(), t, mapPath);
}

Premium premiumAt(const Boundary& bd, const PremiumTable& t, double S) {
    const double r = bd.p.r, q = bd.p.q, sig = bd.p.sigma, K = bd.p.K;
    const double muM = r - q - 0.5 * sig * sig;
    const double lsx = std::log(S / bd.X);
    // In vector lanes on the path of the boundary maps (the same sums in
    // another order, with the vector erfc and exp), else point by point.
    if (mapPath != simd::Path::scalar && t.p % 8 == 0) {
        simd::PremiumSums m;
        m.p = t.p;
        m.sqH = t.sqH;
        m.rs = t.rs;
        m.ers = t.ers;
        m.eqs = t.eqs;
        m.w = t.w;
        m.r = r;
        m.q = q;
        m.sigma = sig;
        m.K = K;
        m.S = S;
        m.lsx = lsx;
        m.muM = muM;
        double o[3];
        if (mapPath == simd::Path::avx512) simd::avx512::premiumSums(m, o);
        else simd::avx2::premiumSums(m, o);
        return {o[0], o[1], o[2]};
    }
    double v = 0.0, dv = 0.0, gv = 0.0;
    for (int m = 0; m < t.p; ++m) {
        const double vs = sig * t.rs[m];
        const double dm = (lsx + t.sqH[m]) / vs + muM * t.rs[m] / sig;
        const double pm = normPdf(dm);
        const double rk = r * K * t.ers[m] * t.w[m];
        v += rk * normCdf(-dm);
        dv -= rk * pm / (S * vs);
        gv += rk * pm * (dm / vs + 1.0) / (S * S * vs);
        if (q != 0.0) {
            const double dp = dm + vs;
            const double pp = normPdf(dp), Np = normCdf(-dp);
            const double qe = q * t.eqs[m] * t.w[m];
            v -= qe * S * Np;
            dv += qe * (pp / vs - Np);
            gv += qe * (pp / (S * vs) - dp * pp / (S * vs * vs));
        }
    }
    return {v, dv, gv};
}

// The slopes of the premium of bd's put at spot x (t its table) along the
// boundary's moves with the volatility, rate and yield (node values' moves
// D1, Dr, Dq of L; Dr and Dq may be null, their slopes then 0): out = d/dsigma,
// d/dsigma of d/dx, d/dr, d/dq, each with the boundary moving, and the second
// derivative along the volatility's path (sigma + t, L + t D1 + t^2 D2 / 2),
// and the third derivative in x over the fixed boundary. In the lanes of the
// boundary maps' path (simd::premiumSlopes), else point by point.
void premiumSlopes(const Boundary& bd, const PremiumTable& t, double x, const double* L, const double* D1,
                   const double* D2, const double* Dr, const double* Dq, double* out) {
    const Scheme& sc = *bd.sc;
    const int n = sc.n, np = t.p;
    // The moves of ln(x / B) at the points, sqrt(H) moving with H = sum_j c_j
    // L_j^2: sum_j c_j L_j D_j / sqrt(H) along a direction D, and along the
    // volatility's path (sum_j c_j (D1_j^2 + L_j D2_j) - A1^2) / sqrt(H)
    // (simd::PremiumSlopes).
    double a[4][kMaxNodes];
    for (int j = 0; j < n; ++j) {
        a[0][j] = L[j] * D1[j];
        a[1][j] = Dr ? L[j] * Dr[j] : 0.0;
        a[2][j] = Dq ? L[j] * Dq[j] : 0.0;
        a[3][j] = D1[j] * D1[j] + L[j] * D2[j];
    }
    const double r = bd.p.r, q = bd.p.q, sig = bd.p.sigma, K = bd.p.K;
    simd::PremiumSlopes m;
    m.p = np;
    m.sqH = t.sqH;
    m.rs = t.rs;
    m.ers = t.ers;
    m.eqs = t.eqs;
    m.w = t.w;
    m.n = n;
    m.c = sc.pinterp[bd.map].data();
    m.a1 = a[0];
    m.ar = a[1];
    m.aq = a[2];
    m.a2 = a[3];
    m.r = r;
    m.q = q;
    m.sigma = sig;
    m.K = K;
    m.S = x;
    m.lsx = std::log(x / bd.X);
    m.muM = r - q - 0.5 * sig * sig;
    m.xr = bd.map == 1 ? 1.0 / r : 0.0;
    m.xq = bd.map == 1 ? -1.0 / q : 0.0;
    m.irsN = sc.pp[bd.map].irsN.data();
    m.isv = 1.0 / (sig * std::sqrt(bd.p.T));
    if (mapPath != simd::Path::scalar && np % 8 == 0)
        return (mapPath == simd::Path::avx512 ? simd::avx512::premiumSlopes : simd::avx2::premiumSlopes)(m, out);
    double vg = 0.0, va = 0.0, rh = 0.0, ph = 0.0, vo = 0.0, sp = 0.0;
    const double isg = 1.0 / sig, cmF = m.muM / sig;
    for (int k = 0; k < np; ++k) {
        double h[4] = {0.0, 0.0, 0.0, 0.0};
        for (int j = 0; j < n; ++j) {
            const double cj = m.c[static_cast<size_t>(j) * sc.p + k];
            for (int e = 0; e < 4; ++e) h[e] += cj * a[e][j];
        }
        const double isq = t.sqH[k] > 0.0 ? 1.0 / t.sqH[k] : 0.0;
        const double A[4] = {h[0] * isq, h[1] * isq, h[2] * isq, (h[3] - h[0] * isq * (h[0] * isq)) * isq};
        const double rs = t.rs[k], vs = sig * rs, ivs = 1.0 / vs, s = rs * rs;
        const double dm = (m.lsx + t.sqH[k]) / vs + cmF * rs, dp = dm + vs;
        const double pm = normPdf(dm), pp = normPdf(dp), Nm = normCdf(-dm), Np = normCdf(-dp);
        const double eq = t.eqs[k] * t.w[k], rk = r * K * t.ers[k] * t.w[k], qe = q * eq;
        const double as = A[0] * ivs, dms = as - dp * isg, dps = as - dm * isg;
        vg += qe * x * pp * dps - rk * pm * dms;
        va += qe * (pp * (-dp * dps - isg) * ivs + pp * dps) - rk * pm * (-dm * dms - isg) * ivs / x;
        const double bend = A[3] * ivs - 2.0 * (as * isg) + (dm + dp) * (isg * isg);
        vo += qe * x * pp * (bend - dp * dps * dps) - rk * pm * (bend - dm * dms * dms);
        const double ga = dm * ivs + 1.0, iS = 1.0 / x;
        sp += rk * pm * ivs * (iS * iS * iS) * (ivs * ivs - dm * ga * ivs - 2.0 * ga) +
              qe * pp * (ivs * ivs) * (iS * iS) * (-dp * (vs - dp) * ivs - ivs - (vs - dp));
        const double dr = (A[1] - m.xr) * ivs + rs * isg;
        rh += rk * (1.0 / r - s) * Nm - rk * pm * dr + qe * x * pp * dr;
        const double dq = (A[2] - m.xq) * ivs - rs * isg;
        ph += (qe * x * pp - rk * pm) * dq - eq * (1.0 - q * s) * x * Np;
    }
    out[0] = vg;
    out[1] = va;
    out[2] = rh;
    out[3] = ph;
    out[4] = vo;
    out[5] = sp;
}

}  // namespace bq::american
