// The named American Greeks (greeks.h), and americanNamed.
#include "pricing/american/greeks.h"

#include "pricing/american/implicit_map.h"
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

namespace {

// ---- The named Greeks that move the boundary, by the implicit function of
// its equation. At a solved boundary L (node values of ln(X / B)) the
// value-matching form of the equation, L = M(L; theta), moves with a
// parameter theta (volatility, rate, yield) as dL/dtheta = (I - J)^(-1)
// dM/dtheta, J the map's Jacobian at L (simd::BoundaryMap); dM/dtheta comes
// in closed form from sums over the same map's points at the fixed L
// (simd::mapParameterSums). The price then moves with theta and with the
// boundary moved by it: the European row's closed forms plus the premium's
// derivatives along (theta, dL/dtheta), in one pass over the premium points
// (premiumSlopes). The volatility's second derivative follows the same way:
// along the line (L + t dL/dsigma, sigma + t), the second difference of two
// maps gives d2L/dsigma2 = (I - J)^(-1) Q, and the premium's second
// derivative along (sigma + t, L + t L' + t^2 L'' / 2) gives volga. One map
// with the Jacobian and the parameters' sums, two plain maps and one pass
// over the premium in place of seven solves. Rows solved in the
// smooth-pasting form take the value-matching map too (its derivatives were
// as accurate over the reference table as that form's).

// The largest miss of the linearisation accepted, relative to dL/dsigma:
// the maps along the line confirm it to about the bump squared.
constexpr double kImplicitMiss = 1e-3;
// The largest second derivative of the map along the line accepted, times
// the volatility's bump, relative to dL/dsigma (at most 2.1e-3 over the
// reference table).
constexpr double kImplicitBend = 2e-2;

// The implicit function at one solved boundary: its steps (the map with its
// Jacobian and sums, the parameters' right-hand sides, the factorisation of
// (I - J) on the free nodes, the boundary's moves, the volatility's second
// derivative along its line, the price's slopes) are methods over the
// boundary's node values and this object's arrays. Each step returns false
// where the implicit function does not apply.
class ImplicitGreeks {
public:
    ImplicitGreeks(bool call, const Boundary& bd, double S, double K, double T, double r, double q, double sigma,
                   bool vegaOnly)
        : call_(call), bd_(bd), sc_(*bd.sc), p_(bd.p), S_(S), K_(K), T_(T), r_(r), q_(q), sigma_(sigma),
          vegaOnly_(vegaOnly), n_(sc_.n), map_(bd.map),
          path_(sc_.l % 8 == 0 ? mapPath : simd::Path::scalar) {}

    bool run(double* out, double* speedOfPut, const PremiumTable* table);

private:
    bool bumpsStay() const;
    void mapAtBoundary();
    void parameterSlopes();
    bool factor();
    template <int C>
    bool back(double (&x)[C][kMaxNodes], double* const (&d)[C]) const;
    template <int C>
    void eliminated(double (&x)[C][kMaxNodes]) const;
    bool solveOne(const double* g, double* d) const;
    bool moves();
    bool volatilityBend();
    bool priceSlopes(double* out, double* speedOfPut, const PremiumTable* table) const;

