// Kit table costs: sorting 10,000 rows by a number (a tenth of them without a
// key) and by a text, and one scroll frame: painting 900 pixels of rows of a
// 10,000-row table laid out 1440 wide.
#include <bq_design_system/fonts.h>
#include <bq_design_system/table.h>
#include <bq_design_system/theme.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>

namespace {

// One synthetic quote. Only iv may be NaN, and the num columns pass their field to BqSortKey as it
// is.
struct Row {
    QString contract;
    double strike, bid, ask, iv, delta, gamma, volume;
};

// Builds n rows from the index alone, so every run sorts and paints the same data.
std::vector<Row> rows(int n) {
    std::vector<Row> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // % and * bind equally, left to right: i = 1 gives 3919 * 0.5 + 50 = 2009.5. Strikes
        // repeat, from 50 to 2049.5.
        const double k = 50 + (i * 7919) % 4000 * 0.5;
        // i = 1 gives "SPX 004729 C"; the zero padding makes text order match number order. The
        // int product i * 104729 overflows from i = 20506, so a larger n needs a wider type.
        out.push_back({QStringLiteral("SPX %1 C").arg((i * 104729) % 100000, 6, 10, QLatin1Char('0')), k,
                       std::fmod(i * 0.37, 40), std::fmod(i * 0.37, 40) + 0.05,
                       i % 10 == 0 ? std::numeric_limits<double>::quiet_NaN() : 0.1 + std::fmod(i * 0.013, 0.8),
                       std::sin(i * 0.01), std::fmod(i * 0.0007, 0.05), static_cast<double>((i * 31) % 9000)});
    }
    return out;
}

std::vector<BqColumn<Row>> columns() {
    // Text and sort key read the same member through the captured pointer, so rounding to decimals
    // affects the display but not the order.
    auto num = [](QString label, double Row::*field, int decimals) {
        return BqColumn<Row>{.label = std::move(label),
                             .text = [field, decimals](const Row& r) { return QString::number(r.*field, 'f', decimals); },
                             .sortKey = [field](const Row& r) { return BqSortKey(r.*field); },
                             .numeric = true};
    };
    // Order matters: the benchmarks address columns by index, 0 for Contract and 4 for IV.
    return {{.label = QStringLiteral("Contract"), .text = [](const Row& r) { return r.contract; }, .mono = true, .flex = 2},
            num(QStringLiteral("Strike"), &Row::strike, 1), num(QStringLiteral("Bid"), &Row::bid, 2),
            num(QStringLiteral("Ask"), &Row::ask, 2),       num(QStringLiteral("IV"), &Row::iv, 4),
            num(QStringLiteral("Delta"), &Row::delta, 3),   num(QStringLiteral("Gamma"), &Row::gamma, 5),
            num(QStringLiteral("Volume"), &Row::volume, 0)};
}

void BM_TableSortNumeric10k(benchmark::State& state) {
    // Built before the loop, so row generation and construction stay out of the timing.
    BqTable<Row> table(columns(), rows(10000));
    for (auto _ : state) {
        table.tapHeading(4);  // implied volatility, with keyless rows; reverses on every pass
        benchmark::DoNotOptimize(table.shownRows().data());
    }
}
BENCHMARK(BM_TableSortNumeric10k)->Unit(benchmark::kMillisecond);

void BM_TableSortText10k(benchmark::State& state) {
    BqTable<Row> table(columns(), rows(10000));
    for (auto _ : state) {
        table.tapHeading(0);
        benchmark::DoNotOptimize(table.shownRows().data());
    }
}
BENCHMARK(BM_TableSortText10k)->Unit(benchmark::kMillisecond);

void BM_TableScrollPaint1440x900(benchmark::State& state) {
    BqTable<Row> table(columns(), rows(10000), {.sortColumn = 4, .descending = true});
    table.setAttribute(Qt::WA_DontShowOnScreen);
    // Takes its full height, with no scroll area, so any 900-pixel band can be rendered directly.
    table.resize(1440, table.heightForWidth(1440));
    table.show();
    QImage image(1440, 900, QImage::Format_ARGB32_Premultiplied);
    int y = 0;
    // Must stay above zero, as it is the divisor of the wrap below.
    const int maxY = table.height() - 900;
    for (auto _ : state) {
        // One frame of a page scrolled by three lines: the visible 900 pixels.
        QPainter p(&image);
        // The region's top-left corner lands at the image origin, so the image needs only one
        // frame's height.
        table.render(&p, QPoint(), QRegion(0, y, 1440, 900));
        p.end();
        // Keeps y below maxY, so the band never runs past the table's end.
        y = (y + 72) % maxY;
    }
}
BENCHMARK(BM_TableScrollPaint1440x900)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin on construction; no display is
    // needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bq::loadFonts();
    bqApplyTheme(BqTokens::dark());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
