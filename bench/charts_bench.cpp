// Chart kit paint costs: the base layer of 1,000,000 one-minute bars fitted to a
// 1440 x 900 chart, an overlay-only hover frame, and keyboard panning; each
// reports the buffer reallocations of its steady-state frames.
//
// With --window the program instead opens the chart view in a real window
// (run it under a display server, e.g. Xvfb) and pans it by PageDown key
// events sent at 60 a second, then prints the chart's own paint statistics,
// the durations of the view's paint events and the frames shown per second.
// Options: --seconds=S (default 5), --bars=N bars in view (default 160).
#include <bq_charts/controller.h>
#include <bq_charts/render.h>
#include <bq_charts/widget.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>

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
    const std::int64_t before = bufferReallocations;
    for (auto _ : state) m.paintBase();
    state.counters["reallocations"] = static_cast<double>(bufferReallocations - before);
    state.counters["spacing_px"] = m.c->timeScale.spacing;
}
BENCHMARK(BM_BasePaintMillionBars)->Unit(benchmark::kMillisecond);

void BM_HoverFrame(benchmark::State& state) {
    Million& m = million();
    const std::int64_t before = bufferReallocations;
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

// The view with each paint event timed as a whole (base repaint when dirty,
// the blit of the cached base and the overlay).
class TimedChart : public BqChart {
public:
    using BqChart::BqChart;
    std::vector<double> paintMs;
    std::vector<double> paintAtMs;
    QElapsedTimer clock;

protected:
    void paintEvent(QPaintEvent* e) override {
        QElapsedTimer t;
        t.start();
        BqChart::paintEvent(e);
        paintMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        paintAtMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
};

double percentileOf(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(std::lround(static_cast<double>(v.size() - 1) * p))];
}

int windowMode(double seconds, std::int64_t visibleBars) {
    Million& m = million();
    BqChartController& c = *m.c;
    c.initialBars = visibleBars;
    c.fitted = false;
    TimedChart view(c, true, QStringLiteral("Million bars"));
    view.setTheme(BqChartTheme::darkSet());
    view.resize(1440, 900);
    view.show();
    // settle: the first frames widen the axis and fill the text cache
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    c.reset();
    c.goFirst();
    QCoreApplication::processEvents();
    c.stats.reset();
    view.paintMs.clear();
    view.paintAtMs.clear();
    view.clock.start();
    int keys = 0, wraps = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(16);  // 60 key events a second, the display rate
    QObject::connect(&ticker, &QTimer::timeout, &view, [&] {
        if (c.timeScale.follow) {  // the end of the million: start again from the first bar
            c.goFirst();
            ++wraps;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &press);
        ++keys;
        if (view.clock.elapsed() >= seconds * 1000) QCoreApplication::quit();
    });
    ticker.start();
    QApplication::exec();
    const double elapsed = static_cast<double>(view.clock.nsecsElapsed()) / 1e9;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < view.paintAtMs.size(); ++i) gaps.push_back(view.paintAtMs[i] - view.paintAtMs[i - 1]);
    std::printf("platform %s, 1440 x 900, %lld bars, %lld in view, %.1f s, %d PageDown keys (%d wraps to the first bar)\n",
                qPrintable(QGuiApplication::platformName()), static_cast<long long>(c.timeline->length()),
                static_cast<long long>(visibleBars), elapsed, keys, wraps);
    std::printf("chart paint statistics (base paints, last %lld of %lld): p50 %.3f ms  p95 %.3f ms  p99 %.3f ms, "
                "reallocations %lld\n",
                static_cast<long long>(std::min<std::int64_t>(c.stats.count, 240)), static_cast<long long>(c.stats.count),
                c.stats.percentile(0.5) / 1000, c.stats.percentile(0.95) / 1000, c.stats.percentile(0.99) / 1000,
                static_cast<long long>(c.stats.reallocations()));
    std::printf("paint events: %zu, p50 %.3f ms  p95 %.3f ms  p99 %.3f ms  max %.3f ms\n", view.paintMs.size(),
                percentileOf(view.paintMs, 0.5), percentileOf(view.paintMs, 0.95), percentileOf(view.paintMs, 0.99),
                percentileOf(view.paintMs, 1));
    std::printf("frame intervals: p50 %.2f ms  p95 %.2f ms  p99 %.2f ms  max %.2f ms; %.1f frames a second\n",
                percentileOf(gaps, 0.5), percentileOf(gaps, 0.95), percentileOf(gaps, 0.99), percentileOf(gaps, 1),
                static_cast<double>(view.paintMs.size()) / elapsed);
    view.hide();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool window = false;
    double seconds = 5;
    std::int64_t visibleBars = 160;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window") == 0) window = true;
        else if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
        else if (std::strncmp(argv[i], "--bars=", 7) == 0) visibleBars = std::atoll(argv[i] + 7);
    }
    if (!window && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (window) return windowMode(seconds, visibleBars);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
