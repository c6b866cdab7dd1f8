/*
 * Sends the requests of the hosted service and turns the answers into typed values or an
 * ApiException. JSON operations go through call, which gets a token, sends, checks the outcome and
 * decodes the body; the named operations build a path and a CallOptions and read the map that
 * comes back. Signed uploads and downloads bypass call and carry no token. All of them share one
 * network manager and one Cognito session, and a caller who passes these in must keep them alive
 * as long as the client. While a key is activating, call repeats itself, and a 401 answer clears
 * the shared session.
 */
#include "console_api.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <QFuture>
#include <QPromise>

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <QCoroFuture>
#include <QCoroTimer>

#include <bq_api/http.h>
#include <bq_core/json_text.h>

namespace bq_api {

namespace {

// The largest answer of a route of the API, and of a signed download.
constexpr qint64 kAnswerMaxBytes = qint64(64) << 20;
constexpr qint64 kDownloadMaxBytes = qint64(512) << 20;
// The longest a signed transfer may take in all (its pauses have their own limit).
constexpr int kTransferTotalMs = 15 * 60 * 1000;

const char* const kActivating = "Activating your firm's API key. This takes up to two minutes after sign-up.";

// A string comes back without JSON quotes, so it can stand in a sentence or an address as it is;
// other values are written as JSON text.
std::string textForm(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return bq_core::jsonTextCapped(v);
}

// An empty body is blank too, since all_of holds for an empty range. call relies on this to accept
// a 2xx answer without a body.
bool isBlank(const QByteArray& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Bad JSON gives a discarded value, not an exception; mapOf and call both test for it.
Json decodeText(const QByteArray& utf8) {
    return bq_core::tryDecodeJson(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

// Answers above this size are decoded off the calling thread.
constexpr qsizetype kDecodeOnThreadBytes = qsizetype(1) << 20;

// Takes the text by value: a coroutine that suspends must not depend on a reference to something
// its caller may already have dropped.
QCoro::Task<Json> decodeOnThread(QByteArray utf8) {
    QPromise<Json> promise;
    // The future has to be taken before the promise moves into the thread, because the moved-from
    // promise can no longer give one.
    QFuture<Json> future = promise.future();
    // The thread owns its copy of the text (shared, not copied) and the
    // promise; nothing of the caller is touched there.
    std::thread([p = std::move(promise), utf8]() mutable {
        // The order matters: a result is added between start and finish, and finish is what lets
        // the waiting coroutine go on.
        p.start();
        p.addResult(decodeText(utf8));
        p.finish();
    }).detach();
    co_return co_await future;
}

// The decoded answer as the map the routes read: not JSON gives the empty
// map, a JSON value that is not an object sits under "value".
Json mapOf(Json j) {
    if (j.is_discarded()) return Json::object();
    if (j.is_object()) return j;
    Json m = Json::object();
    // A bare list such as [1,2] becomes {"value":[1,2]}, which is where requireList looks for it.
    m["value"] = std::move(j);
    return m;
}

// A list answer ({"name": [...]} or a bare list); anything else fails, so
// that an answer without its list never shows as an empty one.
const Json& requireList(const Json& answer, const char* name, const char* what) {
    // The named list wins over "value". The returned reference points into answer, so answer must
    // outlive it; jobs and keys also compare its address with their own lookup to learn which of
    // the two was found.
    const Json* list = bq_core::findMember(answer, name);
    if (list && list->is_array()) return *list;
    const Json* bare = bq_core::findMember(answer, "value");
    if (bare && bare->is_array()) return *bare;
    throw ApiException(502, std::string("The Brindle Quay API answered without the list of ") + what + ". Try again.");
}

}  // namespace

// auth is kept by reference. A manager passed in stays the caller's; only one made here is held by
// ownManager_ and deleted with the client, while http_ is the pointer used in both cases.
ConsoleApi::ConsoleApi(Cognito& auth, QNetworkAccessManager* manager) : config_(auth.config()), auth_(auth) {
    if (!manager) {
        ownManager_ = std::make_unique<QNetworkAccessManager>();
        manager = ownManager_.get();
    }
    http_ = manager;
    if (!config_.supportEmail.empty()) setBqSupportContact(QString::fromStdString(config_.supportEmail));
}

// Defined here because deleting ownManager_ needs the complete QNetworkAccessManager, which the
// header itself only declares.
ConsoleApi::~ConsoleApi() = default;

Json ConsoleApi::answerMap(const QByteArray& utf8) { return mapOf(decodeText(utf8)); }

// A null "error" is skipped: {"error":null,"message":"Forbidden"} gives "Forbidden". An empty
// "error" text is not null, so it ends the search and gives "", and call then falls back to its
// own sentence.
std::string ConsoleApi::errorSentence(const Json& answer) {
    for (const char* key : {"error", "message"}) {
        const Json* v = bq_core::findMember(answer, key);
        if (v && !v->is_null()) return textForm(*v);
    }
    return {};
}

// For example, "connections", "c1" and "/run" give "connections/c1/run". A bad identifier throws
// before anything is sent.
QString ConsoleApi::idPath(const char* prefix, const QString& id, const char* suffix) {
    const auto seg = pathSegment(id);
    if (!seg) throw ApiException(400, "That identifier cannot be used in a request.");
    return QString::fromLatin1(prefix) + QLatin1Char('/') + QString::fromLatin1(*seg) + QString::fromLatin1(suffix);
}

// The steps run in a fixed order: token, request, transport checks, decoding, activation retry,
// 401, other error statuses. Each check assumes the earlier ones passed, so the status is read
// only once the exchange is known to be complete.
QCoro::Task<Json> ConsoleApi::call(QString path, CallOptions options) {
    std::optional<std::string> token;
    std::optional<ApiException> refreshFailure;
    try {
        // Asked for on every attempt, so a retry after a long activation wait does not reuse the
        // token of the first try.
        token = co_await auth_.idToken();
    } catch (const IdentityUnreachable& e) {
        // Thrown after the handler: throwing inside a handler of a coroutine
        // is miscompiled by g++ 12.
        refreshFailure.emplace(e.timedOut ? 504 : 0, e.message());
    }
    if (refreshFailure) throw *refreshFailure;
    // Here nothing was sent and the session is left as it is, unlike a 401 from the service
    // further down.
    if (!token) throw ApiException(401, "Sign in again.");

    // An explicit method beats the body: removeUser sends PATCH with a body, revokeKey sends
    // DELETE without one, and createKey gets POST just by having a body.
    QByteArray verb("GET");
    if (options.body) verb = "POST";
    if (options.method) verb = *options.method;
    if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    QNetworkRequest request{QUrl(QString::fromStdString(config_.apiBase) + QLatin1Char('/') + path, QUrl::StrictMode)};
    request.setRawHeader("authorization", QByteArray::fromStdString(*token));
    // Qt does not follow a redirect by itself under this policy, so the token header is not
    // carried to the address a redirect names.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::optional<QByteArray> payload;
    if (options.body) {
        try {
            payload = QByteArray::fromStdString(bq_core::writeJson(*options.body));
        } catch (const std::exception&) {
            throw ApiException(400, "The request holds a number that cannot be sent.");
        }
        request.setRawHeader("content-type", "application/json");
    }
    // One timeout fills all three time limits: 60000 ms by default, 90000 ms for hosted.
    const int limit = static_cast<int>(options.timeout.count());
    const HttpLimits limits{.deadlineMs = limit, .inactivityMs = limit, .totalMs = limit, .maxBytes = kAnswerMaxBytes};
    // The wait for the token may have taken a while; a cancel made meanwhile stops the call before
    // the request goes out.
    if (options.cancel && options.cancel->cancelled()) throw RequestCancelled();
    const HttpResult r = co_await sendHttp(*http_, request, verb, payload, limits, options.cancel);
    // Tested first so that a stop by the caller is reported as RequestCancelled even if the result
    // carries a failure as well. The size and cut-short tests likewise come before the general
    // transport failure, to keep their more exact sentences.
    if (r.cancelled) throw RequestCancelled();
    if (r.failure == HttpResult::Failure::TimedOut)
        throw ApiException(504, "The Brindle Quay API did not answer in time. Try again.");
    if (r.tooLarge)
        throw ApiException(502, "The Brindle Quay API sent an answer larger than " +
                                    std::to_string(kAnswerMaxBytes / (1024 * 1024)) + " MB. It was not read.");
    if (r.cutShort) throw ApiException(502, "The answer of the Brindle Quay API was cut short. Try again.");
    if (r.failure == HttpResult::Failure::Transport)
        throw ApiException(0, "Could not reach the Brindle Quay API (" + r.errorText.toStdString() + ").");

    const QByteArray text = utf8Body(r.body, r.contentType);
    // A large answer (a scan of a hundred thousand quotes) is decoded on a
    // thread of its own: the window goes on drawing its busy state.
    Json parsed;
    // A body of exactly 1,048,576 bytes is still decoded here; one byte more goes to the thread.
    if (text.size() > kDecodeOnThreadBytes) parsed = co_await decodeOnThread(text);
    else parsed = decodeText(text);
    // A proxy's page or a cut body under a 2xx status is no answer: an empty
    // map would read as an empty success.
    if (r.status >= 200 && r.status < 300 && parsed.is_discarded() && !isBlank(text))
        throw ApiException(502, "The Brindle Quay API sent an answer that is not JSON. Try again.");
    // An error page that is not JSON becomes the empty map, so its sentence is empty and a status
    // 500 ends as "Request failed (500)."
    const Json answer = mapOf(std::move(parsed));
    const std::string sentence = errorSentence(answer);
    // Both the status and the phrase must match, so an ordinary 403 fails at once. Attempts 0 to 7
    // may retry: with the 15 s default that is eight waits, 120 s in all, and at most nine
    // requests. The ninth answer falls through to the error checks below.
    if ((r.status == 403 || r.status == 503) && sentence.find("still activating") != std::string::npos &&
        options.attempt < 8) {
        // Only the first attempt reports, so the notice appears once per call and not once per
        // retry.
        if (options.attempt == 0 && onActivating) onActivating(QString::fromLatin1(kActivating));
        co_await QCoro::sleepFor(activationWait_);
        // The sleep does not watch the cancel handle, so a cancel made during it takes effect
        // here, before another token and request.
        if (options.cancel && options.cancel->cancelled()) throw RequestCancelled();
        // The options are copied with the body and the cancel handle, and each retry gets the full
        // timeout again.
        CallOptions next = options;
        next.attempt += 1;
        Json again = co_await call(path, std::move(next));
        co_return again;
    }
    // The session is cleared before the throw, so the caller that catches the error already finds
    // it ended.
    if (r.status == 401) {
        co_await auth_.clear();
        throw ApiException(401, "Your session ended. Sign in again.");
    }
    if (r.status >= 400)
        throw ApiException(r.status, sentence.empty() ? "Request failed (" + std::to_string(r.status) + ")." : sentence);
    co_return answer;
}

// The leading slash goes first so that "/x" becomes "hosted/x" and not "hosted//x". Only a 404
// gets a new sentence; other failures pass through unchanged.
QCoro::Task<Json> ConsoleApi::hosted(QString route, std::optional<Json> body, std::shared_ptr<HttpCancel> cancel) {
    if (route.startsWith(QLatin1Char('/'))) route.remove(0, 1);
    CallOptions options;
    options.body = std::move(body);
    options.cancel = std::move(cancel);
    options.timeout = std::chrono::milliseconds(90000);
    std::optional<Json> answer;
    std::optional<ApiException> missing;
    std::exception_ptr failure;
    try {
        answer = co_await call(QString::fromLatin1("hosted/") + route, std::move(options));
    } catch (const ApiException& e) {
        // A route the engine lacks is named, not a bare "Not found".
        if (e.status == 404) missing.emplace(404, "The hosted engine has no route " + route.toStdString() + " (404).");
        else failure = std::current_exception();
    }
    // Thrown after the handler (g++ 12, see call).
    if (missing) throw *missing;
    // Rethrowing the stored pointer keeps the exact type: RequestCancelled is also an ApiException
    // and is caught above, and callers can still tell it apart.
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*answer);
}

QCoro::Task<Me> ConsoleApi::me() {
    Json answer = co_await call(QString::fromLatin1("me"));
    co_return Me(std::move(answer));
}

// Both parameters are plain strings, so swapped arguments compile: the attestation comes first,
// the firm name second.
QCoro::Task<Me> ConsoleApi::onboard(std::string attestation, std::string firmName) {
    Json body = Json::object();
    body["firm_name"] = firmName;
    body["attestation"] = attestation;
    body["accept"] = true;
    CallOptions options;
    options.body = std::move(body);
    Json answer = co_await call(QString::fromLatin1("onboarding"), std::move(options));
    co_return Me(std::move(answer));
}

QCoro::Task<JobsPage> ConsoleApi::jobs() {
    const Json a = co_await call(QString::fromLatin1("jobs"));
    JobsPage page;
    const Json* list = bq_core::findMember(a, "jobs");
    const Json& found = requireList(a, "jobs", "jobs");
    // The addresses differ when requireList took the bare list under "value". It is then wrapped
    // under "jobs", so Job::list gets the same shape in both cases.
    if (&found != list) {
        Json wrapped = Json::object();
        wrapped["jobs"] = found;
        page.jobs = Job::list(wrapped);
    } else {
        page.jobs = Job::list(a);
    }
    const Json* days = bq_core::findMember(a, "retention_days");
    if (days && days->is_number()) {
        // A fraction is cut, so 30.9 gives 30. The bounds come before the cast because converting
        // a double that int64 cannot hold is undefined; a value outside them leaves the default of
        // 7.
        const double d = std::trunc(days->get<double>());
        if (std::isfinite(d) && std::fabs(d) < 1e15) page.retentionDays = static_cast<std::int64_t>(d);
    }
    const Json* sandbox = bq_core::findMember(a, "sandbox");
    if (sandbox && sandbox->is_string()) page.sandbox = sandbox->get<std::string>();
    co_return page;
}

QCoro::Task<Job> ConsoleApi::job(QString id) {
    const QString path = idPath("jobs", id);
    Json answer = co_await call(path);
    co_return Job(std::move(answer));
}

QCoro::Task<Json> ConsoleApi::certificate(QString jobId) { co_return co_await call(idPath("jobs", jobId, "/certificate")); }

// Sends no token, since the signed URL itself grants the access. The transfer ends after 60 s
// without data by default, or after 900,000 ms in all, and the bytes come back undecoded.
QCoro::Task<QByteArray> ConsoleApi::fetchBytes(QString signedUrl) {
    QNetworkRequest request{QUrl(signedUrl)};
    const HttpLimits limits{.inactivityMs = static_cast<int>(signedInactivity_.count()),
                            .totalMs = kTransferTotalMs,
                            .maxBytes = kDownloadMaxBytes};
    const HttpResult r = co_await sendHttp(*http_, request, "GET", std::nullopt, limits);
    // The signed URL is a secret: failures name the error, never the address.
    if (r.failure == HttpResult::Failure::TimedOut) throw ApiException(504, "The download stalled. Try again.");
    if (r.cutShort) throw ApiException(0, "The download was cut short. Try again.");
    if (r.tooLarge)
        throw ApiException(0, "The download is larger than " + std::to_string(kDownloadMaxBytes >> 20) +
                                  " MB; it was not read.");
    if (r.failure == HttpResult::Failure::Transport)
        throw ApiException(0, "The download failed (" + r.errorCode.toStdString() + ").");
    // Anything from 300 up fails, so the body of a redirect or an error page is never handed back
    // as the file.
    if (r.status >= 300) throw ApiException(r.status, "Download failed (" + std::to_string(r.status) + ").");
    co_return r.body;
}

// Like fetchBytes it sends no token, but it sets only the pause limit; the other limits keep the
// defaults of HttpLimits. Returning without an exception is the only sign of success.
QCoro::Task<> ConsoleApi::putUpload(QString signedUrl, QByteArray bytes) {
    QNetworkRequest request{QUrl(signedUrl)};
    request.setRawHeader("content-type", "application/octet-stream");
    const HttpResult r = co_await sendHttp(*http_, request, "PUT", bytes,
                                           HttpLimits{.inactivityMs = static_cast<int>(signedInactivity_.count())});
    if (r.failure == HttpResult::Failure::TimedOut) throw ApiException(504, "The upload stalled. Try again.");
    if (r.failure == HttpResult::Failure::Transport)
        throw ApiException(0, "The upload failed (" + r.errorCode.toStdString() + ").");
    if (r.status >= 300) throw ApiException(r.status, "The upload failed (" + std::to_string(r.status) + ").");
}

QCoro::Task<Json> ConsoleApi::runSample() {
    Json body = Json::object();
    body["name"] = "canonical_book_10k.csv";
    body["output"] = "csv";
    body["surfaces"] = true;
    CallOptions options;
    options.body = std::move(body);
    co_return co_await call(QString::fromLatin1("samples/run"), std::move(options));
}

QCoro::Task<Json> ConsoleApi::sample(QString name) { co_return co_await call(idPath("sample", name)); }
QCoro::Task<Json> ConsoleApi::samples() { co_return co_await call(QString::fromLatin1("samples")); }

QCoro::Task<KeysPage> ConsoleApi::keys() {
    const Json a = co_await call(QString::fromLatin1("keys"));
    KeysPage page;
    const Json* list = bq_core::findMember(a, "keys");
    const Json& found = requireList(a, "keys", "keys");
    // Same address test as in jobs: a bare list is wrapped under "keys" before ApiKey::list reads
    // it.
    if (&found != list) {
        Json wrapped = Json::object();
        wrapped["keys"] = found;
        page.keys = ApiKey::list(wrapped);
    } else {
        page.keys = ApiKey::list(a);
    }
    const Json* endpoint = bq_core::findMember(a, "endpoint");
    // A missing or null "endpoint" falls back to the configured address; an empty text from the
    // service is kept as sent.
    page.endpoint = endpoint && !endpoint->is_null() ? textForm(*endpoint) : config_.keysEndpoint;
    co_return page;
}

QCoro::Task<Json> ConsoleApi::createKey(std::string name) {
    Json body = Json::object();
    body["name"] = name;
    CallOptions options;
    options.body = std::move(body);
    Json created = co_await call(QString::fromLatin1("keys"), std::move(options));
    // mapOf puts a bare JSON string under "value" as well, so such an answer also passes this
    // check. By the time it fails, the service may already have made the key, which is why the
    // sentence asks to revoke it.
    const Json* value = bq_core::findMember(created, "value");
    // The secret is shown once: an answer without it must not pass for a key.
    if (!value || !value->is_string() || value->get<std::string>().empty())
        throw ApiException(502, "The Brindle Quay API did not send the new key. Revoke it from the list and create another.");
    co_return created;
}

QCoro::Task<Json> ConsoleApi::revokeKey(QString id) {
    CallOptions options;
    options.method = QByteArray("DELETE");
    co_return co_await call(idPath("keys", id), std::move(options));
}

QCoro::Task<std::vector<TeamUser>> ConsoleApi::users() {
    const Json a = co_await call(QString::fromLatin1("users"));
    co_return TeamUser::list(a);
}

QCoro::Task<Json> ConsoleApi::invite(std::string email, std::string role) {
    Json body = Json::object();
    body["email"] = email;
    body["role"] = role;
    CallOptions options;
    options.body = std::move(body);
    co_return co_await call(QString::fromLatin1("users"), std::move(options));
}

// Shares path and verb with removeUser; the body alone tells the two apart. The method must be
// set, because a body without one would go out as POST.
QCoro::Task<Json> ConsoleApi::setRole(QString sub, std::string role) {
    Json body = Json::object();
    body["role"] = role;
    CallOptions options;
    options.method = QByteArray("PATCH");
    options.body = std::move(body);
    co_return co_await call(idPath("users", sub), std::move(options));
}

QCoro::Task<Json> ConsoleApi::removeUser(QString sub) {
    Json body = Json::object();
    body["remove"] = true;
    CallOptions options;
    options.method = QByteArray("PATCH");
    options.body = std::move(body);
    co_return co_await call(idPath("users", sub), std::move(options));
}

QCoro::Task<Json> ConsoleApi::createUpload(Json body) {
    CallOptions options;
    options.body = std::move(body);
    co_return co_await call(QString::fromLatin1("uploads"), std::move(options));
}

QCoro::Task<std::vector<Connection>> ConsoleApi::connections() {
    const Json a = co_await call(QString::fromLatin1("connections"));
    const Json* list = bq_core::findMember(a, "connections");
    std::vector<Connection> out;
    // Connection::list is given the list itself, whereas Job::list and ApiKey::list take the map
    // around it.
    if (list) out = Connection::list(*list);
    co_return out;
}

// Same path as connections: the body turns the GET into a POST, and with it the listing into a
// creation.
QCoro::Task<Json> ConsoleApi::createConnection(Json body) {
    CallOptions options;
    options.body = std::move(body);
    co_return co_await call(QString::fromLatin1("connections"), std::move(options));
}

// The body is set even when it is an empty object, so the request is a POST in every case.
QCoro::Task<Json> ConsoleApi::runConnection(QString id, Json body) {
    CallOptions options;
    options.body = std::move(body);
    co_return co_await call(idPath("connections", id, "/run"), std::move(options));
}

QCoro::Task<Json> ConsoleApi::revokeConnection(QString id) {
    CallOptions options;
    options.method = QByteArray("DELETE");
    co_return co_await call(idPath("connections", id), std::move(options));
}

// Goes through call like the others, so it needs a signed-in session: without a token it fails
// with 401 and tells nothing about the service.
QCoro::Task<Health> ConsoleApi::health() {
    Json answer = co_await call(QString::fromLatin1("health"));
    co_return Health(std::move(answer));
}

QCoro::Task<Usage> ConsoleApi::usage() {
    Json answer = co_await call(QString::fromLatin1("usage"));
    co_return Usage(std::move(answer));
}

// Gets a map whatever the service sent, because call has already put a bare list under "value".
QCoro::Task<std::vector<AuditEvent>> ConsoleApi::audit() {
    const Json a = co_await call(QString::fromLatin1("audit"));
    co_return AuditEvent::list(a);
}

}  // namespace bq_api
