/*
 * Checks the JSON code from text to value and back: decoding with exact error offsets, the
 * compact, indented and capped writers, the refusal of non-finite numbers, and member readers that
 * fall back instead of throwing. Many tests feed one direction into the other, so a change to
 * number or string text shows in several of them. Error tests compare whole sentences, so
 * rewording a message breaks them. Member order is part of the expected results, since objects
 * keep the order in which names first appear.
 */
#include <bq_core/json_member.h>
#include <bq_core/json_text.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include "test_values.h"

using namespace bq_core;

namespace {
using bq::core_test::kNaN;
using bq::core_test::kInf;
}  // namespace

TEST(Json, DecodeKeepsOrderAndNumberKinds) {
    // The names are out of alphabetical order, so a sorting map would fail. 18446744073709551615
    // is 2^64 - 1, which fits only an unsigned 64-bit integer.
    const Json j = decodeJson(std::string_view(R"({"b":1,"a":3.0,"c":-0,"d":18446744073709551615,"e":[true,null,"x"]})"));
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c", "d", "e"}));
    EXPECT_TRUE(j["b"].is_number_integer());
    EXPECT_TRUE(j["a"].is_number_float());
    EXPECT_TRUE(j["d"].is_number_unsigned());
    // "-0" has no point or exponent, so it is read as an integer, which has no negative zero, and
    // is written as 0. A double -0.0 keeps its sign.
    EXPECT_EQ(writeJson(j), R"({"b":1,"a":3.0,"c":0,"d":18446744073709551615,"e":[true,null,"x"]})");
}

TEST(Json, DecodeFromQtTypes) {
    EXPECT_EQ(decodeJson(QByteArray(" [1] ")), Json::array({1}));
    EXPECT_EQ(decodeJson(QString::fromUtf8("{\"k\":\"\xC3\xA9\"}"))["k"], "\xC3\xA9");
    // The leading bytes EF BB BF are a byte order mark, which the decoder skips.
    EXPECT_EQ(decodeJson(std::string_view("\xEF\xBB\xBF{}")), Json::object());
}

struct DecodeErrorCase {
    std::string text;
    // Compared separately from the message, since the sentence for an empty text names no byte.
    std::size_t offset;
    const char* message;
};

TEST(Json, DecodeErrorsAreOneSentenceWithOffset) {
    // The offset is that of the byte at which reading fails. In the ED A0 80 case that is A0 at
    // byte 2, not the start of the sequence at byte 1, which Utf8Error would report. A text cut
    // short gives its own length. In the last case the name "1e999" must not be taken for a
    // number; -2e400 begins at byte 15.
    const DecodeErrorCase cases[] = {
        {"", 0, "The JSON text is empty."},
        {" \n ", 3, "The JSON text is empty."},
        {"[1,]", 3, "The JSON text is not valid at byte 3: unexpected ']'."},
        {"[1,2", 4, "The JSON text ends early at byte 4."},
        {"{\"a\" 1}", 5, "The JSON text is not valid at byte 5: unexpected '1'."},
        {"1 2", 2, "The JSON text is not valid at byte 2: unexpected '2'."},
        {"\"abc", 4, "The JSON text ends early at byte 4."},
        {"nul", 3, "The JSON text ends early at byte 3."},
        {"[NaN]", 1, "The JSON text is not valid at byte 1: unexpected 'N'."},
        {"\"a\xFF\"", 2, "The JSON text is not valid at byte 2: unexpected byte 0xFF."},
        {"\"\xED\xA0\x80\"", 2, "The JSON text is not valid at byte 2: unexpected byte 0xA0."},
        {"{\"1e999\":[1e3, -2e400]}", 15, "The JSON text holds a number too large for a double at byte 15."},
    };
    for (const auto& c : cases) {
        try {
            decodeJson(std::string_view(c.text));
            // Reached only when nothing was thrown; without it a text wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const JsonDecodeError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.text;
            EXPECT_EQ(e.offset(), c.offset) << c.text;
        }
    }
    std::string error;
    // This variant returns a discarded value instead of throwing, with the same sentence in error.
    EXPECT_TRUE(tryDecodeJson("[1,]", &error).is_discarded());
    EXPECT_EQ(error, "The JSON text is not valid at byte 3: unexpected ']'.");
}

