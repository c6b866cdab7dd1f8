#pragma once
// Display names and symbols of partial derivatives of an option value in
// spot, vol, rate, dividend and time.
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace bq::data {

using GreekExponents = std::array<int, 5>;  // spot, vol, rate, dividend, time

struct GreekName {
    std::string name;
    std::string partial;
};

GreekName greekName(const GreekExponents& exponents);
std::string greekPartial(const GreekExponents& exponents);

namespace detail {
std::optional<GreekExponents> greekBase(const GreekExponents& exponents);
std::vector<int> greekVars(const GreekExponents& exponents);
int greekOrder(const GreekExponents& exponents);
}  // namespace detail

}  // namespace bq::data
