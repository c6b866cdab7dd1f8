/*
 * Paints and lays out the small display widgets of the kit: badges, dots, chips, code blocks, step
 * rows, key-value rows, notes, placeholders, an entrance animation and toasts. Most widgets
 * measure in sizeHint and draw in paintEvent with the same style and the same paddings, so a
 * number changed in one has to change in the other or the text is cut. Colours and fonts come from
 * BqTokens at the time of use, and sizes pass through bqPx or bqIntPx. Toasts run on their own
 * path: bqToast builds one on the context's window, a ToastArea found by object name stacks it,
 * and a timer deletes it, after which the rest are placed again.
 */
#include <bq_design_system/display.h>
#include <bq_design_system/colour.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/toast_action.h>

#include <bq_design_system/ui_scale.h>

#include <QApplication>
#include <QClipboard>
#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMoveEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

// Rounds up, because a fractional text advance rounded down would leave too little room: 45.2 by
// 17 becomes 46 by 17.
QSize hint(double w, double h) { return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))}; }

// Works on a copy of the label's own palette, so roles other than the two text roles keep their
// colours.
void colourLabel(QLabel* label, const BqTextStyle& s) {
    label->setFont(s.font());
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, s.color);
    pal.setColor(QPalette::Text, s.color);
    label->setPalette(pal);
}

}  // namespace

// Hands out a reference to one shared object, so a caller can change the times. A delay is read
// when its timer starts, so a change does not touch timers already running.
BqKitTimings& bqKitTimings() {
    static BqKitTimings timings;
    return timings;
}

// --- Badge --------------------------------------------------------------

BqBadge::BqBadge(const QString& text, BqTone tone, bool dot, QWidget* parent)
    : QWidget(parent), text_(text), tone_(tone), dot_(dot) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}
void BqBadge::setText(const QString& text) { bqSetPainted(this, text_, text, true); }
void BqBadge::setTone(BqTone tone) { bqSetPainted(this, tone_, tone); }
// The 10 is 5 of padding on each side; a dot adds 11, its 6 of width and a gap of 5. At scale 1 a
// text 30 wide with a dot gives 51 by 17.
QSize BqBadge::sizeHint() const {
    const BqTextStyle s = BqTokens::read(this).text(10.5, {.height = 1.0, .w = 500});
    return hint(bqPx(10) + (dot_ ? bqPx(11) : 0) + bqTextWidth(s, text_), bqPx(17));
}
void BqBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor tone = t.tone(tone_);
    p.setPen(QPen(tone_ == BqTone::neutral ? t.border : bqWithAlpha(tone, 0.3), 1));
    p.setBrush(t.toneSoft(tone_));
    const double h = bqPx(17);
    // The badge keeps its height of 17 and is centred when a layout makes the widget taller.
    const QRectF box(0, (height() - h) / 2, width(), h);
    // The half-pixel inset puts the one-pixel pen on whole pixels: in a widget 50 wide the outline
    // runs from 0.5 to 49.5 and covers pixels 0 to 49. Without it the line would be smeared over
    // two pixels and cut at the edge.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), bqPx(2), bqPx(2));
    double x = bqPx(5);
    if (dot_) {
        p.setPen(Qt::NoPen);
        p.setBrush(tone);
        p.drawEllipse(QRectF(x, box.center().y() - bqPx(3), bqPx(6), bqPx(6)));
        x += bqPx(11);
    }
    // The box runs to the widget's right edge, past the padding, so a rounding difference in the
    // advance does not elide the text.
    bqDrawText(p, QRectF(x, box.y(), width() - x, h), t.text(10.5, {.color = tone, .height = 1.0, .w = 500}), text_);
}

// --- Dots ---------------------------------------------------------------

BqStatusDot::BqStatusDot(BqTone tone, QWidget* parent) : QWidget(parent), tone_(tone) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}
void BqStatusDot::setTone(BqTone tone) { bqSetPainted(this, tone_, tone); }
// Room for the glow around the 6-pixel dot.
QSize BqStatusDot::sizeHint() const { return {bqIntPx(14), bqIntPx(14)}; }
void BqStatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The centre is taken from a QRectF because QRect::center works in whole pixels: for a 14 by
    // 14 widget it gives 6, 6 where the true middle is 7, 7.
    const QPointF c = QRectF(rect()).center();
    p.setPen(Qt::NoPen);
    if (tone_ != BqTone::neutral) {
        // The glow: the tone at alpha 0.35, spread 0.5, blurred over 6 pixels.
        const QColor tone = t.tone(tone_);
        // At scale 1 the radii are 3.5 and 6.5, so the middle stop lies at about 0.54 with alpha
        // 0.175. The glow is then 13 across and fits in the 14 of sizeHint.
        const double r0 = bqPx(3.5);
        const double r1 = r0 + bqPx(3);
        QRadialGradient g(c, r1);
        g.setColorAt(0, bqWithAlpha(tone, 0.35));
        g.setColorAt(r0 / r1, bqWithAlpha(tone, 0.35 * 0.5));
        g.setColorAt(1, bqWithAlpha(tone, 0));
        p.setBrush(g);
        p.drawEllipse(c, r1, r1);
    }
    // Drawn after the glow, so the solid dot covers the glow's centre.
    p.setBrush(tone_ == BqTone::neutral ? t.faint : t.tone(tone_));
    p.drawEllipse(c, bqPx(3), bqPx(3));
}

