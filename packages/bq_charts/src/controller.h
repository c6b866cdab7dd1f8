#pragma once
// The model of one time-series chart: time scale, panes, crosshair, layers,
// paint statistics and the two repaint signals (base layer and overlay).
#include <bq_charts/markers.h>
#include <bq_charts/series.h>

#include <QCursor>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <array>
#include <memory>
#include <optional>

class BqRenderer;
class BqChartController;

// A bare change notifier: the repaint request of one paint layer.
class BqSignal : public BqData {
public:
    void notify() { changed(); }
};

struct BqPriceLine {
    double value = 0;
    bool dashed = false;
    double width = 1.0;
    std::optional<QRgb> color;  // carried for callers; every price line is drawn in the muted colour
    bool labelled = false;      // carried for callers; not drawn
};

struct BqCrosshair {
    std::int64_t index = -1;
    double y = std::numeric_limits<double>::quiet_NaN();
    int pane = -1;
    QPointF position;
    bool byKeyboard = false;
    bool visible() const { return index >= 0; }
    void hide() {
        index = -1;
        pane = -1;
        byKeyboard = false;
    }
};

enum class BqPointerPhase { hover, down, move, up, doubleTap };
QString toString(BqPointerPhase p);

struct BqChartPointer {
    BqPointerPhase phase;
    QPointF position;
    double bar;
    double price;
};

class BqChartLayer {
public:
    virtual ~BqChartLayer() = default;
    virtual void attach(BqChartController&) {}
    virtual void detach() {}
    virtual void paint(BqChartController& controller, QPainter& canvas, QSizeF size) = 0;
    virtual bool pointer(BqChartController&, const BqChartPointer&) { return false; }
    virtual bool key(const QString&) { return false; }
    virtual std::optional<Qt::CursorShape> cursorAt(BqChartController&, QPointF) { return std::nullopt; }
};

class BqChartStats {
public:
    std::array<double, 240> samples{};
    std::int64_t count = 0;
    int next = 0;
    std::int64_t reallocBaseline = 0;
    void add(double microseconds);
    void reset();
    double percentile(double p) const;
    std::int64_t reallocations() const { return bufferReallocations - reallocBaseline; }
};

enum class BqTooltipMode { floating };

class BqChartPane {
public:
    BqChartPane(BqChartController& c, BqPriceScale& scale, QString title, QString id, double minHeight, double weight)
        : controller(&c), id(std::move(id)), title(std::move(title)), weight(weight), minHeight(minHeight),
          priceScale(&scale) {}
    BqChartController* controller;
    QString id{};
    QString title;
    double weight;
    double minHeight;
    BqPriceScale* priceScale;
    std::vector<BqChartSeries*> series;
    std::vector<BqPriceLine*> lines;
    std::vector<double> levels;
    QRectF paneRect;
    QRectF plotRect;

    template <typename S>
    S& add(S& s) {
        addSeries(s);
        return s;
    }
    void addSeries(BqChartSeries& s);
    void remove(BqChartSeries& s);
    BqPriceLine& addLine(BqPriceLine& line);
    void clear();
    BqChartSeries* main() const { return series.empty() ? nullptr : series.front(); }
};

struct BqChartOptions {
    int decimals = 2;
    bool wheelZoom = true;
};

struct BqPaneOptions {
    QString id{};
    double minHeight = 48.0;
    double weight = 1.0;
};

class BqChartController : public QObject {
public:
    explicit BqChartController(BqTimeline& timeline, BqChartOptions options = {});
    ~BqChartController() override;

    BqTimeline* timeline;
    BqTimeScale timeScale;
    std::vector<std::unique_ptr<BqChartPane>> panes;
    BqCrosshair crosshair;
    std::vector<BqChartLayer*> layers;
    BqChartStats stats;
    BqTooltipMode tooltipMode = BqTooltipMode::floating;
    int decimals = 2;
    bool wheelZoom = true;
    const BqChartTheme* theme;
    double priceAxisWidth = 58.0;
    double timeAxisHeight = 22.0;
    QSizeF size{0, 0};
    BqSignal baseSignal, overlaySignal;
    BqData listeners;  // structural changes
    std::int64_t lastLength = 0;
    bool fitted = false;
    std::optional<std::int64_t> initialBars = 160;

    BqChartPane& addPane(BqPriceScale& scale, QString title, BqPaneOptions o = {});
    void removePane(BqChartPane& pane);
    // Moves a pane to a place in the order (clamped to the last place), then
    // lays out again, notifies and repaints; a pane not in the chart is left.
    void movePane(BqChartPane& pane, std::size_t index);
    BqChartPane* paneById(const QString& id) const;
    void addLayer(BqChartLayer& layer);
    // A series being destroyed while a pane still shows it: every pane lets it
    // go (without reaching it), then the chart is laid out and repainted.
    void seriesGone(BqChartSeries& s);
    void layout(QSizeF size);
    // Repaints both layers. Anything may have changed: a cached picture of the
    // chart is not reused after it.
    void repaint();
    // Repaints both layers after a change of the series' data alone (the data
    // tell which bars changed).
    void dataRepaint();
    // Counts the calls of repaint().
    std::int64_t revision() const { return revision_; }
    void reset();
    void goFirst();
    void goLatest();
    void pan(double dx);
    void zoom(double factor, double anchorX);
    void setCrosshair(QPointF p);
    void clearCrosshair();
    void stepCrosshair(std::int64_t delta);
    void setScaleMode(BqScaleMode mode, BqChartPane* pane = nullptr);
    bool inPriceAxis(QPointF p) const;
    bool inTimeAxis(QPointF p) const;
    int separatorAt(double y, double slop = 4.0) const;
    void dragSeparator(int index, double dy);
    int paneAt(double y) const;
    // PNG of the chart painted at pixel ratio 2; throws std::logic_error
    // "the chart has not been laid out" before the first non-empty layout.
    QByteArray snapshotPng(const BqChartTheme& theme);
    void dispose();
    bool disposed() const { return disposed_; }

    BqRenderer& renderer();
    void structure();
    const BqCallback& dataCallback() const { return onData_; }
    void recomputeFollow();

private:
    void navigationTail();
    void onTimeline();
    BqCallback onTimeline_;
    BqCallback onData_;
    std::unique_ptr<BqRenderer> renderer_;
    bool disposed_ = false;
    std::int64_t revision_ = 0;
};
