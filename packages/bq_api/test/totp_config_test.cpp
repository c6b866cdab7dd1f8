/*
 * Checks two separate parts of bq_api: the one-time codes with their base32 decoding, and the
 * reading of the configuration. The code tests go from seed text to bytes to six digits, with
 * fixed times in place of the clock. The configuration tests parse small JSON texts and check
 * derived values, optional members and the single error type for all refusals.
 */
#include <gtest/gtest.h>

#include <bq_api/config.h>
#include <bq_api/totp.h>

using namespace bq_api;

namespace {
// The RFC 6238 SHA-1 key "12345678901234567890" in base32.
constexpr const char* kRfcSeed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
}  // namespace

TEST(Totp, RfcVectorsEndInTheSixDigits) {
    // 1111111109 and 1111111111 lie two seconds apart but on either side of a 30-second step, so
    // their codes differ. Codes such as 005924 show that leading zeros are kept, and the last time
    // needs more than 32 bits.
    struct Case { std::int64_t seconds; const char* code; } cases[] = {
        {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
    };
    // totpAt() takes milliseconds, so the seconds of the table are multiplied by 1000.
    for (const auto& c : cases) EXPECT_EQ(totpAt(kRfcSeed, c.seconds * 1000), c.code) << c.seconds;
    // This call uses the current time, so only the length of its code can be known.
    EXPECT_EQ(totp(kRfcSeed).size(), 6u);
}

TEST(Totp, Base32IgnoresCaseSpacesAndPadding) {
    // The seed's 32 characters carry 5 bits each: 160 bits, or 20 bytes.
    const auto bytes = base32Decode(kRfcSeed);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "12345678901234567890");
    EXPECT_EQ(base32Decode("gezd gnbv gy3t qojq\tGEZDGNBVGY3TQOJQ"), bytes);
    // An equals sign is skipped wherever it stands, not only at the end.
    EXPECT_EQ(base32Decode("GE=ZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ===="), bytes);
    // 52 characters carry 260 bits: 32 bytes and four dropped bits.
    EXPECT_EQ(base32Decode(std::string(52, 'A')).size(), 32u);
}

TEST(Totp, NonAlphabetCharactersFail) {
    for (const char* bad : {"GEZ1", "0ABC", "AB8C", "9"}) {
        try {
            base32Decode(bad);
            ADD_FAILURE() << bad;
        } catch (const FormatError& e) {
            const std::string s = bad;
            // Each text holds exactly one of these digits, so the search always finds it. The
            // message must name that character, which tells the user what to correct in a seed.
            const char ch = *std::find_if(s.begin(), s.end(), [](char c) { return c == '0' || c == '1' || c == '8' || c == '9'; });
            EXPECT_EQ(std::string(e.what()), std::string("not base32: ") + ch);
        }
    }
}

TEST(Config, ParsesFieldsAndTrimsBaseSlashes) {
    const BqConfig c = parseConfig(R"({"region":"us-east-1","clientId":"abcdefghijklmnopqrstuvwxyz",
        "apiBase":"https://api.example.test/live/api/","keysEndpoint":"https://api.example.test/live",
        "guestSeat":{"email":"guest@example.test","seed":"AAAA"},
        "demoSeats":[{"email":"d1@example.test","seed":"BBBB"}],"demoPassword":"FakePassword0000"})");
    EXPECT_EQ(c.apiBase, "https://api.example.test/live/api");
    // Without an identityEndpoint the address is built from the region.
    EXPECT_EQ(c.identityUrl(), "https://cognito-idp.us-east-1.amazonaws.com/");
    EXPECT_EQ(c.guestSeat, (DemoSeat{"guest@example.test", "AAAA"}));
    ASSERT_EQ(c.demoSeats.size(), 1u);
    EXPECT_TRUE(c.hasDemoSeats());
    EXPECT_EQ(c.demoPassword, "FakePassword0000");
}

TEST(Config, IdentityEndpointOverrideAndNoSeats) {
    const BqConfig c = parseConfig(R"({"region":"eu-west-1","clientId":"x","apiBase":"http://127.0.0.1:1/live/api",
        "keysEndpoint":"http://127.0.0.1:1/live","identityEndpoint":"http://127.0.0.1:2/",
        "supportEmail":"help@firm.test","deskPaperAccount":"DU0000001"})");
    // The override is used as given, with its final slash, and the region plays no part.
    EXPECT_EQ(c.identityUrl(), "http://127.0.0.1:2/");
    EXPECT_FALSE(c.hasDemoSeats());
    EXPECT_EQ(c.supportEmail, "help@firm.test");
    EXPECT_EQ(c.deskPaperAccount, "DU0000001");
    // Optional: absent gives the empty text.
    EXPECT_EQ(parseConfig(R"({"region":"r","clientId":"c","apiBase":"a","keysEndpoint":"k"})").deskPaperAccount, "");
}

TEST(Config, RefusesMissingFieldsAndBadText) {
    EXPECT_THROW(parseConfig("not json"), ConfigError);
    EXPECT_THROW(parseConfig(R"({"region":"us-east-1"})"), ConfigError);
    // The four required members are present here. Seats are optional, but one that is listed
    // without its seed makes the whole configuration fail.
    EXPECT_THROW(parseConfig(R"({"region":"r","clientId":"c","apiBase":"a","keysEndpoint":"k","demoSeats":[{"email":"x"}]})"),
                 ConfigError);
    // A file that cannot be read raises the same type as bad content, so a caller needs only one
    // handler.
    EXPECT_THROW(loadConfig("/nonexistent/bq-config.json"), ConfigError);
}
