/*
 * Keeps result rows as columns, with one kind and one 64-bit word per cell, and turns them back
 * into numbers, texts or JSON on request. Writes end in put, which checks no range, so a column
 * must be added and the row count set first. Texts pass through intern, which gives equal texts
 * one index, and JSON values without a kind of their own go to others_, where the cell keeps their
 * position. Readers look at the kind first and decode the word by it.
 */
#include <bq_console/result_table.h>

#include <bit>
#include <functional>
#include <limits>
#include <stdexcept>

namespace bq::console {

ResultTable ResultTable::fromRows(const std::vector<Json>& rows) {
    ResultTable t;
    // The row count is set before the first column exists, so each column added on the way starts
    // with one absent cell per row. A row that is not an object keeps its place, with all its
    // cells absent.
    t.resize(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!rows[r].is_object()) continue;
        for (auto it = rows[r].begin(); it != rows[r].end(); ++it) t.setJson(t.addColumn(it.key()), r, *it);
    }
    return t;
}

std::size_t ResultTable::column(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return i;
    return npos;
}

std::size_t ResultTable::addColumn(std::string_view name) {
    // A repeated name yields the existing column, which keeps the names distinct; row relies on
    // that.
    if (const std::size_t at = column(name); at != npos) return at;
    names_.emplace_back(name);
    Column c;
    c.kinds.assign(rows_, Kind::absent);
    c.values.assign(rows_, 0);
    columns_.push_back(std::move(c));
    return names_.size() - 1;
}

void ResultTable::resize(std::size_t rows) {
    rows_ = rows;
    for (Column& c : columns_) {
        c.kinds.resize(rows, Kind::absent);
        c.values.resize(rows, 0);
    }
}

void ResultTable::setInteger(std::size_t col, std::size_t row, std::int64_t v) {
    put(col, row, Kind::integer, static_cast<std::uint64_t>(v));
}

void ResultTable::setReal(std::size_t col, std::size_t row, double v) { put(col, row, Kind::real, std::bit_cast<std::uint64_t>(v)); }

void ResultTable::setText(std::size_t col, std::size_t row, std::string_view v) { put(col, row, Kind::text, intern(v)); }

void ResultTable::setJson(std::size_t col, std::size_t row, const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        setNull(col, row);
        return;
    case Json::value_t::boolean:
        setBool(col, row, v.get<bool>());
        return;
    case Json::value_t::number_integer:
        setInteger(col, row, v.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        // Up to 9223372036854775807 the value fits the integer kind. 9223372036854775808 would
        // turn negative in the cast, so it is kept aside as JSON, from where number still reads
        // it.
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            setInteger(col, row, v.get<std::int64_t>());
            return;
        }
        break;
    case Json::value_t::number_float:
        setReal(col, row, v.get<double>());
        return;
    case Json::value_t::string:
        setText(col, row, v.get_ref<const std::string&>());
        return;
    default:
        break;
    }
    others_.push_back(v);
    put(col, row, Kind::other, others_.size() - 1);
}

double ResultTable::number(std::size_t col, std::size_t row) const {
    switch (kind(col, row)) {
    case Kind::integer:
        return static_cast<double>(static_cast<std::int64_t>(columns_[col].values[row]));
    case Kind::real:
        return std::bit_cast<double>(columns_[col].values[row]);
    case Kind::other: {
        const Json& v = others_[columns_[col].values[row]];
        return v.is_number() ? v.get<double>() : std::numeric_limits<double>::quiet_NaN();
    }
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

std::string_view ResultTable::text(std::size_t col, std::size_t row) const {
    if (kind(col, row) != Kind::text) return {};
    return textAt(static_cast<std::uint32_t>(columns_[col].values[row]));
}

Json ResultTable::cell(std::size_t col, std::size_t row) const {
    switch (kind(col, row)) {
    case Kind::absent:
    case Kind::null:
        return Json();
    case Kind::boolean:
        return columns_[col].values[row] != 0;
    case Kind::integer:
        return static_cast<std::int64_t>(columns_[col].values[row]);
    case Kind::real:
        return std::bit_cast<double>(columns_[col].values[row]);
    case Kind::text:
        return std::string(text(col, row));
    case Kind::other:
        return others_[columns_[col].values[row]];
    }
    return Json();
}

Json ResultTable::row(std::size_t r) const {
    Json out = Json::object();
    // Appending to the underlying list skips the search by name that operator[] would make for
    // each member. Absent cells are left out, while null cells stay as null members.
    auto& list = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    list.reserve(names_.size());
    // Column names are distinct: the members go in at the end directly.
    for (std::size_t c = 0; c < names_.size(); ++c)
        if (kind(c, r) != Kind::absent) list.emplace_back(names_[c], cell(c, r));
    return out;
}

std::string_view ResultTable::textAt(std::uint32_t id) const {
    // With the texts "ab" and "cde", textEnds_ holds 2 and 5, so index 1 covers bytes 2 up to 5.
    // The view points into texts_, and a text added later can invalidate it.
    const std::uint32_t b = id ? textEnds_[id - 1] : 0;
    return std::string_view(texts_.data() + b, textEnds_[id] - b);
}

std::uint32_t ResultTable::intern(std::string_view s) {
    // At least half of the slots stay free, so the probe below ends at a match or a free slot.
    // With 64 slots and 32 texts held, 2 * 33 exceeds 64 and the slots double first.
    if (slots_.size() < 2 * (textEnds_.size() + 1)) growSlots();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(s) & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = slots_[i];
        if (slot == 0) {
            // Checked before anything is appended, so a throw leaves texts, ends and slots in
            // agreement.
            if (texts_.size() + s.size() > std::numeric_limits<std::uint32_t>::max() ||
                textEnds_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
                throw std::length_error("The results hold more text than can be shown (over 4 GB).");
            texts_.append(s);
            textEnds_.push_back(static_cast<std::uint32_t>(texts_.size()));
            const auto id = static_cast<std::uint32_t>(textEnds_.size() - 1);
            slots_[i] = id + 1;
            return id;
        }
        if (textAt(slot - 1) == s) return slot - 1;
    }
}

void ResultTable::growSlots() {
    std::vector<std::uint32_t> next(std::max<std::size_t>(64, slots_.size() * 2), 0);
    const std::size_t mask = next.size() - 1;
    // The held texts are distinct, so each takes the first free slot without a comparison. Sizes
    // are 64 and its doublings, which lets the mask replace a modulo.
    for (std::uint32_t id = 0; id < textEnds_.size(); ++id) {
        std::size_t i = std::hash<std::string_view>{}(textAt(id)) & mask;
        while (next[i] != 0) i = (i + 1) & mask;
        next[i] = id + 1;
    }
    slots_ = std::move(next);
}

}  // namespace bq::console
