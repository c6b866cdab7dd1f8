/*
 * Builds a dollar amount by putting the sign outside the grouped digits.
 */
#include <bq_core/money_text.h>

#include <bq_core/number_text.h>

#include <cmath>

namespace bq_core {

std::string moneyText(double x, int decimals, bool plus) {
    const std::string digits = groupedFixed(std::fabs(x), decimals);
    // Tested after rounding: 0.004 becomes "0.00", so plus adds no sign.
    const bool zero = digits.find_first_not_of("0.,") == std::string::npos;
    std::string out;
    if (!zero && x < 0) out += '-';
    else if (!zero && plus && x > 0) out += '+';
    return out + "$" + digits;
}

}  // namespace bq_core
