/*
 * Serves scripted HTTP answers on the event loop. acceptConnections() wraps a socket in an
 * HttpConnection, which feeds what it reads to its parser, has the server record the requests and
 * queues them. pump() takes one entry at a time, asks HttpServer::answer() for the response and
 * passes it to startAnswer(), at once or after a delay; finishAnswer() then closes the connection
 * or pumps the next entry. An event stream ends this cycle, as the socket is handed to an
 * SseStream. The server keeps the routes, the request record and the list of streams that the
 * connections share.
 */
#include "http_server.h"

#include "wait.h"

#include <QHostAddress>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace bq::testing {

namespace {

// "hello" with chunkBytes 2 becomes chunks of 2, 2 and 1 bytes; with chunkBytes 0 it is one chunk
// of 5. An empty body yields no data chunk, because a chunk of size 0 would end the body.
QByteArray encodeChunks(const QByteArray& body, qsizetype chunkBytes, bool terminate) {
    QByteArray out;
    const qsizetype step = chunkBytes > 0 ? chunkBytes : qMax<qsizetype>(body.size(), 1);
    for (qsizetype at = 0; at < body.size(); at += step) {
        const qsizetype n = qMin(step, body.size() - at);
        out += QByteArray::number(n, 16) + "\r\n";
        out += body.sliced(at, n);
        out += "\r\n";
    }
    if (terminate) out += "0\r\n\r\n";
    return out;
}

bool methodMatches(const QByteArray& routeMethod, const QByteArray& method) {
    return routeMethod.isEmpty() || routeMethod == "*" || routeMethod == method ||
           (routeMethod == "GET" && method == "HEAD");
}

}  // namespace

