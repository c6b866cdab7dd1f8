#pragma once

#include <QColor>
#include <QPainterPath>
#include <QString>
#include <QWidget>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

class QPainter;

// An icon: a name and the shape strings drawn in order on a 24 × 24 grid.
// The name is also the key of the path cache, so no two icons share a name.
//
// Shape strings: an optional "f:" (filled, else stroked), then a kind and a
// colon: "c:cx,cy,r" a circle, "e:cx,cy,rx,ry" an ellipse, "r:x,y,w,h,radius"
// a rounded rectangle, and any other kind ("p:") path data in the notation of
// SVG path data.
struct BqIconData {
    std::string_view name;
    std::span<const std::string_view> shapes;
};

// One parsed shape: the path on the grid and whether it is filled.
struct BqParsedShape {
    QPainterPath path;
    bool filled = false;
};

// Parses path data (M L H V C S Q T A Z, upper case absolute, lower case
// relative, implicit repetition, arcs converted to cubic pieces). Throws
// std::invalid_argument for a number that does not parse (or numbers after a
// close with no new command) and std::out_of_range when a command runs out of
// numbers.
QPainterPath bqParseIconPath(const QString& data);

// Parses one shape string (see BqIconData). Throws as bqParseIconPath.
BqParsedShape bqParseIconShape(const QString& shape);

// The parsed shapes of an icon, from the path cache: parsed on the first
// lookup of its name and kept for the rest of the run.
const std::vector<BqParsedShape>& bqIconShapes(const BqIconData& icon);

// How many icons the path cache has parsed so far (one per name).
int bqIconCacheParses();

// Paints an icon into box (scaled by box width / 24) with round-capped,
// round-joined strokes of width stroke grid units.
void bqPaintIcon(QPainter& painter, const BqIconData& icon, const QRectF& box, const QColor& color,
                 double stroke = 1.8);

// The icon set.
namespace BqIcons {
extern const BqIconData calib, cert, check, chev, chevd, close, copy, data, dl, doc, dot, event, exercise, exposure,
    ext, greeks, help, history, home, indicators, jobs, kbd, key, ladder, lattice, live, mail, moon, out, play, plus,
    pressure, pricer, qvi, refresh, replay, scanner, search, shield, side, sigma, strike, sun, surface, surrogate, team,
    upload, usage, workspace;

// Every icon of the set, in name order.
std::span<const BqIconData* const> all();

// The icon for a name carried by the module catalogue and the screen table;
// any other name (compared exactly) gives doc.
const BqIconData& byName(const QString& name);
}  // namespace BqIcons

// Paints one icon in a square box of size × size logical pixels (times the
// interface scale). Without a colour it takes the ambient text colour (the
// palette's window text when one is set), else #8A94A3.
class BqIcon : public QWidget {
    Q_OBJECT
public:
    explicit BqIcon(const BqIconData& icon, double size = 16, QWidget* parent = nullptr);

    void setIcon(const BqIconData& icon);
    void setIconSize(double size);
    void setStroke(double stroke);
    void setColor(std::optional<QColor> color);

    const BqIconData& icon() const { return *icon_; }
    double iconSize() const { return size_; }
    double stroke() const { return stroke_; }
    std::optional<QColor> color() const { return color_; }
    // The colour the icon is painted in.
    QColor effectiveColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const BqIconData* icon_;
    double size_;
    double stroke_ = 1.8;
    std::optional<QColor> color_;
};
