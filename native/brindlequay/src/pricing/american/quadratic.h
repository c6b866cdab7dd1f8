// The quadratic approximation of an American put: the Newton step on its
// smooth-pasting equation for the critical price, the boundary's start at
// every node from it, and its early-exercise premium (the implied
// volatility's first trial).
//
// All three are pure functions of their arguments (quadraticStart in the
// lanes of the thread's map path, the same operations per node).
#pragma once

#include "pricing/american/basics.h"
#include "simd/paths.h"

namespace bq::american {

// One Newton step on the quadratic approximation's smooth-pasting equation
// for the critical price B of a put with vt = sigma sqrt(tau), dt = (r - q)
// tau, eq = e^(-q tau), Ker = K e^(-r tau) and the approximation's exponent
// lam; the step is kept in (0, X].
double quadraticStep(double B, double K, double vt, double dt, double eq, double Ker, double lam, double X);

// The quadratic-approximation boundary at each of m.n nodes from the starts
// in m.B (replaced by the result).
void quadraticStart(const simd::QuadraticStart& m);

// The early-exercise premium of the put p at spot s by the quadratic
// approximation, and its critical price (B), NaN where the Newton steps on
// its smooth-pasting equation do not settle; start, where positive, is the
// first critical price tried.
double quadraticPremium(const Put& p, double s, double* critical = nullptr, double start = kNaN);

}  // namespace bq::american
