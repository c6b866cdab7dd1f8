/*
 * Reads a server-sent event stream over HTTP and reports its events, its end or its failure
 * through callbacks. openSse starts the request and wires the reply's signals to readBody and
 * finish; readBody hands the arriving bytes to the reader, which cuts them into lines, gathers the
 * fields and gives finished events back through a sink. Every ending goes through close(), and the
 * other steps test closed_ because a callback may close the connection while bytes are still being
 * read.
 */
#include <bq_desk/sse.h>

#include <cstring>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <bq_core/utf8.h>

namespace bq::gd {

namespace {

// The size test comes first, so memcmp never reads past the end of a line shorter than the prefix.
bool startsWith(const char* begin, std::size_t size, const char* prefix, std::size_t n) {
    return size >= n && std::memcmp(begin, prefix, n) == 0;
}

}  // namespace

// Scans for line ends and passes each whole line to line(). Bytes after the last line end wait in
// partial_ for the next chunk. Once stopped_ is set, later chunks are refused.
bool SseReader::feed(const char* bytes, std::size_t size, const Sink& sink) {
    if (stopped_) return false;
    std::size_t i = 0;
    // Without this, "data: a\r" followed by "\n" would count the LF as an empty line and dispatch
    // the event too early. An empty chunk leaves the flag set.
    if (afterCr_ && size > 0) {
        afterCr_ = false;
        if (bytes[0] == '\n') i = 1;  // the LF of a CR LF split between chunks
    }
    while (i < size) {
        std::size_t j = i;
        while (j < size && bytes[j] != '\n' && bytes[j] != '\r') ++j;
        if (j == size) {
            // Checked before the append, so a line that never ends cannot grow partial_ past
            // maxLine_.
            if (partial_.size() + (size - i) > maxLine_) {
                stopped_ = true;
                error_ = QStringLiteral("stream line too long");
                return false;
            }
            partial_.append(bytes + i, size - i);
            return true;
        }
        bool ok;
        // A line that lies whole in this chunk is read in place; only one split between chunks is
        // joined in partial_ first.
        if (partial_.empty()) {
            ok = line(bytes + i, j - i, sink);
        } else {
            partial_.append(bytes + i, j - i);
            ok = line(partial_.data(), partial_.size(), sink);
            partial_.clear();
        }
        if (!ok) return false;
        if (bytes[j] == '\r') {
            if (j + 1 < size) {
                if (bytes[j + 1] == '\n') ++j;
            } else {
                // The CR has already ended its line, so the event is not held back; only a
                // following LF has to be skipped.
                afterCr_ = true;
            }
        }
        i = j + 1;
    }
    return true;
}

bool SseReader::line(const char* begin, std::size_t size, const Sink& sink) {
    if (size > maxLine_) {
        stopped_ = true;
        error_ = QStringLiteral("stream line too long");
        return false;
    }
    // Tested on a whole line, not on a chunk: a character split between two chunks is complete
    // again here, and CR or LF bytes never occur inside a multi-byte character.
    if (!bq_core::isValidUtf8(std::string_view(begin, size))) {
        stopped_ = true;
        error_ = QStringLiteral("malformed UTF-8 in the stream");
        return false;
    }
    if (size == 0) {
        // For an event with data, onEvent runs before the test for "bye", so its data is delivered
        // first. If the sink returns false, onBye does not run.
        if (!data_.empty() && sink.onEvent) {
            const QString data = QString::fromUtf8(data_.data(), static_cast<qsizetype>(data_.size()));
            if (!sink.onEvent(name_, id_, data)) {
                stopped_ = true;
                return false;
            }
        }
        // Read before name_ is reset on the next line.
        const bool bye = name_ == QLatin1String("bye");
        name_ = QStringLiteral("message");
        data_.clear();
        if (bye) {
            stopped_ = true;
            if (sink.onBye) sink.onBye();
            return false;
        }
        return true;
    }
    if (startsWith(begin, size, "event: ", 7)) {
        name_ = QString::fromUtf8(begin + 7, static_cast<qsizetype>(size - 7));
    } else if (startsWith(begin, size, "id: ", 4)) {
        id_ = QString::fromUtf8(begin + 4, static_cast<qsizetype>(size - 4));
    } else if (startsWith(begin, size, "data: ", 6)) {
        // The joining LF counts towards maxEvent_: "data: ab" and "data: cd" give "ab\ncd", 5
        // bytes.
        if (!data_.empty()) data_.push_back('\n');
        data_.append(begin + 6, size - 6);
        if (data_.size() > maxEvent_) {
            stopped_ = true;
            error_ = QStringLiteral("stream event too large");
            return false;
        }
    }
    return true;
}

SseConnection::SseConnection(QObject* parent) : QObject(parent) {}

SseConnection::~SseConnection() { close(); }

// Setting closed_ first makes a second call do nothing. The reply is disconnected before it is
// released, so its later signals cannot reach this object, and deleteLater lets close() be called
// from inside one of those signals.
void SseConnection::close() {
    if (closed_) return;
    closed_ = true;
    if (silence_) silence_->stop();
    if (reply_) {
        QNetworkReply* r = reply_;
        reply_ = nullptr;
        r->disconnect(this);
        // Aborted when it goes (from inside its own signals an abort now
        // would report its failure twice).
        r->deleteLater();
    }
    if (client_) {
        client_->deleteLater();
        client_ = nullptr;
    }
}

// The timer is made once; a later call restarts it with the new limit. With a limit of 45000 ms
// the error reads "stream silent for 45 s".
void SseConnection::watchSilence(std::chrono::milliseconds limit) {
    if (closed_) return;
    if (!silence_) {
        silence_ = new QTimer(this);
        silence_->setSingleShot(true);
        connect(silence_, &QTimer::timeout, this, [this] {
            fail(QStringLiteral("stream silent for %1 s").arg(double(silence_->interval()) / 1000.0));
        });
    }
    silence_->start(int(limit.count()));
}

// Closes before reporting, so the callback sees a closed handle and at most one error is ever
// reported.
void SseConnection::fail(const QString& error) {
    if (closed_) return;
    close();
    if (onError_) onError_(error);
}

void SseConnection::readBody() {
    if (closed_ || !reply_) return;
    // The status is checked once, before any byte reaches the reader, so the body of an error
    // answer is never parsed as events.
    if (!statusChecked_) {
        const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200) {
            fail(QStringLiteral("stream refused (%1)").arg(status));
            return;
        }
        statusChecked_ = true;
    }
    const QByteArray bytes = reply_->readAll();
    // start() without an argument keeps the interval and counts again from zero.
    if (silence_ && !bytes.isEmpty()) silence_->start();
    SseReader::Sink sink;
    sink.onEvent = [this](const QString& name, const QString& id, const QString& data) {
        if (onEvent_) onEvent_(name, id, data);
        // onEvent_ may have called close(); returning false then stops the reader before the
        // remaining lines of the chunk.
        return !closed_;
    };
    sink.onBye = [this] {
        close();
        if (onBye_) onBye_();
    };
    // feed() also returns false after "bye" or a close from a callback; failed() is true only when
    // the reader itself set an error.
    if (!reader_.feed(bytes, sink) && reader_.failed()) fail(reader_.error());
}

