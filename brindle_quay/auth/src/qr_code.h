#pragma once
// The QR symbol of a text (byte mode, error-correction level M, the smallest
// version that holds it, no quiet zone) and the painter and view that draw it.
#include <QByteArray>
#include <QWidget>

#include <vector>

class QPainter;

namespace bq::auth {

// A QR symbol: a square of modules, row by row, true for dark.
class QrSymbol {
public:
    // Encodes the UTF-8 bytes of text; an empty symbol when the text does not
    // fit any version (or the encoder fails).
    static QrSymbol encode(const QByteArray& utf8);

    int size() const { return size_; }
    int version() const { return version_; }
    bool empty() const { return size_ == 0; }
    bool dark(int row, int column) const { return modules_[static_cast<size_t>(row) * size_ + column]; }

private:
    int size_ = 0;
    int version_ = 0;
    std::vector<bool> modules_;
};

// Paints a symbol into a square: module size = side / module count; every dark
// module is filled black with 0.3 px extra so that neighbours overlap without
// seams.
class QrPainter {
public:
    explicit QrPainter(QrSymbol symbol) : symbol_(std::move(symbol)) {}
    const QrSymbol& symbol() const { return symbol_; }
    void paint(QPainter& painter, const QRectF& square) const;

private:
    QrSymbol symbol_;
};

// The code on a white square with padding on every side: side logical px of
// code inside `padding` px of white.
class QrView : public QWidget {
    Q_OBJECT
public:
    QrView(const QString& text, double side = 168, double padding = 10, QWidget* parent = nullptr);
    const QrSymbol& symbol() const { return painter_.symbol(); }
    const QString& text() const { return text_; }
    // The square the code is painted into, in widget coordinates.
    QRectF codeRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QrPainter painter_;
    double side_, padding_;
};

}  // namespace bq::auth
