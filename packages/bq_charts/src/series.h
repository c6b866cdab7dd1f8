#pragma once
// The paint frame, the series base and every time-series series kind drawn as
// paths or rectangles.
#include <bq_charts/data.h>
#include <bq_charts/scales.h>
#include <bq_charts/theme.h>

#include <QPainterPath>
#include <optional>

class BqChartController;

struct BqFrame {
    explicit BqFrame(const BqChartTheme& theme, TextCache& texts) : theme(&theme), texts(&texts) {}
    const BqChartTheme* theme;
    TextCache* texts;
    QPainter* canvas = nullptr;
    QRectF plot;
    const BqTimeScale* time = nullptr;
    const BqPriceScale* price = nullptr;
    double dpr = 1;
    std::int64_t first = 0, last = -1;
    // The first and last visible bars; `first` and `last` may lie inside
    // them when only a strip of the picture is drawn.
    std::int64_t viewFirst = 0, viewLast = -1;
    RectBatch batch;
    QPainterPath path, areaPath, shape;
    F32Buf points;

    double x(double bar) const { return plot.left() + time->xOf(bar); }
    double y(double value) const { return plot.top() + price->yOf(value); }
    double px() const { return 1 / dpr; }
    double snap(double v) const { return bq_charts::roundHalfAway(v * dpr) / dpr; }
    std::int64_t slotBars() const {
        const double s = time->spacing;
        return !(s < 1) ? 1 : static_cast<std::int64_t>(std::ceil(1 / s));
    }
    bool dense() const { return time->spacing < 1; }
    template <typename F>
    void eachSlot(F&& f) const {  // "slots" is a Qt keyword
        const std::int64_t k = slotBars();
        if (k == 1) {
            for (std::int64_t i = first; i <= last; ++i) f(i, i);
            return;
        }
        for (std::int64_t b = first / k * k; b <= last; b += k) f(b, std::min(b + k - 1, last));
    }
};

struct BqLegendItem {
    QString label;
    QString value;
    QRgb color = 0xFF000000;
};

namespace bq_charts {
// Number of legend items filled since the renderer last reset it.
inline int legendCount = 0;
void legendPut(std::vector<BqLegendItem>& items, const QString& label, const QString& value, QRgb color);
bool buildLinePath(BqFrame& f, const F64Buf& buffer, MinMaxPyramid* mm = nullptr);
void paintLine(BqFrame& f, const F64Buf& buffer, QRgb color, double width, bool area = false,
               MinMaxPyramid* mm = nullptr);
// Below a pixel per bar: one flat column per slot over its range, joined to
// the slot before.
void paintDenseLine(BqFrame& f, const F64Buf& buffer, QRgb color, double width, MinMaxPyramid* mm = nullptr);
// A path through each slot's last finite value.
bool buildSlotPath(BqFrame& f, const F64Buf& buffer);
}  // namespace bq_charts

class BqChartSeries {
public:
    explicit BqChartSeries(QString name) : name(std::move(name)) {}
    virtual ~BqChartSeries();
    BqChartSeries(const BqChartSeries&) = delete;
    BqChartSeries& operator=(const BqChartSeries&) = delete;

    QString name;
    bool visible = true;
    std::optional<int> decimals;
    std::int64_t colorIndex = 0;
    std::int64_t paletteSlot = -1;

    virtual void paint(BqFrame& frame) = 0;
    virtual std::pair<double, double> range(std::int64_t first, std::int64_t last) = 0;
    virtual void legend(std::int64_t bar, BqFrame& frame, std::vector<BqLegendItem>& items) = 0;
    virtual double valueAt(std::int64_t bar) const = 0;
    virtual double lastValue() const = 0;
    virtual QRgb lastColor(const BqFrame& frame) const { return colorOf(frame); }
    QRgb colorOf(const BqFrame& frame) const { return colorOf(*frame.theme); }
    QRgb colorOf(const BqChartTheme& theme) const;
    virtual std::vector<BqData*> sources() const = 0;
    virtual bool autoscale() const { return true; }
    // Whether each bar's drawing depends only on the bars next to it, so that
    // a picture of the older bars may be kept while the newest one changes.
    virtual bool paintsLocally() const { return true; }
    // A figure of the whole view that every bar's drawing depends on besides
    // the scales (the volume's tallest bar): a kept picture holds while it
    // stays the same.
    virtual double viewFigure(std::int64_t, std::int64_t) { return 0; }
    // How far (pixels) the drawing of one bar may reach to either side of the
    // bar: its segments to the bars next to it, its joins and body.
    virtual double reach(const BqFrame& f) const {
        return 2 * f.time->spacing * static_cast<double>(f.slotBars()) + 8;
    }
    // Makes now what paint() would otherwise make on first use (pyramids,
    // text styles), so that paint() may then run on several threads at once,
    // each with its own frame into its own strip of one picture, only reading
    // the series and its data; returns whether it may. Called on the thread
    // that owns the data, before those paints.
    virtual bool readyForStrips(const BqChartTheme&) { return false; }

    // Listens to the sources for the chart that shows the series (the pane's
    // add); unsubscribe() ends that, and a series destroyed while still
    // subscribed first leaves the panes of that chart, which keep no pointer
    // to it then.
    void subscribe(BqCallback callback, BqChartController* owner = nullptr);
    void unsubscribe();
    void resubscribe();
    bool subscribed() const { return callback_ != nullptr; }

protected:
    int decimalsOr2() const { return decimals.value_or(2); }

private:
    std::vector<BqData*> subscribedTo_;
    BqCallback callback_;
    BqChartController* owner_ = nullptr;
};

