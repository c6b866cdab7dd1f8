/*
 * Builds the row of controls for a drawing layer and the dialog that asks for a note's text.
 * Control flows in a circle: a tap changes the layer, the layer's changed signal runs refresh(),
 * and refresh() copies the layer's state back into the controls. The callbacks test the layer
 * pointer before using it. The dialog stands apart as a coroutine that waits for a single answer,
 * whichever way its overlay ends.
 */
#include <bq_charts_finance/drawing_toolbar.h>

#include <bq_charts/theme.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/ui_scale.h>

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// One row of the tool table; an empty tool stands for select mode.
struct ToolEntry {
    const char* label;
    std::optional<BqDrawKind> tool;
    const char* tooltip;
};

// The order matters beyond the layout: refresh() matches each button to its entry here by
// position.
const ToolEntry kTools[] = {
    {"Select", std::nullopt, "Select and edit (Esc)"},
    {"Trend", BqDrawKind::trend, "Trend line: two clicks or a drag (double-click it to extend)"},
    {"Level", BqDrawKind::hline, "Horizontal level: one click"},
    {"Box", BqDrawKind::rect, "Rectangle: two corners"},
    {"Fib", BqDrawKind::fib, "Fibonacci retracement: from the swing start to its end"},
    {"Note", BqDrawKind::text, "Note: click where it goes"},
};

BqTextStyle toolText(const BqTokens& t, QColor color) { return t.text(11.5, {.color = color, .height = 1.0, .w = 500}); }

// One tool button: a bordered label, filled with the soft accent while active.
class ToolButton : public BqHover {
public:
    ToolButton(QString label, QString tooltip) : BqHover(Options{.tooltip = tooltip, .focusable = true}), label_(label) {}
    void setActive(bool active) { bqSetPainted(this, active_, active); }
    bool active() const { return active_; }
    QSize sizeHint() const override {
        const double w = bqTextWidth(toolText(BqTokens::read(this), {}), label_) + 2 * bqPx(8);
        return {static_cast<int>(std::ceil(w)), bqIntPx(22)};
    }

protected:
    void paintContent(QPainter& p, const QRect& rect, bool hovered, bool) override {
        const BqTokens& t = BqTokens::of(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QColor fill = active_ ? t.accentSoft() : (hovered ? t.hover : QColor(0, 0, 0, 0));
        const QColor border = active_ ? t.accent : t.border;
        const QColor ink = active_ ? t.accent : t.ink2;
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        // The inset of half a pixel keeps the one-pixel border, which is centred on its path,
        // inside the widget.
        p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
        bqDrawText(p, QRectF(rect), toolText(t, ink), label_, Qt::AlignCenter);
    }

private:
    QString label_;
    bool active_ = false;
};

// Room between groups of the row, at the interface scale.
class Gap : public QWidget {
public:
    explicit Gap(double width) : width_(width) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {bqIntPx(width_), 1}; }

private:
    double width_;
};
QWidget* gap(double width) { return new Gap(width); }

// A colour swatch: a 16 by 16 circle.
class Swatch : public BqHover {
public:
    using BqHover::BqHover;
    QSize sizeHint() const override { return {bqIntPx(16), bqIntPx(16)}; }
};

// Wraps the index as the layer's paletteColor does without an offset, so a swatch shows the colour
// its drawings get. With 8 colours, index -1 gives entry 7.
QRgb paletteEntry(const BqChartTheme& theme, std::int64_t index) {
    const auto n = static_cast<std::int64_t>(theme.series.size());
    if (n == 0) return 0xFF808080;
    return theme.series[static_cast<std::size_t>(((index % n) + n) % n)];
}

}  // namespace

