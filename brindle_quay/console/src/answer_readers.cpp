/*
 * Turns a service answer held as JSON into numbers, text, point lists and TableBlock tables,
 * tolerating values of the wrong type. Most reads go through obj and arr, which swap such a value
 * for a shared empty one, so the loops after them run zero times. The table builders pass their
 * cells through flat, and shownPart cuts a finished table down for display.
 */
#include <bq_console/answer_readers.h>

#include <algorithm>
#include <set>

#include <bq_core/json_member.h>

namespace bq::console {

namespace {
// obj and arr return references to these two, so they must outlive each call. Otherwise the result
// refers to the argument itself, which the caller has to keep alive.
const Json kEmptyObject = Json::object();
const Json kEmptyArray = Json::array();

// With maps false a map passes through as it is: rowsOf keeps it as the cell's value, and walk has
// already descended into it.
Json flat(const Json& v, bool maps) {
    if (v.is_array() || (maps && v.is_object())) return bq_core::writeJson(v);
    return v;
}
}  // namespace

const Json& obj(const Json& v) { return v.is_object() ? v : kEmptyObject; }
const Json& arr(const Json& v) { return v.is_array() ? v : kEmptyArray; }

std::optional<double> dbl(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}

std::string valueText(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    try {
        return bq_core::writeJson(v);
    } catch (...) {
        return v.is_number() ? std::string("NaN") : std::string();
    }
}

std::string shortText(const Json& v, int n) {
    const std::string s = valueText(v);
    // Count characters, not bytes.
    std::size_t chars = 0, cut = s.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so a cut lands on the start of
        // one. With n = 3, "abcd" is cut at i = 3 and gives "abc…", while "abc" finds no cut and
        // returns whole.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (static_cast<int>(chars) == n) {
            cut = i;
            break;
        }
        ++chars;
    }
    if (cut == s.size()) return s;
    return s.substr(0, cut) + "\u2026";
}

std::vector<std::pair<double, double>> pts(const Json& xs, const Json& ys) {
    const Json& a = arr(xs);
    const Json& b = arr(ys);
    std::vector<std::pair<double, double>> out;
    // Pairs go by index, and an index with a non-number on either side is dropped: [1, null, 3]
    // with [4, 5, 6] gives (1, 4) and (3, 6).
    const std::size_t n = std::min(a.size(), b.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (a[i].is_number() && b[i].is_number()) out.emplace_back(a[i].get<double>(), b[i].get<double>());
    return out;
}

TableBlock rowsOf(const Json& columns, std::optional<std::string> title) {
    TableBlock t;
    t.title = std::move(title);
    std::vector<const Json*> lists;
    std::size_t count = 0;
    for (auto it = obj(columns).begin(); it != obj(columns).end(); ++it) {
        if (!it.value().is_array()) continue;
        t.columns.push_back(it.key());
        lists.push_back(&it.value());
        // The longest list sets the row count and shorter ones are filled with null: {"a": [1, 2],
        // "b": [3]} ends with the row a = 2, b = null.
        count = std::max(count, it.value().size());
    }
    t.rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The columns are an object's keys, so unique: each row is filled in
        // place, without a search per cell (100,000 rows are common).
        Json row = Json::object();
        auto& members = row.get_ref<Json::object_t&>();
        members.reserve(lists.size());
        for (std::size_t c = 0; c < lists.size(); ++c)
            members.emplace_back(t.columns[c], i < lists[c]->size() ? flat((*lists[c])[i], false) : Json());
        t.rows.push_back(std::move(row));
    }
    return t;
}

TableBlock recs(const Json& records, const std::vector<std::string>& drop, std::optional<std::string> title) {
    TableBlock t;
    t.title = std::move(title);
    const std::set<std::string> dropped(drop.begin(), drop.end());
    // Columns need a full pass before the rows, as a later record can bring a new key; they keep
    // the order of first sight. A record that is no map still gives a row, of nulls.
    std::set<std::string> seen;
    for (const Json& r : arr(records))
        for (auto it = obj(r).begin(); it != obj(r).end(); ++it)
            if (!dropped.count(it.key()) && seen.insert(it.key()).second) t.columns.push_back(it.key());
    for (const Json& r : arr(records)) {
        Json row = Json::object();
        const Json& m = obj(r);
        for (const std::string& c : t.columns) {
            const Json* v = bq_core::findMember(m, c);
            row[c] = v ? flat(*v, true) : Json();
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

namespace {
void walk(const Json& m, const std::string& prefix, std::vector<Json>& rows) {
    for (auto it = m.begin(); it != m.end(); ++it) {
        if (it.value().is_object()) {
            // {"a": {"b": 1}} becomes the field "a.b" with value 1; an empty inner map leaves no
            // row.
            walk(it.value(), prefix + it.key() + ".", rows);
            continue;
        }
        Json row = Json::object();
        row["field"] = prefix + it.key();
        row["value"] = flat(it.value(), false);
        rows.push_back(std::move(row));
    }
}
}  // namespace

TableBlock kv(const Json& value, std::optional<std::string> title) {
    TableBlock t;
    t.title = std::move(title);
    t.columns = {"field", "value"};
    walk(obj(value), "", t.rows);
    return t;
}

Json inputsOf(const Json& request, std::size_t n, const std::vector<std::string>& keys) {
    Json out = Json::object();
    const Json& r = obj(request);
    for (const std::string& k : keys) {
        const Json* v = bq_core::findMember(r, k);
        if (!v) continue;
        if (v->is_array()) {
            // A list is taken at its own length, even when that is not n.
            out[k] = *v;
            continue;
        }
        Json list = Json::array();
        for (std::size_t i = 0; i < n; ++i) list.push_back(*v);
        out[k] = std::move(list);
    }
    return out;
}

TableBlock shownPart(const TableBlock& whole) {
    TableBlock part;
    part.columns = whole.columns;
    part.title = whole.title;
    part.limit = whole.limit;
    // A negative limit counts as 0 and shows no rows.
    const std::size_t n = std::min(whole.rows.size(), static_cast<std::size_t>(std::max(0, whole.limit)));
    part.rows.assign(whole.rows.begin(), whole.rows.begin() + static_cast<std::ptrdiff_t>(n));
    // Taking rowCount and not rows.size() keeps the first total when a part is cut again: 1,200
    // rows at limit 500 give 500 rows and wholeRows 1,200.
    part.wholeRows = whole.rowCount();
    return part;
}

}  // namespace bq::console
