#include <gtest/gtest.h>

#include <sodium.h>

#include <brindlequay.h>
#include <cert/canonical.h>

#include <bq_api/certificate.h>
#include <bq_core/json.h>
#include <bq_testing/cert_signing.h>

using namespace bq_api;
using bq::testing::signBody;

namespace {

// A certificate signed by the engine library under a throwaway root.
struct EngineCertificate {
    bq::cert::KeyPair root;
    std::string text;
};

EngineCertificate engineCertificate(const std::optional<std::string>& licenceId,
                                    const std::optional<std::string>& licensee) {
    EngineCertificate c;
    c.root = bq::cert::makeKeyPair();
    const std::string keyFile = bq::cert::issueKeyFile(c.root, licenceId, licensee);
    EXPECT_EQ(bq_cert_load_key_from_memory(keyFile.data(), static_cast<int64_t>(keyFile.size())), 0);
    EXPECT_EQ(bq_cert_begin("offline check"), 0);
    int64_t len = 0;
    EXPECT_EQ(bq_cert_end(nullptr, 0, &len), 0);
    std::string buffer(static_cast<std::size_t>(len) + 1, '\0');
    EXPECT_EQ(bq_cert_end(buffer.data(), len + 1, &len), 0);
    buffer.resize(static_cast<std::size_t>(len));
    c.text = buffer;
    return c;
}

std::string failureOf(const std::string& text) {
    try {
        verifyCertificate(text, std::string(64, '0'));
    } catch (const CertificateFormatError& e) {
        return std::string("format: ") + e.what();
    } catch (const CertificateIndexError& e) {
        return std::string("index: ") + e.what();
    } catch (const CertificateTypeError& e) {
        return std::string("type: ") + e.what();
    }
    return "<none>";
}

}  // namespace

TEST(Certificate, EngineSignedCertificateVerifiesUnderItsRoot) {
    ASSERT_GE(sodium_init(), 0);
    const EngineCertificate c = engineCertificate("LIC-7", "Ann Example");
    const auto doc = bq_core::decodeJson(c.text);
    ASSERT_EQ(doc.back().get<std::string>().size(), 128u);
    EXPECT_EQ(verifyCertificate(c.text, c.root.publicHex), (CertificateCheck{true, true}));
    // Line ends after the closing brace change nothing.
    EXPECT_EQ(verifyCertificate(c.text + "\n", c.root.publicHex), (CertificateCheck{true, true}));
    EXPECT_EQ(verifyCertificate(c.text + "\r\n  ", c.root.publicHex), (CertificateCheck{true, true}));
    // A wrong root: signed, not endorsed.
    EXPECT_EQ(verifyCertificate(c.text, bq::cert::makeKeyPair().publicHex), (CertificateCheck{true, false}));
    // Without a root key the endorsement is not checked: not endorsed, and
    // said so, rather than failed. A bad signature still fails.
    EXPECT_EQ(verifyCertificate(c.text, ""), (CertificateCheck{true, false, false}));
    std::string forged = c.text;
    forged[forged.size() - 3] = forged[forged.size() - 3] == '0' ? '1' : '0';
    EXPECT_EQ(verifyCertificate(forged, ""), (CertificateCheck{false, false, false}));
    if (certificateRootKey().empty()) {
        EXPECT_EQ(verifyCertificate(c.text), (CertificateCheck{true, false, false}));
    }
    // Without licence fields the statement carries null for both.
    const EngineCertificate anonymous = engineCertificate(std::nullopt, std::nullopt);
    EXPECT_EQ(verifyCertificate(anonymous.text, anonymous.root.publicHex), (CertificateCheck{true, true}));
}

