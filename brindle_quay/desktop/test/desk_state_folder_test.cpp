// The data folder: where it is, its text files, the job folders and gzip.
#include "desk_state_util.h"

#include <bq_desktop/data_folder.h>

#include <QDir>
#include <QFile>

#include <zlib.h>

using namespace bq::desktop;
using desk_test::DeskFolderTest;

namespace {

QString jobPath(const QString& id, const QString& file) {
    return deskPath(QStringLiteral("jobs/") + id + QStringLiteral("/") + file);
}

// Writes the bytes as they are, without writeText or saveJobFiles, so tests can plant content that
// is not valid UTF-8 or JSON. QFile does not create missing folders, hence mkpath first. A failed
// ASSERT_TRUE only returns from put; the calling test goes on.
void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Makes one complete gzip member, also for empty data. Its last four bytes hold the input length,
// low byte first, which the size tests below rely on.
QByteArray gzip(const QByteArray& data) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(data.size())) + 32), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

}  // namespace

TEST_F(DeskFolderTest, FolderLivesUnderAppDataAndIsCreatedOnFirstUse) {
    const QString appData = QDir::toNativeSeparators(qEnvironmentVariable("APPDATA"));
    const QString dir = deskDir();
    EXPECT_EQ(dir, appData + QDir::separator() + QStringLiteral("Brindle Quay"));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(deskPath(QString()), dir + QDir::separator());
    EXPECT_FALSE(readText(QStringLiteral("layout.json")).has_value());
    EXPECT_TRUE(loadJobFiles().empty());
}

TEST_F(DeskFolderTest, FallsBackToUserProfileThenTheDataHome) {
    // The environment belongs to the whole process, so APPDATA is kept here and put back at the
    // end for later tests. The checks use EXPECT, so a mismatch still reaches that line.
    const QByteArray appData = qgetenv("APPDATA");
    const QString base = QFileInfo(QString::fromUtf8(appData)).absoluteFilePath();
    qunsetenv("APPDATA");
    qputenv("USERPROFILE", (base + "/profile").toUtf8());
    EXPECT_EQ(deskDir(), QDir::toNativeSeparators(base + "/profile/Brindle Quay"));
    qunsetenv("USERPROFILE");
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (base + "/xdg").toUtf8());
    EXPECT_EQ(deskDir(), QDir::toNativeSeparators(base + "/xdg/Brindle Quay"));
    qputenv("XDG_DATA_HOME", xdg);
    qputenv("APPDATA", appData);
}

TEST_F(DeskFolderTest, WriteTextReplacesThroughARenameAndLeavesNoTemporaryFile) {
    writeText(QStringLiteral("sub/a.txt"), QStringLiteral("first"));
    writeText(QStringLiteral("sub/a.txt"), QStringLiteral("zweite Fassung ü"));
    EXPECT_EQ(readText(QStringLiteral("sub/a.txt")).value(), QStringLiteral("zweite Fassung ü"));
    EXPECT_EQ(QDir(deskPath(QStringLiteral("sub"))).entryList(QDir::Files), QStringList{QStringLiteral("a.txt")});
}

TEST_F(DeskFolderTest, ReadTextRefusesMalformedUtf8) {
    // The bytes 0xff and 0xfe cannot occur in UTF-8. The explicit length 5 counts three characters
    // of text plus these two.
    put(deskPath(QStringLiteral("bad.txt")), QByteArray("ok \xff\xfe", 5));
    EXPECT_THROW(readText(QStringLiteral("bad.txt")), DeskFileError);
}

TEST_F(DeskFolderTest, JobFoldersNewestFirstAtMost200AndBadOnesSkipped) {
    for (int i = 0; i < 250; ++i) {
        // The number is padded to three digits so that the names sort in numeric order. Of 000 to
        // 249 the newest 200 are kept, which makes 249 the first and 050 the last.
        const QString id = QStringLiteral("20250101T0000%1Z-0000").arg(i, 3, 10, QLatin1Char('0'));
        put(jobPath(id, QStringLiteral("job.json")), QByteArray("{\"id\":\"") + id.toUtf8() + "\"}");
    }
    auto jobs = loadJobFiles();
    ASSERT_EQ(jobs.size(), 200u);
    EXPECT_EQ(jobs.front().job["id"], "20250101T0000249Z-0000");
    EXPECT_EQ(jobs.back().job["id"], "20250101T0000050Z-0000");

    QDir(deskPath(QStringLiteral("jobs"))).removeRecursively();
    put(jobPath(QStringLiteral("a"), QStringLiteral("job.json")), "{\"id\":\"a\"}");
    put(jobPath(QStringLiteral("a"), QStringLiteral("certificate.json")), "{\"signature\":\"x\"}");
    // b holds broken JSON, c holds valid JSON that is not an object, and zz-file is a plain file
    // among the job folders. Each is left out without failing the load, so d and a remain.
    put(jobPath(QStringLiteral("b"), QStringLiteral("job.json")), "not json");
    put(jobPath(QStringLiteral("c"), QStringLiteral("job.json")), "[1,2]");
    put(jobPath(QStringLiteral("d"), QStringLiteral("job.json")), "{\"id\":\"d\"}");
    put(deskPath(QStringLiteral("jobs/zz-file")), "{}");
    jobs = loadJobFiles();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].job["id"], "d");
    EXPECT_FALSE(jobs[0].certificate.has_value());
    EXPECT_EQ(jobs[1].job["id"], "a");
    EXPECT_EQ(jobs[1].certificate.value(), QStringLiteral("{\"signature\":\"x\"}"));
}

