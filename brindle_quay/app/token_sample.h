#pragma once

#include <QWidget>

namespace bq::app {

// A small page that shows the design tokens in the current scheme; replaced
// by the root view once the application core exists.
class TokenSample : public QWidget {
    Q_OBJECT
public:
    explicit TokenSample(QWidget* parent = nullptr);
};

}  // namespace bq::app
