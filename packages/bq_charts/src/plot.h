#pragma once
// The XY plot: a numeric x axis against a numeric y axis with line, bar and
// heatmap series, reference marks, a legend, a snapping crosshair and a
// read-out. The controller owns scales, caches and the two paint layers.
#include <bq_charts/buffers.h>
#include <bq_charts/controller.h>
#include <bq_charts/scales.h>
#include <bq_charts/theme.h>

#include <QObject>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

using BqPlotFormat = std::function<QString(double)>;

struct BqPlotRow {
    QString label;
    QString value;
    std::optional<QRgb> color;  // none: the ink colour
};

struct BqPlotMark {
    double value = 0;
    QString label{};
    QRgb color = 0xFF000000;
    bool dashed = false;
    bool vertical = false;
    bool labelTop = true;
    double width = 1.0;
};

// A polyline as runs of points: a new contour starts at every lifted pen.
struct BqPlotPath {
    std::vector<QPointF> points;
    std::vector<std::size_t> starts;  // first point of each contour
    void reset() {
        points.clear();
        starts.clear();
    }
    void moveTo(QPointF p) {
        starts.push_back(points.size());
        points.push_back(p);
    }
    void lineTo(QPointF p) { points.push_back(p); }
    std::size_t contours() const { return starts.size(); }
    std::size_t contourEnd(std::size_t c) const { return c + 1 < starts.size() ? starts[c + 1] : points.size(); }
};

// What one paint hands to the series.
class BqPlotFrame {
public:
    BqPlotFrame(const BqChartTheme& theme, TextCache& cache) : theme(theme), cache(cache) {}
    const BqChartTheme& theme;
    TextCache& cache;
    QPainter* canvas = nullptr;
    QRectF plot;
    BqPriceScale* xs = nullptr;
    BqPriceScale* ys = nullptr;
    double dpr = 2;
    RectBatch batch;
    BqPlotPath path;
    QPolygonF path2;

    double x(double v) const;
    double y(double v) const;
    double px() const { return 1 / dpr; }
    double snap(double p) const { return bq_charts::roundHalfAway(p * dpr) / dpr; }

    // Text styles made once per frame and reused, so the cache can key on them.
    enum class Face { mono, label, tokenMono, tokenText };
    const TextStyle& style(Face face, double size, QRgb color, int weight);

private:
    std::map<std::tuple<int, double, QRgb, int>, TextStyle> styles_;
};

class BqPlotSeries {
public:
    virtual ~BqPlotSeries() = default;
    QString name;
    std::optional<QRgb> color;
    bool visible = true;
    std::int64_t paletteIndex = 0;
    BqPlotFormat yAxisFormat;

    virtual void paint(BqPlotFrame& frame) = 0;
    // x minimum, x maximum, y minimum, y maximum; infinite where there is no data.
    virtual std::array<double, 4> bounds() const = 0;
    virtual double valueAt(double x) const = 0;
    // The x values the crosshair snaps to.
    virtual void snapValues(std::vector<double>& out) const = 0;
    void rows(BqPlotFrame& frame, const BqPlotFormat& fmt, std::vector<BqPlotRow>& out, std::optional<double> y,
              double x) const;
    QRgb colorOf(const BqPlotFrame& frame) const;
};

struct BqPlotLineOptions {
    bool area = false;
    std::optional<QRgb> color{};
    bool dashed = false;
    bool dots = false;
    bool dotsOnly = false;
    double width = 1.6;
    BqPlotFormat yAxisFormat{};
};

class BqPlotLine : public BqPlotSeries {
public:
    BqPlotLine(std::span<const double> xs, std::span<const double> ys, QString name,
               const BqPlotLineOptions& options = {});
    std::vector<double> xs, ys;
    double width;
    bool dots, dashed, area, dotsOnly;

    void paint(BqPlotFrame& frame) override;
    std::array<double, 4> bounds() const override;
    double valueAt(double x) const override;
    void snapValues(std::vector<double>& out) const override;

