// The exercise boundary of an American put (solver.h): the BoundarySolver,
// whose steps (the start, the fixed-point and mixed steps of either form,
// the Newton steps of the value-matching form, the check) are methods over
// its own node values and the thread's work arrays.
#include "pricing/american/solver.h"

#include "pricing/american/boundary_map.h"
#include "pricing/american/quadratic.h"
#include "pricing/american/tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace bq::american {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Anderson mixing's depth: the last kDepth mapped boundaries.
constexpr int kDepth = 4;
constexpr int kMaxMaps = 256;  // more than any setting's steps
constexpr int kNewtonMaps = 12;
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
// The mixing stops where its best node residual, still over the
// tolerance, has not halved in its last kStall maps (not on the
// finest setting): such rows (a total variance of 30 and more, where
// the coarse settings' maps have a floor of some 1e-6) never reach
// it, and took all 60 or 80 maps before the next setting solved
// them; no solve of the reference table that passes stalls so.
constexpr int kStall = 8;

// The history of Anderson mixing: the differences of the last kDepth
// residuals f = G - L and mapped boundaries G, newest at head - 1.
struct AndersonHistory {
    double dF[kDepth][kMaxNodes], dG[kDepth][kMaxNodes], fPrev[kMaxNodes], gPrev[kMaxNodes];
    int hist = 0, head = 0;

    // Records this step's f and G (their differences from the last step's
    // where there was one).
    void push(int n, bool haveLast, const double* f, const double* G) {
        if (haveLast) {
            for (int i = 0; i < n; ++i) {
                dF[head][i] = f[i] - fPrev[i];
                dG[head][i] = G[i] - gPrev[i];
            }
            head = (head + 1) % kDepth;
            hist = std::min(hist + 1, kDepth);
        }
        std::copy(f, f + n, fPrev);
        std::copy(G, G + n, gPrev);
    }

    int at(int a) const { return (head - 1 - a + 2 * kDepth) % kDepth; }

