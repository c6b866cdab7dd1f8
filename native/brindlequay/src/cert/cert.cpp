// Certificate runs and the bq_cert_* exports.
#include "cert/cert.h"

#include "brindlequay.h"
#include "cert/canonical.h"
#include "core.h"

#include <sodium.h>
#ifdef BQ_HAVE_OPENSSL_SHA
#include <openssl/evp.h>
#endif
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>


namespace bq::cert {

namespace {

using Json = nlohmann::ordered_json;

// The key that signs this thread's certificates, held as libsodium's 64-byte secret key. The
// destructor wipes it when the thread ends.
struct SigningKey {
    // Set last when a key is loaded; buildCertificate reads the other fields only when it is true.
    bool loaded = false;
    unsigned char secret[crypto_sign_SECRETKEYBYTES] = {};
    std::string publicHex, endorsementHex, rootHex;
    std::optional<std::string> licenceId, licensee;
    ~SigningKey() { sodium_memzero(secret, sizeof secret); }
};

struct Run {
    bool open = false;
    std::string label, started;
    Json calls = Json::array();
    std::string resultState;  // running SHA-256 input of the output digests
    std::string text;         // built by the first bq_cert_end call
};

// The key outlives runs: ending or aborting a run resets t_run alone, so one load serves later
// runs on the same thread.
thread_local SigningKey t_key;
thread_local Run t_run;

// Guards the two override variables below, which all threads share, unlike the key and the run.
std::mutex g_rootMutex;
std::string g_rootOverride;
// A separate flag, so that an empty override still replaces the built-in key.
bool g_rootOverridden = false;

std::string utcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Six ints of at most 11 characters, six separators and the NUL come to 73 bytes, so the text
    // fits whatever the fields hold.
    char buf[80];
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as 2024-01.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

Json machine() {
    Json m;
    char host[256] = {};
    // The buffer starts zeroed and its last byte is held back, so a name that fills it is still
    // terminated. A failure gives an empty host name.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    // Zeroed first, so a failing uname leaves empty texts instead of stray bytes.
    utsname u{};
    uname(&u);
    m["hostname"] = std::string(host);
    m["os"] = std::string(u.sysname) + " " + u.release;
    m["arch"] = std::string(u.machine);
    m["cpu_path"] = bq_cpu_path();
    return m;
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return toHex(h, sizeof h);
}

// SHA-256 of the recorded arrays. Where OpenSSL's libcrypto is built in, its
// SHA-256 (which uses the processor's SHA instructions) hashes the megabytes of
// a priced book several times faster than libsodium's portable code; the
// digests are the same either way.
class ArrayHash {
public:
#ifdef BQ_HAVE_OPENSSL_SHA
    ArrayHash() : ctx_(EVP_MD_CTX_new()) {
        // Throwing here means update and hex cannot run on a context that was not set up.
        if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    }
    ~ArrayHash() { EVP_MD_CTX_free(ctx_); }
    void update(const void* p, size_t n) { EVP_DigestUpdate(ctx_, p, n); }
    // Finishes the hash state, so call it once, after the last update.
    std::string hex() {
        unsigned char h[32];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_, h, &len);
        return toHex(h, sizeof h);
    }

private:
    EVP_MD_CTX* ctx_;
#else
    ArrayHash() { crypto_hash_sha256_init(&st_); }
    void update(const void* p, size_t n) { crypto_hash_sha256_update(&st_, static_cast<const unsigned char*>(p), n); }
    std::string hex() {
        unsigned char h[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&st_, h);
        return toHex(h, sizeof h);
    }

private:
    crypto_hash_sha256_state st_;
#endif
    // Copying is barred because a second owner of ctx_ would free the same context twice.
    ArrayHash(const ArrayHash&) = delete;
    ArrayHash& operator=(const ArrayHash&) = delete;
};

// Each array as its 8-byte little-endian length and its bytes, in order.
std::string digestOf(const std::vector<Bytes>& arrays) {
    ArrayHash hash;
    for (const Bytes& b : arrays) {
        unsigned char len[8];
        // A null array counts as length 0 but still adds its eight length bytes, so it keeps its
        // place in the order.
        uint64_t n = b.data ? b.size : 0;
        // Shifting gives the same bytes on any host: 300 becomes 44, 1 and six zeros. The length
        // marks where each array ends, so moving a byte from one array to the next changes the
        // digest.
        for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(n >> (8 * i));
        hash.update(len, sizeof len);
        if (n) hash.update(b.data, n);
    }
    return hash.hex();
}

// Gathers the run and the thread's key into one JSON body, then signs it. Members keep the order
// they are assigned in, because Json is the ordered kind. The run itself is left untouched; dump
// throws on text that is not UTF-8, which bq_cert_end catches.
std::string buildCertificate() {
    Json body;
    body["format"] = "brindle-quay.certificate";
    body["version"] = 1;
    body["label"] = t_run.label;
    body["engine"] = Json{{"name", "brindlequay"}, {"version", bq_version()}};
    body["machine"] = machine();
    body["started_utc"] = t_run.started;
    // This is the time the text is built, which may be a sizing call before the run is closed.
    body["finished_utc"] = utcNow();
    body["calls"] = t_run.calls;
    body["result_digest"] = sha256Hex(t_run.resultState);
    Json signer;
    if (t_key.loaded) {
        signer["key"] = t_key.publicHex;
        signer["endorsement"] = t_key.endorsementHex;
        signer["licence_id"] = t_key.licenceId ? Json(*t_key.licenceId) : Json();
        signer["licensee"] = t_key.licensee ? Json(*t_key.licensee) : Json();
        signer["root"] = t_key.rootHex;
    } else {
        // A null key keeps the signer object that checkCertificate requires, so an unsigned
        // certificate is well formed but does not verify.
        signer["key"] = nullptr;
    }
    body["signer"] = signer;
    // The same string is signed and then extended. A second dump after any change to body would no
    // longer match the signature.
    const std::string text = body.dump();
    // Without a key the signature is all zeros: never valid.
    return attachSignature(text, t_key.loaded ? signHex(t_key.secret, text) : std::string(128, '0'));
}

bool isHexOfBytes(const Json& v, size_t bytes) {
    if (!v.is_string()) return false;
    const std::string s = v.get<std::string>();
    std::vector<unsigned char> out;
    // The length is compared first because fromHex ignores an odd last character: 65 digits would
    // otherwise pass for 32 bytes.
    return s.size() == 2 * bytes && fromHex(s, out) && out.size() == bytes;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Writes text NUL-terminated into out when it fits; never beyond capacity.
bool writeText(const std::string& text, char* out, int64_t capacity) {
    if (!out || capacity <= 0) return false;
    // The extra 1 is the NUL: a text of 10 characters needs a capacity of 11.
    if (static_cast<int64_t>(text.size()) + 1 > capacity) return false;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

}  // namespace

bool recording() { return t_run.open; }

void recordCall(std::string_view function, int64_t n, const std::vector<Bytes>& inputs,
                const std::vector<Bytes>& outputs) {
    if (!t_run.open) return;
    const std::string out = digestOf(outputs);
    Json call;
    // The size before the push, so numbering starts at 0.
    call["seq"] = t_run.calls.size();
    call["function"] = std::string(function);
    call["n"] = n;
    call["inputs_sha256"] = digestOf(inputs);
    call["outputs_sha256"] = out;
    t_run.calls.push_back(std::move(call));
    // Each call adds 64 hex characters, so three calls leave 192. The order of calls therefore
    // affects result_digest.
    t_run.resultState += out;
    // Drops a text built by an earlier sizing call, so the next bq_cert_end includes this call. A
    // length returned before is then out of date.
    t_run.text.clear();
}

std::string rootKeyHex() {
    std::lock_guard lock(g_rootMutex);
    // Returns a copy made under the lock, so a later override does not disturb the caller's text.
    return g_rootOverridden ? g_rootOverride : std::string(pinnedRootKey());
}

void setRootKeyForTesting(std::string hex) {
    std::lock_guard lock(g_rootMutex);
    g_rootOverride = std::move(hex);
    g_rootOverridden = true;
}

}  // namespace bq::cert

using namespace bq::cert;

extern "C" {

// Replaces this thread's signing key from a key file's JSON text. Every check that can refuse the
// file comes before the first write to t_key, so a refused file leaves the earlier key in use.
int32_t bq_cert_load_key_from_memory(const char* key, int64_t len) {
    if (!key || len <= 0) return bq::fail(BQ_E_ARG, "The key text is empty.");
    if (sodium_init() < 0) return bq::fail(BQ_E_UNAVAILABLE, "The cryptographic library could not start.");
    Json f;
    try {
        f = Json::parse(std::string_view(key, static_cast<size_t>(len)));
    } catch (const nlohmann::json::exception&) {
        return bq::fail(BQ_E_ARG, "The key text is not a brindle-quay.certkey file.");
    }
    // is_object comes first because value throws on other JSON types. A missing member reads as
    // null and so fails the comparison.
    if (!f.is_object() || f.value("format", Json()) != kKeyFileFormat || f.value("version", Json()) != 1)
        return bq::fail(BQ_E_ARG, "The key text is not a brindle-quay.certkey file.");
    // After this the three members are known to be strings of the right length, which the get
    // calls and the 32-byte seed read below rely on.
    if (!isHexOfBytes(f.value("secret", Json()), 32) || !isHexOfBytes(f.value("public", Json()), 32) ||
        !isHexOfBytes(f.value("endorsement", Json()), 64))
        return bq::fail(BQ_E_ARG, "The key file lacks a valid secret, public key or endorsement.");
    for (const char* name : {"licence_id", "licensee", "root"}) {
        const Json v = f.value(name, Json());
        if (!v.is_null() && !v.is_string())
            return bq::fail(BQ_E_ARG, "The key file's licence_id, licensee and root must be texts.");
    }
    std::vector<unsigned char> seed;
    fromHex(f["secret"].get<std::string>(), seed);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed.data());
    sodium_memzero(seed.data(), seed.size());
    // The public key is derived again from the seed and compared in lower case, the form toHex
    // writes.
    if (toHex(pk, sizeof pk) != lower(f["public"].get<std::string>())) {
        sodium_memzero(sk, sizeof sk);
        return bq::fail(BQ_E_ARG, "The key file's public key does not match its secret.");
    }
    std::memcpy(t_key.secret, sk, sizeof sk);
    sodium_memzero(sk, sizeof sk);
    t_key.publicHex = toHex(pk, sizeof pk);
    t_key.endorsementHex = lower(f["endorsement"].get<std::string>());
    auto text = [&](const char* name) -> std::optional<std::string> {
        const Json v = f.value(name, Json());
        return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
    };
    t_key.licenceId = text("licence_id");
    t_key.licensee = text("licensee");
    t_key.rootHex = text("root").value_or("");
    t_key.loaded = true;
    return 0;
}

int32_t bq_cert_begin(const char* label) {
    if (!label) return bq::fail(BQ_E_ARG, "The label is null.");
    if (t_run.open) return bq::fail(BQ_E_STATE, "A certificate run is already open on this thread.");
    try {
        (void)Json(std::string(label)).dump();
    } catch (const nlohmann::json::exception&) {
        return bq::fail(BQ_E_ARG, "The label is not valid UTF-8.");
    }
    t_run = Run{};
    t_run.open = true;
    t_run.label = label;
    t_run.started = utcNow();
    return 0;
}

// Meant to be called twice: a null buffer with capacity 0 returns the length, then a buffer of at
// least length + 1 bytes receives the text. Only the call that copies closes the run; every error
// leaves it open.
int32_t bq_cert_end(char* buffer, int64_t capacity, int64_t* out_len) {
    if (!out_len) return bq::fail(BQ_E_ARG, "The length pointer is null.");
    if (capacity < 0 || (!buffer && capacity != 0)) return bq::fail(BQ_E_ARG, "The buffer and capacity disagree.");
    if (!t_run.open) return bq::fail(BQ_E_STATE, "No certificate run is open on this thread.");
    try {
        // The text is kept between the two calls. Building it anew could change finished_utc and
        // with it the signature.
        if (t_run.text.empty()) t_run.text = buildCertificate();
    } catch (const std::exception&) {
        return bq::fail(BQ_E_ARG, "The certificate could not be written.");
    }
    const int64_t length = static_cast<int64_t>(t_run.text.size());
    if (!buffer) {
        out_len[0] = length;
        return 0;
    }
    // A length of 900 needs a capacity of 901. The run and its text stay, so the caller can retry
    // with a larger buffer.
    if (capacity < length + 1) return bq::fail(BQ_E_BUFFER, "The buffer is too small for the certificate.");
    std::memcpy(buffer, t_run.text.data(), t_run.text.size());
    buffer[length] = '\0';
    out_len[0] = length;
    t_run = Run{};
    return 0;
}

int32_t bq_cert_abort(void) {
    // Returns 1 when no run is open, without setting an error message.
    if (!t_run.open) return 1;
    t_run = Run{};
    return 0;
}

// Writes a JSON report to out and gives the verdict as the return code. Once the arguments are
// accepted, a report is attempted for failed certificates too, and a buffer too small for it does
// not change the code.
int32_t bq_cert_verify_signature(const char* cert, int64_t len, char* out, int64_t capacity) {
    // Done before the argument checks, so a refused call leaves an empty text and not old
    // contents.
    if (out && capacity > 0) out[0] = '\0';
    if (!cert || len < 0) return bq::fail(BQ_E_ARG, "The certificate text is null.");
    if (capacity < 0 || (!out && capacity != 0)) return bq::fail(BQ_E_ARG, "The buffer and capacity disagree.");
    Check c;
    // Read once, so the check and root_checked refer to the same key even if another thread sets
    // an override meanwhile.
    const std::string root = rootKeyHex();
    try {
        c = checkCertificate(std::string_view(cert, static_cast<size_t>(len)), root);
    } catch (const std::exception&) {
        // Starts over, so no half-filled result reaches the report.
        c = Check{};
        c.error = "the certificate could not be read";
    }
    Json d;
    d["signature_valid"] = c.signatureValid;
    d["endorsed"] = c.endorsed;
    // Without a root key nothing is endorsed: the endorsement was not checked.
    d["root_checked"] = !root.empty();
    if (c.wellFormed) {
        const Json& signer = c.document["signer"];
        d["signer_key"] = signer.value("key", Json());
        d["licence_id"] = signer.value("licence_id", Json());
        d["licensee"] = signer.value("licensee", Json());
        d["label"] = c.document.value("label", Json());
        const Json calls = c.document.value("calls", Json());
        d["calls"] = calls.is_array() ? calls.size() : 0;
    } else {
        d["error"] = c.error;
    }
    std::string text;
    try {
        // Invalid UTF-8, which a parse error may quote from the input, is replaced instead of
        // making dump throw.
        text = d.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        text = "{}";
    }
    // Falls back from the full report to the three verdicts, then to an empty object. If even that
    // does not fit, out keeps the empty text set at the start.
    if (!writeText(text, out, capacity)) {
        Json small;
        small["signature_valid"] = c.signatureValid;
        small["endorsed"] = c.endorsed;
        small["root_checked"] = !root.empty();
        if (!writeText(small.dump(), out, capacity)) writeText("{}", out, capacity);
    }
    // The first failed stage decides the message. The order matters because endorsed also stays
    // false when the signature fails and the endorsement was not looked at.
    if (!c.wellFormed) return bq::fail(BQ_E_ARG, "The certificate is malformed: " + c.error + ".");
    if (!c.signatureValid) return bq::fail(BQ_E_ARG, "The certificate's signature does not verify.");
    if (!c.endorsed) return bq::fail(BQ_E_ARG, "The signing key is not endorsed by the root key.");
    return 0;
}

}  // extern "C"
