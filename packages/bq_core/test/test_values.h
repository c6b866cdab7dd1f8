#pragma once
// Values the core's tests share.

#include <limits>

namespace bq::core_test {
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace bq::core_test
