/*
 * Lets callers read JSON members and rows without checking shapes first.
 */
#include <bq_core/json_member.h>

namespace bq_core {

const Json& member(const Json& object, std::string_view key) {
    static const Json null;
    const Json* v = findMember(object, key);
    return v ? *v : null;
}

std::vector<Json> objectsOf(const Json& list) {
    std::vector<Json> rows;
    if (!list.is_array()) return rows;
    rows.reserve(list.size());
    // Placeholders keep row i matched to element i of the list.
    for (const Json& e : list) rows.push_back(e.is_object() ? e : Json::object());
    return rows;
}

}  // namespace bq_core