BqLiveDot::BqLiveDot(BqTone tone, QWidget* parent) : QWidget(parent), tone_(tone), anim_(new QVariantAnimation(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    anim_->setDuration(1800);
    // A loop count of -1 repeats until stop is called. showEvent and hideEvent start and stop the
    // run, so a hidden dot causes no repaints.
    anim_->setLoopCount(-1);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        v_ = v.toDouble();
        update();
    });
}
void BqLiveDot::setTone(BqTone tone) { bqSetPainted(this, tone_, tone); }
// Stops the animation first, or its next tick would overwrite the phase. The phase holds until the
// widget is shown again, since showEvent restarts the run from 0.
void BqLiveDot::setPhase(double v) {
    anim_->stop();
    v_ = v;
    update();
}
QSize BqLiveDot::sizeHint() const { return {bqIntPx(10), bqIntPx(10)}; }
void BqLiveDot::showEvent(QShowEvent*) { anim_->start(); }
void BqLiveDot::hideEvent(QHideEvent*) { anim_->stop(); }
void BqLiveDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setClipRect(rect());
    const QPointF c = QRectF(rect()).center();
    const QColor tone = t.tone(tone_);
    p.setPen(Qt::NoPen);
    // The halo's diameter goes from 4 to 10 while its alpha falls from 0.45 to 0. The dot drawn
    // over it is 6 across, so the halo shows only once v_ passes one third; at 0.5 it is 7 across
    // with alpha 0.225.
    const double halo = bqPx(4 + 6 * v_) / 2;
    p.setBrush(bqWithAlpha(tone, 0.45 * (1 - v_)));
    p.drawEllipse(c, halo, halo);
    p.setBrush(tone);
    p.drawEllipse(c, bqPx(3), bqPx(3));
}

// --- Environment chip ---------------------------------------------------

namespace {
// Shared by sizeHint and paintEvent so that the measured and the drawn text have the same font and
// spacing. The colour does not affect the width, which is why sizeHint can pass black.
BqTextStyle chipStyle(const BqTokens& t, const QColor& c) {
    return t.text(10, {.color = c, .height = 1.0, .spacing = 0.8, .w = 600});
}
}  // namespace

BqEnvChip::BqEnvChip(const QString& label, BqTone tone, QWidget* parent)
    : QWidget(parent), label_(label), tone_(tone) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}
QSize BqEnvChip::sizeHint() const {
    // The first 12 is the left padding of 6 and the dot of 6, the second the gap of 6 after the
    // dot and the right padding of 6. The text therefore starts at 18 in paintEvent.
    return hint(bqPx(12 + 12) + bqTextWidth(chipStyle(BqTokens::read(this), Qt::black), shownText()), bqPx(18));
}
void BqEnvChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor tone = t.tone(tone_);
    const double h = bqPx(18);
    const QRectF box(0, (height() - h) / 2, width(), h);
    p.setPen(QPen(bqWithAlpha(tone, 0.45), 1));
    p.setBrush(bqWithAlpha(tone, 0.1));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), bqPx(2), bqPx(2));
    p.setPen(Qt::NoPen);
    p.setBrush(tone);
    p.drawEllipse(QRectF(bqPx(6), box.center().y() - bqPx(3), bqPx(6), bqPx(6)));
    const double x = bqPx(18);
    bqDrawText(p, QRectF(x, box.y(), width() - x, h), chipStyle(t, tone), shownText());
}

// --- Copy button and code -------------------------------------------------

BqCopyButton::BqCopyButton(const QString& text, const QString& tooltip, QWidget* parent)
    : BqIconButton(BqIcons::copy, tooltip, nullptr, 24, parent), text_(text), tooltip_(tooltip) {
    // The base is built without a handler, which leaves it inert; this call is what makes the
    // button respond.
    setOnPressed([this] { press(); });
}

void BqCopyButton::press() {
    QGuiApplication::clipboard()->setText(text_, QClipboard::Clipboard);
    // The clipboard write is synchronous here; the look changes after it.
    setCopied(true);
    // The timer has the button as its context, so it is dropped when the button is destroyed; the
    // guarded pointer checks the same thing once more inside the callback.
    QPointer<BqCopyButton> self(this);
    QTimer::singleShot(bqKitTimings().copyResetMs, this, [self] {
        if (self) self->setCopied(false);
    });
}

// Switches icon and tooltip together. tooltip_ holds the resting text and is not changed here, so
// it can be put back after "Copied".
void BqCopyButton::setCopied(bool copied) {
    copied_ = copied;
    setIcon(copied ? BqIcons::check : BqIcons::copy);
    setTooltip(copied ? QStringLiteral("Copied") : tooltip_);
}

