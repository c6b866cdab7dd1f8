#pragma once
// A stand-in of the identity service (the Amazon Cognito user-pool JSON API)
// on a loopback HttpServer: POST "/" with "x-amz-target", users with
// passwords, second factors and enrolment, JWT identity tokens, refresh
// tokens, and scripted errors.
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "http_server.h"

namespace bq::testing {

class IdentityStandIn {
public:
    using Json = nlohmann::ordered_json;

    struct User {
        std::string password;
        bool mfa = false;                  // answers sign-in with SOFTWARE_TOKEN_MFA
        bool mfaSetup = false;             // answers sign-in with MFA_SETUP
        bool newPasswordRequired = false;  // answers sign-in with NEW_PASSWORD_REQUIRED
        std::string code = "123456";       // the authenticator code accepted
        std::vector<std::string> groups{};  // "cognito:groups" of the identity token
        bool confirmed = true;
        // The user's passkeys as ListWebAuthnCredentials lists them
        // ("CredentialId", "FriendlyCredentialName", "CreatedAt").
        std::vector<Json> passkeys{};
    };

    // Installs its route on server (which must outlive the stand-in).
    explicit IdentityStandIn(HttpServer& server);

    // The endpoint for the client's settings: "http://127.0.0.1:<port>/".
    std::string endpoint() const;

    void addUser(const std::string& email, User user);
    User* user(const std::string& email);

    // Decides whether a second-factor code is right (default: equal to the
    // user's code).
    std::function<bool(const std::string& email, const std::string& code)> checkCode;

    // The next `times` requests to target fail with this status, "__type"
    // and "message".
    void scriptError(const std::string& target, int status, const std::string& type, const std::string& message,
                     int times = 1);
    // Answers to target come after delayMs (the next `times` ones).
    void scriptDelay(const std::string& target, int delayMs, int times = 1);

    int expiresIn = 3600;           // "ExpiresIn" of every result; < 0 leaves it out
    bool refreshSendsNewRefreshToken = false;

    // Bodies received, per target, in order.
    std::vector<Json> calls(const std::string& target) const;
    int callCount(const std::string& target) const { return static_cast<int>(calls(target).size()); }
    std::vector<std::string> revokedTokens;

    // An unsigned JWT with the given payload.
    static std::string makeJwt(const Json& payload);

private:
    HttpResponse handle(const HttpRequest& request);
    Json result(const std::string& email, bool withRefresh);
    static HttpResponse error(int status, const std::string& type, const std::string& message);
    // The scripted delay of target, if any, on an answer.
    HttpResponse answer(const std::string& target, HttpResponse r);
    static HttpResponse ok(const Json& j);
    // A new challenge session of email.
    std::string newSession(const std::string& email);
    HttpResponse challenge(const std::string& name, const std::string& email);
    // The email of the body's access token or session; "" for none.
    std::string byAccess(const Json& body) const;
    std::string bySession(const Json& body) const;

    // One handler per action (the target's name after the service prefix).
    HttpResponse initiateAuth(const Json& body);
    HttpResponse respondToAuthChallenge(const Json& body);
    HttpResponse associateSoftwareToken(const Json& body);
    HttpResponse verifySoftwareToken(const Json& body);
    HttpResponse setUserMfaPreference(const Json& body);
    HttpResponse getUser(const Json& body);
    HttpResponse signUp(const Json& body);
    HttpResponse confirmCode(const Json& body, bool signUp);
    HttpResponse confirmSignUp(const Json& body);
    HttpResponse confirmForgotPassword(const Json& body);
    HttpResponse sendCode(const Json& body);  // ForgotPassword, ResendConfirmationCode
    HttpResponse revokeToken(const Json& body);
    HttpResponse listWebAuthnCredentials(const Json& body);
    HttpResponse deleteWebAuthnCredential(const Json& body);

    struct Scripted {
        int status;
        std::string type, message;
        int times;
    };
    HttpServer& server_;
    std::map<std::string, User> users_;
    std::map<std::string, std::string> sessions_;   // challenge session -> email
    std::map<std::string, std::string> refresh_;    // refresh token -> email
    std::map<std::string, std::string> access_;     // access token -> email
    std::map<std::string, std::vector<Scripted>> errors_;
    std::map<std::string, std::pair<int, int>> delays_;  // target -> (ms, times)
    std::vector<std::pair<std::string, Json>> calls_;
    int counter_ = 0;
};

}  // namespace bq::testing