BqDrawingToolbar::BqDrawingToolbar(BqDrawingLayer& layer, QWidget* parent) : QWidget(parent), layer_(&layer) {
    auto* flow = new BqFlowLayout(this, 4, 4, BqFlowLayout::Align::center);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const ToolEntry& e : kTools) {
        auto* b = new ToolButton(QString::fromUtf8(e.label), QString::fromUtf8(e.tooltip));
        const std::optional<BqDrawKind> tool = e.tool;
        b->setOnTap([this, tool] {
            if (!layer_) return;
            // The active tool's button (and "Select" always) returns to select mode.
            if (!tool || layer_->tool() == tool) layer_->setTool(std::nullopt);
            else layer_->setTool(tool);
        });
        tools_.push_back(b);
        flow->addWidget(b);
    }
    flow->addWidget(gap(6));
    magnet_ = new BqCheck(
        layer.magnet(), [this](bool on) {
            if (layer_) layer_->setMagnet(on);
        },
        QStringLiteral("Magnet"));
    flow->addWidget(magnet_);
    flow->addWidget(gap(6));
    // Swatches stand for the palette indices 0 to 5, not for fixed colours. In a palette of 4,
    // swatch 5 wraps round to entry 1.
    for (std::int64_t i = 0; i < 6; ++i) {
        auto* s = new Swatch(
            [this, i](QPainter& p, const BqHover& self, bool, bool) {
                const BqTokens& t = BqTokens::of(&self);
                // Looked up on every paint, so the swatches follow a change of theme without being
                // rebuilt.
                const BqChartTheme& theme = BqChartTheme::forTokens(t);
                p.setRenderHint(QPainter::Antialiasing, true);
                // Compares the plain index, not the wrapped one: a layer colour of 6 marks no
                // swatch, even where it wraps to the same colour as one of them.
                const bool current = layer_ && layer_->color() == i;
                const double d = bqPx(16);
                const QRectF box((self.width() - d) / 2, (self.height() - d) / 2, d, d);
                p.setPen(current ? QPen(t.ink, bqPx(1.5)) : Qt::NoPen);
                p.setBrush(QColor::fromRgba(paletteEntry(theme, i)));
                // The ring is 1.5 wide and centred on its path, so the circle shrinks by half of
                // that to keep the ring within the swatch at scale 1.
                p.drawEllipse(current ? box.adjusted(0.75, 0.75, -0.75, -0.75) : box);
            },
            BqHover::Options{.onTap = [this, i] { if (layer_) layer_->setColor(i); },
                             .tooltip = QStringLiteral("Colour"),
                             .focusable = true});
        swatches_.push_back(s);
        flow->addWidget(s);
    }
    flow->addWidget(gap(6));
    delete_ = new BqButton(QStringLiteral("Delete"), nullptr, {.kind = BqButtonKind::secondary, .small = true});
    clear_ = new BqButton(QStringLiteral("Clear all"), nullptr, {.kind = BqButtonKind::ghost, .small = true});
    flow->addWidget(delete_);
    flow->addWidget(clear_);
    connect(&layer, &BqDrawingLayer::changed, this, &BqDrawingToolbar::refresh);
    // Sets the starting state, which would otherwise wait for the layer's first change.
    refresh();
}

// Brings the controls in line with the layer, and is the one place where the Delete and Clear
// buttons are given or lose their actions.
void BqDrawingToolbar::refresh() {
    if (!layer_) return;
    // The cast holds because the constructor puts nothing but ToolButtons into tools_, one for
    // each entry of kTools. In select mode both optionals are empty and compare equal, which
    // lights "Select".
    for (std::size_t i = 0; i < tools_.size(); ++i)
        static_cast<ToolButton*>(tools_[i])->setActive(layer_->tool() == kTools[i].tool);
    magnet_->setValue(layer_->magnet());
    // Swatches read the current colour while painting, so a repaint is all they need.
    for (BqHover* s : swatches_) s->update();
    // A button without a press action is disabled.
    if (layer_->selected()) delete_->setOnPressed([this] { if (layer_) layer_->deleteSelected(); });
    else delete_->setOnPressed(nullptr);
    if (!layer_->drawings().empty()) clear_->setOnPressed([this] { if (layer_) layer_->clearAll(); });
    else clear_->setOnPressed(nullptr);
}

// --- the note dialog --------------------------------------------------------

