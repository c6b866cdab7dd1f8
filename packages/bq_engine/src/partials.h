// The engine's partial derivatives as named columns. Every consumer of
// partials (the desktop Greeks screen, the console's Greeks pages, the table
// exports) reads monomials through partialColumns, so the variable order of
// a source is stated once, here.
#pragma once

#include <bq_data/greeks.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bq_engine {

// The five variables of a partial, numbered in display order (the order of
// bq::data::GreekExponents and of the "d_" keys): spot, volatility, rate,
// dividend yield, time.
enum class PartialVar : int { spot = 0, vol = 1, rate = 2, dividend = 3, time = 4 };

// The variable of each exponent position of a source's monomials.
using VariableOrder = std::array<PartialVar, 5>;

// The engine library's order (brindlequay.h, "Raw partial derivatives"): S,
// sigma, r, q, T. BqEngine::partials answers in this order, whichever engine
// computed it.
inline constexpr VariableOrder kEngineOrder = {PartialVar::spot, PartialVar::vol, PartialVar::rate,
                                               PartialVar::dividend, PartialVar::time};

// The hosted service's order on the wire ("v1/greeks/european" and the
// sample's "full" answer): spot, volatility, time, rate, dividend.
inline constexpr VariableOrder kServiceOrder = {PartialVar::spot, PartialVar::vol, PartialVar::time,
                                                PartialVar::rate, PartialVar::dividend};

// A source's exponents in display order.
bq::data::GreekExponents displayExponents(std::span<const int> exponents, const VariableOrder& order);

// The same exponents in another source's order.
std::vector<int64_t> reordered(std::span<const int64_t> exponents, const VariableOrder& from, const VariableOrder& to);

struct PartialColumn {
    std::size_t monomial = 0;               // index in the source's list (and in each row's values)
    bq::data::GreekExponents exponents{};   // display order
    std::string key;                        // "d_" and the five display exponents
    std::string name;                       // greekName
    std::string symbol;                     // greekPartial
    int order = 0;                          // total order
    double sign = 1;                        // -1 where time's exponent is odd
};

// Every monomial of a source but the order-0 term (the value itself), as
// columns ordered by total order (the source's order within one). Time
// derivatives of odd order carry sign -1: the engine differentiates by time
// to expiry, the columns read as calendar-time decays (theta = -dV/dT).
std::vector<PartialColumn> partialColumns(const std::vector<std::array<int, 5>>& monomials,
                                          const VariableOrder& order = kEngineOrder);

// The column's value for one row of the source's values (NaN beyond them).
double partialValue(const PartialColumn& column, std::span<const double> values);

}  // namespace bq_engine
