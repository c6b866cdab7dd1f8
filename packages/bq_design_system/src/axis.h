#pragma once

#include <QString>

#include <vector>

// Axis helpers of the kit's small charts and the desktop's own charts. Every
// text is locale-free; fixed decimals round the double's exact value, a tie
// going away from zero, and a negative value keeps its minus sign.

// Tick values of a value axis with a chosen count: step = the first of 1, 2,
// 2.5, 5, 10 times the power of ten below (hi − lo) / count that is at least
// that; values from ceil(lo / step) × step, a running sum, while ≤ hi plus a
// hair. lo when lo < hi does not hold. The small charts' value axes use a
// count of 4: (0, 17) gives 0, 5, 10, 15.
std::vector<double> bqAxisTicks(double lo, double hi, int count = 4);

// Tick values of the desktop charts: the step is the first of 1, 2, 2.5, 5,
// 10 times the power of ten below span / count that gives at most count
// steps. Empty when lo or hi is not finite; lo = hi is widened by 1 either
// side. (0, 100) gives 0, 20, 40, 60, 80, 100.
std::vector<double> niceTicks(double lo, double hi, int count = 5);

// Axis number text: "0"; compact (bqCompact) at 10000 and up or below 0.001;
// 0 decimals from 100; 2 decimals from 1 and 4 below, trailing zeros (and a
// bare point) removed. 12345 gives 12k, 150.4 gives 150, 1.5 gives 1.5, 0.25
// gives 0.25, 0.0004 gives 0.00. A value that is not finite gives "—".
QString bqAxisNum(double x);

// Compact number text: "—" when not finite; B, M and k with 1 decimal below
// ten units and 0 above (1234 gives 1.2k, 4.5e10 gives 45B); below 100 a
// fraction with 1 decimal from 10 and 2 below (12.5, 3.14); else 0 decimals.
QString bqCompact(double x);

// The local date of epoch milliseconds (rounded to the nearest whole
// millisecond): the month's abbreviation and the day ("Mar 7"). Empty for a
// value that is not finite or out of range.
QString fmtDay(double ms);
// The local date and time of epoch milliseconds: "Mar 7 09:05".
QString fmtTime(double ms);
