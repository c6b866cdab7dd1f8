// Painting of the drawing layer: the five kinds, the pending drawing on top,
// handles of the highlighted one and the price tags of levels.
#include <bq_charts/scales.h>
#include <bq_charts_finance/drawing_layer.h>

#include "drawing_styles.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

using bq_charts::withAlpha;

namespace {
// The order is tied to fibTexts(), which is indexed in step, and paintOne treats the first and
// last entries as the ends. The count of seven also appears in the cache sizing in paint().
constexpr std::array<double, 7> kFibLevels{0, 0.236, 0.382, 0.5, 0.618, 0.786, 1};
const std::array<QString, 7>& fibTexts() {
    static const std::array<QString, 7> texts{
        QStringLiteral("0%  "),    QStringLiteral("23.6%  "), QStringLiteral("38.2%  "), QStringLiteral("50%  "),
        QStringLiteral("61.8%  "), QStringLiteral("78.6%  "), QStringLiteral("100%  ")};
    return texts;
}
// The given alpha scales the colour's own instead of replacing it: 0.5 on a colour with alpha 128
// gives about 0.25.
QColor rgba(QRgb c, double alpha) { return QColor::fromRgba(withAlpha(c, alpha * qAlpha(c) / 255.0)); }

double ratioOf(const QPainter& p) { return p.device() ? p.device()->devicePixelRatioF() : 1.0; }
// Rounds a logical coordinate to the nearest device pixel: 10.3 at ratio 1.5 is 15.45 device
// pixels, rounds to 15 and returns 10.
double snap(double v, double ratio) { return std::round(v * ratio) / ratio; }

// A translucent axis-aligned fill on whole device pixels without
// antialiasing: the raster engine's fast path (an antialiased fill that
// large costs several times more and goes through its thread pool).
void fillFlat(QPainter& p, const QRectF& r, const QColor& color) {
    const double ratio = ratioOf(p);
    const QRectF px(QPointF(snap(r.left(), ratio), snap(r.top(), ratio)),
                    QPointF(snap(r.right(), ratio), snap(r.bottom(), ratio)));
    // Both edges can round to the same pixel, which leaves nothing to fill. The line helpers below
    // avoid this by forcing a thickness of at least one pixel.
    if (px.isEmpty()) return;
    // The hint is put back afterwards because sloped trend lines and handles on the same painter
    // rely on antialiasing.
    const bool aa = p.testRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(px, color);
    p.setRenderHint(QPainter::Antialiasing, aa);
}

// A horizontal line of a width as a flat fill of whole device pixels (at
// least one): crisp, and far cheaper than an antialiased stroke across the plot.
void hlineFlat(QPainter& p, double x0, double x1, double y, double width, const QColor& color) {
    const double ratio = ratioOf(p);
    // At ratio 1 and y 100.3, a width of 1.4 covers 100 to 101, one pixel, while the highlighted
    // 1.8 covers 99 to 101, two pixels.
    const double top = snap(y - width / 2, ratio);
    const double bottom = std::max(top + 1 / ratio, snap(y + width / 2, ratio));
    fillFlat(p, QRectF(QPointF(std::min(x0, x1), top), QPointF(std::max(x0, x1), bottom)), color);
}
void vlineFlat(QPainter& p, double x, double y0, double y1, double width, const QColor& color) {
    const double ratio = ratioOf(p);
    const double left = snap(x - width / 2, ratio);
    const double right = std::max(left + 1 / ratio, snap(x + width / 2, ratio));
    fillFlat(p, QRectF(QPointF(left, std::min(y0, y1)), QPointF(right, std::max(y0, y1))), color);
}

// The margin around a note's box in its sprite (room for the outline and
// the anchor's dot).
constexpr double kSpritePad = 3;
}  // namespace

// The theme is kept by address, not copied, so it must outlive this object; prepareStyles compares
// that address to notice a change of theme.
BqDrawingLayer::Styles::Styles(const BqChartTheme& t)
    : theme(&t), tag(std::make_unique<TextStyle>(BqChartTheme::tokenMono(*t.tokens, 10.5, 0xFFFFFFFF, 500, 1.1))) {}

// Makes the style on the first request for a colour and hands out the same object from then on.
// The reference holds until prepareStyles replaces the Styles object.
const TextStyle& BqDrawingLayer::Styles::note(QRgb color) {
    auto& slot = notes[color];
    if (!slot) slot = std::make_unique<TextStyle>(theme->label(color, 11.5, 600));
    return *slot;
}

const TextStyle& BqDrawingLayer::Styles::fib(QRgb color) {
    auto& slot = fibs[color];
    if (!slot) slot = std::make_unique<TextStyle>(BqChartTheme::tokenMono(*theme->tokens, 9.5, color, 400, 1.1));
    return *slot;
}

