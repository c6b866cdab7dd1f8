/*
 * Checks waitFor in four situations: a condition that already holds, one the event loop makes
 * true, one still false at the bound, and a wait begun inside another.
 */
#include <bq_testing/wait.h>

#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

namespace bq::testing {
namespace {

TEST(WaitFor, ReturnsAtOnceWhenTheConditionHolds) {
    int calls = 0;
    // The condition counts its own calls, so the next check proves that it ran exactly once.
    EXPECT_TRUE(waitFor([&] { return ++calls > 0; }, 1000));
    EXPECT_EQ(calls, 1);
}

TEST(WaitFor, RunsTheEventLoopUntilTheConditionHolds) {
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    EXPECT_TRUE(waitFor([&] { return fired; }, 5000));

    // Deferred deletes run too.
    QPointer<QObject> object = new QObject;
    object->deleteLater();
    EXPECT_TRUE(waitFor([&] { return object.isNull(); }, 5000));
}

TEST(WaitFor, GivesUpAtTheBound) {
    bool fired = false;
    QTimer late;  // stopped when the test ends, so it never fires into a later test
    late.setSingleShot(true);
    QObject::connect(&late, &QTimer::timeout, [&] { fired = true; });
    late.start(10'000);
    EXPECT_FALSE(waitFor([&] { return fired; }, 30));
    EXPECT_FALSE(waitFor([] { return false; }, 0));
}

TEST(WaitFor, Nests) {
    bool inner = false;
    bool outer = false;
    QTimer::singleShot(5, [&] {
        QTimer::singleShot(5, [&] { inner = true; });
        // This wait runs inside a timer callback the outer wait is dispatching, so it must turn
        // the event loop itself for inner's timer to fire.
        outer = waitFor([&] { return inner; }, 5000);
    });
    EXPECT_TRUE(waitFor([&] { return outer; }, 5000));
}

}  // namespace
}  // namespace bq::testing
