#pragma once
// The studio's own palette (two constant instances, light and dark), its text
// style over the design system's two faces, and the two colour scales of the
// surfaces. Independent of the application's design tokens.
#include <bq_design_system/tokens.h>

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

#include <optional>

class QPainter;
class QPaintDevice;

namespace bq::studio {

struct Bq {
    bool isDark;
    QColor bg;      // background; rings and label boxes over the plots
    QColor panel;   // chart cards, idle controls, read-out
    QColor ink;     // main text
    QColor muted;   // secondary text, axis texts, quote dots
    QColor line;    // borders, the heatmap frame
    QColor grid;    // chart grid lines
    QColor accent;  // selected controls, chart marker
    QColor seqLo;   // low end of the sequential scale
    QColor seqHi;   // high end of the sequential scale, negative end of the diverging one
    QColor hot;     // positive end of the diverging scale, fitted curves, selection, hover

    static const Bq& light();
    static const Bq& dark();

    // A text style: colour (else ink), size, weight, line height 1.25,
    // tabular figures; IBM Plex Mono when mono, else Inter.
    BqTextStyle text(double size, std::optional<QColor> color = std::nullopt, bool mono = false, int weight = 400) const;
    // seqLo to seqHi at clamp(t, 0, 1), channel by channel.
    QColor seq(double t) const;
    // #8A949C to hot for t in 0 … 1, to seqHi for t in −1 … 0 (clamped).
    QColor div(double t) const;
};

// The neutral midpoint of the diverging scale.
inline const QColor kDivMid = QColor(0x8A, 0x94, 0x9C);

// The font of a style for a painter whose coordinates are logical pixels
// (the point size is converted at the device's logical resolution).
QFont styleFont(const BqTextStyle& style, const QPaintDevice* device);
// The advance of a one-line text in a style, in logical pixels.
double textWidth(const BqTextStyle& style, const QString& text, const QPaintDevice* device = nullptr);
// The height of a style's line box: size × line height.
inline double textHeight(const BqTextStyle& style) { return style.size * style.height; }

// The box _text fills for a text at an anchor (logical pixels).
QRectF textBox(const QPaintDevice* device, const QString& text, QPointF anchor, const BqTextStyle& style, double ax = 0.5);
// Paints one line of text so that its horizontal anchor ax (0 left edge,
// 0.5 centre, 1 right edge) and its vertical centre sit on anchor.
void _text(QPainter& canvas, const QString& text, QPointF anchor, const BqTextStyle& style, double ax = 0.5);

}  // namespace bq::studio