    // One sub-column of a device pixel: x0 and w in device pixels, covered from y0 to y1.
    struct Span {
        double x0;
        float w, y0, y1;
    };
    static constexpr int kSlices = 8;  // sub-columns per device pixel column of a dense line

private:
    // The extent of a dense column's points within one sub-column (device pixels).
    struct Source {
        std::int64_t at;  // sub-column index
        double y0, y1;
    };
    BqPlotPath stroke_;  // the stroked pieces between and beside dense columns
    std::vector<Source> sources_;
    std::vector<Span> spans_;
    std::vector<double> reach_;
    std::vector<float> scratch_;

    struct Reduction;  // the points of one device-pixel column while a paint reduces them
    int fillReach(double radius);
    void finishRun(int reach);
    void paintArea(BqPlotFrame& f, QRgb c) const;
    void paintStroke(BqPlotFrame& f, QRgb c, bool solid, bool full, const QTransform& toDevice);
};

using BqBarColor = std::function<QRgb(std::int64_t index, double value)>;

struct BqPlotBarsOptions {
    BqBarColor colorAt{};
    double offset = 0;
    BqPlotFormat yAxisFormat{};
    std::optional<QRgb> color{};
};

class BqPlotBars : public BqPlotSeries {
public:
    BqPlotBars(std::span<const double> xs, std::span<const double> ys, QString name, double width,
               const BqPlotBarsOptions& options = {});
    std::vector<double> xs, ys;
    double width;
    double offset;
    BqBarColor colorAt;

    double step() const;  // the smallest positive gap between consecutive xs; 1 without one
    void paint(BqPlotFrame& frame) override;
    std::array<double, 4> bounds() const override;
    double valueAt(double x) const override;
    void snapValues(std::vector<double>& out) const override;
};

class BqHeatmap : public BqPlotSeries {
public:
    BqHeatmap(std::span<const double> xs, std::span<const double> ys, std::vector<std::vector<double>> cells,
              BqPlotFormat format, QString name, QRgb negative, QRgb positive);
    std::vector<double> xs, ys;
    std::vector<std::vector<double>> cells;  // cells[i][j]: value at y = ys[i], x = xs[j]
    BqPlotFormat format;
    QRgb positive, negative;

    double at(double x, double y) const;
    QRgb colorFor(const BqPlotFrame& frame, double v) const;
    double max() const;  // largest finite |v|; 1 when 0 or none
    static double half(const std::vector<double>& list);

    void paint(BqPlotFrame& frame) override;
    std::array<double, 4> bounds() const override;
    double valueAt(double) const override { return std::numeric_limits<double>::quiet_NaN(); }
    void snapValues(std::vector<double>& out) const override;

    // The colour of a share t (0 … 1) of the way along the ramp from `from` to `to`.
    static QRgb rampAt(QRgb from, QRgb to, double t);
    // The figure colour on a strong cell: white or near-black, whichever
    // stands further from the cell's colour (by relative luminance).
    static QRgb figureOn(QRgb cell);

private:
    // The ramp of one sign as a table over t, made once per pair of colours;
    // bins whose colour is not one throughout are computed exactly.
    struct Ramp {
        static constexpr int kBins = 4096;
        std::array<QRgb, kBins> bins{};
        std::array<bool, kBins> exact{};
        bool ready = false;
        void prepare(QRgb from, QRgb to);
        QRgb at(double t) const;

    private:
        QRgb from_ = 0, to_ = 0;
    };
    mutable std::optional<double> max_;
    Ramp up_, down_;
    std::vector<std::pair<double, double>> cols_;
};