// Has to run before anything that reads styles_, which is why paint() calls it ahead of all
// drawing. Without a controller or a theme it falls back to the dark set.
void BqDrawingLayer::prepareStyles() {
    const BqChartTheme* theme = controller_ && controller_->theme ? controller_->theme : &BqChartTheme::darkSet();
    if (styles_ && styles_->theme == theme) return;
    // The layouts of the old theme's styles are never asked for again.
    texts_.clear();
    // Note sprites have the theme's background baked in and their key does not name the theme, so
    // they would show the old colours if kept.
    sprites_.clear();
    styles_ = std::make_unique<Styles>(*theme);
}

const TextStyle& BqDrawingLayer::noteStyle(QRgb color) { return styles_->note(color); }

// Maps any stored index, negative ones included, into the palette. With 8 colours, index -1 and
// offset 2: the remainder is -1, made positive it is 7, plus 2 is 9, which wraps to entry 1. The
// retracement passes its level number, 0 to 6, as the offset. An empty palette gives grey.
QRgb BqDrawingLayer::paletteColor(std::int64_t index, int offset) const {
    const std::vector<QRgb>& palette = styles_->theme->series;
    const auto n = static_cast<std::int64_t>(palette.size());
    if (n == 0) return 0xFF808080;
    // The remainder first: index + offset could overflow for any stored index.
    const std::int64_t i = (((index % n) + n) % n + offset) % n;
    return palette[static_cast<std::size_t>(i)];
}

// Draws dashes of 4 with gaps of 4 and cuts the last one at the end point: a length of 10 gives 0
// to 4 and 8 to 10. A zero length would divide by zero, and an infinite one would never end the
// loop.
void BqDrawingLayer::dashed(QPainter& p, QPointF s, QPointF e) {
    const QPointF d = e - s;
    const double len = std::hypot(d.x(), d.y());
    if (len == 0 || !std::isfinite(len)) return;
    const QPointF u = d / len;
    dashes_.clear();
    for (double g = 0; g < len; g += 8) dashes_.emplace_back(s + u * g, s + u * std::min(g + 4, len));
    p.drawLines(dashes_.data(), static_cast<int>(dashes_.size()));
}

