/*
 * Shares numbered jobs among runners on Qt's global pool, or runs them in order on the caller, and
 * blocks until they finish.
 */
#include <bq_charts/strip_pool.h>

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <thread>

BqStripPool::BqStripPool(int threads) : threads_(std::max(threads, 1)) {}

BqStripPool& BqStripPool::shared() {
    // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into one
    // thread.
    static BqStripPool pool(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4));
    return pool;
}

void BqStripPool::run(int count, const std::function<void(int)>& job) {
    if (count <= 0) return;
    QThreadPool* pool = QThreadPool::globalInstance();
    const int runners = std::min(count, threads_);
    // A caller inside the pool waiting on the pool could wait for itself.
    if (runners == 1 || !pool || pool->contains(QThread::currentThread())) {
        for (int i = 0; i < count; ++i) job(i);
        return;
    }
    std::atomic<int> next{0};
    QSemaphore done;
    for (int r = 0; r < runners; ++r)
        pool->start([&] {
            // Runners draw indices from one counter: with 6 jobs and 4 runners, whoever finishes
            // first takes job 4.
            for (int i = next.fetch_add(1, std::memory_order_relaxed); i < count;
                 i = next.fetch_add(1, std::memory_order_relaxed))
                job(i);
            done.release();
        });
    // The runners use this call's locals by reference, so it must outlast them.
    done.acquire(runners);
}
