#pragma once
// The flat views of the studio: the heatmap of a Field (cells, contours with
// labels, axis texts, the selected expiry and the hovered point) and the
// small line chart of the term-structure and smile cards. Built anew for every
// frame; they keep nothing between paints.
#include "studio_field.h"
#include "studio_palette.h"
#include "studio_raster.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace bq::studio {

// A grid point (row, column).
using GridPoint = std::pair<int, int>;

// The colour of a grid value for a Greek: the diverging scale for delta and
// signed Greeks, else the sequential one, at the field's scale position.
QColor greekColour(const Bq& palette, Greek greek, double scaled);
inline bool diverging(Greek greek) { return isSigned(greek) || greek == Greek::delta; }

// The text of a contour level: a percentage for implied volatility, else two
// decimals from 0.1 in size and three below.
QString contourLabel(Greek greek, double level);

struct HeatmapPainter {
    const Field& field;
    Greek greek;
    const Bq& palette;
    int row;
    bool contours;
    std::optional<GridPoint> hover;

    // The plot rectangle: left 46, top 10, right width − 12, bottom height − 30.
    static QRectF plot(QSizeF size);
    void paint(FrameCanvas& canvas, QSizeF size) const;
};

struct ChartPainter {
    const Bq& palette;
    QString title;
    QString subtitle;
    std::vector<double> xs;
    std::vector<double> ys;
    std::function<double(double)> curve;
    double xMin = 0;
    double xMax = 1;
    std::function<QString(double)> xLabel;
    std::optional<double> marker;

    // The plot rectangle: left 42, top 26, right width − 10, bottom height − 22.
    static QRectF plot(QSizeF size);
    // Paints in logical coordinates; returns false when it drew nothing.
    bool paint(QPainter& canvas, QSizeF size) const;
};

}  // namespace bq::studio
