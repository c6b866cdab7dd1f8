// Black-Scholes-Merton with continuous yield: prices and implied volatility.
#pragma once

namespace bq {

// Value of a European call (call = true) or put.
double bsmPrice(bool call, double S, double K, double T, double r, double q, double sigma);

// dV/dsigma.
double bsmVega(double S, double K, double T, double r, double q, double sigma);

// Normalised Black price of an out-of-the-money call: x = ln(F/K) <= 0,
// s = sigma sqrt(T); b = e^(x/2) N(x/s + s/2) - e^(-x/2) N(x/s - s/2).
double normalisedBlack(double x, double s);

// s with normalisedBlack(x, s) = beta for x <= 0, 0 < beta < e^(x/2); NaN
// outside that range.
double normalisedImpliedS(double x, double beta);

// Implied volatility of a European option on spot; NaN outside the bounds.
// vega (optional) receives dV/dsigma at the solution.
double bsmImpliedVol(bool call, double price, double S, double K, double T, double r, double q,
                     double* vega = nullptr);

}  // namespace bq
