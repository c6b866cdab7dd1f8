/*
 * Paints the kit's controls by hand and joins them to their callers through callbacks. A tap
 * arrives through a BqHover, either the control's base class or a child of it. The check, the
 * choice row and the select report the wanted value without storing it, and they change on screen
 * once the caller passes it back through setValue. Painted text goes through bqDrawText, which
 * elides it and tells the open BqTextProbe. The field and the text area wrap Qt's own editors
 * instead, and those hold the text.
 */
#include <bq_design_system/controls.h>
#include <bq_design_system/colour.h>

#include <bq_design_system/transition.h>
#include <bq_design_system/ui_scale.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace {



// A painted caption line: label (and an optional note after it).
class Caption : public QWidget {
public:
    Caption(QString label, QString note, double size, QWidget* parent)
        : QWidget(parent), label_(std::move(label)), note_(std::move(note)), size_(size) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const BqTokens& t = BqTokens::read(this);
        const BqTextStyle s = t.text(size_, {.w = 500});
        double w = bqTextWidth(s, label_);
        if (!note_.isEmpty()) w += bqPx(6) + bqTextWidth(t.text(size_), note_);
        return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(s.lineBox()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTokens& t = BqTokens::of(this);
        const BqTextStyle s = t.text(size_, {.color = t.ink2, .w = 500});
        // The label is served first, up to the full width, and the note gets what is left and
        // elides there. The extra pixel in the label's rectangle keeps rounding from eliding a
        // label that fits.
        const double lw = std::min<double>(bqTextWidth(s, label_), width());
        bqDrawText(p, QRectF(0, 0, lw + 1, height()), s, label_);
        if (!note_.isEmpty()) {
            const double x = lw + bqPx(6);
            bqDrawText(p, QRectF(x, 0, width() - x, height()), t.text(size_, {.color = t.muted}), note_);
        }
    }

private:
    QString label_, note_;
    double size_;
};

}  // namespace

void bqDrawText(QPainter& painter, const QRectF& rect, const BqTextStyle& style, const QString& text,
                Qt::Alignment align) {
    // Text wider than the rectangle ends in an ellipsis, so callers that pass a measured width add
    // a pixel of room. Font and pen stay changed on the painter afterwards.
    const QFont font = style.font();
    painter.setFont(font);
    painter.setPen(style.color);
    const QFontMetricsF fm(font);
    const QString shown = fm.elidedText(text, Qt::ElideRight, rect.width());
    painter.drawText(rect, static_cast<int>(align) | Qt::TextSingleLine, shown);
    BqTextProbe::report(painter, fm, rect, align, text, shown);
}

namespace {
BqTextProbe* openProbe = nullptr;
}

BqTextProbe::BqTextProbe() { openProbe = this; }
BqTextProbe::~BqTextProbe() {
    // A newer probe may have taken over, and it must keep receiving when an older one goes.
    // Closing the newer one does not bring the older one back.
    if (openProbe == this) openProbe = nullptr;
}
BqTextProbe* BqTextProbe::open() { return openProbe; }

void BqTextProbe::report(const QPainter& painter, const QFontMetricsF& fm, const QRectF& rect, Qt::Alignment align,
                         const QString& text, const QString& shown, bool ownBox) {
    BqTextProbe* probe = openProbe;
    if (!probe) return;
    // Kept in the widget's coordinates (the painter may be moved or scaled).
    const QTransform& m = painter.worldTransform();
    const QRectF covered = fm.boundingRect(rect, static_cast<int>(align) | Qt::TextSingleLine, shown);
    const QPaintDevice* device = painter.device();
    // A painter may also work on an image or a pixmap; the type test comes before the cast, and
    // the widget is then null.
    const QWidget* widget = device && device->devType() == QInternal::Widget ? static_cast<const QWidget*>(device) : nullptr;
    // The advance is that of the full text, before eliding, so one larger than the box's width
    // means text was cut. It takes the horizontal scale alone, which suits painters that are moved
    // or scaled but not rotated.
    probe->texts.push_back({.widget = widget,
                            .text = text,
                            .shown = shown,
                            .box = m.mapRect(rect),
                            .covered = m.mapRect(covered.intersected(rect)),
                            .advance = fm.horizontalAdvance(text) * m.m11(),
                            .ownBox = ownBox});
}

double bqTextWidth(const BqTextStyle& style, const QString& text) {
    return QFontMetricsF(style.font()).horizontalAdvance(text);
}

// --- Spinner ------------------------------------------------------------