BqCode::BqCode(const QString& code, double maxHeight, QWidget* parent)
    : BqRestyled(parent), code_(code), maxHeight_(maxHeight) {
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    // Has to follow setReadOnly, which replaces the interaction flags itself; in the other order
    // the keyboard selection would be lost.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport stays unfilled so that the rounded box drawn by paintEvent shows behind the
    // text.
    text_->viewport()->setAutoFillBackground(false);
    text_->setPlainText(code);
    copy_ = new BqCopyButton(code, QStringLiteral("Copy"), this);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Layouts ask for heightForWidth only when the size policy says so; without this flag the
    // block would not follow its wrapped text when its width changes.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Comes last because restyle uses text_. A virtual call in a constructor runs this class's
    // version, not that of a class derived from it.
    restyle();
}

// The code is kept in three places that must agree: code_ is measured, the editor shows it and the
// copy button puts it on the clipboard. The height depends on the text, so the layout is asked to
// measure again.
void BqCode::setCode(const QString& code) {
    code_ = code;
    text_->setPlainText(code);
    copy_->setText(code);
    updateGeometry();
}

void BqCode::restyle() {
    const BqTokens& t = BqTokens::read(this);
    const QFont font = t.mono(11.5, {.height = 1.55}).font();
    const QColor ink = t.isDark ? QColor(0xC9, 0xD1, 0xDC) : QColor(0x1F, 0x26, 0x30);
    // The style sheet names the font too: the application's sheet styles inputs.
    text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; border: none;"
                                        " padding: 0px; margin: 0px; font-family: \"%2\"; font-size: %3pt; }")
                             .arg(ink.name(), font.family())
                             .arg(font.pointSizeF()));
    // contentHeight measures with text_->font(), so the editor's own font has to be the one the
    // style sheet names.
    text_->setFont(font);
    // contentHeight counts no document margin. Qt's default margin would narrow the wrapping width
    // and add height that was not measured.
    text_->document()->setDocumentMargin(0);
    updateGeometry();
}

double BqCode::contentHeight(int width) const {
    // The lines are laid out as the editor lays them out: its font, its wrap
    // mode (which breaks a long run without spaces anywhere) and the width of
    // its viewport at this widget width, leading included.
    const QFont font = text_->font();
    // The 12 is the left inset and the 36 the strip kept free for the copy button, the same
    // numbers as in resizeEvent; if they differ, lines wrap elsewhere than measured. At scale 1 a
    // width of 320 leaves 272, and a very narrow widget still gets 1.
    const double avail = std::max(1, width - bqIntPx(12 + 36));
    QTextOption option;
    option.setWrapMode(text_->wordWrapMode());
    double height = 0;
    // Each paragraph gets its own layout, and an empty one still yields one line, so a text of a,
    // a blank line and b counts three lines.
    const QStringList paragraphs = code_.split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLeadingIncluded(true);
            // A line has no height or break position until its width is set, so this comes before
            // line.height() and before the next createLine.
            line.setLineWidth(avail);
            height += line.height();
        }
        layout.endLayout();
    }
    height = std::max(height, QFontMetricsF(font).lineSpacing());
    // The 20 is the inset of 10 above and below the editor. resizeEvent takes off only that 20, so
    // the 2 extra pixels go to the editor as slack. At scale 1, a text height of 115 gives 137.
    return std::ceil(height) + bqPx(20) + 2;
}

// The height is measured at the current width once that exceeds 320, so a wide block does not ask
// for the taller height of a narrow one.
QSize BqCode::sizeHint() const { return {bqIntPx(320), heightForWidth(std::max(width(), bqIntPx(320)))}; }

int BqCode::heightForWidth(int width) const {
    // maxHeight_ is kept unscaled and scaled here at each call. With a limit of 280 at scale 1,
    // content of 400 gives 280 and the editor scrolls the rest, while content of 137 gives 137.
    return static_cast<int>(std::ceil(std::min(bqPx(maxHeight_), contentHeight(width))));
}

void BqCode::resizeEvent(QResizeEvent*) {
    text_->setGeometry(bqIntPx(12), bqIntPx(10), width() - bqIntPx(12 + 36), height() - bqIntPx(20));
    // The button is 24 square and 4 from the top right corner, so it starts 28 from the right edge
    // and stays clear of the editor, which ends at 36.
    copy_->setGeometry(width() - bqIntPx(4) - bqIntPx(24), bqIntPx(4), bqIntPx(24), bqIntPx(24));
    copy_->raise();
}

void BqCode::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(t.line, 1));
    p.setBrush(t.isDark ? t.bg : t.hover);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
}

// --- Key caption --------------------------------------------------------