    const bool call_;
    const Boundary& bd_;
    const Scheme& sc_;
    const Put& p_;
    const double S_, K_, T_, r_, q_, sigma_;
    const bool vegaOnly_;
    const int n_, map_;
    const simd::Path path_;
    const RateTables* rt_ = nullptr;
    NodeMapAt base_;
    // The node values, the free nodes idx[0..m) and the rows mapped.
    double L_[kMaxNodes];
    int idx_[kMaxNodes], m_ = 0, rows_ = 0;
    double M0_[kMaxNodes], J_[kMaxNodes * kMaxNodes], sums_[14 * kMaxNodes];
    // The map's derivatives at the fixed boundary in sigma, r and q.
    double gs_[kMaxNodes] = {}, gr_[kMaxNodes] = {}, gq_[kMaxNodes] = {};
    // (I - J) on the free nodes, eliminated with its right-hand sides.
    int st_ = 0;
    double A_[kMaxNodes * (kMaxNodes + 16)];
    int perm_[kMaxNodes];
    double inv_[kMaxNodes];
    // The boundary's moves: d/dsigma, d2/dsigma2, d/dr, d/dq.
    double L1_[kMaxNodes], L2_[kMaxNodes], Lr_[kMaxNodes], Lq_[kMaxNodes];
};

// Every bump the implicit function stands for keeps the row American on the
// same node layout (not across q = r) and inside the method.
bool ImplicitGreeks::bumpsStay() const {
    auto putOf = [&](double r2, double q2, double s2, Put& o) {
        const Reduced rd = reduce(call_, S_, K_, T_, r2, q2, s2);
        if (!rd.ok || !rd.american || (rd.put.q > rd.put.r) != (map_ == 1)) return false;
        o = rd.put;
        return true;
    };
    const double r = r_, q = q_, sigma = sigma_;
    const double hv = 1e-3 * sigma, hr = 1e-4;
    Put pv[2], pr[2], pq[2];
    for (int k = 0; k < 2; ++k) {
        const double sg = k == 0 ? 1.0 : -1.0;
        if (!putOf(r, q, sigma + sg * hv, pv[k])) return false;
        if (!vegaOnly_ && (!putOf(r + sg * hr, q, sigma, pr[k]) || !putOf(r, q + sg * hr, sigma, pq[k])))
            return false;
    }
    return true;
}

// The map with its Jacobian and the parameters' sums at the boundary, on
// the rows up to the last free node.
void ImplicitGreeks::mapAtBoundary() {
    const Put& p = p_;
    const int n = n_, map = map_;
    rt_ = &rateTables(sc_, map, p.r, p.q, T_);
    const RateTables& rt = *rt_;
    for (int i = 0; i < n; ++i) L_[i] = std::sqrt(std::max(bd_.H[static_cast<size_t>(i)], 0.0));
    base_.p = p;
    base_.a2 = rt.a2.data();
    base_.b3 = p.q != 0.0 ? rt.b3.data() : nullptr;
    std::copy(rt.decay, rt.decay + n, base_.decay);
    // The free nodes: those the solve's checks weigh (tau / T at least
    // 1e-6); the nodes closer to expiry, where the integrands cancel to noise,
    // keep their values, as the solves from a nearby boundary keep them. They
    // are the last ones (tau falls with the node): the map takes the rows up
    // to the last free one.
    m_ = 0;
    for (int i = 0; i < n; ++i) {
        const double y = sc_.Y[static_cast<size_t>(i)];
        const double share = map == 0 ? y * y * y * y : y * y;
        if (share >= 1e-6) idx_[m_++] = i;
    }
    rows_ = m_ > 0 ? idx_[m_ - 1] + 1 : 0;
    nodeMap(sc_, map, rt, base_, L_, M0_, J_, path_, sums_, rows_);
}

// The map's derivatives at the fixed boundary in the put's volatility,
// rate and yield, from the sums of the map just taken. Ln = ln X - ln K +
// (r - q) tau - ln N + ln D, N = N(d-) + sum a2 N(e), D = N(d+) + sum b3
// N(e'): d-, d+ and e, e' move with sigma as -d+ / sigma, -d- / sigma (e
// as -e' / sigma), with r as (tau + d ln X / dr) / (sigma sqrt(tau)) (e as
// sqrt(s) / sigma) and against q the same way; a2 = r du e^(r u) moves
// with r, b3 = q du e^(q u) with q (at q = 0 by du itself), and X = K r /
// q (q > r) with both.
void ImplicitGreeks::parameterSlopes() {
    const Put& p = p_;
    const int map = map_;
    const double T = T_;
    const double pr = p.r, pq = p.q, sg = p.sigma, isg = 1.0 / sg, ipr = 1.0 / pr;
    const double ipq = pq != 0.0 ? 1.0 / pq : 0.0;
    const double xr = map == 1 ? ipr : 0.0, xq = map == 1 ? -ipq : 0.0;
    const bool dividends = pq != 0.0;
    for (int i = 0; i < rows_; ++i) {
        const double sqt = rowSqrtTau(sc_, map, T, i), tau = sqt * sqt;
        const double ivt = isg / sqt;
        const double* z = sums_ + 14 * i;
        const double fm = z[10], fp = z[11], dm = z[12], dp = z[13];
        const double iN = 1.0 / (z[8] + z[0]), iD = 1.0 / (z[9] + z[1]);
        const double Ns = -fm * dp * isg - z[2] - sg * z[3], Ds = -fp * dm * isg - z[4];
        const double Nr = fm * (tau + xr) * ivt + z[0] * ipr + z[6] + z[3], Dr = fp * (tau + xr) * ivt + z[5];
        const double Nq = fm * (xq - tau) * ivt - z[3];
        const double Dq = fp * (xq - tau) * ivt - z[5] + (dividends ? z[1] * ipq + z[7] : z[7]);
        gs_[i] = Ds * iD - Ns * iN;
        gr_[i] = xr + tau - Nr * iN + Dr * iD;
        gq_[i] = xq - tau - Nq * iN + Dq * iD;
    }
}

// (I - J) on the free nodes, factored once with partial pivoting, with
// the moves' right-hand sides (volatility, rate, yield) beside it. False at
// a node at zero or without a map value, or a system near singular.
bool ImplicitGreeks::factor() {
    const int n = n_, m = m_;
    const int* idx = idx_;
    for (int a = 0; a < m; ++a)
        if (!(L_[idx[a]] > 0.0) || !std::isfinite(M0_[idx[a]])) return false;
    const int count = vegaOnly_ ? 1 : 3;
    const int st = st_ = (m + count + 7) / 8 * 8 + 8;
    double* A = A_;
    {
        const double* rhs[3] = {gs_, gr_, gq_};
        for (int a = 0; a < m; ++a) {
            const double* Ji = J_ + static_cast<size_t>(idx[a]) * n;
            double* row = A + static_cast<size_t>(a) * st;
            for (int c = 0; c < m; ++c) row[c] = (a == c ? 1.0 : 0.0) - Ji[idx[c]];
            for (int k = 0; k < count; ++k) row[m + k] = rhs[k][idx[a]];
            std::fill(row + m + count, row + st, 0.0);
        }
    }
    if (!eliminate(m, m + count, A, st, perm_, true)) return false;
    double big = 0.0, small = std::numeric_limits<double>::infinity();
    for (int a = 0; a < m; ++a) {
        const double d = A[static_cast<size_t>(a) * st + a];
        if (!std::isfinite(d)) return false;
        big = std::max(big, std::fabs(d));
        small = std::min(small, std::fabs(d));
        inv_[a] = 1.0 / d;
    }
    return small > 1e-8 * big;
}

// d = (I - J)^(-1) g on the free nodes, 0 on the others, for C
// right-hand sides x[k] (on the free nodes, through the elimination's
// swaps and multipliers already) into d[k] together: U column by column
// from the last (a step is one product and a multiply-add a row, so the
// chains stay short).
template <int C>
bool ImplicitGreeks::back(double (&x)[C][kMaxNodes], double* const (&d)[C]) const {
    const int m = m_, st = st_;
    for (int a = m - 1; a >= 0; --a) {
        for (int k = 0; k < C; ++k) x[k][a] *= inv_[a];
        for (int c = 0; c < a; ++c) {
            const double u = A_[static_cast<size_t>(c) * st + a];
            for (int k = 0; k < C; ++k) x[k][c] -= u * x[k][a];
        }
    }
    bool finite = true;
    for (int k = 0; k < C; ++k) {
        std::fill(d[k], d[k] + n_, 0.0);
        for (int a = 0; a < m; ++a) {
            d[k][idx_[a]] = x[k][a];
            finite = finite && std::isfinite(x[k][a]);
        }
    }
    return finite;
}

// The eliminated right-hand sides of the elimination.
template <int C>
void ImplicitGreeks::eliminated(double (&x)[C][kMaxNodes]) const {
    for (int k = 0; k < C; ++k)
        for (int a = 0; a < m_; ++a) x[k][a] = A_[static_cast<size_t>(a) * st_ + m_ + k];
}

// Another right-hand side g: the elimination's swaps and multipliers first.
bool ImplicitGreeks::solveOne(const double* g, double* d) const {
    const int m = m_;
    double x[1][kMaxNodes];
    for (int c = 0; c < m; ++c) x[0][c] = g[idx_[c]];
    for (int a = 0; a < m; ++a) {
        if (perm_[a] != a) std::swap(x[0][a], x[0][perm_[a]]);
        for (int b = a + 1; b < m; ++b) x[0][b] -= A_[static_cast<size_t>(b) * st_ + a] * x[0][a];
    }
    double* const dv[1] = {d};
    return back<1>(x, dv);
}

// The boundary's first moves: with the volatility (and with the rate and the
// yield unless vegaOnly).
bool ImplicitGreeks::moves() {
    if (vegaOnly_) {
        double x[1][kMaxNodes];
        eliminated<1>(x);
        double* const dv[1] = {L1_};
        return back<1>(x, dv);
    }
    double x[3][kMaxNodes];
    eliminated<3>(x);
    double* const dv[3] = {L1_, Lr_, Lq_};
    return back<3>(x, dv);
}

// The volatility: dL/dsigma from the map's derivative (the boundary
// fixed), then the map's second derivative along the line (L + t
// dL/dsigma, sigma + t) in closed form from the same map's points
// (simd::mapLineBends) for d2L/dsigma2. Its first derivative along the
// line, J L' + dM/dsigma, is L' itself where J and dM/dsigma are right,
// and the second one over it bounds how far the boundary moves from its
// linearisation over a bump of hv: a row that either does not confirm
// goes to the bumps.
bool ImplicitGreeks::volatilityBend() {
    const Put& p = p_;
    const double hv = 1e-3 * sigma_;
    double g[kMaxNodes];
    double bends[4 * kMaxNodes] = {};
    lineBends(sc_, map_, *rt_, base_, L_, L1_, path_, bends, rows_);
    double scale = 0.0, miss = 0.0, bend = 0.0;
    {
        const double sg = p.sigma, isg = 1.0 / sg;
        for (int a = 0; a < m_; ++a) {
            const int i = idx_[a];
            const double sqt = rowSqrtTau(sc_, map_, T_, i), ivt = isg / sqt;
            const double* z = sums_ + 14 * i;
            const double* b = bends + 4 * i;
            const double fm = z[10], fp = z[11], dm = z[12], dp = z[13];
            const double iN = 1.0 / (z[8] + z[0]), iD = 1.0 / (z[9] + z[1]);
            // d- = (ln(X / K) - L_i + (r - q) tau) / vt - vt / 2 along the line.
            const double dm1 = -L1_[i] * ivt - dm * isg - sqt;
            const double dm2 = 2.0 * L1_[i] * ivt * isg + 2.0 * dm * (isg * isg) + sqt * isg;
            const double dp1 = dm1 + sqt;
            const double N1 = fm * dm1 + b[0], N2 = fm * (dm2 - dm * dm1 * dm1) + b[1];
            const double D1 = fp * dp1 + b[2], D2 = fp * (dm2 - dp * dp1 * dp1) + b[3];
            const double n1 = N1 * iN, d1 = D1 * iD;
            g[i] = D2 * iD - d1 * d1 - N2 * iN + n1 * n1;
            scale = std::max(scale, std::fabs(L1_[i]));
            miss = std::max(miss, std::fabs(d1 - n1 - L1_[i]));
            bend = std::max(bend, std::fabs(g[i]));
        }
    }
    if (!(miss <= kImplicitMiss * scale + 1e-12) || !(hv * bend <= kImplicitBend * scale + 1e-12)) return false;
    return solveOne(g, L2_);
}

// Vega, vanna, rho and phi of the put at its own spot x: the European
// row's closed forms and the premium's slopes along the boundary's moves
// with each parameter (premiumSlopes); nothing moves where it is exercised.
// Into out as the row's (a call's from its put's); false where one is not
// finite.
bool ImplicitGreeks::priceSlopes(double* out, double* speedOfPut, const PremiumTable* table) const {
    const bool call = call_;
    const Put& p = p_;
    const double S = S_, K = K_, T = T_, sigma = sigma_;
    const bool vegaOnly = vegaOnly_;
    const double x = call ? K : S;
    double Vp = 0.0, VAp = 0.0, Rp = 0.0, Qp = 0.0, VOp = 0.0, SPp = 0.0;
    if (x > boundaryAtT(bd_)) {
        PremiumTable own;
        if (!table) premiumTable(bd_, own);
        const PremiumTable& t = table ? *table : own;
        double sl[6];
        premiumSlopes(bd_, t, x, L_, L1_, L2_, vegaOnly ? nullptr : Lr_, vegaOnly ? nullptr : Lq_, sl);
        const double sT = sigma * std::sqrt(T), d1 = (std::log(x / p.K) + (p.r - p.q) * T) / sT + 0.5 * sT;
        const double d2 = d1 - sT, eqT = std::exp(-p.q * T), f1 = normPdf(d1);
        Vp = x * eqT * f1 * std::sqrt(T) + sl[0];
        VAp = -eqT * f1 * d2 / sigma + sl[1];
        Rp = -p.K * T * std::exp(-p.r * T) * normCdf(-d2) + sl[2];
        Qp = x * T * eqT * normCdf(-d1) + sl[3];
        VOp = x * eqT * f1 * std::sqrt(T) * d1 * d2 / sigma + sl[4];
        SPp = -eqT * f1 / (x * sT) / x * (d1 / sT + 1.0) + sl[5];
    }
    const double vega = Vp;
    if (vegaOnly) {
        if (!std::isfinite(vega)) return false;
        out[3] = vega;
        return true;
    }
    // A call's rate is its put's yield (and the reverse); its delta is
    // (P - K dP/dx) / S, x = K the put's spot.
    const double rho = call ? Qp : Rp, phi = call ? Rp : Qp;
    const double vanna = call ? (Vp - K * VAp) / S : VAp;
    const double volga = VOp;
    if (!std::isfinite(vega) || !std::isfinite(vanna) || !std::isfinite(volga) || !std::isfinite(rho) ||
        !std::isfinite(phi))
        return false;
    if (speedOfPut) *speedOfPut = SPp;
    out[3] = vega;
    out[5] = rho;
    out[6] = phi;
    out[7] = vanna;
    out[9] = volga;
    return true;
}

bool ImplicitGreeks::run(double* out, double* speedOfPut, const PremiumTable* table) {
    if (!bumpsStay()) return false;
    mapAtBoundary();
    parameterSlopes();
    if (!factor() || !moves() || !volatilityBend()) return false;
    return priceSlopes(out, speedOfPut, table);
}

}  // namespace

