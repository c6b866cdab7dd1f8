#pragma once
// The export of desktop tables: the user picks XLSX, CSV or Parquet, then a
// file, and gets a notice. exportRows builds the standard option-chain table
// of chosen quotes of a dataset.
#include <bq_data/quote.h>
#include <bq_data/value.h>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace bq::desktop {

// A cell: absent, a number or a text.
using Cell = bq::data::Value;

struct ExportedTable {
    std::vector<QString> headers;
    std::vector<std::vector<Cell>> rows;
    std::vector<QString> kinds;  // "string", "ts" or "double", one per header
};

// Values of extra columns by quote index.
using ExtraColumns = std::map<QString, std::map<int, double>>;

// The dialogs of the export, replaceable in tests. askFormat answers "xlsx",
// "csv", "parquet" or none; saveBytes writes the bytes to the chosen file
// (through a temporary file renamed into place) and gives its path, or none
// when cancelled.
// askFormat's note is a line of help under the options (empty: none).
struct ExportDialogs {
    std::function<QCoro::Task<std::optional<QString>>(QWidget* context, const QString& note)> askFormat;
    std::function<std::optional<QString>(QWidget* context, const QString& title, const QString& suggestedName,
                                         const QByteArray& bytes)>
        saveBytes;
};
ExportDialogs& exportDialogs();

// The modal "Export as" dialog of the window's overlay stack, with a line of
// help under its options when the note is not empty.
QCoro::Task<std::optional<QString>> askFormat(QWidget* context, const QString& note = QString());

// The help of the chain table's export: the one column a Parquet file keeps
// as text.
inline constexpr const char* kChainExportNote =
    "In a Parquet file the strike is stored as text; CSV and Excel workbooks keep it a number.";
// The platform's file-save dialog, then the write.
std::optional<QString> saveBytesWithDialog(QWidget* context, const QString& title, const QString& suggestedName,
                                           const QByteArray& bytes);
// Writes bytes through a temporary file renamed into place; throws
// std::runtime_error with a sentence on failure.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

// Every run of characters other than A-Z, a-z, 0-9, "_", ".", "=" and "-"
// becomes one "-".
QString exportFileBase(const QString& name);
// Per column: "ts" (headers "ts" and "time") or "string" when the first text
// cell decides, "double" when the column has no text cell.
std::vector<QString> deriveKinds(const std::vector<QString>& headers, const std::vector<std::vector<Cell>>& rows);
// The file bytes of a table in one format ("xlsx", "csv" or "parquet").
QByteArray encodeTable(const QString& format, const QString& name, const ExportedTable& table);

// The fourteen chain columns, then the extra columns of `columns` (those not
// among the chain columns, in order), for the quotes at `indices`.
ExportedTable chainTable(const bq::data::Dataset& dataset, const std::vector<int>& indices,
                         const std::vector<QString>& columns, const ExtraColumns* extra = nullptr);
const std::vector<QString>& chainColumns();

struct ExportOptions {
    std::optional<std::vector<QString>> kinds = std::nullopt;
    QString note = QString();  // help shown in the format dialog
};

// Asks the format and the file, writes it, and shows "Saved N rows to path"
// when the context still exists. Completes when the export is finished or
// abandoned; encoder and dialog failures reach the caller.
QCoro::Task<void> exportTable(QWidget* context, QString name, std::vector<QString> headers,
                              std::vector<std::vector<Cell>> rows, ExportOptions options = {});

struct ExportRowsOptions {
    std::optional<ExtraColumns> extra = std::nullopt;
};

QCoro::Task<void> exportRows(QWidget* context, QString name, const bq::data::Dataset& dataset,
                             std::vector<int> indices, std::vector<QString> columns, ExportRowsOptions options = {});

}  // namespace bq::desktop