BqKbd::BqKbd(const QString& keys, QWidget* parent) : QWidget(parent), keys_(keys) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}
QSize BqKbd::sizeHint() const {
    const BqTextStyle s = BqTokens::read(this).mono(10.5, {.height = 1.0, .w = 500});
    // The 2 is a one-pixel border left and right; the 3 is one pixel above and two below, matching
    // the face drawn in paintEvent.
    return hint(bqPx(8) + 2 + bqTextWidth(s, keys_), bqPx(4) + 3 + s.lineBox());
}
void BqKbd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(t.border);
    p.drawRoundedRect(r, bqPx(3), bqPx(3));
    p.setBrush(t.surface);
    // The key is two filled shapes: the border colour underneath and the face on top, one pixel in
    // on three sides and two at the bottom, which gives the thicker lower edge. The inner radius
    // is one less so that the corners stay parallel.
    p.drawRoundedRect(r.adjusted(1, 1, -1, -2), bqPx(3) - 1, bqPx(3) - 1);
    // Taking one pixel off the bottom centres the caption on the face and not on the whole key: at
    // a height of 20 the face spans 1 to 18 and the text box 0 to 19, both with their middle at
    // 9.5.
    bqDrawText(p, r.adjusted(0, 0, 0, -1), t.mono(10.5, {.color = t.muted, .height = 1.0, .w = 500}), keys_,
               Qt::AlignCenter);
}

// --- Steps --------------------------------------------------------------

BqSteps::BqSteps(QStringList steps, int current, QWidget* parent)
    : QWidget(parent), steps_(std::move(steps)), current_(current) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}
void BqSteps::setCurrent(int current) { bqSetPainted(this, current_, current, true); }

// Gives one rectangle per step, in order, wrapping to a new row when a step does not fit.
// Measuring and painting both use it, so they agree on the rows.
std::vector<QRectF> BqSteps::layoutFor(double width) const {
    const BqTokens& t = BqTokens::read(this);
    std::vector<QRectF> out;
    double x = 0, y = 0;
    const double h = bqPx(20);
    for (int i = 0; i < steps_.size(); ++i) {
        // The current step is measured in the heavier weight it is painted in, so a change of
        // current_ can alter widths and even the wrapping.
        const BqTextStyle s = t.text(12.5, {.w = i == current_ ? 500 : 400});
        const double w = bqPx(28) + bqTextWidth(s, steps_[i]);
        // The test on x keeps the first step of a row in place even when it is wider than the row,
        // or it would leave an empty row above. At scale 1 with steps 90 wide in a width of 200,
        // the first two take 0 to 90 and 108 to 198, and the third goes to y 28.
        if (x > 0 && x + w > width) {
            x = 0;
            y += h + bqPx(8);
        }
        out.emplace_back(x, y, w, h);
        x += w + bqPx(18);
    }
    return out;
}

int BqSteps::heightForWidth(int width) const {
    const auto rects = layoutFor(width);
    // Rows are only added downwards, so the last rectangle has the lowest edge; without steps
    // there is no last one and the height is 0.
    return rects.empty() ? 0 : static_cast<int>(std::ceil(rects.back().bottom()));
}

QSize BqSteps::sizeHint() const {
    // A width this large prevents wrapping, so the preferred size is that of all steps in one row.
    const auto rects = layoutFor(1e9);
    return rects.empty() ? QSize(0, 0) : hint(rects.back().right(), rects.back().bottom());
}

void BqSteps::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const auto rects = layoutFor(width());
    for (int i = 0; i < steps_.size(); ++i) {
        const QRectF r = rects[static_cast<size_t>(i)];
        const QRectF circle(r.x() + 0.5, r.y() + 0.5, bqPx(20) - 1, bqPx(20) - 1);
        // Steps count from 0: with current_ at 1 of three, the first shows a check, the second a 2
        // in the accent colour and the third a muted 3. A current_ equal to the number of steps
        // marks them all done.
        const bool done = i < current_, cur = i == current_;
        if (done) {
            p.setPen(QPen(t.ok, 1));
            p.setBrush(bqWithAlpha(t.ok, t.isDark ? 0.12 : 0.09));
            p.drawEllipse(circle);
            const double e = bqPx(11);
            bqPaintIcon(p, BqIcons::check, QRectF(circle.center().x() - e / 2, circle.center().y() - e / 2, e, e), t.ok);
        } else {
            p.setPen(QPen(cur ? t.accent : t.border, 1));
            p.setBrush(cur ? bqWithAlpha(t.accent, t.isDark ? 0.12 : 0.08) : QColor(0, 0, 0, 0));
            p.drawEllipse(circle);
            bqDrawText(p, circle, t.mono(10.5, {.color = cur ? t.accent : t.muted, .height = 1.0}),
                       QString::number(i + 1), Qt::AlignCenter);
        }
        const double x = r.x() + bqPx(28);
        // The extra pixel of width keeps rounding from eliding a text that fits exactly.
        bqDrawText(p, QRectF(x, r.y(), r.right() - x + 1, r.height()),
                   t.text(12.5, {.color = cur ? t.ink : t.muted, .w = cur ? 500 : 400}), steps_[i]);
    }
}

// --- Key values -----------------------------------------------------------