namespace {

class NotePanel : public QWidget {
public:
    NotePanel() { setFixedWidth(bqIntPx(360)); }
    // The overlay centres its content by the size hint.
    QSize sizeHint() const override {
        // The height follows the layout's content; 120 serves only while the panel has no layout
        // yet.
        return {bqIntPx(360), layout() ? layout()->sizeHint().height() : bqIntPx(120)};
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
};

class NoteTitle : public QWidget {
public:
    explicit NoteTitle(QString text) : text_(std::move(text)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const BqTextStyle s = style(BqTokens::read(this));
        return {static_cast<int>(std::ceil(bqTextWidth(s, text_))), static_cast<int>(std::ceil(s.lineBox()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        bqDrawText(p, QRectF(rect()), style(BqTokens::of(this)), text_);
    }

private:
    // Shared by sizeHint and paintEvent so that the title is measured in the style it is drawn
    // with.
    static BqTextStyle style(const BqTokens& t) { return t.text(13.5, {.height = 1.25, .w = 600}); }
    QString text_;
};

}  // namespace

// Gives the coroutine a signal to await, since the answer itself arrives through plain callbacks.
// Having Q_OBJECT in a source file is what makes the moc include at the end necessary.
class BqNoteWaiter : public QObject {
    Q_OBJECT
signals:
    void done();
};

// Shows the dialog and resumes with its outcome. The result is empty without a context and after a
// cancel or dismissal. "Add" on an empty field gives an empty string, not an empty optional, so
// callers have to tell the two apart.
QCoro::Task<std::optional<QString>> askNoteText(QWidget* context) {
    if (!context) co_return std::nullopt;
    // The answer may come after the awaiting frame is gone (its task
    // dropped): the callbacks touch only shared state and a guarded waiter.
    struct State {
        bool finished = false;
        std::optional<QString> text;
    };
    auto state = std::make_shared<State>();
    auto waiter = std::make_unique<BqNoteWaiter>();
    // The coroutine frame owns the waiter, so this pointer turns null when the frame is destroyed,
    // and a late answer then emits nothing.
    QPointer<BqNoteWaiter> w(waiter.get());
    // The first answer wins. The result is stored before the signal goes out because the waiting
    // coroutine reads it as soon as it resumes.
    auto answer = [state, w](std::optional<QString> text) {
        if (state->finished) return;
        state->finished = true;
        state->text = std::move(text);
        if (w) emit w->done();
    };

    auto* panel = new NotePanel;
    auto* col = new QVBoxLayout(panel);
    const int pad = bqIntPx(14);
    col->setContentsMargins(pad, pad, pad, pad);
    col->setSpacing(0);
    col->addWidget(new NoteTitle(QStringLiteral("Note on the chart")));
    col->addSpacing(bqIntPx(10));
    auto* field = new BqField(QStringLiteral("Text"), BqField::Options{.autofocus = true});
    col->addWidget(field);
    col->addSpacing(bqIntPx(12));
    auto* row = new QHBoxLayout;
    row->setSpacing(bqIntPx(8));
    auto* add = new BqButton(QStringLiteral("Add"), nullptr, {.kind = BqButtonKind::primary});
    auto* cancel = new BqButton(QStringLiteral("Cancel"), nullptr, {.kind = BqButtonKind::secondary});
    row->addWidget(add);
    row->addWidget(cancel);
    row->addStretch(1);
    col->addLayout(row);

    BqOverlayLayer* layer = BqOverlayStack::of(context)->push(panel);
    QPointer<BqOverlayLayer> guard(layer);
    QPointer<BqField> fieldGuard(field);
    auto close = [guard] {
        if (guard) guard->close();
    };
    // The answer must come before the close: closing can set off the dismissed or destroyed
    // handlers below, whose empty answer would otherwise arrive first and discard the text.
    add->setOnPressed([answer, close, fieldGuard] {
        answer(fieldGuard ? fieldGuard->text() : QString());
        close();
    });
    QObject::connect(field, &BqField::submitted, field, [answer, close](const QString& text) {
        answer(text);
        close();
    });
    cancel->setOnPressed([answer, close] {
        answer(std::nullopt);
        close();
    });
    QObject::connect(layer, &BqOverlayLayer::dismissed, [answer] { answer(std::nullopt); });
    // Covers a layer deleted without being dismissed, for example together with its parent.
    // Without it the coroutine would wait forever.
    QObject::connect(layer, &QObject::destroyed, [answer] { answer(std::nullopt); });
    layer->fit();
    field->lineEdit()->setFocus(Qt::OtherFocusReason);
    // An answer given before this point has already emitted its signal, and waiting for it now
    // would never end.
    if (!state->finished) co_await qCoro(waiter.get(), &BqNoteWaiter::done);
    co_return state->text;
}

#include "drawing_toolbar.moc"
