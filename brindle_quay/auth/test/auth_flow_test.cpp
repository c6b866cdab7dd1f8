// The sign-in flow end to end: the screens on a real controller, the identity
// client and the identity and hosted stand-ins on loopback.
#include <bq_app_testing/auth_support.h>

#include <bq_auth/auth_screens.h>
#include <bq_auth/qr_code.h>

#include <bq_design_system/controls.h>

#include <QLabel>
#include <QLineEdit>

#include <qrencode.h>

using namespace bq::test;
using bq::app::Phase;
using bq::auth::AuthFlow;

namespace {

class SignInFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes googletest skip the test body, so the tests may use flow and
        // host without checking them.
        ASSERT_TRUE(stands.open());
        stands.answerMe("ann@example.test", "admin");
        flow = new AuthFlow(*stands.ctl);
        host = std::make_unique<Host>(flow);
    }

    bq::auth::AuthScreen* screen() const { return flow->screen(); }
    template <class S>
    S* shown() const {
        // Gives null both when no screen exists and when the screen is of another class, so
        // waiting for a non-null result means waiting for that route.
        return qobject_cast<S*>(flow->screen());
    }
    bool ready() const { return stands.ctl->phase() == Phase::ready; }
    // A missing screen counts as not idle, which lets wait conditions poll this while screens are
    // being exchanged.
    bool idle() const { return screen() && !screen()->busy(); }
    int calls(const std::string& target) const { return stands.identity.callCount(target); }

    void typeIn(bq::auth::AuthScreen* s, const QString& label, const QString& text) {
        // Fields are found by accessible name, so the tests also pin the names that assistive
        // tools read. A label without a field records a failure but lets the test run on.
        for (BqField* f : s->findChildren<BqField*>())
            if (f->lineEdit()->accessibleName() == label) {
                f->setText(text);
                return;
            }
        ADD_FAILURE() << "no field " << label.toStdString();
    }
    void press(const QString& label) {
        // Looks on the screen shown at this moment, not on one the test fetched earlier. The
        // ASSERT leaves press() alone; the calling test continues after it.
        BqButton* b = button(screen(), label);
        ASSERT_NE(b, nullptr) << label.toStdString();
        b->activate();
    }

    StandIns stands;
    AuthFlow* flow = nullptr;
    // Declared after stands and so destroyed before it, while the controller still exists.
    std::unique_ptr<Host> host;
};

}  // namespace

TEST_F(SignInFlow, PasswordSignInSendsTheTrimmedLowerCaseAddressAndTheTypedPassword) {
    // The stored password has the same outer blanks as the typed one. If the screen trimmed the
    // password as it trims the address, the sign-in would fail.
    stands.identity.addUser("ann@example.test", {.password = " Secret-pass-1 ", .groups = {"mfa-exempt"}});
    auto* s = shown<bq::auth::SignInScreen>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->card()->title(), "Sign in");
    typeIn(s, "Work email", "  Ann@Example.TEST ");
    typeIn(s, "Password", " Secret-pass-1 ");
    // A second press while the first request runs is dropped.
    s->submit();
    s->submit();
    press("Sign in");
    ASSERT_TRUE(waitFor([&] { return ready(); }));
    EXPECT_EQ(calls("InitiateAuth"), 1);
    const auto body = stands.identity.calls("InitiateAuth").front();
    EXPECT_EQ(body["AuthParameters"]["USERNAME"], "ann@example.test");
    EXPECT_EQ(body["AuthParameters"]["PASSWORD"], " Secret-pass-1 ");
    EXPECT_EQ(stands.ctl->email(), "ann@example.test");
}

