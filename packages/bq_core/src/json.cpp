/*
 * Reads JSON text into values, writes values back as text and looks up members with fallbacks.
 * Decoding first scans the text for excessive nesting, then lets nlohmann's parser feed a builder
 * that assembles the tree level by level, and finally turns a failure into an exception with a
 * byte offset. Writing is one recursive function behind the compact, indented and capped forms; it
 * carries a path so that a number that is not finite can be reported by its place. The getters
 * treat a missing member and one of the wrong type alike. The shared state is two constant empty
 * containers.
 */
#include "json.h"
#include "json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "utf8.h"

namespace bq_core {
namespace {

// Bytes outside printable ASCII are shown in hex, so a message never carries half of a multi-byte
// character.
std::string describeByte(unsigned char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("unexpected '") + static_cast<char>(c) + "'";
    char buf[32];
    std::snprintf(buf, sizeof buf, "unexpected byte 0x%02X", c);
    return buf;
}

// The four blanks that JSON allows between tokens; a text made of other white space is not
// reported as empty.
bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Refuses nesting beyond kJsonMaxDepth before the parser sees the text.
void checkDepth(std::string_view text) {
    // Tracks just strings and brackets and leaves matching them to the parser. Brackets inside a
    // string do not count, so "[[[" as a member value adds no depth.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that an escaped quote does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Counts before comparing: exactly kJsonMaxDepth levels pass, and the next opening
            // bracket is refused.
            if (++depth > kJsonMaxDepth)
                throw JsonDecodeError("The JSON text nests deeper than " + std::to_string(kJsonMaxDepth) +
                                          " levels at byte " + std::to_string(i) + ".",
                                      i);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// Builds the value while nlohmann's (iterative) parser reads the text,
// counting the depth and refusing nesting beyond kJsonMaxDepth. Members of an
// open object are gathered in a vector whose pairs move without a copy (the
// ordered map's pairs have a const key, so its vector copies every member,
// deeply, each time it grows) and placed into the ordered map once, at its
// exact size. A repeated name keeps its first place and its last value, as
// nlohmann's own decoder does.
class BoundedBuilder {
public:
    Json root;
    // Position as the parser gives it, a count of bytes read; decodeJson subtracts one to get an
    // offset. Zero when no parse error was reported.
    std::size_t errorAt = 0;
    bool tooDeep = false, numberTooLarge = false;

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool v) { return place(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return place(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return place(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return place(Json(v)); }
    bool string(Json::string_t& v) { return place(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return place(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool key(Json::string_t& k) {
        // The name waits in the open level until place receives its value, which may be a whole
        // container finished much later.
        open_.back().key = std::move(k);
        return true;
    }
    bool end_object() {
        // The level is taken off the stack before place is called, so the finished object lands in
        // its parent, or in root when none is open.
        Level level = std::move(open_.back());
        open_.pop_back();
        Json value(Json::value_t::object);
        auto& o = value.get_ref<Json::object_t&>();
        // Besides avoiding copies, the reserved size keeps the stored names from moving, which the
        // views in the index below depend on.
        o.reserve(level.members.size());
        // For a few members a linear search does without a hash index; beyond 16 it would grow
        // quadratically. Both branches give the same result: the names a, b, a with values 1, 2, 3
        // become a: 3, b: 2.
        if (level.members.size() <= 16) {
            for (auto& [k, v] : level.members) {
                // a named reference: clang before 16 cannot capture a structured binding
                const std::string& key = k;
                auto it = std::find_if(o.begin(), o.end(), [&](const auto& m) { return m.first == key; });
                if (it == o.end()) o.emplace_back(std::move(k), std::move(v));
                else it->second = std::move(v);
            }
        } else {
            std::unordered_map<std::string_view, std::size_t> at;
            at.reserve(level.members.size());
            for (auto& [k, v] : level.members) {
                // o.size() is the place the member gets if its name is new; for a known name
                // emplace changes nothing and pos leads to the first place.
                const auto [pos, fresh] = at.emplace(std::string_view(k), o.size());
                if (fresh) {
                    o.emplace_back(std::move(k), std::move(v));
                    // The view must name the text kept in the map, not the moved-from one.
                    at.erase(pos);
                    at.emplace(std::string_view(o.back().first), o.size() - 1);
                } else {
                    (o.begin() + static_cast<std::ptrdiff_t>(pos->second))->second = std::move(v);
                }
            }
        }
        return place(std::move(value));
    }
    bool end_array() {
        Level level = std::move(open_.back());
        open_.pop_back();
        Json value(Json::value_t::array);
        value.get_ref<Json::array_t&>() = std::move(level.elements);
        return place(std::move(value));
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        errorAt = position;
        // 406 is nlohmann's error id for a number that overflows. It is kept apart because
        // decodeJson then has to find the offset by itself.
        numberTooLarge = e.id == 406;
        return false;
    }

private:
    // One container still being read. The flag tells which of the two vectors is in use; key is
    // the name whose value is awaited.
    struct Level {
        bool object = false;
        std::string key;
        std::vector<std::pair<std::string, Json>> members;
        std::vector<Json> elements;
    };
    bool open(bool object) {
        // Checked before the push, so the stack holds at most kJsonMaxDepth levels. Returning
        // false makes the parser stop, with tooDeep telling why.
        if (open_.size() >= static_cast<std::size_t>(kJsonMaxDepth)) {
            tooDeep = true;
            return false;
        }
        open_.emplace_back();
        open_.back().object = object;
        return true;
    }
    // Every finished value passes through here: it becomes the root when nothing is open,
    // otherwise a member under the waiting name or the next element.
    bool place(Json v) {
        if (open_.empty()) {
            root = std::move(v);
            return true;
        }
        Level& top = open_.back();
        if (top.object) top.members.emplace_back(std::move(top.key), std::move(v));
        else top.elements.push_back(std::move(v));
        return true;
    }
    std::vector<Level> open_;
};

// Tells three cases apart: nothing but blanks, an end reached too soon, and a wrong byte. An empty
// text counts as blank, and the size test keeps text[offset] in range.
[[noreturn]] void throwDecodeError(std::string_view text, std::size_t offset) {
    const bool blank = std::all_of(text.begin(), text.end(), isJsonBlank);
    if (blank) throw JsonDecodeError("The JSON text is empty.", text.size());
    if (offset >= text.size())
        throw JsonDecodeError("The JSON text ends early at byte " + std::to_string(text.size()) + ".", text.size());
    throw JsonDecodeError("The JSON text is not valid at byte " + std::to_string(offset) + ": " +
                              describeByte(static_cast<unsigned char>(text[offset])) + ".",
                          offset);
}

// A step of the path from the root to the value being written; turned into a
// JSON pointer only when a number is refused.
struct PathStep {
    // Each step sits in the stack frame of the call that made it and points to its caller's, so a
    // path costs no allocation while writing. It is valid only during that recursion.
    const PathStep* up;
    const std::string* key;  // member name, or nullptr for an array index
    std::size_t index;
};

// Steps are collected from the leaf upward and then written in reverse. In {"a/b": [1, x]} the
// second element is /a~1b/1; the tilde is escaped too, so that a name containing ~1 stays distinct
// from one with a slash.
std::string pointerOf(const PathStep* step) {
    std::vector<const PathStep*> steps;
    for (; step; step = step->up) steps.push_back(step);
    std::string out;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        out += '/';
        if ((*it)->key) {
            for (char c : *(*it)->key) {
                if (c == '~') out += "~0";
                else if (c == '/') out += "~1";
                else out += c;
            }
        } else {
            out += std::to_string((*it)->index);
        }
    }
    return out;
}

[[noreturn]] void throwNonFinite(const PathStep* at) {
    // The root has an empty pointer, which is why the message words that case separately.
    std::string path = pointerOf(at);
    std::string where = path.empty() ? "at the top" : "at " + path;
    throw JsonNonFiniteError("The request holds a number that is not finite " + where + ".", std::move(path));
}

void newline(std::string& out, int indent, int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
}

// Thrown inside writeValue once a capped text is long enough.
struct CapReached {};

// indent < 0: compact. cap: the text's length past which writing stops.
void writeValue(std::string& out, const Json& v, int indent, int level, const PathStep* at,
                std::size_t cap = std::string::npos) {
    // Tested once per value, so a single long string may run well past the cap; jsonTextCapped
    // trims the surplus.
    if (out.size() > cap) throw CapReached{};
    switch (v.type()) {
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += v.get_ref<const Json::boolean_t&>() ? "true" : "false";
            return;
        case Json::value_t::number_integer: {
            // The longest 64-bit integer takes 20 characters. to_chars ignores the locale and
            // writes no terminator, so the length comes from r.ptr.
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const Json::number_integer_t&>());
            out.append(buf, r.ptr);
            return;
        }
        case Json::value_t::number_unsigned: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const Json::number_unsigned_t&>());
            out.append(buf, r.ptr);
            return;
        }
        case Json::value_t::number_float: {
            const double x = v.get_ref<const Json::number_float_t&>();
            // JSON has no spelling for NaN or infinity, so writing stops with the path of the
            // number.
            if (!std::isfinite(x)) throwNonFinite(at);
            char buf[40];
            out.append(buf, writeDoubleText(buf, x));
            return;
        }
        case Json::value_t::string:
            appendJsonString(out, v.get_ref<const Json::string_t&>());
            return;
        case Json::value_t::array: {
            const auto& a = v.get_ref<const Json::array_t&>();
            out += '[';
            // An empty array stays [] in the indented form too, with no line break inside; objects
            // do the same.
            if (a.empty()) {
                out += ']';
                return;
            }
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (i > 0) out += ',';
                if (indent >= 0) newline(out, indent, level + 1);
                const PathStep step{at, nullptr, i};
                writeValue(out, a[i], indent, level + 1, &step, cap);
            }
            if (indent >= 0) newline(out, indent, level);
            out += ']';
            return;
        }
        case Json::value_t::object: {
            const auto& o = v.get_ref<const Json::object_t&>();
            out += '{';
            if (o.empty()) {
                out += '}';
                return;
            }
            bool first = true;
            for (const auto& [key, member] : o) {
                if (!first) out += ',';
                first = false;
                if (indent >= 0) newline(out, indent, level + 1);
                appendJsonString(out, key);
                out += indent >= 0 ? ": " : ":";
                const PathStep step{at, &key, 0};
                writeValue(out, member, indent, level + 1, &step, cap);
            }
            if (indent >= 0) newline(out, indent, level);
            out += '}';
            return;
        }
        case Json::value_t::binary:
            throw JsonError("The value holds binary data, which JSON text cannot carry.");
        case Json::value_t::discarded:
            throw JsonError("The value is not a JSON value.");
    }
}

// Reports by throwing: the walk follows the writing order, so the path names the first offending
// number, and a normal return means there is none.
bool findNonFinite(const Json& v, const PathStep* at) {
    switch (v.type()) {
        case Json::value_t::number_float:
            if (!std::isfinite(v.get_ref<const Json::number_float_t&>())) throwNonFinite(at);
            return false;
        case Json::value_t::array: {
            const auto& a = v.get_ref<const Json::array_t&>();
            for (std::size_t i = 0; i < a.size(); ++i) {
                const PathStep step{at, nullptr, i};
                findNonFinite(a[i], &step);
            }
            return false;
        }
        case Json::value_t::object:
            for (const auto& [key, member] : v.get_ref<const Json::object_t&>()) {
                const PathStep step{at, &key, 0};
                findNonFinite(member, &step);
            }
            return false;
        default:
            return false;
    }
}

// The same walk without paths or exceptions, for callers that just need a yes or no; it stops at
// the first hit.
bool anyNonFinite(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_float:
            return !std::isfinite(v.get_ref<const Json::number_float_t&>());
        case Json::value_t::array:
            for (const auto& e : v.get_ref<const Json::array_t&>())
                if (anyNonFinite(e)) return true;
            return false;
        case Json::value_t::object:
            for (const auto& [key, member] : v.get_ref<const Json::object_t&>())
                if (anyNonFinite(member)) return true;
            return false;
        default:
            return false;
    }
}

// Static, so that getObject can hand out a reference that stays valid when there is no member to
// refer to.
const Json& emptyObject() {
    static const Json value = Json::object();
    return value;
}

const Json& emptyArray() {
    static const Json value = Json::array();
    return value;
}

}  // namespace

Json decodeJson(std::string_view text) {
    // Runs first because it knows the byte where the nesting goes too deep; the builder's own
    // check can name only the limit.
    checkDepth(text);
    BoundedBuilder builder;
    // The true asks for the whole text to be one value, so anything but blanks after it is an
    // error; the false keeps comments an error.
    if (Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false))
        return std::move(builder.root);
    if (builder.tooDeep)
        throw JsonDecodeError("The JSON text nests deeper than " + std::to_string(kJsonMaxDepth) + " levels.", 0);
    // In "[1,}" the parser has read 4 bytes when it fails, so the offset is 3, the brace. For
    // "[1," the offset equals the length, which throwDecodeError reports as an early end.
    if (!builder.numberTooLarge) throwDecodeError(text, builder.errorAt > 0 ? builder.errorAt - 1 : 0);
    {
        // A number beyond the range of a double (1e400): the parser names no
        // offset, so point at the first number that does not fit.
        std::size_t offset = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            // Strings are stepped over, escapes included, so that digits in a text value are not
            // taken for the number.
            if (c == '"') {
                for (++i; i < text.size() && text[i] != '"'; ++i)
                    if (text[i] == '\\') ++i;
                continue;
            }
            if (c == '-' || (c >= '0' && c <= '9')) {
                // Takes the run of characters a number can hold. strchr also finds its own
                // terminator, so a zero byte has to be excluded separately.
                std::size_t j = i;
                while (j < text.size() && std::strchr("+-.eE0123456789", text[j]) && text[j] != '\0') ++j;
                // A run that parseDouble gives no value for counts as infinite and is therefore
                // reported as well.
                if (!std::isfinite(parseDouble(text.substr(i, j - i)).value_or(HUGE_VAL))) {
                    offset = i;
                    break;
                }
                // The loop adds one again, so scanning resumes at the first character after the
                // number.
                i = j - 1;
            }
        }
        throw JsonDecodeError("The JSON text holds a number too large for a double at byte " +
                                  std::to_string(offset) + ".",
                              offset);
    }
}

