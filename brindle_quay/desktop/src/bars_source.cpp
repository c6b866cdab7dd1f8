#include <bq_desktop/bars_source.h>

#include <bq_data/bars_table.h>
#include <bq_data/csv.h>
#include <bq_data/parquet.h>

#include <QFileDialog>

#include <stdexcept>

namespace bq::desktop {

bq::data::Bars barsFromFile(const QString& name, const std::string& bytes) {
    try {
        if (name.toLower().endsWith(QLatin1String(".parquet"))) return bq::data::barsFromTable(bq::data::readParquet(bytes));
        const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
        const bq::data::CsvTable csv = bq::data::parseCsv(text.toStdString());
        return bq::data::barsFromTable(csv.header, csv.rows);
    } catch (const bq::data::BarsError& e) {
        if (e.kind == bq::data::BarsError::Kind::NoClose) throw std::runtime_error("FormatException: no close column");
        throw std::runtime_error(e.what());
    }
}

BarsSourceHooks& barsSourceHooks() {
    static BarsSourceHooks h{
        .openFile = [](QWidget* context) -> std::optional<QString> {
            const QString path = QFileDialog::getOpenFileName(
                context, QStringLiteral("Open bars (time, open, high, low, close, volume)"), QString(),
                QStringLiteral("Bars (*.csv *.parquet)"));
            if (path.isEmpty()) return std::nullopt;
            return path;
        },
        .readSecret = nullptr,
        .alpacaBars = nullptr,
    };
    return h;
}

}  // namespace bq::desktop