class BqLine : public BqChartSeries {
public:
    BqLine(BqValues& values, QString name, double width = 1.4, bool dots = false)
        : BqChartSeries(std::move(name)), values(&values), width(width), dots(dots) {}
    BqValues* values;
    double width;
    bool dots;
    void paint(BqFrame& f) override;
    std::pair<double, double> range(std::int64_t first, std::int64_t last) override;
    void legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) override;
    double valueAt(std::int64_t bar) const override { return values->at(bar); }
    double lastValue() const override;
    std::vector<BqData*> sources() const override { return {values}; }
    bool readyForStrips(const BqChartTheme&) override;
};

class BqBaseline : public BqChartSeries {
public:
    BqBaseline(BqValues& values, QString name, std::optional<int> decimals = std::nullopt)
        : BqChartSeries(std::move(name)), values(&values) {
        this->decimals = decimals;
    }
    BqValues* values;
    static constexpr double base = 0;
    static constexpr double width = 1.5;
    void paint(BqFrame& f) override;
    std::pair<double, double> range(std::int64_t first, std::int64_t last) override;
    void legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) override;
    double valueAt(std::int64_t bar) const override { return values->at(bar); }
    double lastValue() const override { return values->at(values->length() - 1); }
    QRgb lastColor(const BqFrame& f) const override;
    std::vector<BqData*> sources() const override { return {values}; }
    bool readyForStrips(const BqChartTheme&) override;
};

struct BqBandOptions {
    QString upperLabel = QStringLiteral("Ask");
    QString lowerLabel = QStringLiteral("Bid");
    std::optional<QRgb> upperColor{};
    std::optional<QRgb> lowerColor{};
    bool quotes = true;
};

class BqBand : public BqChartSeries {
public:
    BqBand(BqValues& upper, BqValues& lower, QString name, BqBandOptions o = {})
        : BqChartSeries(std::move(name)), upper(&upper), lower(&lower), upperLabel(o.upperLabel),
          lowerLabel(o.lowerLabel), upperColor(o.upperColor), lowerColor(o.lowerColor), quotes(o.quotes) {}
    BqValues* upper;
    BqValues* lower;
    QString upperLabel, lowerLabel;
    std::optional<QRgb> upperColor, lowerColor;
    bool quotes;
    static constexpr double width = 1.2;
    void paint(BqFrame& f) override;
    std::pair<double, double> range(std::int64_t first, std::int64_t last) override;
    void legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) override;
    double valueAt(std::int64_t bar) const override { return (upper->at(bar) + lower->at(bar)) / 2; }
    double lastValue() const override { return std::numeric_limits<double>::quiet_NaN(); }
    std::vector<BqData*> sources() const override { return {upper, lower}; }
    bool readyForStrips(const BqChartTheme&) override;
    QRgb upperEdge(const BqFrame& f) const;
    QRgb lowerEdge(const BqFrame& f) const;
};

enum class BqCandleStyle { candles, hollow, heikinAshi, bars, line, area };

class BqCandles : public BqChartSeries {
public:
    BqCandles(BqBars& bars, QString name, BqCandleStyle style = BqCandleStyle::candles)
        : BqChartSeries(std::move(name)), bars(&bars), style(style) {}
    BqBars* bars;
    BqCandleStyle style;
    BqBars* heikinAshi() const { return ha_; }
    void setHeikinAshi(BqBars* bars);
    bool isHa() const;
    void paint(BqFrame& f) override;
    std::pair<double, double> range(std::int64_t first, std::int64_t last) override;
    void legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) override;
    double valueAt(std::int64_t bar) const override;
    double lastValue() const override;
    QRgb lastColor(const BqFrame& f) const override;
    std::vector<BqData*> sources() const override;
    bool readyForStrips(const BqChartTheme&) override;
    // the area's shading spans the highest close in view
    bool paintsLocally() const override { return style != BqCandleStyle::area; }

private:
    void candles(BqFrame& f);
    void ohlcBars(BqFrame& f);
    BqBars* ha_ = nullptr;
};

class BqHistogram : public BqChartSeries {
public:
    BqHistogram(BqValues& values, QString name) : BqChartSeries(std::move(name)), values(&values) {}
    BqValues* values;
    static constexpr double base = 0;
    void paint(BqFrame& f) override;
    std::pair<double, double> range(std::int64_t first, std::int64_t last) override;
    void legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) override;
    double valueAt(std::int64_t bar) const override { return values->at(bar); }
    double lastValue() const override { return std::numeric_limits<double>::quiet_NaN(); }
    std::vector<BqData*> sources() const override { return {values}; }
    bool readyForStrips(const BqChartTheme&) override;
    QRgb col(const BqFrame& f, std::int64_t bar, double v) const;
};

class BqVolume : public BqChartSeries {
public:
    BqVolume(BqBars& bars, double fraction, QString name)
        : BqChartSeries(std::move(name)), bars(&bars), fraction(fraction) {}
    BqBars* bars;
    double fraction;
    void paint(BqFrame& f) override;
    std::pair<double, double> range(std::int64_t, std::int64_t) override {
        return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    }
    void legend(std::int64_t bar, BqFrame& f, std::vector<BqLegendItem>& items) override;
    double valueAt(std::int64_t) const override { return std::numeric_limits<double>::quiet_NaN(); }
    double lastValue() const override { return std::numeric_limits<double>::quiet_NaN(); }
    std::vector<BqData*> sources() const override { return {bars}; }
    bool readyForStrips(const BqChartTheme&) override;
    bool autoscale() const override { return false; }
    double viewFigure(std::int64_t first, std::int64_t last) override;
};
