#include "parallel/rows.h"

#include "brindlequay.h"
#include "core.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace bq::parallel {

namespace {

std::atomic<int> g_limit{0};

// Work per thread below which another thread costs more than it saves:
// starting one takes tens of microseconds on an idle machine and was seen to
// take milliseconds on a loaded virtual one.
constexpr double kMinThreadWorkNs = 500e3;

int machineThreads() {
    static const int n = [] {
        const unsigned h = std::thread::hardware_concurrency();
        return h == 0 ? 1 : static_cast<int>(std::min(h, 256u));
    }();
    return n;
}

// The state of one call, shared with its helper threads. A helper that starts
// after every chunk was taken touches nothing but this and ends, so the caller
// never waits for a late thread: it waits for the chunks.
struct Shared {
    int64_t n = 0, chunk = 0, chunks = 0;
    const std::function<void(int64_t, int64_t)>* body = nullptr;
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> finished{0};
    std::atomic<int64_t> firstFailure{INT64_MAX};  // the lowest chunk that failed
    // Per chunk, written by the thread that ran it: the last error it set and
    // its failure.
    std::vector<std::string> errors;
    std::vector<std::exception_ptr> failures;
};

void finish(Shared& s) {
    if (s.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == s.chunks) s.finished.notify_all();
}

void drain(Shared& s) {
    for (;;) {
        const int64_t c = s.next.fetch_add(1, std::memory_order_relaxed);
        if (c >= s.chunks) return;
        // The chunks behind a failure are skipped, never those before it.
        if (c < s.firstFailure.load(std::memory_order_relaxed)) {
            const int64_t begin = c * s.chunk, end = std::min(s.n, begin + s.chunk);
            clearLastError();
            try {
                (*s.body)(begin, end);
                s.errors[static_cast<size_t>(c)] = bq_last_error();
            } catch (...) {
                s.failures[static_cast<size_t>(c)] = std::current_exception();
                int64_t first = s.firstFailure.load(std::memory_order_relaxed);
                while (c < first && !s.firstFailure.compare_exchange_weak(first, c, std::memory_order_relaxed)) {
                }
            }
        }
        finish(s);
    }
}

}  // namespace

int threadLimit() {
    const int limit = g_limit.load(std::memory_order_relaxed);
    return limit > 0 ? limit : machineThreads();
}

int setThreadLimit(int threads) { return g_limit.exchange(threads > 0 ? threads : 0); }

int threadsFor(int64_t n, double rowCostNs) {
    if (n <= kAlign) return 1;
    const double work = static_cast<double>(n) * (rowCostNs > 0.0 ? rowCostNs : 1.0);
    const double byWork = work / kMinThreadWorkNs;
    const int64_t byChunks = (n + kAlign - 1) / kAlign;
    int64_t t = std::min<int64_t>(threadLimit(), byChunks);
    if (byWork < static_cast<double>(t)) t = static_cast<int64_t>(byWork);
    return static_cast<int>(std::max<int64_t>(t, 1));
}

void forRows(int64_t n, double rowCostNs, const std::function<void(int64_t, int64_t)>& body) {
    // A call starts without a last error: one from an earlier call is not
    // this call's.
    clearLastError();
    if (n <= 0) return;
    const int threads = threadsFor(n, rowCostNs);
    if (threads <= 1) {
        body(0, n);
        return;
    }
    auto s = std::make_shared<Shared>();
    s->n = n;
    s->body = &body;
    // About sixteen chunks a thread, so that rows of unequal cost, and a
    // thread that the machine runs late, even out: with four, the last
    // chunks of an American book kept one thread busy for a tenth of the
    // call while the others had ended.
    const int64_t target = (n + 16 * threads - 1) / (16 * threads);
    s->chunk = std::max<int64_t>(kAlign, (target + kAlign - 1) / kAlign * kAlign);
    s->chunks = (n + s->chunk - 1) / s->chunk;
    s->errors.resize(static_cast<size_t>(s->chunks));
    s->failures.resize(static_cast<size_t>(s->chunks));
    for (int t = 1; t < threads; ++t) {
        try {
            std::thread([s] { drain(*s); }).detach();
        } catch (const std::system_error&) {
            break;  // no more threads: the ones started and the caller finish the rows
        }
    }
    drain(*s);
    for (int64_t done = s->finished.load(std::memory_order_acquire); done < s->chunks;
         done = s->finished.load(std::memory_order_acquire))
        s->finished.wait(done, std::memory_order_acquire);
    for (const std::exception_ptr& f : s->failures)
        if (f) std::rethrow_exception(f);
    for (auto e = s->errors.rbegin(); e != s->errors.rend(); ++e)
        if (!e->empty()) {
            setLastError(*e);
            return;
        }
    clearLastError();
}

}  // namespace bq::parallel

extern "C" int32_t bq_set_threads(int32_t threads) {
    if (threads < 0) return bq::fail(BQ_E_ARG, "The thread count must not be negative.");
    return bq::parallel::setThreadLimit(threads);
}
