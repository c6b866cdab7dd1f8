/*
 * Polls one folder on a timer and passes new or changed data files to a loader callback. Watching
 * a folder first records what it already holds, so later arrivals and edits are what counts. Each
 * tick then runs a coroutine that compares modification times with that record, reads a file on a
 * worker thread and awaits the loader. The folder, or the whole object, can go away during those
 * awaits, so both are checked again after each one.
 */
#include <brindle_quay/desktop/watched_folders.h>

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace bq::desktop {

namespace {

bool watchedKind(const QString& path) {
    const QString p = path.toLower();
    return p.endsWith(QStringLiteral(".csv")) || p.endsWith(QStringLiteral(".parquet")) ||
           p.endsWith(QStringLiteral(".json"));
}

}  // namespace

FolderWatch::FolderWatch(Loader load, BusyTest busy, QObject* parent)
    : QObject(parent), load_(std::move(load)), busy_(std::move(busy)) {
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle, so
    // ticks can overlap while a load is pending.
    connect(&timer_, &QTimer::timeout, this, [this] { scan(); });
}

bool FolderWatch::chooseFolder(QWidget* dialogParent) {
    const QString path = QFileDialog::getExistingDirectory(dialogParent, QStringLiteral("Choose a folder to watch"),
                                                           folder_.value_or(QString()));
    if (path.isEmpty()) return false;
    watch(path);
    return true;
}

void FolderWatch::watch(const QString& path) {
    timer_.stop();
    folder_ = path;
    seen_.clear();
    try {
        // If the listing throws, the record stays empty and the first listing that succeeds treats
        // each matching file as new.
        for (const auto& e : listFolder(path)) seen_[e.path] = e.modified;
    } catch (const std::exception&) {
        // an unlistable folder is tried again at every tick
    }
    emit folderChanged();
    timer_.start(interval);
}

void FolderWatch::stop() {
    timer_.stop();
    folder_.reset();
    seen_.clear();
    emit folderChanged();
}

QCoro::Task<void> FolderWatch::scan() {
    if (!folder_ || (busy_ && busy_())) co_return;
    const QString folder = *folder_;
    std::vector<FolderEntry> entries;
    try {
        entries = listFolder(folder);
    } catch (const std::exception&) {
        co_return;
    }
    QPointer<FolderWatch> self(this);
    // A copy in this frame: the loader stays alive if the watch is dropped mid-load.
    const Loader load = load_;
    for (const auto& e : entries) {
        if (!watchedKind(e.path)) continue;
        if (const auto it = seen_.find(e.path); it != seen_.end() && it->second == e.modified) continue;
        // Recorded before the read: an overlapping tick skips the file, and a
        // file that fails is tried again only once it changes.
        seen_[e.path] = e.modified;
        const QString path = e.path;
        std::optional<QByteArray> bytes = co_await QtConcurrent::run([path]() -> std::optional<QByteArray> {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
            QByteArray b = f.readAll();
            if (f.error() != QFileDevice::NoError) return std::nullopt;
            return b;
        });
        // The pointer is tested first, because folder_ cannot be touched once the object is gone.
        if (!self || self->folder_ != folder) co_return;
        // An unreadable file ends this pass; the files after it are not yet recorded, so the next
        // tick takes them up.
        if (!bytes) break;
        co_await load(e.name, std::move(*bytes));
        if (!self || self->folder_ != folder) co_return;
    }
    emit scanned();
}

}  // namespace bq::desktop