TEST(Json, DecodeRefusesDeepNesting) {
    // Exactly kJsonMaxDepth levels are accepted, so the limit is inclusive.
    const std::string ok = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
    EXPECT_NO_THROW(decodeJson(std::string_view(ok)));
    // The brackets are balanced, so depth is the only ground for refusing this text.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(decodeJson(std::string_view(deep)), JsonDecodeError);
    // Brackets inside strings do not count.
    const std::string inString = "[\"" + std::string(1000, '[') + "\\\"\"]";
    // The escaped quote near the end checks that the scan does not take it for the end of the
    // string.
    EXPECT_NO_THROW(decodeJson(std::string_view(inString)));
}

TEST(Json, DecodeKeepsOrderAndTheLastOfRepeatedNames) {
    // Small objects and large ones (looked up by a table) keep the first place
    // and the last value of a repeated name, as the library's decoder does.
    for (const int n : {3, 40}) {
        std::string text = "{";
        for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        text += "\"k1\":\"again\",\"z\":[{\"a\":1,\"a\":2}]}";
        const Json j = decodeJson(std::string_view(text));
        // The n names k0 to k(n-1) plus "z"; the second "k1" replaces a value and adds no member.
        ASSERT_EQ(j.size(), std::size_t(n + 1)) << n;
        EXPECT_EQ(j.begin().key(), "k0");
        EXPECT_EQ(std::next(j.begin()).key(), "k1");
        EXPECT_EQ(j["k1"], "again");
        EXPECT_EQ(j["z"][0].size(), 1u);
        EXPECT_EQ(j["z"][0]["a"], 2);
        // The library's own parser reads the same text, so order and values are compared as a
        // whole.
        EXPECT_EQ(writeJson(j), writeJson(Json::parse(text))) << n;
    }
}

TEST(Json, DecodeRefusesDeepObjectsAndNumbersTooLargeAfterSeeingThem) {
    // Deep objects each holding a member after the nested one: the shape that
    // made the ordered map copy whole subtrees as it grew.
    std::string text;
    const int depth = 70000;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    for (int i = 0; i < depth; ++i) text += ",\"b\":2}";
    // The text is well formed, so again only its depth can be the cause.
    EXPECT_THROW(decodeJson(std::string_view(text)), JsonDecodeError);
    std::string ok;
    for (int i = 0; i < kJsonMaxDepth; ++i) ok += "{\"a\":";
    ok += "1";
    for (int i = 0; i < kJsonMaxDepth; ++i) ok += ",\"b\":2}";
    const Json j = decodeJson(std::string_view(ok));
    EXPECT_EQ(j["b"], 2);
    try {
        // The first number is fine; 1e400, beyond the largest double of about 1.8e308, starts at
        // byte 4.
        decodeJson("[1, 1e400]");
        ADD_FAILURE() << "no error";
    } catch (const JsonDecodeError& e) {
        EXPECT_STREQ(e.what(), "The JSON text holds a number too large for a double at byte 4.");
    }
}

