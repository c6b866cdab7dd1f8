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
        const QSize px = pixels(size, ratio);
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

    // Without an image of its own (the painter paints the base straight onto
    // the view): whether this frame paints the base again, and that it did.
    bool due(QSizeF size, double ratio, const BqChartTheme* theme) const {
        return dirty_ || pixels(size, ratio) != size_ || ratio_ != ratio || theme_ != theme;
    }
    void painted(QSizeF size, double ratio, const BqChartTheme* theme) {
        size_ = pixels(size, ratio);
        ratio_ = ratio;
        theme_ = theme;
        dirty_ = false;
        ++paints_;
    }

    // How many times the base was repainted.
    int paints() const { return paints_; }

private:
    static QSize pixels(QSizeF size, double ratio) {
        return {static_cast<int>(std::ceil(size.width() * ratio)), static_cast<int>(std::ceil(size.height() * ratio))};
    }
    QImage image_;
    QSize size_;
    bool dirty_ = true;
    double ratio_ = 0;
    const BqChartTheme* theme_ = nullptr;
    int paints_ = 0;
};
