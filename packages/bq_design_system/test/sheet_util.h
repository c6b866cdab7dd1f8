#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

// Renders one widget at the given size, on the given background, into a
// sheet painter at a position: the widget is hosted in a hidden window for the
// render and released afterwards.
inline void putOnSheet(QPainter& sheet, QWidget& w, QSize size, QPoint at, const QColor& background) {
    QWidget host;
    host.setAttribute(Qt::WA_DontShowOnScreen);
    w.setParent(&host);
    host.resize(size);
    w.resize(size);
    host.show();
    QCoreApplication::processEvents();
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(background);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    sheet.drawImage(at, img);
    w.setParent(nullptr);
}
