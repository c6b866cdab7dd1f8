// Parquet reader. Every read is checked against the input and every
// allocation is bounded by what the input can hold, so that a damaged file
// gives a ParquetError and never a crash, a hang or a huge allocation.
#include <bq_data/parquet.h>
#include <bq_data/inflate.h>

#include <bq_core/datetime.h>
#include <bq_core/utf8.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>

namespace bq::data {

namespace {

[[noreturn]] void damaged(const std::string& what) {
    throw ParquetError("the file is damaged (" + what + ")");
}

// ---- Thrift compact protocol, read into a generic tree ----

struct TNode {
    // The compact protocol's type code: 1 and 2 are true and false, 3 to 6 integers, 7 a double, 8
    // bytes, 9 and 10 lists, 12 a struct. It tells which of the members below are filled.
    std::uint8_t type = 0;
    std::int64_t i = 0;
    double d = 0;
    // Texts are not copied. The offset counts from the start of the buffer given to ThriftReader,
    // so that buffer must outlive the use of the node.
    std::size_t off = 0, len = 0;  // binary: a byte range of the input
    std::uint8_t elemType = 0;     // lists
    std::vector<std::int64_t> ids;  // struct field ids, parallel to items
    std::vector<TNode> items;      // struct fields or list elements

    // Returns the first field with this id, or null when there is none. The pointer leads into
    // items and holds only while this node is neither changed nor destroyed.
    const TNode* field(std::int64_t id) const {
        for (std::size_t k = 0; k < ids.size(); ++k)
            if (ids[k] == id) return &items[k];
        return nullptr;
    }
    // A field of a type other than integer counts as absent, so callers treat a wrong type like a
    // missing value. Booleans are not integers here; they are read through field() and i.
    std::optional<std::int64_t> integer(std::int64_t id) const {
        const TNode* f = field(id);
        if (!f || f->type < 3 || f->type > 6) return std::nullopt;
        return f->i;
    }
};

// Reads one struct from pos on and leaves pos() behind its last byte, which is how the page loop
// finds the data that follows a header. pos must not lie beyond end, since the remaining length is
// computed without a sign.
class ThriftReader {
public:
    ThriftReader(const std::uint8_t* data, std::size_t end, std::size_t pos) : b_(data), end_(end), pos_(pos) {}
    std::size_t pos() const { return pos_; }

    TNode readStruct(int depth = 0) {
        TNode s;
        s.type = 12;
        readStructInto(s, depth);
        return s;
    }

private:
    std::uint8_t byte() {
        if (pos_ >= end_) damaged("a footer or page header runs past the end of the data");
        return b_[pos_++];
    }
    // Seven bits per byte, lowest first: AC 02 gives 0x2C + (2 << 7) = 300. Bits past the 64th are
    // dropped, and an endless row of continuation bytes stops at the end check in byte().
    std::uint64_t varint() {
        std::uint64_t v = 0;
        int shift = 0;
        for (;;) {
            const std::uint8_t c = byte();
            if (shift < 64) v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
            shift += 7;
            if (!(c & 0x80)) return v;
        }
    }
    // Undoes the mapping 0, 1, 2, 3 to 0, -1, 1, -2. The right-hand term is all ones for odd
    // values: 3 gives 1 ^ ~0 = -2.
    std::int64_t zigzag() {
        const std::uint64_t v = varint();
        return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
    }
    void readStructInto(TNode& s, int depth) {
        if (depth > 64) damaged("the footer nests too deeply");
        std::int64_t id = 0;
        for (;;) {
            const std::uint8_t h = byte();
            if (h == 0) return;
            // The high half of the byte is the step from the previous field id, the low half the
            // type. 0x15 after id 0 is field 1 of type 5, and 0x25 after that is field 3. A step
            // of zero means the full id follows.
            const int delta = h >> 4;
            const int type = h & 0x0F;
            if (delta) id += delta;
            else id = zigzag();
            TNode v = readValue(type, depth + 1);
            s.ids.push_back(id);
            s.items.push_back(std::move(v));
        }
    }
    TNode readValue(int type, int depth) {
        TNode v;
        v.type = static_cast<std::uint8_t>(type);
        switch (type) {
        // A boolean field has its value in the type code itself, so no byte follows it.
        case 1: v.i = 1; break;
        case 2: v.i = 0; break;
        case 3: v.i = byte(); break;
        case 4:
        case 5:
        case 6: v.i = zigzag(); break;
        case 7: {
            if (end_ - pos_ < 8) damaged("a footer or page header runs past the end of the data");
            std::memcpy(&v.d, b_ + pos_, 8);
            pos_ += 8;
            break;
        }
        case 8: {
            const std::uint64_t n = varint();
            // Compared as a 64-bit number before it is narrowed or added to pos_, so a huge length
            // cannot wrap around.
            if (n > end_ - pos_) damaged("a text in the footer runs past the end of the data");
            v.off = pos_;
            v.len = static_cast<std::size_t>(n);
            pos_ += v.len;
            break;
        }
        case 9:
        case 10: {
            const std::uint8_t h = byte();
            std::uint64_t size = h >> 4;
            const int et = h & 0x0F;
            // The high half of the byte holds sizes up to 14; 15 says that the real size follows
            // as a varint.
            if (size == 15) size = varint();
            // every element takes at least one byte
            if (size > end_ - pos_) damaged("a list in the footer is longer than the data");
            v.elemType = static_cast<std::uint8_t>(et);
            // An empty list may carry any element type, since no element has to be read.
            if (size && (et == 0 || et == 11 || et > 12)) throw ParquetError("unsupported thrift type " + std::to_string(et));
            v.items.reserve(static_cast<std::size_t>(size));
            for (std::uint64_t k = 0; k < size; ++k) {
                // Inside a list, unlike in a struct, each boolean takes a byte of its own. Both
                // values get type 1, so only i tells them apart.
                if (et == 1 || et == 2) {
                    TNode e;
                    e.type = 1;
                    e.i = byte() == 1;
                    v.items.push_back(e);
                } else {
                    v.items.push_back(readValue(et, depth + 1));
                }
            }
            break;
        }
        case 12: readStructInto(v, depth); break;
        default: throw ParquetError("unsupported thrift type " + std::to_string(type));
        }
        return v;
    }

