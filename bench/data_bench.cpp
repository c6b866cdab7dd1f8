// Data files: CSV import, Parquet read and write, XLSX write and read.
#include <bq_data/csv.h>
#include <bq_data/inflate.h>
#include <bq_data/parquet.h>
#include <bq_data/quote_table.h>
#include <bq_data/xlsx.h>

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdio>
#include <random>

using namespace bq::data;

namespace {

// Times the import and export of tables as CSV, Parquet and XLSX, and the refusal of an
// overexpanding gzip. One generated quote table is encoded into each of the three formats, so the
// import benchmarks work on the same million rows. The shared inputs are function-local statics,
// built on first use and then kept; benchmarks fetch them before their timed loops, which keeps
// the building out of the figures. A separate table of plain doubles measures Parquet without text
// or time columns.
constexpr std::size_t kRows = 1'000'000;

// A broker-style quote table: OSI contract, bid, ask, underlying price, time.
struct QuoteRows {
    // Columns run in parallel: index i in each vector belongs to the same quote, so all five must
    // grow together.
    std::vector<std::string> contract;
    std::vector<double> bid, ask, spot;
    std::vector<std::int64_t> tsNanos;
};

const QuoteRows& quoteRows() {
    static const QuoteRows rows = [] {
        QuoteRows q;
        std::mt19937_64 rng(5);
        for (std::size_t i = 0; i < kRows; ++i) {
            // 400 strikes, from 4000 to 5995 in steps of 5, repeat every 400 rows.
            const int strike = 4000 + static_cast<int>(i % 400) * 5;
            // Blocks of 400 rows alternate between calls and puts, so 800 rows cover each strike
            // on both sides.
            const bool call = (i / 400) % 2 == 0;
            char sym[32];
            // The day advances every 800 rows and wraps after 28, so contracts repeat after 22,400
            // rows. Row 801 has strike 4005, is a call and falls on day 02, giving "SPXW
            // 260302C04005000". The strike is written in thousandths, padded to eight digits.
            std::snprintf(sym, sizeof sym, "SPXW  2603%02d%c%08d", 1 + static_cast<int>(i / 800 % 28), call ? 'C' : 'P',
                          strike * 1000);
            // Mid runs from 1.00 to 200.99, so the bid stays positive after 0.05 is taken off.
            const double mid = 1 + static_cast<double>(rng() % 20000) / 100.0;
            q.contract.emplace_back(sym);
            q.bid.push_back(mid - 0.05);
            q.ask.push_back(mid + 0.05);
            q.spot.push_back(5800.25);
            // Rows are 1000 ns apart, a whole microsecond, so quoteFile can divide by 1000 without
            // losing any part of the time.
            q.tsNanos.push_back(1'774'017'000'000'000'000LL + static_cast<std::int64_t>(i) * 1000);
        }
        return q;
    }();
    return rows;
}

const std::string& quoteCsv() {
    static const std::string text = [] {
        const QuoteRows& q = quoteRows();
        std::string s = "contract,bid,ask,underlying_price,ts_recv\n";
        char line[128];
        for (std::size_t i = 0; i < kRows; ++i) {
            // snprintf returns the length the full line needs, even when it had to cut it. The
            // append below relies on that length fitting the buffer; these rows need at most 64
            // characters of the 128.
            const int n = std::snprintf(line, sizeof line, "%s,%.2f,%.2f,%.2f,%lld\n", q.contract[i].c_str(), q.bid[i],
                                        q.ask[i], q.spot[i], static_cast<long long>(q.tsNanos[i]));
            s.append(line, n);
        }
        return s;
    }();
    return text;
}

void CsvImportQuotes(benchmark::State& state) {
    const std::string& text = quoteCsv();
    for (auto _ : state) {
        // The table is created and destroyed in each iteration, so freeing its cells is part of
        // the time. CsvParseOnly does the same without the quote conversion, and the difference
        // between the two is roughly the cost of that conversion.
        CsvTable t = parseCsv(text);
        auto quotes = quotesFromTable(t.header, t.rows, {});
        benchmark::DoNotOptimize(quotes.data());
    }
    // The rate counts bytes of CSV text read, not the size of the resulting quotes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["rows"] = kRows;
}
// Wall-clock time is used for the rates, since CPU time by default covers the main thread only.
BENCHMARK(CsvImportQuotes)->Unit(benchmark::kMillisecond)->UseRealTime();

void CsvParseOnly(benchmark::State& state) {
    const std::string& text = quoteCsv();
    for (auto _ : state) {
        CsvTable t = parseCsv(text);
        benchmark::DoNotOptimize(t.rows.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(CsvParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cell value is row * 0.5 + column, so row 3, column 2 holds 3.5.
std::vector<std::vector<Value>> doubleRows(std::size_t cols) {
    std::vector<std::vector<Value>> rows(kRows);
    for (std::size_t i = 0; i < kRows; ++i)
        for (std::size_t c = 0; c < cols; ++c) rows[i].emplace_back(static_cast<double>(i) * 0.5 + static_cast<double>(c));
    return rows;
}

const std::vector<std::uint8_t>& doubleFile() {
    static const std::vector<std::uint8_t> bytes =
        writeParquet({"a", "b", "c", "d"}, {"double", "double", "double", "double"}, doubleRows(4));
    return bytes;
}

void ParquetReadDoubles(benchmark::State& state) {
    const auto& bytes = doubleFile();
    for (auto _ : state) {
        PqTable t = readParquet(bytes);
        benchmark::DoNotOptimize(t.data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(ParquetReadDoubles)->Unit(benchmark::kMillisecond)->UseRealTime();

void ParquetWriteDoubles(benchmark::State& state) {
    // The library may call this function several times while it settles on an iteration count; the
    // static keeps the million rows from being rebuilt each time.
    static const auto rows = doubleRows(4);
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = writeParquet({"a", "b", "c", "d"}, {"double", "double", "double", "double"}, rows);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    // The last file's size stands for every iteration, which holds as long as equal rows encode to
    // equal lengths.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(ParquetWriteDoubles)->Unit(benchmark::kMillisecond);

const std::vector<std::uint8_t>& quoteFile() {
    static const std::vector<std::uint8_t> bytes = [] {
        const QuoteRows& q = quoteRows();
        std::vector<std::vector<Value>> rows(kRows);
        // Cells follow the order of the names and types given to writeParquet below; a column
        // moved in one list must move in all three. The time goes in as a TimePoint in
        // microseconds, while the CSV and the workbook carry integer nanoseconds.
        for (std::size_t i = 0; i < kRows; ++i)
            rows[i] = {q.contract[i], q.bid[i], q.ask[i], q.spot[i], TimePoint(std::chrono::microseconds(q.tsNanos[i] / 1000))};
        return writeParquet({"contract", "bid", "ask", "underlying_price", "ts_recv"},
                            {"string", "double", "double", "double", "ts"}, rows);
    }();
    return bytes;
}

void ParquetQuotesRead(benchmark::State& state) {
    const auto& bytes = quoteFile();
    for (auto _ : state) {
        // Reading and conversion are timed together, and the intermediate table is a temporary
        // freed within the iteration.
        auto quotes = quotesFromTable(readParquet(bytes), {});
        benchmark::DoNotOptimize(quotes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["rows"] = kRows;
}
BENCHMARK(ParquetQuotesRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void XlsxWrite100kBy20(benchmark::State& state) {
    std::vector<Value> header;
    for (int c = 0; c < 20; ++c) header.emplace_back("col" + std::to_string(c));
    std::vector<std::vector<Value>> rows(100'000);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 20; ++c) {
            // Columns 0, 5, 10 and 15 hold text and the other 16 hold numbers. Row 7 has "SPX row
            // 7" four times, and 3.07 in column 3.
            if (c % 5 == 0) rows[r].emplace_back(std::string("SPX row ") + std::to_string(r));
            else rows[r].emplace_back(static_cast<double>(r) * 0.01 + c);
        }
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = writeXlsx(header, rows, "bench");
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(XlsxWrite100kBy20)->Unit(benchmark::kMillisecond);

// The quote table's million rows as a workbook of the broker table's five
// columns.
const std::vector<std::uint8_t>& quoteBook() {
    static const std::vector<std::uint8_t> book = [] {
        const QuoteRows& q = quoteRows();
        std::vector<std::vector<Value>> rows;
        // A million rows and the header still fit on one sheet, whose format limit is 1,048,576
        // rows; a larger kRows could pass it.
        rows.reserve(kRows);
        for (std::size_t i = 0; i < kRows; ++i)
            rows.push_back({q.contract[i], q.bid[i], q.ask[i], q.spot[i], static_cast<std::int64_t>(q.tsNanos[i])});
        return writeXlsx({std::string("contract"), std::string("bid"), std::string("ask"),
                          std::string("underlying_price"), std::string("ts_recv")},
                         rows, "bench");
    }();
    return book;
}

// The workbook read as the Data screen reads it: the sheet's rows counted in
// a progress, then imported as quotes.
void XlsxImportQuotes(benchmark::State& state) {
    const std::vector<std::uint8_t>& book = quoteBook();
    for (auto _ : state) {
        // A new progress for each iteration, so counts from the previous import do not carry over.
        // The same object goes through both the sheet read and the conversion.
        ImportProgress progress;
        const XlsxTable t = readXlsx(book, {}, &progress);
        auto quotes = quotesFromTable(t.header, t.rows, {.progress = &progress});
        benchmark::DoNotOptimize(quotes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * book.size()));
    state.counters["rows"] = kRows;
}
BENCHMARK(XlsxImportQuotes)->Unit(benchmark::kMillisecond)->UseRealTime();

void XlsxReadSheetOnly(benchmark::State& state) {
    const std::vector<std::uint8_t>& book = quoteBook();
    for (auto _ : state) {
        ImportProgress progress;
        // The same read as in XlsxImportQuotes without the conversion, so the two times show how
        // the import divides.
        const XlsxTable t = readXlsx(book, {}, &progress);
        benchmark::DoNotOptimize(t.rows.data());
    }
    state.counters["rows"] = kRows;
}
BENCHMARK(XlsxReadSheetOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// A gzip of 1 GiB of zeros (about 1 MB) refused as a text file's reader
// refuses it: after 16 MiB of output that expanded more than 200 times.
static void GzipOfZerosRefused(benchmark::State& state) {
    static const std::vector<std::uint8_t> bomb = [] {
        // Zeroed fields leave the allocator hooks null, which makes zlib use its own defaults.
        z_stream zs{};
        // Adding 16 to the window bits selects a gzip header and trailer instead of the zlib ones.
        deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        std::vector<std::uint8_t> zeros(std::size_t(1) << 20, 0), out(std::size_t(2) << 20);
        // Output space is set once and not renewed, so the whole compressed stream has to fit in
        // these 2 MiB.
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        for (int i = 0; i < 1024; ++i) {
            zs.next_in = zeros.data();
            zs.avail_in = static_cast<uInt>(zeros.size());
            // The same 1 MiB block is fed 1024 times. Only the last call finishes the stream and
            // writes the trailer; finishing earlier would end it before the full 1 GiB.
            deflate(&zs, i == 1023 ? Z_FINISH : Z_NO_FLUSH);
        }
        out.resize(zs.total_out);
        deflateEnd(&zs);
        return out;
    }();
    for (auto _ : state) {
        // The exception is the expected result, so throwing and catching it belong to the measured
        // time.
        try {
            benchmark::DoNotOptimize(gunzip(bomb, {.ratioAfter = std::uint64_t(16) << 20, .maxRatio = 200}));
        } catch (const InflateError& e) {
            benchmark::DoNotOptimize(e.kind);
        }
    }
}
BENCHMARK(GzipOfZerosRefused)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
