#pragma once
// One HTTP exchange with a deadline, shared by the service clients.
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>

#include <QCoroTask>

class QNetworkAccessManager;
class QNetworkReply;

namespace bq_api {

struct HttpLimits {
    // Total time for the status and headers to arrive (0: none). A timer
    // aborts the reply when it passes.
    int deadlineMs = 0;
    // Longest pause between bytes while the body is read (0: none).
    int inactivityMs = 0;
    // Time for the connection (TLS included) to be made and the request
    // sent (0: none). A timer aborts the reply when it passes.
    int connectMs = 0;
    // Time for the whole answer, body included (0: none): a trickling
    // answer cannot hold a caller past it. A timer aborts the reply.
    int totalMs = 0;
    // Largest body accepted (0: none). A larger answer (announced or as it
    // arrives) is aborted and reported as a transport failure "TooLarge".
    qint64 maxBytes = 0;
};

struct HttpResult {
    enum class Failure { None, TimedOut, Transport };
    Failure failure = Failure::None;
    int status = 0;            // the HTTP status when an answer arrived
    QByteArray body;
    QByteArray contentType;
    QString errorText;         // the transport error's text (Transport only)
    QString errorCode;         // the transport error's name, free of addresses
    bool connectTimedOut = false;  // TimedOut because connectMs passed
    bool totalTimedOut = false;    // TimedOut because totalMs passed while the body came
    // Transport failures of a body that did arrive in part: errorCode is
    // "TooLarge" (beyond maxBytes) or "CutShort" (fewer bytes than its
    // Content-Length announced).
    bool tooLarge = false;
    bool cutShort = false;
    // A transport failure "Cancelled": the caller's HttpCancel stopped it.
    bool cancelled = false;
    bool ok() const { return failure == Failure::None; }
};

// A caller's stop for exchanges that wait (a Cancel button): cancel() aborts
// the reply of every exchange given this stop that is still out, and any
// exchange started with it afterwards ends at once. Used on the thread of
// the exchanges.
class HttpCancel {
public:
    void cancel();
    bool cancelled() const { return cancelled_; }
    // The reply of an exchange that this stop ends (sendHttp calls it).
    void watch(QNetworkReply* reply);

private:
    bool cancelled_ = false;
    std::vector<QPointer<QNetworkReply>> replies_;
};

// Sends the request (method as given, the body when present) and awaits the
// whole answer. HTTP error statuses are answers, not failures; a connection
// that breaks, including in the middle of the body, is a transport failure,
// and so is a body shorter than its Content-Length (Qt sometimes ends such a
// reply without an error). The body is taken as it arrives, so only one copy
// of it is held.
QCoro::Task<HttpResult> sendHttp(QNetworkAccessManager& manager, QNetworkRequest request, QByteArray method,
                                 std::optional<QByteArray> body, HttpLimits limits,
                                 std::shared_ptr<HttpCancel> cancel = nullptr);

// The answer body as UTF-8, decoded by the charset of its content type: an
// "application/json" answer without a charset is UTF-8, any other answer
// without a known charset Latin-1.
QByteArray utf8Body(const QByteArray& body, const QByteArray& contentType);

// One path segment percent-encoded; nullopt for an empty segment or one that
// holds "/" or is "." or "..".
std::optional<QByteArray> pathSegment(const QString& id);

}  // namespace bq_api
