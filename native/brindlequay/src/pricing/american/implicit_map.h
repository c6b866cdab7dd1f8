// The value-matching map of a put's boundary at its nodes and its
// derivatives, for the implicit Greeks: one map from given node values with
// its Jacobian d Ln / d L and the point sums of its derivatives in the
// volatility, rate and yield (nodeMap), and the sums of its second
// derivative along a line in (L, sigma) (lineBends).
//
//   NodeMapAt at{put, rt.a2.data(), b3, decay};
//   nodeMap(sc, map, rt, at, L, Ln, jac, path, sums, rows);
//   lineBends(sc, map, rt, at, L, L1, path, bends, rows);   // after nodeMap
//
// At the put of rt with its own tables, nodeMap's Ln are the bits of the
// solve's own map. Scratch is the thread's (ImplicitWork); maps are counted
// into americanMapCounts when an ImplicitTally ends.
#pragma once

#include "pricing/american/basics.h"
#include "pricing/american/rules.h"
#include "pricing/american/tables.h"
#include "simd/paths.h"

#include <vector>

namespace bq::american {

// Scratch of a thread's implicit Greeks (no allocation after the first row).
struct ImplicitWork {
    std::vector<double> ivs, cm, vs, jwN, jwD;
    std::vector<double> scratch;  // the vector kernels' passes (simd::BoundaryMap)
};

// What one value-matching map at the nodes depends on besides the boundary:
// the put, the rate weights at the node rows' points (RateTables: a2 = r du
// e^(r u), b3 = q du e^(q u), null without dividends) and the rows'
// e^(-(r - q) tau).
struct NodeMapAt {
    Put p{};
    const double *a2 = nullptr, *b3 = nullptr;
    double decay[kMaxNodes] = {};
};


// This thread's scratch of the implicit Greeks.
ImplicitWork& implicitWork();

// Adds the thread's implicit maps since the last tally to the process's
// counts (americanMapCounts) when it ends.
struct ImplicitTally {
    ~ImplicitTally();
};

// One map of the value-matching form at the first rows node rows from node
// values Lv (H = Lv^2) into Ln, with its Jacobian where jac is set (jac[i n
// + j] = d Ln_i / d Lv_j) and, with jac and sums, each row's 14 sums of the
// map's derivatives in sigma, r and q at the fixed boundary.
void nodeMap(const Scheme& sc, int map, const RateTables& rt, const NodeMapAt& at, const double* Lv, double* Ln,
             double* jac, simd::Path path, double* sums, int rows);

// The point sums of the map's second derivative along (L + t L1, sigma + t)
// on the first rows node rows, out[4 i..4 i + 3], right after nodeMap with
// the Jacobian at L (whose passes they read).
void lineBends(const Scheme& sc, int map, const RateTables& rt, const NodeMapAt& at, const double* L,
               const double* L1, simd::Path path, double* out, int rows);

}  // namespace bq::american
