#include "http.h"

#include <memory>

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>

#include <QCoroNetworkReply>

namespace bq_api {

namespace {

// Connection-level errors (1..99) and proxy errors (101..199) mean no whole
// answer arrived; the content, protocol and server errors stand for HTTP
// statuses (400 is ProtocolInvalidOperationError) when a status arrived.
bool isTransportError(QNetworkReply::NetworkError e) {
    const int v = static_cast<int>(e);
    return v > 0 && v < 200;
}

}  // namespace

QCoro::Task<HttpResult> sendHttp(QNetworkAccessManager& manager, QNetworkRequest request, QByteArray method,
                                 std::optional<QByteArray> body, HttpLimits limits) {
    if (limits.inactivityMs > 0) request.setTransferTimeout(limits.inactivityMs);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        body ? manager.sendCustomRequest(request, method, *body) : manager.sendCustomRequest(request, method),
        [](QNetworkReply* r) { r->deleteLater(); });
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    if (limits.deadlineMs > 0) {
        QNetworkReply* raw = reply.get();
        QObject::connect(&deadline, &QTimer::timeout, raw, [raw, &timedOut] {
            timedOut = true;
            raw->abort();
        });
        QObject::connect(raw, &QNetworkReply::metaDataChanged, &deadline, [raw, &deadline] {
            if (raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) deadline.stop();
        });
        deadline.start(limits.deadlineMs);
    }
    bool connectTimedOut = false;
    QTimer connectLimit;
    connectLimit.setSingleShot(true);
    if (limits.connectMs > 0) {
        QNetworkReply* raw = reply.get();
        QObject::connect(&connectLimit, &QTimer::timeout, raw, [raw, &connectTimedOut] {
            connectTimedOut = true;
            raw->abort();
        });
        QObject::connect(raw, &QNetworkReply::requestSent, &connectLimit, &QTimer::stop);
        QObject::connect(raw, &QNetworkReply::metaDataChanged, &connectLimit, &QTimer::stop);
        connectLimit.start(limits.connectMs);
    }
    if (!reply->isFinished()) co_await reply.get();
    deadline.stop();
    connectLimit.stop();

    HttpResult out;
    const QNetworkReply::NetworkError error = reply->error();
    if (timedOut || connectTimedOut) {
        out.failure = HttpResult::Failure::TimedOut;
        out.connectTimedOut = connectTimedOut && !timedOut;
        co_return out;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportError(error) || !status.isValid()) {
        out.failure = (error == QNetworkReply::OperationCanceledError && limits.inactivityMs > 0) ||
                                  error == QNetworkReply::TimeoutError
                          ? HttpResult::Failure::TimedOut
                          : HttpResult::Failure::Transport;
        out.errorText = reply->errorString();
        out.errorCode = QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
        co_return out;
    }
    out.status = status.toInt();
    out.body = reply->readAll();
    out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    co_return out;
}

QByteArray utf8Body(const QByteArray& body, const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mime = parts.value(0).trimmed().toLower();
    QByteArray charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray p = parts[i].trimmed();
        if (p.toLower().startsWith("charset=")) {
            charset = p.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    const QByteArray lower = charset.toLower();
    if (lower == "utf-8" || lower == "utf8" || (charset.isEmpty() && mime == "application/json")) return body;
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) return QString(decoder.decode(body)).toUtf8();
    }
    return QString::fromLatin1(body).toUtf8();
}

std::optional<QByteArray> pathSegment(const QString& id) {
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id == QLatin1String(".") || id == QLatin1String(".."))
        return std::nullopt;
    return QUrl::toPercentEncoding(id);
}

}  // namespace bq_api
