// Number texts and JSON writing of bq_core.
#include <bq_core/json.h>
#include <bq_core/number_text.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Times number formatting and JSON writing and reading on repeatable input. The generator has a
// fixed seed, so each call returns the same 4096 doubles between -1e6 and 1e6, and the benchmarks
// can be compared across runs. Inputs are prepared before the timed loops; the JSON benchmarks
// share the row array that bookRows fills from these values.
std::vector<double> sampleValues() {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    std::vector<double> v(4096);
    for (double& x : v) x = dist(rng);
    return v;
}

void BM_DoubleText(benchmark::State& state) {
    const auto values = sampleValues();
    char buf[40];
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index because 4096 is a power of two: i = 4096 reads element 0 again.
        // A different sample count needs a different mask here and in the other loops.
        benchmark::DoNotOptimize(bq_core::writeDoubleText(buf, values[i++ & 4095]));
        // Makes the compiler assume buf is read, so the character writes cannot be dropped as
        // unused.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DoubleText);

void BM_FixedText(benchmark::State& state) {
    const auto values = sampleValues();
    const int decimals = static_cast<int>(state.range(0));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bq_core::fixedText(values[i++ & 4095], decimals));
}
BENCHMARK(BM_FixedText)->Arg(2)->Arg(8);

void BM_GroupedFixed(benchmark::State& state) {
    const auto values = sampleValues();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bq_core::groupedFixed(values[i++ & 4095], 2));
}
BENCHMARK(BM_GroupedFixed);

void BM_PrecisionText(benchmark::State& state) {
    const auto values = sampleValues();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bq_core::precisionText(values[i++ & 4095], 3));
}
BENCHMARK(BM_PrecisionText);

// 10,000 rows of six doubles: ours against nlohmann's dump().
bq_core::Json bookRows() {
    const auto values = sampleValues();
    bq_core::Json rows = bq_core::Json::array();
    for (int r = 0; r < 10000; ++r) {
        bq_core::Json row = bq_core::Json::array();
        // 60,000 cells cycle through the 4096 samples: row 682, column 4 gives 4096, which wraps
        // to element 0.
        for (int c = 0; c < 6; ++c) row.push_back(values[static_cast<std::size_t>(r * 6 + c) & 4095]);
        rows.push_back(std::move(row));
    }
    return rows;
}

void BM_WriteJsonRows(benchmark::State& state) {
    const auto rows = bookRows();
    for (auto _ : state) benchmark::DoNotOptimize(bq_core::writeJson(rows));
}
BENCHMARK(BM_WriteJsonRows)->Unit(benchmark::kMillisecond);

void BM_NlohmannDumpRows(benchmark::State& state) {
    const auto rows = bookRows();
    for (auto _ : state) benchmark::DoNotOptimize(rows.dump());
}
BENCHMARK(BM_NlohmannDumpRows)->Unit(benchmark::kMillisecond);

void BM_DecodeJsonRows(benchmark::State& state) {
    // Encoded once outside the loop, so only decoding is timed.
    const std::string text = bq_core::writeJson(bookRows());
    for (auto _ : state) benchmark::DoNotOptimize(bq_core::decodeJson(std::string_view(text)));
}
BENCHMARK(BM_DecodeJsonRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
