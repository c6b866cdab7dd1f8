/*
 * Draws and drives the frame of a workspace pane: a header with a link chip, tabs or a title, a
 * body that can cross-fade, and a splitter bar. Input goes outward through callbacks and comes
 * back through setters: a tab tap or link choice only calls onTab or onLink, and the look changes
 * when setCurrent or setLink is called. BqPane keeps the shared state in its params, which the tab
 * buttons read through their pane pointer when they paint. Positions come from place(), which runs
 * again on a resize and after a body change. Hover, selection and body changes are animated by
 * values from 0 to 1 that the paint or placement code reads.
 */
#include <bq_design_system/panes.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>

#include <QEasingCurve>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// Header height in logical pixels, scaled where it is used; it includes the 1-pixel line at the
// bottom, so header contents get one pixel less.
constexpr double kHeader = 28;

// The two points are the control points of a single segment that ends at (1, 1), so a progress of
// 1 maps to a value of 1.
QEasingCurve bezier(double x1, double y1, double x2, double y2) {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return c;
}

// The pane's border, painted above its children (transparent for input).
class PaneBorder : public QWidget {
public:
    // The border widget covers the whole pane, so without this attribute it would take the clicks
    // meant for the header and body.
    explicit PaneBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(BqTokens::of(this).line, 1));
        p.setBrush(Qt::NoBrush);
        // A 1-pixel pen is centred on its path; the half-pixel inset puts the line on whole pixels
        // and keeps it inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
    }
};

// The header strip: hover colour with a 1-pixel bottom border.
class PaneHeader : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const BqTokens& t = BqTokens::of(this);
        p.fillRect(rect(), t.hover);
        p.fillRect(QRect(0, height() - 1, width(), 1), t.line);
    }
};

// The title of a pane without tabs.
class PaneTitle : public QWidget {
public:
    // The text is upper-cased once here, so measuring, painting and text() all use the same
    // string.
    PaneTitle(const QString& text, QWidget* parent) : QWidget(parent), text_(text.toUpper()) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QString text() const { return text_; }
    QSize sizeHint() const override {
        return {static_cast<int>(std::ceil(bqTextWidth(style(BqTokens::read(this)), text_))), bqIntPx(12)};
    }
    // A minimum width of 0 lets the header layout squeeze the title, so a long title does not
    // force a minimum width on the pane.
    QSize minimumSizeHint() const override { return {0, bqIntPx(12)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        bqDrawText(p, QRectF(rect()), style(BqTokens::of(this)), text_);
    }

private:
    // Shared by sizeHint() and paintEvent(), so the measured width matches the drawn text,
    // including its letter spacing.
    static BqTextStyle style(const BqTokens& t) {
        return t.text(10.5, {.color = t.ink2, .height = 1.0, .spacing = 0.7, .w = 600});
    }
    QString text_;
};

}  // namespace

// --- Link groups ----------------------------------------------------------------

int bqLinkIndex(int group) { return ((group % 6) + 6) % 6; }
QString bqLinkName(int group) { return BqTokens::linkNames()[static_cast<size_t>(bqLinkIndex(group))]; }
QString bqLinkMenuText(int group) { return bqLinkName(group) + QStringLiteral(" link"); }
// No group is a state of its own with its own text; a group number is wrapped by bqLinkIndex()
// through the name lookup.
QString bqLinkTooltip(std::optional<int> group) {
    if (!group) return QStringLiteral("Not linked: this pane keeps its own symbol");
    return QStringLiteral("Linked: ") + bqLinkName(*group) + QStringLiteral(" panes follow the same symbol");
}

// --- Link menu ------------------------------------------------------------------