Json decodeJson(const QByteArray& bytes) { return decodeJson(toView(bytes)); }

// Error offsets count bytes of the UTF-8 form, not characters of the QString.
Json decodeJson(const QString& text) { return decodeJson(text.toUtf8()); }

// For callers that prefer a test to an exception: failure is a discarded value, which cannot be
// confused with a decoded null. error is written only on failure and may be null.
Json tryDecodeJson(std::string_view text, std::string* error) {
    try {
        return decodeJson(text);
    } catch (const JsonDecodeError& e) {
        if (error) *error = e.what();
        return Json(Json::value_t::discarded);
    }
}

bool hasNonFinite(const Json& value) { return anyNonFinite(value); }

void requireFinite(const Json& value) { findNonFinite(value, nullptr); }

void appendJson(std::string& out, const Json& value) { writeValue(out, value, -1, 0, nullptr); }

void appendJsonIndented(std::string& out, const Json& value, int indent) {
    // A negative indent would select the compact form inside writeValue, so it is raised to 0,
    // which gives line breaks without leading blanks.
    writeValue(out, value, indent < 0 ? 0 : indent, 0, nullptr);
}

std::string writeJson(const Json& value) {
    std::string out;
    appendJson(out, value);
    return out;
}

// A shortened text for display, not for decoding again. A value that cannot be written gives an
// empty string, but a bad number lying beyond the cap is not reached and goes unnoticed.
std::string jsonTextCapped(const Json& value, std::size_t maxBytes) {
    std::string out;
    try {
        writeValue(out, value, -1, 0, nullptr, maxBytes);
    } catch (const CapReached&) {
    } catch (const JsonError&) {
        return {};
    }
    // CapReached is thrown only once the text is longer than maxBytes, so a text within the limit
    // is complete.
    if (out.size() <= maxBytes) return out;
    // Moves back while the first dropped byte continues a character. With maxBytes 5 and a
    // two-byte character at bytes 4 and 5, the cut goes to 4. The ellipsis adds three bytes on top
    // of maxBytes.
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    out.resize(cut);
    out += "\u2026";
    return out;
}

