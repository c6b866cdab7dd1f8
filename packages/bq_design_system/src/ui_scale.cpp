/*
 * Holds the kit-wide scale factor and carries a change of it through a window that is already
 * built. A scale key caught by the application filter becomes a request to onChanged_; the owner
 * answers with setScale, which runs bqRescaleBaked and then lays out the window again.
 * bqRescaleBaked needs the old factor to turn pixels back into logical sizes, so the factor is set
 * in the middle of it, through apply, and not before.
 */
#include <bq_design_system/ui_scale.h>

#include <cmath>

namespace {
double g_scale = 1.0;
}

double bqUiScale() { return g_scale; }

void bqSetUiScale(double scale) {
    if (!std::isfinite(scale) || scale <= 0 || scale == g_scale) return;
    g_scale = scale;
    emit BqUiScaleNotifier::instance()->changed(scale);
}

BqUiScaleNotifier* BqUiScaleNotifier::instance() {
    // Created on the first call and never deleted, so the pointer stays valid until the program
    // ends.
    static auto* notifier = new BqUiScaleNotifier;
    return notifier;
}

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPointer>
#include <QSpacerItem>
#include <QResizeEvent>

#include <algorithm>

const std::array<double, 7>& bqUiScaleSteps() {
    static const std::array<double, 7> steps{0.9, 1.0, 1.15, 1.3, 1.5, 1.75, 2.0};
    return steps;
}

double bqUiScaleStep(int direction, double scale) {
    const auto& steps = bqUiScaleSteps();
    const int last = static_cast<int>(steps.size()) - 1;
    int base = -1;
    for (int i = 0; i <= last && base < 0; ++i)
        if (std::abs(steps[i] - scale) < 0.001) base = i;
    if (base < 0) {
        base = last;
        for (int i = 0; i <= last; ++i)
            if (steps[i] > scale) {
                base = i;
                break;
            }
    }
    return steps[std::clamp(base + direction, 0, last)];
}

// The result is always finite and above 0, so logicalSize can divide by it.
double bqEffectiveUiScale(double scale) {
    if (!std::isfinite(scale) || scale <= 0 || std::abs(scale - 1.0) < 0.001) return 1.0;
    return scale;
}

BqUiScale::BqUiScale(double scale, QWidget* child, std::function<void(double)> onChanged, QWidget* parent)
    : QWidget(parent), scale_(scale), child_(child), onChanged_(std::move(onChanged)) {
    if (child_) child_->setParent(this);
    // The handler sees every key event of the application before the focused
    // control does.
    qApp->installEventFilter(this);
    // The child must have been put inside by now: setScale walks the descendants of the window to
    // rescale them.
    setScale(scale);
}

BqUiScale::~BqUiScale() { qApp->removeEventFilter(this); }

QSizeF BqUiScale::logicalSize() const { return QSizeF(size()) / bqEffectiveUiScale(scale_); }

namespace {

// The sizes a layout or widget was given in pixels at one scale, kept as
// logical values so that a change of scale can give them again.
struct Baked {
    QPointer<QLayout> layout;
    QMarginsF margins;
    double spacing = -1;
    // A spacer is no QObject, so no QPointer can tell that it is gone. These pointers may dangle
    // after apply and are only compared with the layout's items until one matches.
    std::vector<std::pair<QSpacerItem*, QSizeF>> spacers;
    int itemCount = 0;
};
struct BakedWidget {
    QPointer<QWidget> widget;
    QSizeF min, max;  // negative: not set
};

// A value of exactly one pixel is a hairline (a border) and stays one pixel.
int scaled(double logical, double factor, double before) {
    if (std::abs(logical * before - 1) < 1e-9) return 1;
    return static_cast<int>(std::lround(logical * factor));
}

}  // namespace