BqLinkMenu::BqLinkMenu(std::optional<int> link, std::function<void(int)> onChoice, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      link_(link),
      onChoice_(std::move(onChoice)) {
    // The menu destroys itself once closed, so whoever holds a pointer to it must not count on it
    // after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    // Move events must arrive with no button held, otherwise the row highlight would not follow
    // the pointer.
    setMouseTracking(true);
}

// The width fits the widest row: 18 is the 10 swatch plus its 8 gap, and 24 is the padding of 12
// on both sides. The height adds 4 above and below the rows, and the final 2 in each direction is
// the border.
QSize BqLinkMenu::sizeHint() const {
    const BqTokens& t = BqTokens::read(this);
    double w = 0;
    for (int i = 0; i < 6; ++i) w = std::max(w, bqTextWidth(t.text(12), bqLinkMenuText(i)) + bqPx(18));
    w = std::max(w, bqTextWidth(t.text(12), QStringLiteral("Not linked")));
    return {static_cast<int>(std::ceil(w + bqPx(24))) + 2, entryCount() * bqIntPx(26) + bqIntPx(8) + 2};
}

// Returns the row under p, or -1 in the padding or outside. At scale 1 rows start at y = 5: y = 30
// gives 25 / 26 = 0 and y = 31 gives row 1. The test against top comes first because integer
// division rounds toward zero and would turn points just above the list into row 0.
int BqLinkMenu::entryAt(QPoint p) const {
    const int top = bqIntPx(4) + 1;
    if (p.y() < top || p.x() < 0 || p.x() >= width()) return -1;
    const int i = (p.y() - top) / bqIntPx(26);
    return i < entryCount() ? i : -1;
}

// Row 6 is the "Not linked" row and is reported as -1; rows 0 to 5 are reported as their group
// index. Entries out of range are ignored and leave the menu open.
void BqLinkMenu::choose(int entry) {
    if (entry < 0 || entry >= entryCount()) return;
    // The callback is moved to a local and the member cleared before closing, so a choice is
    // delivered at most once and the call does not depend on the menu outliving close().
    auto choice = onChoice_;
    onChoice_ = nullptr;
    close();
    if (choice) choice(entry == 6 ? -1 : entry);
}

void BqLinkMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(4), bqPx(4));
    const int top = bqIntPx(4) + 1;
    for (int i = 0; i < entryCount(); ++i) {
        // Rows use the same top and row height as entryAt(); change them together, or clicks will
        // land on a different row than the one drawn.
        const QRectF r(1, top + i * bqIntPx(26), width() - 2, bqIntPx(26));
        if (i == hover_) p.fillRect(r, t.hover);
        double x = r.left() + bqPx(12);
        if (i < 6) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.links[static_cast<size_t>(i)]);
            p.drawRoundedRect(QRectF(x, r.center().y() - bqPx(5), bqPx(10), bqPx(10)), bqPx(2), bqPx(2));
            x += bqPx(18);
            // The current link is wrapped before comparing, so a link of 7 marks row 1. Without a
            // link no row is marked.
            const bool own = link_ && bqLinkIndex(*link_) == i;
            bqDrawText(p, QRectF(x, r.top(), r.right() - x, r.height()), t.text(12, {.color = own ? t.ink : t.ink2}),
                       bqLinkMenuText(i));
        } else {
            bqDrawText(p, QRectF(x, r.top(), r.right() - x, r.height()), t.text(12, {.color = t.ink2}),
                       QStringLiteral("Not linked"));
        }
    }
}

void BqLinkMenu::mouseMoveEvent(QMouseEvent* e) {
    const int i = entryAt(e->position().toPoint());
    if (i != hover_) {
        hover_ = i;
        update();
    }
}

void BqLinkMenu::leaveEvent(QEvent*) {
    hover_ = -1;
    update();
}

// A release on the padding inside the menu does nothing; a release outside the menu closes it
// without a choice.
void BqLinkMenu::mouseReleaseEvent(QMouseEvent* e) {
    const int i = entryAt(e->position().toPoint());
    if (i >= 0)
        choose(i);
    else if (!rect().contains(e->position().toPoint()))
        close();
}

// --- Link chip ------------------------------------------------------------------

BqLinkChip::BqLinkChip(std::optional<int> link, std::function<void(std::optional<int>)> onLink, QWidget* parent)
    : BqHover(BqHover::Options{.focusable = true}, parent), link_(link), onLink_(std::move(onLink)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTooltip(bqLinkTooltip(link_));
    setOnTap([this] { openMenu(); });
}

