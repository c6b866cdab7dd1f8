#include <chrono>

#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QTcpServer>

#include <QCoroTask>

#include <bq_api/cognito.h>
#include <bq_api/console_api.h>
#include <bq_api/totp.h>
#include <bq_testing/http_server.h>
#include <bq_testing/run_task.h>
#include <bq_testing/stand_hosted.h>
#include <bq_testing/stand_identity.h>

using namespace bq_api;
using bq::testing::HttpResponse;
using bq::testing::HttpServer;
using bq::testing::HostedStandIn;
using bq::testing::IdentityStandIn;

namespace {

// Session expiries are compared on this scale, milliseconds since the epoch, so tests add or
// subtract plain numbers from it.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A port nobody listens on.
quint16 closedPort() {
    QTcpServer s;
    // With no port given the system picks a free one. The server is destroyed on return, which
    // closes the port again, so a later connection to it is refused.
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

using bq::testing::run;

// The sentence of the failure of type E the task ends with (and, for an
// ApiException, its status), or a marker.
template <typename E, typename T>
std::string failure(QCoro::Task<T>&& task, std::int64_t* status = nullptr) {
    // run hands on the exception the task ended with. E is caught first; anything else derived
    // from std::exception becomes a marker text, so a comparison with the wanted sentence fails
    // and shows what was really thrown.
    try {
        run(std::move(task));
    } catch (const E& e) {
        // The status member is touched only when E is ApiException, so the template also compiles
        // for AuthException. In all other outcomes *status keeps its old value, which is why
        // callers start it at a number they do not expect.
        if constexpr (std::is_same_v<E, ApiException>)
            if (status) *status = e.status;
        return e.what();
    } catch (const std::exception& e) {
        return std::string("<other failure: ") + e.what() + ">";
    }
    return "<no failure>";
}

// The body is taken by value so that the coroutine frame owns it across suspension. The api is
// only referenced and must outlive the task. The chained CallOptions temporary lives until the
// whole co_await expression has finished.
QCoro::Task<bq_core::Json> patchFromCoroutine(ConsoleApi& api, bq_core::Json body) {
    co_return co_await api.call(QStringLiteral("users/u1"), CallOptions()
                                                               .withMethod("PATCH")
                                                               .withBody(std::move(body))
                                                               .withTimeout(std::chrono::seconds(40)));
}

class Clients : public ::testing::Test {
protected:
    void SetUp() override {
        // The servers are on this machine, so requests have to reach them directly and not through
        // a proxy.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        // The servers listen before their addresses are copied into config below. A failed ASSERT
        // here ends SetUp, and googletest then skips the test body.
        ASSERT_TRUE(idServer.listen());
        ASSERT_TRUE(apiServer.listen());
        config.region = "us-east-1";
        config.clientId = "abcdefghijklmnopqrstuvwxyz";
        config.identityEndpoint = identity.endpoint();
        config.apiBase = hosted.apiBase();
        config.keysEndpoint = "https://keys.example.test/live";
        config.demoPassword = "FakeDemoPass0000";
        // Keeps the session changes in order; an entry without a value stands for a session that
        // ended.
        cognito.onChange = [this](const std::optional<Session>& s) { changes.push_back(s); };
    }

    // A stored session expiring `inMs` from now, restored into the client.
    bool restoreSession(std::int64_t inMs, std::optional<std::string> refresh = "refresh-seed") {
        Session s{IdentityStandIn::makeJwt({{"email", "ann@example.test"}}), "access-seed", "ann@example.test",
                  std::move(refresh), nowMs() + inMs};
        store.value = bq_core::writeJson(s.toJson());
        return run(cognito.restore());
    }

    HttpServer idServer;
    HttpServer apiServer;
    IdentityStandIn identity{idServer};
    HostedStandIn hosted{apiServer};
    BqConfig config;
    MemoryTokenStore store;
    Cognito cognito{config, store};
    std::vector<std::optional<Session>> changes;
};

}  // namespace

// ---- Identity client ---------------------------------------------------------

TEST_F(Clients, PasswordThenSecondFactorFinishesTheSession) {
    identity.addUser("ann@example.test", {.password = "Secret-pass-1", .mfa = true, .code = "654321"});
    const SignInStep first = run(cognito.signInAs("ann@example.test", "Secret-pass-1"));
    ASSERT_EQ(first.challenge, "SOFTWARE_TOKEN_MFA");
    // A right password alone gives no session while a second factor is still asked for.
    EXPECT_FALSE(cognito.session().has_value());
    EXPECT_EQ(failure<AuthException>(cognito.answerTotp(first, "000000")),
              "That code is not right. Check it and try again.");
    // The wrong code is followed by a new sign-in, and the right code answers the new challenge
    // instead of the first one.
    const SignInStep again = run(cognito.signIn("ann@example.test", "Secret-pass-1"));
    // The blanks around the code are typed on purpose; the request checked below carries the bare
    // "654321".
    const SignInStep done = run(cognito.answerTotp(again, " 654321 "));
    EXPECT_TRUE(done.finished());
    ASSERT_TRUE(cognito.session().has_value());
    EXPECT_EQ(bq_core::getString(cognito.session()->claims(), "email"), "ann@example.test");
    EXPECT_EQ(cognito.session()->email, "ann@example.test");
    ASSERT_TRUE(store.value.has_value());
    // The stored text must read back to an equal session, or a restart would lose part of it.
    EXPECT_EQ(Session::fromJson(bq_core::decodeJson(*store.value)), cognito.session());
    // One notice for the whole test: neither the two open challenges nor the wrong code counted as
    // a session change.
    ASSERT_EQ(changes.size(), 1u);
    const auto call = identity.calls("RespondToAuthChallenge").back();
    EXPECT_EQ(call["ChallengeResponses"]["USERNAME"], "ann@example.test");
    EXPECT_EQ(call["ChallengeResponses"]["SOFTWARE_TOKEN_MFA_CODE"], "654321");
    EXPECT_EQ(idServer.lastRequest().header("content-type"), "application/x-amz-json-1.1");
}

TEST_F(Clients, WrongPasswordAndEnrolmentInsideSignIn) {
    identity.addUser("bo@example.test", {.password = "pw", .mfaSetup = true, .code = "111222"});
    EXPECT_EQ(failure<AuthException>(cognito.signIn("bo@example.test", "nope")), "Incorrect email, password or code.");
    SignInStep setup = run(cognito.signIn("bo@example.test", "pw"));
    ASSERT_EQ(setup.challenge, "MFA_SETUP");
    // The MFA_SETUP step belongs to a sign-in that is not finished. enrolling() is true only for a
    // user who is signed in already, as the next test shows.
    EXPECT_FALSE(setup.enrolling());
    const SignInStep withSecret = run(cognito.beginTotpSetup(setup));
    EXPECT_EQ(withSecret.secret, "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");
    EXPECT_EQ(failure<AuthException>(cognito.finishTotpSetup(withSecret, "999999")),
              "That authenticator code is not right. Check the time on your device and try again.");
    // After the wrong code the set-up starts again from the password: the inner assignment puts
    // the new challenge into setup, and beginTotpSetup fetches a secret for it.
    const SignInStep withSecret2 = run(cognito.beginTotpSetup(setup = run(cognito.signIn("bo@example.test", "pw"))));
    const SignInStep done = run(cognito.finishTotpSetup(withSecret2, "111222"));
    EXPECT_TRUE(done.finished());
    EXPECT_TRUE(cognito.session().has_value());
    EXPECT_FALSE(run(cognito.needsTotpEnrollment()));
}

TEST_F(Clients, EnrolmentOfASignedInUserKeepsTheSession) {
    identity.addUser("cy@example.test", {.password = "pw", .code = "424242"});
    run(cognito.signIn("cy@example.test", "pw"));
    const Session before = *cognito.session();
    EXPECT_TRUE(run(cognito.needsTotpEnrollment()));
    // Builds the step for a user who already has a session. The secret is empty at first, yet
    // enrolling() has to be true; beginTotpSetup then fills it in.
    SignInStep enrolling = SignInStep::done("cy@example.test")._withSecretKeepSession("");
    ASSERT_TRUE(enrolling.enrolling());
    const SignInStep withSecret = run(cognito.beginTotpSetup(enrolling));
    EXPECT_TRUE(withSecret.enrolling());
    EXPECT_FALSE(withSecret.secret->empty());
    EXPECT_TRUE(run(cognito.finishTotpSetup(withSecret, "424242")).finished());
    // With no sign-in to finish, enrolment ends by switching the second factor on for the account,
    // and that request is sent once.
    EXPECT_EQ(identity.callCount("SetUserMFAPreference"), 1);
    // Enrolment must not replace the tokens: the whole session is compared, expiry included.
    EXPECT_EQ(cognito.session(), before);
    EXPECT_FALSE(run(cognito.needsTotpEnrollment()));
}

TEST_F(Clients, MfaExemptGroupNeedsNoEnrolmentAndNoRequest) {
    identity.addUser("ex@example.test", {.password = "pw", .groups = {"mfa-exempt"}});
    run(cognito.signIn("ex@example.test", "pw"));
    EXPECT_FALSE(run(cognito.needsTotpEnrollment()));
    // Zero requests show that the group is judged from what the client already holds, without
    // asking the service about the user.
    EXPECT_EQ(identity.callCount("GetUser"), 0);
}

TEST_F(Clients, NewPasswordChallenge) {
    identity.addUser("np@example.test", {.password = "old", .newPasswordRequired = true});
    const SignInStep step = run(cognito.signIn("np@example.test", "old"));
    ASSERT_EQ(step.challenge, "NEW_PASSWORD_REQUIRED");
    // The blanks at both ends belong to the password. Codes are trimmed, passwords are not,
    // because a trimmed password would differ from the one the user believes was set.
    EXPECT_TRUE(run(cognito.newPassword(step, " New pass 1 ")).finished());
    EXPECT_EQ(identity.user("np@example.test")->password, " New pass 1 ");  // sent as typed
}

TEST_F(Clients, SignUpConfirmAndReset) {
    run(cognito.signUp("nu@example.test", "Password-123"));
    EXPECT_EQ(failure<AuthException>(cognito.signUp("nu@example.test", "x")),
              "An account with this email already exists. Sign in instead.");
    // The password is right, but the account is not confirmed yet, so the user is told about the
    // email code and not about a wrong password.
    EXPECT_EQ(failure<AuthException>(cognito.signIn("nu@example.test", "Password-123")),
              "Confirm your email first: enter the code we sent.");
    // Blanks around the emailed code must not make the confirmation fail.
    run(cognito.confirmSignUp("nu@example.test", " 123456 "));
    run(cognito.forgot("nu@example.test"));
    run(cognito.confirmForgot("nu@example.test", "123456", "Another-pass-9"));
    EXPECT_TRUE(run(cognito.signIn("nu@example.test", "Another-pass-9")).finished());
    EXPECT_EQ(identity.calls("SignUp")[0]["UserAttributes"][0]["Value"], "nu@example.test");
}

TEST_F(Clients, RefreshOnlyWithin120SecondsOfExpiry) {
    // 121000 ms is one second above the limit of 120 seconds, and the 119000 ms further down is
    // one second below it. The margin leaves room for the time the test itself takes.
    EXPECT_TRUE(restoreSession(121000));
    EXPECT_EQ(identity.callCount("InitiateAuth"), 0);
    // A refresh token the stand-in knows: sign in first, then make it due.
    identity.addUser("ann@example.test", {.password = "pw"});
    run(cognito.signIn("ann@example.test", "pw"));
    Session due = *cognito.session();
    due.expires = nowMs() + 119000;
    store.value = bq_core::writeJson(due.toJson());
    identity.expiresIn = -1;  // answer without "ExpiresIn"
    ASSERT_TRUE(run(cognito.restore()));
    // The sign-in above was an InitiateAuth call as well, so the last one is looked at.
    EXPECT_EQ(identity.calls("InitiateAuth").back()["AuthFlow"], "REFRESH_TOKEN_AUTH");
    EXPECT_NE(cognito.session()->idToken, due.idToken);
    EXPECT_EQ(cognito.session()->refreshToken, due.refreshToken);  // kept: none in the answer
    // Without "ExpiresIn" the new token is taken to last 3600 seconds. The five seconds of
    // tolerance cover the time between the refresh and this line.
    EXPECT_NEAR(double(cognito.session()->expires - nowMs()), 3600000.0, 5000.0);
}

TEST_F(Clients, RejectedRefreshEndsTheSessionButAnOutageKeepsIt) {
    // One second left is inside the refresh window, and without a refresh token nothing can renew
    // the session, so it is dropped from memory and from the store.
    EXPECT_FALSE(restoreSession(1000, std::nullopt));  // due without refresh token
    EXPECT_FALSE(cognito.session().has_value());
    EXPECT_FALSE(store.value.has_value());

    ASSERT_TRUE(restoreSession(500000));
    Session s = *cognito.session();
    // Due, and the service does not answer in time: kept, the call fails.
    s.expires = nowMs();
    store.value = bq_core::writeJson(s.toJson());
    // The timeout of 300 ms is far below the scripted delay of 3000 ms, so the refresh runs out of
    // time without an answer.
    cognito.setRequestTimeoutMs(300);
    identity.scriptDelay("InitiateAuth", 3000);
    EXPECT_FALSE(run(cognito.restore()));
    // A missing answer says nothing about the refresh token, so the stored session stays and a
    // later restore can try again.
    EXPECT_TRUE(store.value.has_value());
    // 120000 - 1000 leaves 119 seconds, inside the window, so restore() has to refresh and gets a
    // refusal this time.
    EXPECT_FALSE(restoreSession(120000 - 1000));
    // The unknown refresh token is rejected by the service: the session ends.
    EXPECT_FALSE(cognito.session().has_value());
    EXPECT_FALSE(store.value.has_value());
}

TEST_F(Clients, RefreshOutageFailsTheHostedCallAndKeepsTheSession) {
    identity.addUser("ro@example.test", {.password = "pw"});
    // 100 seconds is below the limit of 120, so the session just signed in needs a refresh on its
    // first hosted call.
    identity.expiresIn = 100;  // due for refresh at once
    run(cognito.signIn("ro@example.test", "pw"));
    const Session before = *cognito.session();
    ConsoleApi api(cognito);
    hosted.answer("GET", "me", 200, {{"ok", true}});
    identity.scriptError("InitiateAuth", 500, "InternalErrorException", "Internal error");
    std::int64_t status = -1;
    // An error on the sign-in side reaches the caller of the hosted route as an ApiException with
    // the service's own message. Its status is 0, not 500, since the hosted API itself never
    // answered.
    EXPECT_EQ(failure<ApiException>(api.me(), &status), "Internal error");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(cognito.session(), before);
    cognito.setRequestTimeoutMs(200);
    identity.scriptDelay("InitiateAuth", 3000);
    // A timeout is told apart from an error answer by status 504.
    EXPECT_EQ(failure<ApiException>(api.me(), &status),
              "The sign-in service did not answer. Check your connection and try again.");
    EXPECT_EQ(status, 504);
    EXPECT_EQ(cognito.session(), before);
    EXPECT_TRUE(store.value.has_value());
    // Both calls failed before anything was sent to the hosted API: without a fresh token there is
    // no request.
    EXPECT_EQ(hosted.requestsTo("me").size(), 0);
    // Once the service answers again the refresh goes through.
    cognito.setRequestTimeoutMs(30000);
    EXPECT_EQ(run(api.me()).json["ok"], true);
    // A changed token proves that the call went through after a real refresh and not with the old
    // token.
    EXPECT_NE(cognito.session()->idToken, before.idToken);
}

TEST_F(Clients, AHostedRouteTheEngineLacksIsNamed) {
    identity.addUser("nr@example.test", {.password = "pw"});
    run(cognito.signIn("nr@example.test", "pw"));
    ConsoleApi api(cognito);
    std::int64_t status = -1;
    // No answer is set for this route, so it ends in a 404. The client then names the route, as
    // the caller wrote it, in its own sentence.
    EXPECT_EQ(failure<ApiException>(api.hosted(QStringLiteral("v1/calib/heston"), bq_core::Json::object()), &status),
              "The hosted engine has no route v1/calib/heston (404).");
    EXPECT_EQ(status, 404);
    // Other failures keep the service's own sentence.
    hosted.answer("POST", QStringLiteral("hosted/v1/calib/sabr"), 422, {{"error", "Strikes must be positive."}});
    // The path starts with a slash here, while the answer was set without one. Getting the
    // scripted sentence shows that both forms lead to the same route.
    EXPECT_EQ(failure<ApiException>(api.hosted(QStringLiteral("/v1/calib/sabr"), bq_core::Json::object()), &status),
              "Strikes must be positive.");
    EXPECT_EQ(status, 422);
}

TEST_F(Clients, SessionJsonFormsAndClaims) {
    const Session s{"a.b.c", "acc", "x@y.z", std::nullopt, 1735689600123};
    // The text is compared as a whole, so the member names, their order and the null for a missing
    // refresh token are all part of the stored format. Changing any of them changes what existing
    // stores hold.
    EXPECT_EQ(bq_core::writeJson(s.toJson()), R"({"id":"a.b.c","access":"acc","refresh":null,"exp":1735689600123,"email":"x@y.z"})");
    EXPECT_EQ(Session::fromJson(s.toJson()), s);
    // Only "id", "access" and "exp" are required. A fraction in "exp" is cut off, 12.9 to 12; a
    // missing refresh token stays empty and a missing email becomes "".
    const auto minimal = Session::fromJson(bq_core::decodeJson(R"({"id":"i","access":"a","exp":12.9})"));
    ASSERT_TRUE(minimal.has_value());
    EXPECT_EQ(minimal->expires, 12);
    EXPECT_FALSE(minimal->refreshToken.has_value());
    EXPECT_EQ(minimal->email, "");
    // Refused in turn: no expiry, an id that is a number, a refresh token that is a number, an
    // expiry far beyond 64 bits, and two texts that are not objects. Each must give an empty
    // result, not an exception.
    for (const char* bad : {R"({"id":"i","access":"a"})", R"({"id":1,"access":"a","exp":1})",
                            R"({"id":"i","access":"a","exp":1,"refresh":5})", R"({"id":"i","access":"a","exp":1e300})",
                            R"([1])", "null"})
        EXPECT_FALSE(Session::fromJson(bq_core::decodeJson(bad)).has_value()) << bad;
    store.value = "not json";
    // Unreadable text is only "no session". Unlike a rejected refresh, it does not clear the
    // store.
    EXPECT_FALSE(run(cognito.restore()));
    EXPECT_EQ(store.value, "not json");  // left as it is
    Session withClaims = s;
    withClaims.idToken = IdentityStandIn::makeJwt({{"sub", "u-1"}, {"cognito:groups", {"mfa-exempt"}}});
    EXPECT_EQ(bq_core::getString(withClaims.claims(), "sub"), "u-1");
    // A token without a payload segment gives empty claims and does not throw, so callers can read
    // claims from whatever was stored.
    withClaims.idToken = "only-one-segment";
    EXPECT_TRUE(withClaims.claims().empty());
}

TEST(IdentityErrors, Sentences) {
    // The pairs show the order of choice. A prefix up to "#" in the type is ignored, and a known
    // type gets its fixed sentence whatever the message says. NotAuthorizedException depends on
    // whether the message holds "expired" in any case. An unknown type shows the service's
    // message, also when spelled "Message", and an empty body gets the general sentence.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"__type":"com.amazonaws#ExpiredCodeException","message":"x"})", "That code has expired. Ask for a new one."},
        {R"({"__type":"NotAuthorizedException","message":"Access Token has EXPIRED"})", "That session expired. Start again."},
        {R"({"__type":"NotAuthorizedException","message":"bad"})", "Incorrect email, password or code."},
        {R"({"__type":"LimitExceededException"})", "Too many attempts. Wait a few minutes and try again."},
        {R"({"__type":"InvalidPasswordException"})", "Use at least 12 characters with upper-case and lower-case letters and a number."},
        {R"({"__type":"WebAuthnNotEnabledException"})", "Passkeys are not available for this account yet."},
        {R"({"__type":"SomethingNew","Message":"Their own words."})", "Their own words."},
        {R"({})", "Something went wrong. Try again."},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(Cognito::errorSentence(bq_core::decodeJson(body)), want) << body;
}

TEST_F(Clients, WireFailures) {
    idServer.route("POST", "/", HttpResponse::text(500, "<html>oops</html>"));
    EXPECT_EQ(failure<AuthException>(cognito.forgot("a@b.c")), "Something went wrong. Try again.");
    idServer.route("POST", "/", HttpResponse::json(200, "{}").withDelay(2000));
    cognito.setRequestTimeoutMs(200);
    EXPECT_EQ(failure<AuthException>(cognito.forgot("a@b.c")),
              "The sign-in service did not answer. Check your connection and try again.");
    // A copy of config with another endpoint, so the fixture's own client keeps its address.
    BqConfig offline = config;
    offline.identityEndpoint = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    Cognito off(offline, store);
    // rfind with position 0 tests only how the sentence begins; the reason in the brackets depends
    // on the system.
    EXPECT_EQ(failure<AuthException>(off.forgot("a@b.c")).rfind("Could not reach the sign-in service (", 0), 0u);
}

TEST_F(Clients, DemoSeatRoad) {
    const std::string guestSeed = "JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI";
    config.guestSeat = {"guest@example.test", guestSeed};
    config.demoSeats = {{"d1@example.test", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}};
    identity.checkCode = [&](const std::string& email, const std::string& code) {
        for (const DemoSeat& s : config.demoSeats)
            if (s.email == email) return code == totp(s.seed);
        return email == config.guestSeat.email && code == totp(guestSeed);
    };
    // The guest seat is busy (wrong password there); the numbered seat works.
    identity.addUser("guest@example.test", {.password = "other", .mfa = true});
    identity.addUser("d1@example.test", {.password = config.demoPassword, .mfa = true});
    const SignInStep done = run(cognito.signInGuest());
    EXPECT_TRUE(done.finished());
    EXPECT_EQ(cognito.session()->email, "d1@example.test");
    // The first attempt was made with the guest seat; the numbered seat came after it was refused.
    EXPECT_EQ(identity.calls("InitiateAuth")[0]["AuthParameters"]["USERNAME"], "guest@example.test");
    // The guest address typed on the sign-in screen takes the demo road with the typed password.
    identity.user("guest@example.test")->password = "typed";
    identity.user("d1@example.test")->password = "nope";
    EXPECT_TRUE(run(cognito.signInAs("guest@example.test", "typed")).finished());
    EXPECT_EQ(cognito.session()->email, "guest@example.test");
    // Every seat failing raises the last seat's own error.
    identity.scriptError("InitiateAuth", 400, "TooManyRequestsException", "slow down", 1);
    // The guest seat gets the scripted "slow down" and the numbered seat a wrong password. The
    // sentence is the second one, so the first error was not kept.
    EXPECT_EQ(failure<AuthException>(cognito.signInGuest(std::string("wrong"))), "Incorrect email, password or code.");
    config.guestSeat = {};
    config.demoSeats.clear();
    // With no seat to try there is no last error to raise, so the client has a sentence of its
    // own.
    EXPECT_EQ(failure<AuthException>(cognito.signInGuest()), "The demo is busy. Try again in a minute.");
}

TEST_F(Clients, SignOutRevokesAndClears) {
    identity.addUser("so@example.test", {.password = "pw"});
    run(cognito.signIn("so@example.test", "pw"));
    // Copied before signing out, because the session and its token are gone afterwards.
    const std::string refresh = *cognito.session()->refreshToken;
    run(cognito.signOut());
    EXPECT_FALSE(cognito.session().has_value());
    EXPECT_FALSE(store.value.has_value());
    EXPECT_EQ(identity.revokedTokens, std::vector<std::string>{refresh});
    ASSERT_FALSE(changes.empty());
    // Listeners learn of the sign-out through a change without a session.
    EXPECT_FALSE(changes.back().has_value());
    run(cognito.signOut());  // signed out already: nothing sent, no failure
    EXPECT_EQ(identity.callCount("RevokeToken"), 1);
}

// ---- Console client ------------------------------------------------------------

TEST_F(Clients, ConsoleRequestsCarryTokenMethodAndBody) {
    // Ten minutes left is well outside the refresh window, so the console tests that start this
    // way send no refresh.
    ASSERT_TRUE(restoreSession(600000));
    ConsoleApi api(cognito);
    hosted.answer("GET", "me", 200, {{"email", "ann@example.test"}});
    hosted.answer("POST", "keys", 200, {{"id", "k1"}, {"value", "bqk_ci"}});
    hosted.answer("DELETE", "keys/k 1", 200, {{"ok", true}});
    // The answer was set for "me"; the leading slash in the call makes no difference.
    EXPECT_EQ(run(api.call("/me"))["email"], "ann@example.test");
    auto get = hosted.requestsTo("me").back();
    EXPECT_EQ(get.method, "GET");
    // The header holds the bare ID token, with no scheme word such as "Bearer" before it and not
    // the access token.
    EXPECT_EQ(get.header("authorization").toStdString(), cognito.session()->idToken);
    EXPECT_FALSE(get.headers.contains("content-type"));
    run(api.createKey("ci"));
    auto post = hosted.requestsTo("keys").back();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.header("content-type"), "application/json");
    EXPECT_EQ(post.body, R"({"name":"ci"})");
    run(api.revokeKey("k 1"));
    auto del = apiServer.lastRequest();
    EXPECT_EQ(del.method, "DELETE");
    EXPECT_EQ(del.rawPath, "/live/api/keys/k%201");
    EXPECT_TRUE(del.body.isEmpty());
    hosted.answer("POST", "hosted/v1/greeks/named", 200, {{"delta", 0.5}});
    bq_core::Json spot = bq_core::Json::object();
    spot["spot"] = 100;
    run(api.hosted("/v1/greeks/named", spot));
    run(api.hosted("v1/greeks/named", spot));
    // Two requests on one route: the call with the slash and the call without it.
    EXPECT_EQ(hosted.requestsTo("hosted/v1/greeks/named").size(), 2);
    // Options built inside the awaiting expression of a coroutine.
    hosted.answer("PATCH", "users/u1", 200, {{"ok", true}});
    EXPECT_EQ(run(patchFromCoroutine(api, spot))["ok"], true);
    EXPECT_EQ(hosted.requestsTo("users/u1").back().method, "PATCH");
    EXPECT_EQ(hosted.requestsTo("users/u1").back().body, R"({"spot":100})");
}

