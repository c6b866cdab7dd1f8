/*
 * Lays out and paints an application frame: a top bar, a sidebar that collapses to icons, an
 * optional status bar and one child widget in the remaining space. Setters store into the shell's
 * parameters and call refresh(), which derives the width mode, picks the sidebar's target width,
 * starts or skips the animation, updates the sidebars and ends in place(), where geometry is set.
 * Clicks on rows, group headers and the collapse toggle go the other way: they call the owner's
 * callbacks and leave the parameters alone, so the frame changes once the owner passes new values
 * back. Sizes are held unscaled and converted by bqPx or bqIntPx where used.
 */
#include <bq_design_system/shell.h>

#include <bq_design_system/brand.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/transition.h>
#include <bq_design_system/ui_scale.h>

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// These are unscaled units. sideWidth_ and sideTarget_ hold such values too, so they must go
// through bqIntPx before they reach a geometry call; comparing them with a widget's width() would
// be wrong at a scale other than 1.
constexpr double kExpanded = 212;
constexpr double kCollapsed = 44;
constexpr double kTopBar = 40;
constexpr double kStatusBar = 24;

// The curve starts fast and slows into its end. QEasingCurve needs the last segment to end at (1,
// 1), or the animation would not finish on its end value.
QEasingCurve easeOut() {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
}

// Tells a spacer by its type. A null pointer gives false, since qobject_cast passes null through.
bool isSpacer(const QWidget* w) { return qobject_cast<const BqFlexSpacer*>(w) != nullptr; }

// Text for display only; it binds no key.
QString toggleHint() {
#if defined(Q_OS_MACOS) || defined(Q_OS_IOS)
    return QStringLiteral("\u2318B");
#else
    return QStringLiteral("Ctrl+B");
#endif
}

// Paints an icon in a square at a centre, optionally mirrored left to right
// and turned (in turns) about its centre.
void paintIconAt(QPainter& p, const BqIconData& icon, QPointF centre, double size, const QColor& color,
                 bool mirror = false, double turn = 0) {
    // The icon is drawn around the origin after the translation, so both the mirroring and the
    // turn keep its centre in place. Painter transforms apply to the drawing in reverse order of
    // the calls: the icon is turned first and then mirrored. A turn of -0.25 is -90 degrees, a
    // quarter turn anticlockwise. save() and restore() keep all this from leaking into what the
    // caller paints next.
    p.save();
    p.translate(centre);
    if (mirror) p.scale(-1, 1);
    if (turn != 0) p.rotate(turn * 360);
    const double e = bqPx(size);
    bqPaintIcon(p, icon, QRectF(-e / 2, -e / 2, e, e), color, 1.8);
    p.restore();
}

// A box in the chrome colour with a 1-pixel border at its top or bottom.
class ChromeBar : public QWidget {
public:
    ChromeBar(bool borderTop, QWidget* parent) : QWidget(parent), top_(borderTop) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTokens& t = BqTokens::of(this);
        p.fillRect(rect(), t.chrome);
        // The border lies inside the bar, on its first or last pixel row. Layouts in the bar have
        // to leave that row free: buildStatusBar() does so with a top margin of 1, place() by
        // centring the lockups in the height less 1.
        p.fillRect(QRect(0, top_ ? 0 : height() - 1, width(), 1), t.line);
    }

private:
    bool top_;
};

// The brand area of the top bar: clips the lockup, 1-pixel right border.
class BrandBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(width() - 1, 0, 1, height()), BqTokens::of(this).line);
    }
};

// The vertical rule between status items: 1 × 12.
class StatusRule : public QWidget {
public:
    explicit StatusRule(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {1, bqIntPx(12)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), BqTokens::of(this).line);
    }
};

// The rule that stands for a titled group in the collapsed sidebar: 1 high
// with 6 of margin on every side.
class GroupRule : public QWidget {
public:
    explicit GroupRule(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // The height is the two margins plus the line: 6 + 1 + 6 = 13 at scale 1.
    QSize sizeHint() const override { return {bqIntPx(12) + 1, bqIntPx(12) + 1}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(bqIntPx(6), bqIntPx(6), width() - 2 * bqIntPx(6), 1), BqTokens::of(this).line);
    }
};

