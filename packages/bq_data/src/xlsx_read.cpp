// The reader of the first sheet of an XLSX workbook: the ZIP archive, the
// workbook's sheet list and relationships, shared strings, the date formats
// of the styles and the sheet's cells.
#include <bq_data/xlsx.h>

#include <bq_data/inflate.h>
#include <bq_data/progress.h>
#include <bq_data/strings.h>
#include <bq_data/xml_scan.h>

#include <bq_core/datetime.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace bq::data {

namespace {

[[noreturn]] void damaged(const std::string& what) {
    throw XlsxReadError("The workbook is damaged (" + what + "); save it again or as CSV (UTF-8).");
}

std::uint32_t rd16(std::span<const std::uint8_t> b, std::size_t at) {
    if (at + 2 > b.size()) damaged("the archive is cut short");
    return b[at] | (b[at + 1] << 8);
}
std::uint32_t rd32(std::span<const std::uint8_t> b, std::size_t at) {
    if (at + 4 > b.size()) damaged("the archive is cut short");
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

struct ZipEntry {
    std::string name;
    std::uint32_t method = 0, flags = 0, crc = 0, compressed = 0, size = 0, local = 0;
};

std::vector<ZipEntry> centralDirectory(std::span<const std::uint8_t> z) {
    if (z.size() < 22) damaged("it is too short for a ZIP archive");
    // the end record, found from the end: a comment of up to 65,535 bytes may follow it
    std::size_t end = z.size() - 22;
    const std::size_t lowest = z.size() > 22 + 0xFFFF ? z.size() - 22 - 0xFFFF : 0;
    while (rd32(z, end) != 0x06054B50) {
        if (end == lowest) damaged("no ZIP directory was found");
        --end;
    }
    const std::uint32_t count = rd16(z, end + 10);
    const std::uint32_t cdSize = rd32(z, end + 12), cdOffset = rd32(z, end + 16);
    if (count == 0xFFFF || cdOffset == 0xFFFFFFFFu)
        throw XlsxReadError("The workbook is a ZIP64 archive, which is not read here; save the sheet as CSV (UTF-8).");
    if (static_cast<std::uint64_t>(cdOffset) + cdSize > end) damaged("its ZIP directory lies outside the file");
    std::vector<ZipEntry> out;
    out.reserve(count);
    std::size_t at = cdOffset;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (rd32(z, at) != 0x02014B50) damaged("a ZIP directory record is broken");
        ZipEntry e;
        e.flags = rd16(z, at + 8);
        e.method = rd16(z, at + 10);
        e.crc = rd32(z, at + 16);
        e.compressed = rd32(z, at + 20);
        e.size = rd32(z, at + 24);
        const std::uint32_t nameLen = rd16(z, at + 28), extraLen = rd16(z, at + 30), commentLen = rd16(z, at + 32);
        e.local = rd32(z, at + 42);
        if (at + 46 + nameLen > z.size()) damaged("a ZIP directory record is cut short");
        e.name.assign(reinterpret_cast<const char*>(z.data() + at + 46), nameLen);
        if (e.compressed == 0xFFFFFFFFu || e.size == 0xFFFFFFFFu || e.local == 0xFFFFFFFFu)
            throw XlsxReadError("The workbook is a ZIP64 archive, which is not read here; save the sheet as CSV (UTF-8).");
        out.push_back(std::move(e));
        at += 46 + nameLen + extraLen + commentLen;
    }
    return out;
}

std::string entryBytes(std::span<const std::uint8_t> z, const ZipEntry& e, const XlsxReadLimits& limits) {
    if (e.flags & 1)
        throw XlsxReadError("The workbook is protected by a password; save it without one, or as CSV (UTF-8).");
    if (rd32(z, e.local) != 0x04034B50) damaged("a ZIP entry header is broken");
    const std::size_t data = e.local + 30 + rd16(z, e.local + 26) + rd16(z, e.local + 28);
    if (data + static_cast<std::uint64_t>(e.compressed) > z.size()) damaged("a ZIP entry lies outside the file");
    const auto in = z.subspan(data, e.compressed);
    std::string out;
    if (e.method == 0) {
        if (e.compressed != e.size) damaged("a stored ZIP entry has two sizes");
        if (e.size > limits.partCeiling)
            throw InflateError(InflateError::Kind::TooLarge,
                               "zip: the member " + e.name + " is larger than " + byteSizeText(limits.partCeiling) +
                                   " and was not read.",
                               limits.partCeiling);
        out.assign(reinterpret_cast<const char*>(in.data()), in.size());
    } else if (e.method == 8) {
        GunzipLimits g;
        g.ceiling = limits.partCeiling;
        g.ratioAfter = limits.ratioAfter;
        g.maxRatio = limits.maxRatio;
        out = inflateRaw(in, e.size, g, "the member " + e.name);
    } else {
        throw XlsxReadError("The workbook's part " + e.name + " uses ZIP method " + std::to_string(e.method) +
                            ", which is not read here; save the sheet as CSV (UTF-8).");
    }
    if (crc32(out) != e.crc) damaged("the part " + e.name + " fails its CRC check");
    return out;
}

// The text of a string item (<si> or <is>): its <t> elements, those of
// phonetic runs (<rPh>) left out.
void stringItem(XmlScanner& x, std::string_view end, std::string& out) {
    out.clear();
    int phonetic = 0;
    while (x.next()) {
        if (x.isStart()) {
            if (x.name() == "rPh") ++phonetic;
            else if (x.name() == "t") {
                const std::string_view t = x.elementText(true);
                if (!phonetic) out += t;
            }
        } else {
            if (x.name() == "rPh") --phonetic;
            else if (x.name() == end) return;
        }
    }
}

// How a format code shows a number: as a date, a date and time, a time of
// day, or none of these. Quoted text, escaped characters and [colour] or
// [$-locale] brackets do not count; [h], [m] and [s] (elapsed time) are no
// clock time.
struct DateFormat {
    bool date = false, time = false, utc = false;
};
DateFormat formatOf(std::string_view code) {
    DateFormat f;
    // only the first section (positive numbers) matters
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (quoted) {
            if (c == '"') quoted = false;
            else if (c == 'Z' && i + 1 < code.size() && code[i + 1] == '"' && i > 0 && code[i - 1] == '"') f.utc = true;
            continue;
        }
        if (c == '"') { quoted = true; continue; }
        if (c == '\\' || c == '_' || c == '*') {
            if (c == '\\' && i + 1 < code.size() && code[i + 1] == 'Z') f.utc = true;
            ++i;
            continue;
        }
        if (c == ';') break;
        if (c == '[') {
            const std::size_t close = code.find(']', i);
            if (close == std::string_view::npos) break;
            i = close;
            continue;
        }
        const char l = static_cast<char>(c | 0x20);
        if (l == 'y' || l == 'd') f.date = true;
        else if (l == 'h' || l == 's') f.time = true;
        else if (l == 'm') {
            // m is a minute after an hour or before a second, else a month
            auto letter = [&](std::size_t j, int step) -> char {
                for (; j < code.size(); j += static_cast<std::size_t>(step)) {
                    const char k = static_cast<char>(code[j] | 0x20);
                    if (k >= 'a' && k <= 'z' && k != 'm') return k;
                    if (step < 0 && j == 0) break;
                }
                return 0;
            };
            const bool minute = (i > 0 && letter(i - 1, -1) == 'h') || letter(i + 1, 1) == 's';
            if (!minute) f.date = true;
        }
    }
    if (!f.date) f.utc = false;
    return f;
}