// Updates only the display and does not call onLink_, so the owner can call it from its own link
// handler without a loop.
void BqLinkChip::setLink(std::optional<int> link) {
    link_ = link;
    setTooltip(bqLinkTooltip(link_));
    update();
}

// Returns the open menu if there is one. A choice is passed to onLink_ and link_ stays as it is;
// the chip changes when the owner answers with setLink().
BqLinkMenu* BqLinkChip::openMenu() {
    if (menu_ && menu_->isVisible()) return menu_;
    // The guarded pointer turns the callback into a no-op if the chip has been destroyed by the
    // time a row is chosen.
    QPointer<BqLinkChip> self(this);
    menu_ = new BqLinkMenu(link_, [self](int value) {
        if (!self || !self->onLink_) return;
        self->onLink_(value < 0 ? std::nullopt : std::optional<int>(value));
    }, this);
    // The chip's own glow margin is not part of the square: the menu opens
    // right below the square.
    const QPoint at = mapToGlobal(QPoint((width() - bqIntPx(11)) / 2, (height() + bqIntPx(11)) / 2));
    menu_->resize(menu_->sizeHint());
    menu_->move(at);
    menu_->show();
    return menu_;
}

// The extra 6 leaves 3 pixels around the square for the glow. BqPane subtracts the same 3 from its
// spacing, so the two must change together.
QSize BqLinkChip::sizeHint() const { return {bqIntPx(11) + 6, bqIntPx(11) + 6}; }

void BqLinkChip::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double e = bqPx(11);
    // QRect::center() is a whole pixel index, so 0.5 is added to reach the true middle: for a
    // width of 17 it is 8 + 0.5, and the square runs from 3 to 14.
    const QRectF sq(rect.center().x() + 0.5 - e / 2, rect.center().y() + 0.5 - e / 2, e, e);
    if (link_) {
        QColor c = t.links[static_cast<size_t>(bqLinkIndex(*link_))];
        // The glow: the group colour at alpha 0.45 spread by a blur of 5,
        // drawn as fading rings.
        for (int i = 3; i >= 1; --i) {
            QColor g = c;
            g.setAlphaF(0.45f * 0.22f * static_cast<float>(4 - i));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            const double d = bqPx(5) * i / 3.0 * 0.5;
            p.drawRoundedRect(sq.adjusted(-d, -d, d, d), bqPx(2) + d, bqPx(2) + d);
        }
        p.setBrush(c);
        p.drawRoundedRect(sq, bqPx(2), bqPx(2));
    } else {
        p.setPen(QPen(t.faint, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(sq.adjusted(0.5, 0.5, -0.5, -0.5), bqPx(2), bqPx(2));
    }
    Q_UNUSED(hovered);
}

// --- State switch ----------------------------------------------------------------

BqStateSwitch::BqStateSwitch(QVariant stateKey, QWidget* child, QWidget* parent)
    : QWidget(parent), key_(std::move(stateKey)), child_(child), anim_(new QVariantAnimation(this)) {
    // The switch becomes the child's parent and so owns it; a null child is allowed and leaves the
    // area empty.
    if (child_) child_->setParent(this);
    anim_->setDuration(200);
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        t_ = v.toDouble();
        place();
    });
    // Runs when the animation reaches its end: the old children have faded out and are deleted
    // through the event loop, then place() puts the current child at its final position without an
    // effect.
    connect(anim_, &QVariantAnimation::finished, this, [this] {
        t_ = 1;
        for (auto& w : leaving_)
            if (w) w->deleteLater();
        leaving_.clear();
        place();
    });
}

bool BqStateSwitch::animating() const { return anim_->state() == QAbstractAnimation::Running; }

// The children still fading out; entries whose widget has already been destroyed are skipped.
std::vector<QWidget*> BqStateSwitch::leaving() const {
    std::vector<QWidget*> out;
    for (const auto& w : leaving_)
        if (w) out.push_back(w);
    return out;
}

