/*
 * Builds the desktop's small widgets and number texts, taking colours and text styles from the
 * token set chosen for a widget. Custom-painted views measure in sizeHint and draw in paintEvent
 * with the same style functions and matching insets, so a change to one side needs the same change
 * on the other. Builders such as deskPage and deskBusyRow assemble these parts into Qt layouts,
 * which take over ownership of the widgets put in them. The mutable state outside the widgets is
 * the notice duration and the kit timing that deskNotice borrows, both plain statics or references
 * meant for the UI thread.
 */
#include <bq_shell/desk_theme.h>

#include <bq_core/number_text.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/label_style.h>
#include <bq_design_system/ui_scale.h>

#include <algorithm>

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace bq::desktop {

// The T is created on first use and lives for the rest of the program, so references returned by
// dark(), light() and of() stay valid.
const T& T::dark() {
    static const T t{&BqTokens::dark()};
    return t;
}
const T& T::light() {
    static const T t{&BqTokens::light()};
    return t;
}
// Just the isDark flag of the context's tokens is used: k() on the result gives the shared dark or
// light set, not the set found for the context.
const T& T::of(const QWidget* context) { return BqTokens::of(context).isDark ? dark() : light(); }

// Sizes are scaled here, so callers pass the nominal size: 12.5 becomes 12.0 as text and 11.5 when
// mono.
BqTextStyle T::text(double size, const TextOptions& o) const {
    const QColor c = o.color.value_or(tokens->ink);
    if (o.mono) return tokens->mono(size * 0.92, {.color = c, .height = 1.35, .w = o.w});
    return tokens->text(size * 0.96, {.color = c, .height = 1.35, .w = o.w});
}

QString fmtInt(std::int64_t value) { return QString::fromStdString(bq_core::groupedInt(value)); }

// With 3 digits, 1234.5 stays fixed as 1234.500, while 12345678 takes the exponent form with 2
// decimals, about 1.23e+7. Both forms then show a similar number of significant figures.
QString fmtNum(std::optional<double> value, int digits) {
    if (!value || !std::isfinite(*value)) return {};
    const double v = *value;
    digits = std::max(0, digits);
    const double a = std::fabs(v);
    // Zero is tested by itself because it fails the lower bound and would otherwise be written
    // with an exponent.
    if (v == 0 || (a >= 0.0001 && a < 10000000)) return QString::fromStdString(bq_core::fixedText(v, digits));
    return QString::fromStdString(bq_core::exponentialText(v, std::max(0, digits - 1)));
}

// 0.1234 with 2 decimals gives 12.34%. An absent value returns before the sign is appended, so no
// lone "%" appears.
QString fmtPct(std::optional<double> fraction, int decimals) {
    if (!fraction || !std::isfinite(*fraction)) return {};
    return QString::fromStdString(bq_core::fixedText(*fraction * 100, decimals)) + QStringLiteral("%");
}

// The match is exact and case-sensitive. An empty or unknown word, including "acc", falls through
// to neutral.
BqTone noteTone(const QString& word) {
    if (word == QLatin1String("ok")) return BqTone::ok;
    if (word == QLatin1String("warn")) return BqTone::warn;
    if (word == QLatin1String("bad")) return BqTone::bad;
    return BqTone::neutral;
}

BqTone badgeTone(const QString& word) {
    if (word == QLatin1String("acc")) return BqTone::accent;
    return noteTone(word);
}

Note::Note(const QString& text, const QString& tone, QWidget* parent)
    : BqNote(text, noteTone(tone), nullptr, parent), text_(text) {}

// The dot depends on the word being present, not on it being known: an unknown word gives a
// neutral badge that still has a dot.
Badge2::Badge2(const QString& text, const QString& tone, QWidget* parent)
    : BqBadge(text, badgeTone(tone), !tone.isEmpty(), parent), text_(text), tone_(badgeTone(tone)),
      dot_(!tone.isEmpty()) {}

// ---- Stat

namespace {
// Shared by sizeHint() and paintEvent(), so the measured label and the drawn label cannot differ
// in style.
BqTextStyle statLabelStyle(const BqTokens& k) {
    return k.text(9.5, {.color = k.muted, .height = 1.0, .spacing = 0.7, .w = 600});
}
BqTextStyle statValueStyle(const BqTokens& k) { return k.mono(13.5, {.color = k.ink, .height = 1.1, .w = 500}); }
}  // namespace

Stat::Stat(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent), label_(label), value_(value) {
    // The hint is the smallest width, and a layout may stretch the box sideways; the height stays
    // at the hint.
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

// The 22 added to the width is the 10 left and 12 right inset of paintEvent(), and the height adds
// up the same 6, 5 and 6 gaps. Before scaling, a text 60 wide needs 82 and is raised to 96, while
// one 100 wide gets 122. The label is measured in capitals because it is drawn that way.
QSize Stat::sizeHint() const {
    const BqTokens& k = BqTokens::read(this);
    const double w = std::max(bqTextWidth(statLabelStyle(k), label_.toUpper()), bqTextWidth(statValueStyle(k), value_));
    const double h = bqPx(6) + statLabelStyle(k).lineBox() + bqPx(5) + statValueStyle(k).lineBox() + bqPx(6);
    return {std::max(bqIntPx(96), static_cast<int>(std::ceil(w + bqPx(22)))), static_cast<int>(std::ceil(h))};
}

void Stat::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const BqTokens& k = BqTokens::of(this);
    // The half-pixel inset centres the 1-pixel pen on whole pixels and keeps the border from being
    // clipped at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(k.line, 1));
    p.setBrush(k.input);
    p.drawRoundedRect(box, bqPx(3), bqPx(3));
    const BqTextStyle ls = statLabelStyle(k), vs = statValueStyle(k);
    const double x = bqPx(10), right = width() - bqPx(12);
    double y = bqPx(6);
    bqDrawText(p, QRectF(x, y, right - x, ls.lineBox()), ls, label_.toUpper());
    y += ls.lineBox() + bqPx(5);
    bqDrawText(p, QRectF(x, y, right - x, vs.lineBox()), vs, value_);
}

// ---- TextLine

TextLine::TextLine(const QString& text, Style style, bool wrap, QWidget* parent)
    : QWidget(parent), text_(text), style_(std::move(style)), wrap_(wrap) {
    // The policy flag agrees with hasHeightForWidth(), so a wrapping text is given its height from
    // the width it receives.
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(wrap);
    setSizePolicy(sp);
}

// The hints depend on the text, so the layout must be told; update() is needed as well because an
// unchanged size would cause no repaint.
void TextLine::setText(const QString& text) {
    text_ = text;
    updateGeometry();
    update();
}

// The style function is called afresh on each measure and paint, which lets the text follow a
// change of tokens; it must therefore not be empty.
int TextLine::heightForWidth(int width) const {
    const BqTextStyle s = style_(T::of(this));
    if (!wrap_) return static_cast<int>(std::ceil(s.lineBox()));
    const QFontMetricsF fm(s.font());
    const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1, width), 1e6), Qt::TextWordWrap, text_);
    // The font's wrapped height is turned into a line count, then into line boxes of the style. A
    // height of 44 at a line spacing of 15 gives 2.93, rounded to 3 lines; with a line box of 16.2
    // the result is 49. Empty text still counts as one line.
    const int lines = std::max(1, static_cast<int>(std::lround(r.height() / fm.lineSpacing())));
    return static_cast<int>(std::ceil(lines * s.lineBox()));
}

