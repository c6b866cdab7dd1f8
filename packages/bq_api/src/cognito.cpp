/*
 * Signs users in through the Cognito user-pool JSON API and keeps their tokens fresh. Methods
 * build a JSON body and send it through _call, which turns transport faults and error statuses
 * into exceptions. Sign-in answers go on to _step, which either stores tokens through _save or
 * returns a SignInStep describing the next challenge. session_ is the shared state: _save and
 * clear change it, write the token store and then call onChange. Requests that need an access
 * token get it by way of idToken, which may refresh or end the session first. A stored session is
 * picked up by restore.
 */
#include "cognito.h"

#include <algorithm>
#include <chrono>
#include <random>

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <bq_api/http.h>
#include <bq_api/totp.h>

namespace bq_api {

namespace {

using bq_core::getString;

// Wall-clock time, because the result is compared with an expiry that is stored and read back in a
// later run.
std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Absent, null and non-text members all come back as nullopt, so callers cannot tell them apart.
std::optional<std::string> optText(const Json& j, const char* key) {
    const Json* v = bq_core::findMember(j, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// Strips whitespace at both ends only: " 123456\n" becomes "123456", while "123 456" keeps its
// inner space.
std::string trimmed(const std::string& s) {
    return QString::fromStdString(s).trimmed().toStdString();
}

std::string requireText(const Json& j, const char* key) {
    auto v = optText(j, key);
    if (!v) throw AuthException(std::string("The sign-in service sent an answer without ") + key + ".");
    return *v;
}

constexpr std::int64_t kRefreshMarginMs = 120000;
// Bound for a stored expiry, in either direction. It lies below 2^53, so whole milliseconds within
// it are exact as a double as well as an integer.
constexpr double kMaxDateMs = 8.64e15;

}  // namespace

// ---- Session ----------------------------------------------------------------

Json Session::toJson() const {
    // The member names are the stored format that fromJson reads; renaming one makes sessions
    // already stored unreadable.
    Json j = Json::object();
    j["id"] = idToken;
    j["access"] = accessToken;
    j["refresh"] = refreshToken ? Json(*refreshToken) : Json(nullptr);
    j["exp"] = expires;
    j["email"] = email;
    return j;
}

std::optional<Session> Session::fromJson(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    const Json* id = bq_core::findMember(v, "id");
    const Json* access = bq_core::findMember(v, "access");
    const Json* refresh = bq_core::findMember(v, "refresh");
    const Json* exp = bq_core::findMember(v, "exp");
    const Json* email = bq_core::findMember(v, "email");
    // Both tokens are required. The refresh token and the email may be absent or null, but any
    // other non-text type rejects the whole session.
    if (!id || !id->is_string() || !access || !access->is_string()) return std::nullopt;
    if (refresh && !refresh->is_string() && !refresh->is_null()) return std::nullopt;
    if (email && !email->is_string() && !email->is_null()) return std::nullopt;
    if (!exp || !exp->is_number()) return std::nullopt;
    Session s;
    // The JSON library holds a number as floating, unsigned or signed, and each kind needs its own
    // range check before it becomes an int64. Fractions are cut towards zero: 1700000000000.9 is
    // read as 1700000000000.
    if (exp->is_number_float()) {
        const double d = std::trunc(exp->get<double>());
        // Checked before the cast, since converting NaN or an out-of-range double to an integer is
        // undefined.
        if (!std::isfinite(d) || std::fabs(d) > kMaxDateMs) return std::nullopt;
        s.expires = static_cast<std::int64_t>(d);
    } else if (exp->is_number_unsigned()) {
        const auto u = exp->get<std::uint64_t>();
        // Compared while still unsigned; after a cast, a huge value could turn negative and slip
        // under the limit.
        if (u > static_cast<std::uint64_t>(kMaxDateMs)) return std::nullopt;
        s.expires = static_cast<std::int64_t>(u);
    } else {
        const auto i = exp->get<std::int64_t>();
        if (i > static_cast<std::int64_t>(kMaxDateMs) || i < -static_cast<std::int64_t>(kMaxDateMs)) return std::nullopt;
        s.expires = i;
    }
    s.idToken = id->get<std::string>();
    s.accessToken = access->get<std::string>();
    if (refresh && refresh->is_string()) s.refreshToken = refresh->get<std::string>();
    if (email && email->is_string()) s.email = email->get<std::string>();
    return s;
}

Json Session::claims() const {
    const QList<QByteArray> parts = QByteArray::fromStdString(idToken).split('.');
    if (parts.size() < 2) return Json::object();
    // The second dot-separated part of the token is its payload. Token segments come without
    // base64 padding, so a 6-character segment gets two "=" to reach a multiple of four.
    QByteArray seg = parts[1];
    while (seg.size() % 4 != 0) seg.append('=');
    // With the abort option a stray character makes decoding fail, giving the empty object,
    // instead of being skipped and yielding altered bytes.
    const auto decoded = QByteArray::fromBase64Encoding(
        seg, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return Json::object();
    Json j = bq_core::tryDecodeJson(std::string_view(decoded.decoded.constData(), std::size_t(decoded.decoded.size())));
    return j.is_object() ? j : Json::object();
}

// ---- SignInStep ------------------------------------------------------------

std::string SignInStep::username() const {
    // The name the service supplied with the challenge takes precedence over the email the user
    // typed.
    if (auto u = optText(parameters, "USER_ID_FOR_SRP")) return *u;
    return email;
}

// Keeps the challenge, parameters and email. The session is set even when the text is empty, so
// enrolling() is false for the copy and finishTotpSetup stays on the challenge path.
SignInStep SignInStep::withSecret(std::string s, std::string sess) const {
    SignInStep c = *this;
    c.secret = std::move(s);
    c.session = std::move(sess);
    return c;
}

SignInStep SignInStep::_withSecretKeepSession(std::string s) const {
    // Starts from a blank step, so session stays unset. Together with the MFA_SETUP challenge that
    // makes enrolling() true, which sends finishTotpSetup down the access-token path.
    SignInStep c;
    c.challenge = "MFA_SETUP";
    c.secret = std::move(s);
    c.email = email;
    return c;
}

// No challenge is set, which is what finished() tests.
SignInStep SignInStep::done(std::string email) {
    SignInStep s;
    s.email = std::move(email);
    return s;
}

// ---- MemoryTokenStore ------------------------------------------------------

// Copies first: QCoro's co_return forwards its operand as an rvalue, which
// would move a member out.
QCoro::Task<std::optional<std::string>> MemoryTokenStore::read() {
    std::optional<std::string> copy = value;
    co_return copy;
}

QCoro::Task<> MemoryTokenStore::write(std::optional<std::string> text) {
    value = std::move(text);
    // Deletions (nullopt) are counted as well.
    ++writes;
    co_return;
}

// ---- Cognito ----------------------------------------------------------------

Cognito::Cognito(const BqConfig& config, TokenStore& store, QNetworkAccessManager* manager)
    : config_(config), store_(store) {
    // A manager passed in is only borrowed and must outlive this object, as must the config and
    // the store, which are held by reference.
    if (!manager) {
        ownManager_ = std::make_unique<QNetworkAccessManager>();
        manager = ownManager_.get();
    }
    http_ = manager;
}

// Defined here because the header only forward-declares QNetworkAccessManager, and unique_ptr
// needs the complete type to delete it.
Cognito::~Cognito() = default;

std::string Cognito::errorSentence(const Json& answer) {
    std::string code = getString(answer, "__type");
    // Keeps what follows the last '#': "prefix#CodeMismatchException" becomes
    // "CodeMismatchException", the form the table below uses.
    if (auto hash = code.rfind('#'); hash != std::string::npos) code = code.substr(hash + 1);
    std::string message = getString(answer, "message");
    if (message.empty()) message = getString(answer, "Message");
    // This one code covers both expired sessions and wrong credentials, so the message text has to
    // decide between the two sentences.
    if (code == "NotAuthorizedException") {
        if (QString::fromStdString(message).contains(QLatin1String("expired"), Qt::CaseInsensitive))
            return "That session expired. Start again.";
        return "Incorrect email, password or code.";
    }
    static const std::pair<const char*, const char*> kSentences[] = {
        {"UserNotConfirmedException", "Confirm your email first: enter the code we sent."},
        {"UsernameExistsException", "An account with this email already exists. Sign in instead."},
        {"CodeMismatchException", "That code is not right. Check it and try again."},
        {"ExpiredCodeException", "That code has expired. Ask for a new one."},
        {"InvalidPasswordException", "Use at least 12 characters with upper-case and lower-case letters and a number."},
        {"EnableSoftwareTokenMFAException",
         "That authenticator code is not right. Check the time on your device and try again."},
        {"LimitExceededException", "Too many attempts. Wait a few minutes and try again."},
        {"TooManyRequestsException", "Too many attempts. Wait a few minutes and try again."},
        {"WebAuthnNotEnabledException", "Passkeys are not available for this account yet."},
        {"WebAuthnCredentialNotSupportedException", "This passkey type is not supported."},
    };
    for (const auto& [c, s] : kSentences)
        if (code == c) return s;
    // A code outside the table shows the service's own message, and the general sentence only when
    // there is none.
    return message.empty() ? "Something went wrong. Try again." : message;
}

QCoro::Task<Json> Cognito::_call(std::string target, Json body) {
    QNetworkRequest request{QUrl(QString::fromStdString(config_.identityUrl()))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-amz-json-1.1"));
    request.setRawHeader("x-amz-target", "AWSCognitoIdentityProviderService." + QByteArray::fromStdString(target));
    // Redirects are not followed, so a body that may hold a password or token is not sent on to
    // another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const HttpResult r = co_await sendHttp(*http_, request, "POST", QByteArray::fromStdString(bq_core::writeJson(body)),
                                           HttpLimits{.deadlineMs = timeoutMs_, .inactivityMs = timeoutMs_});
    // Transport outcomes are sorted out before the status is looked at. Both become
    // IdentityUnreachable, which idToken lets through without ending the session.
    if (r.failure == HttpResult::Failure::TimedOut)
        throw IdentityUnreachable("The sign-in service did not answer. Check your connection and try again.", true);
    if (r.failure == HttpResult::Failure::Transport)
        throw IdentityUnreachable("Could not reach the sign-in service (" + r.errorText.toStdString() + ").", false);
    Json answer = bq_core::tryDecodeJson(std::string_view(r.body.constData(), std::size_t(r.body.size())));
    // A body that is not a JSON object is treated as an empty one, so errorSentence and the
    // callers can look up members without testing for it.
    if (!answer.is_object()) answer = Json::object();
    // The status travels with the sentence because idToken must tell a 4xx from a 5xx.
    if (r.status >= 400) throw IdentityServiceError(errorSentence(answer), r.status);
    co_return answer;
}

QCoro::Task<SignInStep> Cognito::_step(Json answer, std::string email) {
    const Json* result = bq_core::findMember(answer, "AuthenticationResult");
    // Tokens in the answer mean sign-in is complete: they are saved before the finished step is
    // returned. Otherwise the answer is a challenge, whose session text must accompany the reply
    // to it.
    if (result && result->is_object()) {
        co_await _save(*result, email);
        co_return SignInStep::done(email);
    }
    SignInStep s;
    s.challenge = optText(answer, "ChallengeName");
    s.session = optText(answer, "Session");
    const Json* params = bq_core::findMember(answer, "ChallengeParameters");
    s.parameters = params && params->is_object() ? *params : Json::object();
    s.email = std::move(email);
    co_return s;
}

QCoro::Task<> Cognito::_save(Json result, std::string email) {
    Session s;
    s.idToken = requireText(result, "IdToken");
    s.accessToken = requireText(result, "AccessToken");
    s.refreshToken = optText(result, "RefreshToken");
    // A refresh answer may leave out the refresh token; the old one is then carried over, or the
    // session would end at the next expiry. This must run before session_ is replaced.
    if (!s.refreshToken && session_) s.refreshToken = session_->refreshToken;
    const Json* expiresIn = bq_core::findMember(result, "ExpiresIn");
    std::int64_t seconds = 3600;
    if (expiresIn && expiresIn->is_number()) {
        const double d = std::trunc(expiresIn->get<double>());
        // The bound keeps the multiplication below from overflowing: under 1e12 seconds is under
        // 1e15 milliseconds. A value outside it falls back to 3600.
        if (std::isfinite(d) && std::fabs(d) < 1e12) seconds = static_cast<std::int64_t>(d);
    }
    // With ExpiresIn 3600 the expiry is 3,600,000 ms ahead, and idToken starts refreshing once
    // 3,480,000 ms have passed.
    s.expires = nowMillis() + seconds * 1000;
    if (!email.empty()) s.email = email;
    else if (session_) s.email = session_->email;
    // Set before the write suspends, so other coroutines running meanwhile already see the new
    // tokens. If the write throws, onChange is not called.
    session_ = s;
    co_await store_.write(bq_core::writeJson(s.toJson()));
    if (onChange) onChange(session_);
}

QCoro::Task<SignInStep> Cognito::signIn(std::string email, std::string password) {
    Json body = Json::object();
    body["AuthFlow"] = "USER_PASSWORD_AUTH";
    body["ClientId"] = config_.clientId;
    body["AuthParameters"] = Json::object();
    body["AuthParameters"]["USERNAME"] = email;
    body["AuthParameters"]["PASSWORD"] = password;
    Json answer = co_await _call("InitiateAuth", std::move(body));
    // The email goes along because _step puts it into the saved session or the next step.
    co_return co_await _step(std::move(answer), email);
}

// Expects the step that carried the challenge: its session ties the code to that sign-in attempt.
// The answer may be tokens or a further challenge, so it goes through _step again.
QCoro::Task<SignInStep> Cognito::answerTotp(SignInStep step, std::string code) {
    Json body = Json::object();
    body["ClientId"] = config_.clientId;
    body["ChallengeName"] = "SOFTWARE_TOKEN_MFA";
    body["Session"] = step.session.value_or("");
    body["ChallengeResponses"] = Json::object();
    body["ChallengeResponses"]["USERNAME"] = step.username();
    body["ChallengeResponses"]["SOFTWARE_TOKEN_MFA_CODE"] = trimmed(code);
    Json answer = co_await _call("RespondToAuthChallenge", std::move(body));
    co_return co_await _step(std::move(answer), step.email);
}

QCoro::Task<SignInStep> Cognito::newPassword(SignInStep step, std::string password) {
    Json body = Json::object();
    body["ClientId"] = config_.clientId;
    body["ChallengeName"] = "NEW_PASSWORD_REQUIRED";
    body["Session"] = step.session.value_or("");
    body["ChallengeResponses"] = Json::object();
    body["ChallengeResponses"]["USERNAME"] = step.username();
    // Sent exactly as given, unlike codes, which are trimmed; spaces can be part of a password.
    body["ChallengeResponses"]["NEW_PASSWORD"] = password;
    Json answer = co_await _call("RespondToAuthChallenge", std::move(body));
    co_return co_await _step(std::move(answer), step.email);
}

// Turns "no session" into an exception for requests that cannot go without a token. An
// IdentityUnreachable from the refresh passes through unchanged.
QCoro::Task<std::string> Cognito::requireAccessToken() {
    auto token = co_await accessToken();
    if (!token) throw AuthException("Sign in again.");
    co_return *token;
}

QCoro::Task<SignInStep> Cognito::beginTotpSetup(SignInStep step) {
    Json body = Json::object();
    // There are two ways in: a user who is already signed in is identified by the access token,
    // one still in the middle of signing in by the challenge's session.
    if (step.enrolling()) body["AccessToken"] = co_await requireAccessToken();
    else body["Session"] = step.session.value_or("");
    const Json answer = co_await _call("AssociateSoftwareToken", std::move(body));
    const std::string secret = requireText(answer, "SecretCode");
    if (step.enrolling()) co_return SignInStep::done(step.email)._withSecretKeepSession(secret);
    // The session from this answer replaces the old one, as finishTotpSetup has to send the
    // latest.
    co_return step.withSecret(secret, optText(answer, "Session").value_or(""));
}

QCoro::Task<SignInStep> Cognito::finishTotpSetup(SignInStep step, std::string code) {
    if (step.enrolling()) {
        // Fetched once and used for both requests below, so no refresh or sign-out check happens
        // between them.
        const std::string access = co_await requireAccessToken();
        Json body = Json::object();
        body["AccessToken"] = access;
        body["UserCode"] = trimmed(code);
        body["FriendlyDeviceName"] = "Authenticator";
        const Json verified = co_await _call("VerifySoftwareToken", std::move(body));
        // A wrong code need not arrive as an error status, so the Status member of a successful
        // answer is tested too.
        if (getString(verified, "Status") != "SUCCESS") throw AuthException("That authenticator code is not right.");
        Json pref = Json::object();
        // Verifying registers the authenticator; this second request enables it and makes it the
        // preferred factor.
        pref["AccessToken"] = access;
        pref["SoftwareTokenMfaSettings"] = Json::object();
        pref["SoftwareTokenMfaSettings"]["Enabled"] = true;
        pref["SoftwareTokenMfaSettings"]["PreferredMfa"] = true;
        co_await _call("SetUserMFAPreference", std::move(pref));
        co_return SignInStep::done(step.email);
    }
    Json body = Json::object();
    body["Session"] = step.session.value_or("");
    body["UserCode"] = trimmed(code);
    body["FriendlyDeviceName"] = "Authenticator";
    const Json verified = co_await _call("VerifySoftwareToken", std::move(body));
    if (getString(verified, "Status") != "SUCCESS") throw AuthException("That authenticator code is not right.");
    Json respond = Json::object();
    respond["ClientId"] = config_.clientId;
    respond["ChallengeName"] = "MFA_SETUP";
    // Taken from the verification answer, not from the step, whose session was used up by the
    // request before.
    respond["Session"] = getString(verified, "Session");
    respond["ChallengeResponses"] = Json::object();
    respond["ChallengeResponses"]["USERNAME"] = step.username();
    // Verification alone yields no tokens here; answering the MFA_SETUP challenge lets the sign-in
    // go on through _step.
    Json answer = co_await _call("RespondToAuthChallenge", std::move(respond));
    co_return co_await _step(std::move(answer), step.email);
}

QCoro::Task<bool> Cognito::needsTotpEnrollment() {
    if (!session_) co_return false;
    // Claims are read before getUser, which may refresh or clear the session while it is awaited.
    const Json claims = session_->claims();
    const Json& groups = bq_core::getArray(claims, "cognito:groups");
    for (const auto& g : groups)
        if (g.is_string() && g.get<std::string>() == "mfa-exempt") co_return false;
    try {
        const Json user = co_await getUser();
        // Either sign of a second factor is enough: a preferred setting, or a non-empty list of
        // settings.
        if (bq_core::findMember(user, "PreferredMfaSetting")) co_return false;
        const Json* list = bq_core::findMember(user, "UserMFASettingList");
        if (list && list->is_array() && !list->empty()) co_return false;
        co_return true;
    } catch (const std::exception&) {
        // A failed lookup counts as no enrolment needed, so an outage does not ask the user to
        // enrol.
        co_return false;
    }
}

QCoro::Task<Json> Cognito::getUser() {
    Json body = Json::object();
    body["AccessToken"] = co_await requireAccessToken();
    co_return co_await _call("GetUser", std::move(body));
}

QCoro::Task<Json> Cognito::signUp(std::string email, std::string password) {
    Json body = Json::object();
    body["ClientId"] = config_.clientId;
    body["Username"] = email;
    body["Password"] = password;
    // The email is sent twice, as the user name and as the account's email attribute.
    Json attr = Json::object();
    attr["Name"] = "email";
    attr["Value"] = email;
    body["UserAttributes"] = Json::array();
    body["UserAttributes"].push_back(std::move(attr));
    co_return co_await _call("SignUp", std::move(body));
}

QCoro::Task<Json> Cognito::resendCode(std::string email) {
    Json body = Json::object();
    body["ClientId"] = config_.clientId;
    body["Username"] = email;
    co_return co_await _call("ResendConfirmationCode", std::move(body));
}

// Confirms the account only; no tokens are stored, so the user still has to sign in.
QCoro::Task<Json> Cognito::confirmSignUp(std::string email, std::string code) {
    Json body = Json::object();
    body["ClientId"] = config_.clientId;
    body["Username"] = email;
    body["ConfirmationCode"] = trimmed(code);
    co_return co_await _call("ConfirmSignUp", std::move(body));
}

QCoro::Task<Json> Cognito::forgot(std::string email) {
    Json body = Json::object();
    body["ClientId"] = config_.clientId;
    body["Username"] = email;
    co_return co_await _call("ForgotPassword", std::move(body));
}

// Second half of the reset that forgot begins, using the code from it. It leaves session_ alone,
// so signing in is a separate call.
QCoro::Task<Json> Cognito::confirmForgot(std::string email, std::string code, std::string password) {
    Json body = Json::object();
    body["ClientId"] = config_.clientId;
    body["Username"] = email;
    body["ConfirmationCode"] = trimmed(code);
    body["Password"] = password;
    co_return co_await _call("ConfirmForgotPassword", std::move(body));
}

QCoro::Task<Json> Cognito::listPasskeys() {
    Json body = Json::object();
    body["AccessToken"] = co_await requireAccessToken();
    const Json answer = co_await _call("ListWebAuthnCredentials", std::move(body));
    const Json* creds = bq_core::findMember(answer, "Credentials");
    // A missing or malformed list gives an empty array, and entries that are not objects are
    // dropped, so callers can rely on an array of objects.
    Json out = Json::array();
    if (creds && creds->is_array())
        for (const auto& c : *creds)
            if (c.is_object()) out.push_back(c);
    co_return out;
}

QCoro::Task<> Cognito::deletePasskey(std::string credentialId) {
    Json body = Json::object();
    body["AccessToken"] = co_await requireAccessToken();
    body["CredentialId"] = credentialId;
    co_await _call("DeleteWebAuthnCredential", std::move(body));
}

QCoro::Task<> Cognito::signOut() {
    // Copied first because clear() empties session_, and the refresh token is still needed for the
    // revocation. Clearing before the request signs the user out locally even when offline.
    const std::optional<Session> was = session_;
    co_await clear();
    if (!was || !was->refreshToken) co_return;
    try {
        Json body = Json::object();
        body["ClientId"] = config_.clientId;
        body["Token"] = *was->refreshToken;
        co_await _call("RevokeToken", std::move(body));
    } catch (const std::exception&) {
        // The session is gone locally whatever the service says.
    }
}

QCoro::Task<SignInStep> Cognito::signInAs(std::string email, std::string password) {
    // The emptiness test keeps an empty email from matching a guest seat that is not configured.
    // The comparison is exact, so case matters.
    if (!config_.guestSeat.email.empty() && email == config_.guestSeat.email)
        co_return co_await signInGuest(std::move(password));
    co_return co_await signIn(std::move(email), std::move(password));
}

QCoro::Task<SignInStep> Cognito::signInGuest(std::optional<std::string> password) {
    const std::string pw = password.value_or(config_.demoPassword);
    std::vector<DemoSeat> seats;
    if (!config_.guestSeat.email.empty()) seats.push_back(config_.guestSeat);
    std::vector<DemoSeat> rest = config_.demoSeats;
    // Shuffles a copy, leaving the configured order alone. With guest seat G and demo seats A, B
    // and C, one possible order is G, C, A, B.
    std::shuffle(rest.begin(), rest.end(), std::mt19937(std::random_device{}()));
    seats.insert(seats.end(), rest.begin(), rest.end());
    // Must come before the loop: with no seats, last would stay null, and rethrowing a null
    // exception_ptr is undefined.
    if (seats.empty()) throw AuthException("The demo is busy. Try again in a minute.");
    std::exception_ptr last;
    for (const DemoSeat& seat : seats) {
        try {
            co_return co_await _seat(seat.email, pw, seat.seed);
        } catch (...) {
            // Any failure moves on to the next seat; the caller sees only the last one, and only
            // when every seat has failed.
            last = std::current_exception();
        }
    }
    std::rethrow_exception(last);
}

QCoro::Task<SignInStep> Cognito::_seat(std::string email, std::string password, std::string seed) {
    SignInStep step = co_await signIn(email, password);
    // The code is computed after the password was accepted, as it is valid only for a short time.
    // Any other challenge is returned unanswered.
    if (step.challenge == "SOFTWARE_TOKEN_MFA") co_return co_await answerTotp(step, totp(seed));
    co_return step;
}

QCoro::Task<std::optional<std::string>> Cognito::idToken() {
    if (!session_) co_return std::nullopt;
    // With an expiry of 1,000,000 the stored token is returned up to 880,000 and refreshed after
    // that.
    if (nowMillis() <= session_->expires - kRefreshMarginMs) {
        // A copy, for the reason given at MemoryTokenStore::read: returning the member could move
        // the token out of session_.
        std::optional<std::string> token = session_->idToken;
        co_return token;
    }
    // Without a refresh token the session cannot be renewed, so it ends here, up to 120 s before
    // the token's own expiry.
    if (!session_->refreshToken) {
        co_await clear();
        co_return std::nullopt;
    }
    Json body = Json::object();
    body["AuthFlow"] = "REFRESH_TOKEN_AUTH";
    body["ClientId"] = config_.clientId;
    body["AuthParameters"] = Json::object();
    body["AuthParameters"]["REFRESH_TOKEN"] = *session_->refreshToken;
    // Outcomes are noted here and acted on after the try block, because co_await is not allowed
    // inside a catch handler and clear() has to be awaited.
    bool rejected = false;
    std::optional<IdentityUnreachable> outage;
    try {
        const Json answer = co_await _call("InitiateAuth", std::move(body));
        const Json* result = bq_core::findMember(answer, "AuthenticationResult");
        // Both tokens are checked first, so the requireText calls in _save do not throw on an
        // incomplete answer.
        if (result && result->is_object() && optText(*result, "IdToken") && optText(*result, "AccessToken")) {
            // Named first: g++ 12 destroys the temporaries of a conditional
            // expression inside a co_await expression twice.
            std::string email;
            // The session is tested again because it may have been cleared while the request was
            // under way.
            if (session_) email = session_->email;
            co_await _save(*result, std::move(email));
            std::optional<std::string> token = session_->idToken;
            co_return token;
        }
        rejected = true;  // an answer without a usable result
    } catch (const IdentityServiceError& e) {
        // A 4xx answer rejects the refresh token; a 5xx is the service's own
        // trouble, after which the token may still be good.
        if (e.status < 500) rejected = true;
        else outage.emplace(e.message(), false);
    }
    // Neither session_ nor the store has been touched at this point, so a later call can try the
    // refresh again.
    if (outage) throw *outage;
    if (rejected) {
        co_await clear();
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> Cognito::accessToken() {
    // Called for its effect, as a refresh replaces both tokens. The result is dropped and session_
    // tested instead, since the call may have ended the session.
    co_await idToken();
    if (!session_) co_return std::nullopt;
    std::optional<std::string> token = session_->accessToken;
    co_return token;
}

QCoro::Task<bool> Cognito::restore() {
    const std::optional<std::string> text = co_await store_.read();
    std::optional<Session> s;
    // Unreadable text counts as no session, and the store is left as it is.
    if (text) s = Session::fromJson(bq_core::tryDecodeJson(*text));
    if (!s) co_return false;
    // Must be set before idToken, which works on session_. A token that is still fresh restores
    // the session without a call to onChange; a refresh calls it through _save.
    session_ = s;
    try {
        co_return (co_await idToken()).has_value();
    } catch (const IdentityUnreachable&) {
        // Offline at start: the stored session is kept for a later start;
        // this run begins signed out.
        session_.reset();
        co_return false;
    }
}

QCoro::Task<> Cognito::clear() {
    // Reset before the write suspends, so other coroutines see the user as signed out at once. The
    // store is written and onChange called even when there was no session.
    session_.reset();
    co_await store_.write(std::nullopt);
    if (onChange) onChange(std::nullopt);
}

}  // namespace bq_api
