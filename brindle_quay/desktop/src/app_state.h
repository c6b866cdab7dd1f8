#pragma once
// AppState: the one state object of the local desktop product. It holds the
// engine in use, the open option chains and the selected one, the pricing
// jobs with their certificates, the preference map kept in "layout.json",
// the link-group symbols and per symbol spark closes and daily bars. Every
// change operation emits changed() synchronously at its end.
#include <bq_desktop/desktop_job.h>

#include <bq_core/json.h>
#include <bq_data/quote.h>
#include <bq_data/synthetic.h>
#include <bq_engine/engine.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace bq::desktop {

using DatasetPtr = std::shared_ptr<bq::data::Dataset>;
using JobPtr = std::shared_ptr<DesktopJob>;
using EnginePtr = std::shared_ptr<bq_engine::BqEngine>;

// How the state reaches the engine library. The defaults open the local
// engine over the native library; tests replace single entries.
struct EngineAccess {
    // Opens the local engine; throws (EngineException among others) on failure.
    std::function<EnginePtr()> openLocal;
    // Hands the signing key text to an engine; throws when the engine refuses it.
    std::function<void(bq_engine::BqEngine&, const QString&)> loadCertKey;
    // Prices a book in a background worker; may deliver a failure through the task.
    std::function<QCoro::Task<bq_engine::BookResult>(EnginePtr, std::vector<bq::data::Quote>, QString)> computeBook;

    static EngineAccess defaults();
};

class AppState : public QObject {
    Q_OBJECT
public:
    explicit AppState(QObject* parent = nullptr);
    ~AppState() override;

    // ---- Fields (read directly by the screens) ----
    EnginePtr engine;                      // none until start sets one
    std::optional<QString> engineError;    // why no engine could be set
    // Set when the engine refused "brindle-quay.certkey": the local engine is
    // kept and its certificates are recorded unsigned.
    std::optional<QString> keyWarning;
    // Set when the stored jobs could not be listed; the engine stays in use.
    std::optional<QString> jobsError;
    bool dark = true;
    std::vector<DatasetPtr> datasets;      // newest first
    DatasetPtr selected;
    std::vector<JobPtr> jobs;              // newest first
    bq_core::Json prefs = bq_core::Json::object();  // content of "layout.json"
    std::map<int, QString> links;          // symbol of each link group
    std::map<QString, std::vector<double>> spark;  // recent closes, oldest first
    std::map<QString, bq::data::Bars> bars;        // daily bars per symbol
    bool started = false;                  // start has finished

    // Engine access; replace entries before start (tests).
    EngineAccess access = EngineAccess::defaults();

    // ---- Operations ----
    // Opens the local engine, loads the signing key and the jobs, loads prefs,
    // notifies. Never fails: a failure to open the local engine falls back to
    // the hosted engine when one is given, else sets engineError.
    QCoro::Task<void> start(EnginePtr hosted = nullptr);

    void loadPrefs();
    // Throws DeskFileError when "layout.json" cannot be written.
    void savePrefs();

    void addDataset(DatasetPtr dataset);
    // Puts fresh in old's place in the list (selected when old was); adds it
    // as addDataset does when old is not open. Jobs keep the old dataset.
    void replaceDataset(const DatasetPtr& old, DatasetPtr fresh);
    void select(DatasetPtr dataset);
    // Loads the synthetic sample, adds it and runs it; the job of the run.
    // Throws when the sample cannot be read or imported.
    QCoro::Task<JobPtr> openDemo();
    // Prices the dataset's quotes and records the job; the finished job
    // ("done" or "failed"; a failure of the pricing itself fails the job).
    QCoro::Task<JobPtr> run(DatasetPtr dataset);

    QStringList symbols() const;
    DatasetPtr datasetFor(const QString& symbol) const;
    std::optional<QString> linked(std::optional<int> group) const;
    void setLinked(int group, const QString& symbol);
    std::optional<int> paneLink(const QString& pane) const;
    void setPaneLink(const QString& pane, std::optional<int> group);
    double pane(const QString& key, double fallback) const;
    void setPane(const QString& key, double value);
    QString layoutName() const;
    QStringList layoutNames() const;
    std::optional<bq_core::Json> layout(const QString& name) const;
    void saveLayout(const QString& name, const bq_core::Json& map);
    void useLayout(const QString& name, const bq_core::Json& map);
    QString version() const;
    bool onThisMachine() const;

    // Sets the dark preference; notifies when it changes.
    void setDark(bool value);
    // The data folder (recording readers use it).
    QString dataFolder() const;
    // Emits changed() (for callers that wrote a field directly).
    void notify() { emit changed(); }

    // "name: a of b solved in N ms. Certificate recorded." for a finished job.
    static QString runNotice(const QString& name, const DesktopJob& job);
    // The id of a run started at the given UTC microseconds, before the
    // uniqueness step: yyyyMMddTHHmmssZ- and the microseconds within the
    // millisecond as four lower-case hexadecimal digits.
    static QString jobIdAt(std::int64_t utcMicros);
    // The id of a run started then: jobIdAt, with the suffix stepped past the
    // ids of the jobs in memory and of the job folders on disk.
    QString uniqueJobId(std::int64_t utcMicros) const;

signals:
    void changed();

private:
    void loadJobs();
    // Synthetic completion: chain, open interest, bars and spark.
    void completeSynthetic(bq::data::Dataset& dataset);
};

}  // namespace bq::desktop
