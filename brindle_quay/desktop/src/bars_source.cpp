/*
 * Turns a CSV or Parquet file into daily bars and holds the replaceable hooks that supply such
 * files or bars. readBarsFile reads the file on a pool thread and passes the bytes to
 * barsFromFile, which picks the parser by name and leaves the table to bq::data::barsFromTable. A
 * failure on the worker comes back as data and is thrown again in the awaiting coroutine. The
 * hooks are one shared instance, so a replaced entry stays in force for later callers.
 */
#include <bq_desktop/bars_source.h>

#include <bq_data/bars_table.h>
#include <bq_data/csv.h>
#include <bq_data/parquet.h>

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileDialog>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace bq::desktop {

bq::data::Bars barsFromFile(const QString& name, const std::string& bytes, bq::data::ImportProgress* progress) {
    try {
        if (name.toLower().endsWith(QLatin1String(".parquet")))
            return bq::data::barsFromTable(bq::data::readParquet(bytes), progress);
        const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
        const bq::data::CsvTable csv = bq::data::parseCsv(text.toStdString());
        return bq::data::barsFromTable(csv.header, csv.rows, progress);
    } catch (const bq::data::BarsError& e) {
        // Only this kind gets fixed wording; the other kinds keep their own message, and both
        // leave as std::runtime_error.
        if (e.kind == bq::data::BarsError::Kind::NoClose) throw std::runtime_error("FormatException: no close column");
        throw std::runtime_error(e.what());
    }
}

QCoro::Task<bq::data::Bars> readBarsFile(QString path, std::shared_ptr<bq::data::ImportProgress> progress) {
    struct Outcome {
        bq::data::Bars bars;
        std::exception_ptr error;
    };
    // Named before the await: g++ 12 may destroy a temporary of an await expression twice.
    QFuture<Outcome> reading = QtConcurrent::run([path, progress] {
        Outcome o;
        try {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                throw std::runtime_error(("Cannot read " + path + ": " + f.errorString()).toStdString());
            const QByteArray bytes = f.readAll();
            // The whole path serves as the name, since only its ending counts: "/tmp/SPY.PARQUET"
            // is lower-cased and read as Parquet.
            o.bars = barsFromFile(path, bytes.toStdString(), progress.get());
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    });
    Outcome outcome = co_await reading;
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(outcome.bars);
}

BarsSourceHooks& barsSourceHooks() {
    static BarsSourceHooks h{
        .openFile = [](QWidget* context) -> std::optional<QString> {
            const QString path = QFileDialog::getOpenFileName(
                context, QStringLiteral("Open bars (time, open, high, low, close, volume)"), QString(),
                QStringLiteral("Bars (*.csv *.parquet)"));
            // The dialog gives an empty path when the user cancels.
            if (path.isEmpty()) return std::nullopt;
            return path;
        },
        .readSecret = nullptr,
        .alpacaBars = nullptr,
    };
    return h;
}

}  // namespace bq::desktop
