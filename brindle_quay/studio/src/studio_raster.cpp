/*
 * Fills colour-graded triangles directly into the pixels of a QImage and pairs this with a
 * QPainter on the same image. FrameCanvas sizes and clears the image, then hands its pixel pointer
 * to the Rasteriser and opens the painter. A flush scales a batch from logical to device pixels
 * and fills it triangle by triangle, row by row. Since those pixels are overwritten, a batch
 * belongs before the painting that should lie on top of it.
 */
#include "studio_raster.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace bq::studio {

namespace {

// Vertices beyond this many device pixels from the origin are not drawn
// (no canvas is that large; it keeps the fixed-point products in range).
constexpr double kMaxCoord = 1 << 20;

// Integer division in C++ rounds towards zero, which would be wrong left of or above the image: −7
// / 16 gives 0, while the floor is −1. Divisors of either sign work.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

// One unusable corner rejects the whole triangle, because it would spoil the positions or the
// colour planes.
bool usable(const ColouredVertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::abs(v.x) < kMaxCoord && std::abs(v.y) < kMaxCoord &&
           std::isfinite(v.r) && std::isfinite(v.g) && std::isfinite(v.b);
}

// Extrapolation and rounding can carry a colour slightly out of range; without the clamp it would
// spill into the neighbouring channel's bits.
inline std::uint32_t channel(float v) {
    v = std::clamp(v, 0.0f, 255.0f);
    return static_cast<std::uint32_t>(v + 0.5f);
}

QImage& prepared(QImage& image, QSizeF logical, double scale, const QColor& background) {
    // Taking off 1e-6 absorbs rounding noise: 100 · 1.1 comes out just above 110 and would
    // otherwise be rounded up to 111. The size is at least one pixel each way.
    const QSize px(std::max(1, static_cast<int>(std::ceil(logical.width() * scale - 1e-6))),
                   std::max(1, static_cast<int>(std::ceil(logical.height() * scale - 1e-6))));
    if (image.size() != px || image.format() != QImage::Format_ARGB32_Premultiplied)
        image = QImage(px, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // 96 dots per inch, so that point sizes mean what they mean on screen.
    image.setDotsPerMeterX(3780);
    // 96 / 0.0254 m is about 3780 dots per metre.
    image.setDotsPerMeterY(3780);
    // Filled here rather than with QImage::fill, which hands large images to
    // a thread pool: on one core the hand-over costs more than the fill.
    const std::uint32_t bg = qPremultiply(background.rgba());
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        std::fill(row, row + image.width(), bg);
    }
    return image;
}

}  // namespace

// The stride is kept in pixels of four bytes, since rows are addressed through a 32-bit pointer.
// The pixels are not owned and must outlive the rasteriser.
Rasteriser::Rasteriser(std::uint32_t* pixels, int width, int height, qsizetype strideBytes)
    : pixels_(pixels), width_(width), height_(height), stride_(strideBytes / 4) {}

void Rasteriser::fill(const TriangleBatch& batch, double scale) {
    const auto s = static_cast<float>(scale);
    // Three vertices make one triangle; one or two left over at the end are ignored.
    for (std::size_t i = 0; i + 2 < batch.size(); i += 3) {
        ColouredVertex a = batch[i], b = batch[i + 1], c = batch[i + 2];
        a.x *= s, a.y *= s, b.x *= s, b.y *= s, c.x *= s, c.y *= s;
        triangle(a, b, c);
    }
}

