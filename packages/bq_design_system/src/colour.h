#pragma once
// Colour helpers shared by the painters.
#include <QColor>

// The colour with its alpha replaced (0 to 1).
inline QColor bqWithAlpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(a));
    return c;
}
