/*
 * Turns XML bytes into a stream of tags and text, throwing XmlScanError at the first fault. The
 * constructor settles the encoding, checks every character once and steps over the XML
 * declaration, so the rest can compare single bytes of UTF-8 in doc_. From there next() and
 * elementText() both move pos_ forward from one "<" to the next and hand the markup to
 * readStartTag, readEndTag or skipMarkup. These keep open_ and declared_ in step, which is how end
 * tags and namespace prefixes are matched. Text and attribute values are handed out as views into
 * doc_ where possible and are decoded into a buffer only when they must change.
 */
#include <bq_data/xml_scan.h>

#include <bq_core/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace bq::data {

namespace {

// The bytes by what they may be: 1 the start of a name, 2 within a name, 4 a blank.
constexpr std::array<std::uint8_t, 256> kByteKinds = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        // Each byte of 0x80 or more counts as a name byte, so names with non-ASCII letters pass
        // without being decoded; their code points are not looked up.
        const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        const bool within = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        // The bits add up: 'a' gives 3 (start and within), '-' gives 2, a tab gives 4 and '<'
        // gives 0.
        t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>((start ? 1 : 0) | (within ? 2 : 0) |
                                                                   (c == ' ' || c == '\t' || c == '\n' || c == '\r' ? 4 : 0));
    }
    return t;
}();
// The cast matters where char is signed: a byte such as 0xC3 would otherwise become a negative
// index.
inline bool isSpace(char c) { return kByteKinds[static_cast<unsigned char>(c)] & 4; }
inline bool nameStart(unsigned char c) { return kByteKinds[c] & 1; }
inline bool nameChar(unsigned char c) { return kByteKinds[c] & 2; }


