// American options by the spectral exercise-boundary method: the boundary of a
// put is found by fixed-point iteration of its integral equation on Chebyshev
// nodes in tau^(1/4) (sqrt(tau) when q > r), and the price is the European value
// plus the early-exercise premium integrated over that boundary.
#pragma once

#include <array>

#include "simd/paths.h"

namespace bq {

enum class AmericanSetting { fast = 0, accurate = 1, high = 2 };

struct AmericanResult {
    double price, delta, gamma, premium, boundary, euro, euroDelta, euroGamma;
};

// One row; every field NaN when the inputs are invalid (non-finite, S, K, T or
// sigma not positive) or outside the method (two exercise boundaries).
AmericanResult americanRow(bool call, double S, double K, double T, double r, double q, double sigma,
                           AmericanSetting setting);

// The row at each of count spots (S itself among them or not), with the exercise
// boundary solved once for all of them: out[j] is americanRow at spots[j].
void americanRowSpots(bool call, double S, double K, double T, double r, double q, double sigma,
                      AmericanSetting setting, const double* spots, int count, AmericanResult* out);

// The solved exercise boundary of a row (node values of ln(B / X)^2), kept to
// start the solve of a nearby row (bumped volatility, rate or yield).
struct AmericanBoundary {
    bool valid = false;
    int setting = -1;  // the setting whose nodes H holds (a finer one when the row's own failed)
    int map = 0;
    std::array<double, 64> H{};
};

// americanRow that also keeps its boundary.
AmericanResult americanRowKeep(bool call, double S, double K, double T, double r, double q, double sigma,
                               AmericanSetting setting, AmericanBoundary& keep);

// americanRow of a row close to the one that solved near (same K, T, close
// rates and volatility): a few iterations from that boundary.
AmericanResult americanRowNear(bool call, double S, double K, double T, double r, double q, double sigma,
                               AmericanSetting setting, const AmericanBoundary& near);

// The named American Greeks of a row, out[11]: price, delta, gamma, vega,
// theta, rho, phi, vanna, charm, volga, speed (all NaN when the row is invalid).
// Delta, gamma and speed over the row's boundary; vega, rho, phi, vanna and
// volga from the same boundary by the implicit function of its equation (the
// boundary's derivatives in the volatility, rate and yield from the Jacobian
// of its map; the derivatives of the setting's own solution, to about 1e-7 of
// each Greek), or, where that does not apply (a row within 1e-4 of q = r),
// by central differences of rows re-solved from that boundary;
// theta and charm from the pricing equation (zero where the option is
// exercised).
void americanNamed(bool call, double S, double K, double T, double r, double q, double sigma,
                   AmericanSetting setting, double* out);

// Implied volatility by a safeguarded root search on the American price; NaN
// when the price is not strictly between the exercise value and the upper bound
// (a call: S max(1, e^(-q T)); a put: K max(1, e^(-r T))).
double americanImpliedVol(bool call, double price, double S, double K, double T, double r, double q,
                          AmericanSetting setting, double* vega = nullptr);

// Boundary maps taken by this process's solves so far (all threads), by kind:
// smooth-pasting, value-matching without and with the Jacobian (there also
// the named Greeks' maps with the Jacobian of either form), and the check
// maps between the nodes; solves counts the boundary solves. For benchmarks.
struct AmericanMapCounts {
    long long smooth = 0, valueMatching = 0, jacobian = 0, check = 0, solves = 0;
};
AmericanMapCounts americanMapCounts();

// The vector path of this thread's boundary maps: simd::activePath() unless a
// test has set another (the vector and scalar maps agree to rounding); returns
// the previous choice. Pass a path the processor runs.
simd::Path americanUsePath(simd::Path path);

}  // namespace bq