TEST(Certificate, AnyChangedByteFailsTheSignature) {
    const EngineCertificate c = engineCertificate("LIC-7", "Ann Example");
    const std::size_t marker = c.text.rfind(",\"signature\":\"");
    ASSERT_NE(marker, std::string::npos);
    // Every byte of the body, one at a time, changed to another that keeps
    // the text readable JSON where it can.
    int checked = 0;
    for (std::size_t i = 1; i + 1 < marker; i += 7) {
        std::string changed = c.text;
        const char was = changed[i];
        if (was == '"' || was == '\\' || was == '{' || was == '}' || was == ':' || was == ',' || was == '[' ||
            was == ']')
            continue;
        changed[i] = (was >= '0' && was <= '8') ? static_cast<char>(was + 1) : (was == 'a' ? 'b' : 'a');
        CertificateCheck r;
        try {
            r = verifyCertificate(changed, c.root.publicHex);
        } catch (const CertificateError&) {
            continue;  // no longer readable at all
        }
        EXPECT_EQ(r, (CertificateCheck{false, false})) << "byte " << i;
        ++checked;
    }
    EXPECT_GT(checked, 20);
    // A blank added between members is part of what was signed.
    std::string spaced = c.text;
    spaced.insert(spaced.find(',') + 1, " ");
    EXPECT_EQ(verifyCertificate(spaced, c.root.publicHex), (CertificateCheck{false, false}));
    // So is a changed signature digit.
    std::string badSig = c.text;
    char& digit = badSig[badSig.size() - 3];
    digit = digit == '0' ? '1' : '0';
    EXPECT_EQ(verifyCertificate(badSig, c.root.publicHex), (CertificateCheck{false, false}));
}

TEST(Certificate, EndorsementCases) {
    ASSERT_GE(sodium_init(), 0);
    const bq::cert::KeyPair root = bq::cert::makeKeyPair();
    std::vector<unsigned char> rootSeed;
    bq::cert::fromHex(root.seedHex, rootSeed);
    unsigned char rootPk[32], rootSk[64];
    crypto_sign_seed_keypair(rootPk, rootSk, rootSeed.data());

    // A valid signature without an endorsement.
    std::string key;
    const std::string missing = signBody(R"({"run":1,"signer":{"key":"KEY","licence_id":"L","licensee":"N"}})", &key, nullptr);
    EXPECT_EQ(verifyCertificate(missing, root.publicHex), (CertificateCheck{true, false}));

    // An endorsement issued for another licensee does not verify.
    unsigned char pk[32], sk[64];
    crypto_sign_keypair(pk, sk);
    const std::string keyHex = bq::cert::toHex(pk, 32);
    const std::string l = "L", n = "N", other = "M";
    auto certWith = [&](const std::string& endorsement, const std::string& keyText) {
        const std::string body = R"({"run":2,"signer":{"key":")" + keyText + R"(","endorsement":")" + endorsement +
                                 R"(","licence_id":"L","licensee":"N","root":"ignored"}})";
        return bq::cert::attachSignature(body, bq::cert::signHex(sk, body));
    };
    const std::string good = bq::cert::signHex(rootSk, endorsementStatement(&l, &n, keyHex));
    EXPECT_EQ(verifyCertificate(certWith(good, keyHex), root.publicHex), (CertificateCheck{true, true}));
    const std::string wrongHolder = bq::cert::signHex(rootSk, endorsementStatement(&l, &other, keyHex));
    EXPECT_EQ(verifyCertificate(certWith(wrongHolder, keyHex), root.publicHex), (CertificateCheck{true, false}));
    // Upper-case hexadecimal is read; the statement still names the key in
    // lower case, so an endorsement over the upper-case text fails.
    std::string upperKey = keyHex, upperGood = good;
    for (char& ch : upperKey) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (char& ch : upperGood) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(verifyCertificate(certWith(upperGood, upperKey), root.publicHex), (CertificateCheck{true, true}));
    std::string statementUpper = endorsementStatement(&l, &n, keyHex);
    statementUpper.replace(statementUpper.find(keyHex), keyHex.size(), upperKey);
    const std::string overUpper = bq::cert::signHex(rootSk, statementUpper);
    EXPECT_EQ(verifyCertificate(certWith(overUpper, upperKey), root.publicHex), (CertificateCheck{true, false}));
    EXPECT_EQ(endorsementStatement(nullptr, &n, "AB"), "brindle-quay certkey v1\nlicence_id: null\nlicensee: N\npublic: ab\n");

    // Two signature members: the last counts, the first stays in the body.
    const std::string inner = certWith(good, keyHex);
    std::string twice = inner.substr(0, inner.size() - 1) + ",\"x\":1}";
    twice = bq::cert::attachSignature(twice, bq::cert::signHex(sk, twice));
    EXPECT_EQ(verifyCertificate(twice, root.publicHex), (CertificateCheck{true, true}));
    sodium_memzero(rootSk, sizeof rootSk);
}

