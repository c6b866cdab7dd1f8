// libFuzzer target: the workbook reader (the ZIP directory, stored and
// deflated parts, the XML of the parts) within small limits, and raw deflate.
#include <bq_data/inflate.h>
#include <bq_data/xlsx.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    try {
        (void)bq::data::readXlsx(in, {.partCeiling = 1 << 20, .ratioAfter = 1 << 14, .maxRatio = 200});
    } catch (const bq::data::XlsxReadError&) {
    } catch (const bq::data::InflateError&) {
    }
    try {
        const std::string out = bq::data::inflateRaw(in, 4096, {.ceiling = 1 << 20}, "the fuzz input");
        if (out.size() != 4096) __builtin_trap();
    } catch (const bq::data::InflateError&) {
    }
    return 0;
}