TEST_F(SignInFlow, FormChecksAndServiceErrorsShowInTheErrorLineAndTheButtonsWorkAgain) {
    stands.identity.addUser("ann@example.test", {.password = "Secret-pass-1"});
    auto* s = shown<bq::auth::SignInScreen>();
    struct Case {
        QString email, password, sentence;
    };
    // An address of blanks counts as empty because it is trimmed before the check. Each of the
    // first two rows breaks a single rule, so its sentence can come from that check alone.
    const std::vector<Case> cases = {
        {"   ", "x", "Enter your work email."},
        {"ann@example.test", "", "Enter your password."},
        {"ann@example.test", "wrong", "Incorrect email, password or code."},
    };
    for (const Case& c : cases) {
        typeIn(s, "Work email", c.email);
        typeIn(s, "Password", c.password);
        press("Sign in");
        ASSERT_TRUE(waitFor([&] { return idle() && s->error().has_value(); })) << c.sentence.toStdString();
        EXPECT_EQ(shownError(s), c.sentence);
        // The button must come back after each failure, or the next case could not press it.
        EXPECT_TRUE(button(s, "Sign in")->isActive());
    }
    // The form checks sent nothing; only the wrong password reached the service.
    EXPECT_EQ(calls("InitiateAuth"), 1);
    // Still the same object: a failed attempt neither changes the route nor rebuilds the screen.
    EXPECT_EQ(shown<bq::auth::SignInScreen>(), s);
}

TEST_F(SignInFlow, SecondFactorWrongCodeThenRightCode) {
    stands.identity.addUser("ann@example.test", {.password = "Secret-pass-1", .mfa = true, .code = "654321"});
    auto* s = shown<bq::auth::SignInScreen>();
    typeIn(s, "Work email", "ann@example.test");
    typeIn(s, "Password", "Secret-pass-1");
    press("Sign in");
    ASSERT_TRUE(waitFor([&] { return shown<bq::auth::TotpScreen>() != nullptr; }));
    EXPECT_EQ(stands.ctl->authRoute(), "signin/totp");
    auto* totp = shown<bq::auth::TotpScreen>();
    EXPECT_EQ(totp->card()->title(), "Two-step verification");
    EXPECT_EQ(totp->codeField()->lineEdit()->maxLength(), 6);

    typeIn(totp, "Code", "000000");
    press("Verify");
    ASSERT_TRUE(waitFor([&] { return idle() && totp->error().has_value(); }));
    EXPECT_EQ(shownError(totp), "That code is not right. Check it and try again.");

    // The failed answer used up the challenge session: start again from the link.
    bq::auth::AuthLink* back = totp->findChild<bq::auth::AuthLink*>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->label(), "Back to sign in");
    back->activate();
    // No wait is needed here. The link changes the route and the flow exchanges the screen before
    // activate() returns, so totp is no longer the shown screen.
    auto* again = shown<bq::auth::SignInScreen>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->emailField()->text(), "ann@example.test");  // the field starts from the controller
    typeIn(again, "Password", "Secret-pass-1");
    press("Sign in");
    ASSERT_TRUE(waitFor([&] { return shown<bq::auth::TotpScreen>() != nullptr; }));
    // The field keeps the first six of these eight characters, 654321, which is the user's code;
    // the blank and the last digit are cut off.
    typeIn(screen(), "Code", "654321 1");  // at most 6 characters are kept
    press("Verify");
    // The message is built only if the wait fails. It tests screen() first because there may be no
    // screen to ask for its error.
    ASSERT_TRUE(waitFor([&] { return ready(); })) << (screen() && screen()->error() ? screen()->error()->toStdString() : "")
                                                  << " " << stands.ctl->authRoute().toStdString() << " "
                                                  << bq::app::phaseText(stands.ctl->phase()).toStdString();
    // Takes the last recorded answer, since the rejected 000000 went out before it.
    EXPECT_EQ(stands.identity.calls("RespondToAuthChallenge").back()["ChallengeResponses"]["SOFTWARE_TOKEN_MFA_CODE"],
              "654321");
}

namespace {

// The 15 format bits read along row 8 and column 8 next to the top-left
// finder, most significant first, in the two copies of the symbol.
std::pair<int, int> formatBits(const bq::auth::QrSymbol& s) {
    const int n = s.size();
    int a = 0, b = 0;
    // Index 6 is missing from both lists because row 6 and column 6 carry the timing pattern.
    // Seven bits from the row and eight from the column make the 15.
    for (int c : {0, 1, 2, 3, 4, 5, 7}) a = (a << 1) | s.dark(8, c);
    for (int r : {8, 7, 5, 4, 3, 2, 1, 0}) a = (a << 1) | s.dark(r, 8);
    // The second copy is split: seven bits up column 8 from the bottom edge, then eight along row
    // 8 to the right edge. The loop stops at n - 7 because the module at row n - 8 is a fixed dark
    // one and not a format bit.
    for (int r = n - 1; r >= n - 7; --r) b = (b << 1) | s.dark(r, 8);
    for (int c = n - 8; c < n; ++c) b = (b << 1) | s.dark(8, c);
    return {a, b};
}

// Checks a 7 by 7 finder from its top-left module: a dark outer ring, a light ring inside it and a
// dark 3 by 3 core. Offset (0, 3) is ring and (3, 3) core, so both must be dark; (1, 1) is neither
// and must be light.
bool finderAt(const bq::auth::QrSymbol& s, int top, int left) {
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) {
            const bool ring = r == 0 || r == 6 || c == 0 || c == 6;
            const bool core = r >= 2 && r <= 4 && c >= 2 && c <= 4;
            if (s.dark(top + r, left + c) != (ring || core)) return false;
        }
    return true;
}

}  // namespace

