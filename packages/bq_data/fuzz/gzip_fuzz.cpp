// libFuzzer target: gzip and Snappy page input.
#include <bq_data/parquet.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    try {
        (void)bq::data::gzipDecompress(in, size * 1032 + 1024);
    } catch (const bq::data::ParquetError&) {
    }
    try {
        (void)bq::data::snappyDecompress(in, size * 22 + 64);
    } catch (const bq::data::ParquetError&) {
    }
    return 0;
}