// The built-in formats: 14 to 17 dates, 18 to 21, 45 and 47 clock times,
// 22 a date and time (46, elapsed hours, is a number).
DateFormat builtInFormat(int id) {
    DateFormat f;
    f.date = (id >= 14 && id <= 17) || id == 22;
    f.time = (id >= 18 && id <= 22) || id == 45 || id == 47;
    return f;
}

// An attribute's number as atoi reads it: leading blanks and a sign, then
// digits; 0 when there are none.
int intOf(std::string_view v) { return std::atoi(std::string(v).c_str()); }

struct Styles {
    std::vector<DateFormat> xf;  // by cell style index
};

Styles readStyles(const std::string& text) {
    Styles s;
    if (text.empty()) return s;
    std::map<int, std::string> custom;
    XmlScanner x(text);
    bool inCellXfs = false;
    while (x.next()) {
        if (!x.isStart()) {
            if (x.name() == "cellXfs") inCellXfs = false;
            continue;
        }
        if (x.name() == "numFmt") {
            custom[intOf(x.attr("numFmtId"))] = std::string(x.attr("formatCode"));
        } else if (x.name() == "cellXfs") {
            inCellXfs = true;
        } else if (inCellXfs && x.name() == "xf") {
            const int id = intOf(x.attr("numFmtId"));
            DateFormat f;
            if (auto it = custom.find(id); it != custom.end()) f = formatOf(it->second);
            else f = builtInFormat(id);
            s.xf.push_back(f);
        }
    }
    return s;
}

