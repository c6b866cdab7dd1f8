#pragma once
// Small helpers the kit's tests share: the path of a control image, NaN and
// infinity, the colour of a fill over a background, a mouse move.

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QString>
#include <limits>

namespace bq::kit_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// A control image of this folder's data.
inline QString control(const QString& name) { return QDir(QStringLiteral(BQ_TEST_DATA_DIR)).filePath(name); }

// The colour a fill gives over a background, as the painter blends it.
inline QColor over(const QColor& background, const QColor& fill) {
    QImage ref(1, 1, QImage::Format_ARGB32_Premultiplied);
    ref.fill(background);
    {
        QPainter p(&ref);
        p.fillRect(0, 0, 1, 1, fill);
    }
    return ref.pixelColor(0, 0);
}

// The mouse moved to a point of a widget, no button held.
inline void move(QWidget* w, QPointF at) {
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace bq::kit_test