// Paints one drawing and, when highlighted, its handles. The caller must have run prepareStyles
// and left out drawings that lack a needed b, because the retracement dereferences it unchecked.
// Pen and brush are left changed; paint() restores them with its save and restore.
void BqDrawingLayer::paintOne(QPainter& p, const BqDrawing& d, bool highlight, const BqChartPane& pane) {
    const BqChartTheme& theme = *styles_->theme;
    const QRgb colour = paletteColor(d.color);
    const QRectF plot = pane.plotRect;
    const QPointF pa = px(d.a);
    const QPointF pb = d.b ? px(*d.b) : pa;
    pen_.setStyle(Qt::SolidLine);
    pen_.setColor(QColor::fromRgba(colour));
    pen_.setWidthF(highlight ? 1.8 : 1.4);
    p.setPen(pen_);
    p.setBrush(Qt::NoBrush);
    switch (d.kind) {
    case BqDrawKind::trend: {
        QPointF end = pb;
        // The line is carried on past b to the plot edge on b's side. From (100, 50) through (200,
        // 70) to an edge at 400, y is 50 + 20 * 300 / 100 = 110. A vertical trend has no slope to
        // divide by, so it stops at b.
        if (d.extend && pa.x() != pb.x()) {
            const double x = pb.x() >= pa.x() ? plot.right() : plot.left();
            end = QPointF(x, pa.y() + (pb.y() - pa.y()) * (x - pa.x()) / (pb.x() - pa.x()));
        }
        p.drawLine(pa, end);
        break;
    }
    case BqDrawKind::hline: hlineFlat(p, plot.left(), plot.right(), pa.y(), pen_.widthF(), pen_.color()); break;
    case BqDrawKind::rect: {
        const QRectF r = QRectF(pa, pb).normalized();
        fillFlat(p, r, rgba(colour, theme.isDark ? 0.1 : 0.08));
        const double w = pen_.widthF();
        // The horizontal edges reach half a line width past the corners so that they meet the
        // outer sides of the vertical ones.
        hlineFlat(p, r.left() - w / 2, r.right() + w / 2, r.top(), w, pen_.color());
        hlineFlat(p, r.left() - w / 2, r.right() + w / 2, r.bottom(), w, pen_.color());
        vlineFlat(p, r.left(), r.top(), r.bottom(), w, pen_.color());
        vlineFlat(p, r.right(), r.top(), r.bottom(), w, pen_.color());
        break;
    }
    case BqDrawKind::fib: {
        const double x0 = std::min(pa.x(), pb.x());
        const double top = pane.paneRect.top();
        const double bp = d.b->p, ap = d.a.p;
        const int decimals = controller_ ? controller_->decimals : 2;
        double prevY = 0;
        for (std::size_t i = 0; i < kFibLevels.size(); ++i) {
            // Level 0 lies on b and level 1 on a. With a at 100 and b at 200, the 23.6% level is
            // 200 - 100 * 0.236 = 176.4.
            const double price = bp - (bp - ap) * kFibLevels[i];
            const double y = top + pane.priceScale->yOf(price);
            const QRgb levelColour = paletteColor(d.color, static_cast<int>(i));
            // The band lies between this level and the one before it, so the first level has none,
            // and prevY is not read until it has been set.
            if (i > 0)
                fillFlat(p, QRectF(QPointF(x0, std::min(prevY, y)), QPointF(plot.right(), std::max(prevY, y))),
                         rgba(levelColour, theme.isDark ? 0.07 : 0.06));
            const bool end = i == 0 || i + 1 == kFibLevels.size();
            const QRgb lineColour = withAlpha(end ? colour : levelColour, 0.9);
            pen_.setColor(QColor::fromRgba(lineColour));
            pen_.setWidthF(end ? 1.4 : 1.0);
            p.setPen(pen_);
            hlineFlat(p, x0, plot.right(), y, pen_.widthF(), pen_.color());
            const QString label = fibTexts()[i] + bq_charts::formatPrice(price, decimals);
            // When the anchor has scrolled off to the left, the label stays at the plot's left
            // edge instead of going with it.
            texts_.draw(p, label, styles_->fib(lineColour), std::max(x0, plot.left()) + 4, y - 2, 0, 1);
            prevY = y;
        }
        pen_.setColor(rgba(colour, 0.5));
        pen_.setWidthF(1);
        p.setPen(pen_);
        dashed(p, pa, pb);
        break;
    }
    case BqDrawKind::text: {
        const QString label = d.text.isEmpty() ? QStringLiteral("Note") : d.text;
        const TextLayout& l = texts_.get(label, noteStyle(colour));
        // Box, outline, dot and label are painted once into a sprite and then
        // only blitted: antialiased rounded boxes cost most of a note's paint.
        const double ratio = ratioOf(p);
        const QImage& sprite = noteSprite(label, colour, highlight, l, ratio);
        // The box sits above the anchor by the text height plus 4, the same distance at which
        // noteSprite puts the dot below the box's top, so the dot lands on the anchor.
        const QPointF boxTopLeft(pa.x(), pa.y() - l.height() - 4);
        p.drawImage(QPointF(snap(boxTopLeft.x() - kSpritePad, ratio), snap(boxTopLeft.y() - kSpritePad, ratio)), sprite);
        break;
    }
    }
    // Handles come last to lie over the shape, and are filled with the background so that the line
    // does not show through.
    if (highlight) {
        pen_.setColor(QColor::fromRgba(colour));
        pen_.setWidthF(1.5);
        p.setPen(pen_);
        p.setBrush(QColor::fromRgba(theme.background));
        p.drawEllipse(pa, 4.5, 4.5);
        if (d.b) p.drawEllipse(pb, 4.5, 4.5);
        p.setBrush(Qt::NoBrush);
    }
}

