#pragma once
// The technical-analysis backend of the desktop state's engine. There is one
// backend per local engine object: it is made on the first request for that
// engine and kept while the engine lives.
#include <bq_engine/ta_backend.h>

#include <QCoro/QCoroTask>

#include <memory>

namespace bq::desktop {

class AppState;

// Completes with the backend over the library of the state's local engine,
// or with null when the engine is hosted or there is none. Fails with
// TaException -2 when the library cannot be bound (a symbol missing, no
// functions); nothing is kept then, so a later call tries again. A backend
// keeps its engine, and so the library, alive while it is held.
QCoro::Task<std::shared_ptr<TaBackend>> indicatorsFor(const AppState& state);

}  // namespace bq::desktop