// The breadcrumbs: at most 360 wide. The last crumb (the page) keeps its
// width; when the bar is short the earlier ones shrink with an ellipsis,
// down to the ellipsis alone.
class Crumbs : public QWidget {
public:
    explicit Crumbs(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // The size hints depend on the texts, so the layout has to be told as well as the painting.
    void setCrumbs(const QStringList& crumbs) {
        crumbs_ = crumbs;
        updateGeometry();
        update();
    }
    // Adds the natural widths and one chevron gap before each crumb but the first. Crumbs 50, 70
    // and 40 wide need 50 + 70 + 40 + 2 × 23 = 206 at scale 1. Rounding up keeps a fraction of a
    // pixel from cutting the text, and the cap of 360 leaves longer paths to the sharing in
    // paintEvent().
    QSize sizeHint() const override {
        const BqTokens& t = BqTokens::read(this);
        double w = 0;
        for (int i = 0; i < crumbs_.size(); ++i) w += bqTextWidth(style(t, i), crumbs_[i]) + (i ? kChev() : 0);
        return {std::min(static_cast<int>(std::ceil(w)), bqIntPx(360)), bqIntPx(16)};
    }
    // This is what lets the top bar's layout squeeze the crumbs: the last one counts in full, the
    // earlier ones as a bare ellipsis each. Without crumbs the width is 0 and the height stays the
    // same.
    QSize minimumSizeHint() const override {
        if (crumbs_.isEmpty()) return {0, bqIntPx(16)};
        const BqTokens& t = BqTokens::read(this);
        const int last = static_cast<int>(crumbs_.size()) - 1;
        double w = bqTextWidth(style(t, last), crumbs_.back()) + last * kChev();
        for (int i = 0; i < last; ++i) w += bqTextWidth(style(t, i), QStringLiteral("\u2026"));
        return {std::min(static_cast<int>(std::ceil(w)), bqIntPx(360)), bqIntPx(16)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (crumbs_.isEmpty()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const BqTokens& t = BqTokens::of(this);
        const int last = static_cast<int>(crumbs_.size()) - 1;
        std::vector<double> natural;
        for (int i = 0; i < crumbs_.size(); ++i) natural.push_back(bqTextWidth(style(t, i), crumbs_[i]));
        // The page's crumb first; the earlier ones share what is left: the
        // narrow ones keep their width, the others share the rest equally.
        const double free = std::max(0.0, width() - kChev() * last);
        // The last crumb gives way only when it is wider than the whole space left by the
        // chevrons.
        const double lastW = std::min(natural.back(), free);
        std::vector<double> sorted(natural.begin(), natural.end() - 1);
        std::sort(sorted.begin(), sorted.end());
        // Finds the largest width an earlier crumb may take. Going from narrow to wide, a crumb
        // that fits its equal share keeps its width and hands the rest on. With 140 left for
        // crumbs of 20, 80 and 100, the first share is 46.7, so 20 fits and leaves 120; the next
        // share is 60, which 80 exceeds, so the cap is 60 and the widths become 20, 60 and 60.
        // When all fit, the cap ends at 1e9 and limits nothing.
        double left = free - lastW, cap = 1e9;
        size_t n = sorted.size();
        for (size_t k = 0; k < sorted.size(); ++k, --n) {
            cap = left / static_cast<double>(n);
            if (sorted[k] > cap) break;
            left -= sorted[k];
            cap = k + 1 == sorted.size() ? 1e9 : sorted[k];
        }
        double x = 0;
        for (int i = 0; i < crumbs_.size(); ++i) {
            if (i) {
                // The chevron is 11 wide and follows a gap of 6, so its centre is 6 + 5.5 from the
                // end of the crumb before it.
                paintIconAt(p, BqIcons::chev, QPointF(x + bqPx(6 + 5.5), height() / 2.0), 11, t.faint);
                x += kChev();
            }
            const BqTextStyle s = style(t, i);
            const double w = i == last ? lastW : std::min(natural[i], cap);
            bqDrawText(p, QRectF(x, 0, w + 0.5, height()), s, crumbs_[i]);
            x += w;
        }
    }

private:
    static double kChev() { return bqPx(23); }  // 6 + 11 + 6
    // Measuring and painting both take the style from here by index. The first crumb has a
    // different weight from the others, so measuring with the wrong index would give widths that
    // do not match the painted text.
    static BqTextStyle style(const BqTokens& t, int i) {
        return i == 0 ? t.text(12, {.color = t.ink2, .w = 600}) : t.text(12, {.color = t.ink, .w = 500});
    }
    QStringList crumbs_;
};

// The painted list of the sidebar: rows are children; it paints the bar of
// the selected row on its left padding.
class SideList : public QWidget {
public:
    // Takes a function instead of a list, so each paint reads the sidebar's current rows and no
    // second copy has to be kept in step.
    explicit SideList(std::function<std::vector<BqShellNavRow*>()> rows, QWidget* parent)
        : QWidget(parent), rows_(std::move(rows)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const BqTokens& t = BqTokens::of(this);
        for (BqShellNavRow* r : rows_()) {
            // A hidden row keeps its last geometry, so without this test the bar of a selected row
            // in a closed group would still be painted.
            if (!r->isSelected() || r->isHidden()) continue;
            const QRect g = r->geometry();
            // The bar belongs to the row's 25-high box and not to the gap of 1 below it. With 5
            // off at both ends it runs from 5 to 20. It starts 6 left of the row, which is the
            // list's left edge, because the list's padding is 6. The radius equals the bar's
            // width, so the right corners round over all of it.
            const double top = g.top() + bqPx(5), bottom = g.top() + bqPx(25) - bqPx(5);
            const double x = g.left() - bqPx(6), w = bqPx(2), rad = bqPx(2);
            QPainterPath path;
            path.moveTo(x, top);
            path.lineTo(x + w - rad, top);
            path.quadTo(x + w, top, x + w, top + rad);
            path.lineTo(x + w, bottom - rad);
            path.quadTo(x + w, bottom, x + w - rad, bottom);
            path.lineTo(x, bottom);
            path.closeSubpath();
            p.fillPath(path, t.accent);
        }
    }

private:
    std::function<std::vector<BqShellNavRow*>()> rows_;
};

// The foot of the sidebar: 1-pixel top border.
class SideFoot : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 1), BqTokens::of(this).line);
    }
};

// The overlay sidebar's header: the lockup over a bottom border.
class SideHeader : public QWidget {
public:
    SideHeader(const QString& edition, QWidget* parent) : QWidget(parent) {
        lockup_ = new BqLockup(edition, false, 1.0, this);
        // The height is scaled once, here. A change of scale reaches it because the sidebar is
        // then rebuilt with a new header.
        setFixedHeight(bqIntPx(40));
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const QSize s = lockup_->sizeHint();
        // The lockup is centred in the height less the bottom border's pixel.
        lockup_->setGeometry(bqIntPx(14), (height() - 1 - s.height()) / 2, s.width(), s.height());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), BqTokens::of(this).line);
    }

private:
    BqLockup* lockup_;
};

// The barrier of the narrow frame's overlay.
class Barrier : public QWidget {
public:
    Barrier(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), BqTokens::of(this).barrier);
    }
    // Accepting the press keeps it from travelling on to the shell underneath. The barrier covers
    // the content while shown, so a press outside the overlay closes it and does nothing else.
    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        if (onTap_) onTap_();
    }

private:
    std::function<void()> onTap_;
};

}  // namespace

// --- Spacer ------------------------------------------------------------------

