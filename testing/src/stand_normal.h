#pragma once

// The standard normal distribution, for the stand-ins' closed-form answers.
#include <cmath>

namespace bq::testing {

inline double ncdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
inline double npdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

}  // namespace bq::testing