TEST(Json, CappedTextStopsAtTheCap) {
    EXPECT_EQ(jsonTextCapped(Json{{"a", 1}}), R"({"a":1})");
    const Json big = Json(std::vector<int>(100000, 7));
    const std::string t = jsonTextCapped(big, 20);
    // The bracket, ten sevens and nine commas make 20 bytes. The closing ellipsis is not counted
    // in the cap, so a cut text can be three bytes longer than it.
    EXPECT_EQ(t, "[7,7,7,7,7,7,7,7,7,7\xE2\x80\xA6");
    // A cut never splits a character.
    const std::string u = jsonTextCapped(Json("\xC3\xA9\xC3\xA9\xC3\xA9"), 4);
    // Byte 4 would fall inside the second two-byte character, so the cut moves back to 3 bytes:
    // the quote and one character.
    EXPECT_EQ(u, "\"\xC3\xA9\xE2\x80\xA6");
    // The deepest value the decoder lets through is written without trouble.
    const std::string deep = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
    // The whole text must fit within 10000 bytes, so a kJsonMaxDepth above 5000 would need a
    // larger cap here.
    EXPECT_EQ(jsonTextCapped(decodeJson(std::string_view(deep)), 10000), deep);
}

TEST(Json, WritersUseTheDoubleTextRule) {
    // A braced list whose elements are all pairs starting with a string becomes an object. The
    // values include a whole double, which keeps its ".0", beside the integer 3, which has none.
    const Json j = {{"a", 3.0}, {"b", 3}, {"c", 0.1}, {"d", 1e21}, {"e", 1.5e-7}, {"f", -0.0},
                    {"g", std::numeric_limits<std::int64_t>::min()}, {"h", 1234.5}};
    EXPECT_EQ(writeJson(j), R"({"a":3.0,"b":3,"c":0.1,"d":1e+21,"e":1.5e-7,"f":-0.0,"g":-9223372036854775808,"h":1234.5})");
}

TEST(Json, IndentedWriters) {
    // {1, 2.5} does not consist of such pairs and so becomes an array, while the doubled braces of
    // "inner" make an object with one member.
    const Json j = {{"name", "x"}, {"list", {1, 2.5}}, {"empty", Json::object()}, {"none", Json::array()},
                    {"inner", {{"k", true}}}};
    EXPECT_EQ(writeJsonIndented(j, 2),
              "{\n"
              "  \"name\": \"x\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    2.5\n"
              "  ],\n"
              "  \"empty\": {},\n"
              "  \"none\": [],\n"
              "  \"inner\": {\n"
              "    \"k\": true\n"
              "  }\n"
              "}");
    EXPECT_EQ(writeJsonIndented(Json::array({Json::array({1})}), 1), "[\n [\n  1\n ]\n]");
    EXPECT_EQ(writeJsonIndented(Json(5), 2), "5");
    EXPECT_EQ(writeJsonIndented(Json::object(), 1), "{}");
}

TEST(Json, StringsAreEscaped) {
    // Control characters below 0x20 are escaped, but 0x7F and valid non-ASCII text pass through as
    // they are. The explicit lengths matter: without one the string would end at the NUL byte.
    // Invalid UTF-8 is replaced, and the cut-short E2 82 gives one U+FFFD, not two.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"/ \xC3\xA9 \xF0\x9F\x98\x80", "\"/ \xC3\xA9 \xF0\x9F\x98\x80\""},
        {"bad \xFF end", "\"bad \xEF\xBF\xBD end\""},
        {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(writeJson(Json(in)), out);
        // The writer's text always decodes again.
        EXPECT_NO_THROW(decodeJson(std::string_view(writeJson(Json(in)))));
    }
    EXPECT_EQ(writeJson(Json{{"k\"ey", 1}}), R"({"k\"ey":1})");
}

TEST(Json, RoundTripKeepsDoublesBitExact) {
    Json j = Json::array();
    // The values include both ends of the range: 5e-324 is the smallest positive double and
    // 1.7976931348623157e308 the largest.
    const double values[] = {0.1, 1.0 / 3, 1e-300, 5e-324, 1.7976931348623157e308, -0.0, 123456789.125, 1e21, 1e-7};
    for (double v : values) j.push_back(v);
    // Added after the numbers so that indexes into values still match those of the array.
    j.push_back({{"n", 1}, {"s", "t"}});
    for (const std::string& text : {writeJson(j), writeJsonIndented(j, 1), writeJsonIndented(j, 2)}) {
        const Json back = decodeJson(std::string_view(text));
        ASSERT_EQ(back.size(), j.size());
        for (std::size_t i = 0; i < std::size(values); ++i) {
            const double b = back[i].get<double>();
            // The bytes are compared because == would accept 0.0 for -0.0.
            EXPECT_EQ(std::memcmp(&b, &values[i], sizeof b), 0) << text;
        }
        EXPECT_EQ(back.back(), j.back());
    }
}

