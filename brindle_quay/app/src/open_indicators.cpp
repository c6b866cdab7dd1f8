/*
 * Gets the indicator backend from the controller's desk, starting the desk if it has no engine,
 * and turns every exception into a null result.
 */
#include <bq_app/open_indicators.h>

#include <bq_app/app_controller.h>

#include <QPointer>

namespace bq::app {

QCoro::Task<std::shared_ptr<TaBackend>> openIndicators(AppController& controller) {
    QPointer<AppController> alive(&controller);
    try {
        if (!controller.desk().hasEngine()) {
            QCoro::Task<> starting = controller.startDesk();
            co_await starting;
            // The controller may be destroyed during the wait, so it is checked before the
            // reference is used again.
            if (!alive) co_return std::shared_ptr<TaBackend>();
        }
        QCoro::Task<std::shared_ptr<TaBackend>> lookup = controller.desk().indicators();
        std::shared_ptr<TaBackend> backend = co_await lookup;
        co_return backend;
    } catch (...) {
        co_return std::shared_ptr<TaBackend>();
    }
}

}  // namespace bq::app