std::string writeJsonIndented(const Json& value, int indent) {
    std::string out;
    appendJsonIndented(out, value, indent);
    return out;
}

// Copies runs of plain ASCII in one go and stops just at bytes needing a decision. Valid non-ASCII
// characters are kept as UTF-8, not turned into escapes.
void appendJsonString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Copy the run of bytes that need nothing.
        std::size_t j = i;
        while (j < n) {
            const auto c = static_cast<unsigned char>(s[j]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++j;
        }
        out.append(s.data() + i, j - i);
        i = j;
        if (i >= n) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            char32_t cp;
            // A positive length is a valid character; otherwise its negative is the number of bad
            // bytes to step over, which are replaced by one U+FFFD. The output is thus valid UTF-8
            // even when the input is not.
            const int len = decodeUtf8At(s, i, cp);
            if (len > 0) {
                out.append(s.data() + i, static_cast<std::size_t>(len));
                i += static_cast<std::size_t>(len);
            } else {
                out += "\xEF\xBF\xBD";
                i += static_cast<std::size_t>(-len);
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
        ++i;
    }
    out += '"';
}

// Searches in member order, so the cost grows with the object. The pointer leads into the object
// and lasts only as long as that member stays in place. Anything but an object gives nullptr,
// which lets the getters accept any value.
const Json* findMember(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto& o = object.get_ref<const Json::object_t&>();
    for (const auto& [k, v] : o)
        if (k == key) return &v;
    return nullptr;
}

