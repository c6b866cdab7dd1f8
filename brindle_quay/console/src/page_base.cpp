#include <bq_console/page_base.h>

#include <QApplication>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <bq_design_system/display.h>
#include <bq_design_system/pages.h>

#include <QCoreApplication>
#include <QLayout>
#include <QResizeEvent>

#include <bq_app/app_controller.h>

namespace bq::console {

ConsolePage::ConsolePage(bq::app::AppController& c, QWidget* parent) : QWidget(parent), c_(c) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    connect(&c_, &bq::app::AppController::changed, this, [this] { scheduleRebuild(); });
    scheduleRebuild();
}

void ConsolePage::scheduleRebuild() {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        if (scheduled_) rebuildNow();
    });
}

void requestRefit(QWidget* w) {
    for (QWidget* p = w; p; p = p->parentWidget())
        if (auto* page = qobject_cast<ConsolePage*>(p)) {
            page->scheduleRefit();
            return;
        }
}

namespace {
bool takesFocus(const QWidget* w, const QWidget* root) {
    return w->isEnabled() && w->isVisibleTo(root) && w->focusPolicy() != Qt::NoFocus;
}

// The control named `name` inside `root` that can take the keyboard focus:
// the named widget itself, or the first control inside it (the line edit of
// a named field).
QWidget* focusable(QWidget* root, const QString& name) {
    if (name.isEmpty()) return nullptr;
    for (QWidget* w : root->findChildren<QWidget*>(name)) {
        if (takesFocus(w, root)) return w;
        for (QWidget* inner : w->findChildren<QWidget*>())
            if (takesFocus(inner, root)) return inner;
    }
    return nullptr;
}

// The name that finds the focused control again in the next build: its own,
// else that of the nearest named widget around it below `stop` (a field's
// line edit has no name; the field has). Qt's own parts ("qt_…", such as a
// scroll area's viewport) name no control.
QString focusNameOf(const QWidget* focused, const QWidget* stop) {
    for (const QWidget* w = focused; w && w != stop; w = w->parentWidget()) {
        const QString name = w->objectName();
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_"))) return name;
    }
    return {};
}
}  // namespace

void ConsolePage::scheduleRefit() {
    if (refitScheduled_) return;
    refitScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        refitScheduled_ = false;
        if (!page_) return;
        // Focus parked on the page while its control was away (a list read
        // again) goes back to the control once the content brings it back.
        if (QApplication::focusWidget() == page_)
            if (QWidget* again = focusable(page_, lastFocusName_)) again->setFocus(Qt::OtherFocusReason);
        QWidget* content = page_->content();
        for (QWidget* w : content->findChildren<QWidget*>())
            if (w->layout()) w->layout()->invalidate();
        content->layout()->invalidate();
        auto* rise = page_->findChild<BqRise*>();
        if (!rise) return;
        auto fit = [rise] { rise->setFixedHeight(rise->heightForWidth(rise->width())); };
        fit();
        content->layout()->activate();
        // The splits and grids place their columns on resize only.
        for (QWidget* w : content->findChildren<QWidget*>())
            if (qobject_cast<BqSplit*>(w) || qobject_cast<BqGrid*>(w)) {
                QResizeEvent e(w->size(), w->size());
                QCoreApplication::sendEvent(w, &e);
            }
        fit();
    });
}

void ConsolePage::keep(QWidget* w) {
    for (const auto& k : kept_)
        if (k == w) return;
    kept_.emplace_back(w);
}

void ConsolePage::rebuildNow() {
    scheduled_ = false;
    ++builds_;
    // Keyboard focus inside the old page stays inside the new one: on the
    // control of the same name (the button that was used, a field), else on
    // the page, never on whatever control of the window comes next.
    const QWidget* focused = QApplication::focusWidget();
    const bool focusInside = focused && isAncestorOf(focused);
    // Focus the last build left on the page goes back to its control once
    // it can take focus again (a busy button that was disabled).
    QString focusName = focusInside ? focusNameOf(focused, this) : QString();
    if (focusInside && focused == page_) focusName = lastFocusName_;
    if (!focusName.isEmpty()) lastFocusName_ = focusName;
    // Kept widgets leave the old page before it goes.
    for (const auto& k : kept_)
        if (k) {
            k->hide();
            k->setParent(this);
        }
    std::vector<QWidget*> items = build();
    std::erase_if(kept_, [&](const QPointer<QWidget>& k) {
        if (!k) return true;
        if (std::find(items.begin(), items.end(), k.data()) != items.end()) return false;
        // A kept widget not used by this build nests inside one that is,
        // or is done with.
        for (QWidget* p = k->parentWidget(); p; p = p->parentWidget())
            if (p != this && std::find(items.begin(), items.end(), p) != items.end()) return false;
        if (k->parentWidget() == this) delete k.data();
        return true;
    });
    int scroll = 0;
    if (page_) scroll = page_->verticalScrollBar() ? page_->verticalScrollBar()->value() : 0;
    auto* next = new BqPage(items, this);
    for (QWidget* i : items) i->show();
    layout()->addWidget(next);
    // The layout would show the new page on the next turn only; shown now, no
    // turn passes with the old page hidden and the new one not yet up.
    next->show();
    if (page_) {
        layout()->removeWidget(page_);
        page_->hide();
        page_->deleteLater();
    }
    page_ = next;
    if (focusInside) {
        QWidget* again = focusable(next, focusName);
        (again ? again : static_cast<QWidget*>(next))->setFocus(Qt::OtherFocusReason);
    }
    if (scroll) QTimer::singleShot(0, next, [next, scroll] { next->verticalScrollBar()->setValue(scroll); });
}

}  // namespace bq::console
