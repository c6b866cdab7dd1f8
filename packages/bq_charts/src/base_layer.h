#pragma once

#include <QImage>
#include <QPainter>
#include <QSizeF>

#include <cmath>

class BqChartTheme;

// The cached base layer of a chart view. It is repainted only when marked
// dirty or when the view's size, pixel ratio or theme changed since the last
// paint; the overlay is drawn over it on every frame.
class BqBaseLayer {
public:
    void markDirty() { dirty_ = true; }

    // The base image for this frame; paint(QPainter&) fills it first when the
    // cached one is stale.
    template <class Paint>
    const QImage& ensure(QSizeF size, double ratio, const BqChartTheme* theme, Paint&& paint) {
        const QSize px(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio)));
        if (image_.size() != px || ratio_ != ratio || theme_ != theme) dirty_ = true;
        if (dirty_) {
            if (image_.size() != px) image_ = QImage(px, QImage::Format_ARGB32_Premultiplied);
            image_.setDevicePixelRatio(ratio);
            QPainter painter(&image_);
            paint(painter);
            dirty_ = false;
            ratio_ = ratio;
            theme_ = theme;
            ++paints_;
        }
        return image_;
    }

    // How many times the base was repainted.
    int paints() const { return paints_; }

private:
    QImage image_;
    bool dirty_ = true;
    double ratio_ = 0;
    const BqChartTheme* theme_ = nullptr;
    int paints_ = 0;
};
