/*
 * Finds the indicator backend for a controller, starting its desk first when there is no engine
 * yet. Failures along the way give a null pointer, so callers test the result and need no
 * exception handling.
 */
#include "brindle_quay/app/open_indicators.h"

#include <brindle_quay/desktop/app_state.h>
#include <brindle_quay/desktop/app_state_indicators.h>

#include "brindle_quay/app/app_controller.h"

#include <QPointer>

namespace bq::app {

QCoro::Task<std::shared_ptr<TaBackend>> openIndicators(AppController& controller) {
    QPointer<AppController> alive(&controller);
    try {
        if (!controller.desk().hasEngine()) {
            QCoro::Task<> starting = controller.startDesk();
            co_await starting;
            // The desk start can suspend, and the controller may be deleted meanwhile; its state
            // must not be touched then.
            if (!alive) co_return std::shared_ptr<TaBackend>();
        }
        bq::desktop::AppState* state = controller.appState();
        if (!state) co_return std::shared_ptr<TaBackend>();
        QCoro::Task<std::shared_ptr<TaBackend>> lookup = bq::desktop::indicatorsFor(*state);
        std::shared_ptr<TaBackend> backend = co_await lookup;
        co_return backend;
    } catch (...) {
        // This also takes exceptions that do not derive from std::exception.
        co_return std::shared_ptr<TaBackend>();
    }
}

}  // namespace bq::app
