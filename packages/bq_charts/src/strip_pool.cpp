#include <bq_charts/strip_pool.h>

#include <algorithm>

BqStripPool::BqStripPool(int threads) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

BqStripPool::~BqStripPool() {
    {
        std::lock_guard<std::mutex> l(m_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

BqStripPool& BqStripPool::shared() {
    static BqStripPool pool(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8));
    return pool;
}

void BqStripPool::take(std::unique_lock<std::mutex>& lock) {
    while (next_ < count_) {
        const int i = next_++;
        const std::function<void(int)>& job = *job_;
        lock.unlock();
        job(i);
        lock.lock();
        if (--left_ == 0) done_.notify_all();
    }
}

void BqStripPool::work() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || next_ < count_; });
        if (stop_) return;
        take(lock);
    }
}

void BqStripPool::run(int count, const std::function<void(int)>& job) {
    if (count <= 0) return;
    std::lock_guard<std::mutex> one(runs_);
    std::unique_lock<std::mutex> lock(m_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    left_ = count;
    if (!workers_.empty()) wake_.notify_all();
    take(lock);
    done_.wait(lock, [this] { return left_ == 0; });
    job_ = nullptr;
    count_ = next_ = 0;
}