bool xmlChar(char32_t c) {
    // The gaps are the other control characters below 0x20, the surrogates 0xD800 to 0xDFFF, and
    // 0xFFFE and 0xFFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The first offset of a byte that is not a character XML allows, or of
// invalid UTF-8; npos when there is none. Eight ASCII bytes at a time.
std::size_t firstBadChar(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (i < n) {
        if (i + 8 <= n) {
            // The subtraction sets the high bit of a byte below 0x20 (0x0A - 0x20 gives 0xEA), and
            // ~w leaves out bytes that had it already. A borrow from a lower byte can only flag
            // too much, which merely sends the word to the byte-wise path below. Tabs and line
            // ends are flagged as well; that path steps over one character and the next round
            // tries eight bytes again.
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            // no byte of 0x80 or more, none below 0x20
            if (((w | ((w - ones * 0x20) & ~w)) & highs) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
            ++i;
            continue;
        }
        // The lead byte gives the length and the top bits, and each following byte adds six more.
        // E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC. C0 and C1 are left out because
        // they could only start overlong forms, and F5 and above because they would pass 0x10FFFF.
        std::size_t len;
        char32_t cp;
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else return i;
        // A sequence cut off by the end of the text is bad at its lead byte; this test also keeps
        // the loop below from reading past the end.
        if (i + len > n) return i;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // overlong forms, surrogates and the non-characters XML leaves out
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || !xmlChar(cp)) return i;
        i += len;
    }
    return std::string_view::npos;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // Only ASCII letters change, whatever the locale; other bytes are kept.
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

}  // namespace

XmlScanner::XmlScanner(std::string_view text) {
    // Past the end it gives 0x100, which equals no byte, so the tests below simply fail on a text
    // shorter than four bytes.
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0x100u; };
    // UTF-16 by its byte-order mark, or by "<?" in two bytes a character
    const bool le = (byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == '<' && byte(1) == 0 && byte(2) == '?' && byte(3) == 0);
    const bool be = (byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0 && byte(1) == '<' && byte(2) == 0 && byte(3) == '?');
    bool converted = false;
    if (le || be) {
        // An even size is what lets unit() read two bytes at every step without reaching the 0x100
        // of byte().
        if (text.size() % 2) fail("a UTF-16 text has an odd number of bytes");
        // A byte-order mark is skipped here and so never reaches own_; a text recognised by its
        // "<?" has none and starts at 0.
        std::size_t i = (byte(0) == 0xFF || byte(0) == 0xFE) ? 2 : 0;
        own_.reserve(text.size() / 2 + text.size() / 8);
        auto unit = [&](std::size_t at) -> char32_t {
            return le ? byte(at) | (byte(at + 1) << 8) : (byte(at) << 8) | byte(at + 1);
        };
        while (i < text.size()) {
            char32_t c = unit(i);
            i += 2;
            if (c >= 0xD800 && c <= 0xDBFF) {
                // At the end of the text d becomes 0, which lies outside the low surrogates, so a
                // high surrogate in last place fails like any other lone one.
                const char32_t d = i < text.size() ? unit(i) : 0;
                if (d < 0xDC00 || d > 0xDFFF) fail("a UTF-16 text has a lone surrogate");
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                i += 2;
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                fail("a UTF-16 text has a lone surrogate");
            }
            bq_core::appendUtf8(own_, c);
        }
        doc_ = own_;
        converted = true;
    } else {
        doc_ = text;
        // The mark has to go before the test for "<?xml", which looks at the very first byte.
        if (doc_.starts_with("\xEF\xBB\xBF")) doc_.remove_prefix(3);
    }
    // The declaration: its encoding
    if (doc_.starts_with("<?xml") && doc_.size() > 5 && isSpace(doc_[5])) {
        const std::size_t close = doc_.find("?>");
        if (close == std::string_view::npos) fail("the XML declaration is not closed");
        const std::string_view decl = doc_.substr(0, close);
        if (const std::size_t e = decl.find("encoding"); e != std::string_view::npos) {
            std::size_t q = decl.find_first_of("\"'", e);
            // With no opening quote q is npos and is passed on to qe, so the one test below covers
            // a missing opening and a missing closing quote.
            const std::size_t qe = q == std::string_view::npos ? q : decl.find(decl[q], q + 1);
            if (qe == std::string_view::npos) fail("the XML declaration's encoding is not quoted");
            const std::string enc = lower(decl.substr(q + 1, qe - q - 1));
            if (enc == "iso-8859-1" || enc == "latin1" || enc == "latin-1") {
                // A text that came as UTF-16 is UTF-8 in own_ by now, and doc_ points into it.
                // Converting again would garble it and append to the buffer being read.
                if (!converted) {
                    own_.reserve(doc_.size());
                    // Each ISO-8859-1 byte is its own code point, so 0xE9 becomes U+00E9 and takes
                    // two bytes in UTF-8. The cast keeps such bytes from turning negative.
                    for (const char c : doc_) bq_core::appendUtf8(own_, static_cast<unsigned char>(c));
                    doc_ = own_;
                }
            } else if (enc != "utf-8" && enc != "utf8" && enc != "utf-16" && enc != "us-ascii" && enc != "ascii") {
                fail("it is in the encoding " + std::string(decl.substr(q + 1, qe - q - 1)) + ", which is not read here");
            }
        }
        // The end is looked up again in the doc_ of now, since the conversion above may have
        // replaced the text and made it longer than when close was found.
        pos_ = doc_.find("?>") + 2;
    }
    // The whole document is checked here, once. Later steps rely on it and test characters again
    // only where a character reference makes a new one.
    if (const std::size_t bad = firstBadChar(doc_); bad != std::string_view::npos) {
        // fail() takes its line number from pos_, so pos_ is moved to the bad byte first.
        pos_ = bad;
        fail("it holds invalid UTF-8 or a character XML does not allow");
    }
}

