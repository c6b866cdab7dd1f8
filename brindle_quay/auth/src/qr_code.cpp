/*
 * Turns a text into a grid of dark and light modules with libqrencode and draws it in a fixed-size
 * widget. QrView encodes once, in its constructor; a paint event fills the white square and has
 * QrPainter scale the stored symbol into codeRect. Text that cannot be encoded gives a symbol of
 * size 0, which the painter skips, so the white square stays blank and no error is raised.
 */
#include <bq_auth/qr_code.h>

#include <bq_design_system/ui_scale.h>

#include <QPainter>

#include <qrencode.h>

namespace bq::auth {

QrSymbol QrSymbol::encode(const QByteArray& utf8) {
    QrSymbol s;
    // Version 0 asks for the smallest version that holds the data; the data
    // go in as bytes, never re-interpreted as numbers or letters.
    QRcode* code = QRcode_encodeData(static_cast<int>(utf8.size()),
                                     reinterpret_cast<const unsigned char*>(utf8.constData()), 0, QR_ECLEVEL_M);
    if (!code) return s;
    s.size_ = code->width;
    s.version_ = code->version;
    s.modules_.resize(static_cast<size_t>(code->width) * code->width);
    // The lowest bit of a libqrencode byte is the module's colour; the higher bits describe its
    // role in the symbol and must be masked off.
    for (size_t i = 0; i < s.modules_.size(); ++i) s.modules_[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return s;
}

void QrPainter::paint(QPainter& painter, const QRectF& square) const {
    const int n = symbol_.size();
    if (n == 0) return;
    const double m = square.width() / n;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (symbol_.dark(r, c))
                painter.fillRect(QRectF(square.left() + c * m, square.top() + r * m, m + 0.3, m + 0.3), Qt::black);
    painter.restore();
}

QrView::QrView(const QString& text, double side, double padding, QWidget* parent)
    : QWidget(parent), text_(text), painter_(QrSymbol::encode(text.toUtf8())), side_(side), padding_(padding) {
    setAccessibleName(QStringLiteral("QR code"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize QrView::sizeHint() const {
    const int s = qRound(bqPx(side_ + 2 * padding_));
    return {s, s};
}

QRectF QrView::codeRect() const {
    const double outer = bqPx(side_ + 2 * padding_);
    // Centres the padded square in whatever size the widget has. At scale 1 a widget 208 px wide
    // leaves (208 - 188) / 2 = 10, so the code starts at x = 20.
    const QPointF origin((width() - outer) / 2, (height() - outer) / 2);
    return {origin + QPointF(bqPx(padding_), bqPx(padding_)), QSizeF(bqPx(side_), bqPx(side_))};
}

void QrView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double outer = bqPx(side_ + 2 * padding_);
    p.fillRect(QRectF((width() - outer) / 2, (height() - outer) / 2, outer, outer), Qt::white);
    painter_.paint(p, codeRect());
}

}  // namespace bq::auth
