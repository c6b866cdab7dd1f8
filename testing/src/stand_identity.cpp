/*
 * Plays a user-pool identity service in memory behind a single POST route. handle() takes the
 * action from the x-amz-target header, records the body, lets a scripted error go first, and
 * otherwise calls the action's handler; answer() then adds a scripted delay. Sign-in either yields
 * tokens through result() or opens a challenge session, which the client sends back to finish.
 * Sessions, access tokens and refresh tokens are keys of maps that lead to an email, and the email
 * leads to the user, so a handler identifies its caller by looking up what an earlier answer
 * handed out.
 */
#include "stand_identity.h"

namespace bq::testing {

namespace {

// JWT parts use the URL-safe alphabet without "=" padding; ordinary Base64 could put "+", "/" or
// "=" into the token.
std::string base64Url(const std::string& s) {
    return QByteArray::fromStdString(s)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// A missing key, a value that is no string and a j that is no object all give "", since find() on
// a non-object returns end(). Handlers can therefore read request fields without checking them
// first.
std::string str(const IdentityStandIn::Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

IdentityStandIn::IdentityStandIn(HttpServer& server) : server_(server) {
    // The user is looked up on each call, so a code changed through user() counts at once. An
    // unknown email fails. A test may replace the function to decide otherwise.
    checkCode = [this](const std::string& email, const std::string& code) {
        const User* u = user(email);
        return u && u->code == code;
    };
    server_.route("POST", QStringLiteral("/"), [this](const HttpRequest& r) { return handle(r); });
}

std::string IdentityStandIn::endpoint() const { return server_.url(QStringLiteral("/")).toString().toStdString(); }

// Adding an email that is already there replaces the whole user, passkeys and flags included.
void IdentityStandIn::addUser(const std::string& email, User user) { users_[email] = std::move(user); }

// The pointer stays good while other users are added, because std::map does not move its entries.
// Handlers change the stored user through it.
IdentityStandIn::User* IdentityStandIn::user(const std::string& email) {
    auto it = users_.find(email);
    return it == users_.end() ? nullptr : &it->second;
}

void IdentityStandIn::scriptError(const std::string& target, int status, const std::string& type,
                                  const std::string& message, int times) {
    // Errors for one target queue up: a second script starts after the first has used up its
    // times.
    errors_[target].push_back({status, type, message, times});
}

void IdentityStandIn::scriptDelay(const std::string& target, int delayMs, int times) {
    // Unlike errors, delays do not queue: a new one replaces what was left of the old one.
    delays_[target] = {delayMs, times};
}

std::vector<IdentityStandIn::Json> IdentityStandIn::calls(const std::string& target) const {
    std::vector<Json> out;
    for (const auto& [t, body] : calls_)
        if (t == target) out.push_back(body);
    return out;
}

std::string IdentityStandIn::makeJwt(const Json& payload) {
    // The last part is fixed text, not computed from the payload, so a client can decode the token
    // but cannot verify a signature on it.
    return base64Url(R"({"alg":"RS256","kid":"stand-in"})") + "." + base64Url(payload.dump()) + ".c2lnbmF0dXJl";
}

HttpResponse IdentityStandIn::error(int status, const std::string& type, const std::string& message) {
    Json j = Json::object();
    j["__type"] = type;
    j["message"] = message;
    return HttpResponse::json(status, QByteArray::fromStdString(j.dump()), "application/x-amz-json-1.1");
}

// Issues a set of tokens and records the access token, and the refresh token if one is given, so
// later requests can be traced to the email. The ID token is not recorded, as no handler looks one
// up.
IdentityStandIn::Json IdentityStandIn::result(const std::string& email, bool withRefresh) {
    const User* u = user(email);
    const std::string n = std::to_string(++counter_);
    Json claims = Json::object();
    claims["sub"] = "sub-" + email;
    claims["email"] = email;
    // A user without groups gets no claim at all, rather than an empty list.
    if (u && !u->groups.empty()) claims["cognito:groups"] = u->groups;
    claims["n"] = n;
    Json r = Json::object();
    r["AccessToken"] = "access-" + n;
    if (expiresIn >= 0) r["ExpiresIn"] = expiresIn;
    r["IdToken"] = makeJwt(claims);
    if (withRefresh) {
        r["RefreshToken"] = "refresh-" + n;
        refresh_["refresh-" + n] = email;
    }
    r["TokenType"] = "Bearer";
    access_["access-" + n] = email;
    Json a = Json::object();
    a["AuthenticationResult"] = r;
    a["ChallengeParameters"] = Json::object();
    return a;
}

HttpResponse IdentityStandIn::handle(const HttpRequest& request) {
    const QByteArray fullTarget = request.header("x-amz-target");
    const std::string prefix = "AWSCognitoIdentityProviderService.";
    std::string target = fullTarget.toStdString();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (target.rfind(prefix, 0) != 0) return error(400, "UnknownOperationException", "unknown target");
    target = target.substr(prefix.size());
    Json body = Json::parse(request.body.toStdString(), nullptr, false);
    if (!body.is_object()) return error(400, "SerializationException", "bad body");
    // Recorded before scripted errors and the action lookup, so calls() also counts requests that
    // are refused below. Requests with a wrong prefix or a body that is no object have already
    // returned and are not counted.
    calls_.emplace_back(target, body);

    if (auto e = errors_.find(target); e != errors_.end() && !e->second.empty()) {
        // Copied before the count goes down, because using up the last of its times erases the
        // entry the answer is made from. With times 2, the first request leaves 1 and the second
        // removes it.
        Scripted s = e->second.front();
        if (--e->second.front().times <= 0) e->second.erase(e->second.begin());
        return answer(target, error(s.status, s.type, s.message));
    }

    using Action = HttpResponse (IdentityStandIn::*)(const Json& body);
    static const std::map<std::string, Action> actions = {
        {"InitiateAuth", &IdentityStandIn::initiateAuth},
        {"RespondToAuthChallenge", &IdentityStandIn::respondToAuthChallenge},
        {"AssociateSoftwareToken", &IdentityStandIn::associateSoftwareToken},
        {"VerifySoftwareToken", &IdentityStandIn::verifySoftwareToken},
        {"SetUserMFAPreference", &IdentityStandIn::setUserMfaPreference},
        {"GetUser", &IdentityStandIn::getUser},
        {"SignUp", &IdentityStandIn::signUp},
        {"ConfirmSignUp", &IdentityStandIn::confirmSignUp},
        {"ConfirmForgotPassword", &IdentityStandIn::confirmForgotPassword},
        {"ForgotPassword", &IdentityStandIn::sendCode},
        {"ResendConfirmationCode", &IdentityStandIn::sendCode},
        {"RevokeToken", &IdentityStandIn::revokeToken},
        {"ListWebAuthnCredentials", &IdentityStandIn::listWebAuthnCredentials},
        {"DeleteWebAuthnCredential", &IdentityStandIn::deleteWebAuthnCredential},
    };
    const auto action = actions.find(target);
    // An unknown action still goes through answer(), so a delay can be scripted for it as well.
    if (action == actions.end()) return answer(target, error(400, "UnknownOperationException", "unknown target " + target));
    return answer(target, (this->*action->second)(body));
}

HttpResponse IdentityStandIn::answer(const std::string& target, HttpResponse r) {
    auto d = delays_.find(target);
    if (d != delays_.end() && d->second.second > 0) {
        // Only the response is marked with the delay; the handler has already run, so its changes
        // to users and tokens are made before the client hears back.
        r.delayMs = d->second.first;
        --d->second.second;
    }
    return r;
}

HttpResponse IdentityStandIn::ok(const Json& j) {
    return HttpResponse::json(200, QByteArray::fromStdString(j.dump()), "application/x-amz-json-1.1");
}

std::string IdentityStandIn::newSession(const std::string& email) {
    const std::string session = "session-" + std::to_string(++counter_);
    // Earlier sessions of the same email stay valid; only respondToAuthChallenge removes one.
    sessions_[session] = email;
    return session;
}

// Opens a session for the email and names the challenge; the client must return that session in
// its next request.
HttpResponse IdentityStandIn::challenge(const std::string& name, const std::string& email) {
    const std::string session = newSession(email);
    Json j = Json::object();
    j["ChallengeName"] = name;
    j["ChallengeParameters"] = Json::object({{"USER_ID_FOR_SRP", email}});
    j["Session"] = session;
    return ok(j);
}

// An empty result means that the token is unknown, which callers turn into NotAuthorizedException.
std::string IdentityStandIn::byAccess(const Json& body) const {
    auto it = access_.find(str(body, "AccessToken"));
    return it == access_.end() ? std::string() : it->second;
}

std::string IdentityStandIn::bySession(const Json& body) const {
    auto it = sessions_.find(str(body, "Session"));
    return it == sessions_.end() ? std::string() : it->second;
}

// Handles both refresh and password sign-in. A refresh needs only the token: it skips the password
// and challenges and leaves the old refresh token valid, whether or not a new one is sent.
HttpResponse IdentityStandIn::initiateAuth(const Json& body) {
    const Json params = body.value("AuthParameters", Json::object());
    if (str(body, "AuthFlow") == "REFRESH_TOKEN_AUTH") {
        auto it = refresh_.find(str(params, "REFRESH_TOKEN"));
        if (it == refresh_.end()) return error(400, "NotAuthorizedException", "Refresh Token has been revoked");
        Json r = result(it->second, refreshSendsNewRefreshToken);
        return ok(r);
    }
    const std::string email = str(params, "USERNAME");
    User* u = user(email);
    // An unknown user and a wrong password get the same answer, so a client cannot tell them
    // apart.
    if (!u || u->password != str(params, "PASSWORD"))
        return error(400, "NotAuthorizedException", "Incorrect username or password.");
    // The password is checked first, so an unconfirmed user with a wrong password sees the
    // password error. After that the order decides: with both newPasswordRequired and mfa set, the
    // new password is asked for.
    if (!u->confirmed) return error(400, "UserNotConfirmedException", "User is not confirmed.");
    if (u->newPasswordRequired) return challenge("NEW_PASSWORD_REQUIRED", email);
    if (u->mfa) return challenge("SOFTWARE_TOKEN_MFA", email);
    if (u->mfaSetup) return challenge("MFA_SETUP", email);
    return ok(result(email, true));
}

HttpResponse IdentityStandIn::respondToAuthChallenge(const Json& body) {
    const std::string email = bySession(body);
    if (email.empty()) return error(400, "NotAuthorizedException", "Invalid session for the user, session is expired.");
    const Json responses = body.value("ChallengeResponses", Json::object());
    const std::string name = str(body, "ChallengeName");
    // The session is spent before the answer is judged. After a wrong code, a second try with the
    // same session gets NotAuthorizedException, and the client has to sign in again. The email was
    // copied out above, so erasing is fine here.
    sessions_.erase(str(body, "Session"));
    if (name == "SOFTWARE_TOKEN_MFA") {
        if (!checkCode(email, str(responses, "SOFTWARE_TOKEN_MFA_CODE")))
            return error(400, "CodeMismatchException", "Invalid code received for user");
        return ok(result(email, true));
    }
    if (name == "NEW_PASSWORD_REQUIRED") {
        users_[email].password = str(responses, "NEW_PASSWORD");
        users_[email].newPasswordRequired = false;
        return ok(result(email, true));
    }
    if (name == "MFA_SETUP") {
        // Swapping the flags makes the next password sign-in ask for SOFTWARE_TOKEN_MFA instead of
        // enrolment.
        users_[email].mfaSetup = false;
        users_[email].mfa = true;
        return ok(result(email, true));
    }
    return error(400, "InvalidParameterException", "unknown challenge");
}

HttpResponse IdentityStandIn::associateSoftwareToken(const Json& body) {
    Json j = Json::object();
    j["SecretCode"] = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";
    // Enrolment during sign-in carries a session, enrolment by a signed-in user an access token.
    // When "Session" is present it alone decides, even if an access token is sent too.
    if (body.contains("Session")) {
        const std::string email = bySession(body);
        if (email.empty()) return error(400, "NotAuthorizedException", "Invalid session");
        j["Session"] = newSession(email);
    } else if (byAccess(body).empty()) {
        return error(400, "NotAuthorizedException", "Invalid Access Token");
    }
    return ok(j);
}

// Checks the code but leaves the user's flags alone. The second factor is switched on later, by
// the MFA_SETUP answer during sign-in or by setUserMfaPreference for a signed-in user.
HttpResponse IdentityStandIn::verifySoftwareToken(const Json& body) {
    const std::string email = body.contains("Session") ? bySession(body) : byAccess(body);
    if (email.empty()) return error(400, "NotAuthorizedException", "Invalid session");
    if (!checkCode(email, str(body, "UserCode")))
        return error(400, "EnableSoftwareTokenMFAException", "Code mismatch");
    Json j = Json::object();
    j["Status"] = "SUCCESS";
    if (body.contains("Session")) j["Session"] = newSession(email);
    return ok(j);
}

HttpResponse IdentityStandIn::setUserMfaPreference(const Json& body) {
    const std::string email = byAccess(body);
    if (email.empty()) return error(400, "NotAuthorizedException", "Invalid Access Token");
    // The access token is the only thing read from the body; whatever preferences it carries, the
    // second factor is turned on.
    users_[email].mfa = true;
    return ok(Json::object());
}

HttpResponse IdentityStandIn::getUser(const Json& body) {
    const std::string email = byAccess(body);
    if (email.empty()) return error(400, "NotAuthorizedException", "Invalid Access Token");
    Json j = Json::object();
    j["Username"] = email;
    // The two fields are left out when no second factor is on, so a client must cope with their
    // absence.
    if (users_[email].mfa) {
        j["PreferredMfaSetting"] = "SOFTWARE_TOKEN_MFA";
        j["UserMFASettingList"] = Json::array({"SOFTWARE_TOKEN_MFA"});
    }
    return ok(j);
}

HttpResponse IdentityStandIn::signUp(const Json& body) {
    const std::string email = str(body, "Username");
    if (user(email)) return error(400, "UsernameExistsException", "User already exists");
    User u;
    u.password = str(body, "Password");
    // Until confirmSignUp sets the flag, initiateAuth refuses this user with
    // UserNotConfirmedException. The code keeps its default, "123456", which is what confirmation
    // then expects.
    u.confirmed = false;
    addUser(email, u);
    return ok(Json::object({{"UserConfirmed", false}, {"UserSub", "sub-" + email}}));
}

// The emailed code confirms a sign-up or sets a new password.
HttpResponse IdentityStandIn::confirmCode(const Json& body, bool signUp) {
    User* u = user(str(body, "Username"));
    if (!u) return error(400, "UserNotFoundException", "Username/client id combination not found.");
    // The emailed code is the same field that the default checkCode compares, so one value serves
    // for confirmation, password reset and second factor.
    if (str(body, "ConfirmationCode") != u->code) return error(400, "CodeMismatchException", "Invalid code");
    if (signUp) u->confirmed = true;
    else u->password = str(body, "Password");
    return ok(Json::object());
}

HttpResponse IdentityStandIn::confirmSignUp(const Json& body) { return confirmCode(body, true); }

HttpResponse IdentityStandIn::confirmForgotPassword(const Json& body) { return confirmCode(body, false); }

// Sends nothing and changes no code; the fixed answer is the same for any user name, known or not.
HttpResponse IdentityStandIn::sendCode(const Json&) {
    Json d = Json::object({{"DeliveryMedium", "EMAIL"}, {"Destination", "a***@e***"}});
    return ok(Json::object({{"CodeDeliveryDetails", d}}));
}

HttpResponse IdentityStandIn::revokeToken(const Json& body) {
    // Noted even when the token is unknown, so a test can see what the client tried to revoke.
    // Erasing a missing key does nothing.
    revokedTokens.push_back(str(body, "Token"));
    refresh_.erase(str(body, "Token"));
    return ok(Json::object());
}

HttpResponse IdentityStandIn::listWebAuthnCredentials(const Json& body) {
    const std::string email = byAccess(body);
    if (email.empty()) return error(400, "NotAuthorizedException", "Invalid Access Token");
    Json list = Json::array();
    // The email of a valid token may have no user, in which case the list is empty.
    if (User* u = user(email))
        for (const Json& k : u->passkeys) list.push_back(k);
    return ok(Json::object({{"Credentials", list}}));
}

HttpResponse IdentityStandIn::deleteWebAuthnCredential(const Json& body) {
    const std::string email = byAccess(body);
    if (email.empty()) return error(400, "NotAuthorizedException", "Invalid Access Token");
    User* u = user(email);
    const std::string id = str(body, "CredentialId");
    if (u)
        for (auto it = u->passkeys.begin(); it != u->passkeys.end(); ++it)
            if (it->value("CredentialId", std::string()) == id) {
                // Returning at once matters: erase invalidates the iterator, so the loop must not
                // step on from it. An id that matches nothing falls through to the error below.
                u->passkeys.erase(it);
                return ok(Json::object());
            }
    return error(400, "ResourceNotFoundException", "Credential not found.");
}

}  // namespace bq::testing