const QImage& BqDrawingLayer::noteSprite(const QString& label, QRgb colour, bool highlight, const TextLayout& l,
                                         double ratio) {
    // The key names whatever changes the pixels: label, colour, highlight and pixel ratio. The
    // theme is left out because prepareStyles empties the cache when it changes.
    QString key = label;
    key += QChar(u'\0');
    key += QString::number(colour, 16);
    key += highlight ? u'h' : u'n';
    key += QString::number(ratio);
    auto it = sprites_.find(key);
    if (it != sprites_.end()) return it->second;
    // A full cache is emptied as a whole, which ends the references returned earlier. Callers must
    // therefore draw a sprite before asking for the next one.
    if (static_cast<std::int64_t>(sprites_.size()) >= 2 * texts_.capacity) sprites_.clear();
    const BqChartTheme& theme = *styles_->theme;
    const QRectF box(kSpritePad, kSpritePad, l.width() + 12, l.height() + 6);
    const QSizeF logical(box.width() + 2 * kSpritePad, box.height() + 2 * kSpritePad);
    // Rounded up so that a fractional size is not cut off: 61.2 at ratio 1.5 is 91.8 and becomes
    // 92 pixels. With the ratio set on the image, the painting below uses logical coordinates.
    QImage img(QSize(static_cast<int>(std::ceil(logical.width() * ratio)), static_cast<int>(std::ceil(logical.height() * ratio))),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(ratio);
    img.fill(Qt::transparent);
    {
        QPainter q(&img);
        q.setRenderHint(QPainter::Antialiasing, true);
        q.setPen(Qt::NoPen);
        q.setBrush(rgba(theme.background, 0.85));
        q.drawRoundedRect(box, 3, 3);
        QPen pen(rgba(colour, highlight ? 1.0 : 0.6), 1);
        q.setPen(pen);
        q.setBrush(Qt::NoBrush);
        q.drawRoundedRect(box, 3, 3);
        q.setPen(Qt::NoPen);
        q.setBrush(QColor::fromRgba(colour));
        q.drawEllipse(QPointF(box.left(), box.top() + l.height() + 4), 2.5, 2.5);
        l.paint(q, QPointF(box.left() + 6, box.top() + 3));
    }
    return sprites_.emplace(std::move(key), std::move(img)).first->second;
}

const QImage& BqDrawingLayer::tagSprite(const QString& text, QRgb colour, const TextLayout& l, double width,
                                        double height, double ratio) {
    // The prefix sets tags apart from notes, which share the same map. The height is not part of
    // the key because the caller derives it from the layout of this text in the single tag style.
    QString key = QStringLiteral("tag\0");
    key += text;
    key += QChar(u'\0');
    key += QString::number(colour, 16);
    key += u' ';
    key += QString::number(width);
    key += u' ';
    key += QString::number(ratio);
    auto it = sprites_.find(key);
    if (it != sprites_.end()) return it->second;
    if (static_cast<std::int64_t>(sprites_.size()) >= 2 * texts_.capacity) sprites_.clear();
    // The width is what remains to the right of the plot and can be zero or less, hence the
    // minimum of one pixel.
    QImage img(QSize(std::max(1, static_cast<int>(std::ceil(width * ratio))), std::max(1, static_cast<int>(std::ceil(height * ratio)))),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(ratio);
    img.fill(Qt::transparent);
    {
        QPainter q(&img);
        q.setRenderHint(QPainter::Antialiasing, true);
        q.setPen(Qt::NoPen);
        q.setBrush(QColor::fromRgba(colour));
        q.drawRoundedRect(QRectF(0, 0, width, height), 2, 2);
        l.paint(q, QPointF(7, 2.5));
    }
    return sprites_.emplace(std::move(key), std::move(img)).first->second;
}

// Works in two passes: the shapes clipped to the plot, then the price tags unclipped, since those
// lie to the right of it. The pending drawing closes the first pass, so it covers the stored ones
// and always shows its handles.
void BqDrawingLayer::paint(BqChartController&, QPainter& p, QSizeF size) {
    const BqChartPane* pn = pane();
    if (!pn) return;
    prepareStyles();
    // The cache holds 128 layouts, more when one paint needs more (each note
    // and level one, a retracement seven): an LRU cache smaller than one
    // frame's texts would lay every text out again on every repaint.
    std::int64_t needed = 0;
    for (const auto& d : drawings_)
        needed += d->kind == BqDrawKind::fib ? 7 : (d->kind == BqDrawKind::hline || d->kind == BqDrawKind::text) ? 1 : 0;
    // Twenty retracements need 140 layouts, so the capacity becomes 156. The sprite caches take
    // their limit from the same number and must find it set before painting starts.
    texts_.capacity = std::max<std::int64_t>(128, needed + 16);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setClipRect(pn->plotRect);
    for (const auto& d : drawings_) {
        if (d->pane != pricePane || d->lacksB()) continue;
        paintOne(p, *d, d.get() == selected_, *pn);
    }
    if (pending_ && !pending_->lacksB()) paintOne(p, *pending_, true, *pn);
    p.setClipping(false);
    const double top = pn->paneRect.top(), bottom = pn->paneRect.bottom();
    const double right = pn->plotRect.right();
    const int decimals = controller_ ? controller_->decimals : 2;
    p.setPen(Qt::NoPen);
    for (const auto& d : drawings_) {
        if (d->kind != BqDrawKind::hline || d->pane != pricePane) continue;
        const double y = top + pn->priceScale->yOf(d->a.p);
        // Written as a negation so that a NaN position is skipped as well as one outside the pane.
        if (!(y >= top && y <= bottom)) continue;
        const QString text = bq_charts::formatPrice(d->a.p, decimals);
        const TextLayout& l = texts_.get(text, *styles_->tag);
        const double h = l.height() + 5;
        // The tag is centred on its level, but limited so that it stays whole near the pane's
        // edges: with a top of 0, a height of 18 and a level at 4, it starts at 0 and not at -5.
        const double tagTop = bq_charts::clampPinned(y - h / 2, top, bottom - h);
        const double ratio = ratioOf(p);
        p.drawImage(QPointF(snap(right + 1, ratio), snap(tagTop, ratio)),
                    tagSprite(text, paletteColor(d->color), l, size.width() - right - 1, h, ratio));
    }
    p.restore();
}
