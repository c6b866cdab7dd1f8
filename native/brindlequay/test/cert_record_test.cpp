// Pricing exports between bq_cert_begin and bq_cert_end land in the certificate.
#include "brindlequay.h"
#include "cert_test_util.h"
#include "cert/canonical.h"
#include "cert/cert.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Independent digest: each array as its 8-byte little-endian byte length, then its bytes.
std::string digest(const std::vector<std::pair<const void*, size_t>>& arrays) {
    // A length goes before each array so that array boundaries count: without it, "ab" then "c"
    // would hash the same as "a" then "bc". A null pointer with size 0 adds just eight zero bytes.
    std::string bytes;
    for (const auto& [p, n] : arrays) {
        // Lowest byte first: two doubles are 16 bytes, so the prefix is 0x10 and then seven zeros.
        // Widening to 64 bits keeps shifts up to 56 defined where size_t is narrower.
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xff));
        bytes.append(static_cast<const char*>(p), n);
    }
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return bq::cert::toHex(h, sizeof h);
}

}  // namespace

TEST(CertRecording, PricingCallsOfARunCarryDigestsOfTheirArrays) {
    ASSERT_GE(sodium_init(), 0);
    // A run left open on this thread would make bq_cert_begin fail. The result is ignored because
    // having no run to abort is fine here.
    bq_cert_abort();
    const std::vector<double> price{10.45, 5.57}, S{100, 100}, K{100, 100}, T{1, 1}, r{0.05, 0.05}, q{0, 0};
    const std::vector<int32_t> calls{1, 0}, puts{0, 1};
    // The digest expected for the named Greeks covers 40 doubles for two options, 20 for each, so
    // the buffer has exactly that size.
    std::vector<double> iv(2), named(40);

    // Outside a run nothing is recorded.
    ASSERT_EQ(bq_iv_european_spot(2, price.data(), S.data(), K.data(), T.data(), r.data(), q.data(), calls.data(),
                                  iv.data(), nullptr, nullptr),
              0);
    ASSERT_EQ(bq_cert_begin("book"), 0);
    ASSERT_EQ(bq_iv_european_spot(2, price.data(), S.data(), K.data(), T.data(), r.data(), q.data(), calls.data(),
                                  iv.data(), nullptr, nullptr),
              0);
    // A refused call is no computation and is not recorded.
    EXPECT_LT(bq_greeks_european_named(2, nullptr, K.data(), T.data(), r.data(), q.data(), iv.data(), puts.data(),
                                       named.data()),
              0);
    // The volatilities solved above are the input here. The digests below are taken from the live
    // arrays after both calls, so iv and the inputs must keep their contents until then.
    ASSERT_EQ(bq_greeks_european_named(2, S.data(), K.data(), T.data(), r.data(), q.data(), iv.data(), puts.data(),
                                       named.data()),
              0);
    const Json doc = Json::parse(endRun());
    // Four pricing calls were made, but one came before the run and one was refused, which leaves
    // two.
    ASSERT_EQ(doc["calls"].size(), 2u);
    const Json& c0 = doc["calls"][0];
    EXPECT_EQ(c0["seq"], 0);
    EXPECT_EQ(c0["function"], "bq_iv_european_spot");
    EXPECT_EQ(c0["n"], 2);
    const size_t b = 2 * sizeof(double);
    // The arrays must be listed in parameter order, since the hash runs over their concatenation.
    // The flags are 32-bit, so their length is 8 bytes where the double arrays have 16.
    EXPECT_EQ(c0["inputs_sha256"], digest({{price.data(), b}, {S.data(), b}, {K.data(), b}, {T.data(), b},
                                           {r.data(), b}, {q.data(), b}, {calls.data(), 2 * sizeof(int32_t)}}));
    // The vega output was not asked for: an empty array.
    EXPECT_EQ(c0["outputs_sha256"], digest({{iv.data(), b}, {nullptr, 0}}));
    const Json& c1 = doc["calls"][1];
    EXPECT_EQ(c1["function"], "bq_greeks_european_named");
    EXPECT_EQ(c1["outputs_sha256"], digest({{named.data(), 40 * sizeof(double)}}));
    // The result digest chains the output digests in call order.
    const std::string chain = c0["outputs_sha256"].get<std::string>() + c1["outputs_sha256"].get<std::string>();
    // The chain hashes the hex text, not the raw digests: two strings of 64 characters give 128
    // bytes, with no length prefixes.
    EXPECT_EQ(doc["result_digest"], [&] {
        unsigned char h[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(chain.data()), chain.size());
        return bq::cert::toHex(h, sizeof h);
    }());
    EXPECT_EQ(doc["engine"]["version"], bq_version());
    // The value depends on the machine running the test, so its presence is all that is checked.
    EXPECT_TRUE(doc["machine"].contains("cpu_path"));
}

TEST(CertRecording, EveryPricingExportIsRecordedUnderItsName) {
    bq_cert_abort();
    const std::vector<double> S{100}, K{95}, T{0.5}, r{0.03}, q{0.01}, v{0.25}, p{9.0};
    const std::vector<int32_t> c{1}, kinds{0};
    std::vector<double> out(64);
    ASSERT_EQ(bq_cert_begin("all"), 0);
    bq_iv_american(1, p.data(), S.data(), K.data(), T.data(), r.data(), q.data(), c.data(), out.data(), nullptr,
                   nullptr);
    bq_price_american(1, S.data(), K.data(), T.data(), r.data(), q.data(), v.data(), c.data(), out.data(), nullptr,
                      nullptr);
    bq_greeks_american_named(1, S.data(), K.data(), T.data(), r.data(), q.data(), v.data(), c.data(), out.data(),
                             nullptr);
    bq_greeks_american_alo(1, S.data(), K.data(), T.data(), r.data(), q.data(), v.data(), c.data(), 1, out.data());
    bq_greeks_european(1, S.data(), K.data(), T.data(), r.data(), q.data(), v.data(), kinds.data(), 5, 3,
                       out.data());
    const Json doc = Json::parse(endRun());
    std::vector<std::string> names;
    // The return codes above are not looked at, but a refused call would show up here as a missing
    // name, because refused calls are not recorded.
    for (const Json& call : doc["calls"]) names.push_back(call["function"]);
    EXPECT_EQ(names, (std::vector<std::string>{"bq_iv_american", "bq_price_american", "bq_greeks_american_named",
                                               "bq_greeks_american_alo", "bq_greeks_european"}));
    // An aborted run leaves nothing behind for the next one.
    ASSERT_EQ(bq_cert_begin("dropped"), 0);
    bq_price_american(1, S.data(), K.data(), T.data(), r.data(), q.data(), v.data(), c.data(), out.data(), nullptr,
                      nullptr);
    EXPECT_EQ(bq_cert_abort(), 0);
    ASSERT_EQ(bq_cert_begin("fresh"), 0);
    // The dropped run had made one pricing call, so a count of 0 shows that its records went with
    // it.
    EXPECT_EQ(Json::parse(endRun())["calls"].size(), 0u);
}