// A1-style reference: the 0-based column, or -1.
int columnOf(std::string_view ref) {
    int col = 0;
    std::size_t i = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
        col = col * 26 + (ref[i] - 'A' + 1);
        if (col > static_cast<int>(kXlsxMaxColumns)) return -1;
        ++i;
    }
    if (i == 0) return -1;
    return col - 1;
}

// The last row of a dimension reference ("A1:N1000001" 1000001, "A1" 1); 0
// when there is none.
std::size_t lastRowOf(std::string_view ref) {
    if (const std::size_t colon = ref.find(':'); colon != std::string_view::npos) ref = ref.substr(colon + 1);
    std::size_t i = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') ++i;
    std::size_t row = 0;
    const auto r = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
    return r.ec == std::errc() && r.ptr == ref.data() + ref.size() ? row : 0;
}

// Rows between two progress counts and cancel checks.
constexpr std::size_t kProgressRows = 16'384;

std::string resolveTarget(const std::string& target) {
    if (!target.empty() && target[0] == '/') return target.substr(1);
    std::string t = target;
    std::string base = "xl";
    while (t.starts_with("../")) {
        t = t.substr(3);
        base.clear();
    }
    return base.empty() ? t : base + "/" + t;
}

// What the workbook names: its date base and the parts of its first sheet,
// its styles and its shared strings.
struct WorkbookParts {
    bool base1904 = false;
    std::string sheetName, stylesName = "xl/styles.xml", stringsName = "xl/sharedStrings.xml";
};

// part(name, required) gives a part's bytes; reading names the part whose
// XML is read, for a fault.
template <class Part>
WorkbookParts readWorkbook(Part& part, std::string& reading) {
    WorkbookParts w;
    std::string firstRel;
    {
        const std::string text = part(reading = "xl/workbook.xml", true);
        XmlScanner x(text);
        while (x.nextStart()) {
            if (x.name() == "workbookPr") {
                const std::string_view v = x.attr("date1904");
                w.base1904 = v == "1" || v == "true";
            } else if (x.name() == "sheet" && firstRel.empty()) {
                firstRel = x.attr("id");
            }
        }
    }
    if (firstRel.empty()) damaged("it lists no sheet");
    {
        const std::string text = part(reading = "xl/_rels/workbook.xml.rels", true);
        XmlScanner x(text);
        while (x.nextStart()) {
            if (x.name() != "Relationship") continue;
            const std::string_view type = x.attr("Type");
            std::string target = resolveTarget(std::string(x.attr("Target")));
            if (x.attr("Id") == firstRel) w.sheetName = std::move(target);
            else if (type.ends_with("/styles")) w.stylesName = std::move(target);
            else if (type.ends_with("/sharedStrings")) w.stringsName = std::move(target);
        }
    }
    if (w.sheetName.empty()) damaged("its first sheet has no part");
    return w;
}

template <class CheckCancel>
std::vector<std::string> sharedStrings(const std::string& text, const CheckCancel& checkCancel) {
    std::vector<std::string> strings;
    if (text.empty()) return strings;
    XmlScanner x(text);
    std::string item;
    while (x.nextStart())
        if (x.name() == "si") {
            stringItem(x, "si", item);
            strings.push_back(item);
            if (strings.size() % kProgressRows == 0) checkCancel();
        }
    return strings;
}

enum class CellType { Number, Shared, Inline, Boolean, Text };

CellType cellTypeOf(std::string_view t) {
    CellType type = CellType::Number;
    if (t == "s") type = CellType::Shared;
    else if (t == "inlineStr") type = CellType::Inline;
    else if (t == "b") type = CellType::Boolean;
    else if (t == "str" || t == "e" || t == "d") type = CellType::Text;
    return type;
}

// What the sheet's cells hold besides themselves: the shared strings, the
// styles' date formats and the date base.
struct CellContext {
    const std::vector<std::string>& strings;
    const Styles& styles;
    bool base1904;
};

