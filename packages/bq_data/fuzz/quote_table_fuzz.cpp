// libFuzzer target: CSV text through the quote-table import.
#include <bq_data/csv.h>
#include <bq_data/quote_table.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bq::data::CsvTable t = bq::data::parseCsv(text);
    bq::data::LoadOptions o;
    // A fixed time keeps runs repeatable, so the same input takes the same path.
    o.valuationTime = bq::data::TimePoint(std::chrono::microseconds(1'774'017'000'000'000LL));
    // The input's size decides whether a spot is supplied, so both cases are reached.
    if (size % 2) o.spots["SPX"] = 5800;
    try {
        auto quotes = bq::data::quotesFromTable(t.header, t.rows, o);
        for (const auto& q : quotes) (void)q.label();
    } catch (const bq::data::LoadIssue&) {
    } catch (const bq::data::CsvTextError&) {
    }
    // Cells also go straight to the field parsers, which the import may not reach if it stops
    // early.
    for (const auto& r : t.rows)
        for (const auto& c : r) {
            (void)bq::data::parseOsi(c);
            // Caught per cell so that the remaining parsers still run.
            try { (void)bq::data::parseTime(c); } catch (const bq::data::TimeRangeError&) {}
            (void)bq::data::detail::num(c);
            (void)bq::data::detail::num(c, true);
            (void)bq::data::detail::date(c);
        }
    return 0;
}
