// The live feed's hot paths on the UI thread: one snapshot page of 1000
// contracts into quotes, one recorded refresh of 2,000 rows with 60 computed
// columns, and the workspace's implied-volatility history over 720 recorded
// files, first read (counter "first_ms") and repeated (files kept by path,
// size and time). Run: build/bench/live_bench
#include <bq_desktop/app_state.h>
#include <bq_desktop/live/alpaca.h>
#include <bq_desktop/live/recorder.h>

#include <bq_core/json.h>

#include <QCoreApplication>
#include <QDate>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace bq::desktop;
using Json = bq_core::Json;

// A snapshot page as the broker sends it: 1000 contracts of one underlying.
std::string snapshotPage() {
    Json snaps = Json::object();
    for (int i = 0; i < 1000; ++i) {
        // Each block of 100 shares one expiry day and holds 50 calls, then 50 puts at the same
        // strikes, so all 1000 keys differ; a repeated key would overwrite an entry and shrink the
        // page. For i = 257: day 3, strike 400 + 7 * 5 = 435, a put, which gives
        // SPY260203P00435000.
        const int day = 1 + i / 100;
        const int strike = 400 + (i % 50) * 5;
        char osi[32];
        std::snprintf(osi, sizeof osi, "SPY2602%02d%c%08d", day, i % 100 < 50 ? 'C' : 'P', strike * 1000);
        snaps[osi] = {{"latestQuote", {{"bp", 1.0 + i * 0.01}, {"ap", 1.1 + i * 0.01}, {"t", "2026-01-05T15:00:01.5Z"},
                                       {"bs", 10}, {"as", 12}}},
                      {"latestTrade", {{"p", 1.05}, {"t", "2026-01-05T15:00:00Z"}}},
                      {"impliedVolatility", 0.2},
                      {"greeks", {{"delta", 0.5}, {"gamma", 0.01}}}};
    }
    return Json{{"snapshots", snaps}, {"next_page_token", nullptr}}.dump();
}

void BM_SnapshotPageIntoQuotes(benchmark::State& state) {
    const QByteArray page = QByteArray::fromStdString(snapshotPage());
    // A fixed time keeps the input the same in every run; it lies before the earliest expiry on
    // the page, 2026-02-01.
    const auto now = bq::data::TimePoint(std::chrono::microseconds(1767625200000000));  // 2026-01-05T15:00Z
    for (auto _ : state) {
        const AlpacaSnapshotPage p = *decodeSnapshotPage(page);
        auto quotes = quotesFromSnapshots(p.entries, {}, QStringLiteral("SPY"), 500, 0.04, now);
        benchmark::DoNotOptimize(quotes.data());
    }
}
BENCHMARK(BM_SnapshotPageIntoQuotes)->Unit(benchmark::kMillisecond);

// The same without the JSON decoding: the entries into quotes.
void BM_SnapshotEntriesIntoQuotes(benchmark::State& state) {
    const Json j = Json::parse(snapshotPage());
    std::vector<std::pair<std::string, Json>> entries;
    // The entries are copied into a vector of pairs once, before timing starts, so the loop pays
    // only for the conversion.
    for (auto it = j["snapshots"].begin(); it != j["snapshots"].end(); ++it) entries.emplace_back(it.key(), it.value());
    const auto now = bq::data::TimePoint(std::chrono::microseconds(1767625200000000));
    for (auto _ : state) {
        auto quotes = quotesFromSnapshots(entries, {}, QStringLiteral("SPY"), 500, 0.04, now);
        benchmark::DoNotOptimize(quotes.data());
    }
}
BENCHMARK(BM_SnapshotEntriesIntoQuotes)->Unit(benchmark::kMillisecond);

// Strikes cycle through 400 to 599 and the side follows the row's parity, so even strikes are
// calls and odd ones are puts. Beyond 200 rows the same strike and side come round again.
bq::data::Dataset pricedChain(std::size_t rows, int columns, const std::string& underlying = "SPY") {
    std::vector<bq::data::Quote> quotes(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        bq::data::Quote& q = quotes[i];
        q.underlying = underlying;
        q.expiry = "2026-02-20";
        q.strike = 400 + double(i % 200);
        q.call = i % 2 == 0;
        q.american = true;
        q.price = 2.5;
        q.spot = 500;
        q.T = 0.12;
        q.r = 0.04;
        q.bid = 2.4;
        q.ask = 2.6;
        // The number at the end comes from the row, not the strike, which keeps contracts distinct
        // when strikes repeat: rows 0 and 200 are both 400 calls but end in C100000 and C100200.
        q.contract = underlying + "260220" + (q.call ? "C" : "P") + std::to_string(100000 + i);
        q.oi = 100;
    }
    // The quotes are moved away here, so the columns below take their length from rows.
    bq::data::Dataset d(underlying + " live", std::move(quotes), "alpaca", {.delay = "Alpaca indicative, about 15 min delayed", .synthetic = false});
    for (int c = 0; c < columns; ++c) {
        std::vector<double> v(rows);
        for (std::size_t i = 0; i < rows; ++i) v[i] = 0.2 + 1e-4 * double(i) + c;
        // The names run iv, g101, g102 and so on. Adding c sets the columns apart: g105 at row 10
        // holds 0.2 + 0.001 + 5 = 5.201.
        d.computed[c == 0 ? "iv" : "g" + std::to_string(100 + c)] = std::move(v);
    }
    return d;
}

