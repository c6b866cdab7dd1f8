#pragma once
// Awaiting a condition in a test without sleeping: the Qt event loop runs
// (sockets, timers, queued calls, deferred deletes) until the condition holds
// or the bound passes.
#include <functional>

namespace bq::testing {

// The bound most waits in tests use.
inline constexpr int kDefaultWaitMs = 5000;

// Runs the calling thread's event loop until condition() returns true or
// timeoutMs milliseconds have passed. The condition is checked before the loop
// starts, every time the loop is about to go idle, and at least every few
// milliseconds (for state changed by another thread). Returns the last result
// of condition(). Safe to nest.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = kDefaultWaitMs);

}  // namespace bq::testing
