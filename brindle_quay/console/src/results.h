#pragma once
// The result rows of one finished job (or of the sandbox's sample chain),
// their loaders, the chooser of the job, and the row functions the results
// pages share.
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <bq_api/models.h>
#include <bq_core/json.h>

#include <bq_console/result_table.h>

namespace bq::app {
class AppController;
}

namespace bq::console {

using bq_core::Json;

// A result set: its rows as columns (ResultTable) and whether it is the
// synthetic sample. It is shared through the load cache. The pages read the
// columns; a row a page shows is made a JSON object once (row()) and kept
// here, so that columns a page adds to it (the Greeks page's full set) are
// there for every page of the same key.
struct Results {
    ResultTable table;
    bool sample = false;
    // Row i as a JSON object, made on first use; the pointer stays valid as
    // long as the results live.
    Json* row(std::size_t i);

private:
    std::unordered_map<std::size_t, Json> rows_;
};
using ResultsPtr = std::shared_ptr<Results>;

// A job's results file as rows: the first download named "results.*", read
// as CSV (".csv") or Parquet (anything else).
QCoro::Task<ResultsPtr> loadJobResults(bq::app::AppController* c, QString jobId);
// The service's sample chain as rows (inputs and Greeks by position).
QCoro::Task<ResultsPtr> loadSampleChain(bq::app::AppController* c);
// The cached loads: "results:" + id and "results:sample".
QCoro::Task<ResultsPtr> cachedJobResults(bq::app::AppController* c, QString jobId);
QCoro::Task<ResultsPtr> cachedSampleChain(bq::app::AppController* c);

// Rows of a results file: each row the header's names with its values, over
// the shorter of the two (a row's missing cells are absent). CSV numbers
// become numbers; malformed UTF-8 is replaced.
ResultTable csvResultRows(const QByteArray& bytes);
ResultTable parquetResultRows(const QByteArray& bytes);
// The rows of a sample "chain" answer; a range error when an input other
// than "S", or a Greek, is shorter than "S".
ResultTable sampleRows(const Json& answer);

// Row indices by underlying and expiry, both in first-seen order.
using ChainGroups = std::vector<std::pair<QString, std::vector<std::pair<QString, std::vector<std::size_t>>>>>;
ChainGroups groupChain(const ResultTable& rows);
// The keys of a row: "underlying", else "symbol", else "ALL"; the first ten
// characters of "expiry", else "T=" and T at four decimals.
QString underlyingKey(const Json& row);
QString expiryKey(const Json& row);
QString underlyingKey(const ResultTable& rows, std::size_t row);
QString expiryKey(const ResultTable& rows, std::size_t row);
// "is_call" 1, true, "1" or "true", or "type" "C".
bool isCall(const Json& row);
bool isCall(const ResultTable& rows, std::size_t row);
// The column's value as a double when it is a number; NaN otherwise.
double num0(const Json& row, const char* column);

// The job picker: the firm's finished jobs (or, in the sandbox, the sample
// chain), handing each chosen set to the page.
class JobPicker : public QWidget {
    Q_OBJECT
public:
    using OnResults = std::function<void(QCoro::Task<ResultsPtr>)>;
    JobPicker(bq::app::AppController& c, OnResults onResults, std::optional<QString> initialJob, QWidget* parent = nullptr);
    const std::optional<QString>& selected() const { return selected_; }
    const std::vector<bq_api::Job>& finished() const { return finished_; }
    void choose(const QString& id);

private:
    static QCoro::Task<> loadJobs(QPointer<JobPicker> self, bq::app::AppController* c);
    void refresh();

    bq::app::AppController& c_;
    OnResults onResults_;
    std::optional<QString> initial_;
    std::optional<QString> selected_;
    std::vector<bq_api::Job> finished_;
    std::optional<QString> error_;
    bool loading_ = false;
    QWidget* body_ = nullptr;
};

}  // namespace bq::console
