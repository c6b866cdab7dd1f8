#pragma once
// Display names and symbols of partial derivatives of an option value in
// spot, vol, rate, dividend and time.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq::data {

using GreekExponents = std::array<int, 5>;  // spot, vol, rate, dividend, time

struct GreekName {
    std::string name;
    std::string partial;
};

// The engine's named Greeks (its European and American sets): one table of
// their display names, symbols and units for every screen. The engine's own
// unit is per 1.00 of each variable and per year of time (theta = -dV/dT);
// some screens show a time decay per calendar day and a volatility
// sensitivity per volatility point instead, which is the value divided by
// perDayOrPointDivisor.
struct NamedGreek {
    const char* key;     // the engine's name ("volga"; "vomma" is read as it)
    const char* name;    // "Vomma"
    const char* symbol;  // "∂²V/∂σ²"
    const char* unit;    // the engine's unit: "per 1.00 of volatility, squared"
    // The screens' other unit and its factor (1 and the engine's unit where a
    // Greek has no other).
    const char* perDayOrPointUnit;
    double perDayOrPointDivisor;
};
const std::vector<NamedGreek>& namedGreeks();
// The entry of an engine name, or null.
const NamedGreek* namedGreek(std::string_view key);
// "Theta (−∂V/∂T), per year" or, with perDayOrPoint, "Theta (−∂V/∂T), per
// calendar day (÷ 365)": the text of a column's header tip and legend; empty
// for a name the table does not hold.
std::string greekUnitTip(std::string_view key, bool perDayOrPoint = false);

GreekName greekName(const GreekExponents& exponents);
std::string greekPartial(const GreekExponents& exponents);

namespace detail {
std::optional<GreekExponents> greekBase(const GreekExponents& exponents);
std::vector<int> greekVars(const GreekExponents& exponents);
int greekOrder(const GreekExponents& exponents);
}  // namespace detail

}  // namespace bq::data