void BM_RecorderAdd(benchmark::State& state) {
    AppState app;
    const bq::data::Dataset d = pricedChain(2000, 60);
    Recorder r(app, QStringLiteral("alpaca_SPY"));
    for (auto _ : state) r.add(d);  // same second: the file is replaced
    state.counters["frames"] = r.frames();
}
BENCHMARK(BM_RecorderAdd)->Unit(benchmark::kMillisecond);

void BM_IvHistory720Files(benchmark::State& state) {
    AppState app;
    // 12 recordings of 60 files, 200 contracts each.
    const bq::data::Dataset d = pricedChain(200, 20);
    for (int rec = 0; rec < 12; ++rec) {
        QDateTime t(QDate(2026, 1, 5 + rec), QTime(14, 30), Qt::UTC);
        // The clock reads t by reference, so t has to be declared before the recorder and outlive
        // it.
        Recorder r(app, QStringLiteral("alpaca_SPY"), [&t] { return t; });
        for (int f = 0; f < 60; ++f) {
            // Stepping the clock before each add gives the 60 frames different times, 14:30:30 to
            // 15:00:00; with a standing clock they would fall in the same second and replace one
            // another.
            t = t.addSecs(30);
            r.add(d);
        }
    }
    // The first read is timed by hand, because inside the loop it would be averaged with the
    // repeated ones.
    const auto start = std::chrono::steady_clock::now();
    const IvHistory first = ivHistory(app, QStringLiteral("SPY"));
    const double firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (auto _ : state) {
        IvHistory h = ivHistory(app, QStringLiteral("SPY"));
        benchmark::DoNotOptimize(h.size());
    }
    state.counters["first_ms"] = firstMs;
    // Counts the values under the first key only, and needs a history that is not empty.
    state.counters["values"] = double(first.begin()->second.size());
}
BENCHMARK(BM_IvHistory720Files)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    // Set before any benchmark constructs an AppState, so that whatever looks up APPDATA finds the
    // temporary directory, which is deleted when home goes out of scope.
    qputenv("APPDATA", home.path().toUtf8());
    benchmark::Initialize(&argc, argv);
    // BENCHMARK registers during static initialisation, before main starts, so the benchmarks
    // defined below main run here too.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

namespace {
// Handler for the JSON library's event parser. Returning true tells the parser to go on, so the
// whole text is read while no Json tree is built.
struct NoOp {
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(Json::string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    // False ends the parse, and sax_parse then returns false.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};
void BM_SnapshotPageLexOnly(benchmark::State& state) {
    const std::string page = snapshotPage();
    state.counters["bytes"] = double(page.size());
    for (auto _ : state) {
        NoOp n;
        benchmark::DoNotOptimize(Json::sax_parse(page, &n));
    }
}
BENCHMARK(BM_SnapshotPageLexOnly)->Unit(benchmark::kMillisecond);
}  // namespace

#include <bq_desktop/live/ibkr_tws.h>

#include <random>

namespace {

// 100,000 tick-price frames as the socket delivers them, cut into reads at
// random points, framed and split into fields.
void BM_TwsTickFramesDecoded(benchmark::State& state) {
    QByteArray stream;
    // For i = 401 the varying fields are 9001 + 41 = 9042, 1 + 1 = 2 and 4.05 + 0.05 = 4.10.
    for (int i = 0; i < 100000; ++i)
        stream += bq::desktop::twsFrame({QStringLiteral("1"), QStringLiteral("6"), QString::number(9001 + i % 90),
                                         QString::number(1 + i % 2), QString::number(4.05 + (i % 400) * 0.05, 'f', 2),
                                         QStringLiteral("10"), QStringLiteral("0")});
    // The fixed seed cuts the stream at the same points in every run, so timings stay comparable.
    std::mt19937 rng(7);
    std::vector<std::pair<qsizetype, qsizetype>> reads;
    for (qsizetype at = 0; at < stream.size();) {
        // A read is 1 to 4096 bytes, clipped to what is left. The minimum of 1 guarantees
        // progress, and the last read ends exactly at the end of the stream.
        const qsizetype n = std::min<qsizetype>(stream.size() - at, 1 + qsizetype(rng() % 4096));
        reads.emplace_back(at, n);
        at += n;
    }
    std::size_t messages = 0;
    for (auto _ : state) {
        // Cuts can fall inside a frame, so one reader has to take all the reads of a pass in
        // order; a new one per pass starts without leftovers.
        bq::desktop::TwsReader reader;
        std::vector<bq::desktop::TwsMessage> out;
        out.reserve(256);
        // Reset on each pass, so the counter reports the frames of one pass and not a sum over all
        // iterations.
        messages = 0;
        for (const auto& [at, n] : reads) {
            reader.feed(stream.constData() + at, std::size_t(n), out);
            messages += out.size();
            out.clear();
        }
        benchmark::DoNotOptimize(messages);
    }
    state.counters["frames"] = double(messages);
    state.counters["bytes"] = double(stream.size());
}
BENCHMARK(BM_TwsTickFramesDecoded)->Unit(benchmark::kMillisecond);

}  // namespace
