#include <bq_desktop/watched_folders.h>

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

// Runs in a worker: the whole file, or none when it cannot be read.
std::optional<QByteArray> readWhole(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray b = f.readAll();
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    return b;
}

}  // namespace

FolderWatch::FolderWatch(Loader load, BusyTest busy, QObject* parent)
    : QObject(parent), load_(std::move(load)), busy_(std::move(busy)) {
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
    // An index loop with copies: no reference into the list lives across an await.
    for (size_t i = 0; i < entries.size(); ++i) {
        const QString path = entries[i].path;
        const QString name = entries[i].name;
        const QDateTime modified = entries[i].modified;
        if (!watchedKind(path)) continue;
        if (const auto it = seen_.find(path); it != seen_.end() && it->second == modified) continue;
        // Recorded before the read: an overlapping tick skips the file, and a
        // file that fails is tried again only once it changes.
        seen_[path] = modified;
        // The future and the load task are named before their awaits: g++ 12
        // may destroy a temporary of an await expression twice.
        QFuture<std::optional<QByteArray>> reading = QtConcurrent::run(readWhole, path);
        std::optional<QByteArray> bytes = co_await reading;
        if (!self || self->folder_ != folder) co_return;
        if (!bytes) break;
        QCoro::Task<void> loading = load(name, std::move(*bytes));
        co_await loading;
        if (!self || self->folder_ != folder) co_return;
    }
    emit scanned();
}

}  // namespace bq::desktop
