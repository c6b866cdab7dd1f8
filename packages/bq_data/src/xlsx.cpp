/*
 * Writes a table as an XLSX workbook, which is a ZIP archive of XML parts. writeXlsx first checks
 * the sheet limits, then builds the fixed parts as strings, appends each row to the sheet through
 * rowXml and hands all parts to zipDeflated. zipArchive lays out the bytes, with sizes and offsets
 * in 32 bits, and refuses anything larger. The parts refer to each other by name, relationship id
 * and style index, so a change in one has to be matched in the others. Tables over the limits
 * raise XlsxLimitError, archive failures ZipError.
 */
#include <bq_data/xlsx.h>

#include <bq_data/strings.h>

#include <bq_core/datetime.h>
#include <bq_core/utf8.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace bq::data {

namespace {

// ZIP fields are little-endian. Bits above the low 16 are dropped, so callers check the range
// first.
void le16(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(static_cast<std::uint8_t>(v));
    o.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    le16(o, v & 0xFFFF);
    le16(o, v >> 16);
}

const char* const kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// kRel prefixes the relationship types and names the r: attributes, while kPkgRel is the namespace
// of the .rels documents themselves.
const char* const kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
}  // namespace

// zlib's, several bytes a step (a table a byte took a tenth of a big sheet's read)
std::uint32_t crc32(std::string_view bytes) {
    // The leading :: picks zlib's function; the bare name would find this one.
    uLong c = ::crc32(0L, Z_NULL, 0);
    const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
    for (std::size_t left = bytes.size(); left > 0;) {
        // zlib takes the length as a uInt, so longer input goes in pieces of at most 1 GiB. The
        // running value makes the result equal to one pass.
        const uInt n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        c = ::crc32(c, p, n);
        p += n;
        left -= n;
    }
    return static_cast<std::uint32_t>(c);
}

namespace {

// Raw deflate of one entry at the default level.
std::string deflateRaw(const std::string& data) {
    z_stream zs{};
    // Negative window bits leave out the zlib header and trailer, which a ZIP entry must not
    // contain.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ZipError("The workbook could not be compressed.");
    // deflateBound gives room for the worst case, so a single call with Z_FINISH can complete the
    // stream.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    // The cast keeps the full size because zipArchive has already refused data over 32 bits.
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // The size is cut to what was written, and the stream is freed before the result is tested, so
    // a failure does not leak zlib's state.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw ZipError("The workbook could not be compressed.");
    return out;
}

// Each entry becomes a local header, its name and its body in out, while its directory record is
// gathered in central. The directory can follow only after all entries, as it stores where each
// one starts. Entry count, name length and data size are checked before any byte is written, since
// their fields are 16, 16 and 32 bits wide.
std::vector<std::uint8_t> zipArchive(const std::vector<std::pair<std::string, std::string>>& entries, bool deflated) {
    if (entries.size() > 0xFFFF) throw ZipError("The archive holds more entries than a ZIP without ZIP64 can.");
    for (const auto& [name, data] : entries) {
        if (name.size() > 0xFFFF) throw ZipError("An archive entry name is too long for a ZIP archive.");
        if (data.size() > 0xFFFFFFFFull)
            throw ZipError("The workbook is too large for a ZIP archive without ZIP64 (more than 4 GiB).");
    }
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> central;
    const std::uint32_t method = deflated ? 8 : 0;
    for (const auto& [name, data] : entries) {
        const std::uint32_t crc = crc32(data);
        std::string packed;
        if (deflated) packed = deflateRaw(data);
        const std::string& body = deflated ? packed : data;
        // 30 is the fixed part of a local header. Checking the end of this entry also keeps the
        // next offset within 32 bits.
        if (out.size() + 30 + name.size() + body.size() > 0xFFFFFFFFull)
            throw ZipError("The workbook is too large for a ZIP archive without ZIP64 (more than 4 GiB).");
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto csize = static_cast<std::uint32_t>(body.size());
        // Local file header: signature, then version 2.0 needed to extract.
        le32(out, 0x04034B50);
        le16(out, 20);
        // Flag bit 11 marks the entry name as UTF-8.
        le16(out, 0x0800);
        le16(out, method);
        // Time 0 and date 33, which is 1 * 32 + 1: 1 January 1980, the first day the format can
        // hold. A constant stamp keeps the clock out of the output.
        le16(out, 0);
        le16(out, 33);
        // The checksum covers the uncompressed data, also for deflated entries; the compressed
        // size comes before the original one.
        le32(out, crc);
        le32(out, csize);
        le32(out, size);
        le16(out, static_cast<std::uint32_t>(name.size()));
        le16(out, 0);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), body.begin(), body.end());