// The line is that of pos_, counted from 1 by the LF bytes before it. Counting from the start each
// time costs little, as it happens only when throwing.
void XmlScanner::fail(const std::string& why) const {
    const std::size_t at = std::min(pos_, doc_.size());
    const auto line = 1 + std::count(doc_.begin(), doc_.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    throw XmlScanError("line " + std::to_string(line) + ": " + why);
}

// A name; colon_ is where its prefix ends (npos without one).
std::string_view XmlScanner::readName() {
    // colon_ is a document offset while the name is read and is made relative to the name at the
    // end: "x:row" leaves 1. The next call overwrites it, so a caller that still needs it must
    // copy it first.
    const std::size_t from = pos_;
    const std::size_t n = doc_.size();
    const char* p = doc_.data();
    if (pos_ >= n || !nameStart(static_cast<unsigned char>(p[pos_]))) fail("a name is expected");
    colon_ = p[pos_] == ':' ? pos_ : std::string_view::npos;
    ++pos_;
    while (pos_ < n && nameChar(static_cast<unsigned char>(p[pos_]))) {
        if (p[pos_] == ':') {
            // Setting colon_ to the start of the name makes the test after the loop refuse it,
            // just as it refuses a name that begins with a colon. That test also refuses a colon
            // in last place.
            if (colon_ != std::string_view::npos) colon_ = from;  // two colons: no qualified name
            else colon_ = pos_;
        }
        ++pos_;
    }
    const std::string_view name = doc_.substr(from, pos_ - from);
    if (colon_ != std::string_view::npos) {
        if (colon_ == from || colon_ + 1 == pos_) fail("the name " + std::string(name) + " is not a qualified name");
        colon_ -= from;
    }
    return name;
}

void XmlScanner::checkPrefix(std::string_view qname, std::size_t colon, bool attribute) const {
    // A name without a prefix needs no declaration, which is why a plain xmlns attribute is not
    // recorded anywhere.
    if (colon == std::string_view::npos) return;
    const std::string_view prefix = qname.substr(0, colon);
    // The prefix xml is bound by the XML rules themselves, and xmlns is allowed on attributes
    // only, as it makes the declarations.
    if (prefix == "xml" || (attribute && prefix == "xmlns")) return;
    for (const Declared& d : declared_)
        if (d.prefix == prefix) return;
    fail("the namespace prefix " + std::string(prefix) + " is not declared");
}

// At "<" of a start tag.
void XmlScanner::readStartTag() {
    // With no element open, a root already seen means this tag would be a second one.
    if (open_.empty() && sawRoot_) fail("it has content after its root element");
    ++pos_;
    const std::string_view qname = readName();
    // Kept aside because readName overwrites colon_ for each attribute.
    const std::size_t qcolon = colon_;
    // The depth this element will have once it is pushed on open_ at the end; pop() uses it to
    // drop the element's declarations.
    const std::size_t depth = open_.size() + 1;
    // Only the count is reset. The entries of attrs_ stay and are reused by later tags, along with
    // the memory of their value strings.
    attrCount_ = 0;
    bool empty = false;
    for (;;) {
        const std::size_t before = pos_;
        skipSpace();
        if (pos_ >= doc_.size()) fail("it ends inside the tag <" + std::string(qname) + ">");
        if (doc_[pos_] == '>') {
            ++pos_;
            break;
        }
        if (doc_[pos_] == '/') {
            if (pos_ + 1 >= doc_.size() || doc_[pos_ + 1] != '>') fail("a tag has a stray /");
            pos_ += 2;
            empty = true;
            break;
        }
        // No blank was skipped before this attribute, as in <c r="1"s="2">. The test follows those
        // for ">" and "/" because these need no blank before them.
        if (pos_ == before) fail("the attributes of <" + std::string(qname) + "> are not apart");
        const std::string_view an = readName();
        skipSpace();
        if (pos_ >= doc_.size() || doc_[pos_] != '=') fail("the attribute " + std::string(an) + " has no value");
        ++pos_;
        skipSpace();
        if (pos_ >= doc_.size() || (doc_[pos_] != '"' && doc_[pos_] != '\'')) fail("the attribute " + std::string(an) + " is not quoted");
        const std::size_t acolon = colon_;
        const char q = doc_[pos_++];
        // the value up to its quote, in one pass
        std::size_t close = pos_;
        // Notes whether the value holds a byte that decoding would change; most of the work below
        // is skipped when it does not.
        bool special = false;
        for (const std::size_t n = doc_.size();; ++close) {
            if (close == n) fail("it ends inside the attribute " + std::string(an));
            const char c = doc_[close];
            if (c == q) break;
            if (c == '<') fail("the attribute " + std::string(an) + " holds a <");
            if (c == '&' || c == '\r' || c == '\t' || c == '\n') special = true;
        }
        const std::string_view raw = doc_.substr(pos_, close - pos_);
        for (std::size_t k = 0; k < attrCount_; ++k)
            if (attrs_[k].qname == an) fail("the attribute " + std::string(an) + " is given twice");
        if (attrCount_ == attrs_.size()) attrs_.emplace_back();
        Attribute& a = attrs_[attrCount_++];
        a.qname = an;
        a.colon = acolon;
        a.local = acolon == std::string_view::npos ? an : an.substr(acolon + 1);
        a.raw = raw;
        // checkText runs only for a value with such a byte. It throws on a bad reference here,
        // while the tag is read, even if nobody asks for the attribute.
        a.plain = !special || !checkText(raw, true);
        // The entry may come from an earlier tag, whose decoded value must not be taken for this
        // one.
        a.decoded = false;
        pos_ = close + 1;
        // A colon at offset 5 is the one right after "xmlns", so the local part is the prefix
        // being declared.
        if (acolon == 5 && an.starts_with("xmlns:")) {
            if (raw.empty()) fail("the namespace prefix " + std::string(a.local) + " is declared empty");
            declared_.push_back({a.local, depth});
        }
    }
    // Prefixes are checked only after the last attribute, because a tag may use a prefix before
    // the attribute that declares it, or in its own name.
    checkPrefix(qname, qcolon, false);
    for (std::size_t k = 0; k < attrCount_; ++k) checkPrefix(attrs_[k].qname, attrs_[k].colon, true);
    open_.push_back(qname);
    sawRoot_ = true;
    local_ = qcolon == std::string_view::npos ? qname : qname.substr(qcolon + 1);
    start_ = true;
    // An empty element stays on open_ for now; next() or elementText() closes it when it takes the
    // pending end.
    pendingEnd_ = empty;
}

void XmlScanner::pop() {
    // Declarations are pushed in order of depth, so those of the closed element are at the back.
    // Leaving depth 3 makes open_ two long, and entries of depth 3 are dropped.
    open_.pop_back();
    while (!declared_.empty() && declared_.back().depth > open_.size()) declared_.pop_back();
}

// At "</".
void XmlScanner::readEndTag() {
    pos_ += 2;
    const std::string_view qname = readName();
    skipSpace();
    if (pos_ >= doc_.size() || doc_[pos_] != '>') fail("the end tag </" + std::string(qname) + "> is not closed");
    ++pos_;
    if (open_.empty()) fail("the end tag </" + std::string(qname) + "> closes no element");
    // Qualified names are compared, so </row> does not close <x:row>.
    if (open_.back() != qname)
        fail("the end tag </" + std::string(qname) + "> closes <" + std::string(open_.back()) + ">");
    pop();
    // colon_ is still the one readName set for this end tag.
    local_ = colon_ == std::string_view::npos ? qname : qname.substr(colon_ + 1);
    start_ = false;
    attrCount_ = 0;
}

// At "<!" or "<?": a comment, a processing instruction or a CDATA section
// (which elementText reads itself) passed over.
void XmlScanner::skipMarkup() {
    const std::string_view rest = doc_.substr(pos_);
    if (rest.starts_with("<!--")) {
        // The search starts behind the opening "<!--" so that its own dashes do not count. The
        // first "--" must be the one that ends the comment, as XML allows none inside.
        const std::size_t end = doc_.find("--", pos_ + 4);
        if (end == std::string_view::npos) fail("it ends inside a comment");
        if (end + 2 >= doc_.size() || doc_[end + 2] != '>') fail("a comment holds --");
        pos_ = end + 3;
    } else if (rest.starts_with("<?")) {
        pos_ += 2;
        const std::string_view target = readName();
        // The constructor has already passed a declaration at the very start, so one met here is
        // out of place. The target is refused in upper or mixed case too.
        if (lower(target) == "xml") fail("an XML declaration stands where it may not");
        const std::size_t end = doc_.find("?>", pos_);
        if (end == std::string_view::npos) fail("it ends inside a processing instruction");
        // The target must be followed by a blank or directly by "?>": <?a?> and <?a b?> pass,
        // <?a=b?> does not.
        if (end > pos_ && !isSpace(doc_[pos_])) fail("a processing instruction's target runs into its text");
        pos_ = end + 2;
    } else if (rest.starts_with("<![CDATA[")) {
        if (open_.empty()) fail("it has a CDATA section outside its root element");
        const std::size_t end = doc_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) fail("it ends inside a CDATA section");
        // elementText relies on pos_ standing just behind "]]>" to work out where the section's
        // text ended.
        pos_ = end + 3;
    } else if (rest.starts_with("<!DOCTYPE")) {
        fail("it has a document type declaration, which a workbook's part never has");
    } else {
        fail("it has markup that is not XML");
    }
}

