#pragma once
// Number texts of the program. None of them follows the locale: the decimal
// point is always ".", digit groups are always separated by ",".
//
// Rounding: every text with a fixed count of decimals or significant digits
// rounds the exact binary value of the double to the nearest text, a tie going
// away from zero. Only a double that has exactly one more decimal digit than
// kept, that digit being 5, is a tie: 0.125 at 2 decimals is "0.13", while
// 2.675 (really 2.67499999999999982236431605997495353221893310546875) is
// "2.67" and 1.005 is "1.00".
//
// Non-finite values give "NaN", "Infinity" and "-Infinity" in every text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bq_core {

// Shortest text that reads back to the same double, laid out as:
//   1e-6 <= |x| < 1e21  positional, at least one digit after the point:
//                       3.0, 0.1, 1234.5, 0.000001, 100000000000000000000.0
//   otherwise           exponent form, the exponent with its sign and no
//                       leading zeros: 1e+21, 1.5e-7, 1.2345e-300
//   0.0, -0.0, NaN, Infinity, -Infinity.
std::string doubleText(double x);

// As doubleText, without the forced ".0" of whole numbers in positional form:
// 20, 0.5, -0, 1e+21.
std::string doubleTextBare(double x);

// Writes doubleText(x) (or doubleTextBare when bare) into out, which must hold
// at least 32 bytes; returns the count of bytes written. For hot writers.
std::size_t writeDoubleText(char* out, double x, bool bare = false);

// When a negative value shows its "-".
enum class MinusSign {
    // Only when the rounded text is not all zeros: -0.001 at 2 decimals is
    // "0.00", -0.0 is "0.00". The default.
    WhenNonZero,
    // Whenever the value is below zero, even when the text rounds to zero:
    // -0.001 at 2 decimals is "-0.00", -0.4 at 0 decimals is "-0". Negative
    // zero itself is not below zero and shows no sign.
    WhenNegative,
};

// x rounded to `decimals` digits after the point (0 gives no point), from the
// exact binary value, ties away from zero. Positional for every magnitude
// (1e300 prints all 301 digits of its exact value). decimals is clamped to
// 0..400.
std::string fixedText(double x, int decimals, MinusSign minus = MinusSign::WhenNonZero);

// Exponent form with `decimals` digits after the point of the mantissa,
// rounded as above: 1.234e-5, 1.2e+7, 5.0e-5, 0.00e+0. A rounding carry moves
// the exponent (9.99 at 1 decimal is 1.0e+1). decimals is clamped to 0..400.
std::string exponentialText(double x, int decimals, MinusSign minus = MinusSign::WhenNonZero);

// `significant` significant digits (clamped to 1..400), rounded as above:
// positional when the rounded value's decimal exponent e satisfies
// -6 <= e < significant, exponent form as exponentialText otherwise.
// 123.456 at 3 gives 123, 0.0012345 at 3 gives 0.00123, 12345 at 3 gives
// 1.23e+4, 0 at 3 gives 0.00.
std::string precisionText(double x, int significant, MinusSign minus = MinusSign::WhenNonZero);

// Inserts "," between groups of three digits of the integer part of a number
// text: the first run of digits after an optional sign. "-1234567.891" gives
// "-1,234,567.891"; texts without leading digits ("NaN", "abc") come back
// unchanged. Meant for the texts of this header, not for exponent forms.
std::string groupDigits(std::string_view text);

// An integer with digit groups: -1234567 gives "-1,234,567".
std::string groupedInt(std::int64_t value);

// fixedText with digit groups: 1234567.891 at 2 gives "1,234,567.89".
std::string groupedFixed(double x, int decimals, MinusSign minus = MinusSign::WhenNonZero);

// What parseDouble accepts besides the plain decimal form
//   [-]digits[.digits][(e|E)[+|-]digits]
struct ParseNumberOptions {
    bool allowPlus = false;       // a leading "+"
    bool allowBarePoint = false;  // ".5" and "5."
    bool allowSpaces = false;     // blanks, tabs and line ends around the number
    bool allowSpecial = false;    // "NaN", "Infinity", "-Infinity" (and "+Infinity" with allowPlus)
};

// Strict decimal number parser (never the locale, no hexadecimal, no "inf").
// The whole text must be the number. A value too large for a double gives
// nullopt; one too small gives zero with its sign. Correctly rounded.
std::optional<double> parseDouble(std::string_view text, const ParseNumberOptions& options = {});

// Strict integer parser: [-]digits (a leading "+" with allowPlus, blanks
// around with allowSpaces). nullopt when out of the int64 range.
std::optional<std::int64_t> parseInt(std::string_view text, const ParseNumberOptions& options = {});

}  // namespace bq_core