    const std::uint8_t* b_;
    std::size_t end_;
    std::size_t pos_;
};

// ---- RLE / bit-packed hybrid ----

std::uint64_t rleVarint(const std::uint8_t*& p, const std::uint8_t* end) {
    // The same number format as ThriftReader::varint, but it moves the caller's pointer, so that
    // decodeHybrid goes on right behind the run header.
    std::uint64_t v = 0;
    int shift = 0;
    for (;;) {
        if (p >= end) damaged("an encoded run is cut short");
        const std::uint8_t c = *p++;
        if (shift < 64) v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
        shift += 7;
        if (!(c & 0x80)) return v;
    }
}

// Appends up to n values of bit width w (at most 32) to out; returns how many.
template <class T>
std::size_t decodeHybrid(const std::uint8_t* p, const std::uint8_t* end, int w, std::size_t n, std::vector<T>& out) {
    if (w < 0 || w > 32) damaged("a bit width above 32");
    // The output is grown by n at once and cut back to what was decoded. The result can be less
    // than n when the input ends early, and callers compare the two.
    std::size_t got = 0;
    const std::size_t base = out.size();
    out.resize(base + n);
    T* o = out.data() + base;
    while (got < n && p < end) {
        const std::uint64_t h = rleVarint(p, end);
        // The lowest bit tells the kind of run. Header 3 is one bit-packed group of 8 values in w
        // bytes; header 16 is one value repeated 8 times.
        if (h & 1) {
            const std::uint64_t groups = h >> 1;
            const std::size_t avail = static_cast<std::size_t>(end - p);
            std::size_t bytes, count;
            if (w == 0) {
                bytes = 0;
                // Width 0 takes no input, so nothing else bounds groups. Clamping to n first keeps
                // the multiplication by 8 from overflowing.
                count = groups > n ? n : static_cast<std::size_t>(groups) * 8;
            } else if (groups <= avail / static_cast<std::size_t>(w)) {
                // The condition divides the bytes left by w rather than multiplying groups by w,
                // so a huge group count cannot overflow into a small one.
                bytes = static_cast<std::size_t>(groups) * w;
                count = static_cast<std::size_t>(groups) * 8;
            } else {
                // a last group cut short: take the whole values that are there
                bytes = avail;
                // With 5 bytes left and a width of 3 this gives 40 / 3 = 13 values.
                count = bytes * 8 / w;
            }
            // Groups always hold 8 values, so the last one may carry padding. It is not stored,
            // but p still moves past all the bytes of the run.
            if (count > n - got) count = n - got;
            if (w == 0) {
                for (std::size_t k = 0; k < count; ++k) o[got + k] = 0;
            } else if (w == 1) {
                for (std::size_t k = 0; k < count; ++k) o[got + k] = static_cast<T>((p[k >> 3] >> (k & 7)) & 1);
            } else {
                const std::uint64_t mask = (w == 32) ? 0xFFFFFFFFull : ((1ull << w) - 1);
                for (std::size_t k = 0; k < count; ++k) {
                    // Values are packed from the lowest bit up. For w = 3 and k = 3 the value
                    // starts at bit 9, which is byte 1 shifted by 1. A shift of at most 7 plus 32
                    // bits fits the 64-bit word, which assumes a little-endian host.
                    const std::size_t bit = k * w;
                    const std::size_t at = bit >> 3;
                    std::uint64_t word = 0;
                    // Near the end of the run fewer than 8 bytes are left; the rest of the word
                    // stays zero.
                    const std::size_t have = bytes - at < 8 ? bytes - at : 8;
                    std::memcpy(&word, p + at, have);
                    o[got + k] = static_cast<T>((word >> (bit & 7)) & mask);
                }
            }
            got += count;
            p += bytes;
        } else {
            const std::uint64_t run = h >> 1;
            // A repeated value takes whole bytes: none for width 0, one for widths 1 to 8, two for
            // 9 to 16. It is not masked to w bits, so users of the result must check its range.
            const int vb = (w + 7) / 8;
            if (end - p < vb) damaged("an encoded run is cut short");
            std::uint32_t value = 0;
            for (int k = 0; k < vb; ++k) value |= static_cast<std::uint32_t>(p[k]) << (8 * k);
            p += vb;
            // A run may announce far more than is wanted; what lies beyond n is dropped.
            const std::size_t take = run > n - got ? n - got : static_cast<std::size_t>(run);
            for (std::size_t k = 0; k < take; ++k) o[got + k] = static_cast<T>(value);
            got += take;
        }
    }
    out.resize(base + got);
    return got;
}

// ---- column decoding ----

enum class TimeUnit { None, Millis, Micros, Nanos, Date };

// How the stored values of a column read, beyond their physical type.
enum class Form : std::uint8_t {
    Plain,
    Decimal,    // an integer scaled by 10^-scale (INT32, INT64, big-endian byte arrays)
    Unsigned,   // UINT_8 to UINT_64
    TimeOfDay,  // TIME: a clock time text
    Uuid,       // 16 bytes: the 36-character text
};

// What columnInfo makes of one schema element. It is filled once per column and only read
// afterwards, also by the reading threads. unit, form and kind belong together: the first two
// choose where decodePlain writes, the last where decodeValues and cell look.
struct ColumnInfo {
    std::string name;
    bool optional = false;
    int physical = 0;
    std::int64_t typeLength = 0;
    TimeUnit unit = TimeUnit::None;  // instants and dates
    Form form = Form::Plain;
    int scale = 0;                   // Decimal
    TimeUnit clock = TimeUnit::None;  // TimeOfDay: Millis, Micros or Nanos
    PqColumn::Kind kind = PqColumn::Kind::Double;
};

// yyyy-mm-dd of a day count (|days| <= 1e8)
std::string dateText(std::int64_t days) {
    // Within the stated bound the product stays below 2^63: 1e8 days are 8.64e18 microseconds,
    // against about 9.22e18.
    std::string t = bq_core::isoUtcFromMicros(days * bq_core::kMicrosPerDay);
    return t.substr(0, t.find('T'));
}

[[noreturn]] void timeOutOfRange(const ColumnInfo& ci) {
    throw ParquetError("a time stamp in column " + ci.name + " is out of range");
}

// The stored value of an integer time cell: microseconds, or days for dates.
std::int64_t integerTime(const ColumnInfo& ci, std::int64_t v) {
    // Milliseconds times 1000 can exceed 64 bits, so the conversion is done in 128 bits and
    // checked afterwards. Nanoseconds are cut toward zero: -1500 becomes -1.
    __int128 us = v;
    switch (ci.unit) {
    case TimeUnit::Millis: us *= 1000; break;
    case TimeUnit::Nanos: us /= 1000; break;
    case TimeUnit::Date:
        // This is the bound that dateText relies on when it turns days into microseconds.
        if (v > 100'000'000 || v < -100'000'000) timeOutOfRange(ci);
        return v;
    default: break;
    }
    if (us > INT64_MAX || us < INT64_MIN) timeOutOfRange(ci);
    return static_cast<std::int64_t>(us);
}

void appendText(PqTexts& out, const std::uint8_t* p, std::size_t n) {
    // Pure ASCII is already valid UTF-8 and is copied as it is; only texts with a high bit
    // somewhere pay for sanitizeUtf8.
    bool ascii = true;
    for (std::size_t k = 0; k < n; ++k)
        if (p[k] & 0x80) { ascii = false; break; }
    const std::string_view t(reinterpret_cast<const char*>(p), n);
    if (ascii) out.push_back(t);
    else out.push_back(bq_core::sanitizeUtf8(t));
}

[[noreturn]] void pastPage() { damaged("values run past the end of a page"); }

// ---- decimals, unsigned integers, clock times and UUIDs ----

std::string decimalText(__int128 unscaled, int scale) {
    const bool neg = unscaled < 0;
    // Negating after the cast to unsigned also works for the smallest 128-bit value, whose
    // positive counterpart does not fit the signed type.
    unsigned __int128 m = neg ? -static_cast<unsigned __int128>(unscaled) : static_cast<unsigned __int128>(unscaled);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m);
    if (scale > 0) {
        // Pads so that one digit stands before the point. For -5 at scale 3, "5" becomes "0005",
        // then "0.005", and the sign makes it "-0.005".
        if (digits.size() <= static_cast<std::size_t>(scale)) digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
    }
    return neg ? "-" + digits : digits;
}

// The decimal text read to the nearest double.
double nearestDouble(const std::string& text) {
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// The unscaled value times 10^-scale, correctly rounded (a value of more
// than 15 significant digits to the nearest double, as integers beyond 2^53).
double decimalValue(const ColumnInfo& ci, __int128 unscaled) {
    // Zero must leave here, because the loops that strip trailing zeros would never end on it.
    if (unscaled == 0) return 0.0;
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool neg = unscaled < 0;
    unsigned __int128 wide = neg ? -static_cast<unsigned __int128>(unscaled) : static_cast<unsigned __int128>(unscaled);
    int exp10 = -ci.scale;
    // trailing zeros are no significant digits
    while (wide > UINT64_MAX && wide % 10 == 0) {
        // A wide value can still fit 64 bits without its zeros. Each zero removed raises the
        // exponent by one, so the value stays the same.
        wide /= 10;
        ++exp10;
    }
    if (wide > UINT64_MAX) return nearestDouble(decimalText(unscaled, ci.scale));
    std::uint64_t m = static_cast<std::uint64_t>(wide);
    while (m % 10 == 0) {
        m /= 10;
        ++exp10;
    }
    // Below 10^15 the digits fit a double exactly. Longer values go through their text, because
    // dividing an already rounded number would round twice.
    if (m >= 1'000'000'000'000'000ull) return nearestDouble(decimalText(unscaled, ci.scale));
    // m < 2^53 and the power of ten are exact: one rounding
    const double d = static_cast<double>(m);
    double v;
    // 12345 at scale 2 is 12345 / 100 = 123.45, while 1500 at scale 2 has become 15 with exponent
    // 0. The table ends at 10^22, the largest power of ten that a double holds exactly.
    if (exp10 == 0) v = d;
    else if (exp10 > 0 && exp10 <= 22) v = d * kPow10[exp10];
    else if (exp10 < 0 && exp10 >= -22) v = d / kPow10[-exp10];
    else {
        // Outside the table the number is written in scientific form, such as "7e-30", and parsed,
        // which rounds once. The buffer has room for at most 15 digits, the letter and the
        // exponent.
        char buf[48];
        auto r = std::to_chars(buf, buf + 24, m);
        *r.ptr++ = 'e';
        r = std::to_chars(r.ptr, buf + sizeof buf, exp10);
        std::from_chars(buf, r.ptr, v);
    }
    return neg ? -v : v;
}

// A big-endian two's complement integer of n bytes (BYTE_ARRAY and
// FIXED_LEN_BYTE_ARRAY decimals).
__int128 bigEndianInteger(const ColumnInfo& ci, const std::uint8_t* p, std::size_t n) {
    if (n == 0) damaged("a decimal of no bytes");
    // bytes that only extend the sign carry no digits
    while (n > 16 && ((p[0] == 0x00 && !(p[1] & 0x80)) || (p[0] == 0xFF && (p[1] & 0x80)))) {
        // A leading byte may go only when the next one has the same sign bit. 00 before 7F is
        // dropped; 00 before 80 stays, since the number would turn negative without it.
        ++p;
        --n;
    }
    if (n > 16)
        throw ParquetError("column " + ci.name + " holds a decimal of more than 38 digits, which does not fit a double");
    // Starting with all ones carries the sign of a short negative number into the upper bytes: FF
    // 38 gives -256 + 0x38 = -200.
    unsigned __int128 u = (p[0] & 0x80) ? ~static_cast<unsigned __int128>(0) : 0;
    for (std::size_t k = 0; k < n; ++k) u = (u << 8) | p[k];
    return static_cast<__int128>(u);
}

// "hh:mm:ss.mmm", with three more digits when the microseconds are not zero.
void appendTimeOfDay(PqTexts& out, const ColumnInfo& ci, std::int64_t v) {
    // 0 to 24:00:00 in the column's unit
    const std::int64_t perMicro = ci.clock == TimeUnit::Nanos ? 1000 : 1;
    // Units per millisecond: 1 for millis, 1000 for micros and 1,000,000 for nanos. The range
    // check compares in the column's own unit, before anything is multiplied.
    const std::int64_t perMilli = ci.clock == TimeUnit::Millis ? 1 : 1000 * perMicro;
    if (v < 0 || v > 86'400'000 * perMilli) throw ParquetError("a time of day in column " + ci.name + " is out of range");
    // Whatever is finer than a microsecond is dropped.
    const std::int64_t us = ci.clock == TimeUnit::Millis ? v * 1000 : v / perMicro;
    const std::int64_t secs = us / 1'000'000, micros = us % 1'000'000;
    char buf[20];
    auto two = [&](char* at, std::int64_t x) {
        at[0] = static_cast<char>('0' + x / 10);
        at[1] = static_cast<char>('0' + x % 10);
    };
    two(buf, secs / 3600);
    buf[2] = ':';
    two(buf + 3, secs / 60 % 60);
    buf[5] = ':';
    two(buf + 6, secs % 60);
    buf[8] = '.';
    std::size_t len = 12;
    std::int64_t frac = micros;
    // Six digits are always written, from the last to the first, and the length then decides
    // whether three or six show. 52,200,001,500 microseconds give "14:30:00.001500"; with exactly
    // 1000 microseconds over, the text ends in ".001".
    for (int k = 5; k >= 0; --k) {
        buf[9 + k] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    if (micros % 1000) len = 15;
    out.push_back(std::string_view(buf, len));
}

// 8-4-4-4-12 lower-case hexadecimal digits.
void appendUuid(PqTexts& out, const std::uint8_t* p) {
    static constexpr char kHex[] = "0123456789abcdef";
    char buf[36];
    std::size_t o = 0;
    for (int k = 0; k < 16; ++k) {
        // Dashes come before bytes 4, 6, 8 and 10, so 32 digits and 4 dashes fill the buffer
        // exactly. The caller guarantees 16 readable bytes; columnInfo refuses other lengths.
        if (k == 4 || k == 6 || k == 8 || k == 10) buf[o++] = '-';
        buf[o++] = kHex[p[k] >> 4];
        buf[o++] = kHex[p[k] & 15];
    }
    out.push_back(std::string_view(buf, sizeof buf));
}

// Appends m integer values of a column that is not an instant or a date.
template <class Int>
void appendIntegers(const ColumnInfo& ci, const std::uint8_t* p, std::size_t m, std::vector<double>& nums,
                    PqTexts& texts) {
    using Unsigned = std::make_unsigned_t<Int>;
    // Clock times are the one integer form kept as text. 15 characters is the longest text, so the
    // reservation covers all m of them.
    if (ci.form == Form::TimeOfDay) {
        texts.reserve(texts.size() + m, texts.bytes() + 15 * m);
        for (std::size_t k = 0; k < m; ++k) {
            Int v;
            std::memcpy(&v, p + sizeof(Int) * k, sizeof(Int));
            appendTimeOfDay(texts, ci, v);
        }
        return;
    }
    const std::size_t base = nums.size();
    nums.resize(base + m);
    double* o = nums.data() + base;
    for (std::size_t k = 0; k < m; ++k) {
        Int v;
        // Values in a page need not be aligned, hence the copy instead of a cast pointer. The
        // caller has checked that m values fit the page.
        std::memcpy(&v, p + sizeof(Int) * k, sizeof(Int));
        switch (ci.form) {
        case Form::Decimal: o[k] = decimalValue(ci, v); break;
        // Reads the same bits without a sign, so an INT32 of -1 becomes 4294967295.
        case Form::Unsigned: o[k] = static_cast<double>(static_cast<Unsigned>(v)); break;
        default: o[k] = static_cast<double>(v); break;
        }
    }
}

// Decoded values of a page or a dictionary, by the column's kind.
struct Values {
    // Only one of the three is filled for a given column. The values are already converted
    // (decimals scaled, times in microseconds), so a dictionary lookup is a plain copy.
    std::vector<double> nums;
    PqTexts texts;
    std::vector<std::int64_t> times;
    void clear() {
        nums.clear();
        texts.clear();
        times.clear();
    }
};

// Appends m PLAIN values to nums, texts or times by the column's kind.
void decodePlain(const ColumnInfo& ci, const std::uint8_t* p, const std::uint8_t* end, std::size_t m,
                 std::vector<double>& nums, PqTexts& texts, std::vector<std::int64_t>& times) {
    // Exactly m values are appended or an error is thrown; decodeValues relies on that to keep
    // values and presence flags in step.
    const std::size_t avail = static_cast<std::size_t>(end - p);
    auto need = [&](std::size_t width) {
        // Division avoids an overflow of m * width. Width 0 passes, as values of no bytes need no
        // room.
        if (width && m > avail / width) pastPage();
    };
    switch (ci.physical) {
    case 0: {  // BOOLEAN
        // Booleans are packed eight to a byte, lowest bit first, so 9 values need 2 bytes.
        if ((m + 7) / 8 > avail) pastPage();
        const std::size_t base = nums.size();
        nums.resize(base + m);
        for (std::size_t k = 0; k < m; ++k) nums[base + k] = (p[k >> 3] >> (k & 7)) & 1;
        return;
    }
    case 1: {  // INT32
        need(4);
        // Columns with a time unit go to times; the other integers become numbers or clock texts.
        if (ci.unit != TimeUnit::None) {
            const std::size_t base = times.size();
            times.resize(base + m);
            for (std::size_t k = 0; k < m; ++k) {
                std::int32_t v;
                std::memcpy(&v, p + 4 * k, 4);
                times[base + k] = integerTime(ci, v);
            }
        } else {
            appendIntegers<std::int32_t>(ci, p, m, nums, texts);
        }
        return;
    }
    case 2: {  // INT64
        need(8);
        if (ci.unit != TimeUnit::None) {
            const std::size_t base = times.size();
            times.resize(base + m);
            for (std::size_t k = 0; k < m; ++k) {
                std::int64_t v;
                std::memcpy(&v, p + 8 * k, 8);
                times[base + k] = integerTime(ci, v);
            }
        } else {
            appendIntegers<std::int64_t>(ci, p, m, nums, texts);
        }
        return;
    }
    case 3: {  // INT96: nanoseconds of the day, Julian day
        need(12);
        const std::size_t base = times.size();
        times.resize(base + m);
        for (std::size_t k = 0; k < m; ++k) {
            std::int64_t nanos;
            std::int32_t julian;
            std::memcpy(&nanos, p + 12 * k, 8);
            std::memcpy(&julian, p + 12 * k + 8, 4);
            // 2440588 is the Julian day of 1970-01-01. Day 2440589 with 3,600,000,000,000
            // nanoseconds gives 86,400,000,000 + 3,600,000,000 = 90,000,000,000 microseconds. The
            // subtraction is done in 64 bits and the product in 128, so neither can overflow
            // before the range check.
            const __int128 us = static_cast<__int128>(julian - 2440588LL) * 86'400'000'000LL + nanos / 1000;
            if (us > INT64_MAX || us < INT64_MIN) timeOutOfRange(ci);
            times[base + k] = static_cast<std::int64_t>(us);
        }
        return;
    }
    case 4: {  // FLOAT
        need(4);
        const std::size_t base = nums.size();
        nums.resize(base + m);
        for (std::size_t k = 0; k < m; ++k) {
            float v;
            std::memcpy(&v, p + 4 * k, 4);
            nums[base + k] = v;
        }
        return;
    }
    case 5: {  // DOUBLE
        need(8);
        const std::size_t base = nums.size();
        nums.resize(base + m);
        // With m = 0 either pointer may be null, and memcpy must not be called with one.
        if (m) std::memcpy(nums.data() + base, p, 8 * m);
        return;
    }
    case 6: {  // BYTE_ARRAY
        // Each value has a 4-byte length in front, so this bounds m before the reservations below
        // are made.
        need(4);
        const bool decimal = ci.form == Form::Decimal;
        if (decimal) nums.reserve(nums.size() + m);
        else texts.reserve(texts.size() + m, texts.bytes() + avail);
        for (std::size_t k = 0; k < m; ++k) {
            // The first check covered the prefixes only. Every text read moves p, so both the
            // prefix and the text are checked anew for each value.
            if (end - p < 4) pastPage();
            std::uint32_t n;
            std::memcpy(&n, p, 4);
            p += 4;
            if (n > static_cast<std::size_t>(end - p)) pastPage();
            if (decimal) nums.push_back(decimalValue(ci, bigEndianInteger(ci, p, n)));
            else appendText(texts, p, n);
            p += n;
        }
        return;
    }
    case 7: {  // FIXED_LEN_BYTE_ARRAY
        // columnInfo has refused negative lengths, so the cast keeps the value.
        const std::size_t w = static_cast<std::size_t>(ci.typeLength);
        need(w);
        if (ci.form == Form::Decimal) {
            const std::size_t base = nums.size();
            nums.resize(base + m);
            for (std::size_t k = 0; k < m; ++k) nums[base + k] = decimalValue(ci, bigEndianInteger(ci, p + w * k, w));
            return;
        }
        texts.reserve(texts.size() + m, texts.bytes() + (ci.form == Form::Uuid ? 36 : w) * m);
        if (ci.form == Form::Uuid) {
            for (std::size_t k = 0; k < m; ++k) appendUuid(texts, p + w * k);
            return;
        }
        for (std::size_t k = 0; k < m; ++k) appendText(texts, p + w * k, w);
        return;
    }
    default: throw ParquetError("physical type " + std::to_string(ci.physical));
    }
}

// A view of bytes owned elsewhere: the file itself or the buffer a codec filled.
struct Span {
    const std::uint8_t* p;
    std::size_t n;
};

// Decompressed bytes of a page; `owned` holds them when a codec ran.
// `announced` is the page's uncompressed size from its header (-1 when absent).
Span decompress(int codec, Span in, std::vector<std::uint8_t>& owned, std::int64_t announced) {
    // The result may point into owned, so owned must live as long as the returned span is used.
    // Codec 0 copies nothing and returns the page itself.
    switch (codec) {
    case 0: return in;
    // The densest Snappy element is a copy of 64 bytes from 3, a little over 21 to 1, so 22 times
    // the input covers every valid block.
    case 1: owned = snappyDecompress({in.p, in.n}, in.n * 22 + 64); break;
    case 2: owned = gzipDecompress({in.p, in.n}, in.n * 1032 + 1024); break;
    case 6:
        // No usable ratio bounds Zstandard output, so the size from the page header serves as the
        // limit and must be there.
        if (announced < 0) damaged("a zstd page does not announce its size");
        owned = zstdDecompress({in.p, in.n}, static_cast<std::size_t>(announced));
        break;
    default: break;  // refused per chunk before any page is read
    }
    return {owned.data(), owned.size()};
}

void checkCodec(std::int64_t codec) {
    if (codec == 0 || codec == 1 || codec == 2 || codec == 6) return;
    throw ParquetError("compression codec " + std::to_string(codec) + " is not supported; use snappy, gzip, zstd or none");
}

struct Dictionary {
    // Kept apart from the size, since a dictionary with no entries is different from none: a page
    // of absent cells can refer to it.
    bool present = false;
    Values values;
};

// Reads the pages of one column chunk and appends their cells to the column. A new reader is made
// for each chunk, so no dictionary carries over to the next one. It writes to its own column only,
// which lets several threads read different columns at once.
class ChunkReader {
public:
    ChunkReader(const std::uint8_t* file, std::size_t size, const ColumnInfo& ci, PqColumn& col, std::size_t cellLimit)
        : file_(file), size_(size), ci_(ci), col_(col), cellLimit_(cellLimit) {}

    void read(const TNode& meta) {
        const auto physical = meta.integer(1);
        if (!physical) damaged("a column chunk has no type");
        if (*physical < 0 || *physical > 7) throw ParquetError("physical type " + std::to_string(*physical));
        // decodePlain goes by the schema's type alone, so a chunk stored with another type must
        // not get past this point.
        if (*physical != ci_.physical) damaged("a column chunk's type differs from the schema");
        const std::int64_t codec = meta.integer(4).value_or(0);
        checkCodec(codec);
        const std::int64_t numValues = meta.integer(5).value_or(0);
        const auto dataOff = meta.integer(9);
        const auto dictOff = meta.integer(11);
        if (!dataOff && !dictOff) damaged("a column chunk has no page offset");
        // The dictionary page comes ahead of the data pages that refer to it, so reading starts
        // there when the chunk names one.
        std::int64_t start = dictOff ? *dictOff : *dataOff;
        // The first 4 bytes of the file are its magic, so no page can start there.
        if (start < 4 || static_cast<std::uint64_t>(start) >= size_) damaged("a page offset lies outside the file");
        std::size_t pos = static_cast<std::size_t>(start);
        std::int64_t got = 0;
        // Pages follow each other directly, each a header and then its csize bytes. Only data
        // pages add to got; dictionary pages and unknown types just move pos. Every turn uses at
        // least one byte of the file, so the loop ends.
        while (got < numValues) {
            if (pos >= size_) damaged("a column chunk runs past the end of the file");
            ThriftReader tr(file_, size_, pos);
            TNode header = tr.readStruct();
            pos = tr.pos();
            const std::int64_t type = header.integer(1).value_or(-1);
            const std::int64_t csize = header.integer(3).value_or(-1);
            // Set before the page is decoded, because the page readers pass it on to decompress.
            // -1 stands for a missing size.
            uncompressed_ = header.integer(2).value_or(-1);
            if (csize < 0 || static_cast<std::uint64_t>(csize) > size_ - pos) damaged("a page runs past the end of the file");
            Span page{file_ + pos, static_cast<std::size_t>(csize)};
            pos += page.n;
            if (type == 2) {
                const TNode* dh = header.field(7);
                if (!dh) damaged("a dictionary page has no header");
                readDictionary(static_cast<int>(codec), page, dh->integer(1).value_or(-1));
            } else if (type == 0) {
                const TNode* dh = header.field(5);
                if (!dh) damaged("a data page has no header");
                got += readPageV1(static_cast<int>(codec), page, *dh);
            } else if (type == 3) {
                const TNode* dh = header.field(8);
                if (!dh) damaged("a data page has no header");
                got += readPageV2(static_cast<int>(codec), page, *dh);
            }
        }
    }

private:
    std::int64_t uncompressed_ = -1;  // the current page's uncompressed size

    std::size_t checkedCount(std::int64_t n) {
        if (n < 0) damaged("a page announces a negative number of values");
        // The limit holds for the whole column across its chunks. Since every page passes this
        // check before it adds cells, the column never exceeds the limit and the subtraction
        // cannot wrap.
        if (static_cast<std::uint64_t>(n) > cellLimit_ - col_.size())
            damaged("a page announces more values than the file can hold");
        return static_cast<std::size_t>(n);
    }

    void readDictionary(int codec, Span page, std::int64_t n) {
        if (n < 0) damaged("a dictionary page announces a negative number of values");
        if (static_cast<std::uint64_t>(n) > cellLimit_) damaged("a dictionary announces more values than the file can hold");
        std::vector<std::uint8_t> owned;
        Span data = decompress(codec, page, owned, uncompressed_);
        // A later dictionary replaces the earlier one instead of extending it, so indexes always
        // count from 0 of the latest.
        dict_ = Dictionary{};
        dict_.present = true;
        Values& v = dict_.values;
        decodePlain(ci_, data.p, data.p + data.n, static_cast<std::size_t>(n), v.nums, v.texts, v.times);
    }

    std::int64_t readPageV1(int codec, Span page, const TNode& dh) {
        const std::size_t n = checkedCount(dh.integer(1).value_or(-1));
        const std::int64_t encoding = dh.integer(2).value_or(0);
        checkEncoding(encoding);
        std::vector<std::uint8_t> owned;
        // In a v1 page the definition levels are compressed together with the values, so the whole
        // page is unpacked first. p then moves over the levels to the values.
        Span data = decompress(codec, page, owned, uncompressed_);
        const std::uint8_t* p = data.p;
        const std::uint8_t* end = data.p + data.n;
        levels_.clear();
        bool hasLevels = false;
        if (ci_.optional) {
            if (end - p < 4) damaged("definition levels are cut short");
            // An optional column starts with the byte length of its levels. The values begin right
            // after that many bytes, however many the level decoder really used.
            std::uint32_t len;
            std::memcpy(&len, p, 4);
            p += 4;
            if (len > static_cast<std::size_t>(end - p)) damaged("definition levels run past the end of a page");
            readLevels(p, p + len, n);
            hasLevels = true;
            p += len;
        }
        decodeValues(encoding, p, end, n, hasLevels);
        return static_cast<std::int64_t>(n);
    }

    std::int64_t readPageV2(int codec, Span page, const TNode& dh) {
        const std::size_t n = checkedCount(dh.integer(1).value_or(-1));
        const std::int64_t encoding = dh.integer(4).value_or(0);
        checkEncoding(encoding);
        const std::int64_t dl = dh.integer(5).value_or(0);
        const std::int64_t rl = dh.integer(6).value_or(0);
        // dl is checked before rl so that page.n - dl cannot wrap. Together they guarantee that
        // both level blocks lie in the page.
        if (dl < 0 || rl < 0 || static_cast<std::uint64_t>(dl) > page.n || static_cast<std::uint64_t>(rl) > page.n - dl)
            damaged("page levels run past the end of a page");
        // The flag is a boolean field, so it is read through i. A page without it counts as
        // compressed.
        bool compressed = true;
        if (const TNode* f = dh.field(7)) compressed = f->i != 0;
        levels_.clear();
        bool hasLevels = false;
        // v2 levels are never compressed and have their lengths in the header, with the rl bytes
        // first. An optional column with dl = 0 has no levels, and all its cells count as present.
        if (ci_.optional && dl > 0) {
            readLevels(page.p + rl, page.p + rl + dl, n);
            hasLevels = true;
        }
        Span rest{page.p + rl + dl, page.n - static_cast<std::size_t>(rl + dl)};
        std::vector<std::uint8_t> owned;
        // The announced size includes the levels, which are not part of the compressed bytes. With
        // 1000 announced and 20 bytes of levels, the values may take 980.
        Span data = compressed ? decompress(codec, rest, owned, uncompressed_ < 0 ? -1 : uncompressed_ - rl - dl) : rest;
        decodeValues(encoding, data.p, data.p + data.n, n, hasLevels);
        return static_cast<std::int64_t>(n);
    }

    void checkEncoding(std::int64_t e) {
        // 0 is PLAIN, 2 and 8 are the dictionary encodings. decodeValues takes everything but 0
        // for a dictionary, so this check has to come first.
        if (e != 0 && e != 2 && e != 8)
            throw ParquetError("encoding " + std::to_string(e) + " in column " + ci_.name +
                               " is not supported (use PLAIN or dictionary)");
    }

    void readLevels(const std::uint8_t* p, const std::uint8_t* end, std::size_t n) {
        // Columns are flat, so a level is 0 or 1 and one bit is enough. levels_ must be empty
        // beforehand, because decodeHybrid appends.
        if (decodeHybrid(p, end, 1, n, levels_) < n) damaged("definition levels are cut short");
    }

    void decodeValues(std::int64_t encoding, const std::uint8_t* p, const std::uint8_t* end, std::size_t n, bool hasLevels) {
        // A page stores values for its present cells only, so m, not n, is the count to decode.
        // Levels 1, 0, 1 mean n = 3 cells and m = 2 values.
        std::size_t m = n;
        if (hasLevels) {
            m = 0;
            for (std::uint8_t l : levels_) m += l == 1;
        }
        const PqColumn::Kind kind = col_.kind;
        const bool text = kind == PqColumn::Kind::Text;
        const bool time = kind == PqColumn::Kind::Time || kind == PqColumn::Kind::Date;
        // Without levels the values go straight into the column.
        std::vector<double>& nums = hasLevels ? tmp_.nums : col_.numbers;
        PqTexts& texts = hasLevels ? tmp_.texts : col_.texts;
        std::vector<std::int64_t>& times = hasLevels ? tmp_.times : col_.times;
        // tmp_ is reused from page to page to save allocations, so the last page's values must go
        // first.
        tmp_.clear();
        if (encoding == 0) {
            decodePlain(ci_, p, end, m, nums, texts, times);
        } else {
            if (!dict_.present) damaged("a dictionary-encoded page has no dictionary");
            // A page whose cells are all absent may leave out the index bytes, even the width
            // byte.
            if (p >= end) {
                if (m) damaged("dictionary indexes are missing");
            } else {
                // The first byte gives the bit width of the indexes; the runs start after it.
                const int w = *p++;
                if (w > 32) damaged("a bit width above 32");
                indices_.clear();
                if (decodeHybrid(p, end, w, m, indices_) < m) damaged("dictionary indexes are cut short");
                const Values& d = dict_.values;
                const std::size_t dictSize = text ? d.texts.size() : time ? d.times.size() : d.nums.size();
                // All indexes are checked before the first lookup, so the copying loops below can
                // do without checks.
                for (std::uint32_t ix : indices_)
                    if (ix >= dictSize) damaged("a dictionary index lies beyond the dictionary");
                if (text) {
                    texts.reserve(texts.size() + m, texts.bytes());
                    for (std::uint32_t ix : indices_) texts.push_back(d.texts[ix]);
                } else if (time) {
                    const std::size_t base = times.size();
                    times.resize(base + m);
                    for (std::size_t k = 0; k < m; ++k) times[base + k] = d.times[indices_[k]];
                } else {
                    const std::size_t base = nums.size();
                    nums.resize(base + m);
                    for (std::size_t k = 0; k < m; ++k) nums[base + k] = d.nums[indices_[k]];
                }
            }
        }
        const std::size_t base = col_.present.size();
        // The values are already in place. Marking n cells present keeps the flags as long as the
        // array for the column's kind, which cell() depends on.
        if (!hasLevels) {
            col_.present.resize(base + n, 1);
            return;
        }
        col_.present.resize(base + n);
        if (time) col_.times.resize(base + n);
        else if (!text) col_.numbers.resize(base + n);
        // Spreads the packed values over the cells: levels 1, 0, 1 with values 5 and 7 give 5,
        // NaN, 7. next cannot pass the end of tmp_, because m was counted from the same levels.
        std::size_t next = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const bool here = levels_[k] == 1;
            col_.present[base + k] = here;
            if (text) {
                // Absent cells take an entry too (an empty text, 0 or NaN), so that cell i and
                // value i match. Only present tells a real empty text or 0 from a filler.
                col_.texts.push_back(here ? tmp_.texts[next++] : std::string_view());
            } else if (time) {
                col_.times[base + k] = here ? tmp_.times[next++] : 0;
            } else {
                col_.numbers[base + k] = here ? tmp_.nums[next++] : std::numeric_limits<double>::quiet_NaN();
            }
        }
    }

    const std::uint8_t* file_;
    std::size_t size_;
    const ColumnInfo& ci_;
    PqColumn& col_;
    std::size_t cellLimit_;
    Dictionary dict_;
    std::vector<std::uint8_t> levels_;
    std::vector<std::uint32_t> indices_;
    Values tmp_;
};

ColumnInfo columnInfo(const TNode& el, const std::uint8_t* file) {
    ColumnInfo ci;
    // The name is a byte range of the file and is copied here; without a valid one it stays empty.
    if (const TNode* n = el.field(4); n && n->type == 8)
        ci.name = bq_core::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(file + n->off), n->len));
    ci.optional = el.integer(3).value_or(0) == 1;
    ci.typeLength = el.integer(2).value_or(0);
    if (ci.typeLength < 0) damaged("a negative type length");
    const std::int64_t physical = el.integer(1).value_or(-1);
    if (physical < 0 || physical > 7) throw ParquetError("physical type " + std::to_string(physical));
    ci.physical = static_cast<int>(physical);
    // A column's meaning can be given by the converted type (ct) or by the logical type (lt).
    // Where both can say something, ct is asked first and lt fills the gap.
    const std::int64_t ct = el.integer(6).value_or(-1);
    const TNode* lt = el.field(10);
    if (lt && lt->type != 12) lt = nullptr;
    // Gives a member of the logical type only if it is itself a struct, so the code below can ask
    // for its fields right away.
    auto sub = [&](std::int64_t id) -> const TNode* {
        const TNode* f = lt ? lt->field(id) : nullptr;
        return f && f->type == 12 ? f : nullptr;
    };
    // A time unit struct: MILLIS (1), MICROS (2), else NANOS.
    auto unitOf = [](const TNode* u) {
        if (u && u->field(1)) return TimeUnit::Millis;
        if (u && u->field(2)) return TimeUnit::Micros;
        return TimeUnit::Nanos;
    };
    const bool integer = ci.physical == 1 || ci.physical == 2;
    // Time stamps and dates are recognized on INT32 and INT64 alone; on other types these
    // annotations are ignored.
    if (integer) {
        if (ct == 9) ci.unit = TimeUnit::Millis;
        else if (ct == 10) ci.unit = TimeUnit::Micros;
        else if (ct == 6) ci.unit = TimeUnit::Date;
        else if (const TNode* ts = sub(8)) ci.unit = unitOf(ts->field(2));
        else if (lt && lt->field(6)) ci.unit = TimeUnit::Date;
    }
    const TNode* decimal = sub(5);
    // A column already taken as a time or date is not looked at again. FLOAT, DOUBLE, INT96 and
    // BOOLEAN columns ignore a DECIMAL annotation.
    if (ci.unit == TimeUnit::None && (integer || ci.physical == 6 || ci.physical == 7) && (ct == 5 || decimal)) {
        // DECIMAL: the converted type's scale and precision, else the logical type's
        std::optional<std::int64_t> scale = ct == 5 ? el.integer(7) : std::nullopt;
        std::optional<std::int64_t> precision = ct == 5 ? el.integer(8) : std::nullopt;
        if (decimal) {
            if (!scale) scale = decimal->integer(1);
            if (!precision) precision = decimal->integer(2);
        }
        // 38 digits are the most that always fit the signed 128-bit integer used for the unscaled
        // value.
        if (precision && *precision > 38)
            throw ParquetError("column " + ci.name + " is a DECIMAL of precision " + std::to_string(*precision) +
                               ", above the 38 digits that can be read");
        const std::int64_t sc = scale.value_or(0);
        // DECIMAL(10, 2) passes with scale 2. The bound of 38 also holds when no precision is
        // given, which keeps the exponent in decimalValue small.
        if (sc < 0 || sc > 38 || (precision && sc > *precision)) damaged("a decimal scale outside 0 to its precision");
        ci.form = Form::Decimal;
        ci.scale = static_cast<int>(sc);
    } else if (integer && ci.unit == TimeUnit::None) {
        const TNode* intType = sub(10);
        // This is a boolean field, whose type code is 1 or 2, so integer() would not see it.
        const TNode* isSigned = intType ? intType->field(2) : nullptr;
        const TNode* time = sub(7);
        if (ct >= 11 && ct <= 14) ci.form = Form::Unsigned;  // UINT_8 .. UINT_64
        else if (isSigned && isSigned->type <= 2 && isSigned->i == 0) ci.form = Form::Unsigned;
        else if (ct == 7 || ct == 8 || time) {
            ci.form = Form::TimeOfDay;
            // unitOf(time->field(2)) is reached only when ct is neither 7 nor 8, and then time is
            // not null.
            ci.clock = ct == 7 ? TimeUnit::Millis : ct == 8 ? TimeUnit::Micros : unitOf(time->field(2));
        }
    } else if (ci.physical == 7 && lt && lt->field(14)) {
        // appendUuid reads 16 bytes per value without looking at the length.
        if (ci.typeLength != 16) damaged("a UUID column whose values are not 16 bytes");
        ci.form = Form::Uuid;
    }
    // The order matters: a byte array that holds a decimal has to become Double before the general
    // rule makes it Text. The kind must name the same array that decodePlain fills for this unit
    // and form, so change the two together.
    if (ci.physical == 0) ci.kind = PqColumn::Kind::Bool;
    else if (ci.physical == 3) ci.kind = PqColumn::Kind::Time;
    else if (ci.unit == TimeUnit::Date) ci.kind = PqColumn::Kind::Date;
    else if (ci.unit != TimeUnit::None) ci.kind = PqColumn::Kind::Time;
    else if (ci.form == Form::Decimal) ci.kind = PqColumn::Kind::Double;
    else if (ci.form == Form::TimeOfDay || ci.form == Form::Uuid) ci.kind = PqColumn::Kind::Text;
    else if (ci.physical == 6 || ci.physical == 7) ci.kind = PqColumn::Kind::Text;
    else ci.kind = PqColumn::Kind::Double;
    return ci;
}

}  // namespace

