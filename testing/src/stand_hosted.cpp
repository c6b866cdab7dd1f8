/*
 * Registers fixed, computed and temporary JSON answers on an HttpServer owned elsewhere, placing
 * their paths under one base path. A request that no route takes gets the 404 fallback. Fixed and
 * computed answers compare the token as each request comes in, so a test can set or change
 * requiredToken after adding them; the temporary "still activating" answers skip that check.
 */
#include "stand_hosted.h"

namespace bq::testing {

HostedStandIn::HostedStandIn(HttpServer& server, QString basePath) : server_(server), base_(std::move(basePath)) {
    server_.setFallback([](const HttpRequest&) {
        return HttpResponse::json(404, R"({"error":"Not found"})");
    });
    // Token check before everything else: a route that matches any request
    // with a wrong token. Routes added later win, so it is re-checked there.
}

std::string HostedStandIn::apiBase() const { return server_.url(base_).toString().toStdString(); }

QString HostedStandIn::fullPath(const QString& path) const {
    return path.startsWith(QLatin1Char('/')) ? base_ + path : base_ + QLatin1Char('/') + path;
}

int HostedStandIn::answerRaw(const QByteArray& method, const QString& path, const HttpResponse& response) {
    return server_.route(method, fullPath(path), [this, response](const HttpRequest& r) {
        if (!requiredToken.empty() && r.header("authorization").toStdString() != requiredToken)
            return HttpResponse::json(401, R"({"message":"Unauthorized"})");
        return response;
    });
}

int HostedStandIn::answer(const QByteArray& method, const QString& path, int status, const Json& body) {
    return answerRaw(method, path, HttpResponse::json(status, QByteArray::fromStdString(body.dump())));
}

int HostedStandIn::compute(const QByteArray& method, const QString& path, std::function<Json(const Json& body)> compute) {
    const auto key = std::make_pair(method, fullPath(path));
    // The first compute function for a method and path stays; a later one is dropped unused and
    // the caller gets the earlier route's id.
    if (auto it = computed_.find(key); it != computed_.end()) return it->second;
    const int id = server_.route(method, key.second, [this, compute = std::move(compute)](const HttpRequest& r) {
        if (!requiredToken.empty() && r.header("authorization").toStdString() != requiredToken)
            return HttpResponse::json(401, R"({"message":"Unauthorized"})");
        // With exceptions off, a failed parse gives a discarded value, which is no object, so an
        // empty or broken body reaches compute as {}.
        Json body = Json::parse(r.body.toStdString(), nullptr, false);
        if (!body.is_object()) body = Json::object();
        // An answer that carries "error" is the service refusing the request.
        const Json answer = compute(body);
        const bool refused = answer.is_object() && answer.contains("error");
        return HttpResponse::json(refused ? 400 : 200, QByteArray::fromStdString(answer.dump()));
    });
    computed_[key] = id;
    return id;
}

int HostedStandIn::stillActivating(const QByteArray& method, const QString& path, int count, int status) {
    HttpRoute route;
    route.method = method;
    route.path = fullPath(path);
    // The route serves only count requests, so an answer registered earlier for the same path
    // takes over again once they are spent.
    route.times = count;
    route.handler = [status](const HttpRequest&) {
        return HttpResponse::json(status, R"({"error":"Firm API key still activating"})");
    };
    return server_.addRoute(std::move(route));
}

}  // namespace bq::testing
