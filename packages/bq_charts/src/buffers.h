#pragma once
// Growable typed buffers, rectangle batches and the text-layout cache of the
// chart kit. Buffers store numbers unboxed, grow by doubling from a floor of 16
// and count every replacement of their storage in one process-wide counter.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QStaticText>
#include <QString>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

// Number of storage replacements of every chart buffer since the process
// started. Never reset; readers take differences.
inline std::atomic<std::int64_t> bufferReallocations{0};

template <typename T>
class BqBuf {
public:
    BqBuf() = default;
    BqBuf(const BqBuf&) = delete;
    BqBuf& operator=(const BqBuf&) = delete;
    BqBuf(BqBuf&&) noexcept = default;
    BqBuf& operator=(BqBuf&&) noexcept = default;

    std::int64_t length = 0;

    std::int64_t capacity() const { return cap_; }
    void clear() { length = 0; }
    void ensure(std::int64_t n) {
        if (cap_ >= n) return;
        std::int64_t c = cap_ >= 16 ? cap_ : 16;
        while (c < n) c *= 2;
        std::unique_ptr<T[]> s(new T[static_cast<std::size_t>(c)]);
        if (length > 0) std::memcpy(s.get(), data_.get(), static_cast<std::size_t>(length) * sizeof(T));
        data_ = std::move(s);
        cap_ = c;
        ++bufferReallocations;
    }
    void add(T x) {
        if (length == cap_) ensure(length + 1);
        data_[static_cast<std::size_t>(length++)] = x;
    }
    void add2(T x, T y) {
        if (cap_ < length + 2) ensure(length + 2);
        data_[static_cast<std::size_t>(length++)] = x;
        data_[static_cast<std::size_t>(length++)] = y;
    }
    template <typename C>
    void addAll(const C& list) {
        ensure(length + static_cast<std::int64_t>(std::size(list)));
        for (const auto& v : list) data_[static_cast<std::size_t>(length++)] = static_cast<T>(v);
    }
    // Sets the length to n; new slots are NaN for floating buffers, 0 otherwise.
    void resize(std::int64_t n) {
        ensure(n);
        for (std::int64_t i = length; i < n; ++i) data_[static_cast<std::size_t>(i)] = fillValue();
        length = n;
    }
    std::span<T> view() { return {data_.get(), static_cast<std::size_t>(length)}; }
    std::span<const T> view() const { return {data_.get(), static_cast<std::size_t>(length)}; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](std::int64_t i) { return data_[static_cast<std::size_t>(i)]; }
    const T& operator[](std::int64_t i) const { return data_[static_cast<std::size_t>(i)]; }

private:
    static T fillValue() {
        if constexpr (std::numeric_limits<T>::has_quiet_NaN) return std::numeric_limits<T>::quiet_NaN();
        else return T{};
    }
    std::unique_ptr<T[]> data_;
    std::int64_t cap_ = 0;
};

using F32Buf = BqBuf<float>;
using F64Buf = BqBuf<double>;
using I32Buf = BqBuf<std::int32_t>;
using U8Buf = BqBuf<std::uint8_t>;

// Solid rectangles collected during a paint and drawn together. QPainter has no
// vertex batches, so the batch keeps one rectangle and one ARGB colour per entry
// and flushes runs of one colour with a single drawRects call each.
class RectBatch {
public:
    F32Buf positions;  // x0, y0, x1, y1 per rectangle
    I32Buf colors;     // one ARGB colour per rectangle

    std::int64_t count() const { return colors.length; }
    void rect(QRgb color, double x0, double y0, double x1, double y1);
    void outline(QRgb color, double left, double top, double right, double bottom, double width);
    void flush(QPainter& p);
    void clear() {
        positions.clear();
        colors.clear();
    }

private:
    std::vector<QRectF> run_;
};

// A text style the chart kit lays texts out in: font, colour and line-height
// factor (a text box is pixel size x height). Every style object gets its own
// id, so two equal but distinct styles are cached separately.
class TextStyle {
public:
    TextStyle(QFont font, QColor color, double height = 1.1);
    QFont font;
    QColor color;
    double height;
    std::int64_t id() const { return id_; }

private:
    std::int64_t id_;
};

struct TextLayout {
    QStaticText text;
    QFont font;
    QColor color;
    QSizeF size;  // width, and pixel size x height factor
    double ascentShift = 0;  // offset from the box top to the QStaticText origin
    double width() const { return size.width(); }
    double height() const { return size.height(); }
    void paint(QPainter& p, QPointF topLeft) const;
};

// Least-recently-used cache of laid-out one-line texts keyed by style and text.
class TextCache {
public:
    explicit TextCache(std::int64_t capacity = 768) : capacity(capacity) {}
    std::int64_t capacity;

    const TextLayout& get(const QString& text, const TextStyle& style);
    QSizeF draw(QPainter& p, const QString& text, const TextStyle& style, double x, double y, double ax = 0,
                double ay = 0);
    void clear();
    std::int64_t size() const { return static_cast<std::int64_t>(order_.size()); }
    std::int64_t layoutsMade() const { return made_; }

private:
    struct Entry {
        QString key;
        TextLayout layout;
    };
    std::list<Entry> order_;  // front: least recently used
    std::unordered_map<QString, std::list<Entry>::iterator> index_;
    QString key_;
    std::int64_t made_ = 0;
};

namespace bq_charts {
// Strokes a line along time (x never decreasing; moves start new pieces)
// straight into the painter's image, antialiased by each pixel centre's
// distance to the line, with round joins and ends. False, with nothing drawn,
// where the painter or the path does not allow it, or for a hairline of a
// device pixel or less: stroke it with the painter.
bool strokeDirect(QPainter& p, const QPainterPath& path, QRgb color, double width);
// Fills the area between two lines along time straight into the painter's
// image, one device pixel column at a time from one line's height at the
// column's centre to the other's, edges aliased (the lines drawn over them
// cover them). Only where both lines are; `upper` and `lower` need not be
// the higher. False, with nothing drawn, where the painter does not allow it.
bool fillBetweenDirect(QPainter& p, std::span<const QPointF> upper, std::span<const QPointF> lower, QRgb color);
// Fills between a line along time and the height `base` the same way, each
// row coloured by the vertical gradient from `atTop` at `top` to `atBottom`
// at `bottom`; a gap in the line (a move) leaves its columns empty.
bool fillToBaseDirect(QPainter& p, const QPainterPath& line, double base, QRgb atTop, double top, QRgb atBottom,
                      double bottom);
// Asks the processor to bring the cache line at p in ahead of its use.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}
// round(x) with halves away from zero.
inline double roundHalfAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }
// Clamp that never has undefined behaviour: with crossed bounds (hi < lo) the
// lower bound wins, as a clamp that first raises to lo and then lowers to hi
// would otherwise leave the result outside [lo, hi] in an unspecified way.
inline double clampPinned(double v, double lo, double hi) {
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
}
}  // namespace bq_charts