// No conversion takes place: a number or null under the key gives the fallback, just as a missing
// key does.
std::string getString(const Json& object, std::string_view key, std::string_view fallback) {
    const Json* v = findMember(object, key);
    if (v && v->is_string()) return v->get_ref<const Json::string_t&>();
    return std::string(fallback);
}

QString getQString(const Json& object, std::string_view key, const QString& fallback) {
    const Json* v = findMember(object, key);
    if (v && v->is_string()) return utf8ToQString(v->get_ref<const Json::string_t&>());
    return fallback;
}

// Integers beyond 2^53 may be rounded to the nearest double; use intOf where the exact value
// matters.
std::optional<double> numberOf(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            return static_cast<double>(value.get_ref<const Json::number_integer_t&>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(value.get_ref<const Json::number_unsigned_t&>());
        case Json::value_t::number_float:
            return value.get_ref<const Json::number_float_t&>();
        default:
            return std::nullopt;
    }
}

// Accepts a number of any kind if it is whole and fits: 3.0 gives 3, while 3.5 and 2^63 give
// nullopt. Nothing is rounded or clamped.
std::optional<std::int64_t> intOf(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            return value.get_ref<const Json::number_integer_t&>();
        case Json::value_t::number_unsigned: {
            const auto u = value.get_ref<const Json::number_unsigned_t&>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: {
            // The range test is written as a negation so that NaN, which fails both comparisons,
            // is refused too; it has to precede the cast, which is undefined for values out of
            // range.
            const double f = value.get_ref<const Json::number_float_t&>();
            // [-2^63, 2^63): both bounds are exact doubles.
            if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0) || std::trunc(f) != f)
                return std::nullopt;
            return static_cast<std::int64_t>(f);
        }
        default:
            return std::nullopt;
    }
}

double getDouble(const Json& object, std::string_view key, double fallback) {
    const Json* v = findMember(object, key);
    if (!v) return fallback;
    return numberOf(*v).value_or(fallback);
}

// A fraction or an integer too large for int64 yields the fallback, not a nearby value.
std::int64_t getInt(const Json& object, std::string_view key, std::int64_t fallback) {
    const Json* v = findMember(object, key);
    if (!v) return fallback;
    return intOf(*v).value_or(fallback);
}

bool getBool(const Json& object, std::string_view key, bool fallback) {
    const Json* v = findMember(object, key);
    if (v && v->is_boolean()) return v->get_ref<const Json::boolean_t&>();
    return fallback;
}

// Calls can be chained through missing levels, since each absent step yields the shared empty
// object. The reference otherwise points into the argument, so do not pass a temporary and keep
// the result.
const Json& getObject(const Json& object, std::string_view key) {
    const Json* v = findMember(object, key);
    return v && v->is_object() ? *v : emptyObject();
}

const Json& getArray(const Json& object, std::string_view key) {
    const Json* v = findMember(object, key);
    return v && v->is_array() ? *v : emptyArray();
}

}  // namespace bq_core