// One accepted connection: parses requests as bytes arrive and answers them
// one at a time, in order (pipelined requests wait for the answers before them).
class HttpConnection : public QObject {
public:
    HttpConnection(HttpServer* server, QTcpSocket* socket, int id)
        : QObject(server), server_(server), socket_(socket), id_(id), parser_(server->limits()) {
        // As a child of this object the socket is deleted with it, after onDisconnected() has
        // asked for deleteLater().
        socket_->setParent(this);
        // Small writes go out without being held back to be merged, which matters for dripped
        // pieces and events.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        delayTimer_.setSingleShot(true);
        connect(&delayTimer_, &QTimer::timeout, this, &HttpConnection::startAnswer);
        connect(&dripTimer_, &QTimer::timeout, this, &HttpConnection::writeNextPiece);
        connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
        connect(socket_, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    }

    // abort() can run onDisconnected() through the signal. The direct call covers a socket that
    // was already unconnected, and gone_ turns the second run into a no-op.
    void drop() {
        if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
        onDisconnected();
    }

private:
    // Holds either a request (errorStatus 0) or a parser error. Queuing the error keeps its answer
    // behind those of the good requests that came before it.
    struct Pending {
        HttpRequest request;
        int errorStatus = 0;
        QByteArray errorText;
    };

    void onReadyRead() {
        // The socket is drained even when the bytes are then ignored, so they do not pile up in
        // its read buffer.
        const QByteArray bytes = socket_->readAll();
        if (closing_ || stream_ || parserFailed_) return;  // nothing more is read on this connection
        parser_.feed(bytes);
        for (;;) {
            HttpRequest request;
            const auto result = parser_.next(request);
            if (result == HttpRequestParser::Result::NeedMore) break;
            if (result == HttpRequestParser::Result::Error) {
                parserFailed_ = true;
                queue_.append({{}, parser_.errorStatus(), parser_.errorText()});
                break;
            }
            // The id is set before record(), which stores a copy. record() also stamps the
            // request, so the queued one carries the same sequence and times.
            request.connectionId = id_;
            server_->record(request);
            queue_.append({std::move(request), 0, {}});
        }
        pump();
    }

    // Starts at most one answer. busy_ stays set until finishAnswer(), so a call from
    // onReadyRead() during a delay or a drip returns at once and the order of answers holds.
    void pump() {
        if (busy_ || closing_ || stream_ || queue_.isEmpty()) return;
        Pending next = queue_.takeFirst();
        // Set before answer() runs, because a handler that runs the event loop can bring
        // onReadyRead() back into pump().
        busy_ = true;
        if (next.errorStatus != 0) {
            // Without this reset, a HEAD request answered earlier would make startAnswer() drop
            // the error's body.
            currentRequest_ = {};
            current_ = HttpResponse::text(next.errorStatus, next.errorText + "\n");
            current_.closeAfter = true;
        } else {
            currentRequest_ = std::move(next.request);
            current_ = server_->answer(currentRequest_);
            if (currentRequest_.wantsClose()) current_.closeAfter = true;
        }
        if (current_.delayMs > 0)
            delayTimer_.start(current_.delayMs);
        else
            startAnswer();
    }

    void startAnswer() {
        // The peer may have gone while delayTimer_ was running.
        if (closing_ || socket_->state() != QAbstractSocket::ConnectedState) return;
        if (current_.closeWithoutAnswer) {
            closeNow();
            return;
        }
        const bool stream = current_.eventStream;
        // An unchunked stream has neither a length nor a last chunk, so only the close can mark
        // its end.
        const bool close = current_.closeAfter || current_.closeAfterBodyBytes >= 0 || (stream && !current_.chunked);
        HttpHeaders headers = current_.headers;
        QByteArray wireBody;
        if (current_.chunked) {
            // Headers the route set itself are kept here and below, so a test can send a length or
            // coding that does not fit the body.
            if (!headers.contains("Transfer-Encoding")) headers.set("Transfer-Encoding", "chunked");
            // A stream leaves out the final chunk, as more events are to follow.
            wireBody = encodeChunks(current_.body, current_.chunkBytes, !stream);
        } else {
            if (!stream && !headers.contains("Content-Length"))
                headers.set("Content-Length", QByteArray::number(current_.body.size()));
            wireBody = current_.body;
        }
        if (close && !headers.contains("Connection")) headers.set("Connection", "close");
        // Cleared only after Content-Length was worked out, so a HEAD answer still states the
        // length of the body it omits.
        if (currentRequest_.method == "HEAD") wireBody.clear();

        QByteArray head = "HTTP/1.1 " + QByteArray::number(current_.status) + ' ' +
                          (current_.reason.isEmpty() ? reasonPhrase(current_.status) : current_.reason) + "\r\n";
        for (const auto& [name, value] : headers.items()) head += name + ": " + value + "\r\n";
        head += "\r\n";

        // busy_ stays set from here on, so no queued request is answered after the stream's head.
        // The flush lets the client see the head before the first event.
        if (stream) {
            socket_->write(head + wireBody);
            socket_->flush();
            stream_ = server_->openStream(socket_, currentRequest_, current_.chunked);
            return;  // the connection now belongs to the stream until it ends
        }
        // Cut after the headers were built: a body of 100 bytes with a limit of 10 announces 100,
        // sends 10 and closes. When chunked, the limit counts the chunk framing as well.
        if (current_.closeAfterBodyBytes >= 0) wireBody.truncate(current_.closeAfterBodyBytes);
        // Kept in a member because a dripped answer reaches finishAnswer() only in a later timer
        // call.
        closeWhenDone_ = close;
        socket_->write(head);
        if (current_.dripBytes > 0 && !wireBody.isEmpty()) {
            socket_->flush();
            drip_ = wireBody;
            dripAt_ = 0;
            dripTimer_.start(qMax(current_.dripIntervalMs, 0));
            return;
        }
        socket_->write(wireBody);
        finishAnswer();
    }

    // Sends 5 bytes with dripBytes 2 as pieces of 2, 2 and 1. The flush pushes each piece out
    // before the next is written, and the last one finishes the answer.
    void writeNextPiece() {
        if (closing_ || socket_->state() != QAbstractSocket::ConnectedState) {
            dripTimer_.stop();
            return;
        }
        const qsizetype n = qMin(current_.dripBytes, drip_.size() - dripAt_);
        socket_->write(drip_.constData() + dripAt_, n);
        socket_->flush();
        dripAt_ += n;
        if (dripAt_ >= drip_.size()) {
            dripTimer_.stop();
            drip_.clear();
            finishAnswer();
        }
    }

    void finishAnswer() {
        // Must be cleared before pump(), which does nothing while it is set.
        busy_ = false;
        if (closeWhenDone_) {
            closeNow();
            return;
        }
        socket_->flush();
        pump();
    }

    // Requests still queued get no answer, though they remain in the server's record. closing_
    // comes first because the disconnect may call onDisconnected() straight away.
    void closeNow() {
        closing_ = true;
        queue_.clear();
        socket_->disconnectFromHost();  // sends what is still buffered, then FIN
    }

    // gone_ lets this run once per connection, so the open count drops by exactly one.
    // deleteLater() is needed because the call can come from one of the socket's own signals, with
    // this object still in use up the stack.
    void onDisconnected() {
        if (gone_) return;
        gone_ = true;
        closing_ = true;
        delayTimer_.stop();
        dripTimer_.stop();
        queue_.clear();
        --server_->openConnections_;
        if (stream_) stream_->markClosed();
        deleteLater();
    }

    HttpServer* server_;
    QTcpSocket* socket_;
    int id_;
    HttpRequestParser parser_;
    QList<Pending> queue_;
    // Set from taking a queue entry until its answer is written; a stream leaves it set.
    bool busy_ = false;
    bool closing_ = false;
    bool parserFailed_ = false;
    bool gone_ = false;
    bool closeWhenDone_ = false;
    // Becomes null by itself if the stream is deleted first, as the server owns it.
    QPointer<SseStream> stream_;
    QTimer delayTimer_;
    QTimer dripTimer_;
    // The request and response being answered are members because the delay and drip timers return
    // to them later.
    HttpRequest currentRequest_;
    HttpResponse current_;
    QByteArray drip_;
    qsizetype dripAt_ = 0;
};

HttpServer::HttpServer(QObject* parent) : HttpServer(HttpLimits{}, parent) {}

HttpServer::HttpServer(HttpLimits limits, QObject* parent)
    : QObject(parent), limits_(limits), server_(new QTcpServer(this)) {
    // receivedMs of the recorded requests counts from this moment, not from listen().
    clock_.start();
    connect(server_, &QTcpServer::newConnection, this, &HttpServer::acceptConnections);
}

// Child connections would otherwise outlive this class's members, since QObject's destructor
// deletes children last, while onDisconnected() still needs openConnections_.
HttpServer::~HttpServer() { close(); }

bool HttpServer::listen(quint16 port) {
    // A second call keeps the current port and ignores the argument.
    if (server_->isListening()) return true;
    return server_->listen(QHostAddress::LocalHost, port);
}

void HttpServer::setTls(const QSslConfiguration& configuration) {
    if (server_->isListening()) return;
    // Deleting the plain server also removes its newConnection link, so the replacement has to be
    // connected again below.
    delete server_;
    auto* ssl = new QSslServer(this);
    ssl->setSslConfiguration(configuration);
    server_ = ssl;
    tls_ = true;
    // A TLS connection becomes pending once its handshake has finished.
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &HttpServer::acceptConnections);
}

