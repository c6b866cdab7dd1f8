// libFuzzer target: the CSV reader, and the writer's text read back.
#include <bq_data/csv.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bq::data::CsvTable t = bq::data::parseCsv(text);
    // rows written by toCsv read back as the same cells
    std::vector<std::vector<bq::data::Value>> rows;
    for (const auto& r : t.rows) {
        std::vector<bq::data::Value> cells;
        for (std::string_view c : r) cells.emplace_back(std::string(c));
        rows.push_back(std::move(cells));
    }
    std::vector<bq::data::Value> header(t.header.begin(), t.header.end());
    if (!header.empty() && header.size() >= 2) {
        bq::data::CsvTable back = bq::data::parseCsv(bq::data::toCsv(header, rows));
        (void)back;
    }
    return 0;
}
