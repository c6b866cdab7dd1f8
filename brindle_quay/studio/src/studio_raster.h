#pragma once
// The studio's frame: one ARGB32_Premultiplied image at the device scale, a
// QPainter on it for lines and text, and a small rasteriser of ours that
// writes vertex-coloured (Gouraud) triangles straight into the same pixels.
// QPainter has no per-vertex colours; both the 3-D surface and the heatmap
// fill their cells here, in the order the painter's algorithm asks for, with
// the QPainter strokes of a batch landing between the fills.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

namespace bq::studio {

// One vertex in logical coordinates with its colour (0 … 255 per channel,
// opaque).
struct ColouredVertex {
    float x = 0, y = 0;
    float r = 0, g = 0, b = 0;
};

// Triangles waiting to be filled, three vertices each.
using TriangleBatch = std::vector<ColouredVertex>;

// Fills opaque Gouraud triangles into a 32-bit premultiplied pixel buffer.
// Vertices are in device pixels, snapped to 1/16 pixel; a pixel is covered
// when its centre is inside, with the top-left rule on the edges, so that
// triangles sharing an edge meet without a gap and without a pixel filled
// twice. Spans are clipped to the buffer; a triangle with a vertex or colour
// that is not finite, or far outside any plausible canvas, is dropped.
class Rasteriser {
public:
    Rasteriser(std::uint32_t* pixels, int width, int height, qsizetype strideBytes);

    // Fills the triangles, mapping logical coordinates by scale.
    void fill(const TriangleBatch& batch, double scale);
    // Fills one triangle given in device pixels.
    void triangle(const ColouredVertex& a, const ColouredVertex& b, const ColouredVertex& c);

    // Pixels written so far (a triangle's pixels count once).
    std::int64_t pixelsWritten() const { return written_; }

private:
    std::uint32_t* pixels_;
    int width_;
    int height_;
    qsizetype stride_;  // in pixels
    std::int64_t written_ = 0;
};

// One frame being painted: the image (logical size × device scale pixels,
// its device pixel ratio set to the scale so that the QPainter works in
// logical coordinates), the pixel pointer taken before the painter begins,
// and the painter. The image is not shared while the frame is alive.
class FrameCanvas {
public:
    // Resizes *image when needed (kept between frames by the caller), fills
    // it with the background and begins the painter.
    FrameCanvas(QImage& image, QSizeF logicalSize, double deviceScale, const QColor& background);
    ~FrameCanvas();
    FrameCanvas(const FrameCanvas&) = delete;
    FrameCanvas& operator=(const FrameCanvas&) = delete;

    QPainter& painter() { return painter_; }
    QSizeF size() const { return size_; }
    double deviceScale() const { return scale_; }
    // Fills the batch into the image under whatever the painter drew so far
    // and empties it.
    void flush(TriangleBatch& batch);
    const Rasteriser& rasteriser() const { return raster_; }

private:
    QImage& image_;
    QSizeF size_;
    double scale_;
    Rasteriser raster_;
    QPainter painter_;
};

// Paints a frame of a logical size at a device scale into a fresh image:
// for tests, benchmarks and pictures.
template <typename Paint>
QImage renderFrame(QSizeF logicalSize, double deviceScale, const QColor& background, Paint&& paint) {
    QImage image;
    {
        FrameCanvas canvas(image, logicalSize, deviceScale, background);
        paint(canvas);
    }
    return image;
}

}  // namespace bq::studio