    // The next boundary x: G less the history's combination whose residuals
    // cancel f best (least squares over the history, weighted by wt: the
    // normal equations with a small ridge; a near-singular system drops the
    // history, a plain step). Without mix, G itself.
    void next(int n, bool mix, const double* f, const double* G, const double* wt, double* x) {
        double c[kDepth] = {};
        int m = mix ? hist : 0;
        while (m > 0) {
            double A[kDepth][kDepth + 1];
            for (int a = 0; a < m; ++a) {
                const int ia = at(a);
                for (int b2 = 0; b2 <= a; ++b2) {
                    const int ib = at(b2);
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
        for (int i = 0; i < n; ++i) {
            double v = G[i];
            for (int a = 0; a < m; ++a) v -= c[a] * dG[at(a)][i];
            x[i] = std::isfinite(v) ? v : G[i];
        }
    }
};

// The Newton steps' matrices, kept from map to map: the last Jacobian, the
// last elimination (its pivots, the nodes it took as free, and whether it
// holds a factorisation of the current J) in Ab.
struct NewtonSystem {
    double J[kMaxNodes * kMaxNodes];
    double Ab[kMaxNodes * (kMaxNodes + 16)];  // the Newton system (rows of at most kMaxNodes + 16)
    int pivots[kMaxNodes], factoredKind[kMaxNodes];
    bool factored = false;
};

// Solves one put's boundary on one scheme (solveBoundary). Its arrays are
// the node values L (ln(X / B) >= 0, bd.H = L^2 kept in step), the first
// boundary L0 and each row's tau; the thread's Work holds the per-point
// columns, sized and scaled for the put by the constructor.
class BoundarySolver {
public:
    BoundarySolver(Boundary& bd, const Put& p, const Scheme& sc, const double* H0, int iters,
                   bool valueMatchingFirst, bool settle, bool newtonSteps);
    bool solve();

private:
    void sizeWork();
    void start();
    void restart();
    void weights(double* wt) const;
    void mapped(bool valueMatching, double* G, double* raw, double* jac = nullptr);
    void setL(const double* x);
    void solveForm(bool valueMatching, int maxMaps, double stop, bool mix);
    bool newton(int maxMaps, double stop);
    bool newtonStep(NewtonSystem& sys, const int* kind, const double* f, const double* G, bool jacNew,
                    double* x);
    bool residual(bool valueMatching);

    Boundary& bd_;
    const Put p_;
    const Scheme& sc_;
    const double* H0_;
    const int iters_;
    const bool valueMatchingFirst_, settle_, newtonSteps_;
    SolveTally tally_;
    const double r_, q_, sig_, K_, T_, s2_, muM_;
    const int n_, l_, rows_, lc_;
    const bool dividends_;
    Work& w_;
    const RateTables* rt_ = nullptr;
    double Linf_ = 0.0;
    double tau_[2 * kMaxNodes], sqt_[2 * kMaxNodes];
    double L_[kMaxNodes], L0_[kMaxNodes];
    std::optional<BoundaryMapper> mapper_;
    // The node residual of the last boundary mapped from (of the map
    // itself, NaN failing), so the check need not map the nodes again.
    double nodeRes_ = kInf;
    bool settled_ = false;  // the last solveForm or newton ended on its stop
    const bool abandon_;
    const bool extraSteps_;
    // The last change of the plain smooth-pasting steps over the one before
    // (infinite before their second map): where the steps end without
    // passing, still shrinking, their last boundary starts the other form.
    double spShrink_ = kInf;
};

BoundarySolver::BoundarySolver(Boundary& bd, const Put& p, const Scheme& sc, const double* H0, int iters,
                               bool valueMatchingFirst, bool settle, bool newtonSteps)
    : bd_(bd), p_(p), sc_(sc), H0_(H0), iters_(iters), valueMatchingFirst_(valueMatchingFirst), settle_(settle),
      newtonSteps_(newtonSteps), r_(p.r), q_(p.q), sig_(p.sigma), K_(p.K), T_(p.T), s2_(p.sigma * p.sigma),
      muM_(p.r - p.q - 0.5 * (p.sigma * p.sigma)), n_(sc.n), l_(sc.l), rows_(2 * sc.n), lc_(sc.lc),
      dividends_(p.q != 0.0), w_(work()), abandon_(!sc.lastResort), extraSteps_(2.0 * p.r <= p.sigma * p.sigma) {
    bd.sc = &sc;
    bd.p = p;
    bd.X = q_ > r_ ? K_ * r_ / q_ : K_;
    bd.map = q_ > r_ ? 1 : 0;
    sizeWork();
    rt_ = &rateTables(sc, bd.map, r_, q_, T_);
    for (int i = 0; i < rows_; ++i) {
        sqt_[i] = rowSqrtTau(sc, bd.map, T_, i);
        tau_[i] = sqt_[i] * sqt_[i];
    }
    // The volatility's part: v = sigma sqrt(s), 1 / v, the drift term
    // (r - q - sigma^2 / 2) sqrt(s) / sigma, and the 1 / sigma of a1 and b1.
    volatilityTables(static_cast<size_t>(lc_ ? n_ : rows_) * l_, sig_, muM_, *rt_, w_, dividends_);
    if (lc_) volatilityTables(static_cast<size_t>(rows_) * lc_, sig_, muM_, rt_->coarse, w_.coarse, dividends_);
    start();
    mapper_.emplace(bd, p, sc, *rt_, w_, L_, tau_, sqt_, tally_);
}

// The thread's work arrays at the scheme's sizes (no allocation after the
// first row of the scheme).
void BoundarySolver::sizeWork() {
    const size_t npAll = static_cast<size_t>(rows_) * l_;
    Work& w = w_;
    w.ivs.resize(npAll);
    w.cm.resize(npAll);
    w.vs.resize(npAll);
    w.a1.resize(npAll);
    w.hq.resize(npAll);
    w.em.resize(npAll);
    w.tm.resize(npAll);
    w.jwN.resize(static_cast<size_t>(n_) * l_);
    w.jwD.resize(static_cast<size_t>(n_) * l_);
    w.scratch.resize(static_cast<size_t>(n_) * (6 * l_ + (n_ + 7) / 8 * 8));
    if (dividends_) w.b1.resize(npAll);
    // The coarse rule's points (Scheme::lc), laid out over all the rows.
    const size_t ncAll = static_cast<size_t>(rows_) * lc_;
    if (lc_)
        for (auto* v : {&w.coarse.ivs, &w.coarse.cm, &w.coarse.vs, &w.coarse.a1, &w.coarse.b1, &w.coarse.hq,
                        &w.coarse.em, &w.coarse.tm})
            v->resize(ncAll);
}

// The first boundary: H0's where given, else the quadratic approximation's
// at each node; then kept inside what a put's boundary can be. Sets Linf,
// L, bd.H and L0.
void BoundarySolver::start() {
    const double r = r_, q = q_, sig = sig_, K = K_, s2 = s2_, X = bd_.X;
    const int n = n_;
    double* L = L_;
    const double* tau = tau_;
    const double* sqt = sqt_;
    // ln(X / B) >= 0 of the perpetual put: the level the boundary falls to.
    const double b = r - q - 0.5 * s2;
    const double lamInf = (-b - std::sqrt(b * b + 2.0 * s2 * r)) / s2;
    const double Linf = Linf_ = std::max(std::log(X * (lamInf - 1.0) / (K * lamInf)), 1e-12);
    if (H0_) {
        for (int i = 0; i < n; ++i) L[i] = std::sqrt(std::max(H0_[i], 0.0));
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
    for (int i = 0; i < n; ++i) bd_.H[i] = L[i] * L[i];
    std::copy(L, L + n, L0_);
}

// Back to the first boundary.
void BoundarySolver::restart() {
    std::copy(L0_, L0_ + n_, L_);
    for (int i = 0; i < n_; ++i) bd_.H[i] = L_[i] * L_[i];
}

// Each node's weight in the residual: its share tau / T of the premium, 0
// within 1e-6 T of expiry.
void BoundarySolver::weights(double* wt) const {
    for (int i = 0; i < n_; ++i) wt[i] = tau_[i] / T_ < 1e-6 ? 0.0 : tau_[i] / T_;
}

// One map of the iterated form at the nodes from the current L, kept inside
// what a put's boundary can be: L >= 0, at most the perpetual level, and
// growing with tau (the nodes run from tau = T down). At the nodes closest
// to expiry, where sigma sqrt(tau) is tiny, the integrands cancel to noise;
// the order of the nodes keeps them bounded.
// raw gets the map's own values (NaN where its ratio is not positive).
void BoundarySolver::mapped(bool valueMatching, double* G, double* raw, double* jac) {
    mapper_->map(valueMatching, 0, n_, raw, jac);
    for (int i = 0; i < n_; ++i) {
        double v = raw[i];
        if (!(v >= 0.0)) v = v < 0.0 ? 0.0 : L_[i];
        v = std::min(v, Linf_);
        if (i > 0 && !(v <= G[i - 1])) v = G[i - 1];
        G[i] = v;
    }
}

void BoundarySolver::setL(const double* x) {
    for (int i = 0; i < n_; ++i) {
        double v = std::clamp(x[i], 0.0, Linf_);
        if (i > 0) v = std::min(v, L_[i - 1]);
        L_[i] = v;
        bd_.H[i] = v * v;
    }
}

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
void BoundarySolver::solveForm(bool valueMatching, int maxMaps, double stop, bool mix) {
    const int n = n_;
    const double* L = L_;
    AndersonHistory history;
    double wt[kMaxNodes];
    weights(wt);
    double prevChange = kInf;
    nodeRes_ = kInf;
    settled_ = false;
    const int extra = !mix && abandon_ && extraSteps_ ? kExtraSteps : 0;
    double best[kMaxMaps];
    // A cold solve's first plain smooth-pasting steps on the coarse rule
    // (Scheme::coarseSteps), counted among its steps.
    const int coarseSteps = !mix && !valueMatching && !H0_ && lc_ ? sc_.coarseSteps : 0;
    for (int it = 0; it < maxMaps + extra; ++it) {
        double G[kMaxNodes], raw[kMaxNodes], f[kMaxNodes];
        mapper_->setCoarse(it < coarseSteps);
        mapped(valueMatching, G, raw);
        mapper_->setCoarse(false);
        // The check's residual: of the map itself, a NaN failing it.
        double res = 0.0, change = 0.0;
        for (int i = 0; i < n; ++i) {
            f[i] = G[i] - L[i];
            change = std::max(change, std::fabs(f[i]));
            if (wt[i] > 0.0) res = std::max(res, std::isfinite(raw[i]) ? std::fabs(raw[i] - L[i]) * wt[i] : kInf);
        }
        nodeRes_ = res;
        if (!mix && !valueMatching) spShrink_ = it > 0 ? change / prevChange : kInf;
        if (it < coarseSteps) {
            prevChange = kInf;
            setL(G);
            continue;
        }
        if (change <= stop || it + 1 >= maxMaps + extra) {
            settled_ = change <= stop;
            return;
        }
        if (it < kMaxMaps) best[it] = std::min(res, it > 0 ? best[it - 1] : res);
        if (mix && abandon_ && it >= kStall && it < kMaxMaps && best[it] > sc_.tol &&
            !(best[it] <= 0.5 * best[it - kStall]))
            return;
        // Plain smooth-pasting steps that shrink fast enough for the next
        // change to be under the stop take that step and stop: the map
        // it would take is saved. nodeRes stays that of the boundary
        // mapped from (the new one's is smaller by about the ratio of
        // the last two changes), so the check is not looser for it.
        if (!mix && !valueMatching && stop > 0.0 && it >= 1 && change <= 0.5 * sc_.tol &&
            change * change <= stop * prevChange) {
            setL(G);
            return;
        }
        if (it + 1 >= maxMaps) {
            if (res <= sc_.tol || !(res <= 300.0 * sc_.tol) || !(change <= 0.5 * prevChange)) return;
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
        if (!mix && abandon_ && it >= 2) {
            const double rho = change / prevChange;
            if (!(rho < 1.0) || res * std::pow(rho, maxMaps - 1 - it) > 100.0 * sc_.tol) return;
        }
        prevChange = change;
        history.push(n, it > 0, f, G);
        double x[kMaxNodes];
        history.next(n, mix, f, G, wt, x);
        setL(x);
    }
}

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
bool BoundarySolver::newton(int maxMaps, double stop) {
    const int n = n_;
    const double* L = L_;
    const int plainNear = H0_ ? 0 : 3;
    double wt[kMaxNodes];
    weights(wt);
    NewtonSystem sys;
    double start[kMaxNodes];
    std::copy(L, L + n, start);
    double prevChange = kInf;
    nodeRes_ = kInf;
    settled_ = false;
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
        mapped(true, G, raw, withJ ? sys.J : nullptr);
        // Each node's step: Newton (0), plain (1: clamped, or near expiry
        // on the first maps) or none (2: near expiry after them).
        int kind[kMaxNodes];
        double res = 0.0, change = 0.0;
        for (int i = 0; i < n; ++i) {
            f[i] = G[i] - L[i];
            kind[i] = wt[i] > 0.0 ? (raw[i] == G[i] ? 0 : 1) : (it < plainNear ? 1 : 2);
            if (kind[i] != 2) change = std::max(change, std::fabs(f[i]));
            if (wt[i] > 0.0) res = std::max(res, std::isfinite(raw[i]) ? std::fabs(raw[i] - L[i]) * wt[i] : kInf);
        }
        nodeRes_ = res;
        if (change <= stop) {
            settled_ = true;
            return res <= sc_.tol || giveUp();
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
        const bool lastStep = predictedLast && change <= 0.5 * sc_.tol && res <= sc_.tol;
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
        double x[kMaxNodes];
        if (!newtonStep(sys, kind, f, G, jacNew, x)) return giveUp();
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(x[i])) return giveUp();
        for (int i = 0; i < n; ++i) {
            from[i] = L[i];
            step[i] = x[i] - L[i];
        }
        haveStep = true;
        setL(x);
        if (lastStep) {
            settled_ = true;
            return true;
        }
    }
    return giveUp();
}

// One Newton step into x: the Newton nodes' system (I - J_FF) d_F = f_F +
// J_FP f_P (P the plain steps), by elimination with partial pivoting; the
// plain nodes step to G, the held ones keep L. False where the elimination
// meets a zero pivot.
bool BoundarySolver::newtonStep(NewtonSystem& sys, const int* kind, const double* f, const double* G, bool jacNew,
                                double* x) {
    const int n = n_;
    const double* L = L_;
    const double* J = sys.J;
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
    double* A = sys.Ab;
    auto at = [&](int a, int e) -> double& { return A[static_cast<size_t>(a) * st + e]; };
    double rhs[kMaxNodes];
    for (int a = 0; a < m; ++a) {
        const int i = idx[a];
        const double* Ji = J + static_cast<size_t>(i) * n;
        double v = f[i];
        for (int b2 = 0; b2 < np; ++b2) v += Ji[plain[b2]] * f[plain[b2]];
        rhs[a] = v;
    }
    const bool reuse = sys.factored && !jacNew && std::equal(kind, kind + n, sys.factoredKind);
    if (reuse) {
        for (int a = 0; a < m; ++a) {
            std::swap(rhs[a], rhs[sys.pivots[a]]);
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
        const bool solved = eliminate(m, m + 1, A, st, sys.pivots, false);
        sys.factored = solved;
        std::copy(kind, kind + n, sys.factoredKind);
        if (!solved) return false;
    }
    for (int i = 0; i < n; ++i) x[i] = kind[i] == 2 ? L[i] : G[i];
    for (int a = m - 1; a >= 0; --a) {
        double v = at(a, m);
        for (int e = a + 1; e < m; ++e) v -= at(a, e) * at(e, m);
        at(a, m) = v / at(a, a);
        x[idx[a]] = L[idx[a]] + at(a, m);
    }
    return true;
}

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
bool BoundarySolver::residual(bool valueMatching) {
    const int n = n_;
    double Ln[kMaxNodes];
    bd_.residual = nodeRes_;
    bd_.checkResidual = kInf;
    if (!(nodeRes_ <= sc_.tol)) return false;
    // The check points run from tau = T towards expiry: those within
    // 1e-6 T of it (the last two of a fast or accurate boundary in
    // tau^(1/4)) are not tested, so they are not mapped either.
    int i1 = rows_;
    while (i1 > n && tau_[i1 - 1] / T_ < 1e-6) --i1;
    if (i1 > n) mapper_->map(valueMatching, n, i1, Ln);
    double worst = 0.0;
    for (int i = n; i < i1; ++i) {
        const double share = tau_[i] / T_;
        if (share < 1e-6) continue;
        const double e = std::fabs(Ln[i - n] - mapper_->lnBoundaryAt(i)) * share;
        if (!std::isfinite(e)) return false;
        worst = std::max(worst, e);
    }
    bd_.checkResidual = worst;
    return worst <= sc_.checkTol;
}

// First iters fixed-point steps of the smooth-pasting form of the integral
// equation, which converges fastest where it converges at all; then the
// boundary is tested against the same form at the nodes and at check points
// between them. Where the smooth-pasting steps did not settle (a large rate
// against the variance and a long expiry: the low-volatility pocket, where
// its steps oscillate without shrinking) or settled off the equation, the
// value-matching form, which contracts there, starts again from the first
// boundary and runs until its steps stop changing the boundary (Newton
// steps on the node values, Anderson mixing where they do not settle).
// A row started from a nearby boundary that took the value-matching form
// (valueMatchingFirst) goes to that form at once: its smooth-pasting steps
// would fail the same way.
bool BoundarySolver::solve() {
    const double r = r_, q = q_, sig = sig_, T = T_;
    bd_.valueMatching = false;
    bd_.settled = false;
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
    const bool driftFirst = !valueMatchingFirst_ && !H0_ && newtonSteps_ &&
                            (r - q) * std::sqrt(T) >= sc_.driftReach * sig;
    if (!valueMatchingFirst_ && !driftFirst) {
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
        solveForm(false, iters_ + 1, !H0_ || settle_ ? 0.05 * sc_.tol : 0.0, false);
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
        if (!(nodeRes_ <= 300.0 * sc_.tol) && !(std::isfinite(nodeRes_) && spShrink_ <= 0.5)) restart();
    }
    bd_.valueMatching = true;
    if (!newtonSteps_ || !newton(kNewtonMaps, 0.05 * sc_.tol)) solveForm(true, sc_.vmSteps, 0.05 * sc_.tol, true);
    bd_.settled = settled_;
    if (residual(true)) return true;
    bd_.settled = false;
    if (!driftFirst) return false;
    restart();
    bd_.valueMatching = false;
    solveForm(false, iters_ + 1, 0.05 * sc_.tol, false);
    return residual(false);
}

}  // namespace

bool solveBoundary(Boundary& bd, const Put& p, const Scheme& sc, const double* H0, int iters,
                   bool valueMatchingFirst, bool settle, bool newtonSteps) {
    BoundarySolver solver(bd, p, sc, H0, iters, valueMatchingFirst, settle, newtonSteps);
    return solver.solve();
}

}  // namespace bq::american
