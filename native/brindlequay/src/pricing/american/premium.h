// The early-exercise premium of an American put over its solved boundary:
// the premium's points' table, the premium with its first two spot
// derivatives at a spot, and its slopes along the boundary's moves with the
// volatility, rate and yield (the implicit Greeks).
//
//   PremiumTable t;  premiumTable(bd, t);
//   Premium o = premiumAt(bd, t, S);       // v, dv/dS, d2v/dS2
//
// In: a boundary solved by solveBoundary (bd.sc set), a spot S > 0. The
// sums run in the lanes of the thread's map path (the same sums in another
// order), else point by point; a table of the same boundary and path gives
// the same bits.
#pragma once

#include "pricing/american/basics.h"
#include "simd/paths.h"

#include <cmath>

namespace bq::american {

// ln(X / B(T)) at the node of tau = T.
inline double boundaryAtT(const Boundary& bd) { return bd.X * std::exp(-std::sqrt(bd.H[0])); }

// The premium integral of a put at spot S and its first two spot derivatives.
struct Premium {
    double v, d, g;
};

struct PremiumTable {
    int p = 0;
    double sqH[512], ers[512], eqs[512], rs[512], w[512];
    // The premium and the European value at one spot, kept from the check of
    // the solve (the row's own spot), so that the row does not compute them again.
    bool kept = false;
    double keptSpot = 0.0, keptEuro = 0.0;
    Premium keptPremium{};
};


// The premium table of a boundary whose premium points' discounts e^(-r s)
// and e^(-q s) are ers and eqs; with lanes (a vector path) the boundary at
// the points by that path's kernel, else by the scalar sums.
void premiumTableFrom(const Boundary& bd, const double* ers, const double* eqs, PremiumTable& t,
                      simd::Path lanes = simd::Path::scalar);

// The table from the put's own rate tables, in the lanes of the map path.
void premiumTable(const Boundary& bd, PremiumTable& t);

// The premium of bd's put at spot S and its first two spot derivatives.
Premium premiumAt(const Boundary& bd, const PremiumTable& t, double S);

// The slopes of the premium at spot x along the boundary's moves (node
// values' moves D1, Dr, Dq of L = sqrt(H); Dr and Dq may be null): out[6]
// = d/dsigma, d/dsigma of d/dx, d/dr, d/dq, the second derivative along
// (sigma + t, L + t D1 + t^2 D2 / 2), and the third derivative in x.
void premiumSlopes(const Boundary& bd, const PremiumTable& t, double x, const double* L, const double* D1,
                   const double* D2, const double* Dr, const double* Dq, double* out);

}  // namespace bq::american
