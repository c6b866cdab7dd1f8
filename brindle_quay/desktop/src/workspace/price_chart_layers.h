#pragma once
// The finance layers of the workspace's price chart: the engine's EMA 20 and
// Bollinger bands 20, the expected-move cone to the selected expiry and the
// user's drawings, with their header chips. installPriceChartLayers() puts
// them on PriceChartPane's attach point; each pane keeps its layers in a
// child PriceChartLayers.
#include <bq_design_system/widgets.h>

#include <QColor>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class BqConeLayer;
class BqDrawingLayer;
class BqDrawingStore;
class BqDrawingToolbar;
class BqStudy;

namespace bq::desktop {

class PriceChartPane;

// A toggle chip of a chart header: a coloured dot and a label, full ink when
// on, muted when off; a click or Space/Enter toggles it.
class ToggleChip : public BqHover {
    Q_OBJECT
public:
    ToggleChip(QString label, QColor colour, bool on, std::function<void()> onToggle, QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    bool isOn() const { return on_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintContent(QPainter& p, const QRect& rect, bool hovered, bool pressed) override;

private:
    QString label_;
    QColor colour_;
    bool on_;
};

class PriceChartLayers : public QObject {
    Q_OBJECT
public:
    explicit PriceChartLayers(PriceChartPane& pane);
    ~PriceChartLayers() override;

    // The layers of a pane (made at its first attach), or null.
    static PriceChartLayers* of(const PriceChartPane& pane);

    bool showEma = true;
    bool showBands = true;
    bool showCone = true;
    bool draw = false;

    BqStudy* ema() const { return ema_.get(); }
    BqStudy* bands() const { return bands_.get(); }
    BqConeLayer* cone() const { return cone_.get(); }
    BqDrawingLayer* drawings() const { return drawings_.get(); }
    BqDrawingToolbar* toolbar() const { return toolbar_; }

    // Where a pane's drawings are kept: by default the application's store
    // of the enclosing AppController scope (null while the pane is outside
    // one; the pane then tries again after the event loop's next turn).
    using StoreFor = std::function<std::shared_ptr<BqDrawingStore>(PriceChartPane&)>;
    static StoreFor& storeFor();

private:
    friend struct PriceChartLayersAccess;
    std::unique_ptr<BqStudy> ema_, bands_;
    bool studiesFailed_ = false;
    std::unique_ptr<BqConeLayer> cone_;
    std::unique_ptr<BqDrawingLayer> drawings_;
    BqDrawingToolbar* toolbar_ = nullptr;
    bool retryQueued_ = false;
};

// Sets PriceChartPane's attach and detach points (once, at start-up).
void installPriceChartLayers();

}  // namespace bq::desktop