void bqPaintSpokes(QPainter& painter, const QRectF& box, const QColor& color, int phase) {
    // Draws on a 24-unit square scaled by the box's width, so the box is expected to be square.
    // The spokes lie round the centre at 12, 12, from radius 4 to 10.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(box.topLeft());
    const double s = box.width() / 24.0;
    painter.scale(s, s);
    painter.translate(12, 12);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        // C++ keeps the sign of a negative remainder, hence the added 8. In phase 3, spoke 2 gives
        // k = 8 and full alpha, and spoke 3 gives k = 1 and 0.25 + 0.75 / 8 = 0.34; each step of
        // the phase moves the bright spoke 45 degrees clockwise.
        const int k = (((i - phase) % 8) + 8) % 8 + 1;
        painter.save();
        painter.rotate(i * 45.0);
        painter.setBrush(bqWithAlpha(color, 0.25 + 0.75 * k / 8.0));
        painter.drawRoundedRect(QRectF(-1, -10, 2, 6), 1, 1);
        painter.restore();
    }
    painter.restore();
}

BqSpinner::BqSpinner(double size, QWidget* parent) : QWidget(parent), size_(size), timer_(new QTimer(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Eight phases of 100 ms make one turn in 0.8 s.
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 8;
        update();
    });
}

void BqSpinner::setColor(std::optional<QColor> color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void BqSpinner::setSpinnerSize(double size) {
    size_ = size;
    updateGeometry();
    update();
}

QSize BqSpinner::sizeHint() const { return {bqIntPx(size_), bqIntPx(size_)}; }

void BqSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double e = bqPx(size_);
    bqPaintSpokes(p, QRectF((width() - e) / 2, (height() - e) / 2, e, e), color_.value_or(BqTokens::of(this).muted),
                  phase_);
}

// The timer runs while the spinner is shown, so a hidden one causes no wake-ups; the phase is kept
// and the turn goes on from there.
void BqSpinner::showEvent(QShowEvent*) { timer_->start(); }
void BqSpinner::hideEvent(QHideEvent*) { timer_->stop(); }

// --- Button -------------------------------------------------------------

BqButton::BqButton(const QString& label, std::function<void()> onPressed, Options options, QWidget* parent)
    : BqHover(BqHover::Options{.focusable = true}, parent),
      label_(label),
      onPressed_(std::move(onPressed)),
      options_(options),
      spin_(new QTimer(this)),
      fill_(new BqTransition(this, BqTransition::kButtonMs)),
      border_(new BqTransition(this, BqTransition::kButtonMs)),
      offset_(new BqTransition(this, BqTransition::kButtonMs)) {
    spin_->setInterval(100);
    connect(spin_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 8;
        update();
    });
    refresh();
}

