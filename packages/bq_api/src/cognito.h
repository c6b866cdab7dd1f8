#pragma once
// The identity client: the Amazon Cognito user-pool JSON API, and the
// signed-in session it keeps.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <QByteArray>

#include <QCoroTask>

#include <bq_api/config.h>
#include <bq_core/json.h>

class QNetworkAccessManager;

namespace bq_api {

using bq_core::Json;

struct Session {
    std::string idToken;
    std::string accessToken;
    std::string email;
    std::optional<std::string> refreshToken;
    std::int64_t expires = 0;  // milliseconds since the epoch

    // {"id", "access", "refresh" (or null), "exp" (integer ms), "email"}.
    Json toJson() const;
    // A session, or none for anything malformed; never throws.
    static std::optional<Session> fromJson(const Json& value);
    // The identity token's payload; the empty object when it does not decode.
    Json claims() const;
    bool operator==(const Session&) const = default;
};

struct SignInStep {
    std::optional<std::string> challenge;
    std::optional<std::string> session;
    std::optional<std::string> secret;
    Json parameters = Json::object();
    std::string email;

    bool finished() const { return !challenge.has_value(); }
    bool enrolling() const { return challenge == "MFA_SETUP" && !session.has_value(); }
    std::string username() const;
    SignInStep withSecret(std::string secret, std::string session) const;
    SignInStep _withSecretKeepSession(std::string secret) const;
    static SignInStep done(std::string email);
};

// A sign-in failure; what() is the sentence for the user.
class AuthException : public std::runtime_error {
public:
    explicit AuthException(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// The identity service could not be reached or did not answer in time (or,
// for a refresh, failed on its side). A refresh that fails so keeps the session.
class IdentityUnreachable : public AuthException {
public:
    IdentityUnreachable(const std::string& message, bool timedOut) : AuthException(message), timedOut(timedOut) {}
    bool timedOut;
};

// Where the session's JSON text is kept.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    virtual QCoro::Task<std::optional<std::string>> read() = 0;
    // nullopt deletes the stored value.
    virtual QCoro::Task<> write(std::optional<std::string> text) = 0;
};

class MemoryTokenStore : public TokenStore {
public:
    QCoro::Task<std::optional<std::string>> read() override;
    QCoro::Task<> write(std::optional<std::string> text) override;
    std::optional<std::string> value;
    int writes = 0;
};

class Cognito {
public:
    // manager may be null: the client then owns one.
    Cognito(const BqConfig& config, TokenStore& store, QNetworkAccessManager* manager = nullptr);
    ~Cognito();

    const BqConfig& config() const { return config_; }
    const std::optional<Session>& session() const { return session_; }
    std::function<void(const std::optional<Session>&)> onChange;

    // Limit of every identity request (30 s).
    void setRequestTimeoutMs(int ms) { timeoutMs_ = ms; }

    QCoro::Task<SignInStep> signIn(std::string email, std::string password);
    QCoro::Task<SignInStep> answerTotp(SignInStep step, std::string code);
    QCoro::Task<SignInStep> newPassword(SignInStep step, std::string password);
    QCoro::Task<SignInStep> beginTotpSetup(SignInStep step);
    QCoro::Task<SignInStep> finishTotpSetup(SignInStep step, std::string code);
    QCoro::Task<bool> needsTotpEnrollment();
    QCoro::Task<Json> getUser();
    QCoro::Task<Json> signUp(std::string email, std::string password);
    QCoro::Task<Json> resendCode(std::string email);
    QCoro::Task<Json> confirmSignUp(std::string email, std::string code);
    QCoro::Task<Json> forgot(std::string email);
    QCoro::Task<Json> confirmForgot(std::string email, std::string code, std::string password);
    QCoro::Task<Json> listPasskeys();
    QCoro::Task<> deletePasskey(std::string credentialId);
    QCoro::Task<> signOut();

    QCoro::Task<SignInStep> signInAs(std::string email, std::string password);
    QCoro::Task<SignInStep> signInGuest(std::optional<std::string> password = std::nullopt);

    // The identity token, refreshed first within 120 s of expiry; none when
    // signed out or the service rejected the refresh token (which ends the
    // session). Throws IdentityUnreachable when the refresh could not be made.
    QCoro::Task<std::optional<std::string>> idToken();
    QCoro::Task<std::optional<std::string>> accessToken();
    QCoro::Task<bool> restore();
    QCoro::Task<> clear();

    // The error sentence of a failed identity answer (exposed for tests).
    static std::string errorSentence(const Json& answer);

private:
    QCoro::Task<Json> _call(std::string target, Json body);
    QCoro::Task<SignInStep> _step(Json answer, std::string email);
    QCoro::Task<> _save(Json result, std::string email);
    QCoro::Task<SignInStep> _seat(std::string email, std::string password, std::string seed);
    QCoro::Task<std::string> requireAccessToken();

    const BqConfig& config_;
    TokenStore& store_;
    std::unique_ptr<QNetworkAccessManager> ownManager_;
    QNetworkAccessManager* http_;
    std::optional<Session> session_;
    int timeoutMs_ = 30000;
};

// Status and answer of a failed identity request, carried inside _call.
class IdentityServiceError : public AuthException {
public:
    IdentityServiceError(const std::string& message, int status) : AuthException(message), status(status) {}
    int status;
};

}  // namespace bq_api