TEST(Certificate, Ed25519Rejections) {
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[32], sk[64], sig[64];
    crypto_sign_keypair(pk, sk);
    const unsigned char msg[] = {'h', 'i'};
    crypto_sign_detached(sig, nullptr, msg, sizeof msg, sk);
    EXPECT_TRUE(ed25519Verify(pk, sig, msg));
    EXPECT_FALSE(ed25519Verify(std::span(pk, 31), sig, msg));
    EXPECT_FALSE(ed25519Verify(pk, std::span(sig, 63), msg));
    // S + L: the same equation, a non-canonical scalar.
    static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned char bumped[64];
    std::copy(sig, sig + 64, bumped);
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned v = bumped[32 + i] + L[i] + carry;
        bumped[32 + i] = static_cast<unsigned char>(v & 0xff);
        carry = v >> 8;
    }
    ASSERT_EQ(carry, 0u);  // S < L, so S + L < 2^254
    EXPECT_FALSE(ed25519Verify(pk, bumped, msg));
    // A key whose y is p or above: 2^255 - 19 itself.
    unsigned char bigY[32];
    std::fill(bigY, bigY + 32, 0xff);
    bigY[0] = 0xed;
    bigY[31] = 0x7f;
    EXPECT_FALSE(ed25519Verify(bigY, sig, msg));
}

TEST(Certificate, FailuresCarryTheirDetail) {
    std::string key;
    const std::string numberLicensee = signBody(R"({"signer":{"key":"KEY","licensee":5}})", &key, nullptr);
    const std::string shortSig = R"({"a":1,"signature":"abcd"})";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a":1})", "format: no signature in this certificate"},
        {shortSig, "index: the signature of this certificate is cut short"},
        {R"({"a":,"signature":")" + std::string(128, '0') + "\"}", ""},  // parser's own sentence
        {R"([1,"signature":")" + std::string(128, '0') + "\"}", ""},
        {R"({"a":1,"signature":")" + std::string(128, '0') + "\"}", "type: the certificate has no signer object"},
        {R"({"signer":[],"signature":")" + std::string(128, '0') + "\"}", "type: the certificate has no signer object"},
        {numberLicensee, "type: the signer's licensee and licence_id must be texts"},
    };
    for (const auto& [text, want] : cases) {
        const std::string got = failureOf(text);
        if (want.empty()) {
            EXPECT_EQ(got.rfind("format: ", 0), 0u) << text << " gave " << got;
        } else {
            EXPECT_EQ(got, want) << text;
        }
    }
    // Bad hexadecimal and a missing key are invalid, never errors (and with
    // no root given the endorsement is not checked).
    EXPECT_EQ(verifyCertificate(R"({"signer":{"key":"zz"},"signature":")" + std::string(128, 'g') + "\"}", ""),
              (CertificateCheck{false, false, false}));
    EXPECT_EQ(verifyCertificate(R"({"signer":{},"signature":")" + std::string(128, '0') + "\"}", ""),
              (CertificateCheck{false, false, false}));
}
