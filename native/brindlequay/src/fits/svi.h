// Raw SVI and SSVI smiles: formulas and the fitting routines behind the
// bq_surface_fit_* exports.
#pragma once

#include <cstdint>
#include <vector>

namespace bq::fits {

// Status values of a fitted slice or surface.
constexpr int kFitConverged = 0;
constexpr int kFitIterationLimit = 1;   // usable fit, the minimiser stopped at its budget
constexpr int kFitButterfly = 2;        // usable fit, g is still negative somewhere on the check grid
constexpr int kFitTooFewPoints = -1;    // fewer usable points than parameters
constexpr int kFitBadExpiry = -2;       // T not finite or not positive

// Raw SVI total variance w(k) = a + b (rho (k - m) + sqrt((k - m)^2 + s^2)).
struct SviParams {
    double a = 0.0, b = 0.0, rho = 0.0, m = 0.0, s = 0.0;
};

double sviTotalVariance(const SviParams& p, double k);
// Durrleman's g(k) = (1 - k w'/(2w))^2 - w'^2/4 (1/w + 1/4) + w''/2; negative
// g means butterfly arbitrage at k. NaN when w(k) <= 0.
double sviDurrlemanG(const SviParams& p, double k);

struct SviSliceFit {
    SviParams p;
    double rmse = 0.0;   // implied-volatility units, over the usable points
    double minG = 0.0;   // smallest g on the check grid
    int iterations = 0;  // objective evaluations
    int status = 0;
};

// A smile's points; weights may be null (equal). Points with a non-finite k,
// a non-finite or non-positive iv or a non-positive weight are left out.
// The quasi-explicit fit: for each (m, s) of an outer search the three
// parameters in which the smile is linear, (a, b rho s, b s), are the exact
// solution of a small constrained least-squares problem. Each quote's
// squared volatility error counts by the caller's weight times its squared
// vega (first at its own volatility, then, fitted again at most twice, the
// mean vega between it and the fit's), so that a far quote worth a tick
// counts by its premium; rmse is the volatility error under those weights. With a ceiling (a
// later expiry's slice), the fitted total variance is kept at or below the
// ceiling's on the calendar grid, so that the two never cross there.
SviSliceFit fitSviSlice(const double* k, const double* iv, const double* weights, int64_t n, double T,
                        const SviParams* ceiling = nullptr);

// The calendar grid of the batch: log-moneyness steps of 0.01 over
// [min(-0.5, lo), max(0.5, hi)], on the hundredths.
std::vector<double> calendarGrid(double lo, double hi);

// m slices laid out by offsets, fitted from the longest expiry to the
// shortest, each one kept under the last usable slice of a longer expiry
// (a long expiry's smile is the better determined over the grid, a short
// one's wings are its extrapolation); results in input order.
std::vector<SviSliceFit> fitSviBatch(int32_t m, const int64_t* offsets, const double* k, const double* iv,
                                     const double* weights, const double* T);

// SSVI: w(k, theta) = theta/2 (1 + rho phi k + sqrt((phi k + rho)^2 + 1 - rho^2)),
// phi(theta) = eta / (theta^gamma (1 + theta)^(1 - gamma)).
struct SsviParams {
    double rho = 0.0, eta = 0.0, gamma = 0.0;
};
double ssviTotalVariance(const SsviParams& p, double theta, double k);

struct SsviFit {
    SsviParams p;
    std::vector<double> theta;  // per expiry, input order; NaN for an expiry with no usable points
    double rmse = 0.0;
    int iterations = 0;
    int status = 0;
};

// The at-the-money total variance of a smile: the quote at k = 0, else the
// polynomial through the three nearest quotes on each side of 0 (fewer where a side
// has fewer), else the quote nearest 0 when all lie on one side. NaN without
// usable points.
double atmTotalVariance(const double* k, const double* iv, const double* weights, int64_t n, double T);

// Parameter ranges of the SSVI fit.
constexpr double kSsviRhoMax = 0.999;
constexpr double kSsviGammaMax = 0.5;

// m expiries laid out by offsets (m + 1 values) as in the C interface. theta
// of each expiry is the market's at-the-money total variance (lifted where it
// would fall below an earlier expiry's); rho, eta and gamma are then fitted to
// the quotes by a bounded Levenberg-Marquardt search with |rho| <= 0.999,
// eta (1 + |rho|) <= 2 and 0 <= gamma <= 1/2, on the out-of-the-money price
// errors in volatility units of each expiry's at-the-money vega (the
// volatility errors weighted by vega); rmse is the volatility error under
// those weights.
SsviFit fitSsvi(int32_t m, const int64_t* offsets, const double* k, const double* iv, const double* weights,
                const double* T);

}  // namespace bq::fits