        // The directory record repeats the local fields, with an extra version field in front.
        // Both copies have to agree, since readers may compare them.
        le32(central, 0x02014B50);
        le16(central, 20);
        le16(central, 20);
        le16(central, 0x0800);
        le16(central, method);
        le16(central, 0);
        le16(central, 33);
        le32(central, crc);
        le32(central, csize);
        le32(central, size);
        le16(central, static_cast<std::uint32_t>(name.size()));
        // No extra field, no comment, disk 0 and no attributes; then comes the offset of the local
        // header.
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le32(central, 0);
        le32(central, offset);
        central.insert(central.end(), name.begin(), name.end());
    }
    // 22 is the size of the end record without a comment.
    if (out.size() + central.size() + 22 > 0xFFFFFFFFull)
        throw ZipError("The workbook is too large for a ZIP archive without ZIP64 (more than 4 GiB).");
    // Taken before the directory is appended, because it must point at its first byte.
    const auto cdOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    // End record: signature, two disk numbers, the entry count for this disk and in total, then
    // size and offset of the directory.
    le32(out, 0x06054B50);
    le16(out, 0);
    le16(out, 0);
    le16(out, static_cast<std::uint32_t>(entries.size()));
    le16(out, static_cast<std::uint32_t>(entries.size()));
    le32(out, static_cast<std::uint32_t>(central.size()));
    le32(out, cdOffset);
    le16(out, 0);
    return out;
}

}  // namespace

// Stored bodies are the data itself, so both size fields are equal.
std::vector<std::uint8_t> zipStored(const std::vector<std::pair<std::string, std::string>>& entries) {
    return zipArchive(entries, false);
}

std::vector<std::uint8_t> zipDeflated(const std::vector<std::pair<std::string, std::string>>& entries) {
    return zipArchive(entries, true);
}

namespace detail {

// Escapes text for element content or a double-quoted attribute. Input is made valid UTF-8 first,
// so the byte tests below see whole sequences.
std::string xmlText(std::string_view text) {
    const std::string valid = bq_core::sanitizeUtf8(text);
    std::string out;
    out.reserve(valid.size() + 8);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        // a reader turns a CR written as it is into a line feed
        case '\r': out += "&#13;"; continue;
        default: break;
        }
        // XML 1.0 has no way to hold these control characters, not even as references, so they are
        // dropped; tab and line feed stay.
        if (c < 0x20 && c != '\t' && c != '\n') continue;
        // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not XML characters
        if (c == 0xEF && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(valid[i + 2]) == 0xBE || static_cast<unsigned char>(valid[i + 2]) == 0xBF)) {
            // With the loop's own step this passes all three bytes.
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Columns count from 1 and there is no zero digit, hence the decrement before each division: 28
// becomes 27, giving B with 1 left, then A, so AB. Zero gives an empty text.
std::string columnLetters(std::size_t n) {
    std::string s;
    while (n > 0) {
        --n;
        s.insert(s.begin(), static_cast<char>('A' + n % 26));
        n /= 26;
    }
    return s;
}

// The whole part counts days and the fraction is the time of day: noon on 1970-01-01 is 25569.5.
// Instants the calendar of a sheet cannot show give nothing.
std::optional<double> dateSerial(std::int64_t micros) {
    constexpr std::int64_t kDay = 86'400'000'000LL;
    std::int64_t days = micros / kDay, rest = micros % kDay;
    // Division truncates toward zero, so an instant before 1970 has a negative rest. One
    // microsecond before 1970 becomes day -1 with 86,399,999,999 microseconds.
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    // Days since 1899-12-30: 1970-01-01 is serial 25569. The 1900 base counts
    // a 29 February 1900 (serial 60) that never was, so the days before it,
    // 1900-01-01 to 1900-02-28, are serials 1 to 59, one less than their
    // distance from 1899-12-30.
    std::int64_t serialDay = days + 25569;
    if (serialDay < 2 || serialDay > 2'958'465) return std::nullopt;  // 1900-01-01 to 9999-12-31
    // 1900-02-28 goes from 60 to 59 and 1900-03-01 stays 61, so serial 60 is never produced. The
    // range test above uses the unshifted count.
    if (serialDay < 61) --serialDay;
    return static_cast<double>(serialDay) + static_cast<double>(rest) / static_cast<double>(kDay);
}

// Appends one row to the sheet text. Every cell carries its own reference, so cells that are left
// out simply stay empty and do not shift their neighbours.
void rowXml(std::string& sheet, std::size_t rowNumber, const std::vector<Value>& cells, bool header,
            const std::vector<bool>* timeColumns) {
    const std::string rn = std::to_string(rowNumber);
    sheet += "<row r=\"";
    sheet += rn;
    sheet += "\">";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Value& v = cells[i];
        if (isAbsent(v)) continue;
        const double* d = std::get_if<double>(&v);
        // A number cell cannot hold NaN or infinity, so these are left empty.
        if (d && !std::isfinite(*d)) continue;
        const std::string ref = columnLetters(i + 1) + rn;
        // Numbers stay numbers in the header row as well, without the bold style.
        if (d || std::holds_alternative<std::int64_t>(v)) {
            sheet += "<c r=\"";
            sheet += ref;
            sheet += "\"><v>";
            if (d) appendDouble(sheet, *d);
            else sheet += std::to_string(std::get<std::int64_t>(v));
            sheet += "</v></c>";
            continue;
        }
        // Only data rows get typed bools and times; in a header these fall through to the text
        // form below.
        if (!header) {
            if (const bool* b = std::get_if<bool>(&v)) {
                sheet += "<c r=\"";
                sheet += ref;
                sheet += *b ? "\" t=\"b\"><v>1</v></c>" : "\" t=\"b\"><v>0</v></c>";
                continue;
            }
            // A time comes from a TimePoint, or from a text in a column marked as time. If the
            // text does not parse, or dateSerial has no serial for it, the cell is written as text
            // and nothing is lost.
            std::optional<std::int64_t> micros;
            if (const TimePoint* t = std::get_if<TimePoint>(&v)) micros = t->time_since_epoch().count();
            else if (const std::string* s = std::get_if<std::string>(&v);
                     s && timeColumns && i < timeColumns->size() && (*timeColumns)[i])
                micros = bq_core::parseIsoMicros(*s);
            if (micros) {
                if (const auto serial = dateSerial(*micros)) {
                    // style 2: the date and time format
                    sheet += "<c r=\"";
                    sheet += ref;
                    sheet += "\" s=\"2\"><v>";
                    appendDouble(sheet, *serial);
                    sheet += "</v></c>";
                    continue;
                }
            }
        }
        // Strings are stored inside the cell, so the archive needs no shared string table. s="1"
        // is the second cellXfs entry of the styles in writeXlsx, the bold one.
        sheet += "<c r=\"";
        sheet += ref;
        sheet += header ? "\" t=\"inlineStr\" s=\"1\"><is><t>" : "\" t=\"inlineStr\"><is><t>";
        if (auto s = std::get_if<std::string>(&v)) sheet += xmlText(*s);
        else sheet += xmlText(valueText(v));
        sheet += "</t></is></c>";
    }
    sheet += "</row>";
}

