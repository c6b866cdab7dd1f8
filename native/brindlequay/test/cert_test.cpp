/*
 * Takes certificates through their life cycle: a key file is loaded, a run is begun, calls are
 * recorded, and ending the run gives signed text that the signature check reads back with a JSON
 * account of its findings. The fixture pins a new root key before each test, and a certificate
 * passes when its body matches its signature and that root endorsed the signer key. Open runs and
 * loaded keys belong to the thread. Further cases change one link of this chain, such as the body,
 * the root or the key file, and check which finding turns false.
 */
#include "brindlequay.h"
#include "cert/canonical.h"
#include "cert/cert.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using bq::cert::KeyPair;

// A bare key pair for tests that build and sign the text themselves instead of going through a key
// file. libsodium must be initialised first, which the fixture's SetUp does.
struct Keys {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    Keys() { crypto_sign_keypair(pk, sk); }
    std::string pub() const { return bq::cert::toHex(pk, sizeof pk); }
    std::string sign(const std::string& m) const { return bq::cert::signHex(sk, m); }
};

// Gives each test its own pinned root, so a key file issued from it is endorsed unless the test
// pins another root.
class Cert : public ::testing::Test {
protected:
    // sodium_init comes first because key generation relies on it; it returns 1 when already
    // initialised, hence the check for at least 0. The abort clears a run that an earlier test may
    // have left open on this thread.
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        bq_cert_abort();
        root = bq::cert::makeKeyPair();
        bq::cert::setRootKeyForTesting(root.publicHex);
    }
    KeyPair root;

    // The details are parsed on failure too, so a rejected certificate must still yield complete
    // JSON. The text is read up to the first NUL, and the 'x' fill means that NUL has to come from
    // the call.
    static int32_t verify(const std::string& text, Json* details = nullptr) {
        std::vector<char> buf(8192, 'x');
        const int32_t rc = bq_cert_verify_signature(text.data(), static_cast<int64_t>(text.size()), buf.data(), 8192);
        if (details) *details = Json::parse(std::string(buf.data()));
        return rc;
    }
    // Ends the run in two steps: a null buffer asks for the length and leaves the run open, then
    // the second call writes the text and closes it. The length excludes the NUL, so the buffer
    // needs one byte more.
    static std::string end() {
        int64_t len = -1;
        EXPECT_EQ(bq_cert_end(nullptr, 0, &len), 0);
        std::vector<char> buf(static_cast<size_t>(len) + 1, 'x');
        int64_t written = -1;
        EXPECT_EQ(bq_cert_end(buf.data(), len + 1, &written), 0);
        EXPECT_EQ(written, len);
        EXPECT_EQ(buf[static_cast<size_t>(len)], '\0');
        return std::string(buf.data(), static_cast<size_t>(written));
    }
    void loadKey(const std::string& keyFile) {
        ASSERT_EQ(bq_cert_load_key_from_memory(keyFile.data(), static_cast<int64_t>(keyFile.size())), 0)
            << bq_last_error();
    }
};

