#pragma once
// A stand-in of the hosted console and compute service on a loopback
// HttpServer: JSON answers under "/live/api/...", a required identity token,
// "still activating" answers, delays and the request record of the server.
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "http_server.h"

namespace bq::testing {

class HostedStandIn {
public:
    using Json = nlohmann::ordered_json;

    // Installs its routes on server (which must outlive the stand-in).
    explicit HostedStandIn(HttpServer& server, QString basePath = QStringLiteral("/live/api"));

    // "http://127.0.0.1:<port>/live/api", the client's apiBase.
    std::string apiBase() const;
    // The full server path of a path below the base ("me" -> "/live/api/me").
    QString fullPath(const QString& path) const;

    // Answers method + path (below the base; decoded form) with status and a
    // JSON body. Newer answers win.
    int answer(const QByteArray& method, const QString& path, int status, const Json& body);
    // Answers with raw bytes and content type.
    int answerRaw(const QByteArray& method, const QString& path, const HttpResponse& response);
    // Answers method + path with 200 and what `compute` makes of the
    // request's JSON body (an empty object when the body is no object), as
    // the service computes from what it is sent; an answer with an "error"
    // member goes out with 400. One answerer per route: a
    // route that already has one keeps it, and its id is returned.
    int compute(const QByteArray& method, const QString& path, std::function<Json(const Json& body)> compute);
    // The next `count` requests to path answer `status` with
    // {"error": "Firm API key still activating"}.
    int stillActivating(const QByteArray& method, const QString& path, int count, int status = 503);

    // When set, requests whose "authorization" is not this token get 401.
    std::string requiredToken;

    // Requests received below the base path, in order.
    QList<HttpRequest> requestsTo(const QString& path) const { return server_.requestsTo(fullPath(path)); }

private:
    HttpServer& server_;
    QString base_;
    std::map<std::pair<QByteArray, QString>, int> computed_;
};

}  // namespace bq::testing