void bqRescaleBaked(QWidget* top, double factor, const std::function<void()>& apply) {
    // Read before apply runs; afterwards bqUiScale returns the new factor and the divisions below
    // would give wrong logical sizes. A margin of 18 at 1.5 is stored as 12 and becomes 21 at
    // 1.75.
    const double before = bqUiScale();
    QList<QWidget*> all = top->findChildren<QWidget*>();
    all.prepend(top);
    std::vector<Baked> layouts;
    std::vector<BakedWidget> widgets;
    for (QWidget* w : all) {
        if (w->property("bqScalesItself").toBool()) continue;
        for (QLayout* l : w->findChildren<QLayout*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (l->parentWidget() != w && l->parent() != w) continue;
            Baked b;
            b.layout = l;
            b.margins = QMarginsF(l->contentsMargins()) / before;
            b.spacing = l->spacing() >= 0 ? l->spacing() / before : -1;
            b.itemCount = l->count();
            for (int i = 0; i < l->count(); ++i)
                if (QSpacerItem* sp = l->itemAt(i)->spacerItem())
                    b.spacers.emplace_back(sp, QSizeF(sp->sizeHint()) / before);
            layouts.push_back(std::move(b));
            // Nested layouts have the same widget; they are children of l.
            for (QLayout* inner : l->findChildren<QLayout*>()) {
                Baked c;
                c.layout = inner;
                c.margins = QMarginsF(inner->contentsMargins()) / before;
                c.spacing = inner->spacing() >= 0 ? inner->spacing() / before : -1;
                c.itemCount = inner->count();
                for (int i = 0; i < inner->count(); ++i)
                    if (QSpacerItem* sp = inner->itemAt(i)->spacerItem())
                        c.spacers.emplace_back(sp, QSizeF(sp->sizeHint()) / before);
                layouts.push_back(std::move(c));
            }
        }
        // The size limits of the window itself are left as they are; only its layouts, recorded
        // above, are scaled.
        if (w == top || (w->parentWidget() && w->parentWidget()->property("bqScalesItself").toBool())) continue;
        BakedWidget bw{w, QSizeF(-1, -1), QSizeF(-1, -1)};
        const QSize mn = w->minimumSize(), mx = w->maximumSize();
        // A minimum of 0 and a maximum of QWIDGETSIZE_MAX mean that there is no limit. They are
        // stored as −1, so that they are not scaled into real limits.
        bw.min = QSizeF(mn.width() > 0 ? mn.width() / before : -1, mn.height() > 0 ? mn.height() / before : -1);
        bw.max = QSizeF(mx.width() < QWIDGETSIZE_MAX ? mx.width() / before : -1,
                        mx.height() < QWIDGETSIZE_MAX ? mx.height() / before : -1);
        if (bw.min.width() > 0 || bw.min.height() > 0 || bw.max.width() >= 0 || bw.max.height() >= 0)
            widgets.push_back(bw);
    }

    apply();  // sets the factor; parts that follow it themselves rebuild now

    for (const Baked& b : layouts) {
        QLayout* l = b.layout;
        // A layout deleted during apply reads as null here, and another item count shows that its
        // owner has rebuilt it.
        if (!l || l->count() != b.itemCount) continue;
        bool same = true;
        for (const auto& [sp, size] : b.spacers) {
            bool found = false;
            // Compares addresses only, since the recorded spacer may have been deleted. One
            // missing spacer is enough to leave the whole layout alone.
            for (int i = 0; i < l->count() && !found; ++i) found = l->itemAt(i) == sp;
            same = same && found;
        }
        if (!same) continue;  // rebuilt by its owner at the new scale
        l->setContentsMargins(scaled(b.margins.left(), factor, before), scaled(b.margins.top(), factor, before),
                              scaled(b.margins.right(), factor, before), scaled(b.margins.bottom(), factor, before));
        if (b.spacing >= 0) l->setSpacing(scaled(b.spacing, factor, before));
        for (const auto& [sp, size] : b.spacers) {
            const QSizePolicy pol = sp->sizePolicy();
            sp->changeSize(scaled(size.width(), factor, before), scaled(size.height(), factor, before), pol.horizontalPolicy(),
                           pol.verticalPolicy());
        }
        // changeSize does not tell the layout about the new size, so its cached hints have to be
        // dropped here.
        l->invalidate();
    }
    for (const BakedWidget& b : widgets) {
        QWidget* w = b.widget;
        if (!w) continue;
        // Read again after apply, so that a side without a recorded limit keeps whatever it has
        // now.
        const QSize mn = w->minimumSize(), mx = w->maximumSize();
        QSize nmn = mn, nmx = mx;
        if (b.min.width() > 0) nmn.setWidth(scaled(b.min.width(), factor, before));
        if (b.min.height() > 0) nmn.setHeight(scaled(b.min.height(), factor, before));
        if (b.max.width() >= 0) nmx.setWidth(scaled(b.max.width(), factor, before));
        if (b.max.height() >= 0) nmx.setHeight(scaled(b.max.height(), factor, before));
        if (nmn != mn) w->setMinimumSize(nmn);
        if (nmx != mx) w->setMaximumSize(nmx);
    }
}