TEST(Json, NonFiniteNumbersAreRefused) {
    struct Case {
        Json value;
        std::string path;
    };
    // Paths are JSON Pointers: list positions count from 0, and within a name "~" is written ~0
    // and "/" is written ~1, so "x/y~" becomes x~1y~0. The value itself has the empty path.
    const Case cases[] = {
        {Json(kNaN), ""},
        {Json{{"a", {1, kInf}}}, "/a/1"},
        {Json{{"ok", 1}, {"x/y~", {{"z", -kInf}}}}, "/x~1y~0/z"},
        {Json::array({Json::array(), Json::array({0.5, kNaN})}), "/1/1"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(hasNonFinite(c.value));
        // Both writers and requireFinite must report the same path and sentence.
        for (int mode = 0; mode < 3; ++mode) {
            try {
                if (mode == 0) writeJson(c.value);
                if (mode == 1) writeJsonIndented(c.value, 2);
                if (mode == 2) requireFinite(c.value);
                ADD_FAILURE() << "accepted " << c.path;
            } catch (const JsonNonFiniteError& e) {
                EXPECT_EQ(e.path(), c.path);
                const std::string where = c.path.empty() ? "at the top" : "at " + c.path;
                EXPECT_EQ(std::string(e.what()), "The request holds a number that is not finite " + where + ".");
            }
        }
    }
    // The string "NaN" is text, not a number, and is accepted.
    const Json fine = {{"a", {1, 2.5, "NaN"}}, {"b", nullptr}};
    EXPECT_FALSE(hasNonFinite(fine));
    EXPECT_NO_THROW(requireFinite(fine));
}

TEST(Json, MemberReadersFallBackAndNeverThrow) {
    const Json j = decodeJson(std::string_view(
        R"({"s":"x","u":"é","d":2.5,"i":3,"f":3.0,"big":18446744073709551615,"huge":1e30,"neg":-4,)"
        R"("b":true,"z":0,"o":{"k":1},"a":[1,2],"n":null})"));
    EXPECT_EQ(getString(j, "s"), "x");
    EXPECT_EQ(getString(j, "d", "fb"), "fb");
    EXPECT_EQ(getString(j, "missing", "fb"), "fb");
    EXPECT_EQ(getQString(j, "u"), QString::fromUtf8("é"));
    EXPECT_EQ(getQString(j, "n", QStringLiteral("fb")), QStringLiteral("fb"));

    EXPECT_EQ(getDouble(j, "d"), 2.5);
    EXPECT_EQ(getDouble(j, "i"), 3.0);
    // 2^64 - 1 has no exact double; the reader's result and this literal both round to 2^64.
    EXPECT_EQ(getDouble(j, "big"), 18446744073709551615.0);
    // The default fallback is NaN, which is unequal even to itself, hence isnan.
    EXPECT_TRUE(std::isnan(getDouble(j, "s")));
    EXPECT_EQ(getDouble(j, "missing", -1), -1);

    EXPECT_EQ(getInt(j, "i"), 3);
    // A double counts as an integer when it is whole and in range: 3.0 gives 3, while 2.5, 1e30
    // and the unsigned 2^64 - 1 give the fallback. A boolean is no integer either.
    EXPECT_EQ(getInt(j, "f"), 3);
    EXPECT_EQ(getInt(j, "neg"), -4);
    EXPECT_EQ(getInt(j, "d", 9), 9);
    EXPECT_EQ(getInt(j, "big", 9), 9);
    EXPECT_EQ(getInt(j, "huge", 9), 9);
    EXPECT_EQ(getInt(j, "b", 9), 9);

    EXPECT_TRUE(getBool(j, "b"));
    EXPECT_TRUE(getBool(j, "z", true));  // a number is no boolean
    EXPECT_FALSE(getBool(j, "missing"));

    EXPECT_EQ(getObject(j, "o")["k"], 1);
    EXPECT_TRUE(getObject(j, "a").is_object());
    EXPECT_TRUE(getObject(j, "a").empty());
    EXPECT_EQ(getArray(j, "a").size(), 2u);
    EXPECT_TRUE(getArray(j, "o").is_array());
    EXPECT_TRUE(getArray(j, "o").empty());
    // findMember tells a member holding null from one that is absent, for which it returns a null
    // pointer.
    EXPECT_EQ(findMember(j, "n")->is_null(), true);
    EXPECT_EQ(findMember(j, "missing"), nullptr);

    for (const Json& notObject : {Json(), Json::array({1}), Json("s"), Json(1)}) {
        EXPECT_EQ(getString(notObject, "s", "fb"), "fb");
        EXPECT_EQ(getInt(notObject, "i", 7), 7);
        EXPECT_TRUE(getObject(notObject, "o").empty());
        EXPECT_EQ(findMember(notObject, "s"), nullptr);
    }
    // -2^63 is exact as a double and is the lowest int64. 2^63 is one above the highest, although
    // that highest value, converted to double, rounds to 2^63, so a plain comparison with it would
    // let this through.
    EXPECT_EQ(intOf(Json(-9223372036854775808.0)), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(intOf(Json(9223372036854775808.0)));
    EXPECT_FALSE(intOf(Json(kNaN)));
    EXPECT_FALSE(numberOf(Json("1")));
}

// The member reader: the member itself (by reference, so a reader sees the
// answer's own value), else one shared null, whatever the value read.
TEST(JsonMember, AMemberOrTheSharedNull) {
    const Json answer = decodeJson(R"({"n":null,"s":"text","o":{"k":1},"a":[1,2],"z":0})");
    // Equal addresses show that no copy was made.
    EXPECT_EQ(&member(answer, "o"), findMember(answer, "o"));
    EXPECT_EQ(member(answer, "s"), "text");
    EXPECT_EQ(member(answer, "z"), 0);
    EXPECT_EQ(member(member(answer, "o"), "k"), 1);
    const Json& absent = member(answer, "missing");
    EXPECT_TRUE(absent.is_null());
    // A null member and an absent one look alike through member; use findMember where the
    // difference matters.
    EXPECT_TRUE(member(answer, "n").is_null());
    for (const Json& notObject : {Json(), Json::array({1}), Json("s"), Json(1)}) {
        EXPECT_TRUE(member(notObject, "s").is_null());
        // The same shared null comes back whatever the value asked, which is also what makes
        // chained calls on absent members work.
        EXPECT_EQ(&member(notObject, "s"), &absent);
    }
    EXPECT_EQ(&member(member(answer, "a"), "k"), &absent);  // a list has no members
}

// A list's elements as rows: objects kept, anything else an empty object;
// a value that is no list gives no rows.
TEST(JsonMember, ObjectsOfAList) {
    const Json list = decodeJson(R"([{"k":1},null,2,"s",[1],{}])");
    const std::vector<Json> rows = objectsOf(list);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], decodeJson(R"({"k":1})"));
    // Elements that are no objects keep their place as empty rows, so row i still belongs to
    // element i.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i], Json::object()) << i;
    for (const Json& notList : {Json(), Json::object({{"a", 1}}), Json("s"), Json(3)})
        EXPECT_TRUE(objectsOf(notList).empty());
}
