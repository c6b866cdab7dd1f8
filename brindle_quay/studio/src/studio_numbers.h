#pragma once
// Number helpers the studio's sources share.
#include <cmath>
#include <limits>

namespace bq::studio {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Strict order with values that are not numbers last (and equal to each other).
inline bool lessNaNLast(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); }

}  // namespace bq::studio