// The setters store their change and come here, so the tap handler, size policy, spin timer and
// size hint stay in step with the options.
void BqButton::refresh() {
    // An empty handler replaces the callback while isActive() is false; onPressed_ itself is kept,
    // so a later refresh can put it back.
    setOnTap(isActive() ? onPressed_ : std::function<void()>());
    setFocusable(true);
    setSizePolicy(options_.expand ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (options_.busy)
        spin_->start();
    else
        spin_->stop();
    updateGeometry();
    update();
}

void BqButton::setLabel(const QString& label) {
    label_ = label;
    refresh();
}
void BqButton::setOnPressed(std::function<void()> onPressed) {
    onPressed_ = std::move(onPressed);
    refresh();
}
void BqButton::setIcon(const BqIconData* icon) {
    options_.icon = icon;
    refresh();
}
void BqButton::setKind(BqButtonKind kind) {
    options_.kind = kind;
    refresh();
}
void BqButton::setBusy(bool busy) {
    options_.busy = busy;
    refresh();
}
void BqButton::setSmall(bool small) {
    options_.small = small;
    refresh();
}
void BqButton::setExpand(bool expand) {
    options_.expand = expand;
    refresh();
}

QSize BqButton::sizeHint() const {
    const BqTokens& t = BqTokens::read(this);
    const BqTextStyle s = t.text(options_.small ? 11.5 : 12.5, {.height = 1.0, .w = 500});
    double w = bqTextWidth(s, label_);
    // Spinner and icon share one slot of 13 plus a gap of 6, so a button with an icon keeps its
    // width when it turns busy. paintContent repeats these numbers and must agree: unscaled, a
    // normal button with a 40 wide label needs 40 + 20 = 60, or 79 with an icon.
    if (options_.busy || options_.icon) w += bqPx(13 + 6);
    w += 2 * bqPx(options_.small ? 7 : 10);
    return {static_cast<int>(std::ceil(w)), bqIntPx(options_.small ? 22 : 26)};
}

void BqButton::paintContent(QPainter& p, const QRect& rect, bool hovered, bool pressed) {
    const BqTokens& t = BqTokens::of(this);
    QColor fill, border, content;
    switch (options_.kind) {
    case BqButtonKind::primary:
        fill = border = hovered ? t.primaryHover : t.primary;
        content = QColor(0xFF, 0xFF, 0xFF);
        break;
    case BqButtonKind::secondary:
        fill = hovered ? t.hover : t.surface;
        border = hovered ? t.faint : t.border;
        content = t.ink;
        break;
    case BqButtonKind::ghost:
        fill = hovered ? t.hover : QColor(0, 0, 0, 0);
        border = hovered ? t.line : QColor(0, 0, 0, 0);
        content = t.ink2;
        break;
    case BqButtonKind::danger:
        fill = hovered ? t.badSoft() : t.surface;
        border = bqWithAlpha(t.bad, 0.45);
        content = t.bad;
        break;
    }
    // The colour picked above is the target; what follow() returns is painted, so fill and border
    // change through their transitions while the text colour switches at once.
    fill = fill_->follow(fill);
    border = border_->follow(border);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Set before anything is drawn, so box, icon and label fade together. A busy button keeps full
    // strength even when inactive.
    if (!isActive() && !options_.busy) p.setOpacity(0.45);
    const double h = bqPx(options_.small ? 22 : 26);
    QRectF box(rect.x(), rect.y() + (rect.height() - h) / 2, rect.width(), h);
    // Moves the whole box; the label and icon are placed from it and sink with it.
    box.translate(0, offset_->follow(pressed ? 0.5 : 0.0));
    // Half a pixel in, a 1-pixel pen covers whole pixels instead of blurring over two, and it
    // stays inside the box.
    const QRectF edge = box.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(edge, bqPx(3), bqPx(3));

    const BqTextStyle s = t.text(options_.small ? 11.5 : 12.5, {.color = content, .height = 1.0, .w = 500});
    const double lead = (options_.busy || options_.icon) ? bqPx(13 + 6) : 0;
    const double pad = bqPx(options_.small ? 7 : 10);
    // The label gives way before the padding and the icon do. Icon and label are then centred as
    // one group: in a box of 100, a 40 wide label with an icon puts the icon at (100 − 40 − 19) /
    // 2 = 20.5 and the label at 39.5.
    const double tw = std::min(bqTextWidth(s, label_), box.width() - 2 * pad - lead);
    double x = box.x() + (box.width() - tw - lead) / 2;
    const double e = bqPx(13);
    const QRectF iconBox(x, box.center().y() - e / 2, e, e);
    if (options_.busy)
        bqPaintSpokes(p, iconBox, content, phase_);
    else if (options_.icon)
        bqPaintIcon(p, *options_.icon, iconBox, content);
    x += lead;
    bqDrawText(p, QRectF(x, box.y(), tw + 1, box.height()), s, label_);
}

// --- Icon button --------------------------------------------------------

BqIconButton::BqIconButton(const BqIconData& icon, const QString& tooltip, std::function<void()> onPressed,
                           double size, QWidget* parent)
    : BqHover(BqHover::Options{.onTap = std::move(onPressed), .tooltip = tooltip, .focusable = true}, parent),
      icon_(&icon),
      size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BqIconButton::setIcon(const BqIconData& icon) {
    // Keeps the address, so the icon data must outlive the button; a temporary would dangle.
    icon_ = &icon;
    update();
}

void BqIconButton::setOnPressed(std::function<void()> onPressed) {
    setOnTap(std::move(onPressed));
    update();
}

QSize BqIconButton::sizeHint() const { return {bqIntPx(size_), bqIntPx(size_)}; }

void BqIconButton::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double e = bqPx(size_);
    const QRectF box(rect.x() + (rect.width() - e) / 2, rect.y() + (rect.height() - e) / 2, e, e);
    if (hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.hover);
        p.drawRoundedRect(box, bqPx(3), bqPx(3));
    }
    const double ie = bqPx(15);
    bqPaintIcon(p, *icon_, QRectF(box.center().x() - ie / 2, box.center().y() - ie / 2, ie, ie),
                hovered ? t.ink : t.muted);
}

// --- Check --------------------------------------------------------------

BqCheck::BqCheck(bool value, std::function<void(bool)> onChanged, const QString& label, QWidget* parent)
    : BqHover(BqHover::Options{.focusable = true}, parent), value_(value), onChanged_(std::move(onChanged)),
      label_(label), fill_(new BqTransition(this, BqTransition::kButtonMs)),
      border_(new BqTransition(this, BqTransition::kButtonMs)) {
    setOnTap([this] {
        // Asks for the opposite value without taking it; the tick moves when the caller answers
        // with setValue, so a refused change leaves the check as it was.
        if (onChanged_) onChanged_(!value_);
    });
}

