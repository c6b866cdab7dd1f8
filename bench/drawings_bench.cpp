// Paint of the drawing layer at 1440 x 900: 100 labelled notes, 100 mixed
// drawings (trends, levels with price tags, boxes, notes) and retracements
// (seven labelled levels and six bands each). "layouts" counts text layouts made during the timed repaints:
// a steady repaint makes none.
#include <bq_charts/render.h>
#include <bq_charts/theme.h>
#include <bq_charts_finance/drawing_layer.h>
#include <bq_design_system/fonts.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

// Completes at once with no text, so the layer never waits for input; the notes below have their
// text assigned directly.
QCoro::Task<std::optional<QString>> noText() { co_return std::nullopt; }

// The controller and layer are built from bars and scale, so those are declared first and
// destroyed last.
struct Scene {
    BqBars bars;
    BqPriceScale scale;
    std::unique_ptr<BqChartController> c;
    std::unique_ptr<BqDrawingLayer> layer;
    QImage image{1440, 900, QImage::Format_ARGB32_Premultiplied};

    Scene() {
        const int n = 300;
        std::vector<double> t, o, h, l, cl;
        for (int i = 0; i < n; ++i) {
            const double v = 100 + std::sin(i * 0.05) * 8;
            t.push_back(1.7e12 + i * 60000.0);
            o.push_back(v);
            h.push_back(v + 1);
            l.push_back(v - 1);
            cl.push_back(v + 0.3);
        }
        bars.load(t, o, h, l, cl);
        c = std::make_unique<BqChartController>(bars);
        c->addPane(scale, QString(), {.id = QStringLiteral("price")});
        layer = std::make_unique<BqDrawingLayer>(noText, bars);
        c->addLayer(*layer);
        c->initialBars.reset();
        c->layout(QSizeF(1440, 900));
        // Autoscaling is turned off so that the range set here holds. The bars span at most 91 to
        // 109 and the drawings' anchors 87 to 113.4, all inside 85 to 115.
        scale.autoScale = false;
        scale.lo = 85;
        scale.hi = 115;
        QPainter p(&image);
        // The base is painted once, here; the timed repaints draw only the layer over it.
        c->renderer().paintBase(p, QSizeF(1440, 900), BqChartTheme::darkSet(), 1);
    }
    // Runs before any member is destroyed, so the controller is disposed of while its layer still
    // exists.
    ~Scene() { c->dispose(); }
    void paint() {
        QPainter p(&image);
        layer->paint(*c, p, QSizeF(1440, 900));
    }
};

// i and j are bar indices and must lie within the 300 bars. Kinds that need no second anchor
// ignore j and q, so callers pass 0 for both.
BqDrawing at(const Scene& s, BqDrawKind kind, int i, double p, int j, double q, std::int64_t color) {
    BqDrawing d;
    d.kind = kind;
    d.a = {s.bars.time(i), p};
    if (bq_drawings::needsB(kind)) d.b = BqAnchor{s.bars.time(j), q};
    d.color = color;
    return d;
}

void run(benchmark::State& state, Scene& s) {
    // An untimed first paint lets the layer make its text layouts before the count is taken. The
    // counter is the total over all timed repaints, not an average.
    s.paint();
    const auto before = s.layer->texts().layoutsMade();
    for (auto _ : state) s.paint();
    state.counters["layouts"] = static_cast<double>(s.layer->texts().layoutsMade() - before);
}

void BM_Paint100Notes(benchmark::State& state) {
    Scene s;
    std::vector<BqDrawing> ds;
    for (int k = 0; k < 100; ++k) {
        // Bars repeat every 10 notes and prices every 25, so notes 50 apart share an anchor: 3 and
        // 53 both sit on bar 87 at price 91, with different text.
        BqDrawing d = at(s, BqDrawKind::text, (k * 29) % 290, 88 + (k % 25), 0, 0, k);
        d.text = QStringLiteral("Note %1: level to watch").arg(k);
        ds.push_back(d);
    }
    s.layer->putDrawings(std::move(ds));
    run(state, s);
}
BENCHMARK(BM_Paint100Notes)->Unit(benchmark::kMicrosecond);

// 100 drawings: 25 each of trends, levels (with price tags), boxes and notes.
void BM_Paint100Mixed(benchmark::State& state) {
    Scene s;
    std::vector<BqDrawing> ds;
    for (int k = 0; k < 25; ++k) {
        // The start bar is at most 242, at k = 22, so the furthest second anchor, i + 40, is bar
        // 282 and stays within the data.
        const int i = (k * 11) % 250;
        ds.push_back(at(s, BqDrawKind::trend, i, 90 + k % 10, i + 40, 95 + k % 7, k));
        ds.push_back(at(s, BqDrawKind::hline, i, 87 + k * 1.1, 0, 0, k));
        ds.push_back(at(s, BqDrawKind::rect, i, 100 + k % 5, i + 20, 96 + k % 4, k));
        BqDrawing note = at(s, BqDrawKind::text, i + 5, 105 - k % 9, 0, 0, k);
        note.text = QStringLiteral("Note %1").arg(k);
        ds.push_back(note);
    }
    s.layer->putDrawings(std::move(ds));
    run(state, s);
}
BENCHMARK(BM_Paint100Mixed)->Unit(benchmark::kMicrosecond);

// Retracements fill six translucent bands each to the plot's right edge:
// their cost is the blended area.
void BM_PaintRetracements(benchmark::State& state) {
    Scene s;
    std::vector<BqDrawing> ds;
    for (int k = 0; k < state.range(0); ++k) {
        // With 20 drawings the last starts at bar 247 and ends at 277, still inside the 300 bars.
        const int i = (k * 13) % 250;
        ds.push_back(at(s, BqDrawKind::fib, i, 92 + k % 3, i + 30, 108 - k % 4, k));
    }
    s.layer->putDrawings(std::move(ds));
    run(state, s);
}
BENCHMARK(BM_PaintRetracements)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Must be set before the application object is constructed, because Qt picks its platform
    // plugin there; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    bq::loadFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
