// libFuzzer target: the one gzip inflater (whole, and in small pieces with a
// ratio check), zstd frames, and Snappy page input.
#include <bq_data/inflate.h>
#include <bq_data/parquet.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    std::string whole;
    try {
        whole = bq::data::gunzip(in, {.ceiling = size * 1032 + 1024});
    } catch (const bq::data::InflateError&) {
        whole.clear();
    }
    // the same bytes in pieces of 4 KiB, stopped by the sink after 64 KiB
    try {
        std::size_t seen = 0;
        bq::data::gunzipPieces(in, {.ceiling = 1 << 20, .ratioAfter = 1 << 14, .maxRatio = 50, .piece = 4096},
                               [&](std::string_view p) {
                                   if (p.size() > 4096) __builtin_trap();
                                   seen += p.size();
                                   return seen < (1 << 16);
                               });
    } catch (const bq::data::InflateError&) {
    }
    try {
        (void)bq::data::unzstd(in, 1 << 20);
    } catch (const bq::data::InflateError&) {
    }
    try {
        (void)bq::data::snappyDecompress(in, size * 22 + 64);
    } catch (const bq::data::ParquetError&) {
    }
    return 0;
}
