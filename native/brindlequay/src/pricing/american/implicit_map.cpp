// The value-matching map at the nodes and its derivatives for the implicit
// Greeks (implicit_map.h).
#include "pricing/american/implicit_map.h"

#include "pricing/normal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace bq::american {

namespace {

// The maps of this thread's implicit Greeks since the last flush, by kind:
// smooth-pasting, value-matching, with the Jacobian (ImplicitTally).
thread_local long long implicitMaps[3];

}  // namespace

ImplicitWork& implicitWork() {
    thread_local ImplicitWork w;
    return w;
}

ImplicitTally::~ImplicitTally() {
    for (int k = 0; k < 3; ++k)
        if (implicitMaps[k]) mapCounters[k].fetch_add(implicitMaps[k], std::memory_order_relaxed);
    std::fill(implicitMaps, implicitMaps + 3, 0LL);
}

// One map of the value-matching form at the nodes from node values Lv (H =
// Lv^2), into Ln, with its Jacobian where jac is set (jac[i n + j] = d Ln_i /
// d Lv_j). rt gives the points' sqrt(s) and 1 / sqrt(s) (they depend on the
// expiry only). At the put of rt with its own tables, the bits of the solve's
// map. With jac and sums also each node row's sums of the map's derivatives
// in sigma, r and q at the fixed boundary (simd::implicitMap: 14 a row).
// Only the first rows node rows are mapped (their Ln, Jacobian rows and sums).
void nodeMap(const Scheme& sc, int map, const RateTables& rt, const NodeMapAt& at, const double* Lv, double* Ln,
             double* jac, simd::Path path, double* sums, int rows) {
    ++implicitMaps[jac ? 2 : 1];
    const int n = sc.n, l = sc.l;
    const size_t np = static_cast<size_t>(n) * l;
    ImplicitWork& w = implicitWork();
    for (auto* v : {&w.ivs, &w.cm, &w.vs, &w.jwN, &w.jwD}) v->resize(np);
    const double sig = at.p.sigma, isig = 1.0 / sig, muM = at.p.r - at.p.q - 0.5 * (sig * sig), cmF = muM * isig;
    const bool dividends = at.b3 != nullptr;
    // The volatility's columns of the rows mapped, as the solve scales them
    // (scaled: the same products).
    const size_t npRows = static_cast<size_t>(rows) * l;
    scaled(npRows, rt.rs.data(), sig, w.vs.data());
    scaled(npRows, rt.irs.data(), isig, w.ivs.data());
    scaled(npRows, rt.rs.data(), cmF, w.cm.data());
    double H[kMaxNodes], vt[kMaxNodes], mt[kMaxNodes], disc[kMaxNodes], tau[kMaxNodes];
    for (int i = 0; i < n; ++i) {
        H[i] = Lv[i] * Lv[i];
        const double sqt = rowSqrtTau(sc, map, at.p.T, i);
        vt[i] = sig * sqt;
        tau[i] = sqt * sqt;
        mt[i] = muM * tau[i];
        disc[i] = at.p.K * at.decay[i];
    }
    const Points& P = sc.bp[map];
    const double X = levelOf(at.p);
    simd::BoundaryMap bm = schemeMap(sc, map);
    w.scratch.resize(static_cast<size_t>(n) * (6 * l + (n + 7) / 8 * 8));
    bm.scratch = w.scratch.data();
    bm.H = H;
    bm.L = Lv;
    bm.ivs = w.ivs.data();
    bm.cm = w.cm.data();
    bm.vs = w.vs.data();
    bm.a2 = at.a2;
    bm.b3 = at.b3;
    bm.dividends = dividends;
    bm.valueMatching = true;
    bm.vt = vt;
    bm.mt = mt;
    bm.disc = disc;
    bm.lnXK = std::log(X / at.p.K);
    bm.X = X;
    bm.jac = jac;
    bm.Lnode = Lv;
    bm.jwN = w.jwN.data();
    bm.jwD = w.jwD.data();
    if (path != simd::Path::scalar) {
        if (jac && sums)
            (path == simd::Path::avx512 ? simd::avx512::implicitMap : simd::avx2::implicitMap)(
                bm, rows, rt.rs.data(), tau, P.uN.data(), P.w.data(), Ln, sums);
        else
            (path == simd::Path::avx512 ? simd::avx512::boundaryMap : simd::avx2::boundaryMap)(bm, 0, rows, Ln);
        return;
    }
    // Point by point, as the solve's scalar maps: per row the two integrals
    // and, for the Jacobian, the points' (gD / D - gN / N) / s carried to the
    // nodes through their weights, and the row's own terms on the diagonal.
    const size_t stride = static_cast<size_t>(2 * n) * l;
    const double* binterp = sc.binterp[map].data();
    for (int i = 0; i < rows; ++i) {
        const size_t j0 = static_cast<size_t>(i) * l;
        double sN = 0.0, sD = 0.0, I1 = 0.0, I3 = 0.0;
        double ps[8] = {};
        double* gn = w.jwN.data() + j0;
        double* gd = w.jwD.data() + j0;
        for (int k = 0; k < l; ++k) {
            const size_t j = j0 + k;
            double h = 0.0;
            for (int m = 0; m < n; ++m) h += binterp[static_cast<size_t>(m) * stride + j] * H[m];
            const double sq = std::sqrt(h > 0.0 ? h : (h == h ? 0.0 : h));
            const double e = (sq - Lv[i]) * w.ivs[j] + w.cm[j];
            const double ne = normCdf(e), nd = dividends || sums ? normCdf(e + w.vs[j]) : 0.0;
            I1 += at.a2[j] * ne;
            if (dividends) I3 += at.b3[j] * nd;
            if (!jac) continue;
            const double is = sq > 0.0 ? 1.0 / sq : 0.0;
            const double pN = at.a2[j] * w.ivs[j] * normPdf(e);
            const double pD = dividends ? at.b3[j] * w.ivs[j] * normPdf(e + w.vs[j]) : 0.0;
            sN += pN;
            sD += pD;
            gn[k] = pN * is;
            gd[k] = pD * is;
            if (!sums) continue;
            const double x = rt.rs[j];
            ps[0] += at.a2[j] * ne;
            ps[2] += pN * x * e;
            ps[3] += pN * x * x;
            const double u = tau[i] * P.uN[static_cast<size_t>(k)];
            ps[6] += at.a2[j] * u * ne;
            if (dividends) {
                ps[1] += at.b3[j] * nd;
                ps[4] += pD * x * e;
                ps[5] += pD * x * x;
                ps[7] += at.b3[j] * u * nd;
            } else {
                ps[7] += P.w[static_cast<size_t>(k)] * tau[i] * nd;
            }
        }
        const double dm0 = (bm.lnXK - Lv[i] + mt[i]) / vt[i], dp0 = dm0 + vt[i];
        if (jac && sums) {
            double* o = sums + 14 * i;
            std::copy(ps, ps + 8, o);
            o[8] = normCdf(dm0);
            o[9] = normCdf(dp0);
            o[10] = normPdf(dm0);
            o[11] = normPdf(dp0);
            o[12] = dm0;
            o[13] = dp0;
        }
        const double N = normCdf(dm0) + I1, D = normCdf(dp0) + I3;
        const double f = disc[i] * N / D;
        Ln[i] = f > 0.0 && std::isfinite(f) ? std::log(X / f) : kNaN;
        if (!jac) continue;
        double* out = jac + static_cast<size_t>(i) * n;
        for (int m = 0; m < n; ++m) {
            const double* c = &binterp[static_cast<size_t>(m) * stride + j0];
            double acc = 0.0;
            for (int k = 0; k < l; ++k) acc += c[k] * (gd[k] / D - gn[k] / N);
            out[m] = Lv[m] * acc;
        }
        out[i] += (normPdf(dm0) / vt[i] + sN) / N - (normPdf(dp0) / vt[i] + sD) / D;
    }
}


