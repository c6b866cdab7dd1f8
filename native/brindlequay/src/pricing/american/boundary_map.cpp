// The map of a boundary solve and its Jacobian (boundary_map.h).
#include "pricing/american/boundary_map.h"

#include "pricing/fast_exp.h"
#include "pricing/normal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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

BoundaryMapper::BoundaryMapper(Boundary& bd, const Put& p, const Scheme& sc, const RateTables& rt, Work& w,
                               const double* L, const double* tau, const double* sqt, SolveTally& tally)
    : bd_(bd), sc_(sc), rt_(rt), w_(w), L_(L), tau_(tau), sqt_(sqt), tally_(tally) {
    const double r = p.r, q = p.q, sig = p.sigma, K = p.K;
    const double s2 = sig * sig, muM = r - q - 0.5 * s2;
    X_ = bd.X;
    K_ = K;
    sig_ = sig;
    muM_ = muM;
    n_ = sc.n;
    l_ = sc.l;
    lc_ = sc.lc;
    const int rows = 2 * n_;
    npAll_ = static_cast<size_t>(rows) * l_;
    ncAll_ = static_cast<size_t>(rows) * lc_;
    dividends_ = q != 0.0;
    bm_ = schemeMap(sc, bd.map);
    bm_.H = bd.H.data();
    ruleInto(bm_, rt, w);
    bm_.dividends = dividends_;
    bm_.scratch = w.scratch.data();
    for (int i = 0; i < rows; ++i) {
        rowVt_[i] = sig * sqt[i];
        rowMt_[i] = muM * tau[i];
        rowDisc_[i] = K * rt.decay[i];
    }
    bm_.vt = rowVt_;
    bm_.mt = rowMt_;
    bm_.disc = rowDisc_;
    bm_.lnXK = std::log(X_ / K);
    bm_.X = X_;
    // The rows on the coarse rule (Scheme::lc): the same map over its tables.
    bmc_ = bm_;
    if (lc_) {
        bmc_.l = lc_;
        bmc_.zp = sc.czp[bd.map].data();
        bmc_.dz = sc.cdz[bd.map].data();
        bmc_.binterpT = nullptr;
        ruleInto(bmc_, rt.coarse, w.coarse);
    }
    path_ = l_ % 8 == 0 && lc_ % 8 == 0 ? mapPath : simd::Path::scalar;
}

// A rule's columns and tables into a map.
void BoundaryMapper::ruleInto(simd::BoundaryMap& m, const RuleTables& tab, const RuleColumns& col) const {
    m.ivs = col.ivs.data();
    m.cm = col.cm.data();
    m.vs = col.vs.data();
    m.a1 = col.a1.data();
    m.b1 = dividends_ ? col.b1.data() : nullptr;
    m.b2 = dividends_ ? tab.b2.data() : nullptr;
    m.a2 = tab.a2.data();
    m.b3 = dividends_ ? tab.b3.data() : nullptr;
}

double BoundaryMapper::lnBoundaryAt(int i) const {
    if (i < n_) return L_[i];
    const double* c = &sc_.cinterp[static_cast<size_t>(i - n_) * n_];
    double h = 0.0;
    for (int j = 0; j < n_; ++j) h += c[j] * bd_.H[j];
    return std::sqrt(std::max(h, 0.0));
}

// The two integrals of each row point by point (H interpolated and both
// integrands per point; the vector paths take them inside their map kernel).
void BoundaryMapper::integrals(bool valueMatching, int i0, int i1, const double* Lr, double* I1, double* I3) {
    const bool own = onCoarse(i0);
    // The rule of the rows and its tables.
    const int n = n_;
    const bool dividends = dividends_;
    const int lr = own ? lc_ : l_;
    const size_t all = own ? ncAll_ : npAll_;
    const std::vector<double>& weights = own ? sc_.cbinterp[bd_.map] : sc_.binterp[bd_.map];
    const RuleTables& tab = own ? rt_.coarse : rt_;
    RuleColumns& col = own ? w_.coarse : w_;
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
        const double Hm = bd_.H[m];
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
}

