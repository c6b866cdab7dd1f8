/*
 * Decides offline whether a certificate's text matches its signature, and whether a root key
 * endorsed the signer. The text is trimmed and cut at the last signature marker, and the message
 * is taken from those exact characters; the decoded JSON only supplies the signer's members.
 * Malformed certificates throw a CertificateError kind, while bad hex, wrong lengths and failed
 * verification leave result flags false. The endorsement is tried only once the certificate's own
 * signature has verified.
 */
#include "certificate.h"

#include <optional>
#include <vector>

#include <sodium.h>

#include <bq_core/json.h>

#ifndef BQ_CERT_ROOT_KEY
#define BQ_CERT_ROOT_KEY ""
#endif

namespace bq_api {

namespace {

using bq_core::Json;

// Matched as raw text: a space around the comma or colon, or a signature as first member, means no
// match.
constexpr std::string_view kMarker = ",\"signature\":\"";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two characters a byte, either case; an odd last character is ignored.
std::optional<std::vector<unsigned char>> fromHex(std::string_view text) {
    std::vector<unsigned char> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "7F" gives 7 * 16 + 15 = 127.
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

std::span<const unsigned char> bytesOf(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Undecodable hex is a failed check, not an exception. Lengths are left to ed25519Verify: a key of
// 62 digits decodes to 31 bytes and fails there.
bool check(std::string_view keyHex, std::string_view signatureHex, std::string_view message) {
    const auto key = fromHex(keyHex);
    const auto sig = fromHex(signatureHex);
    if (!key || !sig) return false;
    return ed25519Verify(*key, *sig, bytesOf(message));
}

// Texts unchanged; anything else (null included) as compact JSON.
std::string textForm(const Json* v) {
    if (!v) return "null";
    if (v->is_string()) return v->get<std::string>();
    try {
        return bq_core::writeJson(*v);
    } catch (const std::exception&) {
        return "null";
    }
}

// Absent and null both give nullptr, which endorsementStatement writes as the word null. The
// pointer refers into the JSON value, so the document must outlive it.
const std::string* signerText(const Json& signer, const char* name) {
    const Json* v = bq_core::findMember(signer, name);
    if (!v || v->is_null()) return nullptr;
    if (!v->is_string()) throw CertificateTypeError("the signer's licensee and licence_id must be texts");
    return v->get_ptr<const std::string*>();
}

}  // namespace

std::string certificateRootKey() { return BQ_CERT_ROOT_KEY; }

std::string endorsementStatement(const std::string* licenceId, const std::string* licensee, std::string_view keyHex) {
    std::string key(keyHex);
    // The statement must match the signed bytes exactly, so a key written "AB" has to appear as
    // "ab".
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string s(kCertKeyHeader);
    s += "\nlicence_id: ";
    s += licenceId ? *licenceId : std::string("null");
    s += "\nlicensee: ";
    s += licensee ? *licensee : std::string("null");
    s += "\npublic: " + key + "\n";
    return s;
}

bool ed25519Verify(std::span<const unsigned char> publicKey, std::span<const unsigned char> signature,
                   std::span<const unsigned char> message) {
    // libsodium gets bare pointers for key and signature, so a short buffer must be stopped here
    // or it would be read past its end.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
    // Initialised once, on first use; sodium_init returns 1 when it has already run, so that
    // counts as ready too.
    static const bool ready = sodium_init() >= 0;
    if (!ready) return false;
    // libsodium rejects a non-canonical S, a key or R that is not a canonical
    // point, and points of small order.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) == 0;
}

CertificateCheck verifyCertificate(std::string_view text) { return verifyCertificate(text, certificateRootKey()); }

CertificateCheck verifyCertificate(std::string_view text, std::string_view rootKeyHex) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    text = text.substr(0, end);
    const std::size_t at = text.rfind(kMarker);
    if (at == std::string_view::npos) throw CertificateFormatError("no signature in this certificate");
    if (text.size() - at - kMarker.size() < 128)
        throw CertificateIndexError("the signature of this certificate is cut short");
    // For {"a":1,"signature":"..."} the message is {"a":1}: the cut removes the closing brace,
    // which is put back.
    std::string message(text.substr(0, at));
    message += '}';
    const std::string_view signature = text.substr(at + kMarker.size(), 128);

    Json doc;
    try {
        doc = bq_core::decodeJson(text);
    } catch (const bq_core::JsonDecodeError& e) {
        throw CertificateFormatError(e.what());
    }
    if (!doc.is_object()) throw CertificateTypeError("the certificate is not a JSON object");
    const Json* signer = bq_core::findMember(doc, "signer");
    if (!signer || !signer->is_object()) throw CertificateTypeError("the certificate has no signer object");
    const std::string* licenceId = signerText(*signer, "licence_id");
    const std::string* licensee = signerText(*signer, "licensee");

    // A missing key becomes "null", which is not hex, so the result is an invalid signature, not
    // an exception.
    const std::string key = textForm(bq_core::findMember(*signer, "key"));
    CertificateCheck result;
    result.rootChecked = !rootKeyHex.empty();
    result.signatureValid = check(key, signature, message);
    if (result.signatureValid) {
        const std::string endorsement = textForm(bq_core::findMember(*signer, "endorsement"));
        // The statement is rebuilt from this certificate's own members, so an endorsement issued
        // for another licensee or key does not verify.
        result.endorsed = check(rootKeyHex, endorsement, endorsementStatement(licenceId, licensee, key));
    }
    return result;
}

}  // namespace bq_api
