/*
 * Covers a window with layers and asks yes/no questions on them. A stack, kept as a direct child
 * of the window, makes a layer for each push and holds guarded pointers to them. A layer takes
 * over its content, follows the window's size through an event filter and ends in close(), which a
 * dismissal reaches after announcing itself. The callback form of bqConfirm puts a card on such a
 * layer and passes on the first answer; the coroutine form wraps it and waits.
 */
#include <bq_design_system/overlay.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/transition.h>
#include <bq_design_system/ui_scale.h>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <memory>

// --- Layer --------------------------------------------------------------

BqOverlayLayer::BqOverlayLayer(QWidget* window, QWidget* content, Options options)
    : QWidget(window), content_(content), options_(options) {
    setFocusPolicy(Qt::StrongFocus);
    content_->setParent(this);
    window->installEventFilter(this);
    fit();
    show();
    raise();
    content_->show();
    if (options_.enter) startEntrance();
    // Focus goes to the widget right after the content in the focus chain if it lies inside the
    // content and takes Tab, else to the layer, so that unhandled keys such as Escape reach
    // keyPressEvent.
    QWidget* first = content_->nextInFocusChain();
    if (first && content_->isAncestorOf(first) && first->focusPolicy() & Qt::TabFocus)
        first->setFocus(Qt::TabFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

// The layer (barrier and content together) fades in with a decelerating
// curve; the effect is removed at the end, so the settled layer paints as one
// without an entrance.
void BqOverlayLayer::startEntrance() {
    entrance_ = new BqTransition(this, 100, QEasingCurve::OutQuad);
    // The value has to start at 0 before its target becomes 1. If the transition is already
    // settled after that, no effect is installed and the layer shows at full opacity.
    entrance_->follow(0.0);
    const double now = entrance_->follow(1.0);
    if (entrance_->settled()) return;
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(now);
    setGraphicsEffect(effect);
    connect(entrance_, &QVariantAnimation::valueChanged, this, [effect = QPointer(effect)](const QVariant& v) {
        if (effect) effect->setOpacity(v.toDouble());
    });
    connect(entrance_, &QAbstractAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
}

double BqOverlayLayer::shownFraction() const {
    if (!entrance_) return 1.0;
    return entrance_->shown().toDouble();
}

void BqOverlayLayer::fit() {
    if (!parentWidget()) return;
    setGeometry(parentWidget()->rect());
    if (options_.centred) {
        // A layout's size hint takes a wrapping text at its own preferred
        // width, past the width content may be fixed to: the content gets the
        // width it allows and the height its lines need at that width, or it
        // is placed off centre and its lines are squeezed into too little room.
        QSize s = content_->sizeHint().expandedTo(content_->minimumSize()).boundedTo(content_->maximumSize());
        if (content_->hasHeightForWidth()) s.setHeight(std::max(s.height(), content_->heightForWidth(s.width())));
        s = s.boundedTo(size());
        // With a layer of 800 × 600 and content of 440 × 200 the corner lands at (180, 200).
        // Bounding s by the layer first keeps both offsets from going negative.
        content_->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
    }
}

bool BqOverlayLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) fit();
    return QWidget::eventFilter(watched, event);
}

void BqOverlayLayer::close() {
    if (closing_) return;
    // Set before hide() and the signal, so a slot that calls close() or dismiss() again returns at
    // once. deleteLater() keeps the object alive until the handlers that led here have returned.
    closing_ = true;
    hide();
    emit closed();
    deleteLater();
}

void BqOverlayLayer::dismiss() {
    if (closing_) return;
    emit dismissed();
    close();
}

void BqOverlayLayer::paintEvent(QPaintEvent*) {
    if (!options_.barrier) return;
    QPainter p(this);
    p.fillRect(rect(), BqTokens::of(this).barrier);
}

void BqOverlayLayer::mousePressEvent(QMouseEvent* event) {
    // A press the content did not take also arrives here, so the position is tested against the
    // content's rectangle, which is in the layer's coordinates.
    if (options_.dismissible && !content_->geometry().contains(event->position().toPoint())) {
        event->accept();
        dismiss();
        return;
    }
    QWidget::mousePressEvent(event);
}

void BqOverlayLayer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && options_.dismissible) {
        event->accept();
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- Stack --------------------------------------------------------------

BqOverlayStack::BqOverlayStack(QWidget* window) : QObject(window), window_(window) {}

BqOverlayStack* BqOverlayStack::of(QWidget* widget) {
    QWidget* window = widget->window();
    if (auto* s = window->findChild<BqOverlayStack*>(QString(), Qt::FindDirectChildrenOnly)) return s;
    return new BqOverlayStack(window);
}

BqOverlayLayer* BqOverlayStack::push(QWidget* content, BqOverlayLayer::Options options) {
    auto* layer = new BqOverlayLayer(window_, content, options);
    layers_.emplace_back(layer);
    return layer;
}

std::vector<BqOverlayLayer*> BqOverlayStack::layers() const {
    std::vector<BqOverlayLayer*> out;
    // Deleted layers are null here and closed ones hidden, so a layer leaves the list as soon as
    // close() hides it, before its deletion.
    for (const auto& l : layers_)
        if (l && l->isVisible()) out.push_back(l);
    return out;
}

BqOverlayLayer* BqOverlayStack::top() const {
    const auto all = layers();
    return all.empty() ? nullptr : all.back();
}

// --- Confirmation -------------------------------------------------------

namespace {

class ConfirmCard : public QWidget {
public:
    ConfirmCard(const QString& title, const QString& message) : title_(title), message_(message) {}
    // Caps the width at 440: where bqPx leaves numbers unchanged, that is a text block's 400 plus
    // the two margins of 20. The height is still the one at the layout's own width; fit() raises
    // it if the capped width needs more lines.
    QSize sizeHint() const override {
        const QSize inner = layout() ? layout()->sizeHint() : QSize();
        return {std::min(inner.width(), static_cast<int>(bqPx(440))), inner.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTokens& t = BqTokens::of(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(t.border, 1));
        p.setBrush(t.surface);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(4), bqPx(4));
    }

private:
    QString title_, message_;
};

// Wrapped text whose height counts the style's line box per line. The style is a function,
// evaluated at each measurement and paint, so it follows the tokens of the moment.
class TextBlock : public QWidget {
public:
    TextBlock(QString text, std::function<BqTextStyle(const BqTokens&)> style)
        : text_(std::move(text)), style_(std::move(style)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override {
        const BqTextStyle s = style_(BqTokens::read(this));
        const QFontMetricsF fm(s.font());
        const QRectF r = fm.boundingRect(QRectF(0, 0, w, 1e6), Qt::TextWordWrap, text_);
        // Rounding rather than truncating finds the line count when the measured height lacks the
        // last line's leading: 46 at a spacing of 16 is 2.875, so 3 lines, and a line box of 20
        // gives 60. Empty text counts as one line.
        const int lines = std::max(1, static_cast<int>(std::lround(r.height() / fm.lineSpacing())));
        return static_cast<int>(std::ceil(lines * s.lineBox()));
    }
    QSize sizeHint() const override {
        const BqTextStyle s = style_(BqTokens::read(this));
        const int w = std::min(static_cast<int>(std::ceil(bqTextWidth(s, text_))), static_cast<int>(bqPx(400)));
        return {w, heightForWidth(w)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTextStyle s = style_(BqTokens::of(this));
        p.setFont(s.font());
        p.setPen(s.color);
        p.drawText(rect(), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
    }

private:
    QString text_;
    std::function<BqTextStyle(const BqTokens&)> style_;
};

}  // namespace

BqOverlayLayer* bqConfirm(QWidget* context, const QString& title, const QString& message,
                          const QString& confirmLabel, std::function<void(bool)> done) {
    auto* card = new ConfirmCard(title, message);
    auto* col = new QVBoxLayout(card);
    const int pad = static_cast<int>(std::lround(bqPx(20)));
    col->setContentsMargins(pad, pad, pad, pad);
    col->setSpacing(0);
    col->addWidget(new TextBlock(title, [](const BqTokens& t) { return t.text(13.5, {.height = 1.25, .w = 600}); }));
    col->addSpacing(static_cast<int>(std::lround(bqPx(8))));
    col->addWidget(new TextBlock(message, [](const BqTokens& t) { return t.text(13, {.color = t.ink2}); }));
    col->addSpacing(static_cast<int>(std::lround(bqPx(18))));
    auto* row = new QHBoxLayout;
    row->setSpacing(static_cast<int>(std::lround(bqPx(8))));
    row->addStretch(1);
    // Shared by the lambdas below, which outlive this call. A press, a dismissal and the layer's
    // destruction can each answer, and the flag lets only the first through: after the confirm
    // button, the false from the later destroyed signal is dropped.
    auto answered = std::make_shared<bool>(false);
    auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
    auto answer = [answered, finish](bool v) {
        if (*answered) return;
        *answered = true;
        if (*finish) (*finish)(v);
    };
    BqOverlayLayer* layer = nullptr;
    auto* cancel = new BqButton(QStringLiteral("Cancel"), nullptr, {.kind = BqButtonKind::ghost});
    auto* confirm = new BqButton(confirmLabel, nullptr, {.kind = BqButtonKind::danger});
    row->addWidget(cancel);
    row->addWidget(confirm);
    col->addLayout(row);
    layer = BqOverlayStack::of(context)->push(card);
    QPointer<BqOverlayLayer> guard(layer);
    // The answer goes out before the close, and the guard is checked after it because done may
    // have destroyed the layer.
    cancel->setOnPressed([guard, answer] {
        answer(false);
        if (guard) guard->close();
    });
    confirm->setOnPressed([guard, answer] {
        answer(true);
        if (guard) guard->close();
    });
    QObject::connect(layer, &BqOverlayLayer::dismissed, [answer] { answer(false); });
    // Covers the window being destroyed with the question still open.
    QObject::connect(layer, &QObject::destroyed, [answer] { answer(false); });
    layer->fit();
    // Puts the focus on Cancel, so a key press right after opening does not land on the danger
    // button.
    cancel->setFocus(Qt::TabFocusReason);
    return layer;
}

namespace {
class ConfirmWaiter : public QObject {
    Q_OBJECT
signals:
    void done(bool result);
};
}  // namespace

QCoro::Task<bool> bqConfirm(QWidget* context, QString title, QString message, QString confirmLabel) {
    // The answer may come after the awaiting frame is gone (its task dropped):
    // the callback only touches shared state and a guarded waiter.
    struct State {
        bool finished = false;
        bool result = false;
    };
    auto state = std::make_shared<State>();
    auto waiter = std::make_unique<ConfirmWaiter>();
    QPointer<ConfirmWaiter> w(waiter.get());
    bqConfirm(context, title, message, confirmLabel, [w, state](bool v) {
        // Filled before the signal, since the coroutine resumed by it reads state.
        state->result = v;
        state->finished = true;
        if (w) emit w->done(v);
    });
    // An answer given before this point has already emitted done, and waiting for it then would
    // never end.
    if (!state->finished) co_await qCoro(waiter.get(), &ConfirmWaiter::done);
    co_return state->result;
}

#include "overlay.moc"