// Does not call onChanged_, so calling it from that callback cannot loop.
void BqCheck::setValue(bool value) {
    value_ = value;
    update();
}

void BqCheck::setLabel(const QString& label) {
    label_ = label;
    updateGeometry();
    update();
}

QSize BqCheck::sizeHint() const {
    const BqTextStyle s = BqTokens::read(this).text(12.5);
    return {static_cast<int>(std::ceil(bqPx(15 + 8) + bqTextWidth(s, label_))),
            static_cast<int>(std::ceil(std::max(bqPx(15), s.lineBox())))};
}

void BqCheck::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double e = bqPx(15);
    const QRectF box(rect.x(), rect.y() + (rect.height() - e) / 2, e, e);
    p.setPen(QPen(border_->follow(value_ ? t.primary : (hovered ? t.faint : t.border)), 1));
    p.setBrush(fill_->follow(value_ ? t.primary : t.input));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
    if (value_) {
        const double ie = bqPx(11);
        bqPaintIcon(p, BqIcons::check, QRectF(box.center().x() - ie / 2, box.center().y() - ie / 2, ie, ie),
                    QColor(0xFF, 0xFF, 0xFF), 2.4);
    }
    const double x = box.right() + bqPx(8);
    // QRect::right() is the last pixel inside, one less than x + width, hence the + 1 that gives
    // the label the full remaining width.
    bqDrawText(p, QRectF(x, rect.y(), rect.right() + 1 - x, rect.height()), t.text(12.5, {.color = t.ink2}), label_);
}

// --- Segmented and tabs -------------------------------------------------

BqChoiceRow::BqChoiceRow(Look look, std::vector<BqChoice> choices, QVariant value,
                         std::function<void(QVariant)> onChanged, QWidget* parent)
    : QWidget(parent), look_(look), choices_(std::move(choices)), value_(std::move(value)),
      onChanged_(std::move(onChanged)) {
    setSizePolicy(look_ == Look::tabs ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    rebuild();
}

void BqChoiceRow::setChoices(std::vector<BqChoice> choices) {
    choices_ = std::move(choices);
    rebuild();
}

// Selection is a comparison made at paint time, so it is enough to store the value and repaint the
// entries, which are widgets of their own. onChanged_ is not called.
void BqChoiceRow::setValue(const QVariant& value) {
    value_ = value;
    for (auto* e : entries_) e->update();
    update();
    showSelected();
}

void BqChoiceRow::showSelected() {
    for (size_t i = 0; i < choices_.size(); ++i)
        if (choices_[i].value == value_) ensureVisible(static_cast<int>(i));
}

void BqChoiceRow::showEvent(QShowEvent* event) {
    // Laid out at its real width by now: the selected tab is in view.
    showSelected();
    QWidget::showEvent(event);
}

void BqChoiceRow::rebuild() {
    // entries_, looks_ and choices_ share one index, which paintEntry and the tap handler use, so
    // the entries are all made anew instead of being patched.
    for (auto* e : entries_) delete e;
    entries_.clear();
    looks_.clear();
    for (size_t i = 0; i < choices_.size(); ++i) {
        const int index = static_cast<int>(i);
        auto* e = new BqHover(
            [this, index](QPainter& p, const BqHover& self, bool hovered, bool) { paintEntry(p, self, index, hovered); },
            BqHover::Options{.onTap =
                                 [this, index] {
                                     if (onChanged_) onChanged_(choices_[static_cast<size_t>(index)].value);
                                 },
                             .focusable = true},
            this);
        e->installEventFilter(this);
        // Children added to a parent that is already visible stay hidden until shown.
        e->show();
        entries_.push_back(e);
        looks_.push_back({new BqTransition(e, BqTransition::kChoiceMs), new BqTransition(e, BqTransition::kChoiceMs)});
    }
    // place() comes first because it fills the widths that showSelected() needs to find a tab's
    // edges.
    place();
    showSelected();
    updateGeometry();
    update();
}

namespace {
struct RowMetrics {
    double pad, height, inset;
};
// Design units, scaled by the callers. A segmented row of 24 with an inset of 2 leaves entries 20
// high inside the track.
RowMetrics metrics(BqChoiceRow::Look look) {
    if (look == BqChoiceRow::Look::tabs) return {11, 30, 0};
    return {8, 24, 2};
}
BqTextStyle entryStyle(const BqTokens& t, BqChoiceRow::Look look, bool selected) {
    if (look == BqChoiceRow::Look::tabs) return t.text(12.5, {.height = 1.0, .w = selected ? 500 : 400});
    return t.text(11.5, {.height = 1.0, .w = 500});
}
}  // namespace

void BqChoiceRow::place() {
    const BqTokens& t = BqTokens::read(this);
    const RowMetrics m = metrics(look_);
    const double inset = bqPx(m.inset);
    const int h = static_cast<int>(std::lround(bqPx(m.height) - 2 * inset));
    widths_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Width from the wider (selected) weight so the row does not shift.
        const double w = bqTextWidth(entryStyle(t, look_, true), choices_[i].label) + 2 * bqPx(m.pad);
        widths_.push_back(static_cast<int>(std::ceil(w)));
    }
    // Needs the new widths, since the limit comes from contentWidth(). When the row grows, the
    // clamp pulls the tabs back so that no empty stretch stays at the end.
    scroll_ = std::clamp(scroll_, 0, maxScrollOffset());
    double x = inset - scroll_;
    for (size_t i = 0; i < entries_.size(); ++i) {
        entries_[i]->setGeometry(static_cast<int>(std::lround(x)), static_cast<int>(inset), widths_[i], h);
        x += widths_[i];
    }
}