// Jumps to the end state. Moving the time to the end may already run the finished handler, and
// repeating its cleanup on an emptied list does no harm.
void BqStateSwitch::finishAnimation() {
    if (!animating()) return;
    anim_->setCurrentTime(anim_->duration());
    anim_->stop();
    t_ = 1;
    for (auto& w : leaving_)
        if (w) w->deleteLater();
    leaving_.clear();
    place();
}

// Takes ownership of child; either child may be null. The key decides whether there is a
// transition: the same key swaps the widget at once, a different key starts the cross-fade.
void BqStateSwitch::setChild(const QVariant& stateKey, QWidget* child) {
    if (stateKey == key_) {
        if (child != child_) {
            // With an unchanged key the old child is deleted immediately, so the caller must not
            // use it afterwards.
            delete child_;
            child_ = child;
            if (child_) {
                child_->setParent(this);
                child_->setGraphicsEffect(nullptr);
                // Setting a parent hides a widget, so it has to be shown again explicitly.
                child_->show();
            }
        }
        place();
        return;
    }
    key_ = stateKey;
    // The old child stays alive here until the animation ends and is then deleted, so it must not
    // be passed in again under the new key. If a fade is still running, children from earlier
    // changes stay in the list as well.
    if (child_) leaving_.emplace_back(child_);
    child_ = child;
    if (child_) {
        child_->setParent(this);
        child_->show();
        child_->raise();
    }
    // Stopping midway does not emit finished, so the leaving children survive the restart and fade
    // together from the beginning.
    anim_->stop();
    t_ = 0;
    anim_->start();
    // Applies the state at t_ = 0 right away, so the new child is not seen at full opacity before
    // the first animation step.
    place();
}

// Sets geometry and opacity of the current and leaving children from t_. The incoming curve starts
// fast and settles, while the outgoing one starts slowly, so the old child stays readable for the
// first moments.
void BqStateSwitch::place() {
    static const QEasingCurve in = bezier(0.215, 0.61, 0.355, 1);
    static const QEasingCurve out = bezier(0.42, 0, 1, 1);
    auto show = [this](QWidget* w, double v) {
        // The vertical offset shrinks as the child appears: at scale 1, v = 0 puts it 6 pixels
        // low, v = 0.5 gives 3 and v = 1 gives 0.
        const int dy = static_cast<int>(std::lround((1 - v) * bqPx(6)));
        w->setGeometry(0, dy, width(), height());
        if (v >= 1) {
            // A fully shown child drops its effect, which deletes the effect object and lets the
            // widget paint directly again instead of through an offscreen image.
            w->setGraphicsEffect(nullptr);
            return;
        }
        auto* e = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
        if (!e) {
            e = new QGraphicsOpacityEffect(w);
            w->setGraphicsEffect(e);
        }
        e->setOpacity(v);
    };
    // The old child runs its curve backwards: its value goes from 1 to 0.
    for (auto& w : leaving_)
        if (w) show(w, 1 - out.valueForProgress(t_));
    if (child_) show(child_, in.valueForProgress(t_));
}

void BqStateSwitch::resizeEvent(QResizeEvent*) { place(); }

// --- Splitter ---------------------------------------------------------------------

BqSplitter::BqSplitter(bool vertical, std::function<void(double)> onDrag, QWidget* parent)
    : QWidget(parent), vertical_(vertical), onDrag_(std::move(onDrag)), anim_(new QVariantAnimation(this)) {
    // Here vertical_ means that the bar is dragged up and down: it is a horizontal strip, wide and
    // 5 high. Otherwise it is a vertical strip dragged sideways.
    setCursor(vertical_ ? Qt::SplitVCursor : Qt::SplitHCursor);
    setSizePolicy(vertical_ ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                  vertical_ ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    anim_->setDuration(120);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        thickness_ = v.toDouble();
        update();
    });
}

QSize BqSplitter::sizeHint() const { return vertical_ ? QSize(bqIntPx(20), bqIntPx(5)) : QSize(bqIntPx(5), bqIntPx(20)); }

