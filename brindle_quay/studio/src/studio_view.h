#pragma once
// The embeddable volatility studio: given a Market it fits its own SSVI
// surface once, samples it and shows it as an orbitable 3-D surface or a
// heatmap, coloured by implied volatility or a Greek, with contours, a
// read-out of the point under the pointer and the at-the-money term and smile
// cards. One custom-painted widget; its view state lives in StudioState and
// nothing is persisted or reported back.
//
// Embedding: build a Studio with a key and put it where it belongs. A caller
// that wants a refit (a new market, a new dark flag) gives a new key;
// StudioSlot keeps the studio of an unchanged key and replaces it otherwise.
#include "studio_field.h"
#include "studio_fit.h"
#include "studio_flat_painters.h"
#include "studio_model.h"
#include "studio_palette.h"
#include "studio_surface_painter.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace bq::studio {

// How the studio is embedded; it behaves the same for every value. Both
// callers pass analytics.
enum class Embed { analytics, page };

// Start options: "view" = "heatmap" starts in the heatmap, "overlay" = a
// Greek's name starts with that Greek. Callers pass an empty map.
using StudioParams = std::map<QString, QString>;

// The desktop surface screen's key: data set name, symbol and dark flag joined with "/".
QString desktopStudioKey(const QString& dataset, const QString& symbol, bool dark);
// The console surface page's key: symbol, dark flag and slice count joined with "_".
QString consoleStudioKey(const QString& symbol, bool dark, int slices);

// The view state of one shown studio. Every operation runs on the UI thread
// and ends with changed() when something visible changed.
class StudioState : public QObject {
    Q_OBJECT
public:
    // Runs the fit and the sampling synchronously and chooses the first row.
    StudioState(Market market, bool dark, const StudioParams& params, QObject* parent = nullptr);

    static Camera defaultCamera() { return Camera{-0.72, 0.55, 1.0}; }

    const Market& market() const { return market_; }
    const Ssvi& fit() const { return fit_; }
    const Field& expiries() const { return field_; }
    bool dark() const { return dark_; }
    bool heatmap() const { return heatmap_; }
    bool contours() const { return contours_; }
    Greek greek() const { return greek_; }
    const Camera& camera() const { return camera_; }
    int row() const { return row_; }
    std::optional<GridPoint> hover() const { return hover_; }
    const std::optional<std::vector<float>>& projected() const { return projected_; }
    double startZoom() const { return startZoom_; }
    bool compact() const { return compact_; }

    // The hovered row while a point is hovered, else the selected row.
    int shownRow() const { return hover_ ? hover_->first : row_; }
    const Bq& palette() const { return dark_ ? Bq::dark() : Bq::light(); }

    // The nearest projected grid point within 22 pixels, weighted by depth.
    void hover3d(QPointF point);
    // The grid point under a point of a heatmap of that size.
    void hoverFlat(QPointF point, QSizeF size);
    // The pointer left the canvas.
    void leave();
    // Selects the hovered row.
    void select();
    // Camera: the start of a drag or pinch, an orbit step, a pinch scale
    // (relative to the start), a wheel step of dy pixels.
    void startGesture();
    void orbit(double dx, double dy);
    void pinch(double scale);
    void wheel(double dy);
    // The controls.
    void setHeatmap(bool heatmap);
    void clearHover();
    void setGreek(Greek greek);
    void toggleContours();
    void resetView();
    void toggleDark();
    // Set at every layout (no redraw of its own).
    void setCompact(bool compact) { compact_ = compact; }
    // The grid the 3-D painter projected last (no redraw).
    void setProjected(std::vector<float> projected) { projected_ = std::move(projected); }

    // The read-out of the hovered point, else of (row, 20).
    struct ReadoutLine {
        QString label;
        QString value;
        std::optional<QColor> colour;
    };
    GridPoint readoutPoint() const { return hover_ ? *hover_ : GridPoint{row_, 20}; }
    QString readoutTitle() const;
    std::vector<ReadoutLine> readout() const;
    // The two cards.
    ChartPainter termChart() const;
    ChartPainter smileChart() const;

signals:
    void changed();

private:
    void setHover(std::optional<GridPoint> hover);

    Market market_;
    Ssvi fit_;
    Field field_;
    bool dark_;
    bool heatmap_ = false;
    bool contours_ = true;
    Greek greek_ = Greek::iv;
    Camera camera_ = defaultCamera();
    int row_ = 11;
    std::optional<GridPoint> hover_;
    std::optional<std::vector<float>> projected_;
    double startZoom_ = 1.0;
    bool compact_ = false;
};

class Studio : public QWidget {
    Q_OBJECT
public:
    Studio(Market market, Embed embed, bool dark, bool extraFlag, const StudioParams& params, QString key = {},
           QWidget* parent = nullptr);
    ~Studio() override;

    const QString& key() const { return key_; }
    Embed embed() const { return embed_; }
    StudioState& state() { return *state_; }
    const StudioState& state() const { return *state_; }

    // One control pill.
    enum class Action { view3d, heatmap, expiries, greek, contours, reset, dark };
    struct Pill {
        QString label;
        Action action;
        Greek greek = Greek::iv;
        bool selected = false;
        QRectF rect;  // logical, in the studio
    };
    // Where everything goes for a logical size.
    struct Layout {
        bool compact = false;
        bool side = false;  // the cards stand in a column at the right
        QRectF header, pills, canvas, term, smile;
        std::vector<Pill> pill;
        double pillsWidth = 0;  // the single line's width in the compact layout
    };
    Layout layoutFor(QSizeF logical) const;
    // The header texts: title, the market line, the hint (empty when compact).
    QString headerMarket() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void leaveEvent(QEvent*) override;
    bool event(QEvent*) override;

private:
    QSizeF logicalSize() const;
    QPointF logical(QPointF widgetPos) const;
    void act(const Pill& pill);
    void paintCanvas(QPainter& p, const Layout& l);
    void paintReadout(QPainter& p, const Layout& l);
    void paintHeader(QPainter& p, const Layout& l);
    void paintPills(QPainter& p, const Layout& l);
    void paintCard(QPainter& p, QRectF rect, const ChartPainter& chart);
    void updateCursor(QPointF logicalPos);
    int pillAt(const Layout& l, QPointF logicalPos) const;

    QString key_;
    Embed embed_;
    bool extraFlag_;
    StudioState* state_;
    QImage frame_;
    // Pointer gesture on the canvas.
    bool pressedCanvas_ = false;
    bool dragged_ = false;
    QPointF pressAt_, lastAt_;
    double pinchScale_ = 1.0;
    double touchSpread_ = 0;  // finger distance at a touch pinch's start, 0 when none
    QPointF touchCentre_;
    // Pills: the one pressed (with its ripple) and the compact line's scroll.
    int pressedPill_ = -1;
    QPointF rippleAt_;
    double ripple_ = 0;
    QVariantAnimation* rippleAnimation_;
    double pillOffset_ = 0;
};

// Holds one Studio: showStudio() keeps the shown studio when the key is unchanged
// (no refit, its view state kept) and otherwise builds a fresh one.
class StudioSlot : public QWidget {
    Q_OBJECT
public:
    explicit StudioSlot(QWidget* parent = nullptr);
    Studio* showStudio(const QString& key, const std::function<Studio*()>& make);
    Studio* studio() const { return studio_; }
    // Drops the shown studio: the next showStudio() builds a fresh one.
    void clear();

private:
    QPointer<Studio> studio_;
};

}  // namespace bq::studio
