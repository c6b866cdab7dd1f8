#pragma once
// UTF-8 decoding, lenient and strict.
//
// Valid UTF-8 here is exactly that of RFC 3629: no overlong forms, no
// surrogates (U+D800..U+DFFF), nothing above U+10FFFF. The lenient decoders
// replace each maximal ill-formed subpart (the longest prefix of a valid
// sequence, or else one byte) with one U+FFFD, the practice Unicode recommends
// and that browsers follow: "\xE2\x82" then "A" gives U+FFFD "A", an overlong
// "\xC0\xAF" gives two U+FFFD.
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>

namespace bq_core {

// A text that is not valid UTF-8. offset() is the 0-based offset of the first
// byte of the first ill-formed sequence; what() is one sentence.
class Utf8Error : public std::exception {
public:
    explicit Utf8Error(std::size_t offset);
    const char* what() const noexcept override { return message_.c_str(); }
    std::size_t offset() const noexcept { return offset_; }

private:
    std::size_t offset_;
    std::string message_;
};

// Reads one code point at s[pos] (pos < s.size()). On success returns the
// sequence length (1..4) and sets cp; on failure returns minus the length of
// the maximal ill-formed subpart (-1..-3) and leaves cp unspecified.
int decodeUtf8At(std::string_view s, std::size_t pos, char32_t& cp);

// True when the whole text is valid UTF-8; otherwise *errorOffset (when given)
// gets the offset of the first ill-formed sequence.
bool isValidUtf8(std::string_view s, std::size_t* errorOffset = nullptr);

// Count of bytes at the end of s that begin a valid sequence which the text
// cuts short (0..3): what a stream decoder keeps for the next chunk.
std::size_t incompleteUtf8Tail(std::string_view s);

// Appends the UTF-8 form of a code point (c below 0x110000, not a surrogate).
void appendUtf8(std::string& out, char32_t c);

// Lenient decoders: invalid sequences become U+FFFD.
QString utf8ToQString(std::string_view s);
std::u32string utf8ToU32(std::string_view s);
// UTF-8 in, valid UTF-8 out (invalid sequences become EF BF BD).
std::string sanitizeUtf8(std::string_view s);

// Strict decoders: throw Utf8Error at the first invalid sequence.
QString utf8ToQStringStrict(std::string_view s);
std::u32string utf8ToU32Strict(std::string_view s);

inline std::string_view toView(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace bq_core
