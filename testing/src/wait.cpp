/*
 * Runs a nested event loop until a condition holds, testing it on a 5 ms poll and whenever the
 * dispatcher is about to block, with a single-shot timer as the bound.
 */
#include "wait.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

namespace bq::testing {

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    if (condition()) return true;
    if (timeoutMs <= 0) return false;

    QEventLoop loop;
    bool met = false;
    auto check = [&] {
        // Once met, the condition is not called again.
        if (!met && condition()) {
            met = true;
            loop.quit();
        }
    };
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QMetaObject::Connection idle;
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        idle = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    poll.start();
    deadline.start(timeoutMs);
    loop.exec();
    QObject::disconnect(idle);
    // One last test catches a condition that came true just as the deadline fired.
    return met || condition();
}

}  // namespace bq::testing