int BqChoiceRow::contentWidth() const {
    int w = 0;
    for (int e : widths_) w += e;
    return w + 2 * static_cast<int>(std::lround(bqPx(metrics(look_).inset)));
}

QSize BqChoiceRow::sizeHint() const { return {contentWidth(), bqIntPx(metrics(look_).height)}; }

void BqChoiceRow::resizeEvent(QResizeEvent*) { place(); }

int BqChoiceRow::maxScrollOffset() const {
    // Only the tab strip scrolls; a segmented track is as wide as its content.
    if (look_ != Look::tabs) return 0;
    return std::max(0, contentWidth() - width());
}

void BqChoiceRow::setScrollOffset(int offset) {
    const int to = std::clamp(offset, 0, maxScrollOffset());
    if (to == scroll_) return;
    scroll_ = to;
    place();
}

void BqChoiceRow::ensureVisible(int index) {
    if (index < 0 || static_cast<size_t>(index) >= widths_.size()) return;
    // Edges are measured in the unscrolled row and leave out the inset, which is 0 for the tabs,
    // the one look that scrolls. With tabs of 60, 80 and 70 in a row of 150, the third spans 140
    // to 210, so the offset becomes 210 − 150 = 60.
    int left = 0;
    for (int i = 0; i < index; ++i) left += widths_[static_cast<size_t>(i)];
    const int right = left + widths_[static_cast<size_t>(index)];
    if (left < scroll_)
        setScrollOffset(left);
    else if (right > scroll_ + width())
        setScrollOffset(right - width());
}

void BqChoiceRow::wheelEvent(QWheelEvent* event) {
    // Sideways movement from a trackpad or a tilting wheel; a plain wheel
    // turns the row too. Nothing to scroll: the page around takes the wheel.
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // The larger axis counts. Pixel deltas are taken as they come; otherwise an angle of 120, one
    // notch of a common wheel, moves 48 design units. A notch down gives −120, so delta is −48 and
    // the offset grows by 48 unscaled.
    double delta = 0;
    if (!pixels.isNull())
        delta = std::abs(pixels.x()) >= std::abs(pixels.y()) ? pixels.x() : pixels.y();
    else
        delta = (std::abs(angle.x()) >= std::abs(angle.y()) ? angle.x() : angle.y()) / 120.0 * bqPx(48);
    const int before = scroll_;
    setScrollOffset(scroll_ - static_cast<int>(std::lround(delta)));
    // Ignored when the offset did not move, as at either end of the row, so the event can go on to
    // the parent.
    if (scroll_ != before)
        event->accept();
    else
        event->ignore();
}

bool BqChoiceRow::eventFilter(QObject* watched, QEvent* event) {
    // A wheel over a tab turns the row (whoever sent it; the toolkit passes
    // on only the wheel events of the window system).
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Cleared first so that the flag read below is the row's own answer. True keeps the event
        // from the entry; false lets it pass on.
        wheel->setAccepted(false);
        wheelEvent(wheel);
        return wheel->isAccepted();
    }
    if (event->type() == QEvent::FocusIn) {
        // Moving the focus by keyboard brings the focused tab into view; the event still goes to
        // the entry.
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i] == watched) ensureVisible(static_cast<int>(i));
    }
    return QWidget::eventFilter(watched, event);
}

void BqChoiceRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (look_ == Look::segmented) {
        p.setPen(QPen(t.border, 1));
        p.setBrush(t.input);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
    } else {
        p.fillRect(QRectF(0, height() - 1, width(), 1), t.line);
    }
}

