#pragma once
// The read-only client of the Client Portal Gateway that the user runs on
// this machine: HTTPS to the loopback host, the gateway's own self-signed
// certificate accepted for that host only and pinned for the client's life.
// It checks the sign-in and reads a near-the-money chain as quotes; only GET
// requests are ever sent.
#include <bq_core/json.h>
#include <bq_data/quote.h>

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace bq::desktop {

// A failure with one message for the user; its text is the message.
class IbkrError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit IbkrError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The gateway presented a certificate other than the one trusted for its
// port: the user is asked whether to trust the new one (presented).
class IbkrCertificateChanged : public IbkrError {
public:
    IbkrCertificateChanged(const QString& message, QString presented, QString trusted)
        : IbkrError(message), presented(std::move(presented)), trusted(std::move(trusted)) {}
    QString presented;
    QString trusted;
};

// How the client reaches the gateway (tests shorten the limits).
struct IbkrSettings {
    QString host = QStringLiteral("localhost");  // "localhost" or "127.0.0.1"
    int connectMs = 5000;                        // connection and TLS handshake
    int answerMs = 15000;                        // the answer begins
    int snapshotGapMs = 800;                     // between the two snapshot requests
    std::function<QDateTime()> now = {};         // UTC; default the system clock
    // The fingerprint (ibkrFingerprint) of the certificate trusted before for
    // this port: a handshake presenting another one is refused with
    // IbkrCertificateChanged. None: the first certificate is trusted (first
    // use) and its fingerprint read back with Ibkr::fingerprint().
    std::optional<QString> trustedFingerprint = {};
};

using IbkrQuery = QList<std::pair<QString, QString>>;

// The certificate override, one decision: true when a handshake with these
// errors may go on. Only for the hosts "localhost" and "127.0.0.1", only when
// every error is a self-signed, untrusted-root or host-name error, and only
// for the certificate pinned by the first accepted handshake (pinned is set
// then); anything else is checked as usual (refused here).
bool acceptLoopbackCertificate(const QString& host, const QList<QSslError>& errors, const QSslCertificate& presented,
                               std::optional<QSslCertificate>& pinned);

// The SHA-256 of the certificate's DER form as upper-case hexadecimal pairs
// joined by ":" (the form certificate viewers show).
QString ibkrFingerprint(const QSslCertificate& certificate);

// The number reader of the gateway's fields: digits, "." and "-" kept, the
// rest dropped ("C450.5" is 450.5); kept only when finite and above 0.
std::optional<double> ibkrNumber(const bq_core::Json& value);
// The feed text from the underlying's "6509" field.
QString ibkrFeedText(const QString& availability);

class Ibkr {
public:
    explicit Ibkr(int port, IbkrSettings settings = {});
    ~Ibkr();
    Ibkr(const Ibkr&) = delete;
    Ibkr& operator=(const Ibkr&) = delete;

    int port() const;
    // "https://localhost:<port>".
    QString gatewayAddress() const;
    // "IBKR (per your market-data subscriptions)" until a chain sets it.
    QString delayText() const;
    // The fingerprint of the gateway's certificate as accepted by this
    // client (none before a handshake, or when nothing was overridden).
    std::optional<QString> fingerprint() const;

    // "IBKR gateway connected", else IbkrError.
    QCoro::Task<QString> status();
    // The option quotes of the three nearest months within days, near the money.
    QCoro::Task<std::vector<bq::data::Quote>> chain(QString symbol, int days, double rate);

    // One GET of "/v1/api" + path with the query values fully percent-encoded;
    // none for an empty body.
    QCoro::Task<std::optional<bq_core::Json>> get(QString path, IbkrQuery query);

    struct State;

private:
    std::shared_ptr<State> s_;
};

}  // namespace bq::desktop