Value PqColumn::cell(std::size_t i) const {
    // An index past the end reads as absent, which lets PqTable::cell serve columns of unequal
    // length. The flag must be tested before the arrays, which hold fillers for absent cells.
    if (i >= present.size() || !present[i]) return std::monostate{};
    switch (kind) {
    case Kind::Bool: return numbers[i] != 0;
    case Kind::Double: return numbers[i];
    case Kind::Text: return std::string(texts[i]);
    case Kind::Time: return bq_core::isoUtcFromMicros(times[i]);
    case Kind::Date: return dateText(times[i]);
    }
    return std::monostate{};
}

Value PqTable::cell(std::size_t row, std::size_t column) const {
    if (column >= data.size()) return std::monostate{};
    return data[column].cell(row);
}

std::vector<std::vector<Value>> PqTable::rows() const {
    // Copies every cell into its own Value. Rows follow the length of the first column; shorter
    // columns give absent cells.
    std::vector<std::vector<Value>> out(rowCount());
    for (std::size_t r = 0; r < out.size(); ++r) {
        out[r].reserve(data.size());
        for (std::size_t c = 0; c < data.size(); ++c) out[r].push_back(cell(r, c));
    }
    return out;
}

std::vector<std::uint8_t> snappyDecompress(std::span<const std::uint8_t> in, std::size_t limit) {
    const std::uint8_t* p = in.data();
    const std::uint8_t* end = p + in.size();
    // The block begins with its uncompressed length as a varint. A sixth byte that still asks for
    // another ends the loop with an error.
    std::uint64_t len = 0;
    int shift = 0;
    for (;;) {
        if (p >= end) damaged("a Snappy block is cut short");
        const std::uint8_t c = *p++;
        if (shift < 64) len |= static_cast<std::uint64_t>(c & 0x7F) << shift;
        shift += 7;
        if (!(c & 0x80)) break;
        if (shift > 35) damaged("a Snappy block announces an impossible length");
    }
    // Checked before the allocation: from decompress, a block of 100 bytes may announce at most 22
    // * 100 + 64 = 2264.
    if (len > limit) damaged("a Snappy block announces more bytes than it can hold");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(len));
    // op counts the bytes written and never exceeds out.size(), so the subtractions from
    // out.size() below cannot wrap.
    std::size_t op = 0;
    while (p < end) {
        const std::uint8_t t = *p++;
        std::size_t n;
        std::size_t offset;
        // The two lowest bits choose a literal or a copy with an offset of 1, 2 or 4 bytes.
        switch (t & 3) {
        case 0: {
            n = t >> 2;
            if (n >= 60) {
                // Lengths up to 60 fit the tag as length - 1. Tags 60 to 63 say that 1 to 4 length
                // bytes follow: tag byte F0 with next byte 99 is a literal of 100 bytes.
                const int nb = static_cast<int>(n) - 59;
                if (end - p < nb) damaged("a Snappy literal is cut short");
                n = 0;
                for (int k = 0; k < nb; ++k) n |= static_cast<std::size_t>(p[k]) << (8 * k);
                p += nb;
            }
            n += 1;
            if (n > static_cast<std::size_t>(end - p) || n > out.size() - op) damaged("a Snappy literal runs past its block");
            std::memcpy(out.data() + op, p, n);
            p += n;
            op += n;
            continue;
        }
        case 1:
            if (end - p < 1) damaged("a Snappy copy is cut short");
            // The tag holds three bits of length (4 to 11) and the top three of an 11-bit offset.
            // 0x25 followed by 4 copies 5 bytes from 256 + 4 = 260 back.
            n = ((t >> 2) & 7) + 4;
            offset = (static_cast<std::size_t>(t >> 5) << 8) | *p++;
            break;
        case 2:
            if (end - p < 2) damaged("a Snappy copy is cut short");
            n = (t >> 2) + 1;
            offset = p[0] | (static_cast<std::size_t>(p[1]) << 8);
            p += 2;
            break;
        default:
            if (end - p < 4) damaged("a Snappy copy is cut short");
            n = (t >> 2) + 1;
            offset = p[0] | (static_cast<std::size_t>(p[1]) << 8) | (static_cast<std::size_t>(p[2]) << 16) |
                     (static_cast<std::size_t>(p[3]) << 24);
            p += 4;
            break;
        }
        // An offset counts back from the write position, so it can reach only bytes already
        // written; 0 would point at the byte being written.
        if (offset == 0 || offset > op) damaged("a Snappy copy reaches before the start of its block");
        if (n > out.size() - op) damaged("a Snappy copy runs past its block");
        std::uint8_t* o = out.data() + op;
        const std::uint8_t* src = o - offset;
        // memcpy must not be used on overlapping ranges. Going byte by byte reads what was just
        // written: after "ab", offset 2 and length 6 give "abababab".
        if (offset >= n) std::memcpy(o, src, n);
        else for (std::size_t k = 0; k < n; ++k) o[k] = src[k];  // overlapping: repeats bytes
        op += n;
    }
    if (op != out.size()) damaged("a Snappy block is shorter than it announces");
    return out;
}

