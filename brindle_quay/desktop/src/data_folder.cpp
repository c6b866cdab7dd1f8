/*
 * Keeps the desktop's own files under one per-user folder and reads the program's assets. Relative
 * names are resolved through deskPath, which creates the folder when needed, so even a read can
 * throw DeskFileError because of it. Writes go through writeFileAtomic. A job is a folder under
 * "jobs" with job.json and perhaps certificate.json, written by saveJobFiles and read back by
 * loadJobFiles. The gunzip functions unpack in memory and report failure with the same exception
 * type.
 */
#include <bq_desktop/data_folder.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <bq_data/inflate.h>

#include <algorithm>
#include <span>
#include <cstdint>
#include <string>

#ifndef BQ_BUILD_ASSETS_DIR
#define BQ_BUILD_ASSETS_DIR ""
#endif

namespace bq::desktop {

namespace {

const QString kFolderName = QStringLiteral("Brindle Quay");

QString sep() { return QString(QDir::separator()); }

QString join(const QString& a, const QString& b) { return a + sep() + b; }

// A relative name may use "/" or "\"; both become the platform separator.
QString nativeName(const QString& name) {
    QString n = name;
    n.replace(QLatin1Char('/'), QDir::separator());
    n.replace(QLatin1Char('\\'), QDir::separator());
    return n;
}

// The result is UTF-8, as toStdString gives, not the local 8-bit encoding.
std::string local8(const QString& s) { return s.toStdString(); }

// The first variable that is set and not empty wins. With APPDATA and USERPROFILE absent and
// XDG_DATA_HOME at /srv/data, deskDir returns "/srv/data/Brindle Quay".
QString baseFolder() {
    for (const char* var : {"APPDATA", "USERPROFILE"}) {
        const auto v = env(QString::fromLatin1(var));
        if (v && !v->isEmpty()) return QDir::toNativeSeparators(*v);
    }
    const auto xdg = env(QStringLiteral("XDG_DATA_HOME"));
    if (xdg && !xdg->isEmpty()) return QDir::toNativeSeparators(*xdg);
    return QDir::toNativeSeparators(QDir::homePath() + QStringLiteral("/.local/share"));
}

QString readWholeUtf8(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw DeskFileError("Could not read " + local8(path) + ".");
    const QByteArray bytes = f.readAll();
    // readAll has no failure result of its own, so a read that broke off shows only in the file's
    // error state.
    if (f.error() != QFileDevice::NoError) throw DeskFileError("Could not read " + local8(path) + ".");
    QStringDecoder decode(QStringDecoder::Utf8);
    QString text = decode(bytes);
    if (decode.hasError()) throw DeskFileError(local8(path) + " is not UTF-8 text.");
    return text;
}

}  // namespace

QString deskDir() {
    const QString dir = join(baseFolder(), kFolderName);
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir))
        throw DeskFileError("Could not create the data folder " + local8(dir) + ".");
    return dir;
}

QString deskPath(const QString& name) { return deskDir() + sep() + nativeName(name); }

// None means the file does not exist; one that exists but cannot be read or decoded throws.
std::optional<QString> readText(const QString& name) {
    const QString path = deskPath(name);
    if (!QFileInfo::exists(path)) return std::nullopt;
    return readWholeUtf8(path);
}

void writeFileAtomic(const QString& path, const QByteArray& bytes) {
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) throw DeskFileError("Could not create the folder " + local8(parent) + ".");
    // QSaveFile writes to a temporary file and renames it over the target in commit. When a step
    // fails, the later ones are not run and the old file stays as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw DeskFileError("Could not write " + local8(path) + ".");
}

void writeText(const QString& name, const QString& text) { writeFileAtomic(deskPath(name), text.toUtf8()); }

