// The onboarding screen on a signed-in user without a firm, against the
// identity and hosted stand-ins.
#include <bq_app_testing/auth_support.h>

#include <bq_shell/onboarding.h>

#include <bq_core/json.h>

#include <QLabel>

using namespace bq::test;
using bq::screens::DataCategory;
using bq_core::Json;

// With no attestation map in the payload, dataCategories falls back to four built-in categories,
// two of them open. A map in the payload replaces them as a whole, which is why the second call
// yields two entries and not six.
TEST(DataCategories, DefaultsAndServiceCategories) {
    auto cats = bq::screens::dataCategories(Json::object());
    ASSERT_EQ(cats.size(), 4u);
    QStringList open;
    for (const DataCategory& c : cats) {
        EXPECT_EQ(c.label, c.description);  // the default map shows its label twice
        if (c.open) open << c.key;
    }
    EXPECT_EQ(open, (QStringList{"synthetic", "delayed"}));
    EXPECT_EQ(cats[2].label, "End of day / historical");

    // A known key keeps its built-in label and takes the service's sentence as description. An
    // unknown key serves as its own label, and the number 7 arrives as the text "7". Openness
    // comes from sandbox_attestations here: "eod" is closed by default but open in this answer.
    cats = bq::screens::dataCategories(
        {{"attestations", {{"eod", "Closing prices only"}, {"custom", 7}}}, {"sandbox_attestations", {"eod"}}});
    ASSERT_EQ(cats.size(), 2u);
    EXPECT_EQ(cats[0].label, "End of day / historical");
    EXPECT_EQ(cats[0].description, "Closing prices only");
    EXPECT_TRUE(cats[0].open);
    EXPECT_EQ(cats[1].label, "custom");
    EXPECT_EQ(cats[1].description, "7");
    EXPECT_FALSE(cats[1].open);
}

namespace {

class Onboarding : public ::testing::Test {
protected:
    // The "me" answer has to be in place before the sign-in, since its onboarding flag is what
    // brings the controller to the onboarding phase that the screen needs.
    void SetUp() override {
        ASSERT_TRUE(stands.open());
        stands.identity.addUser("new@example.test", {.password = "Secret-pass-1", .groups = {"mfa-exempt"}});
        stands.hosted.answer("GET", QStringLiteral("me"), 200,
                             {{"user", {{"email", "new@example.test"}}}, {"onboarding", true}});
        // The lambda captures nothing and takes the controller as a parameter. The closure is a
        // temporary that dies at the end of this statement, so a suspended coroutine could not
        // read captures from it, while parameters live in the coroutine's own frame.
        [](bq::app::AppController& c) -> QCoro::Task<> {
            auto step = co_await c.auth().signInAs("new@example.test", "Secret-pass-1");
            co_await c.next(std::move(step));
        }(*stands.ctl);
        ASSERT_TRUE(waitFor([&] { return stands.ctl->phase() == bq::app::Phase::onboarding; }));
        screen = new bq::screens::OnboardingScreen(*stands.ctl);
        host = std::make_unique<Host>(screen, QSize(1000, 1000));
    }
    // Waits out the request so that the checks after it see the settled form. A failed ASSERT here
    // leaves just this helper; the calling test runs on.
    void submit() {
        screen->submit();
        ASSERT_TRUE(waitFor([&] { return !screen->busy(); }));
    }

    // Declared first and so destroyed last: host goes before the controller the screen was built
    // on.
    StandIns stands;
    bq::screens::OnboardingScreen* screen = nullptr;
    std::unique_ptr<Host> host;
};

}  // namespace

TEST_F(Onboarding, FormChecksThenCreatesTheFirmAndBecomesReady) {
    EXPECT_EQ(screen->card()->title(), "Set up your firm");
    EXPECT_EQ(screen->card()->columnWidth(), 560);
    QStringList signedInAs;
    for (QLabel* l : screen->findChildren<QLabel*>())
        if (l->text().startsWith("Signed in as")) signedInAs << l->text();
    EXPECT_EQ(signedInAs, QStringList{"Signed in as new@example.test"});
    // One letter between blanks and blanks alone get the same error, so the length is judged after
    // trimming and a single letter is too short.
    for (const QString& name : {QStringLiteral(" A "), QStringLiteral("    ")}) {
        screen->firmNameField()->setText(name);
        submit();
        EXPECT_EQ(shownError(screen), "Enter your firm name.");
    }
    // The name passes now, which lets the next check speak: errors come one at a time, the name
    // before the attestation.
    screen->firmNameField()->setText(QStringLiteral("  Quay Capital "));
    submit();
    EXPECT_EQ(shownError(screen), "Accept the data attestation to continue.");
    // Three refused submits have reached the service with nothing; the form's own checks come
    // before the request.
    EXPECT_EQ(stands.hosted.requestsTo("onboarding").size(), 0);

    // Closed categories take no tap; open ones do.
    EXPECT_EQ(screen->attestation(), "synthetic");
    EXPECT_FALSE(screen->optionRow("eod")->hasTap());
    EXPECT_TRUE(screen->optionRow("eod")->findChild<QLabel*>("description")->text().endsWith(
        " Pilot and licence accounts only."));
    screen->optionRow("eod")->activate();
    EXPECT_EQ(screen->attestation(), "synthetic");
    screen->optionRow("delayed")->activate();
    EXPECT_EQ(screen->attestation(), "delayed");

    // The attestation text ticks and clears the box.
    screen->attestationRow()->activate();
    EXPECT_TRUE(screen->attested());
    screen->attestationRow()->activate();
    EXPECT_FALSE(screen->attested());
    // The third tap leaves the box ticked, as the submit below needs.
    screen->attestationRow()->activate();

    stands.hosted.answer("POST", QStringLiteral("onboarding"), 200, {{"ok", true}});
    // Swapped before the submit, because the old answer still carries the onboarding flag and the
    // test waits for the ready phase.
    stands.hosted.answer("GET", QStringLiteral("me"), 200,
                         {{"user", {{"email", "new@example.test"}}}, {"role", "admin"}, {"firm", {{"name", "Quay Capital"}}}});
    screen->submit();
    ASSERT_TRUE(waitFor([&] { return stands.ctl->phase() == bq::app::Phase::ready; }));
    const auto requests = stands.hosted.requestsTo("onboarding");
    ASSERT_EQ(requests.size(), 1);
    // The body holds the trimmed name, the key of the option tapped last and a real boolean,
    // compared as JSON so that member order and spacing do not matter.
    EXPECT_EQ(Json::parse(requests[0].body.toStdString()),
              (Json{{"firm_name", "Quay Capital"}, {"attestation", "delayed"}, {"accept", true}}));
    EXPECT_EQ(bqToasts(&host->window).size(), 1u);
}

// The service's own sentence is shown word for word, and name, tick and phase stay as they were,
// so the user can correct the name and submit again.
TEST_F(Onboarding, AServiceFailureShowsItsSentenceAndKeepsTheForm) {
    stands.hosted.answer("POST", QStringLiteral("onboarding"), 409, {{"error", "That firm name is taken."}});
    screen->firmNameField()->setText(QStringLiteral("Quay Capital"));
    screen->attestationRow()->activate();
    submit();
    EXPECT_EQ(shownError(screen), "That firm name is taken.");
    EXPECT_EQ(screen->firmNameField()->text(), "Quay Capital");
    EXPECT_TRUE(screen->attested());
    EXPECT_EQ(stands.ctl->phase(), bq::app::Phase::onboarding);
}