bool HttpServer::isListening() const { return server_->isListening(); }

void HttpServer::close() {
    server_->close();
    // The list is taken out first, so that a nested close() set off by a signal finds it empty and
    // this loop is not disturbed.
    const auto connections = std::exchange(connections_, {});
    for (const QPointer<HttpConnection>& connection : connections)
        if (connection) connection->drop();
    // Streams of the connections just dropped were already marked in onDisconnected(), so
    // markClosed() has to bear repeated calls.
    for (SseStream* stream : streams_) stream->markClosed();
}

quint16 HttpServer::port() const { return server_->serverPort(); }

QString HttpServer::errorString() const { return server_->errorString(); }

QUrl HttpServer::url(const QString& pathAndQuery) const {
    // pathAndQuery is filled in last, so an escape such as %20 in it is not taken for a place
    // marker.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(port())
                    .arg(pathAndQuery));
}

void HttpServer::acceptConnections() {
    // One signal may stand for several waiting connections, hence the loop. Ids are the running
    // count and start at 1; entries of deleted connections are cleared out on the way.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        ++connectionsAccepted_;
        ++openConnections_;
        connections_.removeIf([](const QPointer<HttpConnection>& c) { return c.isNull(); });
        connections_.append(new HttpConnection(this, socket, connectionsAccepted_));
    }
}

int HttpServer::addRoute(HttpRoute route) {
    // Ids are not reused, so the id of a retired route cannot remove a newer one.
    const int id = nextRouteId_++;
    routes_.append({id, std::move(route)});
    return id;
}

int HttpServer::route(const QByteArray& method, const QString& path, const HttpResponse& response) {
    // The lambda keeps its own copy of response, because the route outlives the caller's
    // reference.
    return addRoute({.method = method, .path = path, .handler = [response](const HttpRequest&) { return response; }});
}

int HttpServer::route(const QByteArray& method, const QString& path, HttpHandler handler) {
    return addRoute({.method = method, .path = path, .handler = std::move(handler)});
}