BqFlexSpacer::BqFlexSpacer(QWidget* parent) : QWidget(parent) {
    // The bars recognise this type through isSpacer() and give it stretch 1, in place of the
    // stretch they otherwise add at their end.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// --- Status item -----------------------------------------------------------------

BqStatusItem::BqStatusItem(const QString& value, std::optional<QString> label, std::optional<QString> tooltip,
                           std::optional<BqTone> tone, bool mono, bool live, QWidget* parent)
    : BqHover(BqHover::Options{.tooltip = tooltip.value_or(QString())}, parent),
      value_(value),
      label_(std::move(label)),
      tone_(tone),
      mono_(mono),
      live_(live) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without a tone there is no dot, whatever live says. The dot lets mouse events through so
    // that hovering it still counts as hovering the item and brings up its tooltip.
    if (tone_) {
        if (live_)
            dot_ = new BqLiveDot(*tone_, this);
        else
            dot_ = new BqStatusDot(*tone_, this);
        dot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

// The size policy is fixed, so a longer value gets room only because updateGeometry() makes the
// layout ask for the size hint again.
void BqStatusItem::setValue(const QString& value) {
    value_ = value;
    updateGeometry();
    update();
}

namespace {
// Both styles are shared by sizeHint() and paintContent(), so the measured and the painted text
// cannot drift apart.
BqTextStyle statusLabelStyle(const BqTokens& t) { return t.text(11, {.color = t.muted, .height = 1.0}); }
BqTextStyle statusValueStyle(const BqTokens& t, bool mono) {
    return mono ? t.mono(10.5, {.color = t.ink2, .height = 1.0}) : t.text(11, {.color = t.ink2, .height = 1.0});
}
}  // namespace

// Widths add up from left to right in the order paintContent() uses: dot and 6, label and 5, then
// the value. A dot of 6, a label of 30 and a value of 40 give 6 + 6 + 30 + 5 + 40 = 87 at scale 1.
// The height is that of the tallest part. A change to a gap here must be made in paintContent()
// too.
QSize BqStatusItem::sizeHint() const {
    const BqTokens& t = BqTokens::read(this);
    double w = 0, h = statusValueStyle(t, mono_).lineBox();
    if (dot_) {
        w += dot_->sizeHint().width() + bqPx(6);
        h = std::max<double>(h, dot_->sizeHint().height());
    }
    if (label_) {
        w += bqTextWidth(statusLabelStyle(t), *label_) + bqPx(5);
        h = std::max(h, statusLabelStyle(t).lineBox());
    }
    w += bqTextWidth(statusValueStyle(t, mono_), value_);
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void BqStatusItem::placeDot() {
    if (!dot_) return;
    const QSize s = dot_->sizeHint();
    dot_->setGeometry(0, (height() - s.height()) / 2, s.width(), s.height());
}

void BqStatusItem::resizeEvent(QResizeEvent*) { placeDot(); }

void BqStatusItem::paintContent(QPainter& p, const QRect& rect, bool, bool) {
    const BqTokens& t = BqTokens::of(this);
    double x = rect.left();
    // The dot is a child that paints itself; only its room is skipped here.
    if (dot_) x += dot_->sizeHint().width() + bqPx(6);
    if (label_) {
        const BqTextStyle s = statusLabelStyle(t);
        const double w = bqTextWidth(s, *label_);
        bqDrawText(p, QRectF(x, rect.top(), w + 1, rect.height()), s, *label_);
        x += w + bqPx(5);
    }
    // QRect::right() is the last pixel inside the rectangle, so 1 is added to get its edge.
    bqDrawText(p, QRectF(x, rect.top(), rect.right() + 1 - x, rect.height()), statusValueStyle(t, mono_), value_);
}

// --- Group header ------------------------------------------------------------------

BqShellGroupHeader::BqShellGroupHeader(const QString& title, int count, bool open, std::function<void()> onTap,
                                       QWidget* parent)
    : BqHover(BqHover::Options{.onTap = std::move(onTap), .focusable = false}, parent),
      title_(title),
      count_(count),
      open_(open),
      turn_(new BqTransition(this, 120)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The angle is in turns: 0 when open, a quarter turn anticlockwise when closed. turn() reads
    // the value shown at the moment, which lies between the two during the 120 ms change.
    turn_->follow(open ? 0.0 : -0.25);
    connect(this, &BqHover::flagsChanged, this, qOverload<>(&QWidget::update));
}

// BqShellSidebar::apply() calls this on each refresh, so an unchanged state has to return early
// instead of causing a repaint.
void BqShellGroupHeader::setOpen(bool open) {
    if (open == open_) return;
    open_ = open;
    turn_->follow(open ? 0.0 : -0.25);
    update();
}

double BqShellGroupHeader::turn() const { return turn_->shown().toDouble(); }

// The height is 12 above, the taller of the title's and the icon's line, and 5 below: 12 + 11 + 5
// = 28 at scale 1. The width is only a starting point, as the sidebar's column stretches the
// header.
QSize BqShellGroupHeader::sizeHint() const {
    const double line = std::max(bqPx(10), bqPx(11));
    return {bqIntPx(60), static_cast<int>(std::ceil(bqPx(12) + line + bqPx(5)))};
}

void BqShellGroupHeader::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF inner = QRectF(rect).adjusted(bqPx(8), bqPx(12), -bqPx(6), -bqPx(5));
    const double iconX = inner.right() - bqPx(11);
    const BqTextStyle ts = t.text(10, {.color = hovered ? t.ink2 : t.muted, .height = 1.0, .spacing = 0.9, .w = 600});
    const BqTextStyle cs = t.mono(10, {.color = t.faint, .height = 1.0, .w = 500});
    const QString caps = title_.toUpper();
    const QString count = QString::number(count_);
    const double cw = bqTextWidth(cs, count);
    // The title gets what the icon, the gap of 6 and the count leave over, so the count stays
    // readable beside a long title. In a header 200 wide the icon starts at 183 and the text at 8;
    // a count 6 wide leaves 183 - 8 - 6 - 6 = 163. The outer maximum keeps a very narrow header
    // from giving a negative width.
    const double tw = std::min(bqTextWidth(ts, caps), std::max(0.0, iconX - inner.left() - bqPx(6) - cw));
    bqDrawText(p, QRectF(inner.left(), inner.top(), tw + 0.5, inner.height()), ts, caps);
    bqDrawText(p, QRectF(inner.left() + tw + bqPx(6), inner.top(), cw + 1, inner.height()), cs, count);
    paintIconAt(p, BqIcons::chevd, QPointF(iconX + bqPx(5.5), inner.center().y()), 11, t.muted, false, turn());
}

// --- Navigation row -----------------------------------------------------------------

BqShellNavRow::BqShellNavRow(const BqNavItem& item, bool collapsed, std::function<void()> onTap, QWidget* parent)
    : BqHover(BqHover::Options{.onTap = std::move(onTap), .focusable = true}, parent),
      item_(item),
      collapsed_(!collapsed),
      fill_(new BqTransition(this, 120)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &BqHover::flagsChanged, this, [this] { fill_->follow(targetFill()); });
    // collapsed_ was initialised to the opposite value, so this call gets past the early return in
    // setCollapsed() and sets the tooltip.
    setCollapsed(collapsed);
    fill_->follow(targetFill());
}

void BqShellNavRow::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    fill_->follow(targetFill());
    update();
}

