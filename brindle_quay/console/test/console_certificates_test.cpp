// The certificates page and panel against the seeded firm's signed certificates.
#include "console_support.h"

#include <bq_console/certificates.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::Json;

namespace {
// Searches all levels below root. Visibility is judged relative to root, so a line counts if
// nothing between it and root is hidden, whether or not root itself is on screen.
int lines(QWidget* root, const char* name) {
    int n = 0;
    for (QWidget* w : root->findChildren<QWidget*>(QString::fromLatin1(name)))
        if (w->isVisibleTo(root)) ++n;
    return n;
}
}  // namespace

TEST(ConsoleCertificates, TheOnDeviceCheckOfAChosenFile) {
    Firm f;
    auto* page = new CertificatesScreen(*f.ctl);
    Shown shown(page);
    const std::string good = f.firm->certificateText(f.id("done"));
    std::string tampered = good;
    // Changes one digit of the engine version. The text keeps its length and stays valid JSON, so
    // it gets past parsing and can fail only in the checks themselves.
    tampered.replace(tampered.find("2.4.1"), 5, "2.4.2");
    Json notVerified = Json::parse(good);
    struct Case {
        const char* what;
        QByteArray bytes;
        // The expected numbers of visible "pass" and "fail" lines. An altered certificate fails
        // both checks, while a file that cannot be read as a certificate shows no lines, only the
        // note.
        int pass, fail;
        const char* note;  // prefix of the bad note, "" for none
    };
    const Case cases[] = {
        {"signed by the firm's endorsed key", QByteArray::fromStdString(good), 2, 0, ""},
        {"altered after signing", QByteArray::fromStdString(tampered), 0, 2, ""},
        {"not UTF-8", QByteArray("{\"a\":\"\xff\xfe\"}"), 0, 0, "Not a valid certificate: "},
        {"not an object", QByteArray("[1,2]"), 0, 0, "Not a valid certificate: "},
        {"no signature", QByteArray("{\"signer\":{}}"), 0, 0, "Not a valid certificate: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Supplies the name and bytes that the next file dialog returns, so check() runs without a
        // real dialog.
        f.rec.nextPick = std::make_pair(QStringLiteral("certificate.json"), c.bytes);
        page->check();
        // The page is used for all cases, so it is not enough that a result exists: it must also
        // have left its checking state.
        ASSERT_TRUE(waitFor([&] { return page->checkResult() && !page->checkResult()->checking; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(lines(page, "pass"), c.pass);
        EXPECT_EQ(lines(page, "fail"), c.fail);
        // An empty note text has the terminating zero as its first character, so this is false for
        // the cases that expect no error.
        if (*c.note) {
            ASSERT_TRUE(page->checkResult()->error);
            // Only the opening is fixed, as the rest of the sentence depends on what was wrong.
            // The next check then looks for the complete text on the page.
            EXPECT_TRUE(page->checkResult()->error->startsWith(QString::fromUtf8(c.note)));
            EXPECT_TRUE(showsNote(page, *page->checkResult()->error));
        } else {
            EXPECT_FALSE(page->checkResult()->error);
        }
    }
    // The figures of a good file; a cancelled dialog keeps them.
    f.rec.nextPick = std::make_pair(QStringLiteral("certificate.json"), QByteArray::fromStdString(good));
    page->check();
    ASSERT_TRUE(waitFor([&] { return lines(page, "pass") == 2; }));
    EXPECT_EQ(page->checkResult()->calls, 3);
    // The same version text that the altered copy above changes, so the figure shown is taken from
    // the file.
    EXPECT_EQ(page->checkResult()->engine, QStringLiteral("2.4.1"));
    EXPECT_EQ(page->checkResult()->signedBy, QStringLiteral("Brindle Quay hosted engine"));
    // Without a file to return the dialog counts as cancelled. The two passing lines have to
    // remain, so check() may not clear the old result before a file was chosen.
    f.rec.nextPick.reset();
    page->check();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(lines(page, "pass"), 2);
}

TEST(ConsoleCertificates, WithoutAPinnedRootTheEndorsementIsNotChecked) {
    Firm f;
    // A build that pins no root key: the endorsement cannot be checked, which
    // is said, not reported as a failure; a forged signature still fails.
    setCertificateRootOverride(std::string());
    auto* page = new CertificatesScreen(*f.ctl);
    Shown shown(page);
    const std::string good = f.firm->certificateText(f.id("done"));
    std::string tampered = good;
    tampered.replace(tampered.find("2.4.1"), 5, "2.4.2");
    struct Case {
        const char* what;
        std::string text;
        // These count the signature line alone. The endorsement goes to a third kind of line,
        // "unchecked", so the altered file has 1 failure here against 2 when a root is pinned.
        int pass, fail;
    };
    const Case cases[] = {{"genuine", good, 1, 0}, {"altered after signing", tampered, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.rec.nextPick = std::make_pair(QStringLiteral("certificate.json"), QByteArray::fromStdString(c.text));
        page->check();
        ASSERT_TRUE(waitFor([&] { return page->checkResult() && !page->checkResult()->checking; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(lines(page, "pass"), c.pass);
        EXPECT_EQ(lines(page, "fail"), c.fail);
        // Expected for the altered file as well: whether the signature holds has no effect on the
        // endorsement being left unchecked.
        EXPECT_EQ(lines(page, "unchecked"), 1);
        EXPECT_TRUE(showsText(page, QStringLiteral("Signing key endorsed by the Brindle Quay root: not checked, because "
                                                   "this build pins no root key to check it against")));
    }
    // The panel's check on this device says the same.
    auto* panel = new CertificatePanel(*f.ctl, f.qid("done"));
    Shown shownPanel(panel);
    // The button is there only after the panel has read the certificate, so it is waited for
    // before it is activated.
    ASSERT_TRUE(waitFor([&] { return buttonOf(panel, QStringLiteral("Verify on this device")) != nullptr; }));
    buttonOf(panel, QStringLiteral("Verify on this device"))->activate();
    ASSERT_TRUE(waitFor([&] { return lines(panel, "unchecked") == 1; }));
    EXPECT_TRUE(showsText(panel, QStringLiteral("Endorsement by the root (this device): not checked, because this "
                                                "build pins no root key to check it against")));
}

TEST(ConsoleCertificates, RecentListsDoneJobsWithADigest) {
    Firm f;
    auto* page = new CertificatesScreen(*f.ctl);
    Shown shown(page);
    ASSERT_TRUE(waitFor([&] { return !visibleOf<BqTable<bq_api::Job>>(page).empty(); }));
    auto* table = visibleOf<BqTable<bq_api::Job>>(page).front();
    // "done" and "done2", the sample, and the two module runs.
    ASSERT_EQ(table->rows().size(), 5u);
    EXPECT_EQ(table->rows()[0].id(), f.qid("done"));
    // Thirty recent done jobs: only the first 20 are read.
    Json many = Json::array();
    // All thirty jobs carry the current time, so none can drop out for its age and only the limit
    // on their number is tested.
    const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    for (int i = 0; i < 30; ++i) many.push_back({{"job_id", "j-m" + std::to_string(i)}, {"status", "done"}, {"created", now}});
    f.hosted.answer("GET", QStringLiteral("jobs"), 200, {{"jobs", many}});
    // Makes the open page read the job list again; the replaced answer would otherwise not be
    // asked for.
    f.ctl->invalidate();
    ASSERT_TRUE(waitFor([&] {
        int reads = 0;
        for (const auto& r : f.apiServer.requests())
            if (r.path.contains(QStringLiteral("/jobs/j-m"))) ++reads;
        return reads == 20;
    }));
    QCoreApplication::processEvents();
    int reads = 0;
    // Counted a second time after another turn of the event loop. The wait above ends the moment
    // the count reaches 20, so a 21st read would show only here.
    for (const auto& r : f.apiServer.requests())
        if (r.path.contains(QStringLiteral("/jobs/j-m"))) ++reads;
    EXPECT_EQ(reads, 20);
    // The reads have to be those of the first twenty in the list, j-m0 to j-m19, so a job from
    // further down must not be asked for at all.
    EXPECT_EQ(f.apiServer.requestsTo(f.hosted.fullPath(QStringLiteral("jobs/j-m25"))).size(), 0);
}

TEST(ConsoleCertificates, SandboxSeesTheEmptyStateAndCanStillCheck) {
    Firm f({.tier = "sandbox"});
    auto* page = new CertificatesScreen(*f.ctl);
    Shown shown(page);
    QCoreApplication::processEvents();
    // The page does not even ask for the jobs of a sandbox firm, while the check of a chosen file
    // stays available because it needs no job.
    EXPECT_EQ(f.apiServer.requestsTo(f.hosted.fullPath(QStringLiteral("jobs"))).size(), 0);
    EXPECT_TRUE(buttonOf(page, QStringLiteral("Choose certificate.json")));
    EXPECT_TRUE(buttonOf(page, QStringLiteral("docs.example.test/docs/certificates")));
}

TEST(ConsoleCertificates, ThePanelCountsOnlyExactlyTrueChecks) {
    Firm f;
    const QString id = f.qid("done");
    struct Case {
        const char* what;
        Json check;
        int pass, fail;
    };
    // There are three lines in each case. A value passes only if it is the boolean true, so the
    // text "true" fails, and an absent value fails too and is not left out.
    const Case cases[] = {
        {"all true", {{"signature_valid", true}, {"key_endorsed_by_root", true}, {"root_pinned", true}}, 3, 0},
        {"a text \"true\"", {{"signature_valid", "true"}, {"key_endorsed_by_root", true}, {"root_pinned", true}}, 2, 1},
        {"missing", Json::object(), 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = f.firm->certificateText(id.toStdString());
        f.hosted.answer("GET", QStringLiteral("jobs/") + id + QStringLiteral("/certificate"), 200,
                        {{"certificate", Json::parse(text)}, {"certificate_text", text}, {"check", c.check}});
        // All cases use the same job id, so without this a panel could show the answer cached for
        // the case before.
        f.ctl->invalidate();
        auto* panel = new CertificatePanel(*f.ctl, id);
        Shown shown(panel);
        ASSERT_TRUE(waitFor([&] { return lines(panel, "pass") + lines(panel, "fail") == 3; }));
        EXPECT_EQ(lines(panel, "pass"), c.pass);
        EXPECT_EQ(lines(panel, "fail"), c.fail);
    }
    // A service check with an error: a warn note; the raw text toggles.
    f.hosted.answer("GET", QStringLiteral("jobs/") + id + QStringLiteral("/certificate"), 200,
                    {{"certificate", {{"calls", Json::array()}}}, {"certificate_text", "{}"}, {"check", {{"error", "Key store offline."}}}});
    f.ctl->invalidate();
    auto* panel = new CertificatePanel(*f.ctl, id);
    Shown shown(panel);
    ASSERT_TRUE(waitFor([&] { return showsNote(panel, QStringLiteral("Key store offline.")); }));
    EXPECT_TRUE(showsText(panel, QStringLiteral(" \u00b7 ")));  // no licensee, no licence id
    buttonOf(panel, QStringLiteral("Raw certificate"))->activate();
    // The state and the button's label are checked together, because the label has to change to
    // offer the way back.
    ASSERT_TRUE(waitFor([&] { return panel->rawShown() && buttonOf(panel, QStringLiteral("Hide the raw certificate")); }));
    // The device check of a text without signature: its failure in a note.
    buttonOf(panel, QStringLiteral("Verify on this device"))->activate();
    // Two notes, as the failure on this device is added to the service's warning and does not
    // replace it.
    ASSERT_TRUE(waitFor([&] { return noteTexts(panel).size() == 2; }));
}
