/*
 * Checks how doubles, integers and money amounts become text, and how such text is parsed back.
 * Most tests walk a table of inputs with the exact text or value expected, so a change in layout,
 * rounding or sign handling shows up as a failing row. Two tests use random values from fixed
 * seeds: one sends doubles through text and back, the other compares fixed texts with a slow
 * reference that rounds the full decimal expansion digit by digit.
 */
#include <bq_core/money_text.h>
#include <bq_core/number_text.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include "test_values.h"

using namespace bq_core;

namespace {

using bq::core_test::kInf;
using bq::core_test::kNaN;

// Copies the bits instead of casting a pointer, which would break the aliasing rules. Any 64-bit
// pattern is possible, including NaN and the infinities, so the caller has to filter those out.
double fromBits(std::uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// Reference for fixed texts: the full exact expansion (1100 decimals hold
// every double exactly), rounded by hand: the first dropped digit >= 5 rounds
// the magnitude up, which on exact digits is "nearest, ties away from zero".
std::string referenceFixed(double x, int decimals) {
    // The largest double has 309 integer digits, so with the point and 1100 decimals the text
    // needs at most 1410 characters.
    static char buf[2000];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed, 1100);
    std::string s(buf, r.ptr);
    const std::size_t point = s.find('.');
    // Dropping the point lets a carry run from the decimals into the integer part as one string of
    // digits.
    std::string digits = s.substr(0, point) + s.substr(point + 1, static_cast<std::size_t>(decimals));
    // The digit read here is the first one dropped, so decimals must stay below the 1100 printed
    // above.
    const bool up = s[point + 1 + static_cast<std::size_t>(decimals)] >= '5';
    if (up) {
        // The carry turns trailing nines into zeros and raises the digit before them. If all were
        // nines, i ends at -1 and a new leading 1 is needed: 999.5 at 0 decimals goes from 999 to
        // 000 to 1000.
        int i = static_cast<int>(digits.size()) - 1;
        while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
        if (i < 0) digits.insert(digits.begin(), '1');
        else ++digits[static_cast<std::size_t>(i)];
    }
    // Counting the decimals from the end keeps the point in the right place even when the carry
    // added a digit at the front.
    std::string out = digits.substr(0, digits.size() - static_cast<std::size_t>(decimals));
    if (decimals > 0) out += "." + digits.substr(digits.size() - static_cast<std::size_t>(decimals));
    // A result made only of zeros drops its minus sign, so -0.001 at 2 decimals gives 0.00. This
    // matches the default sign choice of fixedText.
    const bool zero = out.find_first_not_of("0.") == std::string::npos;
    return (x < 0 && !zero ? "-" : "") + out;
}

}  // namespace

// The two expected texts differ only for whole numbers written without an exponent, where the bare
// form leaves out the ".0".
struct DoubleCase {
    double x;
    const char* text;
    const char* bare;
};

TEST(NumberText, DoubleTextFollowsTheLayoutRule) {
    // The rows pin both edges of the plain layout: 1e-6 is still written out while the next
    // smaller value gets an exponent, and 1e20 is written out while 1e21 is not. Negative zero
    // keeps its sign in both forms.
    const DoubleCase cases[] = {
        {3.0, "3.0", "3"},
        {20.0, "20.0", "20"},
        {0.1, "0.1", "0.1"},
        {0.3, "0.3", "0.3"},
        {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
        {1234.5, "1234.5", "1234.5"},
        {-2.5, "-2.5", "-2.5"},
        {0.0, "0.0", "0"},
        {-0.0, "-0.0", "-0"},
        {1e-6, "0.000001", "0.000001"},
        {1.5e-6, "0.0000015", "0.0000015"},
        {9.999999999999997e-7, "9.999999999999997e-7", "9.999999999999997e-7"},  // just below 1e-6
        {1.5e-7, "1.5e-7", "1.5e-7"},
        {1e20, "100000000000000000000.0", "100000000000000000000"},
        {1.2345678901234568e20, "123456789012345680000.0", "123456789012345680000"},
        {1e21, "1e+21", "1e+21"},
        {-1e21, "-1e+21", "-1e+21"},
        {1.2345e-300, "1.2345e-300", "1.2345e-300"},
        {5e-324, "5e-324", "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e+308"},
        {kNaN, "NaN", "NaN"},
        {kInf, "Infinity", "Infinity"},
        {-kInf, "-Infinity", "-Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doubleText(c.x), c.text) << c.text;
        EXPECT_EQ(doubleTextBare(c.x), c.bare) << c.text;
    }
}

TEST(NumberText, DoubleTextReadsBackToTheSameDouble) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        // Random bits spread the values over the whole exponent range, so huge, tiny and subnormal
        // doubles turn up, which a uniform range of values would hardly produce.
        const double x = fromBits(rng());
        if (!std::isfinite(x)) continue;
        for (bool bare : {false, true}) {
            const std::string s = bare ? doubleTextBare(x) : doubleText(x);
            const auto back = parseDouble(s);
            // This must be a fatal check, because the next one dereferences the result.
            ASSERT_TRUE(back.has_value()) << s;
            // Compares bits because == would accept 0.0 for -0.0 and hide a lost sign.
            ASSERT_EQ(std::memcmp(&*back, &x, sizeof x), 0) << s;
        }
    }
}