TEST_F(SignInFlow, EnrolmentShowsTheQrCodeAndTheGroupedKeyAndTurnsTheFactorOn) {
    stands.identity.addUser("new@example.test", {.password = "Secret-pass-1", .mfaSetup = true, .code = "111222"});
    // Holds the reply back so that the waiting state lasts long enough to be checked below.
    stands.identity.scriptDelay("AssociateSoftwareToken", 150);
    auto* s = shown<bq::auth::SignInScreen>();
    typeIn(s, "Work email", "new@example.test");
    typeIn(s, "Password", "Secret-pass-1");
    press("Sign in");
    ASSERT_TRUE(waitFor([&] { return shown<bq::auth::SetupScreen>() != nullptr; }));
    auto* setup = shown<bq::auth::SetupScreen>();
    // Until the secret arrives: the spinner only, no code field.
    EXPECT_TRUE(setup->spinner()->isVisibleTo(setup));
    EXPECT_FALSE(setup->codeField()->isVisibleTo(setup));
    // The view is created once the secret has arrived, so a null qrView() means the code is not
    // there yet. Waiting for the end of busy as well lets the screen finish its update.
    ASSERT_TRUE(waitFor([&] { return setup->qrView() != nullptr && !setup->busy(); }));
    EXPECT_FALSE(setup->spinner()->isVisibleTo(setup));
    EXPECT_TRUE(setup->codeField()->isVisibleTo(setup));

    const QString text = setup->qrView()->text();
    // The colon and the @ of the label appear as %3A and %40 because the label is encoded as one
    // component; the secret goes in as it is.
    EXPECT_EQ(text, "otpauth://totp/Brindle%20Quay%3Anew%40example.test?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI"
                    "&issuer=Brindle%20Quay");
    EXPECT_EQ(setup->setupKey()->text(), "JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP");
    EXPECT_EQ(setup->setupKey()->accessibleName(), "Setup key JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP");

    // The symbol is the encoder's own for that text in 8-bit mode at level M.
    const QByteArray utf8 = text.toUtf8();
    // This call takes a zero-terminated string where QrSymbol passes a length, but both use byte
    // mode, so the two symbols must agree module by module.
    QRcode* ref = QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M);
    ASSERT_NE(ref, nullptr);
    const bq::auth::QrSymbol& sym = setup->qrView()->symbol();
    // Has to be fatal: the loop below indexes both symbols with one width, and a smaller symbol
    // would be read out of range.
    ASSERT_EQ(sym.size(), ref->width);
    // A QR symbol grows by four modules a side per version. The 112 bytes of this text need
    // version 7 at level M, so the side is 17 + 28 = 45.
    EXPECT_EQ(sym.size(), 17 + 4 * sym.version());
    int differ = 0;
    for (int r = 0; r < ref->width; ++r)
        for (int c = 0; c < ref->width; ++c) differ += sym.dark(r, c) != ((ref->data[r * ref->width + c] & 1) != 0);
    // The smallest version: one version less cannot hold the text.
    EXPECT_EQ(QRcode_encodeString8bit(utf8.constData(), sym.version() - 1, QR_ECLEVEL_M)->version, sym.version());
    QRcode_free(ref);
    EXPECT_EQ(differ, 0);
    // It reads as a QR symbol: three finders, and both copies of the format
    // information say level M (00 after the mask 101010000010010).
    EXPECT_TRUE(finderAt(sym, 0, 0));
    EXPECT_TRUE(finderAt(sym, 0, sym.size() - 7));
    EXPECT_TRUE(finderAt(sym, sym.size() - 7, 0));
    const auto [first, second] = formatBits(sym);
    EXPECT_EQ(first, second);
    // Shifting the 15 unmasked bits right by 13 leaves the top two, the level. The mask starts
    // with 10, so a level M symbol carries 10 in its modules, and 10 xor 10 gives 00.
    EXPECT_EQ(((first ^ 0b101010000010010) >> 13) & 3, 0);

    // Painted black on white, module by module, at 168 px inside 10 px of white.
    bq::auth::QrView* view = setup->qrView();
    // 168 px of code and twice 10 px of padding make 188 at scale 1; another UI scale would change
    // this number.
    EXPECT_EQ(view->sizeHint(), QSize(188, 188));
    ASSERT_TRUE(waitFor([&] { return view->isVisible() && view->size() == QSize(188, 188); }));
    QImage img(view->size(), QImage::Format_ARGB32);
    // Red is neither of the expected colours, so a pixel the view leaves unpainted counts as
    // wrong.
    img.fill(Qt::red);
    view->render(&img);
    const QRectF code = view->codeRect();
    EXPECT_DOUBLE_EQ(code.width(), 168);
    // Five px up and left of the code lies halfway into the 10 px margin.
    EXPECT_EQ(img.pixelColor(QPointF(code.left() - 5, code.top() - 5).toPoint()), QColor(Qt::white));
    const double m = code.width() / sym.size();
    int wrong = 0;
    for (int r = 0; r < sym.size(); ++r)
        for (int c = 0; c < sym.size(); ++c) {
            // Samples the middle of each module, because a dark module spills 0.3 px over its
            // right and lower neighbours. With 45 modules m is about 3.73, so the first sample
            // lies about 1.87 px in, well clear of that overlap.
            const QPoint at = QPointF(code.left() + (c + 0.5) * m, code.top() + (r + 0.5) * m).toPoint();
            wrong += img.pixelColor(at) != (sym.dark(r, c) ? QColor(Qt::black) : QColor(Qt::white));
        }
    EXPECT_EQ(wrong, 0);

    typeIn(setup, "Code from the app", "111222");
    press("Turn on and continue");
    ASSERT_TRUE(waitFor([&] { return ready(); }));
    EXPECT_EQ(stands.identity.calls("VerifySoftwareToken").back()["UserCode"], "111222");
}

