/*
 * Turns the bytes of a quote file into quotes, and lists the files of a folder. readQuotes picks a
 * reader by the name's ending or the ZIP signature; whatever the format, the content becomes a
 * header with rows of cell texts and goes through quotesFromTable, so columns are mapped in one
 * place. The helpers fix how numbers, times and missing values are spelled in those texts, and
 * jsonTable flattens JSON into the same shape. Nothing is kept between calls, and failures leave
 * as exceptions.
 */
#include <bq_desktop/quote_files.h>

#include <bq_desktop/data_folder.h>

#include <bq_core/datetime.h>
#include <bq_core/json.h>
#include <bq_core/number_text.h>
#include <bq_data/csv.h>
#include <bq_data/parquet.h>
#include <bq_data/quote_table.h>
#include <bq_data/xlsx.h>

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <chrono>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

namespace bq::desktop {

using bq_core::Json;

namespace {

// UTF-8 with malformed sequences as the replacement character.
std::string lenientUtf8(const QByteArray& bytes) {
    // The conversion runs when the QString is built, so hasError() means something only after the
    // next line. Input without errors goes back as its own bytes, not through UTF-16.
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(bytes);
    if (!decode.hasError()) return bytes.toStdString();
    return text.toStdString();
}

// Whole numbers below 1e15 in size print as integers, so 150.0 gives "150" and -0.0 gives "0"; the
// limit also keeps the cast within long long. Other values get the shortest text that reads back
// as the same double, such as "0.1". NaN and the infinities go first because casting them to an
// integer is undefined.
std::string shortestDouble(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    if (v == std::trunc(v) && std::fabs(v) < 1e15) {
        char b[32];
        auto r = std::to_chars(b, b + sizeof b, static_cast<long long>(v));
        return std::string(b, r.ptr);
    }
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

std::string valueText(const bq::data::Value& v) {
    using namespace bq::data;
    // A missing value becomes an empty cell, the same text a null or absent JSON member gets.
    if (std::holds_alternative<std::monostate>(v)) return {};
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return shortestDouble(*d);
    if (const auto* t = std::get_if<TimePoint>(&v))
        return bq_core::isoUtcFromMicros(t->time_since_epoch().count());
    return {};
}

std::string jsonCellText(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    // The unsigned test has to come first: is_number_integer() is true for unsigned values too,
    // and 18446744073709551615 read as int64 would come out as -1.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_float()) return shortestDouble(v.get<double>());
    return bq_core::writeJson(v);  // nested lists and objects as compact JSON
}

bool endsWith(const std::string& s, std::string_view e) {
    // The size test guards the subtraction, which would wrap around for a text shorter than the
    // ending.
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

std::vector<bq::data::Quote> fromCsvText(const std::string& text, const bq::data::LoadOptions& options) {
    const auto t = bq::data::parseCsv(text);
    return bq::data::quotesFromTable(t.header, t.rows, options);
}

}  // namespace

TextTable jsonTable(std::string_view text) {
    const Json root = bq_core::decodeJson(text);
    const Json* list = &root;
    static const Json empty = Json::array();
    if (root.is_object()) {
        list = nullptr;
        for (const char* key : {"response", "data", "results", "options"}) {
            const Json* m = bq_core::findMember(root, key);
            // The first of these keys with a non-null value wins even if it is no list: {"data":
            // 5} ends in the exception below, and no later key is tried.
            if (m && !m->is_null()) {
                list = m;
                break;
            }
        }
        if (!list) {
            for (const auto& [k, v] : root.items())
                if (v.is_array()) {
                    list = &v;
                    break;
                }
            // An object without any list member gives an empty table, not an exception. The static
            // array keeps the pointer valid.
            if (!list) list = &empty;
        }
    }
    if (!list->is_array()) throw std::runtime_error("The JSON file holds no list of rows where one is expected.");
    TextTable out;
    std::unordered_set<std::string> names;
    // Two passes, because a later row may bring new columns. [{"a":1},{"b":2}] gives the header a,
    // b and the rows "1","" and "","2". Items that are not objects are skipped in both passes.
    for (const Json& row : *list) {
        if (!row.is_object()) continue;
        for (const auto& [k, v] : row.items())
            if (names.insert(k).second) out.header.push_back(k);
    }
    for (const Json& row : *list) {
        if (!row.is_object()) continue;
        std::vector<std::string> cells;
        cells.reserve(out.header.size());
        for (const auto& h : out.header) {
            const Json* v = bq_core::findMember(row, h);
            cells.push_back(v ? jsonCellText(*v) : std::string());
        }
        out.rows.push_back(std::move(cells));
    }
    return out;
}

std::vector<bq::data::Quote> readQuotes(const QString& name, const QByteArray& bytes,
                                        const bq::data::LoadOptions& options) {
    // The order of the tests decides mixed cases: a Parquet ending wins over the content, while
    // ZIP bytes win over the endings tested after them, so a workbook saved as .csv or .xls is
    // still read as a workbook.
    const std::string lower = name.toLower().toStdString();
    if (endsWith(lower, ".parquet") || endsWith(lower, ".pq")) {
        const auto table = bq::data::readParquet(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                          static_cast<size_t>(bytes.size())));
        std::vector<std::vector<std::string>> rows;
        rows.reserve(table.rowCount());
        for (size_t r = 0; r < table.rowCount(); ++r) {
            std::vector<std::string> cells;
            cells.reserve(table.columns.size());
            for (size_t c = 0; c < table.columns.size(); ++c) cells.push_back(valueText(table.cell(r, c)));
            rows.push_back(std::move(cells));
        }
        return bq::data::quotesFromTable(table.columns, rows, options);
    }
    if (endsWith(lower, ".xlsx") || endsWith(lower, ".xlsm") || bytes.startsWith(QByteArrayView("PK\x03\x04", 4))) {
        // the first sheet, through the same column mapping as a CSV file; its
        // rows are counted and a cancel stops the read as the import's do
        const auto t = bq::data::readXlsx(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                          static_cast<size_t>(bytes.size())),
            {}, options.progress);
        return bq::data::quotesFromTable(t.header, t.rows, options);
    }
    if (endsWith(lower, ".xls"))
        throw std::runtime_error("Excel 97-2003 workbooks (.xls) are not read here; save the sheet as .xlsx or as CSV (UTF-8).");
    // The unpacked content is taken as CSV whatever the inner name says, so "chain.json.gz" is
    // parsed as CSV too.
    if (endsWith(lower, ".gz")) return fromCsvText(lenientUtf8(gunzipText(bytes)), options);
    if (endsWith(lower, ".json")) {
        const auto t = jsonTable(lenientUtf8(bytes));
        return bq::data::quotesFromTable(t.header, t.rows, options);
    }
    return fromCsvText(lenientUtf8(bytes), options);
}

std::vector<FolderEntry> listFolder(const QString& path) {
    QDir dir(path);
    const QFileInfo info(path);
    // Checked up front because entryInfoList() answers an unreadable folder with an empty list,
    // which a caller could not tell from an empty folder.
    if (!info.isDir() || !dir.isReadable()) throw std::runtime_error("The folder " + path.toStdString() + " cannot be listed.");
    std::vector<FolderEntry> out;
    for (const QFileInfo& e : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (!e.isFile()) continue;  // follows links
        out.push_back({e.absoluteFilePath(), e.fileName(), e.lastModified()});
    }
    return out;
}

}  // namespace bq::desktop