// Shared by the fixed, exponential and precision tables. In the precision table, decimals holds
// the number of significant digits instead.
struct FixedCase {
    double x;
    int decimals;
    const char* text;
};

TEST(NumberText, FixedTextRoundsTheExactValueTiesAwayFromZero) {
    // Rounding looks at the stored binary value, not at the decimal literal, so 1.35 and 1.45 both
    // give 1.4 at one decimal. The row with 20 decimals shows that digits past the shortest form
    // come from the exact expansion and are not filled with zeros.
    const FixedCase cases[] = {
        {0.125, 2, "0.13"},   // exact tie
        {-0.125, 2, "-0.13"},
        {2.675, 2, "2.67"},   // binary value below the tie
        {1.005, 2, "1.00"},
        {1.35, 1, "1.4"},     // binary value above the tie
        {1.45, 1, "1.4"},
        {9.995, 2, "9.99"},
        {0.5, 0, "1"},
        {1.5, 0, "2"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {999.5, 0, "1000"},
        {0.015625, 5, "0.01563"},
        {-0.0625, 3, "-0.063"},
        {0.0, 0, "0"},
        {0.0, 4, "0.0000"},
        {-0.0, 2, "0.00"},
        {-0.001, 2, "0.00"},
        {-0.005, 2, "-0.01"},
        {1e-7, 3, "0.000"},
        {5e-324, 0, "0"},
        {123.456, 20, "123.45600000000000306954"},
        {1234567.891, 2, "1234567.89"},
        {1e21, 2, "1000000000000000000000.00"},
        {1e300, 0,
         "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443"
         "8328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689532349707999450811"
         "19038967640880074652742780142494579258788820056842838115669472196386865459400540160"},
        {kNaN, 2, "NaN"},
        {kInf, 2, "Infinity"},
        {-kInf, 0, "-Infinity"},
    };
    for (const auto& c : cases) EXPECT_EQ(fixedText(c.x, c.decimals), c.text) << c.text;
}

TEST(NumberText, FixedTextMinusSignChoice) {
    // With WhenNegative the sign follows the input, so -0.4 becomes -0 although it rounds to zero.
    // Negative zero still gets no sign, as it does not compare below zero.
    const FixedCase cases[] = {
        {-0.001, 2, "-0.00"},
        {-0.4, 0, "-0"},
        {-0.0, 2, "0.00"},
        {0.4, 0, "0"},
        {-1.5, 0, "-2"},
    };
    for (const auto& c : cases) EXPECT_EQ(fixedText(c.x, c.decimals, MinusSign::WhenNegative), c.text) << c.text;
}

TEST(NumberText, FixedTextMatchesExactReferenceOnRandomValues) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> mant(-10.0, 10.0);
    std::uniform_int_distribution<int> exp10(-12, 22);
    std::uniform_int_distribution<int> dec(0, 20);
    for (int i = 0; i < 20000; ++i) {
        // Magnitudes run from far below the last kept decimal up to nearly 1e23, so results that
        // round to zero and integers of more than 20 digits are both covered.
        const double x = mant(rng) * std::pow(10.0, exp10(rng));
        const int d = dec(rng);
        ASSERT_EQ(fixedText(x, d), referenceFixed(x, d)) << x << " at " << d;
    }
    // Exact ties: odd multiples of 2^-(d+1), every one halfway at d decimals.
    std::uniform_int_distribution<std::int64_t> odd(0, 1 << 20);
    for (int d = 0; d <= 20; ++d) {
        for (int i = 0; i < 200; ++i) {
            // The odd numerator stays near 2^21 at most and ldexp changes only the exponent, so
            // the tie is exact. With d = 1 and numerator 5, x is 5/4 = 1.25, which must become
            // 1.3; every second value is negative to check the other direction.
            const double x = std::ldexp(static_cast<double>(2 * odd(rng) + 1), -(d + 1)) * (i % 2 ? -1 : 1);
            ASSERT_EQ(fixedText(x, d), referenceFixed(x, d)) << x << " at " << d;
        }
    }
}