// Vega, rho, phi, vanna and volga (out[3], out[5], out[6], out[7], out[9]) of
// an American row solved on bd, by the implicit function (ImplicitGreeks),
// and the put's speed at its own spot into speedOfPut where given; with
// vegaOnly vega alone (out[3], the same bits). table, where given, is bd's
// premium table (premiumTable), else it is built here. False, out
// untouched, where it does not apply: a bump that changes the node layout
// (across q = r) or leaves the method, a node at zero, a system (I - J)
// near singular, or a linearisation that the maps along it do not confirm.
bool implicitGreeks(bool call, const Boundary& bd, double S, double K, double T, double r,
                    double q, double sigma, double* out, bool vegaOnly, double* speedOfPut,
                    const PremiumTable* table) {
    const ImplicitTally tally;
    ImplicitGreeks g(call, bd, S, K, T, r, q, sigma, vegaOnly);
    return g.run(out, speedOfPut, table);
}

// The vega of a row at bd's volatility over the boundary bd by the implicit
// function (implicitGreeks), NaN where it does not apply.
double implicitVega(bool call, const Boundary& bd, double S, double K, double T, double r, double q) {
    double out[11];
    out[3] = kNaN;
    if (!bd.sc || !implicitGreeks(call, bd, S, K, T, r, q, bd.p.sigma, out, true)) return kNaN;
    return out[3];
}

