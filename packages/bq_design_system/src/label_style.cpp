/*
 * Puts a text style on a label, changing just two colour roles of its current palette.
 */
#include <bq_design_system/label_style.h>

#include <QLabel>
#include <QPalette>

void bqSetLabelStyle(QLabel* label, const BqTextStyle& style) {
    label->setFont(style.font());
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, style.color);
    pal.setColor(QPalette::Text, style.color);
    label->setPalette(pal);
}