// The next "<" from pos_: the few bytes of a cell's value looked at one by
// one, a long text by memchr.
std::size_t XmlScanner::findLt() const {
    const char* p = doc_.data();
    const std::size_t n = doc_.size(), near = std::min(n, pos_ + 16);
    for (std::size_t i = pos_; i < near; ++i)
        if (p[i] == '<') return i;
    // The loop has then looked at everything that was left.
    if (near == n) return std::string_view::npos;
    const void* lt = std::memchr(p + near, '<', n - near);
    return lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - p) : std::string_view::npos;
}

bool XmlScanner::next() {
    // The second half of an empty element: no text is read, and local_ still holds its name from
    // the start tag.
    if (pendingEnd_) {
        pendingEnd_ = false;
        pop();
        start_ = false;
        attrCount_ = 0;
        return true;
    }
    for (;;) {
        const std::size_t found = findLt();
        const bool lt = found != std::string_view::npos;
        const std::size_t at = lt ? found : doc_.size();
        const std::string_view text = doc_.substr(pos_, at - pos_);
        if (!text.empty()) {
            if (open_.empty()) {
                // Before and after the root element only blanks may stand, not even a character
                // reference.
                if (!std::all_of(text.begin(), text.end(), isSpace)) fail("it has text outside its root element");
            } else {
                // Called for its faults alone: text passed over by next() is not decoded but must
                // still be well-formed.
                checkText(text, false);
            }
        }
        pos_ = at;
        if (!lt) {
            if (!open_.empty()) fail("it ends before <" + std::string(open_.back()) + "> is closed");
            if (!sawRoot_) fail("it has no element");
            // pos_ now stands at the end and open_ is empty, so a further call gives false again.
            return false;
        }
        // A "<" as the last byte gives '\0' here and goes on to readStartTag, which fails for want
        // of a name.
        const char c = pos_ + 1 < doc_.size() ? doc_[pos_ + 1] : '\0';
        if (c == '/') {
            readEndTag();
            return true;
        }
        if (c == '!' || c == '?') {
            skipMarkup();
            continue;
        }
        readStartTag();
        return true;
    }
}

