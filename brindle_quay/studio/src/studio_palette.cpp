/*
 * Holds the two fixed palettes, mixes the scale colours from them, and measures and paints single
 * lines of text. A style made by Bq::text becomes a font in styleFont, which converts its size for
 * the target device. textWidth, textBox and _text all get their font there, so a width measured
 * for a device agrees with what is painted on it.
 */
#include "studio_palette.h"

#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace bq::studio {

namespace {

// Expects t from 0 to 1, which seq and div ensure by clamping; 0 gives a and 1 gives b.
QColor lerp(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// QColor::fromRgb ignores the alpha byte, so six digits give an opaque colour.
QColor hex(unsigned rgb) { return QColor::fromRgb(rgb); }

}  // namespace

const Bq& Bq::light() {
    // Built on the first call and kept until the program ends, so references to it stay valid. The
    // colours are matched to the fields of Bq by position; reordering the struct would silently
    // shift them.
    static const Bq p{false,          hex(0xFFFFFF), hex(0xF6F8FA), hex(0x070A0F), hex(0x55606F), hex(0xD9DEE6),
                      hex(0xE7EBF0), hex(0x0B5BE0), hex(0xD4E3FD), hex(0x0B5BE0), hex(0xE8590C)};
    return p;
}

const Bq& Bq::dark() {
    static const Bq p{true,           hex(0x0D1015), hex(0x090B0F), hex(0xE8ECF2), hex(0x7D8899), hex(0x1A1F28),
                      hex(0x161B24), hex(0x4C9AFF), hex(0x0C2350), hex(0x5AA9FF), hex(0xF2B33D)};
    return p;
}

BqTextStyle Bq::text(double size, std::optional<QColor> color, bool mono, int weight) const {
    BqTextStyle s;
    s.family = QLatin1String(mono ? bq::kMonoFamilyQualified : bq::kTextFamilyQualified);
    s.fallbacks = {QLatin1String(mono ? bq::kMonoFamily : bq::kTextFamily)};
    s.size = size;
    s.weight = weight;
    s.height = 1.25;
    s.color = color.value_or(ink);
    // The faces carry tabular figures by default (see fonts.h).
    s.features = {{QStringLiteral("tnum"), 1}};
    return s;
}

QColor Bq::seq(double t) const {
    const double u = std::isnan(t) ? t : std::clamp(t, 0.0, 1.0);
    return lerp(seqLo, seqHi, u);
}

QColor Bq::div(double t) const {
    const double u = std::isnan(t) ? t : std::clamp(t, -1.0, 1.0);
    // The sign picks the end colour and the size the distance from the midpoint: −0.5 is halfway
    // from kDivMid to seqHi. Both halves meet at kDivMid for 0.
    return u >= 0 ? lerp(kDivMid, hot, u) : lerp(kDivMid, seqHi, -u);
}

QFont styleFont(const BqTextStyle& style, const QPaintDevice* device) {
    QFont f;
    QStringList families{style.family};
    families += style.fallbacks;
    f.setFamilies(families);
    const double dpi = device ? device->logicalDpiY() : 96.0;
    // A point is 1/72 inch, so size 12 becomes 9 points at 96 dots per inch. Without a device or a
    // usable resolution 96 is assumed.
    f.setPointSizeF(style.size * 72.0 / (dpi > 0 ? dpi : 96.0));
    f.setWeight(static_cast<QFont::Weight>(std::clamp(style.weight, 1, 1000)));
    if (style.letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

double textWidth(const BqTextStyle& style, const QString& text, const QPaintDevice* device) {
    const QFont f = styleFont(style, device);
    return device ? QFontMetricsF(f, device).horizontalAdvance(text) : QFontMetricsF(f).horizontalAdvance(text);
}

QRectF textBox(const QPaintDevice* device, const QString& text, QPointF anchor, const BqTextStyle& style, double ax) {
    const double w = textWidth(style, text, device);
    const double h = textHeight(style);
    // ax is the share of the width left of the anchor: a text 40 wide at x = 100 with ax 1 starts
    // at 60.
    return QRectF(anchor.x() - ax * w, anchor.y() - h / 2, w, h);
}

void _text(QPainter& canvas, const QString& text, QPointF anchor, const BqTextStyle& style, double ax) {
    // Painters may pass positions that came out as not finite; such texts are dropped here.
    if (text.isEmpty() || !std::isfinite(anchor.x()) || !std::isfinite(anchor.y())) return;
    const QFont f = styleFont(style, canvas.device());
    const QFontMetricsF m(f, canvas.device());
    const double w = m.horizontalAdvance(text);
    const double h = textHeight(style);
    const double left = anchor.x() - ax * w;
    // Font and pen stay set on the painter afterwards, so a caller must set its own pen before
    // drawing lines again.
    canvas.setFont(f);
    canvas.setPen(style.color);
    // The extra 2 is slack on the right only. left was computed from the bare width, so the
    // alignment does not shift.
    const QRectF box(left, anchor.y() - h / 2, w + 2, h);
    canvas.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
    BqTextProbe::report(canvas, m, box, Qt::AlignLeft | Qt::AlignVCenter, text, text);
}

}  // namespace bq::studio
