#pragma once

#include <QWidget>

namespace bq {

// A small page that shows the design tokens in the current scheme: colour
// swatches, the named text styles, tone chips and a few buttons. Ctrl+T or
// its scheme button flips between dark and light. Replaced by the root view
// once the application core exists.
class TokenSample : public QWidget {
    Q_OBJECT
public:
    explicit TokenSample(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButtons();

    QList<QWidget*> buttons_;
};

}  // namespace bq