TEST(NumberText, ExponentialText) {
    // Rounding can raise the exponent: 9.99 at one decimal becomes 10.0 and must be written
    // 1.0e+1. The exponent carries a sign and no padding zeros, also for zero itself.
    const FixedCase cases[] = {
        {0.00001234, 3, "1.234e-5"},
        {12345678, 1, "1.2e+7"},
        {0.00005, 1, "5.0e-5"},
        {0.0, 2, "0.00e+0"},
        {9.99, 1, "1.0e+1"},
        {1.25, 1, "1.3e+0"},
        {-1.25, 1, "-1.3e+0"},
        {2.5, 0, "3e+0"},
        {1e21, 0, "1e+21"},
        {123456, 2, "1.23e+5"},
        {5e-324, 2, "4.94e-324"},
        {std::numeric_limits<double>::max(), 3, "1.798e+308"},
        {kNaN, 2, "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(exponentialText(c.x, c.decimals), c.text) << c.text;
}

TEST(NumberText, PrecisionText) {
    // The layout depends on the value after rounding. With 3 digits, 99.96 rounds to 100 and still
    // fits, while 999.6 rounds to 1000, which has four integer digits and so turns into 1.00e+3.
    const FixedCase cases[] = {
        {123.456, 3, "123"},
        {12.345, 3, "12.3"},  // binary value below the tie
        {45.6, 3, "45.6"},
        {0.0012345, 3, "0.00123"},
        {12345, 3, "1.23e+4"},
        {0.0, 3, "0.00"},
        {99.96, 3, "100"},
        {999.6, 3, "1.00e+3"},
        {1234.5, 4, "1235"},
        {-1234.5, 4, "-1235"},
        {1.5e-7, 2, "1.5e-7"},
        {0.000001, 1, "0.000001"},
        {-kInf, 3, "-Infinity"},
    };
    for (const auto& c : cases) EXPECT_EQ(precisionText(c.x, c.decimals), c.text) << c.text;
}

TEST(NumberText, DigitGroups) {
    // Only the integer part is grouped, a leading sign is kept, and text that is not a number
    // comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"1234567", "1,234,567"}, {"-1234567.891", "-1,234,567.891"}, {"999", "999"}, {"1000", "1,000"},
        {"123456.5", "123,456.5"}, {"+1234", "+1,234"}, {"-0", "-0"}, {"NaN", "NaN"}, {"abc", "abc"}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(groupDigits(in), out) << in;
    EXPECT_EQ(groupedInt(0), "0");
    EXPECT_EQ(groupedInt(-1234567), "-1,234,567");
    // The magnitude of the minimum does not fit in int64_t, so code that simply negated the value
    // would overflow here.
    EXPECT_EQ(groupedInt(std::numeric_limits<std::int64_t>::min()), "-9,223,372,036,854,775,808");
    EXPECT_EQ(groupedFixed(1234567.891, 2), "1,234,567.89");
    // Rounding has to come before grouping, because the carry from 999 to 1000 creates the need
    // for a comma.
    EXPECT_EQ(groupedFixed(-999.995, 2), "-1,000.00");  // above the tie in binary
    EXPECT_EQ(groupedFixed(-999.9949, 2), "-999.99");
}

// An empty value means that the text must be rejected under these options.
struct NumberCase {
    const char* text;
    ParseNumberOptions options;
    std::optional<double> value;
};

TEST(NumberText, ParseDoubleIsStrict) {
    const ParseNumberOptions none{};
    const ParseNumberOptions bare{.allowBarePoint = true};
    const ParseNumberOptions plus{.allowPlus = true};
    const ParseNumberOptions spaces{.allowSpaces = true};
    const ParseNumberOptions special{.allowSpecial = true};
    // Each option is tried on its own, so +Infinity fails with allowSpecial because the plus sign
    // needs its own permission. Overflow is rejected but underflow gives zero. 9007199254740993 is
    // 2^53 + 1, halfway between two doubles, and goes to the even one.
    const NumberCase cases[] = {
        {"1", none, 1.0},
        {"-1.5", none, -1.5},
        {"1e3", none, 1000.0},
        {"1E-3", none, 0.001},
        {"2.5e+2", none, 250.0},
        {"00012", none, 12.0},
        {"9007199254740993", none, 9007199254740992.0},
        {"1e400", none, std::nullopt},
        {"-1e400", none, std::nullopt},
        {"1e-400", none, 0.0},
        {"0.000e999999999999", none, 0.0},
        {"", none, std::nullopt},
        {"-", none, std::nullopt},
        {"abc", none, std::nullopt},
        {"1.", none, std::nullopt},
        {".5", none, std::nullopt},
        {"1.", bare, 1.0},
        {".5", bare, 0.5},
        {".", bare, std::nullopt},
        {"+1", none, std::nullopt},
        {"+1", plus, 1.0},
        {" 1", none, std::nullopt},
        {" 1\t\n", spaces, 1.0},
        {"1 2", spaces, std::nullopt},
        {"inf", special, std::nullopt},
        {"nan", none, std::nullopt},
        {"Infinity", none, std::nullopt},
        {"Infinity", special, kInf},
        {"-Infinity", special, -kInf},
        {"+Infinity", special, std::nullopt},
        {"1e", none, std::nullopt},
        {"1e+", none, std::nullopt},
        {"0x10", none, std::nullopt},
        {"1,5", none, std::nullopt},
        {"1_000", none, std::nullopt},
        {"--1", none, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto v = parseDouble(c.text, c.options);
        // Once this holds, a parsed value implies an expected one, so both can be dereferenced
        // below.
        ASSERT_EQ(v.has_value(), c.value.has_value()) << '"' << c.text << '"';
        if (v) {
            EXPECT_EQ(*v, *c.value) << c.text;
        }
    }
    // The sign needs its own check since -0.0 == 0.0, and NaN cannot sit in the table because it
    // is unequal to itself.
    EXPECT_TRUE(std::signbit(*parseDouble("-1e-400")));
    EXPECT_TRUE(std::isnan(*parseDouble("NaN", special)));
    EXPECT_FALSE(parseDouble("-NaN", special));
}

TEST(NumberText, ParseIntIsStrict) {
    const ParseNumberOptions plus{.allowPlus = true};
    EXPECT_EQ(parseInt("123"), 123);
    EXPECT_EQ(parseInt("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    // One above the largest int64_t must be refused, not wrapped or clamped.
    EXPECT_FALSE(parseInt("9223372036854775808"));
    EXPECT_FALSE(parseInt("+5"));
    EXPECT_EQ(parseInt("+5", plus), 5);
    EXPECT_FALSE(parseInt("+-5", plus));
    EXPECT_FALSE(parseInt("1.0"));
    EXPECT_FALSE(parseInt(""));
    EXPECT_FALSE(parseInt("-"));
    EXPECT_FALSE(parseInt(" 7"));
    EXPECT_EQ(parseInt(" 7 ", {.allowSpaces = true}), 7);
}

TEST(NumberText, MoneyTextSignFollowsTheRoundedAmount) {
    struct Case {
        double x;
        int decimals;
        bool plus;
        const char* text;
    };
    // The sign comes before the dollar sign and is chosen after rounding. At 2 decimals -0.004
    // becomes zero and loses its minus, and the plus option adds nothing to a zero result.
    const Case cases[] = {
        {-1234.5, 2, false, "-$1,234.50"},
        {1234.5, 2, true, "+$1,234.50"},
        {-0.004, 2, false, "$0.00"},  // a loss that rounds to nothing reads as nothing
        {-0.004, 2, true, "$0.00"},
        {0.004, 2, true, "$0.00"},
        {-0.005, 2, false, "-$0.01"},  // ties away from zero
        {-0.0, 2, true, "$0.00"},
        {-0.4, 0, false, "$0"},
        {-0.5, 0, false, "-$1"},
        {1500, 0, false, "$1,500"},
    };
    for (const Case& c : cases) EXPECT_EQ(moneyText(c.x, c.decimals, c.plus), c.text) << c.x;
}
