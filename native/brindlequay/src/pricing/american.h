// American options by the spectral exercise-boundary method: the boundary of a
// put is found by fixed-point iteration of its integral equation on Chebyshev
// nodes in sqrt(time), and the price is the European value plus the
// early-exercise premium integrated over that boundary.
#pragma once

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

// Implied volatility by a safeguarded root search on the American price; NaN
// when the price is not strictly between the exercise value and the upper bound.
double americanImpliedVol(bool call, double price, double S, double K, double T, double r, double q,
                          AmericanSetting setting, double* vega = nullptr);

}  // namespace bq