QColor BqShellNavRow::fill() const { return fill_->shown().value<QColor>(); }

// The tooltip stands in for the label, which is not painted while collapsed. An expanded row
// clears it.
void BqShellNavRow::setCollapsed(bool collapsed) {
    if (collapsed == collapsed_) return;
    collapsed_ = collapsed;
    setTooltip(collapsed ? item_.label : QString());
    update();
}

// Selection comes before hovering, so a selected row does not change its fill under the pointer.
// The resting state is a fully transparent colour and not an invalid one, which gives the
// transition a real colour to fade to and from.
QColor BqShellNavRow::targetFill() const {
    const BqTokens& t = BqTokens::read(this);
    if (selected_) {
        QColor c = t.accent;
        c.setAlphaF(t.isDark ? 0.13f : 0.09f);
        return c;
    }
    if (hovered()) return t.hover;
    return QColor(0, 0, 0, 0);
}

// The box is 25 high and the extra 1 is the gap to the next row, as the list's layout has no
// spacing. The widths are those of the sidebar less its padding of 6 on both sides: 44 - 12 = 32
// and 212 - 12 = 200.
QSize BqShellNavRow::sizeHint() const { return {bqIntPx(collapsed_ ? 32 : 200), bqIntPx(25) + bqIntPx(1)}; }

void BqShellNavRow::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(rect.left(), rect.top(), rect.width(), bqIntPx(25));
    // Asking for the target again at each paint takes up token colours that have changed since the
    // last hover or selection change.
    const QColor fill = fill_->follow(targetFill());
    if (fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, bqPx(3), bqPx(3));
    }
    const QColor iconColor = selected_ ? t.accent : t.muted;
    if (collapsed_) {
        paintIconAt(p, item_.icon, box.center(), 14, iconColor);
        return;
    }
    const double x = box.left() + bqPx(8);
    paintIconAt(p, item_.icon, QPointF(x + bqPx(7), box.center().y()), 14, iconColor);
    const BqTextStyle s =
        t.text(12.5, {.color = (selected_ || hovered) ? t.ink : t.ink2, .height = 1.0, .w = selected_ ? 500 : 400});
    // The label starts after the padding of 8, the icon of 14 and a gap of 9, so 31 from the box's
    // left edge.
    const double lx = x + bqPx(14 + 9);
    bqDrawText(p, QRectF(lx, box.top(), box.right() - bqPx(8) - lx, box.height()), s, item_.label);
}

// --- Foot row -----------------------------------------------------------------------

BqShellFootRow::BqShellFootRow(const BqIconData& icon, const QString& label, std::optional<QString> hint,
                               bool collapsed, bool mirror, std::function<void()> onTap, QWidget* parent)
    : BqHover(BqHover::Options{.onTap = std::move(onTap), .focusable = true}, parent),
      icon_(icon),
      label_(label),
      hint_(std::move(hint)),
      collapsed_(collapsed),
      mirror_(mirror) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A collapsed row paints no label, so the tooltip carries label and hint together, as in
    // "Expand (Ctrl+B)". An expanded row shows both in place: the hint becomes the key box made
    // below.
    if (collapsed_) setTooltip(hint_ ? label_ + QStringLiteral(" (") + *hint_ + QStringLiteral(")") : label_);
    if (!collapsed_ && hint_) {
        kbd_ = new BqKbd(*hint_, this);
        kbd_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(this, &BqHover::flagsChanged, this, qOverload<>(&QWidget::update));
}

QSize BqShellFootRow::sizeHint() const { return {bqIntPx(collapsed_ ? 32 : 200), bqIntPx(24)}; }

// paintContent() reads the key box's position to find where the label must end, so the box has to
// be placed whenever the size changes.
void BqShellFootRow::resizeEvent(QResizeEvent*) {
    if (!kbd_) return;
    const QSize s = kbd_->sizeHint();
    kbd_->setGeometry(width() - bqIntPx(8) - s.width(), (height() - s.height()) / 2, s.width(), s.height());
}

void BqShellFootRow::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(rect);
    if (hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.hover);
        p.drawRoundedRect(box, bqPx(3), bqPx(3));
    }
    const QColor c = hovered ? t.ink : t.muted;
    if (collapsed_) {
        paintIconAt(p, icon_, box.center(), 14, c, mirror_);
        return;
    }
    const double x = box.left() + bqPx(8);
    paintIconAt(p, icon_, QPointF(x + bqPx(7), box.center().y()), 14, c, mirror_);
    const double lx = x + bqPx(14 + 9);
    // The label stops 6 before the key box, or 8 before the edge when there is none.
    const double right = kbd_ ? kbd_->geometry().left() - bqPx(6) : box.right() - bqPx(8);
    bqDrawText(p, QRectF(lx, box.top(), std::max(0.0, right - lx), box.height()),
               t.text(11.5, {.color = c, .height = 1.0}), label_);
}

// --- Sidebar --------------------------------------------------------------------------

BqShellSidebar::BqShellSidebar(BqShell* shell, bool overlay, QWidget* parent)
    : QWidget(parent), shell_(shell), overlay_(overlay) {
    rebuild();
}

// Unscaled, and the width the sidebar is heading for, not the one it has during an animation.
double BqShellSidebar::targetWidth() const { return collapsed_ ? kCollapsed : kExpanded; }

