// Signed books end to end: a throwaway root pinned by a twin of the library,
// a signing key endorsed with the certkey tool, a book priced in a worker and
// its certificate checked by the library.
#include <bq_testing/run_task.h>

#include <bq_api/certificate.h>
#include <bq_engine/ffi/engine_ffi.h>
#include <bq_engine/formulas.h>
#include <bq_engine/workers.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace bq_engine;
using bq::testing::run;

namespace {

const QString kLib = QStringLiteral(BQ_TESTROOT_ENGINE);
const QString kTool = QStringLiteral(BQ_CERTKEY_TOOL);

// Runs certkey; its exit code (and standard output in out).
int certkey(const QStringList& args, QString* out = nullptr) {
    // A tool that can't start, or is still running after 20 seconds, gives -1, so a hung process
    // shows up as an ordinary failed exit code and never as 0.
    QProcess p;
    p.start(kTool, args);
    if (!p.waitForFinished(20000)) return -1;
    // Trimming drops the line end, so a printed key can be compared by length and by text.
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return p.exitCode();
}

QString readAll(const QString& path) {
    QFile f(path);
    // A file that can't be opened reads as an empty string; the first test asserts on that before
    // it parses the key.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// A half-year European quote on a spot of 100. Its price is the model's own at volatility 0.24 for
// the same inputs, so price and terms agree whichever strike and side the caller picks.
bq::data::Quote euro(double strike, bool call) {
    bq::data::Quote q;
    q.strike = strike;
    q.call = call;
    q.spot = 100;
    q.T = 0.5;
    q.r = 0.03;
    q.q = 0.01;
    q.price = Bsm(100, strike, 0.5, 0.03, 0.01, 0.24, call).value();
    return q;
}

}  // namespace

TEST(SignedBook, EndorsedKeySignsABookThatVerifies) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString key = dir.filePath(QStringLiteral("brindle-quay.certkey"));
    ASSERT_EQ(certkey({QStringLiteral("endorse"), QStringLiteral(BQ_TESTROOT_FILE), key, QStringLiteral("--licence-id"),
                       QStringLiteral("L-42"), QStringLiteral("--licensee"), QStringLiteral("Harbour Desk")}),
              0);
    // The tool never overwrites.
    EXPECT_NE(certkey({QStringLiteral("endorse"), QStringLiteral(BQ_TESTROOT_FILE), key}), 0);
    const QString keyText = readAll(key);
    ASSERT_FALSE(keyText.isEmpty());
    EXPECT_EQ(nlohmann::ordered_json::parse(keyText.toStdString())["format"], "brindle-quay.certkey");

    // The key travels as text, not as a path. Two quotes go in, and the certificate must later
    // count two calls.
    const BookResult r = run(runEngine({kLib, QStringLiteral("Brindle Quay job 9: desk.csv"), keyText,
                                          {euro(95, true), euro(105, false)}}));
    // The error is asserted first, so a failed job prints its message before the certificate is
    // dereferenced.
    ASSERT_FALSE(r.error) << r.error->toStdString();
    ASSERT_TRUE(r.certificate);
    const auto doc = nlohmann::ordered_json::parse(r.certificate->toStdString());
    EXPECT_EQ(doc["signer"]["licensee"], "Harbour Desk");
    EXPECT_EQ(doc["signer"]["licence_id"], "L-42");
    EXPECT_EQ(doc["calls"].size(), 2u);
    // ordered_json keeps the keys in document order, which is what lets this check that the
    // signature comes last; plain nlohmann::json would sort them.
    EXPECT_EQ(std::prev(doc.end()).key(), "signature");

    auto engine = Engine::open(kLib);
    // Named without const because the changed certificate is checked into the same two variables
    // further down.
    auto [valid, details] = engine->verifyCertificate(*r.certificate);
    EXPECT_TRUE(valid) << details.dump();
    EXPECT_EQ(details["endorsed"], true);
    EXPECT_EQ(details["licensee"], "Harbour Desk");
    EXPECT_EQ(details["calls"], 2);