// The line is 2 logical pixels thick while hovered or dragged, else 0. The drag flag keeps it
// visible when the pointer runs ahead of the bar.
void BqSplitter::retarget() {
    const double target = (hovered_ || dragging_) ? 2 : 0;
    anim_->stop();
    // A hidden splitter takes the target value at once, with nothing to animate on screen.
    if (!isVisible()) {
        thickness_ = target;
        update();
        return;
    }
    // Starting from the present thickness avoids a jump when the pointer enters or leaves during a
    // running animation.
    anim_->setStartValue(thickness_);
    anim_->setEndValue(target);
    anim_->start();
}

void BqSplitter::paintEvent(QPaintEvent*) {
    if (thickness_ <= 0) return;
    QPainter p(this);
    const double th = bqPx(thickness_);
    const QColor c = BqTokens::of(this).accent;
    if (vertical_)
        p.fillRect(QRectF(0, (height() - th) / 2, width(), th), c);
    else
        p.fillRect(QRectF((width() - th) / 2, 0, th, height()), c);
}

void BqSplitter::enterEvent(QEnterEvent*) {
    hovered_ = true;
    retarget();
}

void BqSplitter::leaveEvent(QEvent*) {
    hovered_ = false;
    retarget();
}

void BqSplitter::mousePressEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    dragging_ = true;
    // Global coordinates are used because the splitter itself moves during a drag, which would
    // shift positions measured relative to it.
    last_ = vertical_ ? e->globalPosition().y() : e->globalPosition().x();
    retarget();
}

void BqSplitter::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
    if (!dragging_) return;
    const double now = vertical_ ? e->globalPosition().y() : e->globalPosition().x();
    // Each call reports the distance since the previous move, not since the press. With a scale of
    // 1.25, going from 100 to 110 reports 8.
    const double delta = (now - last_) / bqUiScale();  // logical pixels
    last_ = now;
    if (delta != 0 && onDrag_) onDrag_(delta);
}

void BqSplitter::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() != Qt::LeftButton || !dragging_) return;
    // The drag is ended before onRelease_ runs, so the callback sees a finished drag. It is also
    // called after a press without movement.
    dragging_ = false;
    retarget();
    if (onRelease_) onRelease_();
}

// --- Pane tab ---------------------------------------------------------------------

BqPaneTabButton::BqPaneTabButton(BqPane* pane, const BqPaneTab& tab, QWidget* parent)
    : BqHover(BqHover::Options{.focusable = true}, parent), pane_(pane), tab_(tab) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The tap handler is set only if the pane has an onTab at construction. It checks again when
    // tapped, through a guarded pointer, and copies the id so that it does not need the button.
    if (pane_->params().onTab) {
        QPointer<BqPane> p(pane_);
        const QString id = tab_.id;
        setOnTap([p, id] {
            if (p && p->params().onTab) p->params().onTab(id);
        });
    }
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(120);
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        // One animation drives both values: x of from_ and to_ holds hover, y holds selection.
        // With from 0.4 and to 1, t = 0.5 gives 0.7.
        hoverT_ = from_.x() + (to_.x() - from_.x()) * t;
        selT_ = from_.y() + (to_.y() - from_.y()) * t;
        update();
    });
    connect(this, &BqHover::flagsChanged, this, [this] { retarget(); });
    // The initial selection is set directly, so a pane opens with its tab already selected instead
    // of fading in.
    selT_ = isSelected() ? 1 : 0;
}

// Read from the pane each time, so params must be updated before refresh() is called. Without a
// current tab no button is selected.
bool BqPaneTabButton::isSelected() const { return pane_->params().current == tab_.id; }

void BqPaneTabButton::refresh() { retarget(); }

void BqPaneTabButton::retarget() {
    const QPointF target(hovered() ? 1 : 0, isSelected() ? 1 : 0);
    anim_->stop();
    if (!isVisible()) {
        hoverT_ = target.x();
        selT_ = target.y();
        update();
        return;
    }
    from_ = QPointF(hoverT_, selT_);
    to_ = target;
    anim_->start();
}

QSize BqPaneTabButton::sizeHint() const {
    const BqTokens& t = BqTokens::read(this);
    // Measured at weight 600, the selected style, even for unselected tabs, so that the tab does
    // not change width when selected.
    const double w = bqPx(10) + bqPx(12) + bqPx(6) + bqTextWidth(t.text(11.5, {.height = 1.0, .w = 600}), tab_.label) +
                     bqPx(10) + 1;
    return {static_cast<int>(std::ceil(w)), bqIntPx(kHeader) - 1};
}

