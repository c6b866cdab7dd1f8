#pragma once

#include <QWidget>

class QPainter;

// The brand mark: rounded cells on a 96.72 × 79.18 design grid, blue
// gradient with one solid cell; the same in both schemes.
class BqMark : public QWidget {
    Q_OBJECT
public:
    explicit BqMark(double size = 20, QWidget* parent = nullptr);
    void setMarkSize(double size);
    double markSize() const { return size_; }
    // The first and last row each column draws (one unbroken run per column).
    static std::pair<int, int> columnRun(int column);
    // Paints the mark with its top-left corner at origin and the given width.
    static void paint(QPainter& painter, QPointF origin, double width);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double size_;
};

// The mark beside the product name and a short label (or the mark alone
// when compact), at a scale.
class BqLockup : public QWidget {
    Q_OBJECT
public:
    BqLockup(const QString& label, bool compact = false, double scale = 1.0, QWidget* parent = nullptr);
    BqMark* mark() const { return mark_; }
    double nameSize() const { return 13 * scale_; }
    double labelSize() const { return 11 * scale_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString label_;
    bool compact_;
    double scale_;
    BqMark* mark_;
};