QString BqKeyValues::valueText(const BqValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return QStringLiteral("\u2014");
    if (const auto* s = std::get_if<QString>(&value)) return *s;
    if (const auto* v = std::get_if<QVariant>(&value)) {
        // An invalid or null variant reads the same as no value at all, a dash.
        if (!v->isValid() || v->isNull()) return QStringLiteral("\u2014");
        bool ok = false;
        const double d = v->toDouble(&ok);
        // A variant holding a string also converts when it looks like a number; it is excluded so
        // that "007" keeps its zeros. For a double such as 0.1 the 17-digit form has no exponent,
        // so the shortest form is used and gives 0.1.
        if (ok && v->typeId() != QMetaType::QString) {
            // Locale-free: shortest round-trip text of the number.
            if (v->typeId() == QMetaType::Int || v->typeId() == QMetaType::LongLong)
                return QString::number(v->toLongLong());
            return QString::number(d, 'g', 17).contains(u'e') ? QString::number(d, 'g', 17)
                                                               : QString::number(d, 'g', QLocale::FloatingPointShortest);
        }
        return v->toString();
    }
    // A value held as a widget pointer ends here. The constructor puts a non-null widget into the
    // row itself, so this empty text serves a null one.
    return QString();
}

BqKeyValues::BqKeyValues(std::vector<std::pair<QString, BqValue>> rows, QWidget* parent) : BqRestyled(parent) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    for (auto& [label, value] : rows) {
        auto* row = new QWidget(this);
        row->setMinimumHeight(bqIntPx(26));
        auto* line = new QHBoxLayout(row);
        // The extra pixel at the bottom is room for the separator that paintEvent draws on the
        // row's last pixel line.
        line->setContentsMargins(0, bqIntPx(5), 0, bqIntPx(5) + 1);
        line->setSpacing(0);
        auto* l = new QLabel(label, row);
        // The same fixed width in all rows lines the values up in one column.
        l->setFixedWidth(bqIntPx(150));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line->addWidget(l, 0, Qt::AlignTop);
        labels_.push_back(l);
        // A given widget takes the value's cell, and the layout makes it a child of the row. It is
        // not added to values_, so restyle leaves its look alone.
        if (auto* const* w = std::get_if<QWidget*>(&value); w && *w) {
            line->addWidget(*w, 1, Qt::AlignLeft | Qt::AlignTop);
        } else {
            auto* v = new QLabel(valueText(value), row);
            v->setTextInteractionFlags(Qt::TextSelectableByMouse);
            v->setWordWrap(true);
            line->addWidget(v, 1, Qt::AlignTop);
            values_.push_back(v);
        }
        col->addWidget(row);
        rows_.push_back(row);
    }
    // Runs after the loop because it styles the labels collected there.
    restyle();
}

void BqKeyValues::restyle() {
    const BqTokens& t = BqTokens::read(this);
    for (auto* l : labels_) colourLabel(l, t.text(12, {.color = t.muted}));
    for (auto* v : values_) colourLabel(v, t.text(12, {.color = t.ink}));
}

void BqKeyValues::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    // Stops before the last row, which gets no line below it. Writing i + 1 on the left also keeps
    // an empty list right, where size() - 1 would wrap around to a huge number.
    for (size_t i = 0; i + 1 < rows_.size(); ++i) {
        const QRect g = rows_[i]->geometry();
        // QRect::bottom is the last pixel inside the row: a row 26 high at 0 has its line at y 25,
        // in the pixel the margins left free.
        p.fillRect(QRect(g.left(), g.bottom(), g.width(), 1), t.line);
    }
}

// --- Note ---------------------------------------------------------------

BqNote::BqNote(const QString& text, BqTone tone, QWidget* trailing, QWidget* parent)
    : BqRestyled(parent), tone_(tone) {
    auto* row = new QHBoxLayout(this);
    // The added 1 on each side is the border paintEvent draws, so the padding counts from its
    // inner edge.
    row->setContentsMargins(bqIntPx(10) + 1, bqIntPx(7) + 1, bqIntPx(10) + 1, bqIntPx(7) + 1);
    row->setSpacing(bqIntPx(10));
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);  // notes carry messages of brokers and services
    label_->setText(text);
    label_->setWordWrap(true);
    row->addWidget(label_, 1);
    // The trailing widget is optional; once added it belongs to the note and keeps its own width
    // while the label takes the rest.
    if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
    restyle();
}
void BqNote::restyle() {
    const BqTokens& t = BqTokens::read(this);
    colourLabel(label_, t.text(12, {.color = tone_ == BqTone::neutral ? t.ink2 : t.tone(tone_)}));
}
void BqNote::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (tone_ == BqTone::neutral) {
        p.setPen(QPen(t.border, 1));
        p.setBrush(t.hover);
    } else {
        p.setPen(QPen(bqWithAlpha(t.tone(tone_), 0.35), 1));
        p.setBrush(t.toneSoft(tone_));
    }
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
}

// --- Empty and loading --------------------------------------------------

BqEmpty::BqEmpty(const QString& message, QWidget* parent) : QWidget(parent), message_(message) {}
QSize BqEmpty::sizeHint() const {
    const BqTextStyle s = BqTokens::read(this).text(11.5);
    // The 32 and 48 are twice the 16 and 24 that paintEvent takes off each side. The message is
    // measured as a single line, and one too long for the widget is elided.
    return hint(bqPx(32) + bqTextWidth(s, message_), bqPx(48) + s.lineBox());
}
void BqEmpty::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    bqDrawText(p, QRectF(rect()).adjusted(bqPx(16), bqPx(24), -bqPx(16), -bqPx(24)),
               t.text(11.5, {.color = t.muted}), message_, Qt::AlignCenter);
}

