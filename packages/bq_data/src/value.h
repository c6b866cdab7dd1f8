#pragma once
// The cell value of the data files: absent, bool, integer, double, text or a
// time point (microseconds since 1970-01-01 UTC).
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

namespace bq::data {

using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string, TimePoint>;

inline bool isAbsent(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// The text form of a value: "" for absent, "true"/"false", decimal integers,
// the shortest double text, the text itself, ISO-8601 time points.
std::string valueText(const Value& v);

}  // namespace bq::data
