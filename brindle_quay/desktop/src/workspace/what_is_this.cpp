/*
 * Shows a help icon button that, when pressed, puts a modal card with a title and a scrolling body
 * over its window. The constructor keeps the two strings and wires the press to open(), which
 * builds a new card each time, measures the texts at the card's final width, fixes its size and
 * pushes it on the overlay stack. The layer it returns is also what the card's close button
 * closes.
 */
#include <bq_desktop/workspace/what_is_this.h>

#include <bq_shell/desk_theme.h>

#include <bq_design_system/icons.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/ui_scale.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace bq::desktop {

namespace {

// The dialog's card: surface, border, rounded; at most 560 wide and no taller
// than the window allows (the body scrolls).
class HelpCard : public QWidget {
public:
    HelpCard() { setObjectName(QStringLiteral("whatIsThisDialog")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const BqTokens& k = BqTokens::of(this);
        p.setPen(QPen(k.border, 1));
        p.setBrush(k.surface);
        // The pen is one pixel wide and centred on the path, so the half-pixel inset keeps the
        // border inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(4), bqPx(4));
    }
};

}  // namespace

WhatIsThis::WhatIsThis(QString title, QString body, QWidget* parent)
    : BqIconButton(BqIcons::help, QStringLiteral("What is this?"), nullptr, 24, parent),
      title_(std::move(title)),
      body_(std::move(body)) {
    setOnPressed([this] { open(); });
}

BqOverlayLayer* WhatIsThis::open() {
    auto* card = new HelpCard;
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(bqIntPx(18), bqIntPx(14), bqIntPx(14), bqIntPx(16));
    col->setSpacing(bqIntPx(10));
    auto* head = new QHBoxLayout;
    head->setSpacing(bqIntPx(8));
    auto* title = new TextLine(title_, [](const T& t) {
        BqTextStyle s = t.k().text(13.5, {.height = 1.25, .w = 600});
        return s;
    });
    title->setObjectName(QStringLiteral("whatIsThisTitle"));
    head->addWidget(title, 1);
    QPointer<QWidget> cardP(card);
    auto* close = new BqIconButton(BqIcons::close, QStringLiteral("Close"), nullptr, 26);
    head->addWidget(close, 0, Qt::AlignTop);
    col->addLayout(head);
    auto* text = new TextLine(body_, [](const T& t) {
        return t.k().text(12.5, {.color = t.k().ink2, .height = 1.55});
    });
    text->setObjectName(QStringLiteral("whatIsThisBody"));
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("whatIsThisScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    text->setAutoFillBackground(false);
    scroll->setWidget(text);
    text->setAutoFillBackground(false);  // setWidget turns it on
    col->addWidget(scroll, 1);

    QWidget* win = window();
    // At scale 1 a window 1000 wide gives 560, one of 400 gives 352, and one of 200 still gives
    // 240.
    const int width = std::min(bqIntPx(560), std::max(bqIntPx(240), win->width() - bqIntPx(48)));
    card->setFixedWidth(width);
    // Has to match the layout's side margins plus the two border pixels, here 560 - 32 - 2 = 526,
    // or the wrapped height below is measured at the wrong width.
    const int inner = width - bqIntPx(18 + 14) - 2;
    const int bodyH = text->heightForWidth(inner);
    // The title loses 34 to the close button (26) and the row's spacing (8).
    const int headH = std::max(title->heightForWidth(inner - bqIntPx(34)), bqIntPx(26));
    const int chrome = bqIntPx(14 + 16 + 10) + headH;
    const int maxH = std::max(bqIntPx(160), win->height() - bqIntPx(80));
    // With a one-line title and a body of 300 this is 66 + 300 + 2 = 368; a window 400 high caps
    // it at 320 and the body scrolls.
    card->setFixedHeight(std::min(maxH, chrome + bodyH + 2));

    BqOverlayLayer* layer = BqOverlayStack::of(this)->push(card);
    QPointer<BqOverlayLayer> l(layer);
    close->setOnPressed([l] {
        if (l) l->close();
    });
    return layer;
}

}  // namespace bq::desktop