bool XmlScanner::nextStart() {
    while (next())
        if (start_) return true;
    return false;
}

std::string_view XmlScanner::attr(std::string_view local) {
    for (std::size_t k = 0; k < attrCount_; ++k) {
        Attribute& a = attrs_[k];
        if (a.local != local) continue;
        // A plain value is a view into doc_. Any other is decoded on first request and kept in the
        // entry, so asking again costs nothing more.
        if (a.plain) return a.raw;
        if (!a.decoded) {
            a.value.clear();
            decodeAppend(a.value, a.raw, true);
            a.decoded = true;
        }
        return a.value;
    }
    // A missing attribute and one with an empty value both come back empty.
    return {};
}

bool XmlScanner::checkText(std::string_view text, bool attribute) const {
    bool special = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&') {
            std::size_t j = i;
            (void)reference(text, j);
            // reference() leaves j behind the ";" and the loop adds one: in "a&lt;b" j becomes 5,
            // i is set to 4 and the next character looked at is b.
            i = j - 1;
            special = true;
        } else if (c == '\r' || (attribute && (c == '\t' || c == '\n'))) {
            // A tab or LF in element text stays as it is; in an attribute value it becomes a space
            // and so needs decoding.
            special = true;
        } else if (c == ']' && !attribute && text.substr(i).starts_with("]]>")) {
            fail("its text holds ]]>");
        }
    }
    return special;
}