BqLoading::BqLoading(const QString& label, QWidget* parent)
    : QWidget(parent), label_(label), spinner_(new BqSpinner(16, this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}
QSize BqLoading::sizeHint() const {
    const BqTextStyle s = BqTokens::read(this).text(11.5);
    // The 26 is the spinner's 16 and a gap of 10. The row is as high as the taller of spinner and
    // text, with 56 of space around it.
    return hint(bqPx(26) + bqTextWidth(s, label_), bqPx(56) + std::max(bqPx(16), s.lineBox()));
}
void BqLoading::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    const BqTextStyle s = t.text(11.5, {.color = t.muted});
    const double tw = bqTextWidth(s, label_);
    const double total = bqPx(26) + tw;
    const double x = (width() - total) / 2;
    // The spinner is placed here because its position depends on the label's width as well as the
    // widget's. At scale 1 a label 100 wide in a width of 226 gives a total of 126, the spinner at
    // 50 and the text at 76. Setting an unchanged geometry does nothing, so painting does not keep
    // triggering itself.
    spinner_->setGeometry(static_cast<int>(std::lround(x)), (height() - bqIntPx(16)) / 2, bqIntPx(16), bqIntPx(16));
    bqDrawText(p, QRectF(x + bqPx(26), 0, tw + 1, height()), s, label_);
}

// --- Rise ---------------------------------------------------------------

BqRise::BqRise(QWidget* child, QWidget* parent) : QWidget(parent), child_(child), anim_(new QVariantAnimation(this)) {
    // Takes the child over: it is placed by apply and deleted with this widget.
    child_->setParent(this);
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    anim_->setDuration(240);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The first two points are control points and the last is the end of the curve; it has to be
    // 1, 1 for the easing to arrive at the end value.
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1, 1));
    anim_->setEasingCurve(curve);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        t_ = v.toDouble();
        apply();
    });
    // The effect is installed once and belongs to the child from then on; apply only changes its
    // opacity.
    auto* effect = new QGraphicsOpacityEffect(child_);
    effect->setOpacity(1);
    child_->setGraphicsEffect(effect);
}
QSize BqRise::sizeHint() const { return child_->sizeHint(); }
int BqRise::heightForWidth(int width) const {
    // A child whose height does not depend on its width reports none for a width, so its size hint
    // is used.
    return child_->hasHeightForWidth() ? child_->heightForWidth(width) : child_->sizeHint().height();
}
void BqRise::showEvent(QShowEvent*) {
    // The start state is applied before the animation runs, so the child is not seen at its final
    // place for a moment. The rise plays again at each show.
    t_ = 0;
    apply();
    anim_->start();
}
void BqRise::resizeEvent(QResizeEvent*) { apply(); }
// Puts the child in the state for t_: at 0.25 and scale 1 it sits 6 pixels low at opacity 0.25, at
// 1 it is in place and opaque. It keeps the full size throughout, so its content is not laid out
// anew on each step. A resize calls it too, with t_ as it stands.
void BqRise::apply() {
    child_->setGeometry(0, static_cast<int>(std::lround((1 - t_) * bqPx(8))), width(), height());
    if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(child_->graphicsEffect())) e->setOpacity(t_);
}

// --- Tool label and divider -------------------------------------------------

namespace {
BqTextStyle toolStyle(const BqTokens& t) { return t.text(10, {.color = t.muted, .height = 1.0, .spacing = 0.7, .w = 600}); }
}  // namespace

BqToolLabel::BqToolLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}
QSize BqToolLabel::sizeHint() const {
    const BqTextStyle s = toolStyle(BqTokens::read(this));
    // Measured in upper case because it is painted so; capitals are usually wider than the text as
    // given.
    return hint(bqTextWidth(s, text_.toUpper()) + 1, s.lineBox());
}
void BqToolLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    bqDrawText(p, QRectF(rect()), toolStyle(BqTokens::of(this)), text_.toUpper());
}

BqBarDivider::BqBarDivider(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
// At least one pixel wide, or the divider would vanish at a scale where 1 rounds to 0.
QSize BqBarDivider::sizeHint() const { return {std::max(1, bqIntPx(1)), bqIntPx(18)}; }
void BqBarDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double h = bqPx(18);
    p.fillRect(QRectF(0, (height() - h) / 2, width(), h), BqTokens::of(this).line);
}

// --- Toasts -------------------------------------------------------------