// Builds the whole content again from the shell's parameters, for changes that apply() cannot make
// on existing widgets.
void BqShellSidebar::rebuild() {
    // The rows, headers, rules and foot rows are descendants of content_ and go with it, so the
    // lists that point to them are emptied at once, before other code can read them.
    delete content_;
    rows_.clear();
    headers_.clear();
    rules_.clear();
    groupRows_.clear();
    footRows_.clear();
    toggle_ = nullptr;
    // The overlay is shown expanded whatever the collapsed setting says.
    collapsed_ = overlay_ ? false : shell_->shownCollapsed();

    content_ = new QWidget(this);
    auto* col = new QVBoxLayout(content_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The overlay carries its own lockup because the top bar hides the brand area in narrow mode.
    if (overlay_) col->addWidget(new SideHeader(shell_->params_.edition, content_));

    auto* scroll = new QScrollArea(content_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // With the automatic background off, the colour painted by the sidebar shows through the
    // scroll area.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    // The list has no parent yet; scroll->setWidget() below takes ownership of it.
    list_ = new SideList([this] { return rows_; }, nullptr);
    auto* lc = new QVBoxLayout(list_);
    const int pad = bqIntPx(6);
    lc->setContentsMargins(pad, pad, pad, pad);
    lc->setSpacing(0);
    const BqShell::Params& ps = shell_->params_;
    for (const BqNavGroup& g : ps.groups) {
        if (g.title) {
            // The title is copied into the callback. A reference into the shell's groups would
            // dangle, since setParams() replaces them and keeps this header when the groups
            // compare equal.
            const QString title = *g.title;
            QPointer<BqShell> sh(shell_);
            auto* h = new BqShellGroupHeader(title, static_cast<int>(g.items.size()), !ps.closedGroups.contains(title),
                                             [sh, title] {
                                                 if (sh) sh->toggleGroup(title);
                                             },
                                             list_);
            headers_.push_back(h);
            lc->addWidget(h);
            // A titled group gets both a header and a rule; apply() shows the header when expanded
            // and the rule when collapsed.
            auto* rule = new GroupRule(list_);
            rules_.push_back(rule);
            lc->addWidget(rule);
        } else {
            // The null entries keep headers_, rules_ and groupRows_ aligned with the groups, so
            // that apply() can use one index for all of them.
            headers_.push_back(nullptr);
            rules_.push_back(nullptr);
        }
        const int first = static_cast<int>(rows_.size());
        for (const BqNavItem& item : g.items) {
            QPointer<BqShell> sh(shell_);
            const QString id = item.id;
            auto* row = new BqShellNavRow(item, collapsed_,
                                          [sh, id] {
                                              if (sh) sh->navigate(id);
                                          },
                                          list_);
            rows_.push_back(row);
            lc->addWidget(row);
        }
        // The pair is a half-open range into rows_: groups of 2 and 3 items give (0, 2) and (2,
        // 5). An empty group gives two equal numbers and so no rows.
        groupRows_.emplace_back(first, static_cast<int>(rows_.size()));
    }
    lc->addStretch(1);
    scroll->setWidget(list_);
    list_->setAutoFillBackground(false);  // setWidget turns it on
    col->addWidget(scroll, 1);

    auto* foot = new SideFoot(content_);
    auto* fc = new QVBoxLayout(foot);
    // The extra 1 on top is the foot's border.
    fc->setContentsMargins(pad, pad + 1, pad, pad);
    fc->setSpacing(0);
    for (const BqFootLink& link : ps.footLinks) {
        auto* r = new BqShellFootRow(link.icon, link.label, link.hint, collapsed_, false, link.onTap, foot);
        footRows_.push_back(r);
        fc->addWidget(r);
    }
    QPointer<BqShell> sh(shell_);
    // The same flag is passed for collapsed and for mirror, so the icon is flipped left to right
    // while the sidebar is collapsed.
    toggle_ = new BqShellFootRow(BqIcons::side, collapsed_ ? QStringLiteral("Expand") : QStringLiteral("Collapse"),
                                 toggleHint(), collapsed_, collapsed_,
                                 [sh] {
                                     if (sh) sh->toggle();
                                 },
                                 foot);
    footRows_.push_back(toggle_);
    fc->addWidget(toggle_);
    col->addWidget(foot);

    // collapsed_ was set above from the same source that apply() compares it with, so this call
    // does not lead back into rebuild().
    apply();
    // Qt does not show a child added to a parent that is already visible, so it is shown by hand.
    // It is also placed by hand, because a rebuild at an unchanged size brings no resize event.
    content_->show();
    placeContent();
}

// Brings the existing widgets in line with the shell's collapsed state, closed groups and current
// item. It does not notice changed items or foot links; those need rebuild(), as setParams() does.
void BqShellSidebar::apply() {
    const bool collapsed = overlay_ ? false : shell_->shownCollapsed();
    if (collapsed != collapsed_) {
        rebuild();  // the foot rows and the target width change
        return;
    }
    const BqShell::Params& ps = shell_->params_;
    // groupRows_ describes the groups as of the last rebuild, so the index is held within both
    // lists.
    for (size_t gi = 0; gi < ps.groups.size() && gi < groupRows_.size(); ++gi) {
        const BqNavGroup& g = ps.groups[gi];
        const bool closed = g.title && ps.closedGroups.contains(*g.title);
        if (headers_[gi]) {
            headers_[gi]->setVisible(!collapsed_);
            headers_[gi]->setOpen(!closed);
        }
        if (rules_[gi]) rules_[gi]->setVisible(collapsed_);
        // A collapsed sidebar shows the rows of closed groups too, because the headers that could
        // open them are hidden.
        const bool shown = !g.title || collapsed_ || !closed;
        for (int r = groupRows_[gi].first; r < groupRows_[gi].second; ++r) {
            rows_[r]->setVisible(shown);
            // Selection is decided by id alone. When no row has the current id, none is selected.
            rows_[r]->setSelected(rows_[r]->item().id == ps.current);
            rows_[r]->setCollapsed(collapsed_);
        }
    }
    // The selection bar is painted by the list and not by the row, so the list needs its own
    // repaint.
    if (list_) list_->update();
}

// The content takes the target width at once while the sidebar's own width animates. The moving
// edge therefore uncovers or clips the rows, and they are not laid out again at each step.
void BqShellSidebar::placeContent() {
    if (content_) content_->setGeometry(0, 0, bqIntPx(targetWidth()), height());
}

void BqShellSidebar::resizeEvent(QResizeEvent*) { placeContent(); }

void BqShellSidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.fillRect(rect(), t.sidebar);
    p.fillRect(QRect(width() - 1, 0, 1, height()), t.line);
}

// --- Shell --------------------------------------------------------------------------

BqShell::BqShell(Params params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(160);
    anim_->setEasingCurve(easeOut());
    // Each step changes geometry only. Mode, rows and visibility were settled by the refresh()
    // that started the animation.
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        sideWidth_ = v.toDouble();
        place();
    });

    topBar_ = new ChromeBar(false, this);
    topRow_ = new QHBoxLayout(topBar_);
    topRow_->setContentsMargins(0, 0, 0, 0);
    topRow_->setSpacing(0);
    QPointer<BqShell> self(this);
    menu_ = new BqIconButton(BqIcons::side, QStringLiteral("Menu"),
                             [self] {
                                 if (self) self->openOverlay();
                             },
                             26, topBar_);
    brand_ = new BrandBox(topBar_);
    // Both forms of the lockup exist side by side; refresh() shows one of them.
    brandFull_ = new BqLockup(params_.edition, false, 1.0, brand_);
    brandMark_ = new BqLockup(params_.edition, true, 1.0, brand_);
    crumbs_ = new Crumbs(topBar_);
    statusBar_ = new ChromeBar(true, this);
    statusRow_ = new QHBoxLayout(statusBar_);
    statusRow_->setSpacing(0);

    sidebar_ = new BqShellSidebar(this, false, this);
    barrier_ = new Barrier(
        [self] {
            if (self) self->closeOverlay();
        },
        this);
    barrier_->hide();

    // These follow the interface scale themselves (see the connection below).
    for (QWidget* w : std::initializer_list<QWidget*>{this, topBar_, statusBar_, brand_, sidebar_})
        w->setProperty("bqScalesItself", true);

    // With empty old parameters there is nothing to delete, so this only takes in the widgets
    // passed to the constructor.
    adopt(Params{});
    // Recording the mode first keeps the refresh() below from seeing a change and building the top
    // bar a second time.
    lastMode_ = mode();
    lastCollapsed_ = shownCollapsed();
    buildTopBar();
    buildStatusBar();
    refresh(false);

    // Margins, spacings and fixed sizes were turned into pixels when the layouts were built, so a
    // new scale needs them built again. The width then jumps to its new value without animation.
    connect(BqUiScaleNotifier::instance(), &BqUiScaleNotifier::changed, this, [this] {
        sidebar_->rebuild();
        if (overlaySidebar_) overlaySidebar_->rebuild();
        buildTopBar();
        buildStatusBar();
        refresh(false);
    });
}