TEST_F(SignInFlow, AFailedSetUpRequestLeavesOnlyTheErrorLine) {
    stands.identity.addUser("new@example.test", {.password = "Secret-pass-1", .mfaSetup = true});
    stands.identity.scriptError("AssociateSoftwareToken", 400, "InternalErrorException", "The service failed.");
    auto* s = shown<bq::auth::SignInScreen>();
    typeIn(s, "Work email", "new@example.test");
    typeIn(s, "Password", "Secret-pass-1");
    press("Sign in");
    ASSERT_TRUE(waitFor([&] { return shown<bq::auth::SetupScreen>() != nullptr; }));
    auto* setup = shown<bq::auth::SetupScreen>();
    ASSERT_TRUE(waitFor([&] { return !setup->busy(); }));
    // Requires some sentence without fixing its wording.
    EXPECT_FALSE(shownError(setup).isEmpty());
    EXPECT_EQ(setup->qrView(), nullptr);
    EXPECT_FALSE(setup->codeField()->isVisibleTo(setup));
    EXPECT_FALSE(setup->spinner()->isVisibleTo(setup));
    // The button exists but stays hidden, as there is no secret to confirm. It is still found by
    // its label because the lookup does not depend on visibility.
    EXPECT_FALSE(button(setup, "Turn on and continue")->isVisibleTo(setup));
}

TEST_F(SignInFlow, NewPasswordMustMatchThenSignsIn) {
    stands.identity.addUser("inv@example.test",
                            {.password = "Temp-pass-1", .newPasswordRequired = true, .groups = {"mfa-exempt"}});
    auto* s = shown<bq::auth::SignInScreen>();
    typeIn(s, "Work email", "inv@example.test");
    typeIn(s, "Password", "Temp-pass-1");
    press("Sign in");
    ASSERT_TRUE(waitFor([&] { return shown<bq::auth::NewPasswordScreen>() != nullptr; }));
    auto* np = shown<bq::auth::NewPasswordScreen>();
    typeIn(np, "New password", "Own-password-12");
    typeIn(np, "Repeat it", "Own-password-13");
    press("Continue");
    ASSERT_TRUE(waitFor([&] { return idle() && np->error().has_value(); }));
    EXPECT_EQ(shownError(np), "The passwords do not match.");
    // The mismatch is caught before anything is sent. The challenge is therefore still unanswered,
    // and the second press can answer it from the same screen.
    EXPECT_EQ(calls("RespondToAuthChallenge"), 0);
    // Only the repeat is typed again: the first field must have kept its text through the failed
    // attempt.
    typeIn(np, "Repeat it", "Own-password-12");
    press("Continue");
    ASSERT_TRUE(waitFor([&] { return ready(); }));
    EXPECT_EQ(stands.identity.user("inv@example.test")->password, "Own-password-12");
}