// At "&" of text[i]: the character of the reference; i moves past its ";".
char32_t XmlScanner::reference(std::string_view text, std::size_t& i) const {
    const std::size_t semi = text.find(';', i + 1);
    // The second test refuses "&;", which also makes name[0] below valid.
    if (semi == std::string_view::npos || semi == i + 1) fail("it has an & that starts no reference");
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    i = semi + 1;
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "amp") return '&';
    if (name == "apos") return '\'';
    if (name == "quot") return '"';
    if (name[0] != '#') {
        // Tells a stray & that happens to have a ";" further on, as in "a & b;", from a
        // well-formed name that is not one of the five.
        for (const char c : name)
            if (!nameChar(static_cast<unsigned char>(c))) fail("it has an & that starts no reference");
        fail("the entity &" + std::string(name) + "; is not declared");
    }
    const bool hex = name.size() > 1 && name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    char32_t cp = 0;
    // Eight digits at most keep cp within 32 bits, up to FFFFFFFF in hexadecimal; xmlChar then
    // refuses what lies above 0x10FFFF. "&#x41;" has the digits 41 and gives 4 * 16 + 1 = 65, an
    // A.
    bool ok = !digits.empty() && digits.size() <= 8;
    for (const char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else {
            ok = false;
            break;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    if (!ok || !xmlChar(cp)) fail("the character reference &" + std::string(name) + "; names no character XML allows");
    return cp;
}

// The text of a checked run with its references replaced and its line ends
// normalised (CR LF and CR to LF; in an attribute, tab, LF and CR to a space).
void XmlScanner::decodeAppend(std::string& out, std::string_view text, bool attribute) const {
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '&') {
            // The character of a reference is appended as it is, so "&#10;" in an attribute stays
            // a line end while a literal LF becomes a space.
            bq_core::appendUtf8(out, reference(text, i));
        } else if (c == '\r') {
            ++i;
            // CR LF counts as one line end: "a\r\nb" gives "a\nb", or "a b" in an attribute.
            if (i < text.size() && text[i] == '\n') ++i;
            out += attribute ? ' ' : '\n';
        } else {
            out += attribute && (c == '\t' || c == '\n') ? ' ' : c;
            ++i;
        }
    }
}

std::string_view XmlScanner::elementText(bool includeChildren) {
    // An empty element has no text; next() takes its pending end, so the scanner stands behind it
    // as after any other element.
    if (pendingEnd_) {
        next();
        return {};
    }
    // Counts the element itself, so its own end tag is the one that brings open_ below this
    // number.
    const std::size_t depth = open_.size();
    std::string_view view;
    bool own = false;
    auto add = [&](std::string_view run, bool plain) {
        if (run.empty()) return;
        // A first run that needs no decoding is returned as a view without a copy. Only a second
        // run, or one to decode, moves the text to scratch_: "ab<!--x-->cd" starts as a view of
        // "ab" and ends as "abcd" in scratch_.
        if (!own && plain && view.empty()) {
            view = run;
            return;
        }
        if (!own) {
            scratch_.assign(view);
            own = true;
        }
        if (plain) scratch_.append(run);
        else decodeAppend(scratch_, run, false);
    };
    for (;;) {
        const std::size_t at = findLt();
        if (at == std::string_view::npos) {
            pos_ = doc_.size();
            fail("it ends before <" + std::string(open_.back()) + "> is closed");
        }
        const std::string_view run = doc_.substr(pos_, at - pos_);
        // checkText both refuses faults in the run and tells whether it can be taken unchanged.
        add(run, !checkText(run, false));
        pos_ = at;
        const std::string_view rest = doc_.substr(pos_);
        if (rest.starts_with("</")) {
            readEndTag();
            // End tags of child elements leave open_ at depth or above, and the loop goes on. The
            // end tag that ends it is used up here, and next() will not report it.
            if (open_.size() < depth) return own ? std::string_view(scratch_) : view;
        } else if (rest.starts_with("<![CDATA[")) {
            const std::size_t from = pos_ + 9;
            skipMarkup();
            // Cuts off the "]]>" that skipMarkup has passed.
            const std::string_view data = doc_.substr(from, pos_ - 3 - from);
            // a CDATA section's text is taken as it stands, its line ends normalised
            if (data.find('\r') == std::string_view::npos) {
                // Passed as plain, so an & in the section stays an & and is not taken for a
                // reference.
                add(data, true);
            } else {
                if (!own) {
                    scratch_.assign(view);
                    own = true;
                }
                // A CR before an LF is dropped and the LF copied; any other CR, also one in last
                // place, becomes an LF.
                for (std::size_t i = 0; i < data.size(); ++i)
                    if (data[i] != '\r') scratch_ += data[i];
                    else if (i + 1 >= data.size() || data[i + 1] != '\n') scratch_ += '\n';
            }
        } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
            skipMarkup();
        } else {
            if (!includeChildren) fail("<" + std::string(open_.back()) + "> holds an element where its text belongs");
            readStartTag();
            // A child such as <b/> must be closed here because this loop does not go through
            // next(). Left pending, its end would keep open_ one too long and the next end tag
            // would not match.
            if (pendingEnd_) {
                pendingEnd_ = false;
                pop();
            }
        }
    }
}

}  // namespace bq::data