namespace {

// One message on a window, with an optional button. It works out its own size for a given width
// but leaves its position to ToastArea, and it asks for the repaint of whatever its shadow
// covered.
class Toast : public QWidget {
public:
    Toast(const QString& message, BqTone tone, QWidget* parent, std::optional<BqToastAction> action = std::nullopt)
        : QWidget(parent), message_(message), tone_(tone) {
        if (action) {
            action_ = new BqButton(action->label, std::move(action->onTap),
                                   BqButton::Options{.kind = BqButtonKind::ghost, .small = true}, this);
        } else {
            // Without a button there is nothing to click, so mouse events go through to the
            // widgets below.
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        setObjectName(QStringLiteral("bqToast"));
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(bqPx(24));
        shadow->setOffset(0, bqPx(8));
        shadow->setColor(BqTokens::read(this).shadow);
        setGraphicsEffect(shadow);
    }
    // The shadow paints beyond the toast: what it covered is painted again
    // when the toast moves, hides or goes, or it stays on the window.
    ~Toast() override { cleanShadow(geometry()); }
    void cleanShadow(const QRect& at) {
        QWidget* p = parentWidget();
        if (!p) return;
        // The margin covers the blur and the downward offset together, 32 at scale 1. It is
        // applied on all sides, more than the shadow needs above.
        const int m = bqIntPx(24) + bqIntPx(8);
        const QRect around = at.adjusted(-m, -m, m, m);
        p->update(around);
        // The window's own update left the shadow on the widgets below it
        // (the page, the status bar) until they painted for another reason:
        // each of them is asked to paint its part again.
        // The walk reads the child lists itself: a toast that goes with its
        // window runs this while the window deletes its children, and the
        // places of those already gone are empty then.
        const auto visit = [&](const auto& self, const QObject* parent) -> void {
            for (QObject* child : parent->children()) {
                auto* w = qobject_cast<QWidget*>(child);
                // The cast gives null for children that are not widgets and for emptied places. A
                // hidden widget is skipped with all its children.
                if (!w || w == this || !w->isVisible()) continue;
                const QPoint origin = w->mapTo(p, QPoint(0, 0));
                const QRect part = QRect(origin, w->size()).intersected(around);
                // Children are clipped to their parent, so a widget outside the area needs no look
                // at what it contains.
                if (part.isEmpty()) continue;
                // update takes the widget's own coordinates: for a widget at 100, 200 in the
                // window, a part that starts at 110, 210 becomes 10, 10.
                w->update(part.translated(-origin));
                self(self, w);
            }
        };
        visit(visit, p);
    }
    // Gives the size for a message wrapped within maxWidth, capped at 520. The 28 is the padding
    // left and right, and the 4 is the widest border, the 3 of a bad toast's stripe and 1 on the
    // right. At scale 1 without a button, a maxWidth of 960 leaves 488 for the text.
    QSize sizeFor(int maxWidth) const {
        const BqTextStyle s = BqTokens::read(this).text(13);
        const QFontMetricsF fm(s.font());
        const double actionWidth = action_ ? action_->sizeHint().width() + bqPx(10) : 0;
        const double avail = std::min<double>(maxWidth, bqPx(520)) - bqPx(28) - 4 - actionWidth;
        // The great height lets the text wrap without being limited; the width is kept at 1 or
        // more so that a narrow window still gives a valid rectangle.
        const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1.0, avail), 1e6), Qt::TextWordWrap, message_);
        // Turns the measured height into a number of lines, which is then multiplied by the
        // style's own line box: 34 at a spacing of 17 makes 2 lines.
        const int lines = std::max(1, static_cast<int>(std::lround(r.height() / fm.lineSpacing())));
        const double textHeight = lines * s.lineBox();
        const double height = std::max(textHeight, action_ ? double(action_->sizeHint().height()) : 0.0);
        // A short message shrinks the toast: 100 wide without a button gives 133 at scale 1, the
        // text with 1 of slack and 32 around it.
        return hint(std::min(avail, r.width() + 1) + bqPx(28) + 4 + actionWidth, height + bqPx(20) + 2);
    }
    BqTone tone() const { return tone_; }

