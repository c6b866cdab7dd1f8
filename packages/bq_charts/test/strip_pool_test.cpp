// The strip pool runs every job of a run exactly once and returns only when
// all are done, whatever its size, run after run.
#include <bq_charts/strip_pool.h>

#include <atomic>
#include <gtest/gtest.h>
#include <vector>

TEST(StripPool, RunsEveryJobOnceBeforeItReturns) {
    for (int threads : {1, 3}) {
        BqStripPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        for (int count : {0, 1, 2, 7, 40}) {
            for (int round = 0; round < 3; ++round) {
                std::vector<std::atomic<int>> ran(static_cast<std::size_t>(count));
                pool.run(count, [&](int j) { ran[static_cast<std::size_t>(j)].fetch_add(1); });
                for (int j = 0; j < count; ++j)
                    ASSERT_EQ(ran[static_cast<std::size_t>(j)].load(), 1)
                        << threads << " threads, " << count << " jobs, job " << j;
            }
        }
    }
}
