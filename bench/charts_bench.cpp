// Chart kit paint costs: the base layer of 1,000,000 one-minute bars fitted to a
// 1440 x 900 chart, an overlay-only hover frame, and keyboard panning; each
// reports the buffer reallocations of its steady-state frames.
#include <bq_charts/controller.h>
#include <bq_charts/render.h>

#include <QGuiApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

struct Million {
    BqBars bars;
    BqPriceScale price;
    std::unique_ptr<BqCandles> candles;
    std::unique_ptr<BqVolume> volume;
    std::unique_ptr<BqChartController> c;
    QImage image{1440, 900, QImage::Format_ARGB32_Premultiplied};
    Million() {
        const int n = 1'000'000;
        std::vector<double> t(n), o(n), h(n), l(n), cl(n), v(n);
        double px = 100;
        for (int i = 0; i < n; ++i) {
            const double nx = px * (1 + std::sin(i * 0.37) * 0.001 + std::cos(i * 0.011) * 0.0004);
            t[i] = 1.7e12 + i * 60000.0;
            o[i] = px;
            cl[i] = nx;
            h[i] = std::max(px, nx) * 1.0005;
            l[i] = std::min(px, nx) * 0.9995;
            v[i] = 1000 + (i * 37) % 900;
            px = nx;
        }
        bars.load(t, o, h, l, cl, std::span<const double>(v));
        c = std::make_unique<BqChartController>(bars);
        c->initialBars.reset();  // fit all bars
        price.top = 0.08;
        price.bottom = 0.18;
        auto& pane = c->addPane(price, "", {.id = "price"});
        candles = std::make_unique<BqCandles>(bars, "Price");
        volume = std::make_unique<BqVolume>(bars, 0.2, "Vol");
        pane.add(*candles);
        pane.add(*volume);
        c->layout(QSizeF(1440, 900));
        paintBase();  // first frame widens the axis and fills the caches
        QCoreApplication::processEvents();
        paintBase();
    }
    ~Million() { c->dispose(); }
    void paintBase() {
        QPainter p(&image);
        c->renderer().paintBase(p, QSizeF(1440, 900), BqChartTheme::darkSet(), 1);
    }
    void paintOverlay() {
        QPainter p(&image);
        c->renderer().paintOverlay(p, QSizeF(1440, 900), BqChartTheme::darkSet());
    }
};

Million& million() {
    static Million m;
    return m;
}

void BM_BasePaintMillionBars(benchmark::State& state) {
    Million& m = million();
    const auto before = bufferReallocations;
    for (auto _ : state) m.paintBase();
    state.counters["reallocations"] = static_cast<double>(bufferReallocations - before);
    state.counters["spacing_px"] = m.c->timeScale.spacing;
}
BENCHMARK(BM_BasePaintMillionBars)->Unit(benchmark::kMillisecond);

void BM_HoverFrame(benchmark::State& state) {
    Million& m = million();
    const auto before = bufferReallocations;
    int i = 0;
    for (auto _ : state) {
        m.c->setCrosshair(QPointF(200 + (i++ % 800), 300));
        m.paintOverlay();
    }
    state.counters["reallocations"] = static_cast<double>(bufferReallocations - before);
}
BENCHMARK(BM_HoverFrame)->Unit(benchmark::kMicrosecond);

// Keyboard panning at the default zoom of 160 bars: one page step and one base
// paint per frame, timed by the chart's own paint statistics.
void BM_KeyboardPanFrame(benchmark::State& state) {
    Million& m = million();
    m.c->initialBars = 160;
    m.c->reset();
    m.c->goFirst();
    m.paintBase();
    m.c->stats.reset();
    for (auto _ : state) {
        m.c->pan(-0.9 * m.c->timeScale.width);
        if (m.c->timeScale.follow) m.c->goFirst();
        m.paintBase();
    }
    state.counters["p50_ms"] = m.c->stats.percentile(0.5) / 1000;
    state.counters["p99_ms"] = m.c->stats.percentile(0.99) / 1000;
    state.counters["reallocations"] = static_cast<double>(m.c->stats.reallocations());
    m.c->initialBars.reset();
    m.c->reset();
}
BENCHMARK(BM_KeyboardPanFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
