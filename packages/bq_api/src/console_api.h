#pragma once
// The client of the hosted console and compute service.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <bq_api/cognito.h>
#include <bq_api/config.h>
#include <bq_api/http.h>
#include <bq_api/models.h>
#include <bq_core/json.h>

class QNetworkAccessManager;

namespace bq_api {

using bq_core::Json;

// A failed hosted request. status: the HTTP status; 0 when the service could
// not be reached; 504 when it did not answer in time; 401 without a token or
// when the session ended. what() is the sentence for the user.
class ApiException : public std::runtime_error {
public:
    ApiException(std::int64_t status, const std::string& message) : std::runtime_error(message), status(status) {}
    std::string message() const { return what(); }
    std::int64_t status;
};

// Options of one console request, built by chaining:
//   CallOptions().withMethod("PATCH").withBody(body).withTimeout(40s)
// Deliberately not an aggregate: g++ 12 builds a braced aggregate temporary
// that has a destructor, written inside an expression holding co_await, in one
// frame slot and passes another, uninitialised one (the callee then moves
// from and destroys garbage). A class with a constructor is built in place.
class CallOptions {
public:
    CallOptions() {}
    CallOptions& withMethod(QByteArray verb) {
        method = std::move(verb);
        return *this;
    }
    CallOptions& withBody(Json value) {
        body = std::move(value);
        return *this;
    }
    CallOptions& withTimeout(std::chrono::milliseconds limit) {
        timeout = limit;
        return *this;
    }
    CallOptions& withCancel(std::shared_ptr<HttpCancel> stop) {
        cancel = std::move(stop);
        return *this;
    }

    std::optional<QByteArray> method;  // none: GET without a body, POST with one
    std::optional<Json> body;
    int attempt = 0;                   // "still activating" retries made
    std::chrono::milliseconds timeout{60000};
    std::shared_ptr<HttpCancel> cancel;  // set: its cancel() ends the call with RequestCancelled
};

// The failure of a call its HttpCancel stopped.
class RequestCancelled : public ApiException {
public:
    RequestCancelled() : ApiException(0, "The request was cancelled.") {}
};

struct JobsPage {
    std::vector<Job> jobs;  // the answer's job list
    std::int64_t retentionDays = 7;
    std::optional<std::string> sandbox;
};

struct KeysPage {
    std::vector<ApiKey> keys;
    std::string endpoint;
};

class ConsoleApi {
public:
    // manager may be null: the client then owns one.
    explicit ConsoleApi(Cognito& auth, QNetworkAccessManager* manager = nullptr);
    ~ConsoleApi();

    const BqConfig& config() const { return config_; }
    Cognito& auth() { return auth_; }

    // Called with the activation notice on a request's first retry.
    std::function<void(const QString&)> onActivating;

    // The wait between "still activating" retries (15 s).
    void setActivationWait(std::chrono::milliseconds wait) { activationWait_ = wait; }
    // Longest pause between bytes of a signed upload or download (60 s).
    void setSignedTransferInactivity(std::chrono::milliseconds limit) { signedInactivity_ = limit; }

    // One JSON request to apiBase + "/" + path (one leading "/" dropped). The
    // path is sent as given; named operations escape their identifiers.
    QCoro::Task<Json> call(QString path, CallOptions options = CallOptions());
    // call("hosted/" + route, body, 90 s).
    QCoro::Task<Json> hosted(QString route, std::optional<Json> body = std::nullopt,
                             std::shared_ptr<HttpCancel> cancel = nullptr);

    QCoro::Task<Me> me();
    QCoro::Task<Me> onboard(std::string attestation, std::string firmName);
    QCoro::Task<JobsPage> jobs();
    QCoro::Task<Job> job(QString id);
    QCoro::Task<Json> certificate(QString jobId);
    QCoro::Task<QByteArray> fetchBytes(QString signedUrl);
    QCoro::Task<Json> runSample();
    QCoro::Task<Json> sample(QString name);
    QCoro::Task<Json> samples();
    QCoro::Task<KeysPage> keys();
    QCoro::Task<Json> createKey(std::string name);
    QCoro::Task<Json> revokeKey(QString id);
    QCoro::Task<std::vector<TeamUser>> users();
    QCoro::Task<Json> invite(std::string email, std::string role);
    QCoro::Task<Json> setRole(QString sub, std::string role);
    QCoro::Task<Json> removeUser(QString sub);
    QCoro::Task<Json> createUpload(Json body);
    QCoro::Task<> putUpload(QString signedUrl, QByteArray bytes);
    QCoro::Task<std::vector<Connection>> connections();
    QCoro::Task<Json> createConnection(Json body);
    QCoro::Task<Json> runConnection(QString id, Json body);
    QCoro::Task<Json> revokeConnection(QString id);
    QCoro::Task<Health> health();
    QCoro::Task<Usage> usage();
    QCoro::Task<std::vector<AuditEvent>> audit();

    // The answer decoded as a map: an object as it is, any other JSON value
    // under "value", an undecodable body as the empty object.
    static Json answerMap(const QByteArray& utf8);
    // The "error" text, else "message", else "".
    static std::string errorSentence(const Json& answer);

private:
    // prefix + "/" + the escaped id (+ suffix); throws ApiException 400 for an
    // id that cannot be a path segment.
    static QString idPath(const char* prefix, const QString& id, const char* suffix = "");

    const BqConfig& config_;
    Cognito& auth_;
    std::unique_ptr<QNetworkAccessManager> ownManager_;
    QNetworkAccessManager* http_;
    std::chrono::milliseconds activationWait_{15000};
    std::chrono::milliseconds signedInactivity_{60000};
};

}  // namespace bq_api
