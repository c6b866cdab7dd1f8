#pragma once
// The Data screen's folder watch: files that appear or change in the watched
// folder after it was chosen are handed to the screen's load, one at a time.
#include <bq_desktop/quote_files.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

class QWidget;

namespace bq::desktop {

class FolderWatch : public QObject {
    Q_OBJECT
public:
    // Loads one file (name, bytes); the watch awaits it before the next file.
    using Loader = std::function<QCoro::Task<void>(QString name, QByteArray bytes)>;
    // True while the screen is busy with a load: a tick then does nothing.
    using BusyTest = std::function<bool()>;

    FolderWatch(Loader load, BusyTest busy, QObject* parent = nullptr);

    // Period of the watch; 5 s unless a test sets a shorter one before watching.
    std::chrono::milliseconds interval{5000};

    std::optional<QString> folder() const { return folder_; }
    const std::map<QString, QDateTime>& seen() const { return seen_; }

    // Asks for a folder with the platform's dialog and watches it; false when
    // the user cancels.
    bool chooseFolder(QWidget* dialogParent);
    // Watches a folder: the earlier watch ends, the files already there are
    // recorded as seen, and the first scan runs one interval later.
    void watch(const QString& path);
    void stop();

    // One tick: loads the new and changed ".csv", ".parquet" and ".json" files.
    QCoro::Task<void> scan();

signals:
    void folderChanged();
    // End of a scan that listed the folder (for tests that await a tick).
    void scanned();

private:
    Loader load_;
    BusyTest busy_;
    QTimer timer_;
    std::optional<QString> folder_;
    std::map<QString, QDateTime> seen_;
};

}  // namespace bq::desktop