// For each pixel row the three edges narrow a span of columns down to the pixels whose centres lie
// inside, and that span is then written without further tests.
void Rasteriser::triangle(const ColouredVertex& va, const ColouredVertex& vb0, const ColouredVertex& vc0) {
    if (!usable(va) || !usable(vb0) || !usable(vc0)) return;
    // Fixed point, 1/16 pixel.
    struct P {
        std::int64_t x, y;
    };
    auto fx = [](float v) { return static_cast<std::int64_t>(std::lround(static_cast<double>(v) * 16)); };
    const ColouredVertex* cb = &vb0;
    const ColouredVertex* cc = &vc0;
    P a{fx(va.x), fx(va.y)}, b{fx(cb->x), fx(cb->y)}, c{fx(cc->x), fx(cc->y)};
    // Twice the signed area, in units of 1/256 square pixel. Zero means the corners lie on one
    // line, and leaving then avoids a division by zero in the colour planes.
    std::int64_t area2 = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (area2 == 0) return;
    if (area2 < 0) {
        // Brings the corners into one winding, so that inside is the positive side of all three
        // edges. The colours must be swapped along with the positions.
        std::swap(b, c);
        std::swap(cb, cc);
        area2 = -area2;
    }
    // Colour planes over the snapped positions, in device pixels.
    const double ax = a.x / 16.0, ay = a.y / 16.0, bx = b.x / 16.0, by = b.y / 16.0, cx = c.x / 16.0, cy = c.y / 16.0;
    // Still twice the triangle's area, now in square pixels, as the gradients below need it. gx
    // and gy are the colour change per pixel to the right and downwards.
    const double area = area2 / 256.0;
    auto plane = [&](float ca, float cbv, float ccv, double& gx, double& gy) {
        gx = ((cbv - ca) * (cy - ay) - (ccv - ca) * (by - ay)) / area;
        gy = ((ccv - ca) * (bx - ax) - (cbv - ca) * (cx - ax)) / area;
    };
    double rgx, rgy, ggx, ggy, bgx, bgy;
    plane(va.r, cb->r, cc->r, rgx, rgy);
    plane(va.g, cb->g, cc->g, ggx, ggy);
    plane(va.b, cb->b, cc->b, bgx, bgy);

    struct Edge {
        P from, d;
        std::int64_t bias;  // 0 on a top or left edge (its pixels belong to this triangle), else 1
    };
    auto edge = [](P from, P to) {
        const P d{to.x - from.x, to.y - from.y};
        // With this winding and y growing downwards, left edges run upwards and top edges run
        // right. Neighbouring triangles run along a shared edge in opposite directions, so just
        // one of them owns the centres on it.
        const bool topLeft = d.y < 0 || (d.y == 0 && d.x > 0);
        return Edge{from, d, topLeft ? 0 : 1};
    };
    const Edge edges[3] = {edge(a, b), edge(b, c), edge(c, a)};

    const std::int64_t minY = std::min({a.y, b.y, c.y}), maxY = std::max({a.y, b.y, c.y});
    const std::int64_t minX = std::min({a.x, b.x, c.x}), maxX = std::max({a.x, b.x, c.x});
    // Rows and columns whose pixel centres (16·p + 8) can lie inside.
    const std::int64_t rowFirst = std::max<std::int64_t>(0, ceilDiv(minY - 8, 16));
    // A triangle from y = 0 to y = 10 has minY 0 and maxY 160 and covers rows 0 to 9. The limits
    // also clip it to the image.
    const std::int64_t rowLast = std::min<std::int64_t>(height_ - 1, floorDiv(maxY - 8, 16));
    const std::int64_t colFirst = std::max<std::int64_t>(0, ceilDiv(minX - 8, 16));
    const std::int64_t colLast = std::min<std::int64_t>(width_ - 1, floorDiv(maxX - 8, 16));
    if (rowFirst > rowLast || colFirst > colLast) return;

    for (std::int64_t py = rowFirst; py <= rowLast; ++py) {
        const std::int64_t cyFixed = 16 * py + 8;
        std::int64_t lo = colFirst, hi = colLast;
        bool empty = false;
        for (const Edge& e : edges) {
            // Inside when −d.y·X + d.x·(Y − from.y) + d.y·from.x ≥ bias at X = 16·px + 8.
            const std::int64_t k = -e.d.y;
            const std::int64_t rest = e.d.x * (cyFixed - e.from.y) + e.d.y * e.from.x;
            // The condition solved for px, with a negative k turning it into an upper bound. For a
            // vertical edge at x = 2.5, through the centre of pixel 2, a left edge gives lo = 2
            // and a right edge hi = 1, so the pixel is drawn once.
            const std::int64_t rhs = e.bias - rest - 8 * k;
            if (k > 0) lo = std::max(lo, ceilDiv(rhs, 16 * k));
            else if (k < 0) hi = std::min(hi, floorDiv(rhs, 16 * k));
            else if (rest < e.bias) empty = true;
        }
        if (empty || lo > hi) continue;
        // The colour is evaluated at the centre of the first pixel, relative to corner a, and then
        // stepped along the row.
        const double dx = static_cast<double>(lo) + 0.5 - ax, dy = static_cast<double>(py) + 0.5 - ay;
        auto r = static_cast<float>(va.r + rgx * dx + rgy * dy);
        auto g = static_cast<float>(va.g + ggx * dx + ggy * dy);
        auto bl = static_cast<float>(va.b + bgx * dx + bgy * dy);
        const auto sr = static_cast<float>(rgx), sg = static_cast<float>(ggx), sb = static_cast<float>(bgx);
        std::uint32_t* row = pixels_ + py * stride_;
        for (std::int64_t px = lo; px <= hi; ++px) {
            // Full alpha makes the value valid as premultiplied and replaces what was there
            // instead of blending.
            row[px] = 0xFF000000u | (channel(r) << 16) | (channel(g) << 8) | channel(bl);
            r += sr;
            g += sg;
            bl += sb;
        }
        written_ += hi - lo + 1;
    }
}

// raster_ and painter_ both refer to the caller's image, so it must not be resized, replaced or
// destroyed while the canvas lives.
FrameCanvas::FrameCanvas(QImage& image, QSizeF logicalSize, double deviceScale, const QColor& background)
    : image_(prepared(image, logicalSize, deviceScale, background)),
      size_(logicalSize),
      scale_(deviceScale),
      // The pixel pointer is taken before the painter begins.
      raster_(reinterpret_cast<std::uint32_t*>(image_.bits()), image_.width(), image_.height(), image_.bytesPerLine()),
      painter_(&image_) {}

FrameCanvas::~FrameCanvas() { painter_.end(); }

// Leaves the batch empty, so the caller can refill it without drawing the same triangles twice.
void FrameCanvas::flush(TriangleBatch& batch) {
    raster_.fill(batch, scale_);
    batch.clear();
}

}  // namespace bq::studio
