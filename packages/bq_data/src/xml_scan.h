#pragma once
// A small pull scanner of XML for the parts of a workbook: start and end tags
// with their attributes (matched by local name, namespace prefixes checked
// against their declarations), the character data of an element (the five
// entities, character references, CDATA sections, comments and processing
// instructions skipped, line ends normalised), and the rules of a
// well-formed document. A document type declaration is refused: a workbook's
// part never has one. UTF-8 (with or without a byte-order mark), UTF-16 and
// ISO-8859-1 texts are read.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bq::data {

// A text that is not well-formed XML; what() names the line and the fault
// ("line 3: the end tag </row> closes <c>").
class XmlScanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XmlScanner {
public:
    // The text must outlive the scanner (UTF-16 and ISO-8859-1 texts are
    // converted into a copy of its own).
    explicit XmlScanner(std::string_view text);

    // The next start or end tag; an empty element (<c/>) gives both. False
    // at the end of the document, which is then known to be well-formed.
    bool next();
    // The next start tag, end tags passed over.
    bool nextStart();

    bool isStart() const { return start_; }
    // The local name of the tag (no prefix).
    std::string_view name() const { return local_; }
    // The decoded value of the start tag's first attribute of this local
    // name; empty when it has none. Valid until the scanner moves on.
    std::string_view attr(std::string_view local);

    // At a start tag: its character data, up to and including its end tag.
    // Child elements give their text with includeChildren, and are a fault
    // without it. Valid until the scanner moves on.
    std::string_view elementText(bool includeChildren = false);

    // Bytes of the document read so far, and its size.
    std::size_t offset() const { return pos_; }
    std::size_t size() const { return doc_.size(); }

private:
    struct Attribute {
        std::string_view qname, local, raw;
        std::size_t colon = std::string_view::npos;  // where its prefix ends
        bool plain = true;  // no reference, no CR, tab or LF: the raw text is the value
        bool decoded = false;
        std::string value;
    };
    struct Declared {
        std::string_view prefix;
        std::size_t depth;
    };

    [[noreturn]] void fail(const std::string& why) const;
    void skipSpace() {
        while (pos_ < doc_.size() && (doc_[pos_] == ' ' || doc_[pos_] == '\n' || doc_[pos_] == '\t' || doc_[pos_] == '\r')) ++pos_;
    }
    std::string_view readName();
    void readStartTag();
    void readEndTag();
    void pop();
    void skipMarkup();  // at "<!" or "<?" inside or between elements
    void checkPrefix(std::string_view qname, std::size_t colon, bool attribute) const;
    std::size_t findLt() const;
    // Checks a run of character data; true when it needs decoding (a
    // reference, a CR, or inside an attribute a tab or LF).
    bool checkText(std::string_view text, bool attribute) const;
    void decodeAppend(std::string& out, std::string_view text, bool attribute) const;
    char32_t reference(std::string_view text, std::size_t& i) const;

    std::string own_;
    std::string_view doc_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_;  // qualified names of the open elements
    std::vector<Declared> declared_;
    std::vector<Attribute> attrs_;
    std::size_t attrCount_ = 0;
    std::string_view local_;
    std::size_t colon_ = std::string_view::npos;
    bool start_ = false, pendingEnd_ = false, sawRoot_ = false;
    std::string scratch_;
};

}  // namespace bq::data
