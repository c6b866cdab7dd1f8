#pragma once
// Money amounts as text, the same rule everywhere they are shown.
#include <string>

namespace bq_core {

// The program's one money text: "$" and the amount at `decimals` digits
// (ties away from zero) with digit groups; "-" before the "$" only when the
// rounded amount is not zero, so -0.004 reads "$0.00" wherever it is shown;
// with plus, "+" before a positive amount that does not round to zero.
// -1234.5 gives "-$1,234.50".
std::string moneyText(double x, int decimals = 2, bool plus = false);

}  // namespace bq_core
