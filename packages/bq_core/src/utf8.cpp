/*
 * Decodes, checks and writes UTF-8, with decodeUtf8At deciding throughout what counts as a valid
 * sequence. Its signed result steers the loops: a positive count steps past a good sequence, a
 * negative one past a bad one, and since it is never 0 a loop cannot stall. The lenient paths put
 * U+FFFD in place of a bad step, while the strict ones throw Utf8Error with the offset where it
 * began. No state is kept between calls, so a reader of chunks has to hold back the bytes counted
 * by incompleteUtf8Tail itself.
 */
#include "utf8.h"

#include <cstdint>
#include <cstring>

namespace bq_core {

Utf8Error::Utf8Error(std::size_t offset)
    : offset_(offset), message_("The text is not valid UTF-8 at byte " + std::to_string(offset) + ".") {}

int decodeUtf8At(std::string_view s, std::size_t pos, char32_t& cp) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    const std::size_t left = s.size() - pos;
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return -1;  // continuation byte, C0, C1 or F5..FF
    }
    // A failure at byte i returns -i, so the failing byte is not consumed and gets read again as a
    // possible start. E2 82 41 fails at i = 2 and gives -2; the next call then reads 41 as "A".
    for (int i = 1; i < len; ++i) {
        if (static_cast<std::size_t>(i) >= left) return -i;
        const unsigned char b = p[i];
        // Only the second byte has a narrowed range. E0 80 and ED A0 therefore fail at i = 1 and
        // give -1.
        const unsigned char l = i == 1 ? lo : 0x80;
        const unsigned char h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return -i;
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

bool isValidUtf8(std::string_view s, std::size_t* errorOffset) {
    std::size_t i = 0;
    char32_t cp;
    while (i < s.size()) {
        // ASCII runs eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t w;
            // memcpy is used because s.data() + i may not be aligned for a 64-bit read. The mask
            // tests the top bit of all eight bytes, so byte order does not matter.
            std::memcpy(&w, s.data() + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        // The run above can end exactly at the end of the text, and decodeUtf8At needs a byte at
        // i.
        if (i >= s.size()) break;
        const int n = decodeUtf8At(s, i, cp);
        if (n < 0) {
            if (errorOffset) *errorOffset = i;
            return false;
        }
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t incompleteUtf8Tail(std::string_view s) {
    const std::size_t n = s.size();
    // A sequence has at most four bytes, so the lead of one cut short lies within the last three.
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(s[n - back]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
        if (b < 0xC2) return 0;
        const std::size_t need = b <= 0xDF ? 2 : (b <= 0xEF ? 3 : (b <= 0xF4 ? 4 : 0));
        if (need <= back) return 0;  // complete (or not a lead byte)
        // The length alone does not settle it: a final E0 80 needs three bytes and has two, but it
        // decodes to -1 rather than -2, so nothing is held back.
        char32_t cp;
        // A cut-short valid prefix fails with exactly its own length.
        return decodeUtf8At(s, n - back, cp) == -static_cast<int>(back) ? back : 0;
    }
    return 0;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

template <class Sink>
void decodeLenient(std::string_view s, Sink&& sink) {
    std::size_t i = 0;
    char32_t cp;
    while (i < s.size()) {
        const int n = decodeUtf8At(s, i, cp);
        if (n > 0) {
            sink(cp);
            i += static_cast<std::size_t>(n);
        } else {
            sink(char32_t{0xFFFD});
            i += static_cast<std::size_t>(-n);
        }
    }
}

template <class Sink>
void decodeStrict(std::string_view s, Sink&& sink) {
    std::size_t i = 0;
    char32_t cp;
    while (i < s.size()) {
        const int n = decodeUtf8At(s, i, cp);
        if (n < 0) throw Utf8Error(i);
        sink(cp);
        i += static_cast<std::size_t>(n);
    }
}

// Code points from U+10000 up need two UTF-16 units: U+1F600 becomes D83D DE00.
void appendUtf16(QString& out, char32_t cp) {
    if (cp < 0x10000) {
        out.append(QChar(static_cast<char16_t>(cp)));
    } else {
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
    }
}

}  // namespace

QString utf8ToQString(std::string_view s) {
    QString out;
    // The byte count is enough room: a four-byte sequence gives two units, and shorter or bad ones
    // give one.
    out.reserve(static_cast<qsizetype>(s.size()));
    decodeLenient(s, [&](char32_t cp) { appendUtf16(out, cp); });
    return out;
}

std::u32string utf8ToU32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    decodeLenient(s, [&](char32_t cp) { out.push_back(cp); });
    return out;
}

std::string sanitizeUtf8(std::string_view s) {
    std::size_t bad = 0;
    if (isValidUtf8(s, &bad)) return std::string(s);
    std::string out(s.substr(0, bad));
    // A single bad byte grows to three, so the result can outgrow this reserve and the string then
    // reallocates.
    out.reserve(s.size() + 8);
    std::size_t i = bad;
    char32_t cp;
    while (i < s.size()) {
        const int n = decodeUtf8At(s, i, cp);
        if (n > 0) {
            out.append(s.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

QString utf8ToQStringStrict(std::string_view s) {
    std::size_t bad = 0;
    // The check has to come first, because QString::fromUtf8 does not report invalid bytes.
    if (!isValidUtf8(s, &bad)) throw Utf8Error(bad);
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::u32string utf8ToU32Strict(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    decodeStrict(s, [&](char32_t cp) { out.push_back(cp); });
    return out;
}

}  // namespace bq_core