void BqChoiceRow::paintEntry(QPainter& p, const BqHover& e, int index, bool hovered) const {
    const BqTokens& t = BqTokens::of(&e);
    const BqChoice& c = choices_[static_cast<size_t>(index)];
    const bool selected = c.value == value_;
    const QRectF r = e.rect();
    const EntryLook& look = looks_[static_cast<size_t>(index)];
    const QColor clear(0, 0, 0, 0);
    p.setRenderHint(QPainter::Antialiasing, true);
    QColor color;
    if (look_ == Look::segmented) {
        QColor fill = clear;
        if (selected)
            fill = bqWithAlpha(t.accent, t.isDark ? 0.16 : 0.10);
        else if (hovered)
            fill = t.hover;
        const QColor edge = look.edge->follow(selected ? bqWithAlpha(t.accent, 0.55) : clear);
        p.setPen(edge.alpha() > 0 ? QPen(edge, 1) : QPen(Qt::NoPen));
        p.setBrush(look.fill->follow(fill));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), bqPx(2), bqPx(2));
        color = selected ? (t.isDark ? t.ink : t.accent) : (hovered ? t.ink : t.muted);
    } else {
        const QColor fill = look.fill->follow(selected ? bqWithAlpha(t.accent, 0.06) : clear);
        const QColor edge = look.edge->follow(selected ? t.accent : clear);
        if (fill.alpha() > 0) p.fillRect(r, fill);
        if (edge.alpha() > 0) p.fillRect(QRectF(r.left(), r.bottom() - bqPx(2), r.width(), bqPx(2)), edge);
        color = (selected || hovered) ? t.ink : t.muted;
    }
    bqDrawText(p, r, entryStyle(t, look_, selected).withColor(color), c.label, Qt::AlignCenter);
}

// --- Labelled -----------------------------------------------------------

BqLabelled::BqLabelled(const QString& label, QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(bqIntPx(6));
    col->addWidget(new Caption(label, QString(), 12, this));
    // Adding the child to the layout makes this widget its parent and owner. Left alignment keeps
    // the child at its own width instead of stretching it.
    col->addWidget(child, 0, Qt::AlignLeft);
}

// --- Select -------------------------------------------------------------

namespace {
// The list a select drops down: a popup window with one BqHover per option in a scroll area.
// Options and value are taken at opening, so later changes to the select do not reach an open
// list.
class SelectPopup : public QWidget {
public:
    SelectPopup(QWidget* anchor, const std::vector<BqChoice>& options, const QVariant& value, bool mono,
                std::function<void(QVariant)> choose)
        : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint) {
        // Covers a click outside, where Qt closes the popup; a choice merely hides it and needs
        // its own deletion below.
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_TranslucentBackground);
        auto* outer = new QVBoxLayout(this);
        const int m = bqIntPx(4);
        outer->setContentsMargins(1, m, 1, m);
        auto* area = new QScrollArea(this);
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->viewport()->setAutoFillBackground(false);
        auto* list = new QWidget;
        list->setAutoFillBackground(false);
        auto* col = new QVBoxLayout(list);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        for (const BqChoice& c : options) {
            const bool selected = c.value == value;
            auto* item = new BqHover(
                [c, selected, mono](QPainter& p, const BqHover& self, bool hovered, bool) {
                    const BqTokens& t = BqTokens::of(&self);
                    if (hovered) p.fillRect(self.rect(), t.hover);
                    const QColor ink = selected ? t.accent : t.ink;
                    const BqTextStyle s = mono ? t.mono(11.5, {.color = ink}) : t.text(12.5, {.color = ink});
                    bqDrawText(p, QRectF(self.rect()).adjusted(bqPx(10), 0, -bqPx(10), 0), s, c.label);
                },
                BqHover::Options{.onTap =
                                     [this, choose, v = c.value] {
                                         // Hidden before choose() runs, so the caller's code finds
                                         // the list gone from the screen. deleteLater() and not
                                         // delete, because this handler belongs to an item inside
                                         // the popup, which must live until it returns.
                                         hide();
                                         deleteLater();
                                         choose(v);
                                     },
                                 .focusable = true},
                list);
            item->setFixedHeight(bqIntPx(26));
            col->addWidget(item);
        }
        area->setWidget(list);
        outer->addWidget(area);
        // Each option takes 26 and the margins 8: unscaled, 10 options give 268, while 16 would
        // need 424, so the height stops at 420 and the area scrolls.
        const int contentH = bqIntPx(26) * static_cast<int>(options.size()) + 2 * m;
        setFixedSize(std::max(anchor->width(), bqIntPx(160)), std::min(contentH, bqIntPx(420)));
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
}  // namespace

