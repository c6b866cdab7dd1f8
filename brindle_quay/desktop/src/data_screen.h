#pragma once
// The desktop Data screen: quote files, samples, the folder watch, the live
// panel's hand-over and the list of open datasets; each load is priced at
// once through the desktop state, and a load that lacks details asks for them
// (three attempts in all).
#include <bq_data/quote.h>

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace bq::app {
class ScreenRegistry;
}

namespace bq::desktop {
class FolderWatch;
class TextLine;
}

namespace bq::desktop {

class AppState;

// ---- The details dialog

// The inputs of the details dialog as typed.
struct LoadDetailsInput {
    std::map<std::string, QString> prices;  // underlying -> text
    QString rate;
    QString valuationTime;                   // yyyy-MM-ddTHH:mm as typed
    std::map<std::string, std::string> mapping;
};
// The dialog's first texts for an issue and the options of the failed attempt.
LoadDetailsInput loadDetailsDefaults(const bq::data::LoadIssue& issue, const bq::data::LoadOptions& options,
                                     QDateTime nowUtc = QDateTime::currentDateTimeUtc());
// The options "Continue" gives: parsed prices over the old ones, the rate or
// the old rate, the time with "Z" appended or the old time, the old yields,
// the working mapping.
bq::data::LoadOptions loadOptionsFromInput(const bq::data::LoadOptions& old, const LoadDetailsInput& input);

// The modal dialog "A few details for this file"; none when cancelled.
QCoro::Task<std::optional<bq::data::LoadOptions>> askLoadOptions(QWidget* context, bq::data::LoadIssue issue,
                                                                 bq::data::LoadOptions options);

// ---- Samples

struct SampleEntry {
    QString name;
    QString title;
    bq::data::LoadOptions options;  // with the fixed valuation time
};
// The listed samples of a manifest text ("thetadata_v2_bulk_quote.json" is
// never listed); empty when the text is not a manifest.
std::vector<SampleEntry> samplesFromManifest(const QByteArray& manifest);
// The fixed valuation time of every sample, 2026-12-01T20:45:00Z.
bq::data::TimePoint sampleValuationTime();

// The row line of an open dataset: "N contracts · A, B · source[ · synthetic][ · delay]".
QString datasetLine(const bq::data::Dataset& ds);

// The dialogs and file reads of the screen, replaceable in tests.
struct DataScreenHooks {
    // The file-open dialog: a path or none.
    std::function<std::optional<QString>(QWidget* context)> openFile;
    // The folder dialog: a path or none.
    std::function<std::optional<QString>(QWidget* context)> chooseFolder;
    // The details dialog.
    std::function<QCoro::Task<std::optional<bq::data::LoadOptions>>(QWidget* context, bq::data::LoadIssue issue,
                                                                     bq::data::LoadOptions options)>
        askOptions;
    // Reads an application asset ("assets/samples/...") as bytes; none when missing.
    std::function<std::optional<QByteArray>(const QString& path)> readAsset;
};
DataScreenHooks& dataScreenHooks();

class DesktopDataScreen : public QWidget {
    Q_OBJECT
public:
    explicit DesktopDataScreen(AppState* state = nullptr, QWidget* parent = nullptr);
    ~DesktopDataScreen() override;

    // The "Open file…" action.
    QCoro::Task<void> openFile();
    QCoro::Task<void> openSample(SampleEntry entry);
    // Turns bytes into a dataset, adds it, prices it; asks for details up to
    // three attempts. Outcomes show in the screen's texts.
    QCoro::Task<void> load(QString name, QByteArray bytes, std::optional<bq::data::LoadOptions> opts = std::nullopt,
                           QString source = QStringLiteral("file"), bool synthetic = false);
    // The folder watch.
    void chooseFolder();
    QCoro::Task<void> scan();

    void refresh();

    std::optional<QString> busyText() const { return busy_; }
    std::optional<QString> errorText() const { return error_; }
    std::optional<QString> watchedFolder() const;
    const std::vector<SampleEntry>& samples() const { return samples_; }
    bool busy() const { return busy_.has_value(); }
    // An import under way: its rows so far show in the busy text; cancelling
    // leaves the datasets as they were.
    bool importing() const { return import_ != nullptr; }
    void cancelImport();
    FolderWatch* folderWatch() const { return watch_; }

signals:
    // A load ended (with or without an error).
    void loadEnded();

protected:
    void showEvent(QShowEvent*) override;

private:
    void setBusy(std::optional<QString> text);
    void setError(std::optional<QString> text);
    void buildContent();

    void showImportProgress(const bq::data::ImportProgress& progress);

    QPointer<AppState> state_;
    std::optional<QString> busy_;
    std::shared_ptr<bq::data::ImportProgress> import_;
    QString importName_;
    QPointer<TextLine> busyLine_;
    std::optional<QString> error_;
    FolderWatch* watch_ = nullptr;
    std::vector<SampleEntry> samples_;
    QVBoxLayout* root_;
    QWidget* livePanel_ = nullptr;
};

// Registers the screen's record (the desktop area calls it).
void registerDataScreen(bq::app::ScreenRegistry& registry);

}  // namespace bq::desktop
