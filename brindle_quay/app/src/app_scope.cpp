/*
 * Wraps a single child widget edge to edge and holds the object that lookups from below find.
 */
#include <bq_app/app_scope.h>

#include <QVBoxLayout>

namespace bq::app {

AppScope::AppScope(QObject* carried, QWidget* parent) : QWidget(parent), carried_(carried) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void AppScope::setChild(QWidget* child) {
    if (child_ == child) return;
    // Deletion waits for the event loop, so the old child may still be running a handler.
    if (child_) child_->deleteLater();
    child_ = child;
    if (child) layout()->addWidget(child);
}

}  // namespace bq::app
