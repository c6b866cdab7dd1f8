#pragma once
// A few threads kept for painting the strips of one picture at once.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class BqStripPool {
public:
    // `threads` counts the caller of run(): threads - 1 workers are started.
    explicit BqStripPool(int threads);
    ~BqStripPool();
    BqStripPool(const BqStripPool&) = delete;
    BqStripPool& operator=(const BqStripPool&) = delete;

    // The process's pool: as many threads as the machine has cores, at most
    // eight (Qt's raster engine keeps a pool of its own for large fills).
    static BqStripPool& shared();
    int threads() const { return static_cast<int>(workers_.size()) + 1; }
    // Runs job(0) .. job(count - 1), each once, on the workers and the
    // calling thread, and returns when all have returned. One run at a time.
    void run(int count, const std::function<void(int)>& job);

private:
    void work();
    // Takes jobs until none is left; called with lock held, returns with it held.
    void take(std::unique_lock<std::mutex>& lock);
    std::mutex runs_;  // one run at a time
    std::mutex m_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* job_ = nullptr;
    int count_ = 0, next_ = 0, left_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};
