#pragma once
// A scope in the widget tree that carries one observable object (the
// controller at the root, the desktop state around every desktop screen).
// Lookups name the carried type, so the two kinds never hide each other.
#include <functional>
#include <stdexcept>

#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace bq::app {

class AppScope : public QWidget {
    Q_OBJECT
public:
    // carried must have a changed() signal; the scope does not own it.
    explicit AppScope(QObject* carried, QWidget* parent = nullptr);

    QObject* carried() const { return carried_; }
    // Places child as the scope's only content, filling it.
    void setChild(QWidget* child);
    QWidget* child() const { return child_; }

    // The object of the nearest enclosing scope of type T; throws
    // std::logic_error without one.
    template <class T>
    static T& read(const QWidget* context) {
        for (const QWidget* w = context; w; w = w->parentWidget()) {
            if (auto* scope = qobject_cast<const AppScope*>(w)) {
                if (auto* value = qobject_cast<T*>(scope->carried_.data())) return *value;
            }
        }
        throw std::logic_error(std::string("No scope of ") + T::staticMetaObject.className() + " encloses the widget.");
    }

    // As read, and rebuild runs (in context's thread, while context exists)
    // every time the object notifies. Connects once per context and type.
    template <class T>
    static T& of(QWidget* context, std::function<void()> rebuild) {
        T& value = read<T>(context);
        const QByteArray tag = QByteArray("bq_scope_") + T::staticMetaObject.className();
        if (!context->property(tag.constData()).toBool()) {
            context->setProperty(tag.constData(), true);
            QObject::connect(&value, &T::changed, context, [rebuild = std::move(rebuild)] { rebuild(); });
        }
        return value;
    }

private:
    QPointer<QObject> carried_;
    QPointer<QWidget> child_;
};

}  // namespace bq::app
