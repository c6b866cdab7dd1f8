/*
 * Checks UTF-8 decoding, encoding, validation and repair against a table of valid and broken byte
 * strings, then against exhaustive loops. The table runs each input through the lenient, strict
 * and sanitising functions and requires their results to agree with each other. The loops compare
 * the library with a separate small encoder, so that a mistake shared by the library's own encoder
 * and decoder cannot cancel out.
 */
#include <bq_core/utf8.h>

#include <gtest/gtest.h>

using namespace bq_core;

namespace {

// Independent encoder for the exhaustive checks.
std::string encode(char32_t cp) {
    std::string s;
    // The limits follow from the payload: one to four bytes carry 7, 11, 16 or 21 bits. U+20AC,
    // for example, takes the three-byte branch and gives E2 82 AC. Surrogates are not refused
    // here, so callers have to leave them out.
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The replacement character, which lenient decoding puts in place of bytes it cannot read.
constexpr char32_t R = 0xFFFD;

}  // namespace

// The error offset is the byte where the first bad sequence starts, not the byte that revealed the
// problem: for "a", E2, 82, "A" it is 1, not 3.
struct Utf8Case {
    std::string bytes;
    std::u32string lenient;
    std::optional<std::size_t> errorOffset;  // nullopt when valid
};

TEST(Utf8, LenientAndStrictDecoding) {
    using namespace std::string_literals;
    // A sequence that starts well but is cut short gives one replacement for all its bytes,
    // whereas overlong forms, surrogates and values above the range give one per byte. The s
    // suffix keeps the leading NUL, at which a plain literal would end. Literals are split before
    // A and b because a hex escape would swallow those letters as digits.
    const Utf8Case cases[] = {
        {"abc", U"abc", std::nullopt},
        {"", U"", std::nullopt},
        {"\0x"s, U"\0x"s, std::nullopt},
        {"\xC3\xA9", U"\u00E9", std::nullopt},
        {"\xE2\x82\xAC", U"\u20AC", std::nullopt},
        {"\xF0\x9F\x98\x80", U"\U0001F600", std::nullopt},
        {"\xF4\x8F\xBF\xBF", U"\U0010FFFF", std::nullopt},
        {"\xEF\xBF\xBD", U"\uFFFD", std::nullopt},
        {"\xE2\x82", {R}, 0},                           // truncated
        {"a\xE2\x82" "A", {U'a', R, U'A'}, 1},
        {"a\xF0\x9F\x98" "b", {U'a', R, U'b'}, 1},
        {"\xC0\xAF", {R, R}, 0},                        // overlong
        {"\xE0\x80\xAF", {R, R, R}, 0},
        {"\xF0\x80\x80\x80", {R, R, R, R}, 0},
        {"\xC1\xBF", {R, R}, 0},
        {"\xED\xA0\x80", {R, R, R}, 0},                 // surrogate
        {"\xED\xBF\xBF", {R, R, R}, 0},
        {"\xF4\x90\x80\x80", {R, R, R, R}, 0},          // above U+10FFFF
        {"\xF5\x80", {R, R}, 0},
        {"\xFF", {R}, 0},
        {"\x80", {R}, 0},                               // lone continuation
        {"ok\xC3", {U'o', U'k', R}, 2},
        {"\xC3\xA9\xC3(", {U'\u00E9', R, U'('}, 2},
        {"abcdefghijkl\xFF", {U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', R}, 12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToU32(c.bytes), c.lenient);
        EXPECT_EQ(utf8ToQString(c.bytes), QString::fromUcs4(c.lenient.data(), static_cast<qsizetype>(c.lenient.size())));
        // No row expects this value, so an offset that was never written fails the comparison
        // below.
        std::size_t offset = 12345;
        EXPECT_EQ(isValidUtf8(c.bytes, &offset), !c.errorOffset.has_value());
        if (c.errorOffset) {
            EXPECT_EQ(offset, *c.errorOffset);
            try {
                utf8ToU32Strict(c.bytes);
                // Reached only if the call above did not throw; without it, a strict decoder that
                // accepted bad bytes would pass unnoticed.
                ADD_FAILURE() << "strict accepted";
            } catch (const Utf8Error& e) {
                EXPECT_EQ(e.offset(), *c.errorOffset);
                EXPECT_EQ(std::string(e.what()),
                          "The text is not valid UTF-8 at byte " + std::to_string(*c.errorOffset) + ".");
            }
            EXPECT_THROW(utf8ToQStringStrict(c.bytes), Utf8Error);
            // Sanitised text is valid and decodes to the lenient reading.
            const std::string clean = sanitizeUtf8(c.bytes);
            EXPECT_TRUE(isValidUtf8(clean));
            EXPECT_EQ(utf8ToU32(clean), c.lenient);
        } else {
            EXPECT_EQ(utf8ToU32Strict(c.bytes), c.lenient);
            EXPECT_EQ(utf8ToQStringStrict(c.bytes), utf8ToQString(c.bytes));
            // Valid input must come back byte for byte, including U+FFFD that was already in the
            // text.
            EXPECT_EQ(sanitizeUtf8(c.bytes), c.bytes);
        }
    }
}

TEST(Utf8, EveryScalarValueEncodesAndDecodes) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not scalar values and have no valid UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string s = encode(cp);
        // The existing character shows that appendUtf8 adds to the string and does not replace it.
        std::string appended = "x";
        appendUtf8(appended, cp);
        ASSERT_EQ(appended, "x" + s) << static_cast<std::uint32_t>(cp);
        char32_t got = 0;
        // On success the return value is the number of bytes used, which must be the whole
        // encoding.
        ASSERT_EQ(decodeUtf8At(s, 0, got), static_cast<int>(s.size())) << static_cast<std::uint32_t>(cp);
        ASSERT_EQ(static_cast<std::uint32_t>(got), static_cast<std::uint32_t>(cp));
    }
}

TEST(Utf8, ValidityMatchesTheEncoderOnAllShortSequences) {
    // Every two-byte string, and every three-byte string with a three-byte
    // lead: valid exactly when it is the encoding of its decoded scalar.
    for (int a = 0xC0; a <= 0xFF; ++a) {
        for (int b = 0; b <= 0xFF; ++b) {
            const std::string s{static_cast<char>(a), static_cast<char>(b)};
            char32_t cp = 0;
            const int n = decodeUtf8At(s, 0, cp);
            const bool valid = n == 2;
            // Leads C0 and C1 could only spell values below 0x80, which need a single byte: C1 BF
            // would be 0x7F. Leads from E0 up need more than the two bytes given.
            const bool expected = a >= 0xC2 && a <= 0xDF && b >= 0x80 && b <= 0xBF;
            ASSERT_EQ(valid, expected) << a << " " << b;
            if (valid) {
                ASSERT_EQ(encode(cp), s);
            }
        }
    }
    for (int a = 0xE0; a <= 0xEF; ++a) {
        for (int b = 0; b <= 0xFF; ++b) {
            for (int c = 0; c <= 0xFF; ++c) {
                const std::string s{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
                char32_t cp = 0;
                const int n = decodeUtf8At(s, 0, cp);
                if (n == 3) {
                    ASSERT_EQ(encode(cp), s);
                    ASSERT_FALSE(cp >= 0xD800 && cp <= 0xDFFF);
                } else {
                    // Not valid: no scalar value encodes to these bytes.
                    const char32_t guess = ((a & 0x0F) << 12) | ((b & 0x3F) << 6) | (c & 0x3F);
                    // Below 0x800 a shorter form exists, so three bytes would be overlong.
                    const bool encodable = guess >= 0x800 && !(guess >= 0xD800 && guess <= 0xDFFF);
                    ASSERT_FALSE(encodable && encode(guess) == s) << a << " " << b << " " << c;
                    ASSERT_LT(n, 0);
                }
            }
        }
    }
}

TEST(Utf8, IncompleteTail) {
    // The count covers only a tail that further bytes could still complete. C0 and ED A0 give 0
    // because no continuation makes them valid, and stray continuation bytes have no lead to
    // belong to.
    const std::pair<std::string, std::size_t> cases[] = {
        {"abc", 0},          {"a\xE2\x82", 2},        {"a\xE2", 1},  {"\xF0\x9F\x98", 3},
        {"\xF0\x9F\x98\x80", 0}, {"\xE2\x82\xAC", 0}, {"\xC3", 1},   {"\xC0", 0},
        {"\xED\xA0", 0},     {"\x80", 0},             {"", 0},       {"\x80\x80\x80", 0},
    };
    for (const auto& [s, n] : cases) EXPECT_EQ(incompleteUtf8Tail(s), n) << testing::PrintToString(s);
}
