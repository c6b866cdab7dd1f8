// The exercise boundary of an American put (solver.h).
#include "pricing/american/solver.h"

#include "pricing/american/quadratic.h"
#include "pricing/american/tables.h"
#include "pricing/fast_exp.h"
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

// The integrand of the boundary iteration at m points of one node:
// em = (sqrt(max(hq, 0)) - L) ivs + cm, tm = a1 e^(-em^2 / 2).
void nodePoints(int m, const double* hq, double L, const double* ivs, const double* cm, const double* a1, double* em,
                double* tm) {
    int j = 0;
    if constexpr (simd::kWidth > 1) {
        for (; j + simd::kWidth <= m; j += simd::kWidth) {
            const simd::Vd h = simd::sqrt(simd::max(0.0, simd::load(hq + j)));
            const simd::Vd e = (h - L) * simd::load(ivs + j) + simd::load(cm + j);
            simd::store(em + j, e);
            simd::store(tm + j, simd::load(a1 + j) * fastExp(-0.5 * (e * e)));
        }
    }
    for (; j < m; ++j) {
        const double h = hq[j] > 0.0 ? hq[j] : (hq[j] == hq[j] ? 0.0 : hq[j]);
        const double e = (std::sqrt(h) - L) * ivs[j] + cm[j];
        em[j] = e;
        tm[j] = a1[j] * fastExp(-0.5 * e * e);
    }
}

}  // namespace

