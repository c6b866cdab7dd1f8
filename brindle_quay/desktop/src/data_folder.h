#pragma once
// The desktop's data folder and the small file functions every desktop part
// uses to reach it: the preference file, the job folders, the user's signing
// key, plus environment variables, gzip decoding and the application's
// sample assets. Synchronous; UI thread.
#include <bq_core/json.h>

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace bq::desktop {

// A file of the data folder that could not be read or written; what() names it.
class DeskFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Brindle Quay" under APPDATA, else USERPROFILE, else the XDG data home
// (XDG_DATA_HOME, else ~/.local/share). Created with missing parents.
QString deskDir();
// deskDir() + the platform separator + name; an empty name gives the folder
// followed by the separator.
QString deskPath(const QString& name);

// None when the file does not exist; else its content as UTF-8 (malformed
// bytes throw DeskFileError, as does a read failure).
std::optional<QString> readText(const QString& name);
// Creates the parent folders and replaces the file through a temporary file
// renamed into place, so a crash never leaves half a file. Throws DeskFileError.
void writeText(const QString& name, const QString& text);
// The same for a full path and bytes.
void writeFileAtomic(const QString& path, const QByteArray& bytes);

struct JobFiles {
    bq_core::Json job;                     // the "job.json" object
    std::optional<QString> certificate;    // "certificate.json", when present
    QString folder;                        // full path of the job folder
};

// The 200 job folders with the greatest names, newest first; a bad folder is
// skipped. Throws DeskFileError when "jobs" exists but cannot be listed.
std::vector<JobFiles> loadJobFiles();
// Writes "jobs/<id>/job.json" and, when given, "certificate.json"; without a
// certificate a stale "certificate.json" of an earlier job of that folder is
// removed. Returns the folder path. Throws DeskFileError.
QString saveJobFiles(const QString& id, const bq_core::Json& job, const std::optional<QString>& certificate);

// The variable's value, or none when it is not set (an empty value is kept).
std::optional<QString> env(const QString& name);

// The most that gzip decoding produces.
inline constexpr qint64 kGunzipCeiling = qint64(1) << 30;  // 1 GiB

// gzip (RFC 1952) decoding of the whole input, concatenated members included.
// The output is bounded: by the size a single member declares in its trailer,
// else by deflate's largest ratio of the input size, and never above the
// ceiling; beyond it decoding stops with "gzip: the data is larger than ...
// and was not read." Throws DeskFileError on malformed or too large input.
QByteArray gunzipBytes(const QByteArray& bytes, qint64 ceiling = kGunzipCeiling);
// The same for a compressed text file: beyond its first 16 MiB, data that
// inflates more than 200 times its size (text inflates 5 to 20 times; a
// block of one repeated byte 1,000 times) is refused at once.
QByteArray gunzipText(const QByteArray& bytes, qint64 ceiling = kGunzipCeiling);

// The application's asset folder: "data/assets" beside the executable when
// present, else the build's copy.
QString assetsDir();
// The bytes of an application asset such as "assets/samples/manifest.json";
// none when it is missing or unreadable.
std::optional<QByteArray> readAsset(const QString& relative);

}  // namespace bq::desktop
