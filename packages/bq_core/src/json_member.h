#pragma once
// The one member reader of service answers: a member by reference, or a
// shared null. Readers that take a value from it (texts, numbers, lists)
// decide themselves what a null or another type means.
#include <string_view>
#include <vector>

#include <bq_core/json.h>

namespace bq_core {

// The member's value; a shared null when the value is no object or has no
// such member. Never throws.
const Json& member(const Json& object, std::string_view key);

// The elements of a list as rows of a table: a value that is no list gives
// none, an element that is no object an empty object.
std::vector<Json> objectsOf(const Json& list);

}  // namespace bq_core
