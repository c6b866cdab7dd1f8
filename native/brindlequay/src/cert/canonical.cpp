/*
 * Turns keys, signatures and certificates into text and back, with libsodium doing the Ed25519
 * work. Issuing draws a fresh signing key and has the root sign a statement that names it.
 * Checking cuts the signed body out of a certificate, verifies it with the signer's own key and,
 * only if that holds, verifies the root's statement about that key. Both sides build the statement
 * with the same function, so its bytes agree. Nothing is kept between calls except whether
 * libsodium started.
 */
#include "cert/canonical.h"

#include <sodium.h>

namespace bq::cert {

namespace {

bool sodiumReady() {
    // sodium_init returns 0 on the first start, 1 when already started and -1 on failure, so 0 and
    // 1 both count as ready. The static keeps the first answer.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A missing member and a JSON null both give nullopt. typeError is set but not cleared here, so
// one flag can collect the outcome of several calls.
std::optional<std::string> optionalText(const nlohmann::ordered_json& signer, const char* name, bool& typeError) {
    const auto it = signer.find(name);
    if (it == signer.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        typeError = true;
        return std::nullopt;
    }
    return it->get<std::string>();
}

// A string comes back without its quotes, other values as JSON text: a null key becomes the word
// null, which verifyHex refuses because n is no hex digit.
std::string textOf(const nlohmann::ordered_json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

}  // namespace

std::string toHex(const unsigned char* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[data[i] >> 4];
        s[2 * i + 1] = digits[data[i] & 15];
    }
    return s;
}

bool fromHex(std::string_view text, std::vector<unsigned char>& out) {
    out.clear();
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The digits a7 give 10 * 16 + 7 = 167.
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

std::string endorsementStatement(const std::optional<std::string>& licenceId, const std::optional<std::string>& licensee,
                                 std::string_view keyHex) {
    std::string key(keyHex);
    // Lower case here lets a key written in upper case yield the same signed bytes.
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string s(kEndorsementHeader);
    s += "\nlicence_id: " + licenceId.value_or("null") + "\nlicensee: " + licensee.value_or("null") + "\npublic: " +
         key + "\n";
    return s;
}

std::string signHex(const unsigned char* secretKey, std::string_view message) {
    if (!sodiumReady()) return std::string(128, '0');
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secretKey);
    return toHex(sig, sizeof sig);
}

bool verifyHex(std::string_view keyHex, std::string_view signatureHex, std::string_view message) {
    if (!sodiumReady()) return false;
    std::vector<unsigned char> key, sig;
    if (!fromHex(keyHex, key) || !fromHex(signatureHex, sig)) return false;
    // libsodium reads a fixed 32 key bytes and 64 signature bytes through bare pointers, so other
    // lengths must stop here.
    if (key.size() != crypto_sign_PUBLICKEYBYTES || sig.size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.data()) == 0;
}

std::string attachSignature(std::string_view body, std::string_view signatureHex) {
    std::string s(body.substr(0, body.size() - 1));
    s += kSignatureMarker;
    s += signatureHex;
    s += "\"}";
    return s;
}

Check checkCertificate(std::string_view text, std::string_view rootKeyHex) {
    Check c;
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    text = text.substr(0, end);
    const size_t at = text.rfind(kSignatureMarker);
    if (at == std::string_view::npos) {
        c.error = "no signature in this certificate";
        return c;
    }
    // rfind matched the whole marker, so the subtraction cannot wrap. The signature needs 128
    // characters, two for each of its 64 bytes.
    if (text.size() - at - kSignatureMarker.size() < 128) {
        c.error = "the signature of this certificate is cut short";
        return c;
    }
    // The signed bytes are cut from the text as received, not dumped again from the parsed
    // document, since different spacing or number forms would break the signature.
    std::string message(text.substr(0, at));
    message += '}';
    const std::string_view signature = text.substr(at + kSignatureMarker.size(), 128);
    try {
        c.document = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        c.error = e.what();
        return c;
    }
    if (!c.document.is_object() || !c.document.contains("signer") || !c.document["signer"].is_object()) {
        c.error = "the certificate has no signer object";
        return c;
    }
    const auto& signer = c.document["signer"];
    bool typeError = false;
    const auto licenceId = optionalText(signer, "licence_id", typeError);
    const auto licensee = optionalText(signer, "licensee", typeError);
    if (typeError) {
        c.error = "the signer's licensee and licence_id must be texts";
        return c;
    }
    c.wellFormed = true;
    const std::string key = signer.contains("key") ? textOf(signer["key"]) : "null";
    c.signatureValid = verifyHex(key, signature, message);
    if (c.signatureValid) {
        const std::string endorsement = signer.contains("endorsement") ? textOf(signer["endorsement"]) : "null";
        c.endorsed = verifyHex(rootKeyHex, endorsement, endorsementStatement(licenceId, licensee, key));
    }
    return c;
}

KeyPair makeKeyPair() {
    KeyPair k;
    if (!sodiumReady()) return k;
    unsigned char seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    randombytes_buf(seed, sizeof seed);
    crypto_sign_seed_keypair(pk, sk, seed);
    k.publicHex = toHex(pk, sizeof pk);
    // Keeping the seed is enough: crypto_sign_seed_keypair derives the same secret key from it
    // again.
    k.seedHex = toHex(seed, sizeof seed);
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(sk, sizeof sk);
    return k;
}

std::string issueKeyFile(const KeyPair& root, const std::optional<std::string>& licenceId,
                         const std::optional<std::string>& licensee) {
    if (!sodiumReady()) return {};
    const KeyPair signer = makeKeyPair();
    std::vector<unsigned char> seed;
    // The root seed must be 64 hex digits, because the key derivation below reads 32 bytes from
    // this vector.
    fromHex(root.seedHex, seed);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed.data());
    const std::string endorsement = signHex(sk, endorsementStatement(licenceId, licensee, signer.publicHex));
    sodium_memzero(sk, sizeof sk);
    sodium_memzero(seed.data(), seed.size());
    nlohmann::ordered_json f;
    f["format"] = kKeyFileFormat;
    f["version"] = 1;
    f["licence_id"] = licenceId ? nlohmann::ordered_json(*licenceId) : nlohmann::ordered_json();
    f["licensee"] = licensee ? nlohmann::ordered_json(*licensee) : nlohmann::ordered_json();
    f["public"] = signer.publicHex;
    // This is the 32-byte seed, not libsodium's 64-byte secret key, which is derived when the file
    // is loaded.
    f["secret"] = signer.seedHex;
    f["endorsement"] = endorsement;
    f["root"] = root.publicHex;
    return f.dump(2) + "\n";
}

}  // namespace bq::cert
