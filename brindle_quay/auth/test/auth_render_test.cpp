// Pictures of the sign-in screens in both schemes, written to the test output
// folder for review, with checks of the colours that matter.
#include <bq_app_testing/auth_support.h>

#include <bq_auth/auth_screens.h>
#include <bq_auth/qr_code.h>
#include <bq_shell/onboarding.h>

#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/tokens.h>

#include <QDir>
#include <QImage>

using namespace bq::test;

namespace {

// Pending events run first, so that queued layout and repaint work has been done before the window
// is drawn into the image.
QImage grabFlow(QWidget& window) {
    QCoreApplication::processEvents();
    return window.grab().toImage();
}

}  // namespace

TEST(AuthRender, SignInScreenInBothSchemes) {
    // loadFonts reports failure as text, so an empty string means success. Without the fonts the
    // pictures would show substitutes.
    ASSERT_EQ(bq::loadFonts(), QString());
    StandIns stands;
    ASSERT_TRUE(stands.open());
    for (const bool dark : {true, false}) {
        const BqTokens& t = dark ? BqTokens::dark() : BqTokens::light();
        // The theme is set before the widgets are made, and t stays at hand as the expected
        // colours for the pixel checks.
        bqApplyTheme(t);
        auto* flow = new bq::auth::AuthFlow(*stands.ctl);
        Host host(flow, {1000, 760});
        auto* s = qobject_cast<bq::auth::SignInScreen*>(flow->screen());
        ASSERT_NE(s, nullptr);
        s->emailField()->setText(QStringLiteral("ann@example.test"));
        s->submit();  // no password: the error line shows
        ASSERT_TRUE(waitFor([&] { return !s->busy(); }));
        const QImage img = grabFlow(host.window);
        const QString path = QStringLiteral(BQ_TEST_OUT_DIR) + (dark ? "/signin_dark.png" : "/signin_light.png");
        ASSERT_TRUE(img.save(path));
        // The page is the background token; the card is the surface token.
        EXPECT_EQ(img.pixelColor(5, 5), t.bg);
        // The point lies six pixels inside the card's corner, clear of its edge, and is mapped to
        // the window because the picture is of the whole window. Widget and image coordinates
        // agree while one logical pixel is one image pixel.
        const QPoint cardAt = s->card()->card()->mapTo(&host.window, QPoint(6, 6));
        EXPECT_EQ(img.pixelColor(cardAt), t.surface);
        EXPECT_EQ(shownError(s), "Enter your password.");
    }
    // The theme outlives the test, so dark is put back for whatever runs next.
    bqApplyTheme(BqTokens::dark());
}

TEST(AuthRender, EnrolmentAndOnboardingPictures) {
    ASSERT_EQ(bq::loadFonts(), QString());
    StandIns stands;
    ASSERT_TRUE(stands.open());
    // With mfaSetup the right password leads to the enrolment screen instead of finishing the
    // sign-in.
    stands.identity.addUser("new@example.test", {.password = "Secret-pass-1", .mfaSetup = true});
    stands.answerMe("new@example.test");
    bqApplyTheme(BqTokens::dark());
    auto* flow = new bq::auth::AuthFlow(*stands.ctl);
    Host host(flow, {1000, 900});
    auto* s = qobject_cast<bq::auth::SignInScreen*>(flow->screen());
    s->emailField()->setText(QStringLiteral("new@example.test"));
    s->passwordField()->setText(QStringLiteral("Secret-pass-1"));
    s->submit();
    // The flow swaps its screen as the sign-in advances, so each poll asks for the current one.
    // The cast gives null until the setup screen is there, and the code must also be visible
    // before the picture is taken.
    ASSERT_TRUE(waitFor([&] {
        auto* setup = qobject_cast<bq::auth::SetupScreen*>(flow->screen());
        return setup && setup->qrView() && setup->qrView()->isVisible();
    }));
    ASSERT_TRUE(grabFlow(host.window).save(QStringLiteral(BQ_TEST_OUT_DIR) + "/signin_setup_dark.png"));
    // The same user without a firm: the onboarding screen, light scheme.
    bqApplyTheme(BqTokens::light());
    stands.hosted.answer("GET", QStringLiteral("me"), 200, {{"user", {{"email", "new@example.test"}}}, {"onboarding", true}});
    // Built straight on the controller, without waiting for the onboarding phase: the enrolment
    // above is left unfinished.
    auto* onboarding = new bq::screens::OnboardingScreen(*stands.ctl);
    Host second(onboarding, {1000, 1000});
    onboarding->firmNameField()->setText(QStringLiteral("Quay Capital"));
    onboarding->attestationRow()->activate();
    ASSERT_TRUE(grabFlow(second.window).save(QStringLiteral(BQ_TEST_OUT_DIR) + "/onboarding_light.png"));
    bqApplyTheme(BqTokens::dark());
}