void SseConnection::finish() {
    if (closed_ || !reply_) return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Comes before the network error test because Qt also reports answers such as 404 as errors;
    // this way the message carries the status. Without a status, as when the connection fails, the
    // code goes on to the network error.
    if (!statusChecked_ && status.isValid() && status.toInt() != 200) {
        fail(QStringLiteral("stream refused (%1)").arg(status.toInt()));
        return;
    }
    if (reply_->error() != QNetworkReply::NoError) {
        // Bytes that came before the failure still count.
        if (reply_->bytesAvailable() > 0) readBody();
        // readBody may have met "bye" or failed by itself; the connection is closed then and
        // nothing more is reported.
        if (!closed_) fail(reply_ ? reply_->errorString() : QStringLiteral("stream failed"));
        return;
    }
    readBody();
    // An end of the body without "bye" counts as a failure, even when the network reports no
    // error.
    if (!closed_) fail(QStringLiteral("stream ended"));
}

SseConnection* openSse(const QUrl& url, std::function<void()> onBye, std::function<void(const QString&)> onError,
                       std::function<void(const QString&, const QString&, const QString&)> onEvent,
                       QObject* parent) {
    // The callbacks are stored before the request starts, so they are in place when the first
    // signal arrives.
    auto* c = new SseConnection(parent);
    c->onBye_ = std::move(onBye);
    c->onError_ = std::move(onError);
    c->onEvent_ = std::move(onEvent);
    c->client_ = new QNetworkAccessManager(c);
    QNetworkRequest request(url);
    request.setRawHeader("accept", "text/event-stream");
    // The URL carries a ticket: it is not sent on to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Zero turns the transfer timeout off, since a stream may rightly stay quiet for long;
    // watchSilence sets a limit where one is wanted.
    request.setTransferTimeout(0);
    QNetworkReply* reply = c->client_->get(request);
    c->reply_ = reply;
    QObject::connect(reply, &QNetworkReply::readyRead, c, &SseConnection::readBody);
    QObject::connect(reply, &QNetworkReply::finished, c, &SseConnection::finish);
    return c;
}

}  // namespace bq::gd
