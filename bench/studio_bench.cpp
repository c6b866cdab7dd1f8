// The volatility studio: a 3-D frame and a heatmap frame at 1440 × 900 (the
// canvas a full-width studio gets), the hover search over the projected grid,
// one Greek's field values, and the fit on a 12 × 60 market and on a market
// the shape of the demo's largest symbol (10 expiries × 100 out-of-the-money
// quotes). The fit blocks the UI thread when a studio is created.
// Run on one core: taskset -c 0 build/bench/studio_bench
#include <bq_studio/studio_view.h>
#include <bq_app_testing/studio_fixture.h>

#include <bq_design_system/fonts.h>

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace bq::studio;

// The canvas of a 1440 × 900 studio: the body left of the 320-wide cards.
const QSizeF kCanvas(1440 - 16 - 16 - 12 - 320, 900 - 16 - 24 - 9 - 28 - 12 - 16);

const Market& market() {
    static const Market m = fixture::syntheticMarket(8, 25);
    return m;
}

const Field& field() {
    static const Field f = surfaceField(market(), fitSsvi(market().slices));
    return f;
}

void BM_Frame3d(benchmark::State& state) {
    const bool contours = state.range(0) != 0;
    const double deviceScale = static_cast<double>(state.range(1));
    QImage image;
    double yaw = -0.72;
    for (auto _ : state) {
        FrameCanvas canvas(image, kCanvas, deviceScale, Bq::dark().bg);
        SurfacePainter(SurfaceView{field(), Greek::iv, Camera{yaw, 0.55, 1.0}, Bq::dark(), 10, contours, false, GridPoint{12, 20}},
                       [](std::vector<float> p) { benchmark::DoNotOptimize(p.data()); })
            .paint(canvas, kCanvas);
        yaw += 0.01;  // an orbit: every frame a new view
    }
    state.counters["px"] = kCanvas.width() * kCanvas.height();
}
BENCHMARK(BM_Frame3d)->Args({1, 1})->Args({0, 1})->Args({1, 2})->ArgNames({"contours", "dpr"})->Unit(benchmark::kMillisecond);

void BM_FrameHeatmap(benchmark::State& state) {
    QImage image;
    for (auto _ : state) {
        FrameCanvas canvas(image, kCanvas, 1.0, Bq::light().bg);
        HeatmapPainter{field(), Greek::iv, Bq::light(), 10, true, GridPoint{12, 20}}.paint(canvas, kCanvas);
    }
}
BENCHMARK(BM_FrameHeatmap)->Unit(benchmark::kMillisecond);

void BM_Hover3d(benchmark::State& state) {
    StudioState s(market(), true, {});
    QImage image;
    {
        FrameCanvas canvas(image, kCanvas, 1.0, Bq::dark().bg);
        SurfacePainter(SurfaceView{s.expiries(), Greek::iv, s.camera(), Bq::dark(), s.row(), true, false, std::nullopt},
                       [&s](std::vector<float> p) { s.setProjected(std::move(p)); })
            .paint(canvas, kCanvas);
    }
    double x = 300;
    for (auto _ : state) {
        s.hover3d(QPointF(x, 380));
        x = x > 800 ? 300 : x + 3;
    }
}
BENCHMARK(BM_Hover3d)->Unit(benchmark::kMicrosecond);

void BM_SurfaceFieldOneGreek(benchmark::State& state) {
    const Ssvi fit = fitSsvi(market().slices);
    for (auto _ : state) {
        const Field f = surfaceField(market(), fit);
        benchmark::DoNotOptimize(f.values(Greek::gamma).data());
        benchmark::DoNotOptimize(f.levels(Greek::gamma).data());
    }
}
BENCHMARK(BM_SurfaceFieldOneGreek)->Unit(benchmark::kMicrosecond);

void BM_FitSsvi(benchmark::State& state) {
    const Market m = fixture::syntheticMarket(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        // Fresh slices: the weights are computed in the fit as at creation.
        const std::vector<Slice> slices = m.slices;
        benchmark::DoNotOptimize(fitSsvi(slices).rho);
    }
}
BENCHMARK(BM_FitSsvi)->Args({12, 60})->Args({10, 100})->ArgNames({"expiries", "quotes"})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bq::loadFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
