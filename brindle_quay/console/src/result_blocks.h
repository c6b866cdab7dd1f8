#pragma once
// The result of a workbench run: blocks of four kinds (figures, chart, table,
// note) shown in order, the table the CSV export writes, and the export name;
// renderBlocks turns the blocks into widgets, DataTable2 shows one table.
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <QString>
#include <QWidget>

#include <bq_design_system/small_charts.h>
#include <bq_design_system/table.h>
#include <bq_design_system/tokens.h>

#include <bq_console/answer_readers.h>

namespace bq::console {

struct StatsBlock {
    std::vector<std::pair<QString, QString>> items;  // label, value text
};

struct ChartBlock {
    std::vector<BqXYSeries> series;
    std::optional<QString> xLabel;
    QString title;
    bool percent = false;
    std::function<std::optional<QString>(double)> xFormat;
    double height = 230;
};

struct NoteBlock {
    QString text;
    BqTone tone = BqTone::neutral;
};

using Block = std::variant<StatsBlock, ChartBlock, TableBlock, NoteBlock>;

struct Result {
    std::vector<Block> blocks;
    TableBlock table;  // what the CSV export writes, all rows
    QString name;      // export name: "brindle-quay-<name>.csv"
};

// A chart of the series under the title, its x axis named, y in percent or
// not, at the usual height.
ChartBlock chartOf(std::vector<BqXYSeries> series, const QString& title, const QString& xLabel, bool percent);

// The result ended with its table: shown as the last block, written by the
// CSV export, under the export name.
Result endWithTable(Result r, TableBlock table, QString name);

// One table: its first `limit` rows, sortable columns (numbers with six
// decimals), at most 520 px high, and "First … of … rows" when cut.
class DataTable2 : public QWidget {
    Q_OBJECT
public:
    explicit DataTable2(const TableBlock& block, QWidget* parent = nullptr);
    BqTable<Json>* table() const { return table_; }
    // The "First …" line, empty when all rows are shown.
    QString cutLine() const { return cut_; }

private:
    BqTable<Json>* table_;
    QString cut_;
};

// The widgets of the blocks, in order, each followed by a gap.
std::vector<QWidget*> renderBlocks(const std::vector<Block>& blocks);

// The columns of DataTable2 for a block's shown rows (exposed for tests).
std::vector<BqColumn<Json>> dataColumns(const TableBlock& block, const std::vector<Json>& shown);

}  // namespace bq::console
