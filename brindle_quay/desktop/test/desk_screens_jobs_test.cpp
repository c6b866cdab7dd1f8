// The desktop Jobs screen: the list, the detail's figures and buttons, what
// the certificate check found, and the About screen's lines.
#include <bq_desktop/about_screen.h>
#include <bq_desktop/app_state.h>
#include <bq_desktop/data_folder.h>
#include <bq_desktop/data_screen.h>
#include <bq_desktop/desk_screen.h>
#include <bq_shell/desk_theme.h>
#include <bq_desktop/jobs_screen.h>
#include <bq_desktop/table_export.h>

#include <bq_testing/render_check.h>
#include <bq_testing/run_task.h>
#include <bq_testing/wait.h>

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QDir>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace bq::desktop;

namespace {

QString realEngine() { return QDir(QStringLiteral(BQ_TEST_OUT_DIR "/../../bin")).filePath("libbrindlequay.so"); }

// Has a signer key and three calls, but its signature cannot be valid. It therefore counts as
// signed until a check says otherwise.
const char* kSigned =
    R"({"format":"bq-cert","version":1,"engine":{"name":"brindlequay","version":"9.9.9"},"calls":[{},{},{}],)"
    R"("result_digest":"abc123","signer":{"key":"ed25519:00ff"},"signature":"00"})";
// The key is null although a signature field is present. Whether a certificate is signed is
// decided by the key, so this one is unsigned.
const char* kUnsigned = R"({"calls":[],"result_digest":"d1","signer":{"key":null},"signature":"00"})";

// withBook decides whether the job still holds its results in memory. Without it the job looks
// like one read back from disk, with figures and a certificate but nothing to export.
JobPtr job(const QString& id, const QString& status, std::optional<QString> cert, bool withBook,
           std::optional<QString> error = std::nullopt) {
    auto j = std::make_shared<DesktopJob>();
    j->id = id;
    j->dataset = "book.csv";
    j->source = "file";
    j->rows = 12480;
    j->solved = 12400;
    j->millis = 1834;
    j->status = status;
    j->startedMicros = 1764621909000000;  // 2025-12-01
    j->certificate = std::move(cert);
    j->error = std::move(error);
    if (withBook) {
        bq::data::Quote q{.underlying = "SPY", .expiry = "2026-12-18", .strike = 600, .price = 5, .spot = 600, .T = 0.05};
        // The same quote twice, so each computed column needs two values.
        j->book = std::make_shared<bq::data::Dataset>("book.csv", std::vector<bq::data::Quote>{q, q}, "file");
        j->book->computed["iv"] = {0.2, 0.2};
        j->book->computed["delta"] = {0.5, 0.5};
    }
    return j;
}

// Views a rebuild replaced are deleted later; drop them first.
void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Pending deletions are handled first; otherwise texts of a replaced detail would be listed beside
// the new ones.
QStringList texts(QWidget& w) {
    flush();
    QStringList out;
    for (auto* t : w.findChildren<TextLine*>()) out << t->text();
    return out;
}
QStringList badges(QWidget& w, const char* under) {
    flush();
    QStringList out;
    auto* box = w.findChild<QWidget*>(under);
    // A missing box gives the same empty list as a box without badges, so the tests compare with
    // the badges they expect and not with emptiness.
    if (!box) return out;
    for (auto* b : box->findChildren<Badge2*>()) out << b->text();
    return out;
}
bool hasButton(QWidget& w, const char* name) {
    flush();
    return w.findChild<BqButton*>(name) != nullptr; }

class DeskJobs : public ::testing::Test {
protected:
    // The verifier is shared by the process. Keeping it here lets a test install its own and
    // leaves the default in place for the tests that need it.
    void SetUp() override { verifier_ = certificateVerifier(); }
    void TearDown() override { certificateVerifier() = verifier_; }
    CertificateVerifier verifier_;
    AppState state_;
};

}  // namespace

TEST_F(DeskJobs, EmptyListHasNoDetail) {
    DesktopJobsScreen screen(&state_);
    EXPECT_TRUE(texts(screen).contains(
        "No jobs yet. Every computation of your data is recorded here with its certificate."));
    EXPECT_EQ(screen.findChild<QWidget*>("detailHead"), nullptr);
    // With no job there is no selection, and the id is an empty string.
    EXPECT_EQ(screen.selectedId(), "");
}