    // The offline check of the service clients accepts the same text.
    const std::string rootHex =
        nlohmann::ordered_json::parse(readAll(QStringLiteral(BQ_TESTROOT_FILE)).toStdString())["public"];
    const bq_api::CertificateCheck offline = bq_api::verifyCertificate(r.certificate->toStdString(), rootHex);
    EXPECT_TRUE(offline.signatureValid);
    EXPECT_TRUE(offline.endorsed);

    // One changed digit anywhere breaks the signature.
    QString tampered = *r.certificate;
    // The search text is the compact form without spaces, five characters long. indexOf gives -1
    // when it is absent, and the assertion stops the test before the replacement would use that
    // position.
    const qsizetype at = tampered.indexOf(QStringLiteral("\"n\":2"));
    ASSERT_GT(at, 0);
    tampered.replace(at, 5, QStringLiteral("\"n\":3"));
    // Only a digit changed, so the text is still well-formed JSON and the rejection comes from the
    // signature, not from parsing.
    std::tie(valid, details) = engine->verifyCertificate(tampered);
    EXPECT_FALSE(valid);
    EXPECT_EQ(details["signature_valid"], false);
    EXPECT_TRUE(details.contains("error"));
    EXPECT_FALSE(bq_api::verifyCertificate(tampered.toStdString(), rootHex).signatureValid);
}

// Signature and endorsement are separate verdicts: a key endorsed by a root other than the pinned
// one gives a correct signature, yet the certificate as a whole is not valid.
TEST(SignedBook, AKeyFromAnotherRootSignsButIsNotEndorsed) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("other-root.json"));
    const QString key = dir.filePath(QStringLiteral("other.certkey"));
    QString pub;
    ASSERT_EQ(certkey({QStringLiteral("root"), root}, &pub), 0);
    EXPECT_EQ(pub.size(), 64);
    QString again;
    // Reading the public key back from the root file must give the same text that creating the
    // root printed.
    ASSERT_EQ(certkey({QStringLiteral("public"), root}, &again), 0);
    EXPECT_EQ(again, pub);
    ASSERT_EQ(certkey({QStringLiteral("endorse"), root, key}), 0);
    // The key file just endorsed is passed where a root is expected, so an endorsed key can't
    // endorse others.
    EXPECT_NE(certkey({QStringLiteral("endorse"), key, dir.filePath(QStringLiteral("x"))}), 0);  // not a root file

    const BookResult r = run(runEngine({kLib, QStringLiteral("L"), readAll(key), {euro(100, true)}}));
    ASSERT_TRUE(r.certificate);
    auto engine = Engine::open(kLib);
    auto [valid, details] = engine->verifyCertificate(*r.certificate);
    EXPECT_FALSE(valid);
    EXPECT_EQ(details["signature_valid"], true);
    EXPECT_EQ(details["endorsed"], false);
    // The product library pins its own root (none in this build): nothing it
    // did not endorse is valid there either.
    auto product = Engine::open(QStringLiteral(BQ_REAL_ENGINE));
    EXPECT_FALSE(product->verifyCertificate(*r.certificate).first);
}

TEST(SignedBook, AnUnsignedBookAfterSignedOnesCarriesNoKey) {
    // The library keeps its key per thread: every book runs on a fresh one.
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("k.certkey"));
    ASSERT_EQ(certkey({QStringLiteral("endorse"), QStringLiteral(BQ_TESTROOT_FILE), key}), 0);
    const QString keyText = readAll(key);
    // Signed and unsigned books alternate for six rounds, so a key left behind on a reused thread
    // would show up in the unsigned book that follows.
    for (int i = 0; i < 6; ++i) {
        const BookResult s = run(runEngine({kLib, QStringLiteral("signed"), keyText, {euro(100, true)}}));
        ASSERT_TRUE(s.certificate);
        EXPECT_TRUE(nlohmann::ordered_json::parse(s.certificate->toStdString())["signer"]["key"].is_string());
        // With nullopt for the key the job still returns a certificate, but its signer key is
        // null.
        const BookResult u = run(runEngine({kLib, QStringLiteral("unsigned"), std::nullopt, {euro(100, true)}}));
        ASSERT_TRUE(u.certificate);
        EXPECT_TRUE(nlohmann::ordered_json::parse(u.certificate->toStdString())["signer"]["key"].is_null()) << i;
    }
}
