#pragma once
// The special doubles by name, for sources that share a batch: a constant of a
// source's own unnamed namespace would be defined twice there, a
// using-declaration of these may repeat.
#include <limits>

namespace bq_core {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace bq_core