namespace {

// A comma goes in where the digits left are a multiple of three: 1234567 gets one with 6 and one
// with 3 left. Testing i avoids a leading comma for 123.
std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Characters as a spreadsheet counts them: UTF-16 code units.
std::size_t utf16Length(std::string_view utf8) {
    // A two-byte letter counts 1 and a four-byte emoji 2, as continuation bytes add nothing.
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++n;  // the first byte of a sequence
        if (c >= 0xF0) ++n;           // four bytes: a surrogate pair
    }
    return n;
}

// row is the sheet's row number from 1, column an index from 0; both serve only to name the cell
// in the message.
void checkText(const Value& v, std::size_t row, std::size_t column) {
    if (isAbsent(v) || std::holds_alternative<double>(v) || std::holds_alternative<std::int64_t>(v)) return;
    std::string scratch;
    const std::string* s = std::get_if<std::string>(&v);
    if (!s) {
        scratch = valueText(v);
        s = &scratch;
    }
    // no more UTF-16 code units than bytes: short texts need no count
    if (s->size() <= kXlsxMaxTextLength) return;
    // Measured after the same cleaning that xmlText applies, since replaced bytes can change the
    // length. Escapes such as &amp; do not count.
    const std::size_t n = utf16Length(bq_core::sanitizeUtf8(*s));
    if (n <= kXlsxMaxTextLength) return;
    throw XlsxLimitError("An XLSX cell holds at most 32,767 characters, and the text in cell " +
                         detail::columnLetters(column + 1) + std::to_string(row) + " has " + grouped(n) +
                         "; export the table as CSV or Parquet instead.");
}

