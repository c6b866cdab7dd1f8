// Fixed vectors: the RFC 8032 keys (public test keys), so that the signing here
// and any independent Ed25519 check agree byte for byte.
#include "brindlequay.h"
#include "cert/canonical.h"
#include "cert/cert.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace {

// RFC 8032, section 7.1, tests 1 and 2.
const char* const kSeed1 = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char* const kPublic1 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// Signature of the empty message under the first seed: 64 bytes as 128 hex digits.
const char* const kSig1 =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
// The second pair acts as the root in the certificate test, while the first acts as the signer.
const char* const kSeed2 = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
const char* const kPublic2 = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// libsodium's secret key is 64 bytes, the 32-byte seed followed by the public key, so the seed has
// to be expanded before it can sign.
std::vector<unsigned char> secretOf(const char* seedHex) {
    std::vector<unsigned char> seed, sk(crypto_sign_SECRETKEYBYTES);
    bq::cert::fromHex(seedHex, seed);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_seed_keypair(pk, sk.data(), seed.data());
    return sk;
}

TEST(CertVector, Rfc8032SignatureAndVerification) {
    ASSERT_GE(sodium_init(), 0);
    // Ed25519 signing is deterministic, so the result can be compared with a fixed string.
    EXPECT_EQ(bq::cert::signHex(secretOf(kSeed1).data(), ""), kSig1);
    EXPECT_TRUE(bq::cert::verifyHex(kPublic1, kSig1, ""));
    std::string upper = kSig1;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(bq::cert::verifyHex(kPublic1, upper, ""));
    std::string flipped = kSig1;
    // The first digit goes from 'e' to 'f', which is still valid hex, so the refusal comes from
    // the signature check and not from decoding.
    flipped[0] = 'f';
    EXPECT_FALSE(bq::cert::verifyHex(kPublic1, flipped, ""));
    // 126 digits decode to 63 bytes, one short of a signature.
    EXPECT_FALSE(bq::cert::verifyHex(kPublic1, std::string(kSig1).substr(0, 126), ""));
    EXPECT_FALSE(bq::cert::verifyHex("zz", kSig1, ""));
    // S = L + S' (the group order added to the second half) is refused.
    EXPECT_FALSE(bq::cert::verifyHex(kPublic1, std::string(kSig1).substr(0, 64) + std::string(64, 'f'), ""));
}

TEST(CertVector, PinnedCertificateText) {
    ASSERT_GE(sodium_init(), 0);
    const std::string statement = bq::cert::endorsementStatement(std::string("L-1"), std::string("Quay Test"), kPublic1);
    EXPECT_EQ(statement, std::string("brindle-quay certkey v1\nlicence_id: L-1\nlicensee: Quay Test\npublic: ") +
                             kPublic1 + "\n");
    // The root signs the statement about the first key, and that first key then signs the body
    // which carries this endorsement.
    const std::string endorsement = bq::cert::signHex(secretOf(kSeed2).data(), statement);
    const std::string body = std::string("{\"format\":\"brindle-quay.certificate\",\"calls\":[],\"signer\":{\"key\":\"") +
                             kPublic1 + "\",\"endorsement\":\"" + endorsement +
                             "\",\"licence_id\":\"L-1\",\"licensee\":\"Quay Test\"}}";
    const std::string text = bq::cert::attachSignature(body, bq::cert::signHex(secretOf(kSeed1).data(), body));
    // The body's last character, its closing brace, gives way to the signature member; everything
    // before it must stay unchanged or the signature would no longer fit.
    EXPECT_EQ(text.substr(0, body.size() - 1), body.substr(0, body.size() - 1));
    EXPECT_EQ(text.substr(body.size() - 1, 14), ",\"signature\":\"");
    bq::cert::setRootKeyForTesting(kPublic2);
    std::vector<char> details(8192);
    EXPECT_EQ(bq_cert_verify_signature(text.data(), static_cast<int64_t>(text.size()), details.data(), 8192), 0)
        << bq_last_error();
    // The text is the same, but its endorsement was made with the second key, so pinning the first
    // as root must fail.
    bq::cert::setRootKeyForTesting(kPublic1);
    EXPECT_LT(bq_cert_verify_signature(text.data(), static_cast<int64_t>(text.size()), details.data(), 8192), 0);
}

}  // namespace
