// libFuzzer target: the Parquet reader on any bytes.
#include <bq_data/parquet.h>
#include <bq_data/quote_table.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        bq::data::PqTable t = bq::data::readParquet(std::span<const std::uint8_t>(data, size));
        // A table that reads well may still be refused as quotes, which is a normal outcome; any
        // other exception type escapes and stops the fuzzer.
        try {
            (void)bq::data::quotesFromTable(t, {});
        } catch (const bq::data::LoadIssue&) {
        }
    } catch (const bq::data::ParquetError&) {
    }
    return 0;
}