void BqPaneTabButton::paintContent(QPainter& p, const QRect& rect, bool hovered, bool) {
    const BqTokens& t = BqTokens::of(this);
    const bool sel = isSelected();
    const QColor pc = pane_->paneColor();
    QRectF r(rect);
    if (hoverT_ > 0) {
        QColor c = t.raised;
        // The hover tint gives way as the selection grows: fully hovered and half selected gives
        // 0.5 * 1 * 0.5 = 0.25.
        c.setAlphaF(static_cast<float>(0.5 * hoverT_ * (1 - selT_)));
        p.fillRect(r, c);
    }
    if (selT_ > 0) {
        QColor c = t.surface;
        c.setAlphaF(static_cast<float>(selT_));
        p.fillRect(r.adjusted(0, 0, 0, 1), c);  // over the strip's bottom border: joins the body
        QColor top = pc;
        top.setAlphaF(static_cast<float>(selT_));
        p.fillRect(QRectF(r.left(), r.top(), r.width(), 2), top);
    }
    p.fillRect(QRectF(r.right(), r.top(), 1, r.height()), t.line);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double ie = bqPx(12);
    const double x = r.left() + bqPx(10);
    // A selected tab has a 2-pixel bar at its top, so the middle of the space below it lies 1
    // pixel lower.
    const double cy = r.top() + (sel ? 1 : 0) + r.height() / 2;
    bqPaintIcon(p, tab_.icon, QRectF(x, cy - ie / 2, ie, ie), sel ? pc : t.muted, 1.8);
    const BqTextStyle s = sel ? t.text(11.5, {.color = t.ink, .height = 1.0, .w = 600})
                              : t.text(11.5, {.color = hovered ? t.ink2 : t.muted, .height = 1.0, .w = 500});
    const double lx = x + ie + bqPx(6);
    bqDrawText(p, QRectF(lx, cy - r.height() / 2, r.right() - lx, r.height()), s, tab_.label);
}

// --- Pane ---------------------------------------------------------------------------

BqPane::BqPane(Params params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
    header_ = new PaneHeader(this);
    auto* row = new QHBoxLayout(header_);
    // The bottom margin of 1 keeps child widgets off the line that the header paints there.
    row->setContentsMargins(0, 0, 0, 1);
    row->setSpacing(0);
    const bool chip = static_cast<bool>(params_.onLink);
    if (chip) {
        // The chip carries a 3-pixel glow margin, so subtracting 3 leaves a visible gap of 7 next
        // to the square: 4 + 3 at scale 1.
        row->addSpacing(bqIntPx(7) - 3);
        chip_ = new BqLinkChip(params_.link, params_.onLink, header_);
        row->addWidget(chip_, 0, Qt::AlignVCenter);
        row->addSpacing(bqIntPx(7) - 3);
    }
    // Tabs take precedence: a title is shown only in a pane without tabs.
    if (params_.tabs.empty()) {
        if (params_.title) {
            if (!chip) row->addSpacing(bqIntPx(10));
            titleLabel_ = new PaneTitle(*params_.title, header_);
            row->addWidget(titleLabel_, 0, Qt::AlignVCenter);
        }
    } else {
        tabScroll_ = new QScrollArea(header_);
        tabScroll_->setFrameShape(QFrame::NoFrame);
        tabScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tabScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tabScroll_->setAutoFillBackground(false);
        tabScroll_->viewport()->setAutoFillBackground(false);
        auto* strip = new QWidget;
        auto* tr = new QHBoxLayout(strip);
        tr->setContentsMargins(0, 0, 0, 0);
        tr->setSpacing(0);
        if (!chip) tr->addSpacing(1);
        for (const BqPaneTab& tab : params_.tabs) {
            auto* b = new BqPaneTabButton(this, tab, strip);
            tabButtons_.push_back(b);
            tr->addWidget(b);
        }
        tabScroll_->setWidget(strip);
        // QScrollArea::setWidget() turns background filling on for its widget, so it has to be
        // turned off after that call, or the strip would cover the header colour.
        strip->setAutoFillBackground(false);
        tabScroll_->setWidgetResizable(true);
        // Measured after the buttons are added. The scroll area may shrink to nothing in a narrow
        // pane but does not grow past the natural width of its tabs.
        const QSize sh = strip->sizeHint();
        tabScroll_->setMinimumWidth(0);
        tabScroll_->setMaximumWidth(sh.width());
        tabScroll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        tabScroll_->setFixedHeight(bqIntPx(kHeader) - 1);
        row->addWidget(tabScroll_, 1);
    }
    // Pushes the trailing widgets to the right. With tabs the scroll area holds the stretch up to
    // its maximum width, and this spacer takes what remains.
    row->addStretch(tabScroll_ ? 0 : 1);
    for (QWidget* w : params_.trailing) {
        if (!w) continue;
        // The header becomes the owner of the trailing widgets; null entries are skipped and leave
        // no gap.
        w->setParent(header_);
        row->addWidget(w, 0, Qt::AlignVCenter);
        row->addSpacing(bqIntPx(4));
    }
    row->addSpacing(bqIntPx(2));

    if (params_.crossFade) {
        // The current tab id is the transition key, with an invalid QVariant when there is none,
        // so a change of tab is what starts a cross-fade.
        switch_ = new BqStateSwitch(params_.current ? QVariant(*params_.current) : QVariant(), params_.body, this);
    } else if (params_.body) {
        params_.body->setParent(this);
    }
    border_ = new PaneBorder(this);
    place();
}