// Solves the boundary: from H0 (node values of a nearby boundary) when given,
// else from the quadratic approximation. First iters fixed-point steps of the
// smooth-pasting form of the integral equation, which converges fastest where it
// converges at all; then the boundary is tested against the value-matching form
// of the same equation at the nodes and at check points between them. Where the
// smooth-pasting steps did not settle (a large rate against the variance and a
// long expiry: the low-volatility pocket, where its steps oscillate without
// shrinking) or settled off the equation, the value-matching form, which
// contracts there, starts again from the first boundary and runs until its
// steps stop changing the boundary (Newton steps on the node values, Anderson
// mixing where they do not settle). Returns false when the boundary still does
// not satisfy the equation to the setting's tolerance.
// A row started from a nearby boundary that took the value-matching form
// (valueMatchingFirst) goes to that form at once: its smooth-pasting steps
// would fail the same way. Without newtonSteps the value-matching form takes
// Anderson mixing only.
bool solveBoundary(Boundary& bd, const Put& p, const Scheme& sc, const double* H0, int iters,
                   bool valueMatchingFirst, bool settle, bool newtonSteps) {
    bd.sc = &sc;
    bd.p = p;
    SolveTally tally;
    const double r = p.r, q = p.q, sig = p.sigma, K = p.K, T = p.T;
    const double X = q > r ? K * r / q : K;
    bd.X = X;
    bd.map = q > r ? 1 : 0;
    const std::vector<double>& binterp = sc.binterp[bd.map];
    const int n = sc.n, l = sc.l, rows = 2 * n;
    const size_t npAll = static_cast<size_t>(rows) * l;
    Work& w = work();
    w.ivs.resize(npAll);
    w.cm.resize(npAll);
    w.vs.resize(npAll);
    w.a1.resize(npAll);
    w.hq.resize(npAll);
    w.em.resize(npAll);
    w.tm.resize(npAll);
    w.jwN.resize(static_cast<size_t>(n) * l);
    w.jwD.resize(static_cast<size_t>(n) * l);
    w.scratch.resize(static_cast<size_t>(n) * (6 * l + (n + 7) / 8 * 8));
    const bool dividends = q != 0.0;
    if (dividends) w.b1.resize(npAll);
    // The coarse rule's points (Scheme::lc), laid out over all the rows.
    const int lc = sc.lc;
    const size_t ncAll = static_cast<size_t>(rows) * lc;
    if (lc)
        for (auto* v : {&w.coarse.ivs, &w.coarse.cm, &w.coarse.vs, &w.coarse.a1, &w.coarse.b1, &w.coarse.hq,
                        &w.coarse.em, &w.coarse.tm})
            v->resize(ncAll);
    const RateTables& rt = rateTables(sc, bd.map, r, q, T);
    const double s2 = sig * sig, muM = r - q - 0.5 * s2;
    double tau[2 * kMaxNodes], sqt[2 * kMaxNodes];
    for (int i = 0; i < rows; ++i) {
        sqt[i] = rowSqrtTau(sc, bd.map, T, i);
        tau[i] = sqt[i] * sqt[i];
    }
    // The volatility's part: v = sigma sqrt(s), 1 / v, the drift term
    // (r - q - sigma^2 / 2) sqrt(s) / sigma, and the 1 / sigma of a1 and b1.
    volatilityTables(static_cast<size_t>(lc ? n : rows) * l, sig, muM, rt, w, dividends);
    if (lc) volatilityTables(ncAll, sig, muM, rt.coarse, w.coarse, dividends);
    // ln(X / B) >= 0 of the perpetual put: the level the boundary falls to.
    const double b = r - q - 0.5 * s2;
    const double lamInf = (-b - std::sqrt(b * b + 2.0 * s2 * r)) / s2;
    const double Linf = std::max(std::log(X * (lamInf - 1.0) / (K * lamInf)), 1e-12);
    double L[kMaxNodes];  // ln(X / B_i) >= 0
    if (H0) {
        for (int i = 0; i < n; ++i) L[i] = std::sqrt(std::max(H0[i], 0.0));
    } else {
        // Each node's start: the perpetual boundary approached from X as
        // e^((min((r - q) tau, 0) - 2 sigma sqrt(tau)) X / (X - B_inf)).
        const double Binf = K * lamInf / (lamInf - 1.0), span = X - Binf;
        double tauP[kMaxNodes], B[kMaxNodes];
        const int nP = (n + 7) / 8 * 8;  // whole registers on every path
        for (int i = 0; i < nP; ++i) {
            const int k = std::min(i, n - 1);
            tauP[i] = tau[k];
            const double e = (std::min((r - q) * tau[k], 0.0) - 2.0 * sig * sqt[k]) * X / span;
            double b0 = Binf + span * std::exp(e);
            if (!(b0 > 0.0 && b0 < X)) b0 = X * (1.0 - 0.5 * sig * sqt[k]);
            B[i] = b0;
        }
        simd::QuadraticStart qs;
        qs.n = nP;
        qs.tau = tauP;
        qs.B = B;
        qs.r = r;
        qs.q = q;
        qs.sigma = sig;
        qs.K = K;
        qs.X = X;
        quadraticStart(qs);
        for (int i = 0; i < n; ++i) L[i] = std::log(X / B[i]);
    }
    // The boundary of a put lies strictly below X before expiry. Where the start
    // (at a very low volatility the quadratic approximation's Newton steps end
    // on X) says otherwise, a smooth rise to the perpetual level stands in: a
    // boundary at X is a fixed point of the clipped iteration, never left again.
    // It never falls below the perpetual boundary either: a start beyond that
    // (the approximation's Newton steps can run away at a very short expiry) is
    // replaced the same way, and every step is held to it.
    for (int i = 0; i < n; ++i)
        if (!(L[i] > 0.0) || !(L[i] <= Linf)) L[i] = Linf * (1.0 - std::exp(-sig * sqt[i] / Linf));
    for (int i = 1; i < n; ++i) L[i] = std::min(L[i], L[i - 1]);
    for (int i = 0; i < n; ++i) bd.H[i] = L[i] * L[i];
    double L0[kMaxNodes];
    std::copy(L, L + n, L0);
    // ln(X / B) by one step of the smooth-pasting form (valueMatching false) or
    // of the value-matching form of the integral equation at rows i0..i1-1 (the
    // nodes, or the check points) from the current node values, into Ln.
    // Rows whose ratio comes out non-positive or non-finite get NaN.
    // ln(B) at row i: the node value, or interpolated at a check point.
    auto lnBoundaryAt = [&](int i) {
        if (i < n) return L[i];
        const double* c = &sc.cinterp[static_cast<size_t>(i - n) * n];
        double h = 0.0;
        for (int j = 0; j < n; ++j) h += c[j] * bd.H[j];
        return std::sqrt(std::max(h, 0.0));
    };
    // The two integrals of each row: in vector lanes through the path's kernel
    // (H interpolated and both integrands per point), or point by point.
    // A rule's columns and tables into a map.
    auto ruleInto = [&](simd::BoundaryMap& m, const RuleTables& tab, const RuleColumns& col) {
        m.ivs = col.ivs.data();
        m.cm = col.cm.data();
        m.vs = col.vs.data();
        m.a1 = col.a1.data();
        m.b1 = dividends ? col.b1.data() : nullptr;
        m.b2 = dividends ? tab.b2.data() : nullptr;
        m.a2 = tab.a2.data();
        m.b3 = dividends ? tab.b3.data() : nullptr;
    };
    simd::BoundaryMap bm = schemeMap(sc, bd.map);
    bm.H = bd.H.data();
    ruleInto(bm, rt, w);
    bm.dividends = dividends;
    bm.scratch = w.scratch.data();
    double rowVt[2 * kMaxNodes], rowMt[2 * kMaxNodes], rowDisc[2 * kMaxNodes];
    for (int i = 0; i < rows; ++i) {
        rowVt[i] = sig * sqt[i];
        rowMt[i] = muM * tau[i];
        rowDisc[i] = K * rt.decay[i];
    }
    bm.vt = rowVt;
    bm.mt = rowMt;
    bm.disc = rowDisc;
    bm.lnXK = std::log(X / K);
    bm.X = X;
    // The rows on the coarse rule (Scheme::lc): the same map over its tables.
    // The check rows always take it, the node rows while coarse is set.
    simd::BoundaryMap bmc = bm;
    bool coarse = false;
    // Whether rows from i0 on take the coarse rule.
    auto onCoarse = [&](int i0) { return lc && (i0 >= n || coarse); };
    if (lc) {
        bmc.l = lc;
        bmc.zp = sc.czp[bd.map].data();
        bmc.dz = sc.cdz[bd.map].data();
        bmc.binterpT = nullptr;
        ruleInto(bmc, rt.coarse, w.coarse);
    }
    const simd::Path path = l % 8 == 0 && lc % 8 == 0 ? mapPath : simd::Path::scalar;
    auto integrals = [&](bool valueMatching, int i0, int i1, const double* Lr, double* I1, double* I3) {
        const bool own = onCoarse(i0);
        if (path != simd::Path::scalar) {
            simd::BoundaryMap& m = own ? bmc : bm;
            m.valueMatching = valueMatching;
            m.L = Lr;
            if (path == simd::Path::avx512) return simd::avx512::boundaryIntegrals(m, i0, i1, I1, I3);
            return simd::avx2::boundaryIntegrals(m, i0, i1, I1, I3);
        }
        // The rule of the rows and its tables.
        const int lr = own ? lc : l;
        const size_t all = own ? ncAll : npAll;
        const std::vector<double>& weights = own ? sc.cbinterp[bd.map] : binterp;
        const RuleTables& tab = own ? rt.coarse : rt;
        RuleColumns& col = own ? w.coarse : w;
        const double* ivs = col.ivs.data();
        const double* cm = col.cm.data();
        const double* a1 = col.a1.data();
        const double* vs = col.vs.data();
        const double* b1 = col.b1.data();
        const double* a2 = tab.a2.data();
        const double* b2 = tab.b2.data();
        const double* b3 = tab.b3.data();
        double* hq = col.hq.data();
        const size_t j0All = static_cast<size_t>(i0) * lr, j1All = static_cast<size_t>(i1) * lr;
        for (size_t j = j0All; j < j1All; ++j) hq[j] = 0.0;
        for (int m = 0; m < n; ++m) {
            const double* c = &weights[static_cast<size_t>(m) * all];
            const double Hm = bd.H[m];
            for (size_t j = j0All; j < j1All; ++j) hq[j] += c[j] * Hm;
        }
        double* em = col.em.data();
        double* tm = col.tm.data();
        for (int i = i0; i < i1; ++i) {
            const size_t j0 = static_cast<size_t>(i) * lr;
            // d- of (tau - u, B(tau) / B(u)), with ln(B(tau) / B(u)) = sqrt(H(u)) - L_i.
            nodePoints(lr, hq + j0, Lr[i - i0], ivs + j0, cm + j0, a1 + j0, em + j0, tm + j0);
            double s1 = 0.0, s3 = 0.0;
            if (valueMatching) {
                for (size_t j = j0; j < j0 + lr; ++j) {
                    s1 += a2[j] * normCdf(em[j]);
                    if (dividends) s3 += b3[j] * normCdf(em[j] + vs[j]);
                }
            } else {
                for (size_t j = j0; j < j0 + lr; ++j) s1 += tm[j];
                if (dividends) {
                    for (size_t j = j0; j < j0 + lr; ++j) {
                        const double ep = em[j] + vs[j];
                        s3 += b1[j] * fastExp(-0.5 * ep * ep) + b2[j] * normCdf(ep);
                    }
                }
            }
            I1[i - i0] = s1;
            I3[i - i0] = s3;
        }
    };
    // With jac (the value-matching form at the nodes, i0 = 0, i1 = n) also
    // the map's Jacobian, jac[i n + j] = d Ln_i / d L_j (simd::BoundaryMap).
    auto map = [&](bool valueMatching, int i0, int i1, double* Ln, double* jac = nullptr) {
        ++tally.maps[i0 >= n ? 3 : !valueMatching ? 0 : jac ? 2 : 1];
        double Lr[2 * kMaxNodes] = {}, I1[2 * kMaxNodes], I3[2 * kMaxNodes];
        for (int i = i0; i < i1; ++i) Lr[i - i0] = lnBoundaryAt(i);
        if (path != simd::Path::scalar) {
            simd::BoundaryMap& m = onCoarse(i0) ? bmc : bm;
            m.valueMatching = valueMatching;
            m.L = Lr;
            m.jac = jac;
            m.Lnode = L;
            m.jwN = w.jwN.data();
            m.jwD = w.jwD.data();
            if (path == simd::Path::avx512) simd::avx512::boundaryMap(m, i0, i1, Ln);
            else simd::avx2::boundaryMap(m, i0, i1, Ln);
            m.jac = nullptr;
            return;
        }
        integrals(valueMatching, i0, i1, Lr, I1, I3);
        double rowN[kMaxNodes], rowD[kMaxNodes], pm[kMaxNodes], pp[kMaxNodes];
        for (int i = i0; i < i1; ++i) {
            const double Li = Lr[i - i0];
            const double x = X * std::exp(-Li);
            const double vt = sig * sqt[i];
            const double dm0 = (std::log(x / K) + muM * tau[i]) / vt, dp0 = dm0 + vt;
            double Nn, Dd;
            if (valueMatching) {
                Nn = normCdf(dm0) + I1[i - i0];
                Dd = normCdf(dp0) + I3[i - i0];
            } else {
                Nn = normPdf(dm0) / vt + I1[i - i0];
                Dd = normPdf(dp0) / vt + normCdf(dp0) + I3[i - i0];
            }
            const double f = K * rt.decay[i] * Nn / Dd;
            Ln[i - i0] = f > 0.0 && std::isfinite(f) ? std::log(X / f) : kNaN;
            if (jac) {
                rowN[i - i0] = Nn;
                rowD[i - i0] = Dd;
                pm[i - i0] = normPdf(dm0) / vt;
                pp[i - i0] = normPdf(dp0) / vt;
            }
        }
        if (!jac || !valueMatching) return;
        // Ln = ln X - ln(K e^(-(r - q) tau)) - ln N + ln D, so d Ln_i / d L_j is
        // dD / D - dN / N. Through H(point), with s = sqrt(max(H, 0)) and
        // de / dL_j = ivs c_j L_j / s: L_j times the sum over the row's points
        // of node j's weight c_j times (gD / D - gN / N) / s, gN = a2 ivs
        // phi(e), gD = b3 ivs phi(e'); through the row's own L (d- and every
        // e move by -1 / vt and -ivs): the diagonal.
        const double* hq = w.hq.data();
        const double* em = w.em.data();
        for (int i = i0; i < i1; ++i) {
            const size_t j0 = static_cast<size_t>(i) * l;
            double* wk = w.jwN.data();
            double sN = 0.0, sD = 0.0;
            for (int k = 0; k < l; ++k) {
                const size_t j = j0 + k;
                const double h = hq[j] > 0.0 ? hq[j] : (hq[j] == hq[j] ? 0.0 : hq[j]);
                const double sq = std::sqrt(h);
                const double gN = rt.a2[j] * w.ivs[j] * normPdf(em[j]);
                const double gD = dividends ? rt.b3[j] * w.ivs[j] * normPdf(em[j] + w.vs[j]) : 0.0;
                sN += gN;
                sD += gD;
                wk[k] = sq > 0.0 ? (gD / rowD[i - i0] - gN / rowN[i - i0]) / sq : 0.0;
            }
            double* out = jac + static_cast<size_t>(i - i0) * n;
            for (int m = 0; m < n; ++m) {
                const double* c = &binterp[static_cast<size_t>(m) * npAll + j0];
                double acc = 0.0;
                for (int k = 0; k < l; ++k) acc += c[k] * wk[k];
                out[m] = L[m] * acc;
            }
            out[i] += (pm[i - i0] + sN) / rowN[i - i0] - (pp[i - i0] + sD) / rowD[i - i0];
        }
    };
    // One map of the iterated form at the nodes from the current L, kept inside
    // what a put's boundary can be: L >= 0, at most the perpetual level, and
    // growing with tau (the nodes run from tau = T down). At the nodes closest
    // to expiry, where sigma sqrt(tau) is tiny, the integrands cancel to noise;
    // the order of the nodes keeps them bounded.
    // raw gets the map's own values (NaN where its ratio is not positive).
    auto mapped = [&](bool valueMatching, double* G, double* raw, double* jac = nullptr) {
        map(valueMatching, 0, n, raw, jac);
        for (int i = 0; i < n; ++i) {
            double v = raw[i];
            if (!(v >= 0.0)) v = v < 0.0 ? 0.0 : L[i];
            v = std::min(v, Linf);
            if (i > 0 && !(v <= G[i - 1])) v = G[i - 1];
            G[i] = v;
        }
    };
    auto setL = [&](const double* x) {
        for (int i = 0; i < n; ++i) {
            double v = std::clamp(x[i], 0.0, Linf);
            if (i > 0) v = std::min(v, L[i - 1]);
            L[i] = v;
            bd.H[i] = v * v;
        }
    };
    // The fixed point of one form: plain steps (mix false) or Anderson mixing
    // of its map, where each new L is the combination of the last few mapped
    // boundaries whose residuals (mapped minus mapped-from, weighted by each
    // node's share tau / T as the check below weighs them) cancel best. The
    // value-matching form contracts slowly at long expiries (plain steps took
    // 21 maps a row on the fast setting, 34 on the accurate); mixed, it takes
    // about 16 and 24, to the same fixed point. The smooth-pasting form keeps
    // its plain steps: mixed, it also settles where its plain steps oscillate
    // (the low-volatility pocket), but there its quadrature is too coarse for
    // the setting (its fixed point prices a row off by 1.6e-6 on the fast
    // setting where the value-matching one is right), so those rows must fail
    // its check and go to the other form. Stops when the largest change of a
    // node is at most stop, or after maxMaps maps; L is then the last boundary
    // mapped from, whose node residual (of the map itself, NaN failing) is
    // nodeRes: the check below need not map the nodes again.
    constexpr int kDepth = 4;
    constexpr int kMaxMaps = 256;  // more than any setting's steps
    constexpr int kNewtonMaps = 12;
    double nodeRes = std::numeric_limits<double>::infinity();
    bool settled = false;  // the last solveForm or newton ended on its stop
    const bool abandon = !sc.lastResort;
    // The plain steps may go up to kExtraSteps past maxMaps where the last
    // ones were close to the tolerance (within 300 times) and shrinking at
    // least twofold a step, until the residual at the nodes meets it: at a
    // high volatility the smooth-pasting steps of the coarse settings end a
    // little short of it, and the value-matching form would take many more
    // maps. Rows that meet it within maxMaps take exactly those, as before.
    // Only where the rate is small against the variance (2 r / sigma^2 at
    // most 1): towards the pocket the form's quadrature is coarser than the
    // setting, and rows there that its extra steps would let pass priced up
    // to 2.3e-7 off on the fast setting where the value-matching form is
    // within 3e-9 (23 rows of the reference table).
    constexpr int kExtraSteps = 3;
    const bool extraSteps = 2.0 * r <= s2;
    // The last change of the plain smooth-pasting steps over the one before
    // (infinite before their second map): where the steps end without
    // passing, still shrinking, their last boundary starts the other form.
    double spShrink = std::numeric_limits<double>::infinity();
    auto solveForm = [&](bool valueMatching, int maxMaps, double stop, bool mix) {
        double dF[kDepth][kMaxNodes], dG[kDepth][kMaxNodes], fPrev[kMaxNodes], gPrev[kMaxNodes];
        double wt[kMaxNodes];
        for (int i = 0; i < n; ++i) wt[i] = tau[i] / T < 1e-6 ? 0.0 : tau[i] / T;
        int hist = 0, head = 0;
        double prevChange = std::numeric_limits<double>::infinity();
        nodeRes = std::numeric_limits<double>::infinity();
        settled = false;
        const int extra = !mix && abandon && extraSteps ? kExtraSteps : 0;
        // The mixing stops where its best node residual, still over the
        // tolerance, has not halved in its last kStall maps (not on the
        // finest setting): such rows (a total variance of 30 and more, where
        // the coarse settings' maps have a floor of some 1e-6) never reach
        // it, and took all 60 or 80 maps before the next setting solved
        // them; no solve of the reference table that passes stalls so.
        constexpr int kStall = 8;
        double best[kMaxMaps];
        // A cold solve's first plain smooth-pasting steps on the coarse rule
        // (Scheme::coarseSteps), counted among its steps.
        const int coarseSteps = !mix && !valueMatching && !H0 && lc ? sc.coarseSteps : 0;
        for (int it = 0; it < maxMaps + extra; ++it) {
            double G[kMaxNodes], raw[kMaxNodes], f[kMaxNodes];
            coarse = it < coarseSteps;
            mapped(valueMatching, G, raw);
            coarse = false;
            // The check's residual: of the map itself, a NaN failing it.
            double res = 0.0, change = 0.0;
            for (int i = 0; i < n; ++i) {
                f[i] = G[i] - L[i];
                change = std::max(change, std::fabs(f[i]));
                if (wt[i] > 0.0) res = std::max(res, std::isfinite(raw[i]) ? std::fabs(raw[i] - L[i]) * wt[i]
                                                                       : std::numeric_limits<double>::infinity());
            }
            nodeRes = res;
            if (!mix && !valueMatching) spShrink = it > 0 ? change / prevChange : std::numeric_limits<double>::infinity();
            if (it < coarseSteps) {
                prevChange = std::numeric_limits<double>::infinity();
                setL(G);
                continue;
            }
            if (change <= stop || it + 1 >= maxMaps + extra) {
                settled = change <= stop;
                return;
            }
            if (it < kMaxMaps) best[it] = std::min(res, it > 0 ? best[it - 1] : res);
            if (mix && abandon && it >= kStall && it < kMaxMaps && best[it] > sc.tol &&
                !(best[it] <= 0.5 * best[it - kStall]))
                return;
            // Plain smooth-pasting steps that shrink fast enough for the next
            // change to be under the stop take that step and stop: the map
            // it would take is saved. nodeRes stays that of the boundary
            // mapped from (the new one's is smaller by about the ratio of
            // the last two changes), so the check is not looser for it.
            if (!mix && !valueMatching && stop > 0.0 && it >= 1 && change <= 0.5 * sc.tol &&
                change * change <= stop * prevChange) {
                setL(G);
                return;
            }
            if (it + 1 >= maxMaps) {
                if (res <= sc.tol || !(res <= 300.0 * sc.tol) || !(change <= 0.5 * prevChange)) return;
                prevChange = change;
                setL(G);
                continue;
            }
            // The plain steps of the smooth-pasting form stop early where they
            // cannot reach the setting's tolerance in the steps left (their
            // change not shrinking, or shrinking too slowly): the row goes to
            // the value-matching form at once. Not on the finest setting, the
            // last resort, where some rows (a day to expiry at a high
            // volatility, the pocket) pass only after all its steps.
            if (!mix && abandon && it >= 2) {
                const double rho = change / prevChange;
                if (!(rho < 1.0) || res * std::pow(rho, maxMaps - 1 - it) > 100.0 * sc.tol) return;
            }
            prevChange = change;
            if (it > 0) {
                for (int i = 0; i < n; ++i) {
                    dF[head][i] = f[i] - fPrev[i];
                    dG[head][i] = G[i] - gPrev[i];
                }
                head = (head + 1) % kDepth;
                hist = std::min(hist + 1, kDepth);
            }
            std::copy(f, f + n, fPrev);
            std::copy(G, G + n, gPrev);
            // Least squares over the history: min |W (f - dF c)|, normal
            // equations with a small ridge; a near-singular system drops the
            // history (a plain step).
            double c[kDepth] = {};
            int m = mix ? hist : 0;
            while (m > 0) {
                double A[kDepth][kDepth + 1];
                for (int a = 0; a < m; ++a) {
                    const int ia = (head - 1 - a + 2 * kDepth) % kDepth;
                    for (int b2 = 0; b2 <= a; ++b2) {
                        const int ib = (head - 1 - b2 + 2 * kDepth) % kDepth;
                        double sum = 0.0;
                        for (int i = 0; i < n; ++i) sum += wt[i] * wt[i] * dF[ia][i] * dF[ib][i];
                        A[a][b2] = A[b2][a] = sum;
                    }
                    double rhs = 0.0;
                    for (int i = 0; i < n; ++i) rhs += wt[i] * wt[i] * dF[ia][i] * f[i];
                    A[a][m] = rhs;
                }
                double trace = 0.0;
                for (int a = 0; a < m; ++a) trace += A[a][a];
                for (int a = 0; a < m; ++a) A[a][a] += 1e-12 * trace;
                bool ok = trace > 0.0;
                for (int a = 0; a < m && ok; ++a) {
                    if (!(A[a][a] > 1e-14 * trace)) {
                        ok = false;
                        break;
                    }
                    for (int b2 = a + 1; b2 < m; ++b2) {
                        const double fct = A[b2][a] / A[a][a];
                        for (int e = a; e <= m; ++e) A[b2][e] -= fct * A[a][e];
                    }
                }
                if (ok) {
                    for (int a = m - 1; a >= 0; --a) {
                        double v = A[a][m];
                        for (int e = a + 1; e < m; ++e) v -= A[a][e] * c[e];
                        c[a] = v / A[a][a];
                    }
                    break;
                }
                m = 0;
                hist = 0;
            }
            double x[kMaxNodes];
            for (int i = 0; i < n; ++i) {
                double v = G[i];
                for (int a = 0; a < m; ++a) v -= c[a] * dG[(head - 1 - a + 2 * kDepth) % kDepth][i];
                x[i] = std::isfinite(v) ? v : G[i];
            }
            setL(x);
        }
    };
    // Newton steps on the node values of the value-matching form, from the
    // Jacobian of its map: the step d solves (I - J) d = G - L on the free
    // nodes, J = dG / dL. The nodes the clamps of mapped hold (at 0, at the
    // perpetual level, at the node before, or where the map has no value)
    // take plain steps, d = G - L, which enter the free nodes' equations
    // through J. The nodes within 1e-6 T of expiry, where the integrands
    // cancel to noise, take plain steps on the first three maps of a cold
    // solve and then keep their values (from a nearby boundary: keep them from
    // the start, so bumped solves share them); as free nodes Newton cycles
    // among three points there, and with plain steps to the end their jumps
    // (1e-5) keep the other nodes from settling. Holding them after one map
    // instead of three moves the prices of the reference table by 2e-10 of
    // the price on 19 rows of 20, 2.3e-8 at most (accurate setting).
    // In the low-volatility long-dated pocket, where Anderson mixing took 14
    // maps on the fast setting and 23 on the accurate, the change of the
    // other nodes shrinks as 2.3e-3, 6.4e-5, 1.3e-6, 6.6e-9, 3.6e-13 (the
    // stop is 5e-9). Stops as solveForm does, true where the node residual
    // then meets the setting's tolerance; false, with L back at its start,
    // where the change does not shrink (by half after the second step) even
    // at half the step, after maxMaps maps, where a step has no finite
    // solution, or where the solve settles with a clamp holding a node off
    // its equation: Anderson mixing then solves the form as before (at high
    // volatilities as the clamps near expiry switch, and where the boundary
    // meets the perpetual level).
    auto newton = [&](int maxMaps, double stop) {
        const int plainNear = H0 ? 0 : 3;
        double wt[kMaxNodes];
        for (int i = 0; i < n; ++i) wt[i] = tau[i] / T < 1e-6 ? 0.0 : tau[i] / T;
        double J[kMaxNodes * kMaxNodes];
        double Ab[kMaxNodes * (kMaxNodes + 16)];  // the Newton system (rows of at most kMaxNodes + 16)
        // The last elimination: its pivots, the nodes it took as free, and
        // whether it holds a factorisation of the current J.
        int pivots[kMaxNodes], factoredKind[kMaxNodes];
        bool factored = false;
        double start[kMaxNodes];
        std::copy(L, L + n, start);
        double prevChange = std::numeric_limits<double>::infinity();
        nodeRes = std::numeric_limits<double>::infinity();
        settled = false;
        auto giveUp = [&] {
            setL(start);
            return false;
        };
        // The Jacobian is left out of a map that the last two changes
        // predict to be the last (the change shrinking at least as fast as
        // it did); where it is not, the step takes the previous map's.
        bool withJ = true;
        // A step that does not shrink the change is taken again at half its
        // length once (from the boundary it was taken from) before Anderson
        // mixing takes over.
        double from[kMaxNodes], step[kMaxNodes];
        bool halved = false, haveStep = false;
        for (int it = 0; it < maxMaps; ++it) {
            double G[kMaxNodes], raw[kMaxNodes], f[kMaxNodes];
            const bool jacNew = withJ;
            mapped(true, G, raw, withJ ? J : nullptr);
            // Each node's step: Newton (0), plain (1: clamped, or near expiry
            // on the first maps) or none (2: near expiry after them).
            int kind[kMaxNodes];
            double res = 0.0, change = 0.0;
            for (int i = 0; i < n; ++i) {
                f[i] = G[i] - L[i];
                kind[i] = wt[i] > 0.0 ? (raw[i] == G[i] ? 0 : 1) : (it < plainNear ? 1 : 2);
                if (kind[i] != 2) change = std::max(change, std::fabs(f[i]));
                if (wt[i] > 0.0) res = std::max(res, std::isfinite(raw[i]) ? std::fabs(raw[i] - L[i]) * wt[i]
                                                                       : std::numeric_limits<double>::infinity());
            }
            nodeRes = res;
            if (change <= stop) {
                settled = true;
                return res <= sc.tol || giveUp();
            }
            // The first step may shrink the change less (it starts far out).
            if (it > 0 && !(change < (halved || it == 1 ? 1.0 : 0.5) * prevChange)) {
                if (!haveStep || halved || it + 1 >= maxMaps) return giveUp();
                halved = true;
                double x[kMaxNodes];
                for (int i = 0; i < n; ++i) x[i] = from[i] + 0.5 * step[i];
                setL(x);
                withJ = true;
                continue;
            }
            if (it + 1 >= maxMaps) return giveUp();
            // The change falling quadratically under the stop at the next
            // map (its square over the one before at most half the stop),
            // that map is left out where this boundary already meets the
            // tolerance and the change is at most half of it: the step is
            // taken and the solve ends settled, its node residual that of the
            // boundary mapped from (larger than the new one's), as the
            // smooth-pasting steps do. The boundary is the one the next map
            // would have confirmed; elsewhere that map is computed, without
            // the Jacobian.
            const bool predictedLast = it > 0 && change * (change / prevChange) <= 0.5 * stop;
            const bool lastStep = predictedLast && change <= 0.5 * sc.tol && res <= sc.tol;
            // A step from the next boundary with this map's Jacobian (a chord
            // step) is off by the Jacobian's change over the last step times
            // the next change, about K^2 c^3 with c this change and K =
            // c / c_prev^2 the quadratic constant of the last step: where that
            // is under half the stop, the next map leaves the Jacobian out too.
            const double kq = it > 0 ? change / (prevChange * prevChange) : 0.0;
            const bool chord = it >= 2 && kq * kq * change * change * change <= 0.5 * stop;
            withJ = !predictedLast && !chord;
            prevChange = change;
            halved = false;
            // The Newton nodes' system (I - J_FF) d_F = f_F + J_FP f_P (P the
            // plain steps), by elimination with partial pivoting.
            // The free nodes, and the plain ones whose steps enter their
            // equations (in node order: the right-hand side's sums as before).
            int idx[kMaxNodes], m = 0, plain[kMaxNodes], np = 0;
            for (int i = 0; i < n; ++i) {
                if (kind[i] == 0) idx[m++] = i;
                else if (kind[i] == 1) plain[np++] = i;
            }
            // Rows of st doubles (whole registers and one more, zero past
            // column m) for the elimination in the path's lanes
            // (eliminate: in lanes the same operations, the same bits as the
            // scalar loop). A step whose map left the Jacobian out (J
            // is the last one's) with the same nodes free takes the last
            // elimination's multipliers and pivots for its right-hand side:
            // the operations the elimination did on that column, the same
            // bits.
            const int st = (m + 1 + 7) / 8 * 8 + 8;
            double* A = Ab;
            auto at = [&](int a, int e) -> double& { return A[static_cast<size_t>(a) * st + e]; };
            double rhs[kMaxNodes];
            for (int a = 0; a < m; ++a) {
                const int i = idx[a];
                const double* Ji = J + static_cast<size_t>(i) * n;
                double v = f[i];
                for (int b2 = 0; b2 < np; ++b2) v += Ji[plain[b2]] * f[plain[b2]];
                rhs[a] = v;
            }
            const bool reuse = factored && !jacNew && std::equal(kind, kind + n, factoredKind);
            if (reuse) {
                for (int a = 0; a < m; ++a) {
                    std::swap(rhs[a], rhs[pivots[a]]);
                    for (int b2 = a + 1; b2 < m; ++b2) {
                        const double fct = at(b2, a);
                        if (fct != 0.0) rhs[b2] -= fct * rhs[a];
                    }
                }
                for (int a = 0; a < m; ++a) at(a, m) = rhs[a];
            } else {
                for (int a = 0; a < m; ++a) {
                    const double* Ji = J + static_cast<size_t>(idx[a]) * n;
                    double* row = A + static_cast<size_t>(a) * st;
                    for (int b2 = 0; b2 < m; ++b2) row[b2] = (a == b2 ? 1.0 : 0.0) - Ji[idx[b2]];
                    row[m] = rhs[a];
                    for (int e = m + 1; e < st; ++e) row[e] = 0.0;
                }
                const bool solved = eliminate(m, m + 1, A, st, pivots, false);
                factored = solved;
                std::copy(kind, kind + n, factoredKind);
                if (!solved) return giveUp();
            }
            double x[kMaxNodes];
            for (int i = 0; i < n; ++i) x[i] = kind[i] == 2 ? L[i] : G[i];
            for (int a = m - 1; a >= 0; --a) {
                double v = at(a, m);
                for (int e = a + 1; e < m; ++e) v -= at(a, e) * at(e, m);
                at(a, m) = v / at(a, a);
                x[idx[a]] = L[idx[a]] + at(a, m);
            }
            for (int i = 0; i < n; ++i)
                if (!std::isfinite(x[i])) return giveUp();
            for (int i = 0; i < n; ++i) {
                from[i] = L[i];
                step[i] = x[i] - L[i];
            }
            haveStep = true;
            setL(x);
            if (lastStep) {
                settled = true;
                return true;
            }
        }
        return giveUp();
    };
    // The residual of the form of the equation that was iterated, at every node
    // and check point, in ln B (each form's quadrature is the one its iteration
    // settles on; the other form's would add its own error). A row at time to
    // expiry tau carries about tau / T of the premium (and near expiry, where H
    // is not smooth in the node variable, the interpolation between nodes is
    // coarsest), so it counts with that weight; rows within 1e-6 T of expiry,
    // where sigma sqrt(tau) is so small that the integrands cancel to noise,
    // carry nothing and are not tested. A NaN (the equation's ratio not
    // positive) counts as failed. At the nodes the residual is the iteration's
    // own convergence; between them it bounds the interpolation, whose error
    // the premium integral mostly averages out, hence the looser bound there.
    auto residual = [&](bool valueMatching) {
        double Ln[kMaxNodes];
        bd.residual = nodeRes;
        bd.checkResidual = std::numeric_limits<double>::infinity();
        if (!(nodeRes <= sc.tol)) return false;
        // The check points run from tau = T towards expiry: those within
        // 1e-6 T of it (the last two of a fast or accurate boundary in
        // tau^(1/4)) are not tested, so they are not mapped either.
        int i1 = rows;
        while (i1 > n && tau[i1 - 1] / T < 1e-6) --i1;
        if (i1 > n) map(valueMatching, n, i1, Ln);
        double worst = 0.0;
        for (int i = n; i < i1; ++i) {
            const double share = tau[i] / T;
            if (share < 1e-6) continue;
            const double e = std::fabs(Ln[i - n] - lnBoundaryAt(i)) * share;
            if (!std::isfinite(e)) return false;
            worst = std::max(worst, e);
        }
        bd.checkResidual = worst;
        return worst <= sc.checkTol;
    };
    bd.valueMatching = false;
    bd.settled = false;
    // A cold solve of a row whose drift is large against its volatility over
    // the expiry ((r - q) sqrt(T) / sigma at least the setting's driftReach)
    // goes to the value-matching form at once. Such rows nearly all fail the
    // smooth-pasting form's check after three or four of its maps (at 0.65,
    // 866 of the 1,018 cold fast-setting solves of the reference table that
    // fail it, the low-volatility long-dated pocket, against 12 of the 841
    // that pass it), and some of those that pass it are off: with r and q
    // both high and close (r - q under 1 %), sigma 2 to 4 % and 15 to 30
    // years, the fast setting's smooth-pasting fixed point was up to 1e-6 off
    // where the value-matching one is within 3e-9; the fast setting sends
    // them from 0.4 (over the table its maps cost 1 % more than at 0.65).
    // Where that form fails, the smooth-pasting form is tried after all,
    // from the same start, so every row that passed it before still can. The
    // finest setting does so too where it is the setting asked for (there the
    // failing rows took all 29 of its smooth-pasting maps, 43 % of its maps
    // over the table), not where the coarser ones failed (no Newton steps).
    const bool driftFirst = !valueMatchingFirst && !H0 && newtonSteps &&
                            (r - q) * std::sqrt(T) >= sc.driftReach * sig;
    if (!valueMatchingFirst && !driftFirst) {
        // A cold solve stops where its steps stop changing the boundary, as
        // the value-matching form does (its start is always the same, so a
        // row's price does not depend on what was priced before it): on the
        // accurate setting most rows that pass
        // settle in 7 to 10 of its 11 maps, on the finest in 9 to 18 of 29.
        // So does a solve from a nearby boundary where settle is set (the
        // bumped rows of the Greeks, the fast search of the implied
        // volatility); its price then depends on its start a little more
        // (within the setting's tolerance), which neither caller resolves.
        // Without settle (the volatility bumps) a solve from a nearby
        // boundary takes all its steps.
        solveForm(false, iters + 1, !H0 || settle ? 0.05 * sc.tol : 0.0, false);
        if (residual(false)) return true;
        // Steps that came close to the equation's fixed point (within a few
        // hundred times the tolerance at the nodes: a little short of it at
        // a high volatility), or that were still converging when they
        // stopped (the last change at most half the one before: long
        // expiries at a high volatility, where the steps cannot reach the
        // tolerance in the maps left), are a better start for the other
        // form than the first boundary. From the first boundary the Newton
        // steps of those rows did not settle (their first step moved the
        // nodes by up to 0.8) and Anderson mixing took 23 to 26 maps; from
        // the last smooth-pasting boundary they settle in three or four.
        // Steps that did neither (the pocket, where they oscillate) start
        // it again from the first boundary.
        if (!(nodeRes <= 300.0 * sc.tol) && !(std::isfinite(nodeRes) && spShrink <= 0.5)) {
            std::copy(L0, L0 + n, L);
            for (int i = 0; i < n; ++i) bd.H[i] = L[i] * L[i];
        }
    }
    bd.valueMatching = true;
    if (!newtonSteps || !newton(kNewtonMaps, 0.05 * sc.tol)) solveForm(true, sc.vmSteps, 0.05 * sc.tol, true);
    bd.settled = settled;
    if (residual(true)) return true;
    bd.settled = false;
    if (!driftFirst) return false;
    std::copy(L0, L0 + n, L);
    for (int i = 0; i < n; ++i) bd.H[i] = L[i] * L[i];
    bd.valueMatching = false;
    solveForm(false, iters + 1, 0.05 * sc.tol, false);
    return residual(false);
}

}  // namespace bq::american
