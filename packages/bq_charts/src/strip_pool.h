#pragma once
// Runs the strips of one picture at once on the threads of Qt's global pool.
//
// Qt's raster engine (Qt 6.4) splits every large fill into segments handed to
// that same global pool and waits for them, except on a thread of the pool
// itself. Strips painted on threads of their own would each hand their fills
// to the pool and queue behind one another's segments; painted on the pool's
// threads, every fill is drawn where it is asked for.
#include <functional>

class BqStripPool {
public:
    // At most `threads` jobs of a run are under way at once.
    explicit BqStripPool(int threads);
    BqStripPool(const BqStripPool&) = delete;
    BqStripPool& operator=(const BqStripPool&) = delete;

    // The process's pool: as many threads as the machine has cores, at most
    // four (a whole repaint costs about the same in four strips as in eight,
    // and a frame waits for its slowest strip: fewer strips wait less on a
    // busy machine).
    static BqStripPool& shared();
    int threads() const { return threads_; }
    // Runs job(0) .. job(count - 1), each once, and returns when all have
    // returned. Called from a thread of the global pool (or with one thread)
    // it runs them on the caller, one after the other.
    void run(int count, const std::function<void(int)>& job);

private:
    const int threads_;
};
