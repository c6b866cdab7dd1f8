#pragma once
// The technical-analysis backend for the screens that draw studies.
#include <bq_engine/ta_backend.h>

#include <QCoroTask>

#include <memory>

namespace bq::app {

class AppController;

// Starts the desktop state first when it has no engine yet, then completes
// with the backend of its local engine; null without a local engine, with a
// stand-in desk, or when anything on the way fails.
QCoro::Task<std::shared_ptr<TaBackend>> openIndicators(AppController& controller);

}  // namespace bq::app
