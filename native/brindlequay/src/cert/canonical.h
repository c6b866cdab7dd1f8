// The certificate's text form, shared by signing and by checking.
//
// A certificate is one JSON object written compactly (no blanks) whose last
// member is "signature": the body text B (an object ending in '}') becomes
//   B without its final '}'  +  ,"signature":"<128 hex>"}
// and the signature is Ed25519 over the bytes of B exactly as written. A check
// strips trailing blanks, CR and LF, finds the last occurrence of the marker
// ,"signature":" , takes the text before it plus "}" as the signed message and
// the 128 characters after it as the signature. The signer member holds "key"
// (64 hex), "endorsement" (128 hex: the root's signature over the endorsement
// statement), "licence_id" and "licensee" (text or null) and "root". The
// statement is four lines, each ending in LF:
//   kEndorsementHeader / "licence_id: " id / "licensee: " name / "public: " key
// with an absent value written as null and the key in lower case.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq::cert {

inline constexpr std::string_view kEndorsementHeader = "brindle-quay certkey v1";
inline constexpr std::string_view kSignatureMarker = ",\"signature\":\"";
inline constexpr std::string_view kKeyFileFormat = "brindle-quay.certkey";

std::string toHex(const unsigned char* data, size_t n);
// Two characters per byte, either case; an odd last character is ignored.
bool fromHex(std::string_view text, std::vector<unsigned char>& out);

std::string endorsementStatement(const std::optional<std::string>& licenceId, const std::optional<std::string>& licensee,
                                 std::string_view keyHex);

// Ed25519 over message with a 64-byte secret key (libsodium layout).
std::string signHex(const unsigned char* secretKey, std::string_view message);
// Hex key and signature; false for anything malformed.
bool verifyHex(std::string_view keyHex, std::string_view signatureHex, std::string_view message);

// body must be a JSON object text ending in '}'.
std::string attachSignature(std::string_view body, std::string_view signatureHex);

struct Check {
    bool wellFormed = false;  // false: error says why
    bool signatureValid = false;
    bool endorsed = false;
    std::string error;
    nlohmann::ordered_json document;  // the parsed certificate when well formed
};
Check checkCertificate(std::string_view text, std::string_view rootKeyHex);

// Issuing: a root key pair and the key file of a signing key endorsed by it.
struct KeyPair {
    std::string publicHex;  // 32 bytes
    std::string seedHex;    // 32 bytes
};
KeyPair makeKeyPair();
std::string issueKeyFile(const KeyPair& root, const std::optional<std::string>& licenceId,
                         const std::optional<std::string>& licensee);

}  // namespace bq::cert
