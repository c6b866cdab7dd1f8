/*
 * Turns table rows held as JSON objects into CSV text or a Parquet file. exportKinds first settles
 * one kind per column from the whole row set, and exportTableBytes then converts cell by cell
 * against those kinds. The CSV path hands JSON values on and rewrites just the "bool" column,
 * while the Parquet path turns cells into typed values, with NULL where a cell does not fit its
 * column.
 */
#include <bq_console/export_bytes.h>

#include <bq_api/csv_text.h>
#include <bq_core/datetime.h>
#include <bq_data/parquet.h>

#include <QString>

#include <chrono>
#include <optional>

namespace bq::console {

using bq_core::Json;

namespace {

// Accepts exact matches alone: 1 and "1" give true, 0 and "0" give false, while 2, "True" or null
// give nullopt, which both export paths write as an empty cell.
std::optional<bool> callFlag(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) {
        const double d = v.get<double>();
        if (d == 0 || d == 1) return d == 1;
        return std::nullopt;
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s == "true" || s == "1") return true;
        if (s == "false" || s == "0") return false;
    }
    return std::nullopt;
}

// A text that is a number ("0.25", " 12 "), as a number.
std::optional<double> numberText(const std::string& s) {
    bool ok = false;
    const double d = QString::fromStdString(s).trimmed().toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

const Json* cellOf(const Json& row, const std::string& column) {
    if (!row.is_object()) return nullptr;
    return bq_core::findMember(row, column);
}

}  // namespace

std::vector<std::string> exportKinds(const std::vector<std::string>& columns, const std::vector<const Json*>& rows) {
    std::vector<std::string> kinds;
    kinds.reserve(columns.size());
    for (const std::string& c : columns) {
        if (c == "ts") {
            kinds.emplace_back("ts");
            continue;
        }
        if (c == "is_call") {
            kinds.emplace_back("bool");
            continue;
        }
        // The first text that is no number decides the column and ends the scan. The cells 1,
        // "2.5", "n/a" give "string"; without "n/a" they give "double", as does a column with no
        // rows or with nulls alone.
        bool text = false;
        for (std::size_t i = 0; !text && i < rows.size(); ++i)
            if (const Json* v = cellOf(*rows[i], c); v && v->is_string() && !numberText(v->get<std::string>())) text = true;
        kinds.emplace_back(text ? "string" : "double");
    }
    return kinds;
}

QByteArray exportTableBytes(const std::vector<std::string>& columns, const std::vector<const Json*>& rows,
                            bool parquet, const std::string& createdBy) {
    const std::vector<std::string> kinds = exportKinds(columns, rows);
    if (!parquet) {
        std::vector<Json> table;
        table.reserve(rows.size());
        for (const Json* r : rows) {
            Json line = Json::object();
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const Json* v = cellOf(*r, columns[c]);
                if (!v) continue;
                if (kinds[c] == "bool") {
                    const auto flag = callFlag(*v);
                    // An unreadable flag becomes an explicit JSON null, whereas a missing member
                    // is left out of the line.
                    line[columns[c]] = flag ? Json(*flag) : Json();
                } else {
                    line[columns[c]] = *v;
                }
            }
            table.push_back(std::move(line));
        }
        return QByteArray::fromStdString(bq_api::toCsvText(columns, table));
    }
    std::vector<std::vector<bq::data::Value>> out;
    out.reserve(rows.size());
    for (const Json* r : rows) {
        std::vector<bq::data::Value> line;
        line.reserve(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const Json* v = cellOf(*r, columns[c]);
            const std::string& kind = kinds[c];
            if (!v || v->is_null()) {
                line.emplace_back();
            } else if (kind == "ts") {
                const auto us = v->is_string() ? bq_core::parseIsoMicros(v->get<std::string>()) : std::nullopt;
                if (us) line.emplace_back(bq::data::TimePoint(std::chrono::microseconds(*us)));
                else line.emplace_back();
            } else if (kind == "bool") {
                const auto flag = callFlag(*v);
                if (flag) line.emplace_back(*flag);
                else line.emplace_back();
            } else if (kind == "string") {
                // In a text column a cell of another type is written as its JSON text, so the
                // number 1.5 becomes "1.5" and the column keeps one type.
                line.emplace_back(v->is_string() ? v->get<std::string>() : v->dump());
            } else if (v->is_number()) {
                line.emplace_back(v->get<double>());
            } else if (v->is_boolean()) {
                line.emplace_back(v->get<bool>() ? 1.0 : 0.0);
            } else if (const auto d = v->is_string() ? numberText(v->get<std::string>()) : std::nullopt) {
                line.emplace_back(*d);
            } else {
                line.emplace_back();
            }
        }
        out.push_back(std::move(line));
    }
    const auto bytes = bq::data::writeParquet(columns, kinds, out, {.createdBy = createdBy});
    // This constructor copies the bytes, so the result outlives the local buffer.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace bq::console