TEST_F(DeskFolderTest, SavingAJobWithoutCertificateRemovesAStaleOne) {
    bq_core::Json job = {{"id", "j1"}, {"status", "done"}};
    const QString folder = saveJobFiles(QStringLiteral("j1"), job, QStringLiteral("{\"signature\":\"s\"}"));
    EXPECT_TRUE(QFileInfo::exists(folder + QDir::separator() + "certificate.json"));
    job["status"] = "failed";
    // The same id writes to the same folder, so the certificate of the first save is still there
    // unless passing nullopt removes it.
    saveJobFiles(QStringLiteral("j1"), job, std::nullopt);
    const auto jobs = loadJobFiles();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].job["status"], "failed");
    // The certificate of the first job must not pass for the second one's.
    EXPECT_FALSE(jobs[0].certificate.has_value());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("job.json")});
}

TEST(DeskGzip, DecodesWholeInputIncludingConcatenatedMembersAndRefusesDamage) {
    const QByteArray text = QByteArray("strike,bid\n") + QByteArray(5000, 'x');
    EXPECT_EQ(gunzipBytes(gzip(text)), text);
    EXPECT_EQ(gunzipBytes(gzip("ab") + gzip("cd")), QByteArray("abcd"));
    QByteArray cut = gzip(text);
    // A gzip trailer has 8 bytes, checksum then length. Taking off 6 leaves the compressed data
    // whole but the trailer incomplete, and that must already be refused.
    cut.chop(6);
    EXPECT_THROW(gunzipBytes(cut), DeskFileError);
    EXPECT_THROW(gunzipBytes(QByteArray("plain text, not gzip")), DeskFileError);
    // No input at all is an error, unlike a gzip member of empty content, which decodes to an
    // empty array in the test below.
    EXPECT_THROW(gunzipBytes(QByteArray()), DeskFileError);
}

TEST(DeskGzip, OutputIsBoundedByTheDeclaredSizeAndTheCeiling) {
    // Returns the refusal's message, or "read" if decoding went through, so one comparison checks
    // both that the input was refused and why.
    auto refusal = [](const QByteArray& gz, qint64 ceiling = kGunzipCeiling) -> std::string {
        try {
            gunzipBytes(gz, ceiling);
        } catch (const DeskFileError& e) {
            return e.what();
        }
        return "read";
    };
    // A crafted member: 64 MiB of zeros (about 64 KB of gzip) whose trailer
    // declares 100 bytes. Decoding stops at the 101st byte.
    QByteArray bomb = gzip(QByteArray(64 << 20, '\0'));
    ASSERT_LT(bomb.size(), 100'000);
    // Overwrites the length in the trailer, low byte first: 100, 0, 0, 0 declares 100 bytes.
    for (int k = 0; k < 4; ++k) bomb[bomb.size() - 4 + k] = static_cast<char>(k == 0 ? 100 : 0);
    EXPECT_EQ(refusal(bomb),
              "gzip: the data goes on past the 100 bytes its trailer declares (it is damaged or cut short) and was not read.");
    // A member that declares its size truthfully stops at the ceiling.
    const QByteArray big = gzip(QByteArray(3 << 20, 'x'));
    EXPECT_EQ(refusal(big, qint64(2) << 20), "gzip: the data is larger than 2 MiB and was not read.");
    // The ceiling is inclusive: exactly 3 MiB passes a limit of 3 MiB.
    EXPECT_EQ(gunzipBytes(big, qint64(3) << 20).size(), 3 << 20);
    // Several members are bounded by deflate's ratio, not by the last
    // member's declared size: a large member before an empty one reads.
    const QByteArray text = QByteArray("strike,bid\n") + QByteArray(200'000, 'y');
    EXPECT_EQ(gunzipBytes(gzip(text) + gzip(QByteArray())), text);
    EXPECT_EQ(gunzipBytes(gzip(QByteArray())), QByteArray());
    // Each member holds 200,011 bytes and would fit alone; together they make 400,022, so the
    // ceiling applies to the sum. This limit is not a whole number of MiB and appears in bytes.
    EXPECT_EQ(refusal(gzip(text) + gzip(text), 300'000), "gzip: the data is larger than 300,000 bytes and was not read.");
}

TEST(DeskEnv, UnsetIsNoneAndEmptyIsKept) {
    qunsetenv("BQ_DESK_TEST_VAR");
    EXPECT_FALSE(env(QStringLiteral("BQ_DESK_TEST_VAR")).has_value());
    qputenv("BQ_DESK_TEST_VAR", "");
    EXPECT_EQ(env(QStringLiteral("BQ_DESK_TEST_VAR")).value(), QString());
    qunsetenv("BQ_DESK_TEST_VAR");
}

TEST(DeskAssets, TheSamplesAndTheirManifestAreShipped) {
    const auto manifest = readAsset(QStringLiteral("assets/samples/manifest.json"));
    ASSERT_TRUE(manifest.has_value());
    const auto j = bq_core::decodeJson(*manifest);
    ASSERT_TRUE(j["files"].is_array());
    for (const auto& e : j["files"]) {
        // Fatal, because the name is converted to a string just below to find the asset.
        ASSERT_TRUE(e["name"].is_string());
        EXPECT_TRUE(e["title"].is_string());
        EXPECT_TRUE(readAsset(QStringLiteral("assets/samples/") + QString::fromStdString(e["name"])).has_value())
            << e["name"];
    }
    EXPECT_FALSE(readAsset(QStringLiteral("assets/samples/none.csv")).has_value());
}