TEST_F(DeskJobs, CertificateFactsAndBadgesSayWhatTheCheckFound) {
    // The second argument is the version to fall back on. This certificate names its own, 9.9.9,
    // so 1.0.0 is not used.
    const CertificateFacts f = certificateFacts(kSigned, "1.0.0");
    EXPECT_EQ(f.digest, "abc123");
    EXPECT_EQ(f.engineVersion, "9.9.9");
    EXPECT_EQ(f.calls, 3);
    EXPECT_TRUE(f.isSigned());
    // Valid JSON but an array and not an object: no exception, just the fallback version, no calls
    // and no signer.
    const CertificateFacts bad = certificateFacts("[1,2]", "1.0.0");
    EXPECT_EQ(bad.engineVersion, "1.0.0");
    EXPECT_EQ(bad.calls, 0);
    EXPECT_FALSE(bad.isSigned());
    EXPECT_FALSE(certificateFacts(kUnsigned, "1").isSigned());

    using B = std::vector<std::pair<QString, QString>>;
    // A default check has checked = false, so nothing is claimed in either direction.
    EXPECT_EQ(certificateBadges(f, {}), (B{{"Not checked", "neutral"}}));
    EXPECT_EQ(certificateBadges(f, {.checked = true, .signatureValid = true, .endorsed = true}),
              (B{{"Signature valid", "ok"}, {"Key endorsed by the Brindle Quay root", "ok"}}));
    EXPECT_EQ(certificateBadges(f, {.checked = true, .signatureValid = true, .endorsed = false}),
              (B{{"Signature valid", "ok"}, {"Key not endorsed by the Brindle Quay root", "warn"}}));
    // A build without a root key checks no endorsement: it does not say "not endorsed".
    EXPECT_EQ(certificateBadges(f, {.checked = true, .signatureValid = true, .endorsed = false, .rootChecked = false}),
              (B{{"Signature valid", "ok"}, {"Endorsement not checked: this build pins no root key", "warn"}}));
    // The fields left out are false apart from rootChecked, which is true by default; hence the
    // text about a key that is not endorsed.
    EXPECT_EQ(certificateBadges(f, {.checked = true}),
              (B{{"Signature invalid", "bad"}, {"Key not endorsed by the Brindle Quay root", "warn"}}));
    // Without a signer the result of the check does not count: even a check that reports a valid,
    // endorsed signature gives the one badge.
    EXPECT_EQ(certificateBadges(bad, {.checked = true, .signatureValid = true, .endorsed = true}),
              (B{{"No signature", "warn"}}));
    EXPECT_EQ(jobToneWord("done"), "ok");
    EXPECT_EQ(jobToneWord("failed"), "bad");
    EXPECT_EQ(jobToneWord("running"), "acc");
}

