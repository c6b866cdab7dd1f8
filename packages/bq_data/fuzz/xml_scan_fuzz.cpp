// libFuzzer target: the XML scanner of the workbook reader over any bytes,
// walked as the reader walks a part: tags, attributes by local name, the
// text of values and string items.
#include <bq_data/xml_scan.h>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    try {
        bq::data::XmlScanner x(in);
        std::size_t last = 0, chars = 0;
        while (x.next()) {
            if (x.offset() < last || x.offset() > x.size()) __builtin_trap();
            last = x.offset();
            if (!x.isStart()) continue;
            chars += x.attr("r").size() + x.attr("t").size() + x.attr("id").size();
            if (x.name() == "v") chars += x.elementText().size();
            else if (x.name() == "t") chars += x.elementText(true).size();
        }
        // decoded text is never longer than the document holds (a reference shrinks)
        if (chars > 4 * x.size() + 16) __builtin_trap();
    } catch (const bq::data::XmlScanError&) {
    }
    return 0;
}