namespace bq_charts {
// The plot's default number text.
QString plotDefFmt(double v);
// Index of the value nearest x in an ascending list (a tie goes to the lower
// index); -1 for an empty list.
std::int64_t plotNearest(std::span<const double> list, double x);
// Distance of an x value from the plot's left edge on a mirrored scale, and back.
inline double plotXp(const BqPriceScale& s, double v) { return s.height - s.yOf(v); }
inline double plotXv(const BqPriceScale& s, double p) { return s.valueAt(s.height - p); }
// Draws a polyline as dashes `on` px long every `period` px, measured along it.
void dashPolyline(QPainter& p, const QPointF* pts, std::size_t n, double on, double period);
// When set, lines are stroked through every point as one polyline per contour,
// without the per-column reduction; comparisons of the two drawings use it.
inline bool plotFullResolution = false;
}  // namespace bq_charts

class BqPlotController : public QObject {
public:
    explicit BqPlotController(std::optional<BqPriceScale> xScale = std::nullopt,
                              std::optional<BqPriceScale> yScale = std::nullopt);
    ~BqPlotController() override;

    BqPriceScale xScale, yScale;
    BqPlotFormat xFormat = bq_charts::plotDefFmt;
    BqPlotFormat yFormat = bq_charts::plotDefFmt;
    QString xLabel, yLabel;
    QString title;
    bool legend = true;
    std::optional<std::vector<double>> xTicks, yTicks;
    std::function<std::vector<BqPlotRow>(double x, std::optional<double> y)> extraRows;
    std::function<void(double x)> onSelect;
    std::vector<std::shared_ptr<BqPlotSeries>> series;
    std::vector<BqPlotMark> marks;
    BqSignal baseSignal, overlaySignal;
    std::optional<double> hoverX;
    std::optional<QPointF> hoverAt;
    bool keyed = false;
    double axisW = 58;
    double axisH = 24;
    double pad = 4;
    QSizeF size{0, 0};
    QRectF plot;
    TextCache cache;
    std::vector<double> xTickList, yTickList;
    std::vector<BqPlotRow> rowList;
    std::vector<QRectF> tagRects;

    void setSeries(std::vector<std::shared_ptr<BqPlotSeries>> series, std::vector<BqPlotMark> marks);
    void layout(QSizeF size);
    void repaint();
    void paintBase(QPainter& canvas, QSizeF size, const BqChartTheme& theme, double dpr);
    void paintOverlay(QPainter& canvas, QSizeF size, const BqChartTheme& theme);
    void hover(QPointF p);
    void clearCross();
    void step(std::int64_t d);
    void zoom(QPointF focus, double factor, bool vertical = false);
    void pan(QPointF delta);
    void reset();
    double dataX(double px) const { return bq_charts::plotXv(xScale, px - plot.left()); }
    double dataY(double py) const { return yScale.valueAt(py - plot.top()); }
    void dispose();

    // The sorted, distinct, finite x values of the series; kept until setSeries.
    const std::vector<double>& snaps() const;
    std::array<double, 4> dataBounds() const;
    BqPlotFrame& frameFor(const BqChartTheme& theme);
    bool legendShown() const;

    // The height above the plot: the padding, and a band for the y title when there is one.
    static constexpr double kTitleBand = 16;
    double topBand() const;

private:
    // Fits the scales that follow the data: x, then the mark tags' places
    // (tagRects), then y between the tags' bands.
    void fit(BqPlotFrame& frame);
    void placeTags(BqPlotFrame& frame);
    // The legend's box in the plot's top left corner (empty without a legend).
    QRectF legendRect(BqPlotFrame& frame);
    const TextStyle& tagStyle(BqPlotFrame& frame, const BqPlotMark& mark) const;
    void ticksX();
    void axisTag(QPainter& p, QRectF column, const QString& text, const BqChartTheme& theme, double y);
    std::vector<bool> tagTop_;  // per tag rectangle: stacked from the top
    std::unique_ptr<BqPlotFrame> frame_;
    const BqChartTheme* frameTheme_ = nullptr;
    bool relayoutQueued_ = false;
    mutable std::optional<std::vector<double>> snaps_;
    bool disposed_ = false;
};