// The point sums of the value-matching map's second derivative along the
// line (L + t L1, sigma + t) at the put of at (simd::mapLineBends), right
// after the map with the Jacobian at L (whose passes they read), on its
// first rows node rows: in the lanes of path, else point by point.
void lineBends(const Scheme& sc, int map, const RateTables& rt, const NodeMapAt& at, const double* L,
               const double* L1, simd::Path path, double* out, int rows) {
    const int n = sc.n, l = sc.l;
    const size_t stride = static_cast<size_t>(2 * n) * l;
    const double* binterp = sc.binterp[map].data();
    ImplicitWork& w = implicitWork();
    if (path != simd::Path::scalar) {
        simd::BoundaryMap bm;
        bm.n = n;
        bm.l = l;
        bm.scratch = w.scratch.data();
        bm.ivs = w.ivs.data();
        bm.Lnode = L;
        bm.dividends = at.b3 != nullptr;
        (path == simd::Path::avx512 ? simd::avx512::mapLineBends : simd::avx2::mapLineBends)(
            bm, rows, binterp, static_cast<int64_t>(stride), rt.rs.data(), at.p.sigma, L1, out);
        return;
    }
    const double sg = at.p.sigma, isg = 1.0 / sg;
    double v1[kMaxNodes], v2[kMaxNodes], H[kMaxNodes];
    for (int m = 0; m < n; ++m) {
        v1[m] = L[m] * L1[m];
        v2[m] = L1[m] * L1[m];
        H[m] = L[m] * L[m];
    }
    const bool dividends = at.b3 != nullptr;
    for (int i = 0; i < rows; ++i) {
        double s[4] = {};
        for (int k = 0; k < l; ++k) {
            const size_t j = static_cast<size_t>(i) * l + k;
            double h = 0.0, a1 = 0.0, a2 = 0.0;
            for (int m = 0; m < n; ++m) {
                const double c = binterp[static_cast<size_t>(m) * stride + j];
                h += c * H[m];
                a1 += c * v1[m];
                a2 += c * v2[m];
            }
            const double sq = std::sqrt(h > 0.0 ? h : (h == h ? 0.0 : h));
            const double is = sq > 0.0 ? 1.0 / sq : 0.0, iv = w.ivs[j], x = rt.rs[j], vs = w.vs[j];
            const double e = (sq - L[i]) * iv + w.cm[j];
            const double q1 = a1 * is, q2 = (a2 - q1 * q1) * is, b1 = q1 - L1[i];
            const double e1 = b1 * iv - (e * isg + x);
            const double e2 = q2 * iv + isg * (2.0 * isg * e + x) - 2.0 * (b1 * iv) * isg;
            const double pn = at.a2[j] * normPdf(e);
            s[0] += pn * e1;
            s[1] += pn * (e2 - e * e1 * e1);
            if (dividends) {
                const double ep = e + vs, f1 = e1 + x, pd = at.b3[j] * normPdf(ep);
                s[2] += pd * f1;
                s[3] += pd * (e2 - ep * f1 * f1);
            }
        }
        std::copy(s, s + 4, out + 4 * i);
    }
}

}  // namespace bq::american