TEST_F(SignInFlow, OfflineButtonOpensTheDesktopWithoutAnAccount) {
    auto* s = shown<bq::auth::SignInScreen>();
    // Found by object name, not by label, so the wording of the button can change without breaking
    // this test.
    BqButton* offline = s->findChild<BqButton*>(QStringLiteral("offline"));
    ASSERT_NE(offline, nullptr);
    offline->activate();
    ASSERT_TRUE(waitFor([&] { return ready(); }));
    EXPECT_TRUE(stands.ctl->offline());
    EXPECT_EQ(stands.ctl->route(), "desk-data");
    EXPECT_EQ(calls("InitiateAuth"), 0);
}

TEST_F(SignInFlow, AFailedDemoStartLeavesItsSentenceOnTheSignInScreenUntilTheNextAction) {
    // Showing the demo route does not start the guest sign-in; signInGuest() below does that.
    stands.ctl->showAuth(QStringLiteral("demo"));
    auto* demo = shown<bq::auth::DemoScreen>();
    ASSERT_NE(demo, nullptr);
    EXPECT_EQ(demo->card()->title(), "Opening the demo…");
    // No demo seats are configured: the guest sign-in fails.
    stands.ctl->signInGuest();
    ASSERT_TRUE(waitFor([&] { return shown<bq::auth::SignInScreen>() != nullptr; }));
    auto* s = shown<bq::auth::SignInScreen>();
    ASSERT_TRUE(stands.ctl->error().has_value());
    // The demo screen is gone by now, so the sentence has to travel through the controller for the
    // newly built sign-in screen to show it.
    EXPECT_EQ(shownError(s), *stands.ctl->error());
    EXPECT_TRUE(shownError(s).startsWith("The demo is not set up here"));
    // Both fields are empty, so the form check answers at once and its sentence replaces the one
    // left by the demo.
    press("Sign in");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(shownError(s), "Enter your work email.");
}

TEST_F(SignInFlow, SignUpThenConfirmSignsInWithoutAskingForThePasswordAgain) {
    auto* s = shown<bq::auth::SignInScreen>();
    // Relies on the create-account link being the first AuthLink among the screen's children;
    // reordering the links would open another route.
    s->findChildren<bq::auth::AuthLink*>().front()->activate();  // "Create a sandbox account"
    auto* up = shown<bq::auth::SignUpScreen>();
    ASSERT_NE(up, nullptr);
    typeIn(up, "Work email", " Bo@Example.test");
    typeIn(up, "Password", "Brand-new-pass-1");
    press("Create account");
    ASSERT_TRUE(waitFor([&] { return shown<bq::auth::ConfirmScreen>() != nullptr; }));
    auto* confirm = shown<bq::auth::ConfirmScreen>();
    EXPECT_EQ(confirm->card()->subtitle(), "We sent a 6-digit code to bo@example.test. It can take a minute to arrive.");
    // The address is known from the sign-up, so the subtitle names it and the screen does not ask
    // for it.
    EXPECT_FALSE(confirm->emailField()->isVisibleTo(confirm));
    EXPECT_EQ(stands.identity.calls("SignUp").front()["Username"], "bo@example.test");

    typeIn(confirm, "Verification code", "123456");
    press("Confirm email");
    // A new user goes straight on to the authenticator set-up.
    ASSERT_TRUE(waitFor([&] { return shown<bq::auth::SetupScreen>() != nullptr; }));
    // The password typed at sign-up was kept by the controller and used for this sign-in; the next
    // line checks that it is dropped afterwards.
    EXPECT_EQ(stands.identity.calls("InitiateAuth").back()["AuthParameters"]["PASSWORD"], "Brand-new-pass-1");
    EXPECT_FALSE(stands.ctl->pendingPassword().has_value());
}