protected:
    void moveEvent(QMoveEvent* e) override {
        cleanShadow(QRect(e->oldPos(), size()));
        QWidget::moveEvent(e);
    }
    void resizeEvent(QResizeEvent* e) override {
        cleanShadow(QRect(pos(), e->oldSize()));
        QWidget::resizeEvent(e);
        if (!action_) return;
        const QSize a = action_->sizeHint();
        // The button's place depends on the toast's width, so it is set again at each resize: 10
        // from the right edge and centred in height.
        action_->setGeometry(width() - bqIntPx(10) - a.width(), (height() - a.height()) / 2, a.width(), a.height());
    }
    void hideEvent(QHideEvent* e) override {
        cleanShadow(geometry());
        QWidget::hideEvent(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTokens& t = BqTokens::of(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF r(rect());
        const double rad = bqPx(4);
        p.setPen(Qt::NoPen);
        p.setBrush(t.border);
        // The whole shape is filled in the border colour and the raised face is laid over it
        // later, one pixel in, so a border remains without a pen.
        p.drawRoundedRect(r, rad, rad);
        if (tone_ == BqTone::bad) {
            p.save();
            // Clipping the full rounded shape to its first 3 pixels gives the stripe of a bad
            // toast the same rounded corners as the toast.
            p.setClipRect(QRectF(0, 0, 3, r.height()));
            p.setBrush(t.bad);
            p.drawRoundedRect(r, rad, rad);
            p.restore();
        }
        const double left = tone_ == BqTone::bad ? 3 : 1;
        p.setBrush(t.raised);
        p.drawRoundedRect(r.adjusted(left, 1, -1, -1), rad - 1, rad - 1);
        const BqTextStyle s = t.text(13);
        p.setFont(s.font());
        p.setPen(s.color);
        const double actionWidth = action_ ? action_->width() + bqPx(10) : 0;
        // The insets have to match those in sizeFor, or the text wraps into more lines than the
        // height allows. At scale 1 a button 60 wide makes the text stop 85 from the right edge;
        // the button begins at 70, which leaves 15 between them.
        p.drawText(r.adjusted(bqPx(14) + left, bqPx(10) + 1, -bqPx(14) - 1 - actionWidth, -bqPx(10) - 1),
                   Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, message_);
    }

private:
    QString message_;
    BqTone tone_;
    BqButton* action_ = nullptr;
};

// Holds a window's toasts and stacks them upwards from the bottom-right corner.
class ToastArea : public QObject {
public:
    explicit ToastArea(QWidget* window) : QObject(window), window_(window) {
        setObjectName(QStringLiteral("bqToastArea"));
        window->installEventFilter(this);
    }
    void add(Toast* toast) {
        // New toasts go to the end, and place relies on that order to put the newest at the
        // bottom.
        toasts_.emplace_back(toast);
        connect(toast, &QObject::destroyed, this, [this](QObject* gone) {
            // The toast is only a QWidget by now (its own destructor has run):
            // the list holds QWidget pointers, so reading them is no cast to Toast.
            std::erase_if(toasts_, [gone](const QPointer<QWidget>& t) { return !t || t.data() == gone; });
            place();
        });
        // A child added to a window already on screen stays hidden until it is shown explicitly.
        toast->show();
        place();
    }
    std::vector<QWidget*> toasts() const {
        std::vector<QWidget*> out;
        for (const auto& t : toasts_)
            if (t) out.push_back(t);
        return out;
    }
    void place() {
        // Comes first, because the loop below uses the pointers without testing them.
        std::erase_if(toasts_, [](const QPointer<QWidget>& t) { return !t; });
        int bottom = window_->height() - bqIntPx(20);
        const int right = window_->width() - bqIntPx(20);
        // Goes from newest to oldest, upwards. At scale 1 in a window 800 high, a newest toast 40
        // high takes 740 to 780 and the one above it ends at 732.
        for (auto it = toasts_.rbegin(); it != toasts_.rend(); ++it) {
            // The static cast relies on add accepting only Toast pointers and on the nulls having
            // just been removed.
            auto* t = static_cast<Toast*>(it->data());
            const QSize s = t->sizeFor(window_->width() - bqIntPx(40));
            t->setGeometry(right - s.width(), bottom - s.height(), s.width(), s.height());
            t->raise();
            bottom -= s.height() + bqIntPx(8);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Resize) place();
        // Returning false lets the window handle its resize as usual.
        return false;
    }

private:
    QWidget* window_;
    std::vector<QPointer<QWidget>> toasts_;  // each a live Toast, or null
};

ToastArea* areaOf(QWidget* window, bool create) {
    // ToastArea declares no meta-object of its own, so the object name is what tells it from other
    // children. Looking at direct children only keeps the area of a dialog owned by this window
    // from being taken for the window's.
    if (auto* a = window->findChild<ToastArea*>(QStringLiteral("bqToastArea"), Qt::FindDirectChildrenOnly)) return a;
    return create ? new ToastArea(window) : nullptr;
}

}  // namespace

namespace {

void showToast(QWidget* context, const QString& message, BqTone tone, std::optional<BqToastAction> action) {
    if (!context) return;
    QWidget* window = context->window();
    // Bad news and toasts with a button stay for the longer of the two roles, toastBadMs; the
    // others use toastMs.
    const bool long_ = tone == BqTone::bad || action.has_value();
    auto* toast = new Toast(message, tone, window, std::move(action));
    areaOf(window, true)->add(toast);
    QPointer<Toast> guard(toast);
    // The toast is the timer's context, so a toast that went earlier with its window is not
    // touched. deleteLater ends in the destroyed signal, on which the area removes it and moves
    // the others down.
    QTimer::singleShot(long_ ? bqKitTimings().toastBadMs : bqKitTimings().toastMs, toast, [guard] {
        if (guard) guard->deleteLater();
    });
}

}  // namespace

void bqToast(QWidget* context, const QString& message, BqTone tone) { showToast(context, message, tone, std::nullopt); }

void bqToast(QWidget* context, const QString& message, BqTone tone, BqToastAction action) {
    showToast(context, message, tone, std::move(action));
}

std::vector<QWidget*> bqToasts(QWidget* window) {
    if (!window) return {};
    // Accepts a widget anywhere in the window, and passes false so that merely asking does not
    // create an area.
    auto* a = areaOf(window->window(), false);
    return a ? a->toasts() : std::vector<QWidget*>{};
}
