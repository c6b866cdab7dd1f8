// The exercise boundary of an American put: its node values solved from the
// integral equation on a setting's scheme.
//
//   Boundary bd;
//   bool ok = solveBoundary(bd, put, schemeFor(setting), nullptr, sc.iters);
//
// In: the put (K, T, r > 0 and sigma > 0 positive and finite; q any), the
// scheme, and optionally H0, the node values of a nearby boundary on the
// same scheme and map to start from. Out: bd filled (its H, X, map, the
// residuals at the nodes and the check points, the form it was solved in);
// true where the residuals meet the scheme's tolerances. A solve is a
// function of its arguments and the thread's map path alone (the thread's
// scratch and cached tables never carry a value from row to row). It
// counts its maps into americanMapCounts.
#pragma once

#include "pricing/american/basics.h"
#include "pricing/american/rules.h"

namespace bq::american {

// Solves the boundary: from H0 (node values of a nearby boundary) when given,
// else from the quadratic approximation; iters smooth-pasting steps at most.
// valueMatchingFirst sends it to the value-matching form at once (a start
// that took that form), settle lets a warm solve stop once its steps stop
// changing the boundary, and without newtonSteps the value-matching form
// takes Anderson mixing only. False where the boundary does not satisfy the
// equation to the scheme's tolerance.
bool solveBoundary(Boundary& bd, const Put& p, const Scheme& sc, const double* H0, int iters,
                   bool valueMatchingFirst = false, bool settle = false, bool newtonSteps = true);

}  // namespace bq::american
