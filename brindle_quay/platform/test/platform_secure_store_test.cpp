// The secure store: the memory store's contract, the keychain's bounded
// failure without a keychain, and one real round trip through the system
// keychain (gnome-keyring on a private session bus).
#include <bq_platform/secure_store.h>

#include <bq_testing/run_task.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

using bq::app::KeychainStore;
using bq::app::MemoryStore;
using bq::app::SecureStoreError;
using bq::testing::failureOf;
using bq::testing::run;

namespace {

TEST(SecureStore, MemoryStoreReadsWritesAndRemoves) {
    MemoryStore store;
    EXPECT_EQ(run(store.read(QStringLiteral("a"))), std::nullopt);
    run(store.write(QStringLiteral("a"), QStringLiteral("1")));
    EXPECT_EQ(run(store.read(QStringLiteral("a"))), QStringLiteral("1"));
    run(store.remove(QStringLiteral("a")));
    run(store.remove(QStringLiteral("a")));  // missing: no failure
    EXPECT_EQ(run(store.read(QStringLiteral("a"))), std::nullopt);
    store.failWrites = true;
    EXPECT_EQ(failureOf<SecureStoreError>(store.write(QStringLiteral("alpaca.secret"), QStringLiteral("s"))),
              "The system keychain could not store \"alpaca.secret\".");
}

TEST(SecureStore, KeychainRefusesATextTooLargeForOneEntry) {
    KeychainStore store(500, QStringLiteral("Brindle Quay tests"));
    EXPECT_EQ(failureOf<SecureStoreError>(store.write(QStringLiteral("big"), QString(3000, u'x'))),
              "\"big\" is too large for the system keychain (3000 bytes; at most 2560).");
}

// Run inside the private session below; elsewhere it skips.
TEST(SecureStoreKeychain, RoundTripChild) {
    if (!qEnvironmentVariableIsSet("BQ_KEYCHAIN_CHILD")) GTEST_SKIP() << "runs only inside the keychain session";
    KeychainStore store(4000, QStringLiteral("Brindle Quay tests"));
    const QString name = QStringLiteral("alpaca.secret");
    run(store.remove(name));
    EXPECT_EQ(run(store.read(name)), std::nullopt);
    run(store.write(name, QStringLiteral("s3cr3t-ü")));
    EXPECT_EQ(run(store.read(name)), QStringLiteral("s3cr3t-ü"));
    run(store.write(name, QStringLiteral("second")));
    EXPECT_EQ(run(store.read(name)), QStringLiteral("second"));
    run(store.remove(name));
    EXPECT_EQ(run(store.read(name)), std::nullopt);
}

TEST(SecureStoreKeychain, RoundTripThroughTheSystemKeychain) {
    if (qEnvironmentVariableIsSet("BQ_KEYCHAIN_CHILD")) GTEST_SKIP() << "the child runs RoundTripChild";
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (session.isEmpty() || daemon.isEmpty())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
    // An unlocked keyring on a private session bus, then this test program's
    // child test inside it. Exit 77: the keyring could not start.
    const QString script = QStringLiteral(
        "printf 'bq-test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77; "
        // The daemon takes its bus name after it has forked; a request before
        // that would have the bus start a second, locked daemon. Wait (at most
        // 10 s) until the name is owned.
        "i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do "
        "i=$((i+1)); [ $i -gt 200 ] && exit 77; sleep 0.05; done; "
        "exec \"$0\" --gtest_filter=SecureStoreKeychain.RoundTripChild");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BQ_KEYCHAIN_CHILD"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(session, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                      QCoreApplication::applicationFilePath()});
    if (!p.waitForStarted(10000)) GTEST_SKIP() << "dbus-run-session did not start: " << p.errorString().toStdString();
    ASSERT_TRUE(p.waitForFinished(60000)) << "the keychain session did not end within 60 s";
    const QString out = QString::fromUtf8(p.readAll());
    if (p.exitCode() == 77) GTEST_SKIP() << "gnome-keyring-daemon could not start an unlocked keyring";
    if (out.contains(QStringLiteral("[  SKIPPED ]")) && !out.contains(QStringLiteral("[  PASSED  ] 1 test")))
        GTEST_SKIP() << "the child skipped: " << out.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

TEST(SecureStoreKeychain, WithoutAKeychainFailsAsASentenceWithinItsLimit) {
    if (qEnvironmentVariableIsSet("BQ_KEYCHAIN_CHILD")) GTEST_SKIP() << "a keychain is running";
    // The test process has no session bus of its own (or one without the
    // secrets service): the read fails or times out, as a sentence.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    KeychainStore store(1000, QStringLiteral("Brindle Quay tests"));
    const std::string text = failureOf<SecureStoreError>(store.read(QStringLiteral("alpaca.key_id")), 10000);
    EXPECT_EQ(text.rfind("The system keychain ", 0), 0u) << text;
}

}  // namespace