void BqUiScale::setScale(double scale) {
    scale_ = scale;
    const double factor = bqEffectiveUiScale(scale);
    // scale_ is stored before this return, so the next key still steps from the new value even
    // when the factor stays the same.
    if (factor == bqUiScale()) return;
    QWidget* top = window();
    bqRescaleBaked(top, factor, [factor] { bqSetUiScale(factor); });
    // Every widget of the window is asked again for its size and placed anew.
    QList<QWidget*> all = top->findChildren<QWidget*>();
    all.prepend(top);
    for (QWidget* w : all) {
        if (w->layout()) w->layout()->invalidate();
        w->updateGeometry();
    }
    // The sizes may not have changed, and then Qt would send no resize event. These events, with
    // equal old and new size, make each resizeEvent place its contents again at the new factor.
    for (QWidget* w : all) {
        QResizeEvent e(w->size(), w->size());
        QCoreApplication::sendEvent(w, &e);
    }
}

void BqUiScale::resizeEvent(QResizeEvent*) {
    // There is no layout here; the child gets the full pixel area, not the logical size.
    if (child_) child_->setGeometry(rect());
}

// Steps start from scale_, so until the owner calls setScale a second press asks for the same step
// again. 0 can stand for "no request" because no step is 0.
double BqUiScale::requestFor(const QKeyEvent* e) const {
    const Qt::KeyboardModifiers m = e->modifiers();
    if (!(m & (Qt::ControlModifier | Qt::MetaModifier)) || (m & Qt::AltModifier)) return 0;
    switch (e->key()) {
        case Qt::Key_Equal:
        case Qt::Key_Plus: return bqUiScaleStep(+1, scale_);
        case Qt::Key_Minus: return bqUiScaleStep(-1, scale_);
        case Qt::Key_0: return 1.0;
        default: return 0;
    }
}

bool BqUiScale::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return QObject::eventFilter(watched, event);
    // Every key event passes the application filter once per receiver on its
    // way up; only the first delivery (to a widget, or to the window) counts.
    auto* k = static_cast<QKeyEvent*>(event);
    const double request = requestFor(k);
    if (request == 0) return QObject::eventFilter(watched, event);
    if (type == QEvent::ShortcutOverride) {
        // Claims the key so that no shortcut takes it; the key press follows.
        k->accept();
        return true;
    }
    if (!watched->isWidgetType() && !watched->isWindowType()) return QObject::eventFilter(watched, event);
    // The window object gets the key press first and hands it on to a widget, so it is let through
    // here. Returning true at that widget stops the way up through its parents, and onChanged_
    // runs once for a press.
    if (watched->isWindowType()) return QObject::eventFilter(watched, event);
    if (onChanged_) onChanged_(request);
    return true;
}