TEST_F(SignInFlow, ConfirmWithoutAPendingPasswordShowsTheToastAndTheSignInScreen) {
    stands.identity.addUser("bo@example.test", {.password = "Brand-new-pass-1", .confirmed = false});
    // Opened directly, without a sign-up before it, the controller has neither address nor
    // password. The subtitle then falls back to "your email", the address field is shown, and
    // confirming cannot sign the user in.
    stands.ctl->showAuth(QStringLiteral("confirm"));
    auto* confirm = shown<bq::auth::ConfirmScreen>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->card()->subtitle(), "We sent a 6-digit code to your email. It can take a minute to arrive.");
    EXPECT_TRUE(confirm->emailField()->isVisibleTo(confirm));
    typeIn(confirm, "Work email", "bo@example.test");
    press("Send a new code");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(calls("ResendConfirmationCode"), 1);
    typeIn(confirm, "Verification code", "123456");
    press("Confirm email");
    ASSERT_TRUE(waitFor([&] { return shown<bq::auth::SignInScreen>() != nullptr; }));
    EXPECT_TRUE(stands.identity.user("bo@example.test")->confirmed);
    // Counts the toasts of the whole test, which covers both actions: the new code and the
    // confirmation.
    EXPECT_EQ(bqToasts(&host->window).size(), 2u);
    // The address typed on the confirm screen is carried over to the new sign-in screen.
    EXPECT_EQ(shown<bq::auth::SignInScreen>()->emailField()->text(), "bo@example.test");
}

TEST_F(SignInFlow, ForgotSendsTheCodeThenSetsTheNewPassword) {
    stands.identity.addUser("ann@example.test", {.password = "Old-pass-1"});
    stands.ctl->showAuth(QStringLiteral("forgot"));
    auto* f = shown<bq::auth::ForgotScreen>();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->codeField()->isVisibleTo(f));
    typeIn(f, "Work email", "ANN@example.test ");
    press("Send code");
    // Sending the code changes this screen in place instead of changing the route, so f stays
    // valid for the second step and only its parts and its button label change.
    ASSERT_TRUE(waitFor([&] { return f->sent() && idle(); }));
    EXPECT_TRUE(f->codeField()->isVisibleTo(f));
    EXPECT_TRUE(f->emailField()->lineEdit()->isEnabled());
    EXPECT_NE(button(f, "Set new password"), nullptr);
    typeIn(f, "Code", "999999");
    typeIn(f, "New password", "New-pass-12345");
    press("Set new password");
    ASSERT_TRUE(waitFor([&] { return idle() && f->error().has_value(); }));
    EXPECT_EQ(shownError(f), "That code is not right. Check it and try again.");
    // The new password is not typed again: a wrong code leaves the screen in its second step with
    // that field intact.
    typeIn(f, "Code", "123456");
    press("Set new password");
    ASSERT_TRUE(waitFor([&] { return shown<bq::auth::SignInScreen>() != nullptr; }));
    EXPECT_EQ(stands.identity.user("ann@example.test")->password, "New-pass-12345");
    EXPECT_EQ(stands.ctl->email(), "ann@example.test");
}

TEST(AuthTexts, EnrolmentTextAndGroupedKey) {
    EXPECT_EQ(bq::auth::enrolmentText("a@b.c", "ABC"), "otpauth://totp/Brindle%20Quay%3Aa%40b.c?secret=ABC&issuer=Brindle%20Quay");
    // Ten characters split into 4, 4 and 2, so a short last group is kept; the eight in the next
    // check end exactly on a group and must not gain a trailing space.
    EXPECT_EQ(bq::auth::groupedKey("ABCDEFGHIJ"), "ABCD EFGH IJ");
    EXPECT_EQ(bq::auth::groupedKey("ABCDEFGH"), "ABCD EFGH");
    EXPECT_EQ(bq::auth::groupedKey(""), "");
    // An unknown route falls back to the sign-in screen, even below a known prefix such as
    // "signin/".
    EXPECT_EQ(bq::auth::AuthFlow::screenRoute("signin/unknown"), "signin");
    EXPECT_EQ(bq::auth::AuthFlow::screenRoute("forgot"), "forgot");
}