BqSelect::BqSelect(std::vector<BqChoice> options, QVariant value, std::function<void(QVariant)> onChanged,
                   Options settings, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), value_(std::move(value)), onChanged_(std::move(onChanged)),
      settings_(std::move(settings)) {
    control_ = new BqHover(
        [this](QPainter& p, const BqHover& self, bool, bool) {
            const BqTokens& t = BqTokens::of(&self);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(QPen(t.border, 1));
            p.setBrush(t.input);
            const QRectF r = QRectF(self.rect());
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
            const BqTextStyle s = settings_.mono ? t.mono(11.5) : t.text(12.5);
            const double chev = bqPx(12);
            const double right = r.right() + 1 - bqPx(7);
            const double textRight = right - chev - bqPx(8);
            // Unscaled, a 40 wide label without a fixed width makes the control 35 + 40 = 75 wide.
            // Then right is 75 + 1 − 7 = 69, textRight is 69 − 12 − 8 = 49, and the 41 left after
            // the left padding hold the label whole.
            const double tw = std::min(bqTextWidth(s, shownLabel()), textRight - bqPx(8));
            bqDrawText(p, QRectF(r.left() + bqPx(8), 0, tw + 1, r.height()), s, shownLabel());
            // With a fixed width the chevron keeps to the right edge; otherwise it follows the
            // label.
            const double cx = settings_.width ? right - chev : r.left() + bqPx(8) + tw + bqPx(8);
            bqPaintIcon(p, BqIcons::chevd, QRectF(cx, (r.height() - chev) / 2, chev, chev), t.muted);
        },
        BqHover::Options{.onTap = [this] { open(); }, .focusable = true}, this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(bqIntPx(6));
    if (!settings_.label.isEmpty()) col->addWidget(new Caption(settings_.label, QString(), 12, this));
    col->addWidget(control_, 0, Qt::AlignLeft);
    setChoices(options_);
}

// The first match is shown; a value outside the options gives an empty label, and the control then
// shows the chevron alone.
QString BqSelect::shownLabel() const {
    for (const BqChoice& c : options_)
        if (c.value == value_) return c.label;
    return QString();
}

void BqSelect::setChoices(std::vector<BqChoice> options) {
    options_ = std::move(options);
    const BqTokens& t = BqTokens::read(this);
    const BqTextStyle s = settings_.mono ? t.mono(11.5) : t.text(12.5);
    // 8 before the label, 8 after it, 12 for the chevron and 7 at the right; the control's paint
    // code spends the same amounts.
    const double w =
        settings_.width ? bqPx(*settings_.width) : bqPx(8 + 8 + 12 + 7) + bqTextWidth(s, shownLabel());
    control_->setFixedSize(static_cast<int>(std::ceil(w)), bqIntPx(26));
    control_->update();
}

void BqSelect::setValue(const QVariant& value) {
    value_ = value;
    // The width can depend on the shown label, so it is worked out again. The parameter is taken
    // by value, so the member is copied before it is moved back into.
    setChoices(options_);
}

void BqSelect::open() {
    if (options_.empty()) return;
    // A weak pointer: were the select destroyed first, the choice would be dropped. value_ stays
    // as it is until the caller sends the new one through setValue.
    QPointer<BqSelect> self(this);
    auto* popup = new SelectPopup(control_, options_, value_, settings_.mono, [self](QVariant v) {
        if (self && self->onChanged_) self->onChanged_(v);
    });
    popup_ = popup;
    popup->move(control_->mapToGlobal(QPoint(0, control_->height())));
    popup->show();
}

namespace {
// Obscures with "•" whatever the platform style would use.
class ObscuringStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};
// One shared instance, since QWidget::setStyle does not take ownership; the application object
// owns it, so it must exist before the first call.
QStyle* obscuringStyle() {
    static QStyle* style = [] {
        auto* s = new ObscuringStyle;
        s->setParent(qApp);
        return s;
    }();
    return style;
}
}  // namespace

// --- Field --------------------------------------------------------------

BqField::BqField(const QString& label, Options options, QWidget* parent)
    : BqRestyled(parent), label_(label), options_(std::move(options)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(bqIntPx(5));
    caption_ = new Caption(label, options_.note, 11.5, this);
    caption_->setAccessibleName(QString());
    col->addWidget(caption_);
    edit_ = new QLineEdit(this);
    edit_->setAccessibleName(label);
    edit_->setPlaceholderText(options_.hint);
    if (options_.obscure) edit_->setEchoMode(QLineEdit::Password);
    if (options_.maxLength) edit_->setMaxLength(*options_.maxLength);
    edit_->setEnabled(options_.enabled);
    col->addWidget(edit_);
    connect(edit_, &QLineEdit::returnPressed, this, [this] {
        // Read once, so the callback and the signal get the same text even if the callback clears
        // the field.
        const QString t = edit_->text();
        if (options_.onSubmitted) options_.onSubmitted(t);
        emit submitted(t);
    });
    restyle();
}

