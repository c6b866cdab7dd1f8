/*
 * Translates monomial exponents between variable orders and turns a source's monomials into
 * labelled, sorted columns. partialColumns maps exponents through displayExponents, and
 * partialValue later uses the index and sign stored in a column to read one row.
 */
#include <bq_engine/partials.h>

#include <algorithm>
#include <limits>

namespace bq_engine {

// Service exponents {1,0,1,0,0} (spot and time) become {1,0,0,0,1}. Positions missing from a short
// input stay 0.
bq::data::GreekExponents displayExponents(std::span<const int> exponents, const VariableOrder& order) {
    bq::data::GreekExponents out{};
    for (std::size_t i = 0; i < order.size() && i < exponents.size(); ++i)
        out[static_cast<std::size_t>(order[i])] = exponents[i];
    return out;
}

// Goes through display order, so two orders need no direct mapping; exponents past the fifth are
// ignored.
std::vector<int64_t> reordered(std::span<const int64_t> exponents, const VariableOrder& from, const VariableOrder& to) {
    std::array<int64_t, 5> display{};
    for (std::size_t i = 0; i < from.size() && i < exponents.size(); ++i) display[static_cast<std::size_t>(from[i])] = exponents[i];
    std::vector<int64_t> out(to.size());
    for (std::size_t i = 0; i < to.size(); ++i) out[i] = display[static_cast<std::size_t>(to[i])];
    return out;
}

std::vector<PartialColumn> partialColumns(const std::vector<std::array<int, 5>>& monomials, const VariableOrder& order) {
    std::vector<PartialColumn> out;
    out.reserve(monomials.size());
    for (std::size_t m = 0; m < monomials.size(); ++m) {
        PartialColumn c;
        // The source index is stored before skipping and sorting, so it still points at the right
        // value in a row.
        c.monomial = m;
        c.exponents = displayExponents(monomials[m], order);
        for (int e : c.exponents) c.order += e;
        if (c.order == 0) continue;
        c.key = "d_";
        for (int e : c.exponents) c.key += std::to_string(e);
        const bq::data::GreekName name = bq::data::greekName(c.exponents);
        c.name = name.name;
        c.symbol = name.partial;
        c.sign = c.exponents[static_cast<std::size_t>(PartialVar::time)] % 2 != 0 ? -1.0 : 1.0;
        out.push_back(std::move(c));
    }
    // Stable, so columns of equal order keep the source's sequence.
    std::stable_sort(out.begin(), out.end(), [](const PartialColumn& a, const PartialColumn& b) { return a.order < b.order; });
    return out;
}

double partialValue(const PartialColumn& column, std::span<const double> values) {
    if (column.monomial >= values.size()) return std::numeric_limits<double>::quiet_NaN();
    return column.sign * values[column.monomial];
}

}  // namespace bq_engine