// The implicit vega over bd for a row at volatility sig, where bd was solved
// within 1e-7 of sig (the polish's last step without a solve after it): vega
// moves by about that share over the step. NaN elsewhere: over a boundary
// farther off, a row near its exercise region can be exercised at sig and
// held at bd's volatility, and the slope between differs.
double implicitVegaNear(bool call, const Boundary& bd, double S, double K, double T, double r, double q,
                        double sig) {
    if (!bd.sc || !(std::fabs(bd.p.sigma - sig) <= 1e-7 * sig)) return kNaN;
    return implicitVega(call, bd, S, K, T, r, q);
}

// The implicit vega over bd and, where the whole implicit function applies
// (it also moves the rate and the yield), volga (else NaN): the volga comes
// from the same map and line as the vega, at about the same cost.
double implicitVegaVolga(bool call, const Boundary& bd, double S, double K, double T, double r, double q,
                         double& volga) {
    volga = kNaN;
    if (!bd.sc) return kNaN;
    double out[11];
    if (implicitGreeks(call, bd, S, K, T, r, q, bd.p.sigma, out)) {
        volga = out[9];
        return out[3];
    }
    return implicitVega(call, bd, S, K, T, r, q);
}

// Vega, rho, phi, vanna and volga (out[3], out[5], out[6], out[7], out[9]) by
// central differences of rows solved again from the base row's boundary bd
// (where the implicit function does not apply): b the base row.
void bumpedGreeks(bool call, const Reduced& rd, const Boundary& bd, const AmericanResult& b, double S, double K,
                  double T, double r, double q, double sigma, AmericanSetting setting, double* out) {
    // Each bumped row is solved again, starting from the base boundary.
    // (A bump across q = r changes the node layout: that row starts afresh.)
    // The bumped rows are solved on the setting the base row was solved on (a
    // finer one when the row's own failed its checks), so that the differences
    // do not mix two settings' errors.
    const Boundary* near = rd.american ? &bd : nullptr;
    const int solvedOn = rd.american ? settingIndex(bd.sc) : -1;
    const AmericanSetting bumpSetting = solvedOn >= 0 ? static_cast<AmericanSetting>(solvedOn) : setting;
    auto at = [&](double r_, double q_, double v_, const Boundary* from, Boundary* keep, bool settle) {
        return solvedRow(call, S, K, T, r_, q_, v_, bumpSetting, from, keep, settle);
    };
    // The volatility bumps and the centre of their second difference all start
    // from the base boundary and take all their steps, so that what remains
    // of the iteration's error is nearly the same in the three and cancels in
    // the second difference (over 1e-6 of sigma^2: letting them settle, or
    // starting the lower one from a reflection, moved volga by up to 1.4 %).
    const double hv = 1e-3 * sigma, hr = 1e-4;
    const AmericanResult vu = at(r, q, sigma + hv, near, nullptr, false),
                         vd = at(r, q, sigma - hv, near, nullptr, false);
    // Where the base settled in the value-matching form, its solve from its
    // own boundary stops at its first map on that boundary: the centre is
    // the base row itself.
    const bool centreIsBase = !rd.american || (bd.valueMatching && bd.settled);
    const AmericanResult vc = centreIsBase ? b : at(r, q, sigma, near, nullptr, false);
    // The rate and yield pairs enter first differences only: the upper row
    // from the base boundary, the lower one from the base boundary's
    // reflection of the upper one (2 L - L_up, the linear extrapolation in the
    // bump, off by the bump squared only), each stopping where its steps
    // settle.
    auto pair = [&](double ru_, double qu_, double vu_, double rd_, double qd_, double vd_, AmericanResult& up,
                    AmericanResult& down) {
        Boundary upper;
        up = at(ru_, qu_, vu_, near, near ? &upper : nullptr, true);
        Boundary mirror;
        const Boundary* from = near;
        if (near && upper.sc == bd.sc && upper.map == bd.map) {
            mirror = bd;
            mirror.valueMatching = upper.valueMatching;
            const int n = bd.sc->n;
            for (int i = 0; i < n; ++i) {
                const double Lm = 2.0 * std::sqrt(std::max(bd.H[static_cast<size_t>(i)], 0.0)) -
                                  std::sqrt(std::max(upper.H[static_cast<size_t>(i)], 0.0));
                mirror.H[static_cast<size_t>(i)] = Lm > 0.0 ? Lm * Lm : 0.0;
            }
            from = &mirror;
        }
        down = at(rd_, qd_, vd_, from, nullptr, true);
    };
    AmericanResult ru, rdn, qu, qd;
    pair(r + hr, q, sigma, r - hr, q, sigma, ru, rdn);
    pair(r, q + hr, sigma, r, q - hr, sigma, qu, qd);
    out[3] = (vu.price - vd.price) / (2.0 * hv);
    out[5] = (ru.price - rdn.price) / (2.0 * hr);
    out[6] = (qu.price - qd.price) / (2.0 * hr);
    out[7] = (vu.delta - vd.delta) / (2.0 * hv);
    out[9] = (vu.price - 2.0 * vc.price + vd.price) / (hv * hv);
}

}  // namespace bq::american

