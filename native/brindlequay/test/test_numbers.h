// Numbers the engine's tests share. The tests compile several sources as one,
// so a constant every source wants is defined once, here.
#pragma once

#include <limits>

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
