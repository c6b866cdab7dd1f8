// Finance plot costs at 1440 x 900: a rebuild of a 200-strike strike plot
// (new description, mapped onto the view's one controller, base layer
// painted; and the same without the paint), a steady repaint of it (counter: text layouts made per paint,
// which must be 0), and a new sample of the live P&L chart (counters: bars
// appended and whole reloads per sample), and a repaint of a daily chart
// with the expected-move cone (counter: the cone's text layouts per paint).
#include <bq_charts/render.h>
#include <bq_charts_finance/cone_layer.h>
#include <bq_charts_finance/live_pnl.h>
#include <bq_charts_finance/money.h>
#include <bq_charts_finance/option_charts.h>
#include <bq_design_system/fonts.h>

#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

const BqChartTheme& theme() { return BqChartTheme::forTokens(BqTokens::dark()); }

struct StrikeData {
    std::vector<double> strikes, calls, puts;
    std::vector<BqNamedValues> days{{"Mon", {}}, {"Fri", {}}};
    explicit StrikeData(double shift = 0) {
        for (int i = 0; i < 200; ++i) {
            const double k = 4000 + i * 5;
            strikes.push_back(k);
            calls.push_back(9e8 * std::exp(-std::pow((k - 4520 - shift) / 120, 2)));
            puts.push_back(-7e8 * std::exp(-std::pow((k - 4450 + shift) / 100, 2)));
            days[0].values.push_back(calls.back() * 0.8 + puts.back() * 0.7);
            days[1].values.push_back(calls.back() * 0.6 + puts.back() * 0.9);
        }
    }
    BqPlotView view() const {
        return strikePlot(
            nullptr,
            [this](std::int64_t i) {
                const auto k = static_cast<std::size_t>(i);
                return std::vector<BqPlotRow>{{"Net", money(calls[k] + puts[k]), {}}};
            },
            puts, 4490.0, days, {}, 4520, 4450, 4502.5, strikes, calls, "Call GEX");
    }
};

struct Scene {
    QImage image{1440, 900, QImage::Format_ARGB32_Premultiplied};
    void base(BqPlotController& c) {
        QPainter p(&image);
        c.paintBase(p, QSizeF(1440, 900), theme(), 1);
    }
};

void BM_StrikePlotRebuild200(benchmark::State& state) {
    // Two data sets in turn, as a live refresh would bring.
    const StrikeData a(0), b(15);
    BqPlotViewWidget w(a.view());
    Scene s;
    s.base(w.controller());
    QApplication::processEvents();  // the value-axis column settles
    s.base(w.controller());
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        w.setView((flip ? b : a).view());
        s.base(w.controller());
    }
}
BENCHMARK(BM_StrikePlotRebuild200)->Unit(benchmark::kMicrosecond);

// The rebuild without the paint: the description made and mapped onto the controller.
void BM_StrikePlotDescribe200(benchmark::State& state) {
    const StrikeData a(0), b(15);
    BqPlotViewWidget w(a.view());
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        w.setView((flip ? b : a).view());
        benchmark::DoNotOptimize(w.controller().series.data());
    }
}
BENCHMARK(BM_StrikePlotDescribe200)->Unit(benchmark::kMicrosecond);

void BM_StrikePlotSteadyRepaint(benchmark::State& state) {
    const StrikeData a;
    BqPlotViewWidget w(a.view());
    Scene s;
    s.base(w.controller());
    QApplication::processEvents();
    s.base(w.controller());
    const auto made = w.controller().cache.layoutsMade();
    std::int64_t paints = 0;
    for (auto _ : state) {
        s.base(w.controller());
        ++paints;
    }
    state.counters["layouts/paint"] =
        static_cast<double>(w.controller().cache.layoutsMade() - made) / static_cast<double>(paints);
}
BENCHMARK(BM_StrikePlotSteadyRepaint)->Unit(benchmark::kMicrosecond);

// A daily chart of 260 bars with the cone, base layer at 1440 x 900.
void BM_ConeChartRepaint(benchmark::State& state) {
    BqBars bars;
    std::vector<double> t, c;
    for (int i = 0; i < 260; ++i) {
        t.push_back(1.75e12 + i * 86'400'000.0);
        c.push_back(100 + std::sin(i * 0.05) * 8);
    }
    bars.load(t, c, c, c, c);
    BqChartController chart(bars);
    BqPriceScale scale;
    BqChartPane& pane = chart.addPane(scale, QStringLiteral("Price"));
    BqCandles candles(bars, QStringLiteral("Price"));
    pane.add(candles);
    BqConeLayer cone(pane, bars);
    chart.addLayer(cone);
    cone.iv = 0.25;
    cone.syncScale();
    chart.timeScale.rightOffset = cone.days * BqConeLayer::barsPerDay + 1;
    chart.layout(QSizeF(1440, 900));
    chart.goLatest();
    QImage image(1440, 900, QImage::Format_ARGB32_Premultiplied);
    auto paint = [&] {
        QPainter p(&image);
        chart.renderer().paintBase(p, QSizeF(1440, 900), theme(), 1);
    };
    paint();
    const auto made = cone.texts().layoutsMade();
    std::int64_t paints = 0;
    for (auto _ : state) {
        paint();
        ++paints;
    }
    state.counters["cone layouts/paint"] =
        static_cast<double>(cone.texts().layoutsMade() - made) / static_cast<double>(paints);
    chart.dispose();
}
BENCHMARK(BM_ConeChartRepaint)->Unit(benchmark::kMicrosecond);

void BM_LivePnlNewSample(benchmark::State& state) {
    std::vector<BqPnlSample> s;
    const auto start = static_cast<int>(state.range(0));
    for (int i = 0; i < start; ++i) s.emplace_back(1.76e12 + i * 1000.0, std::sin(i * 0.01) * 1000);
    BqLivePnlChart chart(s, QStringLiteral("Day P&L"), 170);
    chart.controller().layout(QSizeF(1440, 170));
    const auto bars0 = chart.bars().length();
    const auto reloads0 = chart.reloads();
    const std::int64_t realloc0 = bufferReallocations;
    std::int64_t added = 0;
    for (auto _ : state) {
        const int i = start + static_cast<int>(added++);
        s.emplace_back(1.76e12 + i * 1000.0, std::sin(i * 0.01) * 1000);
        chart.setSamples(s);
    }
    const double n = static_cast<double>(added);
    state.counters["bars/sample"] = static_cast<double>(chart.bars().length() - bars0) / n;
    state.counters["reloads/sample"] = static_cast<double>(chart.reloads() - reloads0) / n;
    state.counters["reallocs/sample"] = static_cast<double>(bufferReallocations - realloc0) / n;
}
BENCHMARK(BM_LivePnlNewSample)->Arg(400)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bq::loadFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