// The text of a cell of a type and style: its value (v), or its inline text.
std::string cellText(CellType type, std::size_t s, const std::string& value, const std::string& inlineText,
                     bool hasInline, const CellContext& in) {
    std::string text;
    if (type == CellType::Shared) {
        char* end = nullptr;
        const unsigned long k = std::strtoul(value.c_str(), &end, 10);
        if (value.empty() || *end || k >= in.strings.size()) damaged("a cell names a string the workbook lacks");
        text = in.strings[k];
    } else if (type == CellType::Inline) {
        text = hasInline ? inlineText : value;
    } else if (type == CellType::Boolean) {
        text = value == "1" ? "true" : value == "0" ? "false" : value;
    } else if (type == CellType::Text) {
        text = value;
    } else {
        text = value;
        if (!value.empty() && s < in.styles.xf.size() && (in.styles.xf[s].date || in.styles.xf[s].time)) {
            double serial = 0;
            auto r = std::from_chars(value.data(), value.data() + value.size(), serial);
            if (r.ec == std::errc() && r.ptr == value.data() + value.size()) {
                const DateFormat& f = in.styles.xf[s];
                if (f.date) {
                    if (auto d = detail::serialDateText(serial, in.base1904, f.time)) {
                        text = *d;
                        if (f.utc && f.time) text += "Z";
                    }
                } else if (serial >= 0 && serial < 1) {
                    // a time of day alone
                    if (auto d = detail::serialDateText(1 + serial, true, true)) text = d->substr(11);
                }
            }
        }
    }
    return text;
}

// Reads a cell's children up to its end: the value into value, an inline
// string into inlineText. Returns whether it has an inline string.
bool readCellChildren(XmlScanner& x, std::string& value, std::string& inlineText) {
    value.clear();
    bool hasInline = false;
    while (x.next()) {
        if (!x.isStart()) {
            if (x.name() == "c") break;
            continue;
        }
        if (x.name() == "v") {
            value = x.elementText();
        } else if (x.name() == "is") {
            stringItem(x, "is", inlineText);
            hasInline = true;
        }
    }
    return hasInline;
}

// The sheet's rows of cell texts, the header row first, each row as wide as
// its last cell with text.
template <class CheckCancel>
std::vector<std::vector<std::string>> readSheetRows(const std::string& sheetXml, const CellContext& in,
                                                    ImportProgress* progress, const CheckCancel& checkCancel) {
    std::vector<std::vector<std::string>> rows;
    std::size_t present = 0, padded = 0;
    XmlScanner x(sheetXml);
    // Progress in data rows (the header row not counted): of the rows the
    // sheet's dimension names, else of an estimate from the share of the
    // part read so far.
    const double partSize = static_cast<double>(x.size());
    std::size_t declared = 0;
    if (progress) {
        progress->rows = 0;
        progress->total = 0;
        progress->sheet = true;
    }
    auto count = [&] {
        const std::size_t read = rows.size() - 1;
        std::size_t total = declared;
        if (read > total) {
            const double at = static_cast<double>(std::max<std::size_t>(x.offset(), 1));
            total = std::max(read, static_cast<std::size_t>(static_cast<double>(read) * partSize / at));
        }
        progress->total = total;
        progress->rows = read;
    };
    std::vector<std::string>* row = nullptr;
    int nextCol = 0;
    // the cell being read, its value and inline text kept across the scanner's moves
    std::string value, inlineText;
    while (x.nextStart()) {
        const std::string_view name = x.name();
        if (name == "row") {
            // as wide as the row before it, most rows are
            const std::size_t width = rows.empty() ? 0 : rows.back().size();
            rows.emplace_back();
            row = &rows.back();
            row->reserve(width);
            nextCol = 0;
            if (rows.size() > kXlsxMaxDataRows + 1) damaged("the sheet has more rows than a sheet holds");
            if (rows.size() % kProgressRows == 1) {
                checkCancel();
                if (progress && rows.size() > 1) count();
            }
            continue;
        }
        if (name == "dimension") {
            const std::size_t last = lastRowOf(x.attr("ref"));
            declared = last > 1 ? last - 1 : 0;
            if (progress) progress->total = declared;
            continue;
        }
        if (name != "c" || !row) continue;
        const std::string_view ref = x.attr("r");
        const CellType type = cellTypeOf(x.attr("t"));
        const std::string_view style = x.attr("s");
        const std::size_t s = style.empty() ? 0 : static_cast<std::size_t>(intOf(style));
        int col = ref.empty() ? nextCol : columnOf(ref);
        if (col < 0) damaged("a cell reference " + std::string(ref) + " is not a column of a sheet");
        nextCol = col + 1;
        const bool hasInline = readCellChildren(x, value, inlineText);
        std::string text = cellText(type, s, value, inlineText, hasInline, in);
        if (text.empty()) continue;
        if (static_cast<std::size_t>(col) >= row->size()) {
            padded += static_cast<std::size_t>(col) + 1 - row->size();
            // a sheet of cells spread far apart would take far more memory than its file
            if (padded > 64 * (present + 1) + 65'536)
                throw XlsxReadError("The sheet's cells lie too far apart to be read as a table; save the sheet as CSV (UTF-8).");
            row->resize(static_cast<std::size_t>(col) + 1);
        }
        (*row)[static_cast<std::size_t>(col)] = std::move(text);
        ++present;
    }
    return rows;
}

}  // namespace

