#pragma once
// The program's one JSON type, its decoder, its writers and the member
// readers that models use.
//
// Writers never use nlohmann's dump(): numbers follow the program's double
// text rule (3.0 stays "3.0", 1e21 is "1e+21", integers stay integers), and a
// NaN or infinity anywhere in the value is refused with JsonNonFiniteError
// instead of being written as null.
#include <bq_core/number_text.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>

namespace bq_core {

using Json = nlohmann::ordered_json;

// Base of the JSON errors; what() is one sentence for the user.
class JsonError : public std::exception {
public:
    explicit JsonError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A text that is not one JSON value. offset() is the 0-based byte offset of
// the first byte that could not be read (the text's length when it ends
// early).
class JsonDecodeError : public JsonError {
public:
    JsonDecodeError(std::string message, std::size_t offset) : JsonError(std::move(message)), offset_(offset) {}
    std::size_t offset() const noexcept { return offset_; }

private:
    std::size_t offset_;
};

// A value that holds NaN or an infinity, which JSON cannot carry. path() is
// the JSON pointer of the first such number ("" for the root, "/a/0").
class JsonNonFiniteError : public JsonError {
public:
    JsonNonFiniteError(std::string message, std::string path)
        : JsonError(std::move(message)), path_(std::move(path)) {}
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// Nesting deeper than this is refused by decodeJson (the writers recurse).
inline constexpr int kJsonMaxDepth = 512;

// Decodes exactly one JSON value (surrounding blanks allowed, a leading UTF-8
// byte order mark skipped). Strings must be valid UTF-8. Throws
// JsonDecodeError, e.g. "The JSON text is not valid at byte 7: unexpected
// ']'." or "The JSON text is empty.".
Json decodeJson(std::string_view text);
Json decodeJson(const QByteArray& bytes);
Json decodeJson(const QString& text);
// Literals and std::string: without this a const char* would match both Qt
// overloads.
inline Json decodeJson(const char* text) { return decodeJson(std::string_view(text)); }
inline Json decodeJson(const std::string& text) { return decodeJson(std::string_view(text)); }

// As decodeJson without throwing: the value, or a discarded value with the
// error in *error (when given).
Json tryDecodeJson(std::string_view text, std::string* error = nullptr);

// True when the value holds NaN or an infinity anywhere.
bool hasNonFinite(const Json& value);
// Throws JsonNonFiniteError when the value holds NaN or an infinity:
// "The request holds a number that is not finite at /a/0.".
void requireFinite(const Json& value);

// Compact text: no blanks at all ({"a":[1,2.5],"b":"x"}). Throws
// JsonNonFiniteError on NaN and infinities.
std::string writeJson(const Json& value);

// Indented text with `indent` blanks per level (1 and 2 are the program's
// forms), one member or element per line, ": " after names, empty objects and
// arrays as {} and []; no line end after the last line. Throws
// JsonNonFiniteError on NaN and infinities.
std::string writeJsonIndented(const Json& value, int indent = 2);

// As the writers above, appending to out.
void appendJson(std::string& out, const Json& value);
void appendJsonIndented(std::string& out, const Json& value, int indent);

// Appends s as a JSON string with its quotes: ", \ and control characters
// escaped (\b \f \n \r \t, others \u00XX), all else as UTF-8; an invalid
// UTF-8 sequence becomes U+FFFD.
void appendJsonString(std::string& out, std::string_view s);

// ---- Member readers ------------------------------------------------------
// None of them throws: a value that is not an object, a missing member and a
// member of another type all give the default.

// The member's value, or nullptr.
const Json* findMember(const Json& object, std::string_view key);

// A string member.
std::string getString(const Json& object, std::string_view key, std::string_view fallback = {});
QString getQString(const Json& object, std::string_view key, const QString& fallback = {});

// A number member (integer or real).
double getDouble(const Json& object, std::string_view key,
                 double fallback = std::numeric_limits<double>::quiet_NaN());

// A whole-number member: an integer within the int64 range, or a real that is
// whole and within that range (3.0 gives 3; 2.5 gives the fallback).
std::int64_t getInt(const Json& object, std::string_view key, std::int64_t fallback = 0);

// A boolean member (only true and false count).
bool getBool(const Json& object, std::string_view key, bool fallback = false);

// An object or array member by reference, else a shared empty one.
const Json& getObject(const Json& object, std::string_view key);
const Json& getArray(const Json& object, std::string_view key);

// The same conversions for a value itself (array elements).
std::optional<double> numberOf(const Json& value);
std::optional<std::int64_t> intOf(const Json& value);

}  // namespace bq_core
