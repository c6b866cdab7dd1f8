#pragma once
// The orbitable 3-D view of a Field without a 3-D library: a small
// perspective Projector from a Camera, Lambert-shaded vertex colours, the
// cells sorted back to front and filled by the frame's rasteriser in batches,
// with the mesh and contour lines of a cell drawn before nearer cells cover
// them, a floor with grid and labels, the selected expiry and the hovered
// point. The height is always the implied volatility; the Greek colours it.
#include "studio_field.h"
#include "studio_flat_painters.h"
#include "studio_palette.h"
#include "studio_raster.h"

#include <QLineF>
#include <QPointF>
#include <QSizeF>

#include <functional>
#include <optional>
#include <vector>

namespace bq::studio {

// The viewpoint: yaw (radians, unbounded), pitch (0.05 … 1.45), zoom (0.5 … 3).
struct Camera {
    double yaw = -0.72;
    double pitch = 0.55;
    double zoom = 1.0;

    // A camera with the given values, pitch and zoom clamped (also when copied unchanged).
    Camera copyWith(std::optional<double> yaw = std::nullopt, std::optional<double> pitch = std::nullopt,
                    std::optional<double> zoom = std::nullopt) const;
    // The camera after a drag by (dx, dy) pixels.
    Camera orbit(double dx, double dy) const { return copyWith(yaw - 0.008 * dx, pitch + 0.006 * dy); }
    // The camera after a wheel step of dy pixels: zoom · e^(−dy/600).
    Camera wheel(double dy) const;
};

// A projected point: screen position and depth (larger is farther).
struct Projected {
    double x, y, depth;
};

class Projector {
public:
    Projector(const Camera& camera, QSizeF size, bool compact);

    Projected at(double x, double y, double z) const;
    QPointF off(double x, double y, double z) const;

    Camera camera;
    double vertical = 0.95;
    QPointF centre;
    double scale;
    double cy, sy, cp, sp;
};

// The painter's input, built for every frame.
struct SurfaceView {
    const Field& field;
    Greek greek;
    Camera camera;
    const Bq& palette;
    int row;
    bool contours;
    bool compact;
    std::optional<GridPoint> hover;
};

// The vertex colour of a grid point: the Greek's scale colour shaded by the
// light L, with a highlight of L^24 · 0.18 (dark) or · 0.1 (light); channels 0 … 255.
QColor shadedColour(const QColor& base, double light, bool dark);

class SurfacePainter {
public:
    SurfacePainter(SurfaceView view, std::function<void(std::vector<float>)> onProjected = {});

    void paint(FrameCanvas& canvas, QSizeF size) const;

    // The label sides of the floor for a projector: E = +1 when the expiry
    // end y = +1 is the nearer one (else −1), J = +1 when the moneyness end
    // x = +1 is shown at the left of the screen (else −1).
    static std::pair<int, int> labelSides(const Projector& pr);

private:
    // The floor square, its grid, outline and the volatility axis line: drawn
    // before the surface.
    void floor(QPainter& p, const Projector& pr) const;
    // The floor's tick labels, axis titles and volatility labels.
    void floorLabels(QPainter& p, const Projector& pr, QSizeF size) const;

    // The steps of a paint after the floor's (studio_surface_painter.cpp).
    struct Grid;
    Grid project(const Projector& pr) const;
    std::vector<ColouredVertex> shade(const Grid& g, const std::vector<double>& values) const;
    static std::vector<int> backToFront(const Grid& g);
    static void cellContours(const Projector& pr, const Grid& g, const std::vector<double>& values,
                             const std::vector<double>& levels, int r, int c, std::vector<QLineF>& segments);
    void cells(FrameCanvas& canvas, const Projector& pr, const Grid& g, const std::vector<double>& values,
               const std::vector<ColouredVertex>& vx, const std::vector<int>& order) const;
    void selectedExpiry(QPainter& p, const Projector& pr, const Grid& g) const;
    void hoveredPoint(QPainter& p, const Projector& pr, const Grid& g) const;

    SurfaceView view_;
    std::function<void(std::vector<float>)> onProjected_;
};

}  // namespace bq::studio
