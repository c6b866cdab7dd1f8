#pragma once
// The drawing layer of a time-series chart: the user draws trend lines,
// levels, boxes, retracements and notes on the price pane, selects, drags,
// recolours and deletes them; the drawings of the chart key in use are kept
// through a drawing store. Listeners (the toolbar) follow changed().
#include <bq_charts/controller.h>
#include <bq_charts_finance/drawing_model.h>
#include <bq_charts_finance/drawing_store.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QImage>
#include <QPen>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class BqDrawingLayer : public QObject, public BqChartLayer {
    Q_OBJECT
public:
    // Asks the user for a note's text: the text, or none when cancelled.
    using AskText = std::function<QCoro::Task<std::optional<QString>>()>;

    // What a hit test found: the drawing and its part (0 anchor a, 1 anchor b,
    // 2 the whole drawing).
    struct Hit {
        BqDrawing* drawing = nullptr;
        int part = -1;
    };

    // The layer over a chart's bars. Without a store nothing is loaded or
    // saved (the application passes the store of its preferences).
    BqDrawingLayer(AskText askText, BqBars& bars, std::shared_ptr<BqDrawingStore> store = nullptr,
                   QObject* parent = nullptr);
    ~BqDrawingLayer() override;

    static inline const QString pricePane = QStringLiteral("price");

    // --- state ------------------------------------------------------------
    BqBars& bars() const { return *bars_; }
    const std::shared_ptr<BqDrawingStore>& store() const { return store_; }
    void setStore(std::shared_ptr<BqDrawingStore> store) { store_ = std::move(store); }
    const std::vector<std::unique_ptr<BqDrawing>>& drawings() const { return drawings_; }
    std::optional<BqDrawKind> tool() const { return tool_; }
    bool magnet() const { return magnet_; }
    std::int64_t color() const { return color_; }
    BqDrawing* selected() const { return selected_; }
    const QString& chartKey() const { return chartKey_; }
    BqChartController* controller() const { return controller_; }
    const BqDrawing* pending() const { return pending_.get(); }
    int handle() const { return handle_; }
    // True while the load of the key in use has not come in (saves wait).
    bool loading() const { return loading_; }

    // --- operations -------------------------------------------------------
    // Switches to a chart key ("" for none) and loads its drawings. A later
    // use wins: a load that finishes after another key was chosen is
    // dropped, and no save is made for the key until its load is in.
    QCoro::Task<> use(QString key);
    // Arms a tool, or select mode with none; drops the pending drawing and
    // the selection. Does not save.
    void setTool(std::optional<BqDrawKind> tool);
    // The colour of new drawings; a selected drawing takes it too (saved).
    void setColor(std::int64_t color);
    void setMagnet(bool on);
    void deleteSelected();
    void clearAll();
    // Replaces the drawings without saving or notifying (sample drawings);
    // clears the selection. The caller repaints.
    void putDrawings(std::vector<BqDrawing> drawings);

    // Bar index <-> time, extrapolated beyond the bars with the smallest step.
    double timeOf(double x) const;
    double indexOf(double t) const;

    // The pane drawn on: "price", else the first pane, else none.
    BqChartPane* pane() const;
    // Screen position of an anchor.
    QPointF px(const BqAnchor& a) const;
    // The topmost drawing at a pixel position (anchors before bodies).
    Hit hit(QPointF q);

    // --- chart layer ------------------------------------------------------
    void attach(BqChartController& controller) override;
    void detach() override;
    void paint(BqChartController& controller, QPainter& canvas, QSizeF size) override;
    bool pointer(BqChartController& controller, const BqChartPointer& e) override;
    bool key(const QString& label) override;
    std::optional<Qt::CursorShape> cursorAt(BqChartController& controller, QPointF position) override;

    // The layer's text cache (note, level and retracement texts).
    const TextCache& texts() const { return texts_; }

signals:
    void changed();

private:
    struct Styles;
    void changed_(bool save = true);
    void finish();
    std::optional<BqAnchor> data(const BqChartPointer& e) const;
    QCoro::Task<> askFor(BqDrawing* existing, std::unique_ptr<BqDrawing> fresh);
    bool owns(const BqDrawing* d) const;
    const TextStyle& noteStyle(QRgb color);
    QRgb paletteColor(std::int64_t index, int offset = 0) const;
    void paintOne(QPainter& p, const BqDrawing& d, bool highlight, const BqChartPane& pane);
    void dashed(QPainter& p, QPointF s, QPointF e);
    const QImage& tagSprite(const QString& text, QRgb colour, const TextLayout& layout, double width, double height,
                            double ratio);
    const QImage& noteSprite(const QString& label, QRgb colour, bool highlight, const TextLayout& layout, double ratio);
    void prepareStyles();

    AskText askText_;
    BqBars* bars_;
    std::shared_ptr<BqDrawingStore> store_;
    std::vector<std::unique_ptr<BqDrawing>> drawings_;
    std::optional<BqDrawKind> tool_;
    bool magnet_ = false;
    std::int64_t color_ = 0;
    BqDrawing* selected_ = nullptr;
    QString chartKey_;
    QPointer<BqChartController> controller_;
    std::unique_ptr<BqDrawing> pending_;
    int handle_ = -1;
    BqAnchor dragStart_;
    BqAnchor origA_;
    std::optional<BqAnchor> origB_;
    QPointF downAt_{0, 0};

    // Loads: every use takes a new generation; a load of an older one is
    // dropped. Saves asked for while the current load is out wait for it.
    std::uint64_t generation_ = 0;
    bool loading_ = false;
    bool saveHeld_ = false;

    // Painting: one pen reused for every stroke, the text cache, and text
    // styles per colour of the theme in use.
    QPen pen_;
    TextCache texts_{128};
    std::unique_ptr<Styles> styles_;
    std::vector<QLineF> dashes_;
    std::unordered_map<QString, QImage> sprites_;  // painted note boxes by text, colour, highlight and ratio
};