namespace detail {

std::optional<std::string> serialDateText(double serial, bool base1904, bool withTime) {
    if (!std::isfinite(serial) || serial < 0) return std::nullopt;
    double day = std::floor(serial);
    if (!base1904) {
        if (day == 60) return std::nullopt;  // 1900-02-29, counted by the 1900 base but never a day
        if (day < 60) day += 1;
    }
    // days since 1970-01-01: 1899-12-30 is day 0 of the 1900 base (from day 61), 1904-01-01 of the 1904 base
    const double epochDays = base1904 ? day - 24107 : day - 25569;
    if (epochDays < -25567 || epochDays > 2'932'896) return std::nullopt;  // 1900 to 9999
    std::int64_t ms = withTime ? std::llround((serial - std::floor(serial)) * 86'400'000.0) : 0;
    std::int64_t days = static_cast<std::int64_t>(epochDays);
    if (ms >= 86'400'000) {
        ms -= 86'400'000;
        ++days;
    }
    const auto civil = bq_core::civilFromDays(days);
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(civil.year), civil.month, civil.day);
    if (withTime) {
        const std::int64_t s = ms / 1000;
        n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), " %02d:%02d:%02d",
                           static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
        if (ms % 1000) std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%03d", static_cast<int>(ms % 1000));
    }
    return std::string(buf);
}

}  // namespace detail

std::vector<std::pair<std::string, std::string>> unzipEntries(std::span<const std::uint8_t> bytes,
                                                              const XlsxReadLimits& limits) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ZipEntry& e : centralDirectory(bytes)) out.emplace_back(e.name, entryBytes(bytes, e, limits));
    return out;
}

XlsxTable readXlsx(std::span<const std::uint8_t> bytes, const XlsxReadLimits& limits, ImportProgress* progress) {
    auto checkCancel = [progress] {
        if (progress && progress->cancel) throw ImportCancelled();
    };
    checkCancel();
    const std::vector<ZipEntry> entries = centralDirectory(bytes);
    auto part = [&](const std::string& name, bool required) -> std::string {
        for (const ZipEntry& e : entries)
            if (e.name == name) {
                checkCancel();
                return entryBytes(bytes, e, limits);
            }
        if (required) damaged("it has no part " + name);
        return {};
    };

    // The workbook: its base and its first sheet's relationship.
    // the part whose XML is read, named in a fault
    std::string reading;
    try {
        const WorkbookParts w = readWorkbook(part, reading);
        const std::vector<std::string> strings = sharedStrings(part(reading = w.stringsName, false), checkCancel);
        const Styles styles = readStyles(part(reading = w.stylesName, false));

        XlsxTable out;
        std::vector<std::vector<std::string>> rows =
            readSheetRows(part(reading = w.sheetName, true), CellContext{strings, styles, w.base1904}, progress, checkCancel);
        checkCancel();
        if (progress) {
            const std::size_t read = rows.empty() ? 0 : rows.size() - 1;
            progress->total = read;
            progress->rows = read;
            progress->sheet = false;
        }
        std::erase_if(rows, [](const std::vector<std::string>& r) { return r.empty(); });
        if (rows.empty()) return out;
        for (const std::string& h : rows.front()) out.header.emplace_back(detail::trim(h));
        out.rows.assign(std::make_move_iterator(rows.begin() + 1), std::make_move_iterator(rows.end()));
        return out;
    } catch (const XmlScanError& e) {
        damaged("a part is not well-formed XML: " + reading + ", " + e.what());
    }
}

}  // namespace bq::data