// This does not turn wrapping off. The alignment is read when painting a text built with wrap
// false, while the slack enters sizeHint() in both modes.
void TextLine::setOneLine(Qt::Alignment alignment, int widthSlack) {
    oneLine_ = alignment;
    slack_ = widthSlack;
    updateGeometry();
    update();
}

// A wrapping text asks for its natural width up to 640 before scaling, then for the height at that
// width. A text 300 wide asks for 300, and one 1500 wide asks for 640 and several lines.
QSize TextLine::sizeHint() const {
    const BqTextStyle s = style_(T::of(this));
    const int w = static_cast<int>(std::ceil(bqTextWidth(s, text_))) + slack_;
    if (!wrap_) return {w, static_cast<int>(std::ceil(s.lineBox()))};
    const int cw = std::min(w, bqIntPx(640));
    return {cw, heightForWidth(cw)};
}

// A one-line text may shrink to no width, so a long one never forces its row wider.
QSize TextLine::minimumSizeHint() const {
    if (!wrap_) return {0, static_cast<int>(std::ceil(style_(T::of(this)).lineBox()))};
    return {bqIntPx(40), heightForWidth(bqIntPx(40))};
}

void TextLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTextStyle s = style_(T::of(this));
    if (!wrap_) {
        bqDrawText(p, QRectF(rect()), s, text_, oneLine_);
        return;
    }
    p.setFont(s.font());
    p.setPen(s.color);
    const QFontMetricsF fm(s.font());
    // Each wrapped line sits in its own line box, as the height promises.
    const double lead = (s.lineBox() - fm.height()) / 2;
    p.drawText(QRectF(0, lead, width(), height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
}

QLabel* selectableText(const QString& text, const BqTextStyle& style, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    bqSetLabelStyle(l, style);
    // Without this, QLabel guesses the format, and text that looks like markup would be rendered
    // as rich text instead of shown as written.
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setWordWrap(true);
    return l;
}

// ---- CardBox

namespace {
// The title is painted rather than laid out: the stretch holds the left side free and pushes the
// trailing widget to the right. The layout gives that widget this bar as parent, and its pointer
// must stay valid because every paint reads its position.
class TitleBar : public QWidget {
public:
    TitleBar(const QString& title, QWidget* trailing, QWidget* parent) : QWidget(parent), title_(title) {
        setFixedHeight(bqIntPx(28));
        auto* row = new QHBoxLayout(this);
        // The bottom margin of 1 keeps the trailing widget off the divider painted in the last
        // pixel row.
        row->setContentsMargins(bqIntPx(10), 0, bqIntPx(6), 1);
        row->setSpacing(bqIntPx(6));
        row->addStretch(1);
        if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
        trailing_ = trailing;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const BqTokens& k = BqTokens::of(this);
        // The bar's top corners follow the card's rounded border.
        const double r = bqPx(3);
        QPainterPath path;
        const QRectF b = QRectF(rect()).adjusted(1, 1, -1, 0);
        path.moveTo(b.left(), b.bottom());
        path.lineTo(b.left(), b.top() + r);
        path.quadTo(b.left(), b.top(), b.left() + r, b.top());
        path.lineTo(b.right() - r, b.top());
        path.quadTo(b.right(), b.top(), b.right(), b.top() + r);
        path.lineTo(b.right(), b.bottom());
        path.closeSubpath();
        p.fillPath(path, k.hover);
        // Antialiasing is off for the divider so that it fills exactly one pixel row.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRect(0, height() - 1, width(), 1), k.line);
        const BqTextStyle s = k.text(10.5, {.color = k.ink2, .height = 1.2, .spacing = 0.7, .w = 600});
        // The title stops 6 before the trailing widget. In a very narrow bar the difference turns
        // negative, so the width is held at 0.
        const double right = trailing_ ? trailing_->geometry().left() - bqPx(6) : width() - bqPx(6);
        bqDrawText(p, QRectF(bqPx(10), 0, std::max(0.0, right - bqPx(10)), height() - 1), s, title_.toUpper());
    }

private:
    QString title_;
    QWidget* trailing_ = nullptr;
};
}  // namespace

// The options parameter is moved from in the initializer list, so the body must read options_. The
// 1-pixel margins keep the contents off the border that paintEvent() draws.
CardBox::CardBox(QWidget* child, Options options, QWidget* parent)
    : QWidget(parent), child_(child), options_(std::move(options)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(1, 1, 1, 1);
    col->setSpacing(0);
    if (!options_.title.isEmpty()) col->addWidget(new TitleBar(options_.title, options_.trailing, this));
    if (!options_.note.isEmpty()) {
        auto* note = new TextLine(options_.note, [](const T& t) { return t.k().text(11.5, {.color = t.k().muted}); });
        auto* wrap = new QVBoxLayout;
        wrap->setContentsMargins(bqIntPx(10), bqIntPx(8), bqIntPx(10), 0);
        wrap->addWidget(note);
        col->addLayout(wrap);
    }
    auto* body = new QVBoxLayout;
    body->setContentsMargins(bqIntPx(10), bqIntPx(10), bqIntPx(10), bqIntPx(10));
    if (child_) body->addWidget(child_);
    // A child whose vertical policy can expand receives the spare height. With any other child, or
    // none, the final stretch absorbs it and the contents stay at the top.
    const bool flexible = child_ && child_->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag;
    col->addLayout(body, flexible ? 1 : 0);
    if (!flexible) col->addStretch(0);
}

void CardBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const BqTokens& k = BqTokens::of(this);
    p.setPen(QPen(k.line, 1));
    p.setBrush(k.surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
}

Btn::Btn(const QString& label, std::function<void()> onPressed, Options options, QWidget* parent)
    : BqButton(label, std::move(onPressed),
               BqButton::Options{.icon = options.icon,
                                 .kind = options.primary  ? BqButtonKind::primary
                                         : options.danger ? BqButtonKind::danger
                                                          : BqButtonKind::secondary},
               parent) {}

// Returned by reference so that callers can assign to it; deskNotice() reads it on each call, so a
// change affects later notices.
int& deskNoticeMs() {
    static int ms = 4000;
    return ms;
}

void deskNotice(QWidget* context, const QString& message, BqTone tone) {
    if (!context) return;
    // The kit's toast reads its timing when it starts its timer.
    BqKitTimings& timings = bqKitTimings();
    // The timing is shared by the whole kit, so it is replaced just around the bqToast() call and
    // then put back; otherwise other toasts would inherit the desktop's duration.
    const int kept = timings.toastMs;
    timings.toastMs = deskNoticeMs();
    bqToast(context, message, tone);
    timings.toastMs = kept;
    // The notice carries its text for assistive technology (and tests).
    const auto shown = bqToasts(context->window());
    if (!shown.empty()) shown.back()->setAccessibleName(message);
}

// The row is returned without a parent, so the caller must place it in a layout or delete it. The
// line belongs to the row, and its pointer is invalid once the row is gone. cancelName has no
// effect without onCancel.
DeskBusyRow deskBusyRow(const QString& rowName, const QString& text, std::function<void()> onCancel,
                        const QString& cancelName) {
    auto* row = new QWidget;
    row->setObjectName(rowName);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(bqIntPx(8));
    h->addWidget(new BqSpinner(14));
    auto* line = new TextLine(text, [](const T& t) { return t.text(12.5, {.color = t.ink2()}); }, false);
    // Mouse events over the text go to the row behind it.
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->setOneLine(Qt::AlignLeft | Qt::AlignVCenter);  // level with the Cancel button
    // The stretch gives the text the spare width and keeps the button at the right edge.
    h->addWidget(line, 1);
    if (onCancel) {
        auto* cancel = new Btn(QStringLiteral("Cancel"), std::move(onCancel));
        cancel->setObjectName(cancelName);
        h->addWidget(cancel);
    }
    return {row, line};
}

QWidget* deskPage(const std::vector<QWidget*>& items, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("deskPage"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so wrapping texts reflow; this matters
    // because the horizontal scroll bar is off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("deskPageContent"));
    // The page paints the background of its scheme itself.
    content->setAutoFillBackground(true);
    QPalette pal = content->palette();
    // The colour is copied when the page is built, and is read through the parent because the
    // content has none yet. A later change of scheme needs a rebuilt page.
    pal.setColor(QPalette::Window, BqTokens::read(parent).bg);
    content->setPalette(pal);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(bqIntPx(16), bqIntPx(14), bqIntPx(16), bqIntPx(32));
    col->setSpacing(bqIntPx(14));
    for (QWidget* w : items) col->addWidget(w);
    col->addStretch(1);
    // QScrollArea expects the content to have its layout before it is set here; the scroll area
    // then owns it.
    scroll->setWidget(content);
    return scroll;
}

// The layout itself survives and can be filled again. Widgets are hidden at once because
// deleteLater() waits for the event loop, and that delay lets a widget's own callback trigger the
// rebuild.
void clearDeskLayout(QLayout* layout) {
    if (!layout) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // A nested layout is its own item, so it must be emptied before the delete below destroys
        // it.
        if (QLayout* l = item->layout()) clearDeskLayout(l);
        delete item;
    }
}

// Hidden widgets are counted too, so each call starts from the full row and can bring widgets
// back. With spacing 8 and no margins, widths 200, 100 and 80 need 396; a host of 320 is 76 short,
// and hiding the 80 frees 88, so later optional widgets stay. The optional widgets must be in the
// row, or the subtraction is wrong. Spacers and nested layouts add no width of their own.
void fitDeskRow(QWidget* host, QBoxLayout* row, const std::vector<QWidget*>& optional) {
    if (!host || !row) return;
    const QMargins m = row->contentsMargins();
    int need = m.left() + m.right();
    int widgets = 0;
    for (int i = 0; i < row->count(); ++i)
        if (QWidget* w = row->itemAt(i)->widget()) {
            need += w->sizeHint().width();
            ++widgets;
        }
    need += row->spacing() * std::max(0, widgets - 1);
    int over = need - host->width();
    for (QWidget* w : optional) {
        if (!w) continue;
        const bool drop = over > 0;
        w->setVisible(!drop);
        if (drop) over -= w->sizeHint().width() + row->spacing();
    }
}

// The selection is captured by value, so a row needs a new painter when it changes. Selection
// takes precedence over hover.
BqHover::Builder deskListRowPainter(bool selected) {
    return [selected](QPainter& p, const BqHover& self, bool hovered, bool) {
        if (!selected && !hovered) return;
        const BqTokens& k = BqTokens::of(&self);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(selected ? k.accentSoft() : k.hover);
        p.drawRoundedRect(QRectF(self.rect()), bqPx(3), bqPx(3));
    };
}

// ---- FilterChip

FilterChip::FilterChip(const QString& label, bool selected, std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent), label_(label), selected_(selected), onChanged_(std::move(onChanged)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The state flips first, so the callback sees the new value from selected(). The callback comes
// last because it may delete the chip, after which no member may be touched.
void FilterChip::toggle() {
    selected_ = !selected_;
    update();
    if (onChanged_) onChanged_(selected_);
}

QSize FilterChip::sizeHint() const {
    const T& t = T::of(this);
    // The 14 between 40 and 26 is the room the check mark takes in paintEvent(). In both states
    // the label's box there is 5 wider than the text, before scaling.
    const double w = bqTextWidth(t.text(12.5), label_) + bqPx(selected_ ? 40 : 26);
    return {static_cast<int>(std::ceil(w)), bqIntPx(28)};
}

void FilterChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const T& t = T::of(this);
    const BqTokens& k = t.k();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(selected_ ? k.accent : k.border, 1));
    p.setBrush(selected_ ? k.accentSoft() : hovered_ ? k.hover : QColor(Qt::transparent));
    p.drawRoundedRect(box, bqPx(14), bqPx(14));
    double x = bqPx(13);
    if (selected_) {
        QPen pen(k.accent, bqPx(1.6), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        const double cy = height() / 2.0;
        // The mark spans 10 of the 14 reserved, which leaves 4 before the label.
        p.drawPolyline(QVector<QPointF>{{x, cy}, {x + bqPx(3.5), cy + bqPx(3.5)}, {x + bqPx(10), cy - bqPx(4)}});
        x += bqPx(14);
    }
    if (hasFocus()) {
        p.setPen(QPen(k.accent, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), bqPx(13), bqPx(13));
    }
    bqDrawText(p, QRectF(x, 0, width() - x - bqPx(8), height()),
               t.text(12.5, {.color = selected_ ? k.ink : k.ink2}), label_, Qt::AlignLeft | Qt::AlignVCenter);
}

void FilterChip::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the chip does nothing, so a press can be abandoned by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // The callback may destroy this chip, for example by rebuilding its screen; the guarded
        // pointer then turns null and updateGeometry() is skipped. The call is needed because the
        // check mark changes the width.
        QPointer<FilterChip> self(this);
        toggle();
        if (self) updateGeometry();
    }
}

// The handled keys return without reaching the base class, while others go to QWidget, which
// leaves them for the parent.
void FilterChip::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QPointer<FilterChip> self(this);
        toggle();
        if (self) updateGeometry();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FilterChip::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}
void FilterChip::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

}  // namespace bq::desktop
