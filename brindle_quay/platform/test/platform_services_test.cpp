/*
 * Checks the platform services from outside: start options, links, the kept keychain value, the
 * preferences file and the screenshot run. Several tests touch state that belongs to the whole
 * process, namely environment variables, the clipboard and the kept token, so they set it up
 * themselves or put it back. The screenshot tests replace the environment, the wait and the exit
 * with lambdas, so they take no real time and do not end the test program.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <bq_app_testing/app_test_support.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_platform/platform.h>
#include <bq_platform/preferences.h>
#include <bq_platform/self_shot.h>

using namespace bq::app;
using namespace bq::app::test;

// The same variable is set, changed and unset to show that startOption looks at the current
// environment on each call and does not hold on to an earlier answer. The value comes back whole,
// with its "?" and "=".
TEST(Platform, StartOptionIgnoresEmptyValues) {
    qputenv("BQ_TEST_OPTION_X", "");
    EXPECT_FALSE(startOption(QStringLiteral("BQ_TEST_OPTION_X")));
    qputenv("BQ_TEST_OPTION_X", "jobs?id=7");
    EXPECT_EQ(startOption(QStringLiteral("BQ_TEST_OPTION_X")), QStringLiteral("jobs?id=7"));
    qunsetenv("BQ_TEST_OPTION_X");
    EXPECT_FALSE(startOption(QStringLiteral("BQ_TEST_OPTION_X")));
}

// Where no program takes an address (as here, offscreen), the user is shown
// the address with a way to copy it instead of nothing at all.
TEST(Platform, LinkThatCannotOpenShowsTheAddressToCopy) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    EXPECT_FALSE(openLink(QStringLiteral("mailto:help@desk.test?subject=Brindle%20Quay"), &window));
    const auto toasts = bqToasts(&window);
    ASSERT_EQ(toasts.size(), 1u);
    BqButton* copy = nullptr;
    for (auto* b : toasts.front()->findChildren<BqButton*>())
        if (b->label() == QStringLiteral("Copy")) copy = b;
    // The assertions stop the test here, because the click below would dereference a null button.
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->isVisible());
    // Cleared first, so that a text left by something else cannot satisfy the check below.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton, {}, copy->rect().center());
    // Only the address is copied: the "mailto:" scheme and the subject query are gone.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("help@desk.test"));
}

TEST(Platform, KeychainStoreKeepsTheLastWriteForTheRun) {
    // Whether or not a keychain answers here, every wait is bounded and the
    // kept value serves reads after a write.
    KeychainTokenStore::resetKept();
    // The short limit of 300 ms keeps the test quick on a machine where no keychain answers.
    KeychainTokenStore store(300);
    run(store.write(std::string("{\"id\":\"x\"}")));
    EXPECT_EQ(run(store.read()), std::optional<std::string>("{\"id\":\"x\"}"));
    // Writing none is kept like a value, so the next read gives none and not the earlier text. The
    // second store below sees the same, although it never wrote anything.
    run(store.write(std::nullopt));
    EXPECT_EQ(run(store.read()), std::nullopt);
    KeychainTokenStore other(300);
    EXPECT_EQ(run(other.read()), std::nullopt);  // the value is kept for the process
    // Drops the kept value again, so that later tests in this process do not start with it.
    KeychainTokenStore::resetKept();
}

TEST(Platform, PreferencesFileRoundTrip) {
    QTemporaryDir dir;
    // The "sub" directory does not exist yet, so this also covers creating the missing parent
    // directory.
    const QString path = dir.path() + QStringLiteral("/sub/preferences.json");
    {
        auto prefs = run(openPreferences(path));
        EXPECT_FALSE(prefs->get("bq-theme"));
        prefs->set("bq-theme", "light");
        prefs->set("bq-drawings/SPY", bq_core::Json::array({1, 2}));
    }
    // The first object is gone by now, so these values must come from the file.
    auto again = run(openPreferences(path));
    EXPECT_EQ(again->get("bq-theme"), bq_core::Json("light"));
    EXPECT_EQ(again->get("bq-drawings/SPY"), bq_core::Json::array({1, 2}));
    QFile broken(dir.path() + QStringLiteral("/broken.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // A JSON array that is cut off. Opening it must still succeed and act as if the key had not
    // been set.
    broken.write("[1,");
    broken.close();
    EXPECT_FALSE(run(openPreferences(broken.fileName()))->get("bq-theme"));
}

TEST(SelfShot, PathsAndPlan) {
    struct Case {
        const char* value;
        const char* path;
    };
    // The last case has no slash at all: "D:" alone marks it as a path, so it is not put into the
    // temporary directory.
    for (const Case& k : std::vector<Case>{{"shell.png", "/tmp/x/shell.png"},
                                           {"out/shell.png", "out/shell.png"},
                                           {"/abs/shell.png", "/abs/shell.png"},
                                           {"C:\\Users\\ann\\shell.png", "C:\\Users\\ann\\shell.png"},
                                           {"shots\\shell.png", "shots\\shell.png"},
                                           {"D:shell.png", "D:shell.png"}}) {
        EXPECT_EQ(shotPath(QString::fromLatin1(k.value), QStringLiteral("/tmp/x")), QString::fromLatin1(k.path)) << k.value;
    }
    EXPECT_EQ(stepShotPath(QStringLiteral("/t/a.png"), QStringLiteral("jobs")), QStringLiteral("/t/a-jobs.png"));
    EXPECT_EQ(stepShotPath(QStringLiteral("/t/a.jpg"), QStringLiteral("jobs")), QStringLiteral("/t/a.jpg"));

    std::map<std::string, QString> env;
    auto get = [&](const char* name) -> std::optional<QString> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_FALSE(selfShotPlan(get, QStringLiteral("/tmp")));
    // Each optional variable is set but unusable: "1.5" and "x" are not whole numbers, so the
    // defaults 6 and 3 apply, and ",,," holds no piece that is not empty.
    env = {{"BQ_SHOT", "a.png"}, {"BQ_SHOT_DELAY", "1.5"}, {"BQ_SHOT_STEPS", ",,,"}, {"BQ_SHOT_STEP_WAIT", "x"}};
    auto plan = selfShotPlan(get, QStringLiteral("/tmp"));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->path, QStringLiteral("/tmp/a.png"));
    EXPECT_EQ(plan->delaySeconds, 6);
    EXPECT_TRUE(plan->steps.isEmpty());
    EXPECT_EQ(plan->stepWaitSeconds, 3);
    // A delay of 0 is a valid number and must not be mistaken for a missing one.
    env = {{"BQ_SHOT", "a.png"}, {"BQ_SHOT_DELAY", "0"}, {"BQ_SHOT_STEPS", "overview,, jobs"}, {"BQ_SHOT_STEP_WAIT", "1"}};
    plan = selfShotPlan(get, QStringLiteral("/tmp"));
    EXPECT_EQ(plan->delaySeconds, 0);
    EXPECT_EQ(plan->steps, (QStringList{"overview", " jobs"}));  // pieces are not trimmed
}

TEST(SelfShot, StepsCaptureOneImageEachThenExit) {
    QTemporaryDir dir;
    // The widget is never shown, so captureShot renders it and does not read the screen. That
    // makes the size and colour checked below independent of the display.
    QWidget boundary;
    boundary.resize(120, 80);
    boundary.setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(10, 200, 30));
    boundary.setPalette(pal);
    QStringList visited;
    std::vector<int> waits;
    int exitCode = -1;
    // In order: path, delay of 2 s, steps, and 1 s of waiting after each step. This gives the
    // waits 2000, 1000, 1000.
    SelfShotPlan plan{dir.path() + QStringLiteral("/s.png"), 2, {QStringLiteral("overview"), QStringLiteral("jobs")}, 1};
    SelfShotHooks hooks{[&](int code) { exitCode = code; },
                        [&](int ms) -> QCoro::Task<> {
                            waits.push_back(ms);
                            co_return;
                        }};
    run(runSelfShot(plan, &boundary, [&](const QString& r) { visited << r; }, hooks));
    // The step "overview" is navigated to as the empty route, but its file still carries the
    // step's name.
    EXPECT_EQ(visited, (QStringList{QString(), QStringLiteral("jobs")}));
    EXPECT_EQ(waits, (std::vector<int>{2000, 1000, 1000}));
    EXPECT_EQ(exitCode, 0);
    QImage image(dir.path() + QStringLiteral("/s-overview.png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(120, 80));
    EXPECT_EQ(image.pixelColor(60, 40), QColor(10, 200, 30));
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/s-jobs.png")));
    // Nothing to capture: no file, no exit.
    exitCode = -1;
    run(runSelfShot(SelfShotPlan{dir.path() + QStringLiteral("/none.png"), 0, {}, 0}, nullptr, [](const QString&) {}, hooks));
    EXPECT_EQ(exitCode, -1);
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/none.png")));
}
