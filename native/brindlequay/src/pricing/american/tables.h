// The per-put tables of the boundary integrals: the factors that depend on
// neither the volatility nor the boundary (RateTables, kept per thread for
// the last four puts), and the volatility's columns scaled from them
// (RuleColumns, in the thread's Work) for one solve.
//
//   const RateTables& rt = rateTables(sc, map, r, q, T);   // valid until the
//   volatilityTables(count, sigma, muM, rt, work(), q != 0.0); // 5th new put
//
// A set of rate tables is a function of (scheme, map, r, q, T, path) alone:
// the same bits whichever rows the thread priced before. The exponentials
// run in the lanes of the thread's map path (mapPath), within about an ulp
// of libm; the scalar path takes black::portableExp.
#pragma once

#include "pricing/american/basics.h"
#include "pricing/american/rules.h"

#include <cstddef>
#include <vector>

namespace bq::american {

// The volatility's columns of one rule's points (scaled from its
// RuleTables), and the scalar path's per-point sums.
struct RuleColumns {
    std::vector<double> ivs, cm, vs, a1, b1, hq, em, tm;
};

// Per-row tables of the boundary integrals that depend on the volatility
// (reused per thread, no allocation after the first row).
struct Work : RuleColumns {
    RuleColumns coarse;  // the same on the coarse rule (Scheme::lc)
    std::vector<double> jwN, jwD;  // the Jacobian's point weights (simd::BoundaryMap)
    std::vector<double> scratch;   // the vector kernels' passes (simd::BoundaryMap)
};

// Boundary points of one rule: sqrt(s), 1 / sqrt(s), sigma a1, a2, sigma b1,
// b2, b3 (see solveBoundary).
struct RuleTables {
    std::vector<double> rs, irs, a1s, a2, b1s, b2, b3;
};

// The factors of the boundary and premium integrals that depend on neither the
// volatility nor the boundary: per point, for one scheme, node map, rate, yield
// and expiry. The solves of an implied-volatility search and of the
// volatility bumps of the Greeks are the same put at other volatilities, so
// each thread keeps the last few sets and builds one only for a new put.
struct RateTables : RuleTables {
    const Scheme* sc = nullptr;
    int map = -1;
    simd::Path path = simd::Path::scalar;
    double r = 0.0, q = 0.0, T = 0.0;
    // The base's tables are the scheme's rule; with a coarse rule
    // (Scheme::lc) on the node rows only, and every row's on the coarse rule
    // in coarse.
    RuleTables coarse;
    double decay[2 * kMaxNodes];  // e^(-(r - q) tau) of each row
    std::vector<double> ers, eqs;  // premium points: e^(-r s), e^(-q s)
};


// The rate tables of a put on scheme sc and node map map (kept per thread:
// the reference is good until this thread has asked for four other puts).
const RateTables& rateTables(const Scheme& sc, int map, double r, double q, double T);

// This thread's per-row scratch of the boundary solve.
Work& work();

// out[j] = x[j] f for count points, in the lanes of the map path.
void scaled(size_t count, const double* __restrict x, double f, double* __restrict out);

// The first count points of a rule's tables into its volatility's columns.
void volatilityTables(size_t count, double sig, double muM, const RuleTables& rt, RuleColumns& w, bool dividends);

}  // namespace bq::american
