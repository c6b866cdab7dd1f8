#pragma once
// The desktop Option History screen: one contract's price, implied
// volatility, underlying price and Greeks through time, from a recording of
// a live feed (one folder of Parquet snapshots) or from the selected dataset
// taken as one snapshot.
#include <bq_desktop/table_export.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace bq::app {
class ScreenRegistry;
}

namespace bq::desktop {

class AppState;

// A loaded source: column names and rows of cells.
struct HistoryTable {
    std::vector<QString> columns;
    std::vector<std::vector<Cell>> rows;
    std::optional<std::size_t> column(const QString& name) const;
};

// One recording folder and its number of Parquet files.
struct RecordingEntry {
    QString folder;
    int files = 0;
};

// The recording readers, wired when the recorder is built in; until then the
// list is empty and the drop-down reads "No recordings yet".
struct HistoryHooks {
    // The recording folders of the data folder, newest first per symbol.
    std::function<std::vector<RecordingEntry>(const AppState& state)> recordings;
    // Every Parquet file of a folder as one table; throws the reader's failure.
    std::function<HistoryTable(const QString& folder)> readRecording;
};
HistoryHooks& historyHooks();

// The metrics, in order: key and label.
const std::vector<std::pair<QString, QString>>& historyMetrics();

// The table of the current data (the recording's column layout, then the
// dataset's computed columns); none without computed columns.
std::optional<HistoryTable> currentDataTable(const bq::data::Dataset& ds);
// The sorted distinct texts of the "contract" column; throws without one.
std::vector<QString> historyContracts(const HistoryTable& table);
// The text of a cell as the contract list compares it.
QString historyCellText(const Cell& c);

class DesktopHistoryScreen : public QWidget {
    Q_OBJECT
public:
    explicit DesktopHistoryScreen(AppState* state, QWidget* parent = nullptr);

    const std::optional<QString>& recording() const { return recording_; }
    const std::optional<HistoryTable>& table() const { return table_; }
    const std::optional<QString>& contract() const { return contract_; }
    void setContract(const QString& c);
    const std::set<QString>& shown() const { return shown_; }
    void toggleMetric(const QString& key);
    const std::optional<QString>& error() const { return error_; }
    // The rows of the chosen contract, in table order.
    std::vector<std::size_t> contractRows() const;

    void open(const QString& folder);
    void openFile();
    QCoro::Task<void> exportRows();

    void rebuild();

private:
    QPointer<AppState> state_;
    std::optional<QString> recording_;
    std::optional<HistoryTable> table_;
    std::optional<QString> contract_;
    std::set<QString> shown_{"mid", "iv", "delta", "gamma"};
    std::optional<QString> error_;
    QVBoxLayout* root_;
};

void registerHistoryScreen(bq::app::ScreenRegistry& registry);

}  // namespace bq::desktop