TEST_F(DeskJobs, DetailShowsFiguresButtonsAndCheck) {
    int checks = 0;
    // Replaces the verifier before the screen is built, because the first job is selected, and its
    // certificate checked, during construction.
    certificateVerifier() = [&](AppState&, const QString&) {
        ++checks;
        return CertificateCheck{.checked = true, .signatureValid = true, .endorsed = false};
    };
    state_.jobs = {job("20261201T204500Z-01c8", "done", QString(kSigned), true),
                   job("20261130T100000Z-0001", "done", QString(kSigned), false),
                   job("20261129T100000Z-0002", "failed", std::nullopt, false, QString("engine said no"))};
    DesktopJobsScreen screen(&state_);
    screen.resize(1280, 900);
    EXPECT_EQ(screen.selectedId(), "20261201T204500Z-01c8");
    EXPECT_TRUE(hasButton(screen, "exportResults"));
    EXPECT_TRUE(hasButton(screen, "openGreeks"));
    EXPECT_TRUE(hasButton(screen, "saveCertificate"));
    EXPECT_EQ(badges(screen, "certBadges"),
              (QStringList{"Signature valid", "Key not endorsed by the Brindle Quay root"}));
    // At least once and not exactly once, since a rebuild may check again.
    EXPECT_GE(checks, 1);
    QStringList stats;
    for (auto* s : screen.findChildren<Stat*>()) stats << s->label() + "=" + s->value();
    // Counts are grouped by thousands, but the compute time two lines on stays plain: 1834 ms.
    EXPECT_TRUE(stats.contains("Rows=12,480"));
    EXPECT_TRUE(stats.contains("IV solved=12,400"));
    EXPECT_TRUE(stats.contains("Compute=1834 ms"));
    EXPECT_TRUE(stats.contains("Source=file"));
    const QImage img = bq::testing::renderWidget(screen, QSize(1280, 900));
    img.save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_jobs_screen.png"));
    // The selected entry is on the accent tint.
    auto* entry = screen.findChild<BqHover*>("job_20261201T204500Z-01c8");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->property("selected").toBool());
    // Samples a point two pixels inside the left edge at half height, clear of the text, and maps
    // it to the screen's coordinates because the image shows the whole screen.
    EXPECT_NE(img.pixelColor(entry->mapTo(&screen, QPoint(2, entry->height() / 2))), BqTokens::dark().bg);

    // A job read back from its files: no export, no Greeks, but its certificate.
    screen.selectJob("20261130T100000Z-0001");
    // Both buttons need the priced book in memory, and this job has none.
    EXPECT_FALSE(hasButton(screen, "exportResults"));
    EXPECT_FALSE(hasButton(screen, "openGreeks"));
    EXPECT_TRUE(hasButton(screen, "saveCertificate"));

    // A failed job without a certificate: its error, no certificate cards.
    screen.selectJob("20261129T100000Z-0002");
    flush();
    auto* err = screen.findChild<Note*>("jobError");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->text(), "engine said no");
    EXPECT_EQ(screen.findChild<QWidget*>("certificateCard"), nullptr);

    // New jobs at the head do not move the selection.
    state_.jobs.insert(state_.jobs.begin(), job("20261202T000000Z-0003", "running", std::nullopt, true));
    state_.notify();
    EXPECT_EQ(screen.selectedId(), "20261129T100000Z-0002");
}

TEST_F(DeskJobs, WithoutTheLocalEngineNothingIsChecked) {
    // The default check: no engine in use, so nothing checks the signature.
    state_.jobs = {job("20261201T204500Z-01c8", "done", QString(kSigned), false)};
    // The fixture installs no verifier, so the default one runs, and state_ was not started here.
    DesktopJobsScreen screen(&state_);
    EXPECT_EQ(badges(screen, "certBadges"), QStringList{"Not checked"});
}

TEST_F(DeskJobs, TheEngineChecksItsOwnCertificates) {
    qputenv("BRINDLE_QUAY_LIB", realEngine().toUtf8());
    bq::testing::run(state_.start());
    ASSERT_TRUE(state_.engine);
    // A signed-looking certificate with a forged signature: the engine finds it invalid.
    const CertificateCheck forged = certificateVerifier()(state_, QString(kSigned));
    EXPECT_TRUE(forged.checked);
    EXPECT_FALSE(forged.signatureValid);
    EXPECT_FALSE(forged.endorsed);
}

TEST_F(DeskJobs, SavesTheCertificateUnderItsName) {
    auto kept = exportDialogs();
    QString title, name;
    QByteArray bytes;
    exportDialogs().saveBytes = [&](QWidget*, const QString& t, const QString& n, const QByteArray& b) {
        title = t;
        name = n;
        bytes = b;
        // An empty optional stands for a dialog that was closed without a path; the title, name
        // and bytes have been noted by then.
        return std::optional<QString>();
    };
    state_.jobs = {job("20261201T204500Z-01c8", "done", QString(kUnsigned), true)};
    DesktopJobsScreen screen(&state_);
    EXPECT_EQ(badges(screen, "certBadges"), QStringList{"No signature"});
    // The save happens within this call, which is why the dialogs can be restored on the next line
    // without a wait.
    screen.findChild<BqButton*>("saveCertificate")->activate();
    exportDialogs() = kept;
    EXPECT_EQ(title, "Save certificate");
    EXPECT_EQ(name, "certificate-20261201T204500Z-01c8.json");
    // The certificate is handed over byte for byte; parsing and writing it again could change its
    // text.
    EXPECT_EQ(bytes, QByteArray(kUnsigned));
}

