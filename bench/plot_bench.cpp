// XY plot paint costs at 1440 x 900: the base layer of a 200 x 100 heatmap and
// of a 100,000-point line, and an overlay-only hover frame over the line.
#include <bq_charts/plot.h>
#include <bq_design_system/fonts.h>

#include <QGuiApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

const BqChartTheme& theme() { return BqChartTheme::forTokens(BqTokens::dark()); }

struct Scene {
    BqPlotController c;
    QImage image{1440, 900, QImage::Format_ARGB32_Premultiplied};
    void base() {
        // The painter ends with this function, so the image is free to be drawn from afterwards,
        // as the hover benchmark does.
        QPainter p(&image);
        c.paintBase(p, QSizeF(1440, 900), theme(), 1);
    }
};

void BM_HeatmapBase200x100(benchmark::State& state) {
    Scene s;
    std::vector<double> xs, ys;
    for (int j = 0; j < 200; ++j) xs.push_back(50 + j * 0.5);
    for (int i = 0; i < 100; ++i) ys.push_back(i * 0.065);
    // Rows follow ys and columns follow xs: 100 rows of 200 cells.
    std::vector<std::vector<double>> cells(ys.size(), std::vector<double>(xs.size()));
    for (std::size_t i = 0; i < ys.size(); ++i)
        for (std::size_t j = 0; j < xs.size(); ++j) cells[i][j] = std::sin(j * 0.07) * std::cos(i * 0.11) * 1e6;
    s.c.setSeries({std::make_shared<BqHeatmap>(xs, ys, std::move(cells), bq_charts::plotDefFmt, QStringLiteral("GEX"),
                                               theme().down, theme().up)},
                  {});
    // One paint before the loop keeps first-time work out of the measurement.
    s.base();
    for (auto _ : state) s.base();
}
BENCHMARK(BM_HeatmapBase200x100)->Unit(benchmark::kMillisecond);

std::shared_ptr<BqPlotLine> bigLine() {
    const int n = 100'000;
    std::vector<double> xs(n), ys(n);
    // The x values run from 0 to 999.99, with far more points than the image's 1440 pixel columns.
    for (int i = 0; i < n; ++i) {
        xs[i] = i * 0.01;
        ys[i] = std::sin(i * 0.0007) * 50 + std::sin(i * 0.05) * 3;
    }
    return std::make_shared<BqPlotLine>(xs, ys, QStringLiteral("P/L"));
}

void BM_LineBase100k(benchmark::State& state) {
    Scene s;
    s.c.setSeries({bigLine()}, {});
    s.base();
    for (auto _ : state) s.base();
}
BENCHMARK(BM_LineBase100k)->Unit(benchmark::kMillisecond);

void BM_LineHoverOverlay(benchmark::State& state) {
    Scene s;
    s.c.setSeries({bigLine()}, {});
    // Needed here, since every frame below copies this image instead of painting the line again.
    s.base();
    QImage overlay(1440, 900, QImage::Format_ARGB32_Premultiplied);
    double x = 100;
    for (auto _ : state) {
        // Moves the pointer 7 pixels a frame so that no two successive frames share a position:
        // 107, 114 and on to 1304, then back to 100.
        x = x > 1300 ? 100 : x + 7;
        s.c.hover({x, 400});
        QPainter p(&overlay);
        p.drawImage(0, 0, s.image);
        s.c.paintOverlay(p, QSizeF(1440, 900), theme());
    }
}
BENCHMARK(BM_LineHoverOverlay)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when the application object is constructed, so this has to come first;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    bq::loadFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