QString BqField::text() const { return edit_->text(); }
void BqField::setText(const QString& text) { edit_->setText(text); }

void BqField::restyle() {
    const BqTokens& t = BqTokens::read(this);
    edit_->setFont((options_.mono ? t.mono(12.5) : t.text(12.5)).font());
    if (options_.obscure && edit_->style() != obscuringStyle()) {
        edit_->setStyle(obscuringStyle());
        // Qt returns early when the echo mode does not change, so the detour through Normal makes
        // the edit rebuild its shown text with the new character.
        edit_->setEchoMode(QLineEdit::Normal);
        edit_->setEchoMode(QLineEdit::Password);
    }
}

void BqField::showEvent(QShowEvent* e) {
    BqRestyled::showEvent(e);
    // Focus is taken at the first show at most; a field that comes back, say on a page shown
    // again, leaves the focus where it is.
    if (!shownOnce_ && options_.autofocus && options_.enabled) edit_->setFocus(Qt::OtherFocusReason);
    shownOnce_ = true;
}


// --- Text area ----------------------------------------------------------

namespace {
// Wrapping at word boundaries searches each line for a break point again and
// again: a line of 200,000 characters without one takes seconds to lay out
// (minified JSON, a pasted column). Text holding such a line wraps anywhere,
// which lays out in linear time; ordinary text keeps its word wrapping.
constexpr qsizetype kLongLine = 2000;

bool hasLongLine(const QString& text) {
    // A run of exactly 2000 characters passes; the 2001st ends the search at once, so a huge line
    // is not read to its end.
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            run = 0;
        } else if (++run > kLongLine) {
            return true;
        }
    }
    return false;
}

void wrapFor(QPlainTextEdit* edit, const QString& incoming, bool replacing) {
    // Must be called before the text goes in, or the slow layout has already happened. Pasting
    // keeps an earlier WrapAnywhere, as the long line may still be in the document; replacing the
    // text judges the new text alone.
    const bool anywhere = hasLongLine(incoming) || (!replacing && edit->wordWrapMode() == QTextOption::WrapAnywhere);
    edit->setWordWrapMode(anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
}

class AreaEdit : public QPlainTextEdit {
protected:
    void insertFromMimeData(const QMimeData* source) override {
        if (source && source->hasText()) wrapFor(this, source->text(), false);
        QPlainTextEdit::insertFromMimeData(source);
    }
};
}  // namespace

BqTextArea::BqTextArea(const QString& label, int minLines, int maxLines, QWidget* parent)
    : BqRestyled(parent), minLines_(std::max(1, minLines)), maxLines_(std::max(minLines, maxLines)) {
    edit_ = new AreaEdit;
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(bqIntPx(6));
    if (!label.isEmpty()) col->addWidget(new Caption(label, QString(), 12, this));
    col->addWidget(edit_);
    connect(edit_->document(), &QTextDocument::blockCountChanged, this, [this] { fit(); });
    restyle();
}

QString BqTextArea::text() const { return edit_->toPlainText(); }
void BqTextArea::setText(const QString& text) {
    wrapFor(edit_, text, true);
    edit_->setPlainText(text);
    fit();
}

void BqTextArea::restyle() {
    const BqTokens& t = BqTokens::read(this);
    const QFont font = t.mono(11.5, {.height = 1.5}).font();
    // fit() adds the same 10 for the top and bottom padding; the two must match.
    const int pad = bqIntPx(10);
    // The sheet names the font too: the application's sheet gives inputs the text face.
    edit_->setStyleSheet(QStringLiteral("QPlainTextEdit { padding: %1px; font-family: \"%2\"; font-size: %3pt; }")
                             .arg(pad)
                             .arg(font.family())
                             .arg(font.pointSizeF()));
    edit_->setFont(font);
    fit();
}

void BqTextArea::fit() {
    const BqTokens& t = BqTokens::read(this);
    const double line = QFontMetricsF(t.mono(11.5).font()).lineSpacing();
    // Counts blocks, the stretches between line breaks, so a wrapped line counts once. With limits
    // 3 and 8, one line gives the height of 3, and 20 lines give the height of 8, where the editor
    // scrolls.
    const int lines = std::clamp(edit_->document()->blockCount(), minLines_, maxLines_);
    // Lines, padding and frame on both sides, and 4 spare pixels: 3 lines of 18, a padding of 10
    // and a frame of 1 give 54 + 20 + 2 + 4 = 80.
    edit_->setFixedHeight(static_cast<int>(std::ceil(lines * line + 2 * bqPx(10) + 2 * edit_->frameWidth() + 4)));
}