BqShell::~BqShell() = default;

// The shell owns the widgets in its parameters. This deletes those in the old set that the new one
// no longer holds and gives the others their parents, so params_ must already hold the new set.
// The search covers all slots: a widget moved from the actions to the status items is kept.
void BqShell::adopt(const Params& old) {
    auto keep = [this](QWidget* w) {
        if (!w) return false;
        const Params& p = params_;
        if (w == p.leading || w == p.child) return true;
        return std::find(p.statusItems.begin(), p.statusItems.end(), w) != p.statusItems.end() ||
               std::find(p.actions.begin(), p.actions.end(), w) != p.actions.end();
    };
    std::vector<QWidget*> gone{old.leading, old.child};
    gone.insert(gone.end(), old.statusItems.begin(), old.statusItems.end());
    gone.insert(gone.end(), old.actions.begin(), old.actions.end());
    for (QWidget* w : gone)
        if (w && !keep(w)) delete w;
    // Changing the parent hides a widget. The build functions show the leading widget, the actions
    // and the status items again; the child is in no layout and is shown here.
    if (params_.leading) params_.leading->setParent(topBar_);
    for (QWidget* a : params_.actions)
        if (a) a->setParent(topBar_);
    for (QWidget* s : params_.statusItems)
        if (s) s->setParent(statusBar_);
    if (params_.child) {
        params_.child->setParent(this);
        params_.child->show();
        // The child goes to the bottom of the stack, below the bars, the sidebar and the barrier.
        params_.child->lower();
    }
    static_cast<Crumbs*>(crumbs_)->setCrumbs(params_.crumbs);
}

// The order matters: the new parameters are in place before adopt() compares them with the old,
// and the lockups and sidebars are rebuilt before refresh() shows and places them.
void BqShell::setParams(Params params) {
    Params old = std::move(params_);
    params_ = std::move(params);
    adopt(old);
    // Compares what the rows display and report: titles, ids, labels and icon names, in order.
    // Moving an item therefore counts as a change.
    auto sameGroups = [](const std::vector<BqNavGroup>& a, const std::vector<BqNavGroup>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].title != b[i].title || a[i].items.size() != b[i].items.size()) return false;
            for (size_t j = 0; j < a[i].items.size(); ++j) {
                const BqNavItem &x = a[i].items[j], &y = b[i].items[j];
                if (x.id != y.id || x.label != y.label || x.icon.name != y.icon.name) return false;
            }
        }
        return true;
    };
    if (old.edition != params_.edition) {
        delete brandFull_;
        delete brandMark_;
        // New children of a visible parent start hidden; refresh() at the end shows the right one
        // and place() positions both.
        brandFull_ = new BqLockup(params_.edition, false, 1.0, brand_);
        brandMark_ = new BqLockup(params_.edition, true, 1.0, brand_);
    }
    // Foot links carry actions that cannot be compared: the rows are built
    // again whenever the groups change or links are passed.
    if (!sameGroups(old.groups, params_.groups) || !old.footLinks.empty() || !params_.footLinks.empty() ||
        old.edition != params_.edition) {
        // The edition is part of the condition because the overlay's header shows it.
        sidebar_->rebuild();
        if (overlaySidebar_) overlaySidebar_->rebuild();
    }
    buildTopBar();
    buildStatusBar();
    refresh(true);
}

void BqShell::setCurrent(const QString& current) {
    params_.current = current;
    refresh(true);
}

