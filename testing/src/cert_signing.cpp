/*
 * Builds Ed25519 keys with libsodium and signed object texts by plain string joining. A signature
 * covers the whole body including its closing brace; attachSignature then adds it as the last
 * member, so a checker must take that member off again to get the signed bytes. endorsedSigner and
 * signCertificate form a chain: the root signs a statement about the signer key, and that key
 * signs the certificate which carries the endorsement.
 */
#include "cert_signing.h"

#include <stdexcept>

#include <sodium.h>

namespace bq::testing {

namespace {
void ensureSodium() {
    // sodium_init returns 1 when the library is already set up, so repeated calls are fine and
    // only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
}
}  // namespace

SigningKey makeSigningKey() {
    ensureSodium();
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    SigningKey k;
    k.publicHex = toHex(std::string(reinterpret_cast<const char*>(pk), sizeof pk));
    k.secret.assign(reinterpret_cast<const char*>(sk), sizeof sk);
    return k;
}

std::string toHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The bytes must be read as unsigned: a negative char shifted right would index before digits.
    // 0xAF gives 10 and 15, so "af".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string signHex(const SigningKey& key, const std::string& message) {
    ensureSodium();
    // crypto_sign_detached takes no key length and reads a fixed number of bytes, so a shorter
    // secret would be read past its end.
    if (key.secret.size() != crypto_sign_SECRETKEYBYTES) throw std::invalid_argument("not a signing key");
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(key.secret.data()));
    return toHex(std::string(reinterpret_cast<const char*>(sig), sizeof sig));
}

std::string attachSignature(const std::string& body, const std::string& signatureHex) {
    const auto close = body.find_last_of('}');
    if (close == std::string::npos) throw std::invalid_argument("the body is not an object text");
    std::string head = body.substr(0, close);
    // With nothing but blanks after the first brace, the last non-blank is that brace and no comma
    // is needed: "{}" has both at 0, while "{"a":1}" has 0 and 5.
    const bool empty = head.find_last_not_of(" \t\r\n") == head.find('{');
    return head + (empty ? "" : ",") + "\"signature\":\"" + signatureHex + "\"}";
}

std::string signBody(const std::string& bodyWithKeyPlaceholder, std::string* keyHex, std::string* secret) {
    const SigningKey k = makeSigningKey();
    if (keyHex) *keyHex = k.publicHex;
    if (secret) *secret = k.secret;
    std::string body = bodyWithKeyPlaceholder;
    const auto at = body.find("KEY");
    // The key goes in before signing, so the signature covers it too.
    if (at != std::string::npos) body.replace(at, 3, k.publicHex);
    return attachSignature(body, signHex(k, body));
}

std::string endorsementText(const std::string* licenceId, const std::string* licensee, const std::string& keyHex) {
    std::string lower = keyHex;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return "brindle-quay certkey v1\nlicence_id: " + (licenceId ? *licenceId : std::string("null")) +
           "\nlicensee: " + (licensee ? *licensee : std::string("null")) + "\npublic: " + lower + "\n";
}

EndorsedSigner endorsedSigner(const SigningKey& root, std::string licenceId, std::string licensee) {
    EndorsedSigner s;
    s.key = makeSigningKey();
    s.licenceId = std::move(licenceId);
    s.licensee = std::move(licensee);
    // The statement reads the fields of s, since the parameters have been moved from by now.
    s.endorsementHex = signHex(root, endorsementText(&s.licenceId, &s.licensee, s.key.publicHex));
    return s;
}

std::string signCertificate(const EndorsedSigner& signer, const std::string& members) {
    // The names are plain texts of the stand-ins (no characters to escape).
    std::string body = "{" + members + (members.empty() ? "" : ",") + "\"signer\":{\"key\":\"" + signer.key.publicHex +
                       "\",\"endorsement\":\"" + signer.endorsementHex + "\",\"licence_id\":\"" + signer.licenceId +
                       "\",\"licensee\":\"" + signer.licensee + "\"}}";
    return attachSignature(body, signHex(signer.key, body));
}

}  // namespace bq::testing
