#pragma once
// Daily bars from a CSV or Parquet file (columns recognised by name) and
// from the user's Alpaca keys, for the Bar indicators screen.
#include <bq_data/progress.h>
#include <bq_data/synthetic.h>

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bq::desktop {

// Bars of file bytes: a name ending in ".parquet" (any case) is Parquet, any
// other CSV text (UTF-8, malformed bytes replaced). Columns, times and
// numbers are read by bq::data::barsFromTable. Throws std::runtime_error:
// "FormatException: no close column", the sentence naming the first row that
// does not read, or for Parquet "Parquet: " and the message. With a
// progress, the rows are counted there and a cancel request stops the read
// with bq::data::ImportCancelled.
bq::data::Bars barsFromFile(const QString& name, const std::string& bytes,
                            bq::data::ImportProgress* progress = nullptr);

// The file at `path` read and turned into bars on a worker, off the
// window's thread: the bars, or the sentence why not; ImportCancelled when
// the progress asked to stop.
QCoro::Task<bq::data::Bars> readBarsFile(QString path, std::shared_ptr<bq::data::ImportProgress> progress);

// The outside pieces of the bars sources, replaceable in tests. The secure
// store and the Alpaca client are wired here when they exist; until then
// readSecret answers none, so "Alpaca bars" reports the missing keys.
struct BarsSourceHooks {
    // The open-file dialog: a local path or none.
    std::function<std::optional<QString>(QWidget* context)> openFile;
    // One value of the secure store ("alpaca.key_id", "alpaca.secret"), none when absent.
    std::function<QCoro::Task<std::optional<QString>>(QString key)> readSecret;
    // The daily bars of a symbol over the last days, with the given keys
    // (paper account, stock feed "iex"); fails with the client's sentence.
    std::function<QCoro::Task<bq::data::Bars>(QString keyId, QString secret, QString symbol, int days)> alpacaBars;
};
BarsSourceHooks& barsSourceHooks();

// The stock feed of the Alpaca bars ("iex"), for the source label.
inline constexpr const char* kAlpacaStockFeed = "iex";

}  // namespace bq::desktop
