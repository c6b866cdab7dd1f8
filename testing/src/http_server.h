#pragma once
// A small HTTP/1.1 server for tests, on 127.0.0.1 with an ephemeral port. It
// runs on the event loop of the thread that made it (the test thread): await
// what it does with bq::testing::waitFor or the wait helpers below.
//
// Scripted routes answer requests; the newest matching route wins, so a test
// can override an earlier route. Unknown routes get 404 (setFallback changes
// that). Every request that parsed is recorded, in arrival order, when it
// arrives; its route's handler runs when its answer is due (after the answers
// to requests pipelined before it), and a delay starts after the handler.
//
// Qt's network client resends a request (once, in Qt 6.4) when the connection
// closes before any answer arrives, so a dropConnection() route sees it twice.
//
// Plain HTTP unless setTls() is called before listen(): then HTTPS through
// QSslServer with the given identity (see test_tls.h for certificates).
#include "http_message.h"
#include "http_request_parser.h"
#include "sse_stream.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QSslConfiguration;
class QTcpServer;
class QTcpSocket;

namespace bq::testing {

class HttpConnection;

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;
using HttpMatcher = std::function<bool(const HttpRequest&)>;

struct HttpRoute {
    QByteArray method{};    // empty or "*": any method; "GET" also answers HEAD (without the body)
    QString path{};         // compared with the decoded path
    bool prefix = false;  // path is a prefix ("" with prefix: every path)
    HttpMatcher matches{};  // further condition, when set
    HttpHandler handler{};  // makes the answer
    int times = -1;       // answers before the route retires; -1: no limit
};

class HttpServer : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(QObject* parent = nullptr);
    explicit HttpServer(HttpLimits limits, QObject* parent = nullptr);
    ~HttpServer() override;

    // Listens on 127.0.0.1 with the port given, or one the system picks (0).
    // False on failure (errorString() says why).
    bool listen(quint16 port = 0);
    // Serves HTTPS with this configuration (its certificate and key); call
    // before listen().
    void setTls(const QSslConfiguration& configuration);
    bool tls() const { return tls_; }
    bool isListening() const;
    // Stops listening and drops every connection (open streams end).
    void close();
    quint16 port() const;
    QString errorString() const;
    // "http://127.0.0.1:<port>" (https with TLS) + pathAndQuery (which starts with '/').
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;

    // Routes. Each returns an id for removeRoute.
    int addRoute(HttpRoute route);
    int route(const QByteArray& method, const QString& path, const HttpResponse& response);
    int route(const QByteArray& method, const QString& path, HttpHandler handler);
    int routePrefix(const QByteArray& method, const QString& prefix, const HttpResponse& response);
    int routePrefix(const QByteArray& method, const QString& prefix, HttpHandler handler);
    int routeIf(HttpMatcher matches, HttpHandler handler);
    // Answers the first `times` matching requests with response, then retires.
    int routeTimes(const QByteArray& method, const QString& path, int times, const HttpResponse& response);
    // A server-sent-events route: 200 "text/event-stream"; each request opens an SseStream.
    int routeEventStream(const QByteArray& method, const QString& path, bool chunked = false);
    bool removeRoute(int id);
    void clearRoutes();
    // The answer when no route matches; 404 "Not found" until set.
    void setFallback(HttpHandler handler);
    // The answer the routes would give (used by the connections; handy in stand-ins).
    HttpResponse answer(const HttpRequest& request);

    // The record of requests received, in arrival order.
    const QList<HttpRequest>& requests() const { return requests_; }
    qsizetype requestCount() const { return requests_.size(); }
    // The request at index (0-based), or an empty request when there is none.
    HttpRequest request(qsizetype index) const;
    HttpRequest lastRequest() const;
    QList<HttpRequest> requestsTo(const QString& path) const;
    // Runs the event loop until at least count requests are recorded; false on time-out.
    bool waitForRequests(qsizetype count, int timeoutMs = 5000) const;
    void clearRequests();

    // Connections accepted so far, and those still open.
    int connectionCount() const { return connectionsAccepted_; }
    int openConnectionCount() const { return openConnections_; }

    // Event streams opened so far (open or closed), in order; owned by the server.
    const QList<SseStream*>& streams() const { return streams_; }
    // Runs the event loop until stream number index (0-based) is open; nullptr on time-out.
    SseStream* waitForStream(qsizetype index = 0, int timeoutMs = 5000) const;

    const HttpLimits& limits() const { return limits_; }

signals:
    void requestReceived(const bq::testing::HttpRequest& request);
    void streamOpened(bq::testing::SseStream* stream);

private:
    friend class HttpConnection;
    void acceptConnections();
    void record(HttpRequest& request);
    SseStream* openStream(QTcpSocket* socket, const HttpRequest& request, bool chunked);

    struct RouteEntry {
        int id;
        HttpRoute route;
    };

    HttpLimits limits_;
    QTcpServer* server_ = nullptr;
    bool tls_ = false;
    QElapsedTimer clock_;
    QList<RouteEntry> routes_;
    int nextRouteId_ = 1;
    HttpHandler fallback_;
    QList<HttpRequest> requests_;
    QList<SseStream*> streams_;
    int connectionsAccepted_ = 0;
    int openConnections_ = 0;
    QList<QPointer<HttpConnection>> connections_;
};

}  // namespace bq::testing