void BoundaryMapper::map(bool valueMatching, int i0, int i1, double* Ln, double* jac) {
    ++tally_.maps[i0 >= n_ ? 3 : !valueMatching ? 0 : jac ? 2 : 1];
    double Lr[2 * kMaxNodes] = {}, I1[2 * kMaxNodes], I3[2 * kMaxNodes];
    for (int i = i0; i < i1; ++i) Lr[i - i0] = lnBoundaryAt(i);
    if (path_ != simd::Path::scalar) {
        simd::BoundaryMap& m = onCoarse(i0) ? bmc_ : bm_;
        m.valueMatching = valueMatching;
        m.L = Lr;
        m.jac = jac;
        m.Lnode = L_;
        m.jwN = w_.jwN.data();
        m.jwD = w_.jwD.data();
        if (path_ == simd::Path::avx512) simd::avx512::boundaryMap(m, i0, i1, Ln);
        else simd::avx2::boundaryMap(m, i0, i1, Ln);
        m.jac = nullptr;
        return;
    }
    integrals(valueMatching, i0, i1, Lr, I1, I3);
    const double X = X_, K = K_, sig = sig_, muM = muM_;
    double rowN[kMaxNodes], rowD[kMaxNodes], pm[kMaxNodes], pp[kMaxNodes];
    for (int i = i0; i < i1; ++i) {
        const double Li = Lr[i - i0];
        const double x = X * std::exp(-Li);
        const double vt = sig * sqt_[i];
        const double dm0 = (std::log(x / K) + muM * tau_[i]) / vt, dp0 = dm0 + vt;
        double Nn, Dd;
        if (valueMatching) {
            Nn = normCdf(dm0) + I1[i - i0];
            Dd = normCdf(dp0) + I3[i - i0];
        } else {
            Nn = normPdf(dm0) / vt + I1[i - i0];
            Dd = normPdf(dp0) / vt + normCdf(dp0) + I3[i - i0];
        }
        const double f = K * rt_.decay[i] * Nn / Dd;
        Ln[i - i0] = f > 0.0 && std::isfinite(f) ? std::log(X / f) : kNaN;
        if (jac) {
            rowN[i - i0] = Nn;
            rowD[i - i0] = Dd;
            pm[i - i0] = normPdf(dm0) / vt;
            pp[i - i0] = normPdf(dp0) / vt;
        }
    }
    if (!jac || !valueMatching) return;
    scalarJacobian(i0, i1, rowN, rowD, pm, pp, jac);
}

// Ln = ln X - ln(K e^(-(r - q) tau)) - ln N + ln D, so d Ln_i / d L_j is
// dD / D - dN / N. Through H(point), with s = sqrt(max(H, 0)) and
// de / dL_j = ivs c_j L_j / s: L_j times the sum over the row's points
// of node j's weight c_j times (gD / D - gN / N) / s, gN = a2 ivs
// phi(e), gD = b3 ivs phi(e'); through the row's own L (d- and every
// e move by -1 / vt and -ivs): the diagonal.
void BoundaryMapper::scalarJacobian(int i0, int i1, const double* rowN, const double* rowD, const double* pm,
                                    const double* pp, double* jac) const {
    const int n = n_, l = l_;
    const bool dividends = dividends_;
    const std::vector<double>& binterp = sc_.binterp[bd_.map];
    const double* hq = w_.hq.data();
    const double* em = w_.em.data();
    for (int i = i0; i < i1; ++i) {
        const size_t j0 = static_cast<size_t>(i) * l;
        double* wk = w_.jwN.data();
        double sN = 0.0, sD = 0.0;
        for (int k = 0; k < l; ++k) {
            const size_t j = j0 + k;
            const double h = hq[j] > 0.0 ? hq[j] : (hq[j] == hq[j] ? 0.0 : hq[j]);
            const double sq = std::sqrt(h);
            const double gN = rt_.a2[j] * w_.ivs[j] * normPdf(em[j]);
            const double gD = dividends ? rt_.b3[j] * w_.ivs[j] * normPdf(em[j] + w_.vs[j]) : 0.0;
            sN += gN;
            sD += gD;
            wk[k] = sq > 0.0 ? (gD / rowD[i - i0] - gN / rowN[i - i0]) / sq : 0.0;
        }
        double* out = jac + static_cast<size_t>(i - i0) * n;
        for (int m = 0; m < n; ++m) {
            const double* c = &binterp[static_cast<size_t>(m) * npAll_ + j0];
            double acc = 0.0;
            for (int k = 0; k < l; ++k) acc += c[k] * wk[k];
            out[m] = L_[m] * acc;
        }
        out[i] += (pm[i - i0] + sN) / rowN[i - i0] - (pp[i - i0] + sD) / rowD[i - i0];
    }
}

}  // namespace bq::american
