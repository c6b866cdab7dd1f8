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

// A single-shot limit on a reply: when it fires first, `fired` is set and
// the reply aborted. Nothing is armed for a limit of 0.
void armLimit(QTimer& timer, QNetworkReply* reply, int ms, bool& fired) {
    timer.setSingleShot(true);
    if (ms <= 0) return;
    QObject::connect(&timer, &QTimer::timeout, reply, [reply, &fired] {
        fired = true;
        reply->abort();
    });
    timer.start(ms);
}

// A failure of the answer's transport: no status or body is kept.
HttpResult transportFailure(const QString& code, const QString& text) {
    HttpResult r;
    r.failure = HttpResult::Failure::Transport;
    r.errorCode = code;
    r.errorText = text;
    return r;
}

}  // namespace

void HttpCancel::cancel() {
    cancelled_ = true;
    // abort() may finish the reply at once, and its waiter may start another
    // exchange with this stop: abort from a copy.
    const std::vector<QPointer<QNetworkReply>> replies = std::move(replies_);
    replies_.clear();
    for (const QPointer<QNetworkReply>& r : replies)
        if (r && !r->isFinished()) r->abort();
}

void HttpCancel::watch(QNetworkReply* reply) {
    if (cancelled_) {
        reply->abort();
        return;
    }
    std::erase_if(replies_, [](const QPointer<QNetworkReply>& r) { return !r || r->isFinished(); });
    replies_.emplace_back(reply);
}

QCoro::Task<HttpResult> sendHttp(QNetworkAccessManager& manager, QNetworkRequest request, QByteArray method,
                                 std::optional<QByteArray> body, HttpLimits limits, std::shared_ptr<HttpCancel> cancel) {
    if (limits.inactivityMs > 0) request.setTransferTimeout(limits.inactivityMs);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        body ? manager.sendCustomRequest(request, method, *body) : manager.sendCustomRequest(request, method),
        [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* raw = reply.get();
    // The headers' deadline ends with a status; the connect limit once the
    // request is out or headers arrive; the total limit holds to the end.
    bool timedOut = false;
    QTimer deadline;
    armLimit(deadline, raw, limits.deadlineMs, timedOut);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &deadline, [raw, &deadline] {
        if (raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) deadline.stop();
    });
    bool connectTimedOut = false;
    QTimer connectLimit;
    armLimit(connectLimit, raw, limits.connectMs, connectTimedOut);
    QObject::connect(raw, &QNetworkReply::requestSent, &connectLimit, &QTimer::stop);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &connectLimit, &QTimer::stop);
    bool totalTimedOut = false;
    QTimer totalLimit;
    armLimit(totalLimit, raw, limits.totalMs, totalTimedOut);
    // The body is drained as it comes: Qt's buffer stays small, and a body
    // beyond the cap is refused before it is all held.
    HttpResult out;
    bool tooLarge = false;
    {
        const qint64 cap = limits.maxBytes;
        auto overCap = [raw, cap, &tooLarge](qint64 size) {
            if (cap <= 0 || size <= cap || tooLarge) return false;
            tooLarge = true;
            raw->abort();
            return true;
        };
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, overCap] {
            const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid()) overCap(length.toLongLong());
        });
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, overCap, &out] {
            if (overCap(out.body.size() + raw->bytesAvailable())) return;
            out.body += raw->readAll();
        });
    }
    if (cancel) cancel->watch(raw);
    if (!reply->isFinished()) co_await reply.get();
    deadline.stop();
    connectLimit.stop();
    totalLimit.stop();
    // The body readers hold references into this frame.
    QObject::disconnect(reply.get(), nullptr, reply.get(), nullptr);

    const QNetworkReply::NetworkError error = reply->error();
    if (cancel && cancel->cancelled() && error == QNetworkReply::OperationCanceledError && !timedOut && !connectTimedOut && !totalTimedOut && !tooLarge) {
        out = transportFailure(QStringLiteral("Cancelled"), QStringLiteral("The request was cancelled."));
        out.cancelled = true;
        co_return out;
    }
    if (timedOut || connectTimedOut || totalTimedOut) {
        out = HttpResult{};
        out.failure = HttpResult::Failure::TimedOut;
        out.connectTimedOut = connectTimedOut && !timedOut && !totalTimedOut;
        out.totalTimedOut = totalTimedOut && !timedOut;
        co_return out;
    }
    if (tooLarge) {
        out = transportFailure(QStringLiteral("TooLarge"), QStringLiteral("The answer is larger than %1 bytes.").arg(limits.maxBytes));
        out.tooLarge = true;
        co_return out;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && error == QNetworkReply::RemoteHostClosedError) {
        // The answer began and the connection closed before its end.
        out = transportFailure(QStringLiteral("CutShort"), QStringLiteral("The answer was cut short."));
        out.cutShort = true;
        co_return out;
    }
    if (isTransportError(error) || !status.isValid()) {
        out.body.clear();
        out.failure = (error == QNetworkReply::OperationCanceledError && limits.inactivityMs > 0) ||
                                  error == QNetworkReply::TimeoutError
                          ? HttpResult::Failure::TimedOut
                          : HttpResult::Failure::Transport;
        out.errorText = reply->errorString();
        out.errorCode = QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
        co_return out;
    }
    out.status = status.toInt();
    out.body += reply->readAll();
    out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    // Qt may end a reply whose connection closed early without an error;
    // the announced length tells (a decompressed body has its own length).
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const bool bodyExpected = method != "HEAD" && out.status != 204 && out.status != 304 && out.status >= 200;
    if (bodyExpected && length.isValid() && !reply->hasRawHeader("Content-Encoding") &&
        out.body.size() < length.toLongLong()) {
        out = transportFailure(QStringLiteral("CutShort"), QStringLiteral("The answer was cut short."));
        out.cutShort = true;
        co_return out;
    }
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
