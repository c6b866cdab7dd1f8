#include <bq_desktop/bars_source.h>

#include <bq_core/datetime.h>
#include <bq_data/csv.h>
#include <bq_data/parquet.h>

#include <QFileDialog>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace bq::desktop {

namespace {

std::runtime_error formatFailure(const std::string& message) {
    return std::runtime_error("FormatException: " + message);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The basic forms (20251201, 143000) written out as the extended ones the
// ISO reader takes.
std::string extended(std::string_view text) {
    static const std::regex form(
        R"(^([+-]?\d{4})-?(\d{2})-?(\d{2})(?:([T ])(\d{2}):?(\d{2})(?::?(\d{2})(\.\d+)?)?)?(Z|z|[+-]\d{2}(?::?\d{2})?)?$)");
    std::cmatch m;
    if (!std::regex_match(text.data(), text.data() + text.size(), m, form)) return std::string(text);
    std::string out = m[1].str() + "-" + m[2].str() + "-" + m[3].str();
    if (m[4].matched) {
        out += "T" + m[5].str() + ":" + m[6].str();
        if (m[7].matched) out += ":" + m[7].str() + m[8].str();
        if (m[9].matched) out += m[9].str();
    } else if (m[9].matched) {
        return std::string(text);  // a zone after a bare date is no form
    }
    return out;
}

double number(const std::string& cell) {
    const char* b = cell.c_str();
    while (*b == ' ' || *b == '\t' || *b == '\r' || *b == '\n') ++b;
    if (!*b) return NAN;
    char* end = nullptr;
    const double v = std::strtod(b, &end);
    if (end == b) return NAN;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    return *end ? NAN : v;
}

}  // namespace

double barTimeMs(std::string_view text) {
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    const auto us = bq_core::parseIsoMicros(extended(t), bq_core::NoZone::Local);
    if (!us) return 0;
    // Microseconds divided by 1000, rounded down.
    std::int64_t ms = *us / 1000;
    if (*us % 1000 != 0 && *us < 0) --ms;
    return static_cast<double>(ms);
}

bq::data::Bars barsFromTable(const std::vector<std::string>& header,
                             const std::vector<std::vector<std::string>>& rows) {
    auto find = [&](std::initializer_list<const char*> names) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < header.size(); ++i) {
            const std::string h = lower(header[i]);
            for (const char* n : names)
                if (h == n) return i;
        }
        return std::nullopt;
    };
    const auto time = find({"time", "timestamp", "date", "datetime", "t", "ts"});
    const auto close = find({"close", "c", "adj close", "price"});
    if (!close) throw formatFailure("no close column");
    const std::size_t open = find({"open", "o"}).value_or(*close);
    const std::size_t high = find({"high", "h"}).value_or(*close);
    const std::size_t low = find({"low", "l"}).value_or(*close);
    const auto volume = find({"volume", "v", "vol"});
    bq::data::Bars b;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        auto cell = [&](std::size_t c) -> const std::string& {
            if (c >= row.size())
                throw formatFailure("row " + std::to_string(r + 1) + " has no cell for the column \"" + header[c] +
                                    "\".");
            return row[c];
        };
        b.time.push_back(time ? barTimeMs(cell(*time)) : 0);
        b.open.push_back(number(cell(open)));
        b.high.push_back(number(cell(high)));
        b.low.push_back(number(cell(low)));
        b.close.push_back(number(cell(*close)));
        b.volume.push_back(volume ? number(cell(*volume)) : NAN);
    }
    return b;
}

bq::data::Bars barsFromFile(const QString& name, const std::string& bytes) {
    if (name.toLower().endsWith(QLatin1String(".parquet"))) {
        const bq::data::PqTable t = bq::data::readParquet(bytes);
        std::vector<std::vector<std::string>> rows;
        for (const auto& r : t.rows()) {
            std::vector<std::string> cells;
            for (const auto& v : r) cells.push_back(bq::data::valueText(v));
            rows.push_back(std::move(cells));
        }
        return barsFromTable(t.columns, rows);
    }
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const std::string utf8 = text.toStdString();
    bq::data::CsvTable csv = bq::data::parseCsv(utf8);
    return barsFromTable(csv.header, csv.rows.toVectors());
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
