#pragma once
// The offline check of signed computation certificates: whether the signature
// matches the certificate body, and whether the signer key carries an
// endorsement by the pinned root key. No request leaves the machine.
//
// A certificate is UTF-8 JSON text of one object whose last member is
// ,"signature":"<128 hex>"} . The signed message is the text before the last
// occurrence of the marker ,"signature":" followed by "}", exactly as written.
// The endorsement statement is four lines, each ending in a line feed:
//   brindle-quay certkey v1
//   licence_id: <signer.licence_id or null>
//   licensee: <signer.licensee or null>
//   public: <signer.key in lower case>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bq_api {

struct CertificateCheck {
    bool signatureValid = false;
    bool endorsed = false;  // always false when the signature does not verify
    // Whether there was a root key to check the endorsement against. Without
    // one (a build that pins none) the endorsement is not checked at all:
    // endorsed stays false, and that is no failure of the certificate.
    bool rootChecked = true;
    bool operator==(const CertificateCheck&) const = default;
};

// Why a text could not be checked at all; what() is the sentence shown.
class CertificateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// No signature marker, or a text that is not JSON.
class CertificateFormatError : public CertificateError {
public:
    using CertificateError::CertificateError;
};
// Fewer than 128 characters after the marker.
class CertificateIndexError : public CertificateError {
public:
    using CertificateError::CertificateError;
};
// Not an object, no "signer" object, or a signer "licensee" or "licence_id"
// that is present and not a text.
class CertificateTypeError : public CertificateError {
public:
    using CertificateError::CertificateError;
};

// The header line of the endorsement statement, shared with the issuer of
// signer keys (the engine library's key files and the signing service).
inline constexpr std::string_view kCertKeyHeader = "brindle-quay certkey v1";

// The pinned root key (64 hexadecimal characters), a build setting; empty
// when the build pins none, in which case no endorsement is checked.
std::string certificateRootKey();

// Checks against the pinned root key. Throws CertificateError.
CertificateCheck verifyCertificate(std::string_view text);
// The same against the given root key (hex).
CertificateCheck verifyCertificate(std::string_view text, std::string_view rootKeyHex);

// The endorsement statement for the signer's members.
std::string endorsementStatement(const std::string* licenceId, const std::string* licensee, std::string_view keyHex);

// Ed25519 (RFC 8032, no context, no pre-hashing); false for any bad input.
bool ed25519Verify(std::span<const unsigned char> publicKey, std::span<const unsigned char> signature,
                   std::span<const unsigned char> message);

}  // namespace bq_api
