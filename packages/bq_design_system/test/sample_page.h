/*
 * Declares a widget with its own paint and resize handling that keeps a list of widget pointers.
 */
#pragma once

#include <QWidget>

namespace bq::test {

class SamplePage : public QWidget {
public:
    explicit SamplePage(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButtons();

    QList<QWidget*> buttons_;
};

}  // namespace bq::test
