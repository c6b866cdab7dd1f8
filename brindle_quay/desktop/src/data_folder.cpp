#include <bq_desktop/data_folder.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <zlib.h>

#include <algorithm>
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

std::string local8(const QString& s) { return s.toStdString(); }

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

std::optional<QString> readText(const QString& name) {
    const QString path = deskPath(name);
    if (!QFileInfo::exists(path)) return std::nullopt;
    return readWholeUtf8(path);
}

void writeFileAtomic(const QString& path, const QByteArray& bytes) {
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) throw DeskFileError("Could not create the folder " + local8(parent) + ".");
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw DeskFileError("Could not write " + local8(path) + ".");
}

void writeText(const QString& name, const QString& text) { writeFileAtomic(deskPath(name), text.toUtf8()); }

std::vector<JobFiles> loadJobFiles() {
    const QString folder = deskPath(QStringLiteral("jobs"));
    std::vector<JobFiles> out;
    const QFileInfo info(folder);
    if (!info.exists()) return out;
    QDir dir(folder);
    if (!info.isDir() || !dir.isReadable()) throw DeskFileError("Could not list " + local8(folder) + ".");
    QStringList paths;
    for (const QFileInfo& e : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort))
        paths.push_back(join(folder, e.fileName()));
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return b < a; });
    if (paths.size() > 200) paths.resize(200);
    for (const QString& p : paths) {
        try {
            bq_core::Json job = bq_core::decodeJson(readWholeUtf8(join(p, QStringLiteral("job.json"))));
            if (!job.is_object()) continue;
            std::optional<QString> cert;
            const QString certPath = join(p, QStringLiteral("certificate.json"));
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
    return folder;
}

std::optional<QString> env(const QString& name) {
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData())) return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

namespace {

// "64 MiB" for whole mebibytes, else a grouped byte count ("1,234 bytes").
std::string sizeText(qint64 n) {
    constexpr qint64 kMiB = qint64(1) << 20;
    if (n >= kMiB && n % kMiB == 0) return std::to_string(n / kMiB) + " MiB";
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out + (n == 1 ? " byte" : " bytes");
}

}  // namespace

QByteArray gunzipBytes(const QByteArray& bytes, qint64 ceiling) {
    if (bytes.isEmpty()) throw DeskFileError("The gzip data is empty.");
    const qint64 n = bytes.size();
    // Deflate produces at most 1032 bytes per input byte.
    const qint64 ratioBound = n * 1032 + 1024;
    // One member (no second gzip header anywhere after the first one) must
    // inflate to the size its trailer declares (modulo 4 GiB, beyond the
    // ceiling anyway); several members only to deflate's bound.
    qint64 limit = ratioBound;
    if (n >= 18 && bytes.indexOf(QByteArrayView("\x1f\x8b\x08", 3), 10) < 0) {
        const auto* t = reinterpret_cast<const unsigned char*>(bytes.constData()) + n - 4;
        limit = static_cast<qint64>(t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<std::uint32_t>(t[3]) << 24));
    }
    limit = std::min({limit, ratioBound, ceiling});

    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw DeskFileError("gzip: could not start decoding.");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    zs.avail_in = static_cast<uInt>(std::min<qint64>(n, UINT32_MAX));
    // Room for one byte beyond the limit tells that the data goes on.
    QByteArray out;
    out.resize(static_cast<qsizetype>(std::min(limit + 1, std::max<qint64>(n * 4, 1 << 16))));
    qint64 produced = 0;
    int rc = Z_OK;
    for (;;) {
        if (produced == out.size()) {
            if (produced > limit) break;
            out.resize(static_cast<qsizetype>(std::min(limit + 1, std::max<qint64>(out.size() * 2, 1 << 16))));
        }
        const qint64 room = out.size() - produced;
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(std::min<qint64>(room, UINT32_MAX));
        const uInt before = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += before - zs.avail_out;
        if (produced > limit) break;
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0) break;
            // another member follows
            if (inflateReset(&zs) != Z_OK) break;
            continue;
        }
        if (rc == Z_BUF_ERROR && zs.avail_out == 0) continue;  // the output was full
        if (rc != Z_OK) break;
        if (zs.avail_in == 0 && zs.avail_out != 0) {
            rc = Z_DATA_ERROR;  // input ended inside a member
            break;
        }
    }
    inflateEnd(&zs);
    if (produced > limit)
        throw DeskFileError("gzip: the data is larger than " + sizeText(limit) + " and was not read.");
    if (rc != Z_STREAM_END) throw DeskFileError("gzip: the data is damaged or incomplete.");
    out.resize(static_cast<qsizetype>(produced));
    return out;
}

QString assetsDir() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/data/assets");
    if (QFileInfo(beside).isDir()) return beside;
    return QString::fromUtf8(BQ_BUILD_ASSETS_DIR);
}

std::optional<QByteArray> readAsset(const QString& relative) {
    QString rel = relative;
    if (rel.startsWith(QStringLiteral("assets/"))) rel = rel.mid(7);
    QFile f(assetsDir() + QLatin1Char('/') + rel);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray b = f.readAll();
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    return b;
}

}  // namespace bq::desktop