// What every spreadsheet program can open: refused before anything is written.
void checkSheetLimits(const std::vector<Value>& header, const std::vector<std::vector<Value>>& rows) {
    if (rows.size() > kXlsxMaxDataRows)
        throw XlsxLimitError("An XLSX sheet holds at most 1,048,575 rows below its header, and this table has " +
                             grouped(rows.size()) + "; export it as CSV or Parquet instead.");
    std::size_t columns = header.size();
    // Rows may be wider than the header, so the widest one decides.
    for (const auto& r : rows) columns = std::max(columns, r.size());
    if (columns > kXlsxMaxColumns)
        throw XlsxLimitError("An XLSX sheet holds at most 16,384 columns, and this table has " + grouped(columns) +
                             "; export it as CSV or Parquet instead.");
    // The header is sheet row 1, so rows[0] is reported as row 2, matching the numbering in
    // writeXlsx.
    for (std::size_t c = 0; c < header.size(); ++c) checkText(header[c], 1, c);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) checkText(rows[r][c], r + 2, c);
}

}  // namespace

}  // namespace detail

// Returns the complete file as bytes. Limits are checked before any part is built, so a refused
// table costs no XML or compression work.
std::vector<std::uint8_t> writeXlsx(const std::vector<Value>& header, const std::vector<std::vector<Value>>& rows,
                                    const std::string& title, const XlsxWriteOptions& options) {
    detail::checkSheetLimits(header, rows);
    std::string decl = kDecl;
    // Declares the type of each part: .rels by extension, the others by name. A part added to the
    // archive below needs its entry here too.
    std::string types = decl +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
        "</Types>";
    // The entry point of the package: leads a reader to the workbook and to the document
    // properties.
    std::string rels = decl + "<Relationships xmlns=\"" + kPkgRel + "\">" +
        "<Relationship Id=\"rId1\" Type=\"" + kRel + "/officeDocument\" Target=\"xl/workbook.xml\"/>" +
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>" +
        "</Relationships>";
    // A caller's title is escaped; an empty one is replaced by a fixed title.
    std::string core = decl +
        "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
        (title.empty() ? std::string("Brindle Quay export") : detail::xmlText(title)) +
        "</dc:title><dc:creator>Brindle Quay Desktop, powered by Gullwake</dc:creator></cp:coreProperties>";
    // rId1 here is resolved through the workbook's own relationships below, not through those of
    // the package.
    std::string workbook = decl + "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\">" +
        "<sheets><sheet name=\"Brindle Quay\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    std::string wbRels = decl + "<Relationships xmlns=\"" + kPkgRel + "\">" +
        "<Relationship Id=\"rId1\" Type=\"" + kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>" +
        "<Relationship Id=\"rId2\" Type=\"" + kRel + "/styles\" Target=\"styles.xml\"/>" + "</Relationships>";
    // times are UTC: the format says so with its "Z"
    std::string styles = decl + "<styleSheet xmlns=\"" + kMain + "\">" +
        "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm:ss.000&quot;Z&quot;\"/></numFmts>" +
        "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
        "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
        "<borders count=\"1\"><border/></borders>"
        "<cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
        "<cellXfs count=\"3\"><xf fontId=\"0\"/><xf fontId=\"1\" applyFont=\"1\"/>"
        "<xf numFmtId=\"164\" fontId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
        "</styleSheet>";
    // The pane freezes the header row. The schema fixes the order of views, columns and sheet
    // data.
    std::string sheet = decl + "<worksheet xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\">" +
        "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>" +
        "<cols><col min=\"1\" max=\"" + std::to_string(header.size()) + "\" width=\"14\" customWidth=\"1\"/></cols><sheetData>";
    // A guess of 24 bytes per cell from the first row's width, to save reallocations; a wrong
    // guess does no harm. The empty test guards rows[0].
    sheet.reserve(sheet.size() + rows.size() * (rows.empty() ? 0 : rows[0].size()) * 24);
    std::vector<bool> timeColumns(options.kinds.size());
    // kinds may be shorter than the rows; rowXml treats columns beyond it as having no time mark.
    for (std::size_t c = 0; c < options.kinds.size(); ++c) timeColumns[c] = options.kinds[c] == "ts";
    detail::rowXml(sheet, 1, header, true);
    for (std::size_t i = 0; i < rows.size(); ++i) detail::rowXml(sheet, i + 2, rows[i], false, &timeColumns);
    sheet += "</sheetData></worksheet>";
    if (sheet.size() > 0xFFFFFFFFull)
        throw ZipError("The workbook is too large for a ZIP archive without ZIP64 (more than 4 GiB).");
    // Entry names are the part names without the leading slash and must match the declared types
    // and relationship targets.
    return zipDeflated({{"[Content_Types].xml", std::move(types)},
                      {"_rels/.rels", std::move(rels)},
                      {"docProps/core.xml", std::move(core)},
                      {"xl/workbook.xml", std::move(workbook)},
                      {"xl/_rels/workbook.xml.rels", std::move(wbRels)},
                      {"xl/styles.xml", std::move(styles)},
                      {"xl/worksheets/sheet1.xml", std::move(sheet)}});
}

}  // namespace bq::data