TEST_F(Clients, ConsoleAnswerMapsAndErrorSentences) {
    ASSERT_TRUE(restoreSession(600000));
    ConsoleApi api(cognito);
    hosted.answerRaw("GET", "empty", HttpResponse::json(200, ""));
    hosted.answerRaw("GET", "html", HttpResponse::text(200, "<p>hi</p>"));
    hosted.answer("GET", "list", 200, bq_core::Json::array({1, 2}));
    hosted.answerRaw("GET", "bad", HttpResponse::text(502, "Bad gateway"));
    hosted.answer("GET", "both", 400, {{"error", "Use the error"}, {"message", "not this"}});
    hosted.answer("GET", "msg", 409, {{"message", "Only message"}});
    // The byte E9 alone is not valid UTF-8. The test expects the sentence with a proper UTF-8 "é"
    // further down, so the body has to be read as Latin-1.
    hosted.answerRaw("GET", "latin", HttpResponse::text(400, "{\"error\":\"caf\xe9\"}", "text/plain"));
    hosted.answer("GET", "forbidden", 403, {{"error", "Still Activating"}});
    // An empty body under 200 is a valid answer without content, unlike the HTML page below.
    EXPECT_TRUE(run(api.call("empty")).empty());
    std::int64_t status = 0;
    // A proxy's page or a cut body under 200 is no answer.
    EXPECT_EQ(failure<ApiException>(api.call("html"), &status),
              "The Brindle Quay API sent an answer that is not JSON. Try again.");
    // The server said 200, but the failure is reported as 502, so callers do not take it for a
    // success.
    EXPECT_EQ(status, 502);
    hosted.answerRaw("GET", "cut", HttpResponse::json(200, R"({"jobs":[{"job_id":"a"},{"job)"));
    EXPECT_EQ(failure<ApiException>(api.call("cut")), "The Brindle Quay API sent an answer that is not JSON. Try again.");
    // Callers always index a map, so a list at the top level is put under "value".
    EXPECT_EQ(run(api.call("list"))["value"], bq_core::Json::array({1, 2}));
    // Answers above a megabyte are decoded on a thread of their own: the same
    // map, and the same refusal.
    QByteArray big = "{\"quotes\":[";
    for (int i = 0; i < 200000; ++i) {
        if (i) big += ',';
        big += "{\"k\":" + QByteArray::number(i) + "}";
    }
    big += "]}";
    // Guards the test itself: if the body were shorter than a megabyte, the large-answer path
    // would not be reached and the checks below would prove nothing about it.
    ASSERT_GT(big.size(), 1 << 20);
    hosted.answerRaw("GET", "big", HttpResponse::json(200, big));
    const bq_core::Json bigAnswer = run(api.call("big"));
    ASSERT_EQ(bigAnswer["quotes"].size(), 200000u);
    EXPECT_EQ(bigAnswer["quotes"][199999]["k"], 199999);
    // Cuts off the final "]}", so the text is large and stays unfinished JSON.
    hosted.answerRaw("GET", "bigcut", HttpResponse::json(200, big.left(big.size() - 2)));
    EXPECT_EQ(failure<ApiException>(api.call("bigcut")), "The Brindle Quay API sent an answer that is not JSON. Try again.");
    // The body is plain text, so only the status goes into the sentence.
    EXPECT_EQ(failure<ApiException>(api.call("bad"), &status), "Request failed (502).");
    EXPECT_EQ(status, 502);
    // "error" wins over "message" when both are there; "message" is used only without it.
    EXPECT_EQ(failure<ApiException>(api.call("both")), "Use the error");
    EXPECT_EQ(failure<ApiException>(api.call("msg"), &status), "Only message");
    EXPECT_EQ(status, 409);
    EXPECT_EQ(failure<ApiException>(api.call("latin")), "caf\xc3\xa9");
    EXPECT_EQ(failure<ApiException>(api.call("forbidden"), &status), "Still Activating");  // other case: no retry
    // One request shows that the retry depends on the exact wording and not on the letters alone.
    EXPECT_EQ(hosted.requestsTo("forbidden").size(), 1);
}

// What a route must return is there, or the call fails: no empty job list, and
// no created key without its secret.
TEST_F(Clients, AnswersWithoutWhatTheRouteReturnsFail) {
    ASSERT_TRUE(restoreSession(600000));
    ConsoleApi api(cognito);
    struct Case {
        const char* route;
        QByteArray method;
        HttpResponse answer;
        std::string sentence;
    };
    const std::string noJson = "The Brindle Quay API sent an answer that is not JSON. Try again.";
    // The secret is sent only once, when the key is created. A missing, empty or non-text "value"
    // therefore has to fail the call, since an unusable key would otherwise look like a good one.
    const std::string noKey = "The Brindle Quay API did not send the new key. Revoke it from the list and create another.";
    const std::vector<Case> cases{
        {"jobs", "GET", HttpResponse::text(200, "<html><body>Gateway</body></html>", "text/html"), noJson},
        {"jobs", "GET", HttpResponse::json(200, R"({"retention_days":7})"),
         "The Brindle Quay API answered without the list of jobs. Try again."},
        {"keys", "GET", HttpResponse::json(200, R"({"endpoint":"x"})"),
         "The Brindle Quay API answered without the list of keys. Try again."},
        {"keys", "POST", HttpResponse::text(200, "<html>ok</html>", "text/html"), noJson},
        {"keys", "POST", HttpResponse::json(200, R"({"id":"k1","expires":"2027-01-01"})"), noKey},
        {"keys", "POST", HttpResponse::json(200, R"({"id":"k1","value":""})"), noKey},
        {"keys", "POST", HttpResponse::json(200, R"({"id":"k1","value":7})"), noKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.answer.body.left(30).toStdString());
        // Each case replaces the answer set for the same route and method by the case before it.
        hosted.answerRaw(c.method, c.route, c.answer);
        std::string got;
        if (c.method == "POST") got = failure<ApiException>(api.createKey("desk"));
        else if (QByteArray(c.route) == "jobs") got = failure<ApiException>(api.jobs());
        else got = failure<ApiException>(api.keys());
        EXPECT_EQ(got, c.sentence);
    }
    // An empty list is a real answer and must pass, here even as a bare array without the "jobs"
    // member. Only an answer with no list at all fails.
    hosted.answer("GET", "jobs", 200, bq_core::Json::array());
    EXPECT_TRUE(run(api.jobs()).jobs.empty());
    hosted.answer("POST", "keys", 200, {{"id", "k2"}, {"value", "bqk_secret"}});
    EXPECT_EQ(run(api.createKey("desk"))["value"], "bqk_secret");
}

TEST_F(Clients, StillActivatingRetriesEightTimesWithOneNotice) {
    ASSERT_TRUE(restoreSession(600000));
    ConsoleApi api(cognito);
    // Shortens the pause between tries to a millisecond, so that eight retries do not slow the
    // test down.
    api.setActivationWait(std::chrono::milliseconds(1));
    std::vector<QString> notices;
    api.onActivating = [&](const QString& n) { notices.push_back(n); };
    hosted.answer("GET", "me", 200, {{"ok", true}});
    // Eight refusals come first, then the normal answer: one first try and eight retries make the
    // nine requests counted below.
    hosted.stillActivating("GET", "me", 8);
    EXPECT_EQ(run(api.me()).json["ok"], true);
    EXPECT_EQ(hosted.requestsTo("me").size(), 9);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Activating your firm's API key. This takes up to two minutes after sign-up.");
    // Starts the count again, so the nine requests below belong to the second call alone.
    apiServer.clearRequests();
    // One refusal more than the retries can absorb: the ninth request is the last, and its error
    // reaches the caller.
    hosted.stillActivating("GET", "me", 9);
    std::int64_t status = 0;
    EXPECT_EQ(failure<ApiException>(api.me(), &status), "Firm API key still activating");
    EXPECT_EQ(status, 503);
    EXPECT_EQ(hosted.requestsTo("me").size(), 9);
    // One notice for each call, not for each retry: the first call gave one and this call the
    // second.
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(Clients, Status401EndsTheSessionAndNoTokenSendsNothing) {
    ASSERT_TRUE(restoreSession(600000));
    ConsoleApi api(cognito);
    hosted.answer("GET", "usage", 401, {{"message", "Unauthorized"}});
    std::int64_t status = 0;
    // A 401 replaces the service's "Unauthorized" by the client's sentence and ends the session in
    // memory and in the store.
    EXPECT_EQ(failure<ApiException>(api.usage(), &status), "Your session ended. Sign in again.");
    EXPECT_EQ(status, 401);
    EXPECT_FALSE(cognito.session().has_value());
    EXPECT_FALSE(store.value.has_value());
    const auto before = apiServer.requestCount();
    // Now there is no session, so the client raises the 401 itself. The unchanged request count
    // shows that nothing was sent.
    EXPECT_EQ(failure<ApiException>(api.usage(), &status), "Sign in again.");
    EXPECT_EQ(status, 401);
    EXPECT_EQ(apiServer.requestCount(), before);
}

TEST_F(Clients, DeadlineUnreachableAndRefreshOutage) {
    ASSERT_TRUE(restoreSession(600000));
    ConsoleApi api(cognito);
    hosted.answerRaw("GET", "health", HttpResponse::json(200, "{}").withDelay(3000));
    std::int64_t status = -1;
    // The call's own timeout of 200 ms applies, far below the delay of 3000 ms.
    EXPECT_EQ(failure<ApiException>(api.call("health", CallOptions().withTimeout(std::chrono::milliseconds(200))), &status),
              "The Brindle Quay API did not answer in time. Try again.");
    EXPECT_EQ(status, 504);

    BqConfig offline = config;
    offline.apiBase = "http://127.0.0.1:" + std::to_string(closedPort()) + "/live/api";
    // A second client on the same store restores the session that restoreSession wrote there, so
    // only the API address differs.
    Cognito auth2(offline, store);
    ASSERT_TRUE(run(auth2.restore()));
    ConsoleApi api2(auth2);
    EXPECT_EQ(failure<ApiException>(api2.me(), &status).rfind("Could not reach the Brindle Quay API (", 0), 0u);
    // Status 0 means that no HTTP answer came at all, in contrast to the 504 of a deadline.
    EXPECT_EQ(status, 0);

    // A token due for refresh while the identity service fails on its side:
    // the call fails, the session stays.
    Session due = *cognito.session();
    due.expires = nowMs();
    store.value = bq_core::writeJson(due.toJson());
    // A separate store, so what auth3 does to its session cannot touch the one shared by cognito
    // and auth2.
    MemoryTokenStore store3;
    store3.value = store.value;
    Cognito auth3(config, store3);
    identity.scriptError("InitiateAuth", 503, "ServiceUnavailable", "Service is unavailable", 1);
    EXPECT_FALSE(run(auth3.restore()));
    EXPECT_TRUE(store3.value.has_value());
}

TEST_F(Clients, NamedOperationsReadTheirAnswers) {
    ASSERT_TRUE(restoreSession(600000));
    ConsoleApi api(cognito);
    hosted.answer("GET", "jobs", 200, {{"jobs", {{{"id", "j1"}}}}, {"sandbox", "demo"}});
    JobsPage page = run(api.jobs());
    // The answer names no retention, so the default of 7 days applies.
    EXPECT_EQ(page.retentionDays, 7);
    EXPECT_EQ(page.sandbox, "demo");
    EXPECT_EQ(page.jobs.size(), 1u);
    hosted.answer("GET", "jobs", 200, {{"jobs", bq_core::Json::array()}, {"retention_days", 14.9}});
    // A fraction is cut off and not rounded: 14.9 gives 14.
    EXPECT_EQ(run(api.jobs()).retentionDays, 14);
    hosted.answer("GET", "keys", 200, {{"keys", bq_core::Json::array()}});
    // Without "endpoint" in the answer the address comes from config.keysEndpoint; the next answer
    // shows that a sent one wins.
    EXPECT_EQ(run(api.keys()).endpoint, "https://keys.example.test/live");
    hosted.answer("GET", "keys", 200, {{"keys", bq_core::Json::array()}, {"endpoint", "https://own/live"}});
    EXPECT_EQ(run(api.keys()).endpoint, "https://own/live");
    hosted.answer("POST", "samples/run", 200, {{"id", "j2"}});
    run(api.runSample());
    EXPECT_EQ(apiServer.lastRequest().body, R"({"name":"canonical_book_10k.csv","output":"csv","surfaces":true})");
    hosted.answer("PATCH", "users/u 1", 200, bq_core::Json::object());
    // Removing a user is a PATCH with a flag in the body and not a DELETE; the route above is set
    // to match.
    run(api.removeUser("u 1"));
    EXPECT_EQ(apiServer.lastRequest().body, R"({"remove":true})");
    hosted.answer("POST", "connections/c1/run", 200, bq_core::Json::object());
    bq_core::Json runBody = bq_core::Json::object();
    runBody["symbol"] = "SPY";
    run(api.runConnection("c1", runBody));
    EXPECT_EQ(apiServer.lastRequest().path, "/live/api/connections/c1/run");

    // The models over the answers.
    using bq_core::decodeJson;
    hosted.answer("GET", "me", 200, decodeJson(R"({"user":{"email":"a@b.c"},"firm":{"name":"Acme","tier":"pilot"}})"));
    const Me me = run(api.me());
    EXPECT_EQ(me.email(), "a@b.c");
    EXPECT_EQ(me.firm().env(), "Pilot");
    hosted.answer("GET", "users", 200, decodeJson(R"({"users":[{"sub":"s1","status":"invited"},7]})"));
    const auto team = run(api.users());
    // The bare 7 is no user object, but it still takes a row, so the size is 2 and positions match
    // the answer.
    ASSERT_EQ(team.size(), 2u);
    EXPECT_TRUE(team[0].invited());
    hosted.answer("GET", "audit", 200, decodeJson(R"({"events":[{"action":"key.create","detail":{"name":"ci"}}]})"));
    const auto events = run(api.audit());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].detailText(), "name=ci");
    hosted.answer("GET", "audit", 200, decodeJson(R"({"events":"none"})"));
    // Here something other than a list reads as no events, while jobs() and keys() fail without
    // their list.
    EXPECT_TRUE(run(api.audit()).empty());
    hosted.answer("GET", "connections", 200, decodeJson(R"({"connections":[{"id":"c9","bucket":"b"}]})"));
    const auto conns = run(api.connections());
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].id(), "c9");
    hosted.answer("GET", "health", 200, decodeJson(R"({"api":{"ok":false,"note":"degraded"}})"));
    EXPECT_EQ(run(api.health()).apiOk(), false);
    hosted.answer("GET", "usage", 200, decodeJson(R"({"billing":"invoice","days":[{"requests":3}]})"));
    const Usage usage = run(api.usage());
    EXPECT_EQ(usage.billing(), "invoice");
    EXPECT_EQ(usage.days().at(0).requests(), 3);
    hosted.answer("GET", "jobs/j-7", 200, decodeJson(R"({"job_id":"j-7","status":"done"})"));
    EXPECT_TRUE(run(api.job("j-7")).done());
}

