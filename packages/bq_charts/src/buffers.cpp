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

void RectBatch::flush(QPainter& p) {
    const std::int64_t n = colors.length;
    if (n == 0) return;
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