// Stores the setting in any mode, though it shows in wide mode only; a frame widened later picks
// it up. It does not call onCollapsed, so an owner can call it from that callback without a loop.
void BqShell::setCollapsed(bool collapsed) {
    params_.collapsed = collapsed;
    refresh(true);
}

void BqShell::setClosedGroups(const QSet<QString>& closed) {
    params_.closedGroups = closed;
    refresh(true);
}

// No refresh() is needed: the crumbs report their new size to the top bar's layout themselves.
void BqShell::setCrumbs(const QStringList& crumbs) {
    params_.crumbs = crumbs;
    static_cast<Crumbs*>(crumbs_)->setCrumbs(crumbs);
}

// The lower bound belongs to the wider mode: 599 is narrow, 600 and 899 are middle, 900 is wide.
BqShell::Mode BqShell::modeFor(double w) {
    if (w < 600) return Mode::narrow;
    if (w < 900) return Mode::middle;
    return Mode::wide;
}

// The limits apply to the unscaled width, so a frame 1200 pixels wide at scale 1.5 counts as 800
// and is in middle mode.
BqShell::Mode BqShell::mode() const { return modeFor(width() / bqUiScale()); }

bool BqShell::shownCollapsed() const {
    switch (mode()) {
        case Mode::narrow: return false;
        case Mode::middle: return true;
        case Mode::wide: return params_.collapsed;
    }
    return false;
}

bool BqShell::crumbsShown() const { return mode() == Mode::wide; }

bool BqShell::statusBarShown() const { return mode() != Mode::narrow && !params_.statusItems.empty(); }

// Asks the owner for the opposite of the stored setting and changes nothing itself. Without a
// callback a click has no effect.
void BqShell::toggle() {
    if (params_.onCollapsed) params_.onCollapsed(!params_.collapsed);
}

// Works on a copy, so the shown groups stay as they are until the owner passes the new set to
// setClosedGroups() or setParams().
void BqShell::toggleGroup(const QString& title) {
    QSet<QString> next = params_.closedGroups;
    if (next.contains(title))
        next.remove(title);
    else
        next.insert(title);
    if (params_.onClosedGroups) params_.onClosedGroups(next);
}

// Sets a wish that takes effect in narrow mode only; refresh() combines it with the mode.
void BqShell::openOverlay() {
    overlayOpen_ = true;
    refresh(false);
}

void BqShell::closeOverlay() {
    overlayOpen_ = false;
    refresh(false);
}

// The callback may resize or even delete the shell. The mode is therefore read before the call,
// and the shell is reached through the guarded pointer after it.
void BqShell::navigate(const QString& id) {
    QPointer<BqShell> self(this);
    const bool narrow = mode() == Mode::narrow;
    if (params_.onNavigate) params_.onNavigate(id);
    if (self && narrow) self->closeOverlay();
}

int BqShell::sidebarWidth() const { return bqIntPx(sideWidth_); }
int BqShell::sidebarTarget() const { return bqIntPx(sideTarget_); }

// Brings the sidebar to its target at once. The width is also set directly, so the result is the
// same when no animation was running.
void BqShell::finishAnimation() {
    if (anim_->state() == QAbstractAnimation::Running) anim_->setCurrentTime(anim_->duration());
    anim_->stop();
    sideWidth_ = sideTarget_;
    place();
}

// Takes the layout apart and fills it again for the current mode. Deleting a layout item does not
// delete its widget, so the widgets stay children of the bar and can be added again.
void BqShell::buildTopBar() {
    while (QLayoutItem* item = topRow_->takeAt(0)) delete item;
    const bool narrow = mode() == Mode::narrow;
    menu_->setVisible(narrow);
    brand_->setVisible(!narrow);
    if (narrow) {
        topRow_->addSpacing(bqIntPx(6));
        topRow_->addWidget(menu_, 0, Qt::AlignVCenter);
        topRow_->addSpacing(bqIntPx(6));
    } else {
        topRow_->addWidget(brand_);
    }
    topRow_->addSpacing(bqIntPx(8));
    if (params_.leading) {
        topRow_->addWidget(params_.leading, 0, Qt::AlignVCenter);
        params_.leading->show();
    }
    topRow_->addSpacing(bqIntPx(12));
    // Outside wide mode the crumbs are left out of the layout, so they must also be hidden, or
    // they would stay at their last position.
    crumbs_->setVisible(crumbsShown());
    if (crumbsShown()) topRow_->addWidget(crumbs_, 0, Qt::AlignVCenter);
    topRow_->addSpacing(bqIntPx(10));
    bool spacer = false;
    for (size_t i = 0; i < params_.actions.size(); ++i) {
        QWidget* a = params_.actions[i];
        if (!a) continue;
        a->show();
        if (isSpacer(a)) {
            spacer = true;
            // Several spacers share the free width equally. With at least one, the stretch at the
            // end is left out, so the actions after it sit at the right edge.
            topRow_->addWidget(a, 1);
            continue;
        }
        // An action gives up width only as far as a minimum size hint of its
        // own says (a status that can fall back to its dot); the others keep
        // their size, so that a full bar shortens the breadcrumbs, not the
        // account button at its end.
        if (!a->minimumSizeHint().isValid()) a->setSizePolicy(QSizePolicy::Fixed, a->sizePolicy().verticalPolicy());
        if (i > 0) topRow_->addSpacing(bqIntPx(8));
        topRow_->addWidget(a, 0, Qt::AlignVCenter);
    }
    if (!spacer) topRow_->addStretch(1);
    topRow_->addSpacing(bqIntPx(10));
}