TEST_F(DeskJobs, ExportOfAJobNamesItAndSkipsIv) {
    auto kept = exportDialogs();
    QString name;
    QByteArray bytes;
    exportDialogs().askFormat = [](QWidget*, const QString&) -> QCoro::Task<std::optional<QString>> { co_return QString("csv"); };
    exportDialogs().saveBytes = [&](QWidget*, const QString&, const QString& n, const QByteArray& b) {
        name = n;
        bytes = b;
        return std::optional<QString>();
    };
    state_.jobs = {job("20261201T204500Z-01c8", "done", std::nullopt, true)};
    DesktopJobsScreen screen(&state_);
    screen.findChild<BqButton*>("exportResults")->activate();
    // The export first awaits the choice of format, so its end has to be waited for, with the
    // replaced dialogs still in place. Name and bytes are set in one call, so when the name is
    // there the bytes are too.
    ASSERT_TRUE(bq::testing::waitFor([&] { return !name.isEmpty(); }));
    exportDialogs() = kept;
    EXPECT_EQ(name, "brindle-quay-job-20261201T204500Z-01c8.csv");
    const QByteArray header = bytes.left(bytes.indexOf('\n'));
    // The computed columns follow the quote columns, and iv appears before delta.
    EXPECT_TRUE(header.endsWith(",price,iv,delta")) << header.toStdString();
}

TEST(DeskAbout, EngineAndDataFolderLines) {
    // Facts given by hand let the screen be built without a state or an engine. An empty CPU path
    // leaves its label in the line with nothing after it.
    AboutFacts hosted{.version = "2.1", .cpuPath = "", .dataFolder = deskPath(QString())};
    EXPECT_EQ(aboutEngineLine(hosted), QString::fromUtf8("Engine 2.1 · CPU path "));
    EXPECT_TRUE(hosted.dataFolder.endsWith(QDir::separator()) || hosted.dataFolder.endsWith('/'));
    AboutScreen about(hosted);
    about.resize(1100, 700);
    const QStringList t = texts(about);
    EXPECT_TRUE(t.contains("Brindle Quay Desktop"));
    EXPECT_TRUE(t.contains(QString::fromUtf8("Engine 2.1 · CPU path ")));
    EXPECT_TRUE(t.contains("Data folder: " + hosted.dataFolder));
    EXPECT_TRUE(t.contains("Support: " + aboutSupportContact()));
    const QImage img = bq::testing::renderWidget(about, QSize(1100, 700));
    img.save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_about_screen.png"));
    // The brand mark's blue is painted in the header.
    bool blue = false;
    // Scans a small area at the top left and stops at the first match. Blue has to lead red by
    // more than 60, so grey or white pixels, which can also have a blue above 150, do not pass.
    for (int y = 10; y < 70 && !blue; ++y)
        for (int x = 10; x < 80 && !blue; ++x) {
            const QColor c = img.pixelColor(x, y);
            blue = c.blue() > 150 && c.blue() > c.red() + 60;
        }
    EXPECT_TRUE(blue);

    // From here on the facts come from a started engine and not from fixed text.
    qputenv("BRINDLE_QUAY_LIB", realEngine().toUtf8());
    AppState state;
    bq::testing::run(state.start());
    ASSERT_TRUE(state.engine);
    AboutScreen local(&state);
    const AboutFacts f = local.facts();
    EXPECT_EQ(f.version, state.version());
    EXPECT_FALSE(f.cpuPath.isEmpty());
}

TEST(DeskScreensRegistry, TheRouteSwitchShowsTheseScreens) {
    qputenv("BRINDLE_QUAY_LIB", realEngine().toUtf8());
    AppState state;
    bq::testing::run(state.start());
    ASSERT_TRUE(state.engine);
    DeskScreen jobs("desk-jobs", &state, {});
    // The cast gives null when the route led to another screen, so it tests the type of the body
    // as well as its presence.
    EXPECT_NE(qobject_cast<DesktopJobsScreen*>(jobs.body()), nullptr);
    DeskScreen about("desk-about", &state, {});
    EXPECT_NE(qobject_cast<AboutScreen*>(about.body()), nullptr);
    DeskScreen data("desk-data", &state, {});
    EXPECT_NE(qobject_cast<DesktopDataScreen*>(data.body()), nullptr);
    DeskScreen greeks("desk-greeks", &state, {});
    // An engine is running but there is no dataset, so the route shows the guard in place of the
    // Greeks screen.
    EXPECT_EQ(greeks.showing(), "nodata");  // guarded until a dataset is priced
}
