// The standard normal density and distribution function, accurate in the tails.
#pragma once

#include <cmath>

namespace bq {

inline constexpr double kInvSqrt2Pi = 0.39894228040143267794;
inline constexpr double kInvSqrt2 = 0.70710678118654752440;

inline double normPdf(double x) { return kInvSqrt2Pi * std::exp(-0.5 * x * x); }

// N(x) through erfc, so that N(-40) keeps its relative precision.
inline double normCdf(double x) { return 0.5 * std::erfc(-x * kInvSqrt2); }

// Inverse of N: a rational start (error below 5e-4) refined by two Halley steps.
double normInv(double p);

}  // namespace bq
