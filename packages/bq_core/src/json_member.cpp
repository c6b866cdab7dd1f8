#include <bq_core/json_member.h>

namespace bq_core {

const Json& member(const Json& object, std::string_view key) {
    static const Json null;
    const Json* v = findMember(object, key);
    return v ? *v : null;
}

}  // namespace bq_core