std::vector<std::uint8_t> gzipDecompress(std::span<const std::uint8_t> in, std::size_t limit) {
    std::vector<std::uint8_t> out;
    try {
        // maxRatio stays at its default of 0, so only the ceiling bounds the output and no Expands
        // error can come from here.
        gunzipPieces(in, GunzipLimits{.ceiling = limit}, [&](std::string_view piece) {
            out.insert(out.end(), piece.begin(), piece.end());
            return true;
        });
    } catch (const InflateError& e) {
        // Callers expect nothing but ParquetError from the decoders, so the other kinds, empty
        // input included, are folded into one message.
        if (e.kind == InflateError::Kind::TooLarge) damaged("a gzip page inflates beyond what it can hold");
        damaged("a gzip page is corrupt or cut short");
    }
    return out;
}

std::vector<std::uint8_t> zstdDecompress(std::span<const std::uint8_t> in, std::size_t limit) {
    try {
        // unzstd throws once the output passes limit, so a page can be shorter than announced but
        // not longer; decodePlain and the index checks find a short one.
        const std::string s = unzstd(in, limit);
        return std::vector<std::uint8_t>(s.begin(), s.end());
    } catch (const InflateError& e) {
        if (e.kind == InflateError::Kind::TooLarge) damaged("a zstd page inflates beyond its announced size");
        damaged("a zstd page is corrupt or cut short");
    }
}

