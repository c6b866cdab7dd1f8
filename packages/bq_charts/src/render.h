#pragma once
// Paints a time-series chart in two layers: the base (background, grid, series,
// axes, price lines, layers) and the overlay (legends, crosshair, tooltip).
#include <bq_charts/controller.h>
#include <bq_charts/paint_cache.h>

#include <QElapsedTimer>
#include <unordered_map>

class BqRenderer {
public:
    explicit BqRenderer(BqChartController& c) : c_(c) {}
    void paintBase(QPainter& canvas, QSizeF size, const BqChartTheme& theme, double pixelRatio);
    // The same picture, with its still parts kept in `cache` from the frame
    // before where they did not change (see BqPaintCache).
    void paintBase(QPainter& canvas, QSizeF size, const BqChartTheme& theme, double pixelRatio, BqPaintCache* cache);
    // A frame whose base did not change: the kept picture as the last
    // paintBase with `cache` left it and what moves over it, as that paint
    // drew them.
    void paintOverKept(QPainter& canvas, QSizeF size, double pixelRatio, BqPaintCache& cache);
    void paintOverlay(QPainter& canvas, QSizeF size, const BqChartTheme& theme);
    void dispose() {
        texts_.clear();
        work_.clear();
    }
    bool intraday() const;
    TextCache& texts() { return texts_; }
    // With a kept picture: while a frame has taken less than this, it paints
    // a part of the next picture (the view one bar on) after its own; zero
    // paints none.
    std::int64_t nextBudgetUs = 1800;
    // The next picture's strips this wide (pixels) instead of as wide as a
    // millisecond of painting allows; for tests.
    double nextStrip = 0;
    // The plots of the panes a paint draws whole are cut into this many
    // vertical strips on whole device pixels, painted at once on the threads
    // of BqStripPool::shared(); 1 paints them one after the other. The pixels
    // are the same either way.
    int strips = 1;
    // Strips painted so far on the pool, for tests and benchmarks.
    std::int64_t stripsPainted = 0;

    struct Styles {
        explicit Styles(const BqChartTheme& t);
        TextStyle axis, axisStrong, onDark, onLight, crossTime, legendLabel, legendTitle, tipHeader, tipLabel;
        const TextStyle& value(QRgb color);
        const BqChartTheme* theme;
        std::unordered_map<QRgb, std::unique_ptr<TextStyle>> values;
    };

private:
    BqFrame& frame(const BqChartTheme& theme);
    void autoscale(BqChartPane& pane, std::int64_t first, std::int64_t last);
    // The still parts (see BqPaintCache): whole without a cache, else each
    // pane's part by its plan over the picture of the frame before. Returns
    // the widest price label; labels_ holds each pane's.
    double paintStill(QPainter& p, QSizeF size, double ratio, const BqPaintCache* cache);
    // The last-value lines and tags, the axis lines, the pane separators and
    // the layers. Returns the widest tag.
    double paintMoving(QPainter& p, QSizeF size, double ratio);
    // The kept picture copied and the moving parts over it; the widest tag.
    double overKept(QPainter& p, QSizeF size, double ratio, BqPaintCache& cache);
    // One pane's grid, gap lines, series (bars `from` to `to`) and price lines
    // under the painter's clip (intersected with the plot, or replaced by it),
    // with frame `f` and its scratch vectors. Given a strip (the clip), each
    // series draws only the bars whose drawing reaches it.
    void paintPlot(QPainter& p, BqFrame& f, std::vector<double>& priceTicks, std::vector<QLineF>& dashes,
                   BqChartPane& pane, const std::vector<BqTimeTick>& ticks, std::int64_t from, std::int64_t to,
                   bool intersect, const QRectF* strip = nullptr);
    // The plots of the panes in wholePanes_, painted whole (bars f.first to
    // f.last): in strips at once where the painter and the panes' series
    // allow, else one after the other.
    void paintPlots(QPainter& p, bool intersect);
    // One pane's price axis with its labels; returns the widest label.
    double paintPriceLabels(QPainter& p, BqChartPane& pane, double width);
    void paintTimeAxis(QPainter& p, QSizeF size, const std::vector<BqTimeTick>& ticks);
    // The first and last bars whose drawing may reach x (time-axis pixels)
    // from `reach` pixels away, on whole slots.
    static std::int64_t barsFrom(const BqFrame& f, double x, double reach);
    static std::int64_t barsTo(const BqFrame& f, double x, double reach);
    void paintNext(QSizeF size, double ratio, BqPaintCache& cache, std::int64_t budgetNs);
    static constexpr double kReach = 96;
    // The next picture's strips: the width of a pane's first one, before its
    // cost a pixel is known, and the narrowest.
    static constexpr double kFirstStrip = 24, kNarrowestStrip = 6;
    double tag(QPainter& p, QRectF axis, const QString& text, QRgb color, double y);
    // The box of a value tag on an axis column at y, and the price labels
    // under it wiped, before the tag is painted over them.
    QRectF tagBox(QRectF axis, const QString& text, double y);
    void clearLabelsUnder(QPainter& p, BqChartPane& pane, QRectF axis, QRectF box);
    static void hline(QPainter& p, std::vector<QLineF>& dashes, bool dashed, double x0, double x1, double y,
                      double dash = 3.5, double every = 7);
    void tooltip(QPainter& p, QSizeF size);
    void tooltipChrome(QPainter& p, QRectF box);

    BqChartController& c_;
    TextCache texts_;
    std::unique_ptr<BqFrame> frame_;
    std::unique_ptr<Styles> styles_;
    std::vector<BqTimeTick> timeTicks_;
    std::vector<double> priceTicks_;
    std::vector<double> tagTicks_;
    std::vector<BqLegendItem> items_;
    std::vector<double> labels_;
    std::vector<BqTimeTick> nextTicks_;
    std::vector<double> nextCost_;
    struct Placed {
        const TextLayout* layout;
        double x;
    };
    std::vector<Placed> row_;
    std::vector<QLineF> dashes_;
    // What one strip of a plot painted at once with others uses: its own
    // frame, text cache and scratch, and its own image over the picture's
    // pixels (one painter per image).
    struct StripWork {
        explicit StripWork(const BqChartTheme& theme) : frame(theme, texts) {}
        TextCache texts{64};
        BqFrame frame;
        std::vector<double> priceTicks;
        std::vector<QLineF> dashes;
        QImage view;
    };
    struct StripJob {
        BqChartPane* pane;
        QRectF rect;
    };
    void runStrips(QImage& image, BqFrame& f, const std::vector<BqTimeTick>& ticks);
    std::vector<std::size_t> wholePanes_, serialPanes_;
    std::vector<StripJob> jobs_;
    std::vector<std::unique_ptr<StripWork>> work_;
    // The tooltip's shadow, box and border, painted once per size, position
    // within the pixel, scale and theme, then only blitted: an antialiased
    // fill that large goes through the raster engine's thread pool, which
    // costs more than the whole rest of a hover frame.
    struct Chrome {
        QImage image;
        QSizeF size;
        QPointF phase;
        double scale = 0;
        const BqChartTheme* theme = nullptr;
    } chrome_;
    QElapsedTimer watch_;
    bool relayoutQueued_ = false;
};