QColor BqPane::paneColor() const {
    const BqTokens& t = BqTokens::read(this);
    return params_.link ? t.links[static_cast<size_t>(bqLinkIndex(*params_.link))] : t.accent;
}

// The cast relies on titleLabel_ being assigned nothing but a PaneTitle. The result is the
// upper-cased text, or an empty string when no title is shown.
QString BqPane::shownTitle() const { return titleLabel_ ? static_cast<PaneTitle*>(titleLabel_)->text() : QString(); }

QWidget* BqPane::bodyArea() const { return switch_ ? switch_ : params_.body; }

// Takes ownership of body. With cross-fading the switch handles the old body; otherwise a
// different body replaces the old one, which is deleted at once, and passing the same body keeps
// it.
void BqPane::setCurrent(const std::optional<QString>& current, QWidget* body) {
    params_.current = current;
    if (switch_) {
        params_.body = body;
        switch_->setChild(current ? QVariant(*current) : QVariant(), body);
    } else if (body != params_.body) {
        delete params_.body;
        params_.body = body;
        if (body) {
            body->setParent(this);
            body->show();
        }
    }
    for (auto* b : tabButtons_) b->refresh();
    // A newly added body is stacked above its siblings, so the border has to be raised over it
    // again.
    border_->raise();
    place();
}

void BqPane::setLink(std::optional<int> link) {
    params_.link = link;
    if (chip_) chip_->setLink(link);
    // The link changes only the colour, which is read while painting, so a repaint is enough and
    // no animation is started.
    for (auto* b : tabButtons_) b->update();
}

// Leaves 1 pixel free on each side for the border. At scale 1 a pane of 200 by 100 gets a header
// at (1, 1) of 198 by 28 and a body at (1, 29) of 198 by 70. Sizes are held at 0 or more for very
// small panes.
void BqPane::place() {
    const int h = bqIntPx(kHeader);
    header_->setGeometry(1, 1, std::max(0, width() - 2), h);
    const QRect body(1, 1 + h, std::max(0, width() - 2), std::max(0, height() - 2 - h));
    if (QWidget* b = bodyArea()) b->setGeometry(body);
    border_->setGeometry(rect());
    border_->raise();
}

void BqPane::resizeEvent(QResizeEvent*) { place(); }

void BqPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(BqTokens::of(this).surface);
    p.drawRoundedRect(QRectF(rect()), bqPx(3), bqPx(3));
}