int HttpServer::routePrefix(const QByteArray& method, const QString& prefix, const HttpResponse& response) {
    return addRoute({.method = method,
                     .path = prefix,
                     .prefix = true,
                     .handler = [response](const HttpRequest&) { return response; }});
}

int HttpServer::routePrefix(const QByteArray& method, const QString& prefix, HttpHandler handler) {
    return addRoute({.method = method, .path = prefix, .prefix = true, .handler = std::move(handler)});
}

int HttpServer::routeIf(HttpMatcher matches, HttpHandler handler) {
    // The empty path as a prefix fits every path and the empty method every method, so matches
    // alone decides.
    return addRoute({.prefix = true, .matches = std::move(matches), .handler = std::move(handler)});
}

int HttpServer::routeTimes(const QByteArray& method, const QString& path, int times, const HttpResponse& response) {
    return addRoute({.method = method,
                     .path = path,
                     .handler = [response](const HttpRequest&) { return response; },
                     .times = times});
}

int HttpServer::routeEventStream(const QByteArray& method, const QString& path, bool chunked) {
    HttpResponse response = HttpResponse::serverEvents();
    response.chunked = chunked;
    return route(method, path, response);
}

bool HttpServer::removeRoute(int id) {
    return routes_.removeIf([id](const RouteEntry& entry) { return entry.id == id; }) > 0;
}

void HttpServer::clearRoutes() { routes_.clear(); }

void HttpServer::setFallback(HttpHandler handler) { fallback_ = std::move(handler); }

// Calling this has an effect: it uses up one of the answers of a route with limited times. The
// search runs from the end, where addRoute() puts the newest route.
HttpResponse HttpServer::answer(const HttpRequest& request) {
    for (qsizetype i = routes_.size() - 1; i >= 0; --i) {
        HttpRoute& route = routes_[i].route;
        if (!methodMatches(route.method, request.method)) continue;
        // The prefix is compared as plain text, so "/api" also takes "/apix".
        if (route.prefix ? !request.path.startsWith(route.path) : request.path != route.path) continue;
        if (route.matches && !route.matches(request)) continue;
        // Copied before the call: the handler may add or remove routes.
        const HttpHandler handler = route.handler;
        // With times 2 the first answer leaves 1 and the second reaches 0 and removes the route,
        // while -1 is left alone. After removeAt() the route reference is no longer valid, so only
        // the copied handler is used.
        if (route.times > 0 && --route.times == 0) routes_.removeAt(i);
        return handler ? handler(request) : HttpResponse::empty(200);
    }
    return fallback_ ? fallback_(request) : HttpResponse::notFound();
}

HttpRequest HttpServer::request(qsizetype index) const {
    return index >= 0 && index < requests_.size() ? requests_[index] : HttpRequest{};
}

HttpRequest HttpServer::lastRequest() const { return requests_.isEmpty() ? HttpRequest{} : requests_.last(); }

QList<HttpRequest> HttpServer::requestsTo(const QString& path) const {
    QList<HttpRequest> out;
    for (const HttpRequest& r : requests_)
        if (r.path == path) out.append(r);
    return out;
}

bool HttpServer::waitForRequests(qsizetype count, int timeoutMs) const {
    return waitFor([&] { return requests_.size() >= count; }, timeoutMs);
}

void HttpServer::clearRequests() { requests_.clear(); }

SseStream* HttpServer::waitForStream(qsizetype index, int timeoutMs) const {
    if (index < 0) return nullptr;
    if (!waitFor([&] { return streams_.size() > index; }, timeoutMs)) return nullptr;
    return streams_[index];
}

void HttpServer::record(HttpRequest& request) {
    // The sequence is the index in requests_, so it starts at 0 again after clearRequests().
    request.sequence = int(requests_.size());
    request.receivedAt = QDateTime::currentDateTimeUtc();
    request.receivedMs = clock_.elapsed();
    requests_.append(request);
    emit requestReceived(requests_.last());
}

SseStream* HttpServer::openStream(QTcpSocket* socket, const HttpRequest& request, bool chunked) {
    auto* stream = new SseStream(socket, request, chunked, this);
    // Listed before the signal, so a slot already finds the stream in streams(). It stays there
    // after it closes, which keeps the indexes used by waitForStream() steady.
    streams_.append(stream);
    emit streamOpened(stream);
    return stream;
}

}  // namespace bq::testing
