#pragma once
// Certificates for TLS stand-ins, made when a test process first asks for
// them (OpenSSL's libcrypto, P-256 keys); nothing of them is kept on disk or
// in the repository. A throwaway authority signs a leaf for "localhost" and
// 127.0.0.1; a bare self-signed certificate (its own issuer, no authority)
// serves the gateways a client must pin.
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

namespace bq::testing {

struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

struct TestCertificates {
    QSslCertificate authority;  // the throwaway authority (trust it in the client)
    TlsIdentity leaf;           // signed by the authority: localhost, 127.0.0.1
    TlsIdentity selfSigned;     // its own issuer: localhost, 127.0.0.1
};

// Made once per process.
const TestCertificates& testCertificates();

// A server configuration presenting the identity.
QSslConfiguration serverTls(const TlsIdentity& identity);
// A client configuration that trusts only the given authorities (peer
// verification stays on).
QSslConfiguration clientTrusting(const QList<QSslCertificate>& authorities);

}  // namespace bq::testing
