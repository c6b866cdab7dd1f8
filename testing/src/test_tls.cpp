/*
 * Generates three P-256 key and certificate pairs in memory with libcrypto and hands them to Qt by
 * writing each one as PEM and parsing the text again. The authority is built first, because the
 * leaf takes its issuer name and signature from it; the third certificate signs itself. One set is
 * shared by the whole process, and the two configuration builders turn parts of it into the server
 * and client ends of a handshake.
 */
#include "test_tls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace bq::testing {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Turns a libcrypto failure into an exception naming the call. Thrown while the shared set is
// being built, it leaves the static uninitialised, so the next request for the certificates starts
// over.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// The context carries both certificates because values such as "hash" and "keyid:always" are
// computed from their keys; the subject's public key must therefore be set before this is called.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "X509V3_EXT_conf_nid");
    // X509_add_ext stores a copy, so the extension is still ours to free; -1 appends it.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuerKey (issuer none: self-signed).
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey,
                        bool authority) {
    CertPtr cert(X509_new(), &X509_free);
    check(cert != nullptr, "X509_new");
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity starts an hour in the past, which tolerates a slightly slow clock, and ends 30 ×
    // 86400 = 2,592,000 seconds from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Brindle Quay tests"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    // A self-signed certificate is its own signer, so its subject name must be complete before it
    // is copied as the issuer name.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (authority) {
        // A path length of 0 lets the authority sign end certificates but no further authorities.
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    // Reads the issuer's subject key identifier, which exists because line by line the issuer went
    // through the same steps earlier.
    if (issuer) addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    // Signing comes last, since the signature covers every field and extension set above.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

QByteArray bioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The pointer refers to the BIO's own buffer; the copy made here outlives the BIO.
    return QByteArray(data, int(n));
}

QSslCertificate toQt(X509* cert) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
    return QSslCertificate(bioText(bio.get()), QSsl::Pem);
}

QSslKey toQt(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return QSslKey(bioText(bio.get()), QSsl::Ec, QSsl::Pem);
}

TestCertificates make() {
    KeyPtr caKey = newKey();
    CertPtr ca = makeCertificate(caKey.get(), "Brindle Quay test authority", 1, nullptr, nullptr, true);
    KeyPtr leafKey = newKey();
    CertPtr leaf = makeCertificate(leafKey.get(), "localhost", 2, ca.get(), caKey.get(), false);
    KeyPtr soloKey = newKey();
    CertPtr solo = makeCertificate(soloKey.get(), "localhost", 3, nullptr, nullptr, false);
    return {.authority = toQt(ca.get()),
            .leaf = {toQt(leaf.get()), toQt(leafKey.get())},
            .selfSigned = {toQt(solo.get()), toQt(soloKey.get())}};
}

}  // namespace

const TestCertificates& testCertificates() {
    static const TestCertificates certificates = make();
    return certificates;
}

QSslConfiguration serverTls(const TlsIdentity& identity) {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificate(identity.certificate);
    c.setPrivateKey(identity.key);
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    return c;
}

QSslConfiguration clientTrusting(const QList<QSslCertificate>& authorities) {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    // Replaces the default authority list instead of adding to it, so certificates from public
    // authorities are refused too.
    c.setCaCertificates(authorities);
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return c;
}

}  // namespace bq::testing
