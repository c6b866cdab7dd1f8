/*
 * Fills the widget with a vertical layout holding one label, owned by the widget.
 */
#include "brindle_quay/app/token_sample.h"

#include <QLabel>
#include <QVBoxLayout>

namespace bq::app {

TokenSample::TokenSample(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Brindle Quay"), this));
}

}  // namespace bq::app