TEST_F(Clients, IdentifiersAreEscapedAndUnsafeOnesRefused) {
    ASSERT_TRUE(restoreSession(600000));
    ConsoleApi api(cognito);
    hosted.answer("GET", "jobs/a?b#c", 200, {{"id", "x"}});
    run(api.job("a?b#c"));
    // Left as they are, "?" would begin a query and "#" a fragment, and the server would see
    // another path.
    EXPECT_EQ(apiServer.lastRequest().rawPath, "/live/api/jobs/a%3Fb%23c");
    const auto before = apiServer.requestCount();
    // An empty text, dots or a slash would make the path point at a different route, and escaping
    // does not help with dots. Such identifiers are refused with 400 before any request leaves, as
    // the count after the loop confirms.
    for (const char* bad : {"", "..", "a/b", "."}) {
        std::int64_t status = 0;
        failure<ApiException>(api.job(bad), &status);
        EXPECT_EQ(status, 400) << bad;
    }
    EXPECT_EQ(apiServer.requestCount(), before);
}

TEST_F(Clients, SignedTransfersAreBoundedAndKeepTheUrlSecret) {
    ASSERT_TRUE(restoreSession(600000));
    ConsoleApi api(cognito);
    apiServer.route("GET", "/blob", HttpResponse::text(200, "bytes!"));
    apiServer.route("GET", "/gone", HttpResponse::text(403, "denied"));
    apiServer.route("PUT", "/up", HttpResponse::empty(200));
    apiServer.route("PUT", "/upbad", HttpResponse::empty(500));
    // The connection closes after three of the ten bytes, so the download breaks in the middle.
    apiServer.route("GET", "/stall", HttpResponse::text(200, "0123456789").withCloseAfterBodyBytes(3));
    apiServer.route("GET", "/slow", HttpResponse::text(200, "x").withDelay(3000));
    const QString secret = "?X-Signature=topsecret";
    EXPECT_EQ(run(api.fetchBytes(apiServer.url("/blob").toString() + secret)), "bytes!");
    // The signature in the address is the permission, so the session token must not go along to
    // the storage host.
    EXPECT_FALSE(apiServer.lastRequest().headers.contains("authorization"));
    std::int64_t status = 0;
    EXPECT_EQ(failure<ApiException>(api.fetchBytes(apiServer.url("/gone").toString() + secret), &status),
              "Download failed (403).");
    run(api.putUpload(apiServer.url("/up").toString() + secret, "data"));
    EXPECT_EQ(apiServer.lastRequest().header("content-type"), "application/octet-stream");
    EXPECT_EQ(apiServer.lastRequest().body, "data");
    EXPECT_EQ(failure<ApiException>(api.putUpload(apiServer.url("/upbad").toString() + secret, "d")),
              "The upload failed (500).");
    const std::string broken = failure<ApiException>(api.fetchBytes(apiServer.url("/stall").toString() + secret), &status);
    // A broken transfer has no usable HTTP status, so it is reported as 0.
    EXPECT_EQ(status, 0);
    // Network error texts from Qt can contain the address. Neither the signature nor the host may
    // show up in a sentence that could end up on screen or in a log.
    EXPECT_EQ(broken.find("topsecret"), std::string::npos) << broken;
    EXPECT_EQ(broken.find("127.0.0.1"), std::string::npos) << broken;
    // Set only now, so the transfers above run under the default limit. The answer waits 3000 ms
    // without sending a byte, which counts as a stall after 200 ms.
    api.setSignedTransferInactivity(std::chrono::milliseconds(200));
    EXPECT_EQ(failure<ApiException>(api.fetchBytes(apiServer.url("/slow").toString() + secret), &status),
              "The download stalled. Try again.");
    EXPECT_EQ(status, 504);
}