TEST_F(Cert, SignedRunVerifiesAndRecordsItsCalls) {
    loadKey(bq::cert::issueKeyFile(root, std::string("L-7"), std::string("Harbour Desk")));
    ASSERT_EQ(bq_cert_begin("Brindle Quay job 3: book.csv"), 0);
    const double in[] = {100.0, 105.0}, out[] = {0.21, 0.22};
    bq::cert::recordCall("bq_iv_european_spot", 2, {{in, sizeof in}}, {{out, sizeof out}});
    bq::cert::recordCall("bq_greeks_named", 2, {{in, sizeof in}}, {{out, sizeof out}});
    const std::string text = end();

    // The canonical form: compact, the signature member last, over the body as written.
    const size_t at = text.rfind(bq::cert::kSignatureMarker);
    ASSERT_NE(at, std::string::npos);
    // After the marker come 128 hex digits for the 64-byte signature and the two closing
    // characters, with nothing behind them.
    EXPECT_EQ(text.size(), at + bq::cert::kSignatureMarker.size() + 128 + 2);
    EXPECT_EQ(text.substr(text.size() - 2), "\"}");
    const Json doc = Json::parse(text);
    EXPECT_EQ(doc.items().begin().key(), "format");
    EXPECT_EQ(std::prev(doc.end()).key(), "signature");
    EXPECT_EQ(doc["label"], "Brindle Quay job 3: book.csv");
    EXPECT_EQ(doc["engine"]["version"], bq_version());
    EXPECT_EQ(doc["calls"].size(), 2u);
    EXPECT_EQ(doc["calls"][0]["function"], "bq_iv_european_spot");
    EXPECT_EQ(doc["calls"][0]["outputs_sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(doc["result_digest"].get<std::string>().size(), 64u);
    EXPECT_EQ(doc["signer"]["licensee"], "Harbour Desk");
    // The signed body is the text before the marker with its closing brace put back:
    // {"a":1,"signature":"..."} was signed as {"a":1}.
    EXPECT_TRUE(bq::cert::verifyHex(doc["signer"]["key"].get<std::string>(), doc["signature"].get<std::string>(),
                                    text.substr(0, at) + "}"));

    Json details;
    EXPECT_EQ(verify(text, &details), 0) << bq_last_error();
    EXPECT_EQ(details["signature_valid"], true);
    EXPECT_EQ(details["endorsed"], true);
    EXPECT_EQ(details["root_checked"], true);
    EXPECT_EQ(details["calls"], 2);
    EXPECT_EQ(verify(text + "\r\n", &details), 0);

    // Any changed byte of the body breaks the signature.
    std::string tampered = text;
    // Changing one letter inside the label keeps the JSON well formed, so the failure comes from
    // the signature and not from parsing. The endorsement itself is untouched, yet it is reported
    // as false once the signature fails.
    tampered[tampered.find("book.csv")] = 'B';
    EXPECT_LT(verify(tampered, &details), 0);
    EXPECT_EQ(details["signature_valid"], false);
    EXPECT_EQ(details["endorsed"], false);
}

// A certificate written by hand from the text rules alone, with blanks and an
// earlier signature member inside the body, verifies as the offline check would.
TEST_F(Cert, HandWrittenCertificateFollowsTheTextRules) {
    Keys signer, rootKeys;
    bq::cert::setRootKeyForTesting(rootKeys.pub());
    const std::string key = signer.pub();
    // The statement must match byte for byte what the verifier rebuilds from the signer member.
    // That member has no licence_id here, which the statement spells as null.
    const std::string statement =
        "brindle-quay certkey v1\nlicence_id: null\nlicensee: Acme\npublic: " + key + "\n";
    const std::string endorsement = rootKeys.sign(statement);
    std::string upperKey = key;
    for (char& c : upperKey) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The nested signature of 128 letters 'a' is ordinary body content. A verifier that took the
    // first signature member instead of the last would cut the text in the wrong place.
    auto make = [&](const std::string& k, const std::string& e) {
        const std::string body = "{ \"note\" : {\"signature\":\"" + std::string(128, 'a') +
                                 "\"}, \"signer\": {\"key\": \"" + k + "\", \"endorsement\": \"" + e +
                                 "\", \"licensee\": \"Acme\"}}";
        // The signature covers the body with its final brace, but the text drops that brace,
        // appends the signature member and closes the object again.
        return body.substr(0, body.size() - 1) + ",\"signature\":\"" + signer.sign(body) + "\"}\n";
    };
    Json details;
    EXPECT_EQ(verify(make(key, endorsement), &details), 0) << bq_last_error();
    // Upper-case hex in the key is read; the statement always names the key in lower case.
    EXPECT_EQ(verify(make(upperKey, endorsement), &details), 0) << bq_last_error();
    const std::string overUpper =
        rootKeys.sign("brindle-quay certkey v1\nlicence_id: null\nlicensee: Acme\npublic: " + upperKey + "\n");
    // The certificate carries the lower-case key while the root signed the upper-case spelling, so
    // the rebuilt statement differs and the endorsement fails. The body signature does not depend
    // on this and stays valid.
    EXPECT_LT(verify(make(key, overUpper), &details), 0);
    EXPECT_EQ(details["signature_valid"], true);
    EXPECT_EQ(details["endorsed"], false);
}

TEST_F(Cert, EndorsementByAnotherRootIsNotAccepted) {
    const KeyPair other = bq::cert::makeKeyPair();
    // The key file is consistent in itself, so it loads and signs; it is the verifier's pinned
    // root that does not match.
    loadKey(bq::cert::issueKeyFile(other, std::nullopt, std::nullopt));
    ASSERT_EQ(bq_cert_begin("job"), 0);
    Json details;
    EXPECT_LT(verify(end(), &details), 0);
    EXPECT_EQ(details["signature_valid"], true);
    EXPECT_EQ(details["endorsed"], false);
    EXPECT_NE(std::string(bq_last_error()).find("endorsed"), std::string::npos);
}

// A build that pins no root key endorses nothing, and says it did not check.
TEST_F(Cert, WithoutARootKeyTheEndorsementIsNotChecked) {
    loadKey(bq::cert::issueKeyFile(root, std::nullopt, std::nullopt));
    ASSERT_EQ(bq_cert_begin("job"), 0);
    const std::string text = end();
    bq::cert::setRootKeyForTesting("");
    Json details;
    EXPECT_LT(verify(text, &details), 0);
    EXPECT_EQ(details["signature_valid"], true);
    EXPECT_EQ(details["endorsed"], false);
    EXPECT_EQ(details["root_checked"], false);
    // Pinning the root again makes the same text pass, so the earlier result came from the
    // verifier's setting and not from the certificate.
    bq::cert::setRootKeyForTesting(root.publicHex);
    EXPECT_EQ(verify(text, &details), 0);
    EXPECT_EQ(details["root_checked"], true);
}

TEST_F(Cert, RunStatesAndBuffers) {
    int64_t len = 0;
    char small[4];
    EXPECT_EQ(bq_cert_end(nullptr, 0, &len), BQ_E_STATE);
    EXPECT_EQ(bq_cert_abort(), 1);
    ASSERT_EQ(bq_cert_begin("a"), 0);
    EXPECT_EQ(bq_cert_begin("b"), BQ_E_STATE);
    EXPECT_EQ(bq_cert_end(nullptr, 0, nullptr), BQ_E_ARG);
    // Null is accepted as a length query with capacity 0 but refused with a positive capacity.
    // Neither refusal ends the run, as the query on the next line still succeeds.
    EXPECT_EQ(bq_cert_end(nullptr, 5, &len), BQ_E_ARG);
    ASSERT_EQ(bq_cert_end(nullptr, 0, &len), 0);
    EXPECT_EQ(bq_cert_end(small, sizeof small, &len), BQ_E_BUFFER);  // the run stays open
    EXPECT_EQ(bq_cert_abort(), 0);
    EXPECT_EQ(bq_cert_abort(), 1);
    EXPECT_EQ(bq_cert_begin(nullptr), BQ_E_ARG);
    // The bytes 0xff and 0xfe cannot occur in UTF-8, so the label is refused before a run opens.
    EXPECT_EQ(bq_cert_begin("\xff\xfe"), BQ_E_ARG);

    // Without a key (a fresh thread has none) the certificate carries no valid signature.
    std::string text;
    // The main thread may still hold a key loaded by an earlier test, so the unsigned run is made
    // on a new thread.
    std::thread([&] {
        ASSERT_EQ(bq_cert_begin("unsigned"), 0);
        text = end();
    }).join();
    Json details;
    EXPECT_LT(verify(text, &details), 0);
    EXPECT_EQ(details["signature_valid"], false);
}

TEST_F(Cert, RunsArePerThread) {
    ASSERT_EQ(bq_cert_begin("main"), 0);
    int32_t other = 0;
    std::thread([&] {
        int64_t len;
        // The main thread's run is open at this moment, yet this thread sees none. The abort after
        // the join returns 0, which shows that the main run was left alone.
        other = bq_cert_end(nullptr, 0, &len);
    }).join();
    EXPECT_EQ(other, BQ_E_STATE);
    EXPECT_EQ(bq_cert_abort(), 0);
}

TEST_F(Cert, BadKeyFilesAreRefused) {
    Json good = Json::parse(bq::cert::issueKeyFile(root, std::nullopt, std::nullopt));
    // Each variant spoils one field of a valid file. Here the public key comes from another pair,
    // so both halves are well formed but do not belong together.
    Json mismatched = good;
    mismatched["public"] = bq::cert::makeKeyPair().publicHex;
    Json wrongFormat = good;
    wrongFormat["format"] = "other";
    Json shortSecret = good;
    shortSecret["secret"] = "abcd";
    Json numberLicensee = good;
    numberLicensee["licensee"] = 5;
    for (const std::string& text : {std::string("not json"), std::string("[]"), mismatched.dump(), wrongFormat.dump(),
                                    shortSecret.dump(), numberLicensee.dump()}) {
        EXPECT_EQ(bq_cert_load_key_from_memory(text.data(), static_cast<int64_t>(text.size())), BQ_E_ARG) << text;
    }
    EXPECT_EQ(bq_cert_load_key_from_memory(nullptr, 3), BQ_E_ARG);
}

TEST_F(Cert, DetailsStayWithinTheBuffer) {
    // The texts fail at different stages: no signature at all, a full-length signature on
    // something that is not JSON, a signer that is a number, and a signature of 2 digits instead
    // of 128.
    const std::string texts[] = {"{}", "not json,\"signature\":\"" + std::string(128, '0') + "\"}",
                                 "{\"signer\":5,\"signature\":\"" + std::string(128, '0') + "\"}",
                                 "{\"a\":1,\"signature\":\"00\"}"};
    for (const std::string& t : texts) {
        Json details;
        EXPECT_LT(verify(t, &details), 0) << t;
        EXPECT_TRUE(details.contains("error")) << t;
        EXPECT_EQ(details["signature_valid"], false);
    }
    // Small capacities: never a byte beyond, always NUL-terminated.
    for (int64_t cap : {1, 2, 3, 10, 40}) {
        // The vector is larger than every capacity tried, so an overrun lands on an 'x' and is
        // seen. With capacity 1 there is room for the NUL alone, and the length must be 0.
        std::vector<char> buf(64, 'x');
        bq_cert_verify_signature(texts[0].data(), static_cast<int64_t>(texts[0].size()), buf.data(), cap);
        EXPECT_LT(static_cast<int64_t>(std::strlen(buf.data())), cap);
        for (size_t i = static_cast<size_t>(cap); i < buf.size(); ++i) ASSERT_EQ(buf[i], 'x') << cap;
    }
    EXPECT_EQ(bq_cert_verify_signature(nullptr, 0, nullptr, 0), BQ_E_ARG);
}

}  // namespace
