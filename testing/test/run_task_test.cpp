/*
 * Drives QCoro tasks to their end from ordinary synchronous test code. The small coroutines sleep
 * on a timer before they return, throw or set a flag, so their outcome is not there at once and
 * has to be waited for.
 */
#include <bq_testing/run_task.h>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using bq::testing::run;
using bq::testing::TaskTimeout;

QCoro::Task<int> later(int value, int ms) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
    co_return value;
}

QCoro::Task<std::unique_ptr<int>> moveOnly() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    co_return std::make_unique<int>(5);
}

QCoro::Task<> failsLater(int ms) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
    throw std::invalid_argument("bad rows");
}

QCoro::Task<> marks(bool* finished, int ms) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
    *finished = true;
}

TEST(RunTask, GivesTheResultOfATaskThatSuspends) {
    EXPECT_EQ(run(later(42, 5)), 42);
    EXPECT_EQ(*run(moveOnly()), 5);
}

TEST(RunTask, RethrowsTheFailureOfTheTask) {
    EXPECT_THROW(run(failsLater(5)), std::invalid_argument);
    EXPECT_EQ(bq::testing::failureOf<std::invalid_argument>(failsLater(1)), "bad rows");
    // An exception of another type is not rethrown; its message comes back inside a marker text.
    EXPECT_EQ(bq::testing::failureOf<std::out_of_range>(failsLater(1)), "<other failure: bad rows>");
    EXPECT_EQ(bq::testing::failureOf<std::runtime_error>(later(1, 1)), "<no failure>");
}

TEST(RunTask, ATaskThatOutlivesTheBoundFailsAndMayStillFinishLater) {
    bool finished = false;
    try {
        run(marks(&finished, 200), 10);
        FAIL() << "no time-out";
    } catch (const TaskTimeout& e) {
        EXPECT_EQ(std::string(e.what()), "the task did not finish within 10 ms");
    }
    // The sleep is 200 ms and the bound 10, so the coroutine is still suspended here. The wait
    // below also keeps the flag alive until the coroutine has written through its pointer.
    EXPECT_FALSE(finished);
    // The outcome outlives run(): the late finish lands in live state.
    EXPECT_TRUE(bq::testing::waitFor([&] { return finished; }));
}

TEST(RunTask, AStartedTaskRunsWhileTheTestGoesOn) {
    auto started = bq::testing::start(later(7, 20));
    // start() returns without waiting out the 20 ms; finish() waits and hands over the value.
    EXPECT_FALSE(started.done());
    EXPECT_EQ(started.finish(), 7);
    EXPECT_TRUE(started.done());
}

}  // namespace