void BqShell::buildStatusBar() {
    while (QLayoutItem* item = statusRow_->takeAt(0)) delete item;
    // Unlike the items, the rules are made by this function, so they are deleted with each new
    // build.
    for (QWidget* r : statusRules_) delete r;
    statusRules_.clear();
    // The top margin of 1 keeps the items off the bar's border.
    statusRow_->setContentsMargins(bqIntPx(4), 1, bqIntPx(4), 0);
    statusBar_->setFont(BqTokens::read(this).text(11).font());
    const auto& items = params_.statusItems;
    bool spacer = false;
    for (size_t i = 0; i < items.size(); ++i) {
        QWidget* it = items[i];
        if (!it) continue;
        it->show();
        if (isSpacer(it)) {
            spacer = true;
            statusRow_->addWidget(it, 1);
            continue;
        }
        // A rule stands between two neighbouring items but not beside a spacer: items A, B,
        // spacer, C give one rule, between A and B. The spacing of 8 on both sides of an item then
        // puts 8 on either side of the rule.
        if (i >= 1 && !isSpacer(items[i - 1])) {
            auto* rule = new StatusRule(statusBar_);
            statusRules_.push_back(rule);
            statusRow_->addWidget(rule, 0, Qt::AlignVCenter);
        }
        statusRow_->addSpacing(bqIntPx(8));
        statusRow_->addWidget(it, 0, Qt::AlignVCenter);
        statusRow_->addSpacing(bqIntPx(8));
    }
    if (!spacer) statusRow_->addStretch(1);
}

// Every change of mode, size or setting comes through here. It can be called at any time and
// repeated: with nothing changed it leaves a running animation alone and only applies and places
// again.
void BqShell::refresh(bool animate) {
    const Mode m = mode();
    const bool collapsed = shownCollapsed();
    const double target = m == Mode::narrow ? 0 : (collapsed ? kCollapsed : kExpanded);
    const bool modeChanged = m != lastMode_;
    // On entering or leaving narrow mode the sidebar disappears or appears as a whole, so its
    // width jumps instead of animating.
    const bool narrowChanged = modeChanged && (m == Mode::narrow || lastMode_ == Mode::narrow);
    if (modeChanged) {
        lastMode_ = m;
        // The menu button, brand and crumbs in the bar depend on the mode.
        buildTopBar();
    }
    lastCollapsed_ = collapsed;
    if (!animate || !isVisible() || narrowChanged || !built_) {
        anim_->stop();
        sideWidth_ = target;
    } else if (target != sideTarget_ || (anim_->state() != QAbstractAnimation::Running && sideWidth_ != target)) {
        // A new run starts only for a new target, or when the width is off its target with nothing
        // running. It starts from the width shown now: at 120 on the way to 212, a collapse runs
        // from 120 to 44 without a jump.
        anim_->stop();
        anim_->setStartValue(sideWidth_);
        anim_->setEndValue(target);
        anim_->start();
    }
    // Stored only after the comparison above, which needs the previous target.
    sideTarget_ = target;
    sidebar_->apply();

    // The narrow overlay: built while open in narrow mode; the flag stays
    // when the width changes, so an open overlay comes back.
    const bool showOverlay = overlayOpen_ && m == Mode::narrow;
    if (showOverlay && !overlaySidebar_) {
        overlaySidebar_ = new BqShellSidebar(this, true, this);
        overlaySidebar_->setProperty("bqScalesItself", true);
    } else if (!showOverlay && overlaySidebar_) {
        // The deletion clears the guarded pointer, so the test below skips the overlay.
        delete overlaySidebar_.data();
    }
    if (overlaySidebar_) overlaySidebar_->apply();
    barrier_->setVisible(showOverlay);

    // Decided by the target and not the moving width, so the lockup changes once, as the animation
    // starts.
    const bool full = target >= kExpanded;
    brandFull_->setVisible(full);
    brandMark_->setVisible(!full);
    place();
}

// Sets all geometry from the current sideWidth_; runs on each animation step and at the end of
// each refresh(). At scale 1 a frame of 1000 × 700 with an expanded sidebar and a status bar gives
// a body of 700 - 40 - 24 = 636 high, with 212 for the sidebar and 788 for the child.
void BqShell::place() {
    const int w = width(), h = height();
    const int topH = bqIntPx(kTopBar);
    topBar_->setGeometry(0, 0, w, topH);
    const bool status = statusBarShown();
    const int sbH = status ? bqIntPx(kStatusBar) : 0;
    statusBar_->setVisible(status);
    if (status) statusBar_->setGeometry(0, h - sbH, w, sbH);
    const QRect body(0, topH, w, std::max(0, h - topH - sbH));
    const bool narrow = mode() == Mode::narrow;
    const int sw = narrow ? 0 : bqIntPx(sideWidth_);
    sidebar_->setVisible(!narrow);
    if (!narrow) sidebar_->setGeometry(0, body.top(), sw, body.height());
    if (params_.child) params_.child->setGeometry(sw, body.top(), w - sw, body.height());

    // The brand area follows the sidebar's width, which keeps their right borders in one line
    // during the animation.
    brand_->setFixedWidth(std::max(0, sw));
    const QSize fs = brandFull_->sizeHint(), ms = brandMark_->sizeHint();
    const int bh = topH - 1;
    brandFull_->setGeometry(bqIntPx(14), (bh - fs.height()) / 2, fs.width(), fs.height());
    // Centred in the target width, so the mark stands still while the brand area around it
    // narrows.
    brandMark_->setGeometry((bqIntPx(sideTarget_) - ms.width()) / 2, (bh - ms.height()) / 2, ms.width(), ms.height());

    if (!barrier_->isHidden()) {
        barrier_->setGeometry(body);
        // The order of the raise() calls sets the stack: the barrier over the content, the overlay
        // over the barrier, and the top bar above both.
        barrier_->raise();
    }
    if (overlaySidebar_) {
        overlaySidebar_->setGeometry(0, body.top(), bqIntPx(kExpanded), body.height());
        overlaySidebar_->show();
        overlaySidebar_->raise();
    }
    topBar_->raise();
}

void BqShell::resizeEvent(QResizeEvent*) {
    refresh(true);
    // Set after the refresh, so the first size the frame gets is taken over without animation and
    // later ones may animate.
    built_ = true;
}

void BqShell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), BqTokens::of(this).bg);
}

void BqShell::keyPressEvent(QKeyEvent* event) {
    // The flag alone is not enough: it stays set when the frame grows out of narrow mode, where no
    // overlay is shown and Escape must go on to the base class.
    if (event->key() == Qt::Key_Escape && overlayOpen_ && mode() == Mode::narrow) {
        event->accept();
        closeOverlay();
        return;
    }
    QWidget::keyPressEvent(event);
}
