/*
 * Renders a cell as text by visiting the variant with one overload per alternative, so a bool
 * gives a word and not 1 or 0. An absent cell and an empty string both give empty text.
 */
#include <bq_data/value.h>

#include <bq_core/datetime.h>
#include <bq_core/number_text.h>

namespace bq::data {

std::string valueText(const Value& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return bq_core::doubleText(d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(TimePoint t) const { return bq_core::isoUtcFromMicros(t.time_since_epoch().count()); }
    };
    return std::visit(Visitor{}, v);
}

}  // namespace bq::data
