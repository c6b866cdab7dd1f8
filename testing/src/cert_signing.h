#pragma once
// Signing helpers for tests and stand-ins: a throwaway root key, signer keys
// it endorses, and certificates signed by them in the service's text form
// (the body, then ,"signature":"<128 hex>"} as its last member).
#include <string>

namespace bq::testing {

// An Ed25519 key pair; the secret is the 64-byte libsodium form.
struct SigningKey {
    std::string publicHex;  // 64 lower-case hexadecimal digits
    std::string secret;     // raw bytes
};

// A fresh random key pair.
SigningKey makeSigningKey();
// Lower-case hexadecimal of raw bytes.
std::string toHex(const std::string& bytes);
// The Ed25519 signature of message as 128 hexadecimal digits.
std::string signHex(const SigningKey& key, const std::string& message);
// body (an object text ending in "}") with the signature member appended.
std::string attachSignature(const std::string& body, const std::string& signatureHex);
// A certificate over body (an object text ending in "}") signed by a fresh
// signer key; the first "KEY" in body is replaced by that key's hexadecimal
// form, which *keyHex receives.
std::string signBody(const std::string& bodyWithKeyPlaceholder, std::string* keyHex, std::string* secret = nullptr);
// The statement a root signs to endorse a signer key (null for an absent
// licence id or licensee).
std::string endorsementText(const std::string* licenceId, const std::string* licensee, const std::string& keyHex);

// A signer key endorsed by a root, as it appears in a certificate's "signer".
struct EndorsedSigner {
    SigningKey key;
    std::string licenceId;
    std::string licensee;
    std::string endorsementHex;
};
EndorsedSigner endorsedSigner(const SigningKey& root, std::string licenceId, std::string licensee);
// A certificate: members (an object text without braces, may be empty), then
// "signer" {key, endorsement, licence_id, licensee}, signed by the signer.
std::string signCertificate(const EndorsedSigner& signer, const std::string& members);

}  // namespace bq::testing
