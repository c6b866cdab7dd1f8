#pragma once
// Outside JSON values turned into text for a message, with a bound.
#include <bq_core/json.h>

#include <cstddef>
#include <string>

namespace bq_core {

// Compact text of a value for a message, at most maxBytes long (whole UTF-8
// characters) plus "…" when longer; a number that is not finite gives "".
// Use it wherever outside data becomes text: the whole text is never built.
std::string jsonTextCapped(const Json& value, std::size_t maxBytes = 200);

}  // namespace bq_core