namespace bq {

using namespace american;

void americanNamed(bool call, double S, double K, double T, double r, double q, double sigma,
                   AmericanSetting setting, double* out) {
    for (int j = 0; j < 11; ++j) out[j] = kNaN;
    const Reduced rd = reduce(call, S, K, T, r, q, sigma);
    if (!rd.ok) return rejectedRow(call, S, K, T, r, q, sigma);
    Boundary bd;
    PremiumTable t;
    if (rd.american && !solveChecked(bd, t, rd.put, call ? K : S, setting, nullptr)) return;
    // Spot Greeks over the one boundary, which does not depend on the spot.
    const AmericanResult b = rowAt(call, rd, &bd, &t, S, S, K, T, r, q, sigma);
    if (!std::isfinite(b.price)) return;
    // Volatility, rate and yield move the boundary: by the implicit function
    // of its equation where it applies, else by rows solved again. Speed
    // comes with the implicit Greeks (the put's at its spot x: a call's is
    // -(K^3 speed(x) + 3 K^2 gamma(x)) / S^3 at x = K, gamma(x) = S^2 / K^2
    // its own), else from the gammas at S +- 1e-3 S.
    double speed = kNaN, putSpeed = kNaN;
    if (rd.american && implicitGreeks(call, bd, S, K, T, r, q, sigma, out, false, &putSpeed, &t)) {
        speed = call ? -(K * K * K) * putSpeed / (S * S * S) - 3.0 * b.gamma / S : putSpeed;
    } else {
        bumpedGreeks(call, rd, bd, b, S, K, T, r, q, sigma, setting, out);
        const double hs = 1e-3 * S;
        const AmericanResult su = rowAt(call, rd, &bd, &t, S, S + hs, K, T, r, q, sigma);
        const AmericanResult sd = rowAt(call, rd, &bd, &t, S, S - hs, K, T, r, q, sigma);
        speed = (su.gamma - sd.gamma) / (2.0 * hs);
    }
    out[0] = b.price;
    out[1] = b.delta;
    out[2] = b.gamma;
    out[10] = speed;
    // Theta and charm from the pricing equation, which holds where the option is
    // held: V_t = r V - (r - q) S delta - sigma^2 S^2 gamma / 2, and its spot
    // derivative. Where it is exercised the value does not move with time.
    const bool exercised = rd.american && (call ? S >= b.boundary : S <= b.boundary);
    const double s2 = sigma * sigma;
    if (exercised) {
        out[4] = 0.0;
        out[8] = 0.0;
    } else {
        out[4] = r * b.price - (r - q) * S * b.delta - 0.5 * s2 * S * S * b.gamma;
        out[8] = r * b.delta - (r - q) * (b.delta + S * b.gamma) - s2 * S * b.gamma - 0.5 * s2 * S * S * speed;
    }
}

}  // namespace bq
