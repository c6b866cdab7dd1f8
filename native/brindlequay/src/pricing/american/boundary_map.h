// The map of a boundary solve: one step of the put's integral equation, in
// its smooth-pasting or its value-matching form, from the current node
// values to new ones at a range of rows (the nodes, or the check points
// between them), and at the nodes in the value-matching form its Jacobian.
//
//   BoundaryMapper mapper(bd, put, sc, rt, work(), L, tau, sqt, tally);
//   mapper.map(valueMatching, 0, n, Ln, jac);   // Ln_i, jac[i n + j] = d Ln_i / d L_j
//
// In: a put with r > 0 and sigma > 0, its scheme and rate tables, the
// thread's Work sized and scaled for the put's volatility (the solver does
// both), the solver's node values L (ln(X / B) >= 0, with bd.H = L^2 kept
// in step by the solver) and each row's tau and sqrt(tau). Out: each row's
// new ln(X / B), NaN where the equation's ratio is not positive and finite.
// The map runs in the lanes of the thread's map path where both rules'
// point counts are whole registers, else point by point (the scalar path,
// which the vector kernels match to rounding). Every map is counted in the
// solve's tally.
#pragma once

#include "pricing/american/basics.h"
#include "pricing/american/rules.h"
#include "pricing/american/tables.h"
#include "simd/paths.h"

#include <cstddef>

namespace bq::american {

class BoundaryMapper {
public:
    // bd gives the put's X and node map and is read for H at every map; L,
    // tau and sqt are the solver's arrays (read at every map, not copied).
    BoundaryMapper(Boundary& bd, const Put& p, const Scheme& sc, const RateTables& rt, Work& w, const double* L,
                   const double* tau, const double* sqt, SolveTally& tally);

    // ln(X / B) by one step of the smooth-pasting form (valueMatching false)
    // or of the value-matching form at rows i0..i1-1 (the nodes, or the
    // check points) from the current node values, into Ln. With jac (the
    // value-matching form at the nodes, i0 = 0, i1 = n) also the map's
    // Jacobian, jac[i n + j] = d Ln_i / d L_j.
    void map(bool valueMatching, int i0, int i1, double* Ln, double* jac = nullptr);

    // ln(X / B) at row i: the node value, or interpolated at a check point.
    double lnBoundaryAt(int i) const;

    // The node rows take the coarse rule (Scheme::lc) while this is set; the
    // check rows always take it.
    void setCoarse(bool on) { coarse_ = on; }

private:
    bool onCoarse(int i0) const { return lc_ && (i0 >= n_ || coarse_); }
    void ruleInto(simd::BoundaryMap& m, const RuleTables& tab, const RuleColumns& col) const;
    // The two integrals of rows i0..i1-1 point by point (the scalar path).
    void integrals(bool valueMatching, int i0, int i1, const double* Lr, double* I1, double* I3);
    // The Jacobian's rows of the scalar path from the rows' N, D and the
    // d-, d+ densities over vt.
    void scalarJacobian(int i0, int i1, const double* rowN, const double* rowD, const double* pm,
                        const double* pp, double* jac) const;

    Boundary& bd_;
    const Scheme& sc_;
    const RateTables& rt_;
    Work& w_;
    const double* L_;
    const double* tau_;
    const double* sqt_;
    SolveTally& tally_;
    double X_, K_, sig_, muM_;
    int n_, l_, lc_;
    size_t npAll_, ncAll_;
    bool dividends_;
    bool coarse_ = false;
    simd::Path path_;
    double rowVt_[2 * kMaxNodes], rowMt_[2 * kMaxNodes], rowDisc_[2 * kMaxNodes];
    simd::BoundaryMap bm_, bmc_;
};

}  // namespace bq::american
