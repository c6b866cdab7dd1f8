/*
 * Turns drawings into the JSON text kept for a chart and back. Writing runs from writeList through
 * BqDrawing::toJson to BqAnchor::toJson; reading runs from readList through the two fromJson
 * functions. Reading knows two degrees of failure: an element that describes no drawing comes back
 * as an empty optional and is skipped, while a wrongly typed member throws BqDrawingError, which
 * readList catches and takes as the end of the list.
 */
#include <bq_charts_finance/drawing_model.h>

#include <array>
#include <cmath>

using bq_core::Json;

namespace {
// Both nameOf and kindNamed scan this table. A kind added to the enum without a row here would be
// stored as "trend" and come back as a trend.
constexpr std::array<std::pair<BqDrawKind, std::string_view>, 5> kKinds{{
    {BqDrawKind::trend, "trend"},
    {BqDrawKind::hline, "hline"},
    {BqDrawKind::rect, "rect"},
    {BqDrawKind::fib, "fib"},
    {BqDrawKind::text, "text"},
}};

double anchorMember(const Json& value, const char* key) {
    const Json* v = bq_core::findMember(value, key);
    if (!v || !v->is_number())
        throw BqDrawingError(std::string("The anchor's \"") + key + "\" is missing or not a number.");
    return *bq_core::numberOf(*v);
}

bool finite(const BqAnchor& a) { return std::isfinite(a.t) && std::isfinite(a.p); }
}  // namespace

QString toString(BqDrawKind kind) {
    // Passing data() without a length works because the names are string literals and so end in a
    // zero byte.
    return QStringLiteral("BqDrawKind.") + QString::fromUtf8(bq_drawings::nameOf(kind).data());
}

std::string_view bq_drawings::nameOf(BqDrawKind kind) {
    for (const auto& [k, name] : kKinds)
        if (k == kind) return name;
    return "trend";
}

std::optional<BqDrawKind> bq_drawings::kindNamed(std::string_view name) {
    for (const auto& [k, n] : kKinds)
        if (n == name) return k;
    return std::nullopt;
}

bool bq_drawings::needsB(BqDrawKind kind) {
    return kind == BqDrawKind::trend || kind == BqDrawKind::rect || kind == BqDrawKind::fib;
}

Json BqAnchor::toJson() const {
    Json j = Json::object();
    j["t"] = t;
    j["p"] = p;
    return j;
}

BqAnchor BqAnchor::fromJson(const Json& value) {
    if (!value.is_object()) throw BqDrawingError("An anchor is not an object.");
    BqAnchor a;
    a.t = anchorMember(value, "t");
    a.p = anchorMember(value, "p");
    return a;
}

Json BqDrawing::toJson() const {
    Json j = Json::object();
    j["k"] = std::string(bq_drawings::nameOf(kind));
    j["a"] = a.toJson();
    if (b) j["b"] = b->toJson();
    if (!text.isEmpty()) j["x"] = text.toStdString();
    j["c"] = color;
    if (extend) j["e"] = true;
    j["pn"] = pane.toStdString();
    return j;
}

std::optional<BqDrawing> BqDrawing::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const Json* k = bq_core::findMember(value, "k");
    if (!k || !k->is_string()) return std::nullopt;
    const auto kind = bq_drawings::kindNamed(k->get_ref<const std::string&>());
    if (!kind) return std::nullopt;
    const Json* a = bq_core::findMember(value, "a");
    if (!a || !a->is_object()) return std::nullopt;
    BqDrawing d;
    d.kind = *kind;
    d.a = BqAnchor::fromJson(*a);
    // A "b" that is not an object is ignored, so a trend can load without its second anchor and
    // then reports lacksB(). An object with a bad "t" or "p" throws instead.
    if (const Json* b = bq_core::findMember(value, "b"); b && b->is_object()) d.b = BqAnchor::fromJson(*b);
    // A null counts as absent here and for "c" and "pn": the member keeps its default.
    if (const Json* x = bq_core::findMember(value, "x"); x && !x->is_null()) {
        if (!x->is_string()) throw BqDrawingError("A drawing's \"x\" is not a string.");
        d.text = QString::fromStdString(x->get_ref<const std::string&>());
    }
    if (const Json* c = bq_core::findMember(value, "c"); c && !c->is_null()) {
        // Truncated towards zero; a value outside the 64-bit range cannot be
        // converted and counts as wrongly typed.
        if (c->is_number_integer() || c->is_number_unsigned()) {
            const auto v = bq_core::intOf(*c);
            if (!v) throw BqDrawingError("A drawing's \"c\" is outside the 64-bit range.");
            d.color = *v;
        } else if (c->is_number_float()) {
            const double f = std::trunc(c->get<double>());
            // The upper bound is exclusive because 2^63 is a double but not a valid int64. The
            // negated test also catches NaN, for which both comparisons are false. A stored -2.7
            // has become -2 by now.
            if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0))
                throw BqDrawingError("A drawing's \"c\" is outside the 64-bit range.");
            d.color = static_cast<std::int64_t>(f);
        } else {
            throw BqDrawingError("A drawing's \"c\" is not a number.");
        }
    }
    // Unlike the other members, a wrongly typed "e" is no error; it reads as false.
    if (const Json* e = bq_core::findMember(value, "e")) d.extend = e->is_boolean() && e->get<bool>();
    if (const Json* pn = bq_core::findMember(value, "pn"); pn && !pn->is_null()) {
        if (!pn->is_string()) throw BqDrawingError("A drawing's \"pn\" is not a string.");
        d.pane = QString::fromStdString(pn->get_ref<const std::string&>());
    }
    return d;
}

std::string bq_drawings::writeList(const std::vector<const BqDrawing*>& drawings) {
    Json list = Json::array();
    for (const BqDrawing* d : drawings) {
        // The test covers b even for kinds that do not need one, since toJson writes any b that is
        // present.
        if (!finite(d->a) || (d->b && !finite(*d->b))) continue;
        list.push_back(d->toJson());
    }
    return bq_core::writeJson(list);
}

std::string bq_drawings::writeList(const std::vector<BqDrawing>& drawings) {
    std::vector<const BqDrawing*> ptrs;
    ptrs.reserve(drawings.size());
    for (const BqDrawing& d : drawings) ptrs.push_back(&d);
    // The pointers refer to the caller's vector, which outlives this call.
    return writeList(ptrs);
}

std::vector<BqDrawing> bq_drawings::readList(std::string_view text) {
    std::vector<BqDrawing> out;
    const Json list = bq_core::tryDecodeJson(text);
    if (!list.is_array()) return out;
    // The try encloses the whole loop, so the first throw ends it. With a valid level, an element
    // of kind "arrow", a level whose "c" is a string and another valid level, the result holds one
    // drawing: the second is skipped, the third throws and the fourth is never reached.
    try {
        for (const Json& element : list)
            if (auto d = BqDrawing::fromJson(element)) out.push_back(std::move(*d));
    } catch (const BqDrawingError&) {
        // The drawings read before the bad element stay.
    }
    return out;
}
