// The charts screen at 1440 x 900 with its four default studies (EMA 20,
// BBANDS, RSI, MACD) from the engine library: generating each set, painting
// the chart (the million set shown whole), and one live tick followed by the
// repaint it causes, in candles and in the engine's Heikin-Ashi style, whole
// and over the kept picture of the chart's still parts.
#include <bq_charts_screen/charts_screen.h>

#include <bq_charts/paint_cache.h>
#include <bq_charts/render.h>
#include <bq_charts/strip_pool.h>
#include <bq_charts/theme.h>
#include <bq_design_system/fonts.h>
#include <bq_engine/ffi/ta_ffi.h>

#include <QApplication>
#include <QImage>
#include <QLibrary>
#include <QPainter>
#include <benchmark/benchmark.h>

using namespace bq::app;

namespace {

std::shared_ptr<TaBackend> engine() {
    static QLibrary* lib = [] {
        auto* l = new QLibrary(QStringLiteral(BQ_ENGINE_LIB));
        l->load();
        return l;
    }();
    static std::shared_ptr<TaBackend> b = TaFfi::fromLibrary(lib, QStringLiteral("0.1.0"));
    return b;
}

QCoro::Task<std::shared_ptr<TaBackend>> ready(std::shared_ptr<TaBackend> b) { co_return b; }

struct NoTimer : ChartsTimer {
    void stop() override {}
};

struct NoTicker : FrameTicker {
    void start(Tick) override {}
    void stop() override {}
    bool active() const override { return false; }
};

struct Screen {
    std::unique_ptr<ChartsScreen> s;
    QImage image{1440, 900, QImage::Format_ARGB32_Premultiplied};
    explicit Screen(const QString& option) {
        ChartsDeps d;
        d.option = option;
        auto b = engine();
        d.openBackend = [b] { return ready(b); };
        d.store = std::make_shared<BqMemoryDrawingStore>();
        d.ticker = [](QWidget*) { return std::make_unique<NoTicker>(); };
        d.timer = [](int, bool, std::function<void()>) -> std::unique_ptr<ChartsTimer> {
            return std::make_unique<NoTimer>();
        };
        d.frameTimings = false;
        s = std::make_unique<ChartsScreen>(std::move(d));
        s->chart().layout(QSizeF(1440, 900));
        s->chart().reset();
        s->chart().goLatest();
    }
    void paint(BqPaintCache* cache = nullptr) {
        QPainter p(&image);
        s->chart().renderer().paintBase(p, QSizeF(1440, 900), BqChartTheme::darkSet(), 1, cache);
        s->chart().renderer().paintOverlay(p, QSizeF(1440, 900), BqChartTheme::darkSet());
    }
};

const char* kSets[] = {"daily", "minutes", "million"};

void BM_Generate(benchmark::State& state) {
    const DemoSet set = static_cast<DemoSet>(state.range(0));
    BqBars bars;
    BqValues ask, bid, pnl;
    BqMarkers fills(bars, QStringLiteral("Fills"));
    SyntheticFeed feed;
    for (auto _ : state) {
        feed.reseed();
        feed.fill(bars, set, ask, bid);
        seedFills(bars, fills, pnl);
    }
    state.SetLabel(kSets[state.range(0)]);
}
BENCHMARK(BM_Generate)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A full repaint (base and overlay) of the chart with the studies.
void BM_Paint(benchmark::State& state) {
    Screen sc(QStringLiteral("set=") + kSets[state.range(0)]);
    sc.paint();
    for (auto _ : state) sc.paint();
    state.SetLabel(QStringLiteral("%1 bars, %2 studies")
                       .arg(sc.s->bars().length())
                       .arg(sc.s->studies().size())
                       .toStdString());
}
BENCHMARK(BM_Paint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same repaint with each pane's plot in that many strips at once (the
// chart view paints in as many as the strip pool has threads).
void BM_PaintStrips(benchmark::State& state) {
    Screen sc(QStringLiteral("set=") + kSets[state.range(0)]);
    sc.s->chart().renderer().strips = static_cast<int>(state.range(1));
    sc.paint();
    for (auto _ : state) sc.paint();
    state.counters["pool_threads"] = BqStripPool::shared().threads();
    state.SetLabel(QStringLiteral("%1, %2 strips").arg(kSets[state.range(0)]).arg(state.range(1)).toStdString());
}
BENCHMARK(BM_PaintStrips)
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 4})
    ->Args({1, 8})
    ->Args({2, 1})
    ->Args({2, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One frame of streaming: the live tick (studies follow the bar) and the
// repaint it asks for. Range 1: Heikin-Ashi from the engine.
void BM_Tick(benchmark::State& state) {
    QString option = QStringLiteral("set=") + kSets[state.range(0)];
    if (state.range(1)) option += QStringLiteral(",style=heikinAshi");
    Screen sc(option);
    sc.s->toggleStream(true);
    sc.paint();
    for (auto _ : state) {
        sc.s->onFrame();
        sc.paint();
    }
    state.SetLabel(QStringLiteral("%1%2").arg(kSets[state.range(0)]).arg(state.range(1) ? " HA" : "").toStdString());
}
BENCHMARK(BM_Tick)->Args({1, 0})->Args({2, 0})->Args({2, 1})->Unit(benchmark::kMillisecond);

// One frame of streaming as the chart view paints it: over the kept picture
// of the still parts, so that a tick on the forming bar paints that bar again
// and a new bar (every 60th frame) or a new scale paints more.
void BM_TickKept(benchmark::State& state) {
    QString option = QStringLiteral("set=") + kSets[state.range(0)];
    if (state.range(1)) option += QStringLiteral(",style=heikinAshi");
    Screen sc(option);
    sc.s->toggleStream(true);
    BqPaintCache cache;
    sc.paint(&cache);
    for (auto _ : state) {
        sc.s->onFrame();
        sc.paint(&cache);
    }
    const double all = static_cast<double>(cache.wholePaints + cache.newestPaints + cache.kept);
    state.counters["whole_share"] = all > 0 ? static_cast<double>(cache.wholePaints) / all : 0;
    state.counters["next_taken"] = static_cast<double>(cache.nextUsed);
    state.counters["paint_p99_ms"] = sc.s->chart().stats.percentile(0.99) / 1000;
    state.counters["paint_p50_ms"] = sc.s->chart().stats.percentile(0.5) / 1000;
    state.SetLabel(QStringLiteral("%1%2").arg(kSets[state.range(0)]).arg(state.range(1) ? " HA" : "").toStdString());
}
BENCHMARK(BM_TickKept)->Args({1, 0})->Args({2, 0})->Args({2, 1})->Unit(benchmark::kMillisecond);

// The tick alone, without the paint.
void BM_TickOnly(benchmark::State& state) {
    Screen sc(QStringLiteral("set=") + kSets[state.range(0)]);
    sc.s->toggleStream(true);
    for (auto _ : state) sc.s->onFrame();
}
BENCHMARK(BM_TickOnly)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bq::loadFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