std::vector<JobFiles> loadJobFiles() {
    const QString folder = deskPath(QStringLiteral("jobs"));
    std::vector<JobFiles> out;
    const QFileInfo info(folder);
    // No jobs folder simply means no jobs yet, while one that cannot be listed throws, so the
    // caller can tell the two apart.
    if (!info.exists()) return out;
    QDir dir(folder);
    if (!info.isDir() || !dir.isReadable()) throw DeskFileError("Could not list " + local8(folder) + ".");
    QStringList paths;
    for (const QFileInfo& e : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort))
        paths.push_back(join(folder, e.fileName()));
    // Job ids begin with the UTC time as yyyyMMddTHHmmssZ, so descending name order puts the
    // newest first.
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return b < a; });
    // The cut comes before the folders are read, so skipped ones count towards it: with 250
    // folders and 3 damaged among the newest 200, 197 jobs are returned.
    if (paths.size() > 200) paths.resize(200);
    for (const QString& p : paths) {
        try {
            bq_core::Json job = bq_core::decodeJson(readWholeUtf8(join(p, QStringLiteral("job.json"))));
            if (!job.is_object()) continue;
            std::optional<QString> cert;
            const QString certPath = join(p, QStringLiteral("certificate.json"));
            // A missing certificate is normal, but one that exists and cannot be read throws and
            // drops the whole job, so it is not listed as if it had none.
            if (QFileInfo::exists(certPath)) cert = readWholeUtf8(certPath);
            out.push_back({std::move(job), std::move(cert), p});
        } catch (const std::exception&) {
            // a damaged folder is skipped
        }
    }
    return out;
}

QString saveJobFiles(const QString& id, const bq_core::Json& job, const std::optional<QString>& certificate) {
    const QString folder = deskPath(QStringLiteral("jobs") + sep() + id);
    if (!QDir().mkpath(folder)) throw DeskFileError("Could not create the folder " + local8(folder) + ".");
    writeFileAtomic(join(folder, QStringLiteral("job.json")), QByteArray::fromStdString(bq_core::writeJson(job)));
    const QString certPath = join(folder, QStringLiteral("certificate.json"));
    if (certificate) {
        writeFileAtomic(certPath, certificate->toUtf8());
    } else if (QFileInfo::exists(certPath) && !QFile::remove(certPath)) {
        // A certificate left by an earlier job of this folder would be taken
        // for this job's.
        throw DeskFileError("Could not remove the stale " + local8(certPath) + ".");
    }
    // This equals the path loadJobFiles reports for the same job, as both append the id to the
    // jobs folder.
    return folder;
}

// A variable that is set but empty gives an empty string, not none, so baseFolder tests for both.
std::optional<QString> env(const QString& name) {
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData())) return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

namespace {
// The output is returned only after the whole input is unpacked; on an InflateError the pieces
// gathered so far are discarded.
QByteArray gunzipWith(const QByteArray& bytes, const bq::data::GunzipLimits& limits) {
    QByteArray out;
    try {
        bq::data::gunzipPieces(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                          static_cast<std::size_t>(bytes.size())),
            limits, [&](std::string_view piece) {
                out.append(piece.data(), static_cast<qsizetype>(piece.size()));
                return true;
            });
    } catch (const bq::data::InflateError& e) {
        throw DeskFileError(e.what());
    }
    return out;
}
}  // namespace

QByteArray gunzipBytes(const QByteArray& bytes, qint64 ceiling) {
    // A negative ceiling becomes 0 before the unsigned cast, which would otherwise turn -1 into
    // 18446744073709551615.
    return gunzipWith(bytes, {.ceiling = static_cast<std::uint64_t>(std::max<qint64>(ceiling, 0))});
}

QByteArray gunzipText(const QByteArray& bytes, qint64 ceiling) {
    // Two more limits are set than in gunzipBytes: ratioAfter is 16 << 20 = 16777216, and maxRatio
    // is 200.
    return gunzipWith(bytes, {.ceiling = static_cast<std::uint64_t>(std::max<qint64>(ceiling, 0)),
                              .ratioAfter = std::uint64_t(16) << 20,
                              .maxRatio = 200});
}

QString assetsDir() {
    // A folder beside the executable takes precedence over the build-time path. applicationDirPath
    // needs the QCoreApplication object to exist already.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets");
    if (QFileInfo(beside).isDir()) return beside;
    return QString::fromUtf8(BQ_BUILD_ASSETS_DIR);
}

std::optional<QByteArray> readAsset(const QString& relative) {
    QString rel = relative;
    // The prefix is optional: "assets/a/b.json" loses its first 7 characters and names the same
    // file as "a/b.json".
    if (rel.startsWith(QStringLiteral("assets/"))) rel = rel.mid(7);
    QFile f(assetsDir() + QLatin1Char('/') + rel);
    // Unlike readText, a missing file and a failed read both give none here, without an exception.
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray b = f.readAll();
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    return b;
}

}  // namespace bq::desktop
