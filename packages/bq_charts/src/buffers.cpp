#include <bq_charts/buffers.h>

#include <QFontMetricsF>
#include <atomic>

void RectBatch::rect(QRgb color, double x0, double y0, double x1, double y1) {
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    positions.ensure(positions.length + 4);
    colors.ensure(colors.length + 1);
    positions.add2(static_cast<float>(x0), static_cast<float>(y0));
    positions.add2(static_cast<float>(x1), static_cast<float>(y1));
    colors.add(static_cast<std::int32_t>(color));
}

void RectBatch::outline(QRgb color, double left, double top, double right, double bottom, double w) {
    rect(color, left, top, right, top + w);
    rect(color, left, bottom - w, right, bottom);
    rect(color, left, top + w, left + w, bottom - w);
    rect(color, right - w, top + w, right, bottom - w);
}

namespace {
// Fills the batch straight into a 32-bit premultiplied image when the painter
// allows it (an image device, a scale-and-translate transform, no clip or a
// rectangular one). QPainter's raster engine hands every tall rectangle to its
// thread pool, which costs far more than the fill for a thousand thin columns.
bool fillDirect(QPainter& p, const float* pos, const std::int32_t* cols, std::int64_t n) {
    auto* img = dynamic_cast<QImage*>(p.device());
    if (!img || img->format() != QImage::Format_ARGB32_Premultiplied) return false;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxScale) return false;
    QRectF bound(0, 0, img->width(), img->height());
    if (p.hasClipping()) {
        const QRegion clip = p.clipRegion();
        if (clip.rectCount() > 1) return false;
        bound = bound.intersected(t.mapRect(QRectF(clip.boundingRect())));
    }
    if (p.compositionMode() != QPainter::CompositionMode_SourceOver || p.opacity() != 1.0) return false;
    const int bx0 = static_cast<int>(std::ceil(bound.left())), by0 = static_cast<int>(std::ceil(bound.top()));
    const int bx1 = static_cast<int>(std::floor(bound.right())), by1 = static_cast<int>(std::floor(bound.bottom()));
    const double sx = t.m11(), sy = t.m22(), dx = t.dx(), dy = t.dy();
    const qsizetype stride = img->bytesPerLine() / 4;
    auto* bits = reinterpret_cast<quint32*>(img->bits());
    for (std::int64_t k = 0; k < n; ++k) {
        const float* r = pos + 4 * k;
        // edges rounded half up, the raster engine's rule for aliased rectangles
        int x0 = static_cast<int>(std::floor(r[0] * sx + dx + 0.5)), x1 = static_cast<int>(std::floor(r[2] * sx + dx + 0.5));
        int y0 = static_cast<int>(std::floor(r[1] * sy + dy + 0.5)), y1 = static_cast<int>(std::floor(r[3] * sy + dy + 0.5));
        x0 = std::max(x0, bx0);
        y0 = std::max(y0, by0);
        x1 = std::min(x1, bx1);
        y1 = std::min(y1, by1);
        if (x1 <= x0 || y1 <= y0) continue;
        const quint32 c = qPremultiply(static_cast<QRgb>(cols[k]));
        const quint32 a = qAlpha(c);
        if (a == 0) continue;
        if (a == 255 && x1 - x0 == 1) {  // the common thin column
            quint32* px = bits + y0 * stride + x0;
            for (int y = y0; y < y1; ++y, px += stride) *px = c;
            continue;
        }
        for (int y = y0; y < y1; ++y) {
            quint32* row = bits + y * stride;
            if (a == 255) {
                std::fill(row + x0, row + x1, c);
            } else {
                const quint32 ia = 255 - a;
                for (int x = x0; x < x1; ++x) {
                    const quint32 d = row[x];
                    // per channel: src + dst * (1 - alpha), rounded
                    auto mul = [](quint32 v, quint32 f) {
                        const quint32 m = v * f + 128;
                        return (m + (m >> 8)) >> 8;
                    };
                    row[x] = ((((c >> 24) & 0xFF) + mul((d >> 24) & 0xFF, ia)) << 24) |
                             ((((c >> 16) & 0xFF) + mul((d >> 16) & 0xFF, ia)) << 16) |
                             ((((c >> 8) & 0xFF) + mul((d >> 8) & 0xFF, ia)) << 8) | ((c & 0xFF) + mul(d & 0xFF, ia));
                }
            }
        }
    }
    return true;
}
}  // namespace

void RectBatch::flush(QPainter& p) {
    const std::int64_t n = colors.length;
    if (n == 0) return;
    if (fillDirect(p, positions.data(), colors.data(), n)) {
        clear();
        return;
    }
    p.save();
    p.setPen(Qt::NoPen);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (static_cast<std::int64_t>(run_.capacity()) < n) run_.reserve(static_cast<std::size_t>(n));
    const float* pos = positions.data();
    std::int64_t i = 0;
    while (i < n) {
        const std::int32_t c = colors[i];
        run_.clear();
        while (i < n && colors[i] == c) {
            const float* r = pos + 4 * i;
            run_.emplace_back(QPointF(r[0], r[1]), QPointF(r[2], r[3]));
            ++i;
        }
        p.setBrush(QColor::fromRgba(static_cast<QRgb>(c)));
        p.drawRects(run_.data(), static_cast<int>(run_.size()));
    }
    p.restore();
    clear();
}

namespace {
std::int64_t nextStyleId = 0;
}

TextStyle::TextStyle(QFont f, QColor c, double h) : font(std::move(f)), color(c), height(h), id_(nextStyleId++) {}

void TextLayout::paint(QPainter& p, QPointF topLeft) const {
    p.setFont(font);
    p.setPen(color);
    p.drawStaticText(QPointF(topLeft.x(), topLeft.y() + ascentShift), text);
}

const TextLayout& TextCache::get(const QString& text, const TextStyle& style) {
    key_.clear();
    key_ += QString::number(style.id());
    key_ += QChar(u'\0');
    key_ += text;
    auto it = index_.find(key_);
    if (it != index_.end()) {
        order_.splice(order_.end(), order_, it->second);
        return it->second->layout;
    }
    TextLayout l;
    l.font = style.font;
    l.color = style.color;
    l.text = QStaticText(text);
    l.text.setTextFormat(Qt::PlainText);
    l.text.setPerformanceHint(QStaticText::AggressiveCaching);
    l.text.prepare(QTransform(), style.font);
    QFontMetricsF fm(style.font);
    const double px = style.font.pixelSize() > 0 ? style.font.pixelSize() : style.font.pointSizeF() / 0.75;
    const double boxH = px * style.height;
    l.size = QSizeF(fm.horizontalAdvance(text), boxH);
    // QStaticText draws from the top of its line; centre the font's line box in
    // the text box.
    l.ascentShift = (boxH - fm.height()) / 2;
    order_.push_back(Entry{key_, std::move(l)});
    auto last = std::prev(order_.end());
    index_.emplace(key_, last);
    ++made_;
    if (static_cast<std::int64_t>(order_.size()) > capacity) {
        index_.erase(order_.front().key);
        order_.pop_front();
    }
    return last->layout;
}

QSizeF TextCache::draw(QPainter& p, const QString& text, const TextStyle& style, double x, double y, double ax,
                       double ay) {
    const TextLayout& l = get(text, style);
    l.paint(p, QPointF(bq_charts::roundHalfAway(x - l.width() * ax), bq_charts::roundHalfAway(y - l.height() * ay)));
    return l.size;
}

void TextCache::clear() {
    index_.clear();
    order_.clear();
}