PqTable readParquet(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* b = bytes.data();
    const std::size_t size = bytes.size();
    // 12 bytes are the least possible: the magic, the footer length and the closing magic, 4 bytes
    // each.
    if (size < 12 || std::memcmp(b, "PAR1", 4) != 0) throw ParquetError("not a Parquet file");
    std::uint32_t footerLen;
    std::memcpy(&footerLen, b + size - 8, 4);
    if (footerLen > size - 12) damaged("the footer length is larger than the file");
    // The footer ends 8 bytes before the end of the file. With 1000 bytes and a footer of 200 it
    // starts at 792, and the check above keeps the start at 4 or later.
    const std::size_t footerStart = size - 8 - footerLen;
    // Reading from the start of the file makes the text offsets in the tree file offsets, which
    // columnInfo needs.
    ThriftReader tr(b, size - 8, footerStart);
    const TNode meta = tr.readStruct();

    PqTable table;
    std::vector<ColumnInfo> infos;
    const TNode* schema = meta.field(2);
    if (!schema || (schema->type != 9 && schema->type != 10)) damaged("the footer has no schema");
    // Element 0 is the root of the schema, not a column.
    for (std::size_t k = 1; k < schema->items.size(); ++k) {
        const TNode& el = schema->items[k];
        if (el.type != 12) damaged("a schema element is not a struct");
        // Field 5 is the number of children, which only a group has.
        if (el.field(5)) throw ParquetError("nested columns are not supported; flatten the table first");
        infos.push_back(columnInfo(el, b));
        table.columns.push_back(infos.back().name);
    }
    table.data.resize(infos.size());
    // Set before any chunk is read, because decodeValues chooses its arrays by the column's kind.
    // table.data keeps its size from here on, since the readers hold references into it.
    for (std::size_t c = 0; c < infos.size(); ++c) table.data[c].kind = infos[c].kind;

    // A run-length encoded page can announce many values in a few bytes; no
    // sound file holds more than this many per column.
    const std::size_t cellLimit = size * 1024 + 4096;
    // The chunks of each column, checked in file order: a damaged entry ends
    // the list, and its error counts where it stands in that order.
    const std::size_t perGroup = infos.size() + 1;
    auto orderOf = [&](std::size_t group, std::size_t chunk) { return group * perGroup + chunk + 1; };
    struct Chunk {
        std::size_t order;
        // Points into the footer tree, which stays unchanged until all columns are read.
        const TNode* meta;
    };
    std::vector<std::vector<Chunk>> chunksOf(infos.size());
    std::size_t errorOrder = SIZE_MAX;
    std::exception_ptr error;
    if (const TNode* groups = meta.field(4)) {
        if (groups->type != 9 && groups->type != 10) damaged("the row groups are not a list");
        std::size_t at = 0;
        try {
            for (std::size_t gi = 0; gi < groups->items.size(); ++gi) {
                const TNode& g = groups->items[gi];
                // Until its first chunk is reached, an error counts for the group as a whole.
                at = gi * perGroup;
                if (g.type != 12) damaged("a row group is not a struct");
                const TNode* chunks = g.field(1);
                if (!chunks) continue;
                if (chunks->items.size() > infos.size()) damaged("a row group has more columns than the schema");
                for (std::size_t j = 0; j < chunks->items.size(); ++j) {
                    at = orderOf(gi, j);
                    const TNode& chunk = chunks->items[j];
                    const TNode* cm = chunk.type == 12 ? chunk.field(3) : nullptr;
                    if (!cm || cm->type != 12) damaged("a column chunk has no metadata");
                    // Chunks belong to columns by position: chunk j of a group is column j. A
                    // group with fewer chunks leaves the remaining columns shorter.
                    chunksOf[j].push_back({at, cm});
                }
            }
        } catch (...) {
            // The error is kept and not thrown yet, because a chunk listed before this entry may
            // turn out to be damaged, and that error comes first.
            errorOrder = at;
            error = std::current_exception();
        }
    }

    // Columns are independent: large files read them on several threads.
    // The error reported is the one a reading in file order meets first.
    std::vector<std::size_t> failedAt(infos.size(), SIZE_MAX);
    std::vector<std::exception_ptr> failures(infos.size());
    auto readColumn = [&](std::size_t c) {
        for (const Chunk& ch : chunksOf[c]) {
            // Chunks after a damaged footer entry would not be reached when reading in file order,
            // so their errors must not count. errorOrder does not change while the threads run.
            if (ch.order > errorOrder) return;
            try {
                ChunkReader(b, size, infos[c], table.data[c], cellLimit).read(*ch.meta);
            } catch (...) {
                // The column stops at its first bad chunk. Catching everything also matters for
                // the threads, since an exception leaving one would end the program. Each call
                // writes only to slot c, so no lock is needed.
                failedAt[c] = ch.order;
                failures[c] = std::current_exception();
                return;
            }
        }
    };
    std::size_t workers = 1;
    // Files under 1 MiB are read on the calling thread alone. Above that there are at most 8
    // workers and never more than columns. hardware_concurrency may return 0, hence the max.
    if (size >= (1u << 20)) workers = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, infos.size()});
    if (workers <= 1) {
        for (std::size_t c = 0; c < infos.size(); ++c) readColumn(c);
    } else {
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            // The counter hands each column to exactly one worker, so a thread with small columns
            // simply takes more of them.
            for (std::size_t c; (c = next.fetch_add(1)) < infos.size();) readColumn(c);
        };
        std::vector<std::thread> threads;
        try {
            // Starts at 1 because the calling thread is a worker too.
            for (std::size_t k = 1; k < workers; ++k) threads.emplace_back(work);
        } catch (const std::system_error&) {
            // fewer threads: the columns left are read here
        }
        work();
        // All threads must have ended before failures is looked at, and before the locals they
        // refer to go away.
        for (auto& t : threads) t.join();
    }
    for (std::size_t c = 0; c < infos.size(); ++c)
        if (failures[c] && failedAt[c] < errorOrder) {
            // Lowering errorOrder with each hit leaves the error with the smallest order,
            // whichever thread met it first. The same damaged file therefore gives the same
            // message on every run.
            errorOrder = failedAt[c];
            error = failures[c];
        }
    // A failure in one column discards the whole table; no partly read table is returned.
    if (error) std::rethrow_exception(error);
    return table;
}

PqTable readParquet(const std::string& bytes) {
    // Only views the string's bytes. The table holds copies, so the string need not outlive the
    // call.
    return readParquet(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace bq::data
