#include "parallel/rows.h"

#include "brindlequay.h"
#include "core.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace bq::parallel {

namespace {

std::atomic<int> g_limit{0};

// Work per thread below which another thread costs more than it saves
// (starting a thread and handing back its chunks take tens of microseconds).
constexpr double kMinThreadWorkNs = 100e3;

int machineThreads() {
    static const int n = [] {
        const unsigned h = std::thread::hardware_concurrency();
        return h == 0 ? 1 : static_cast<int>(std::min(h, 256u));
    }();
    return n;
}

struct Shared {
    int64_t n = 0, chunk = 0, chunks = 0;
    const std::function<void(int64_t, int64_t)>* body = nullptr;
    std::atomic<int64_t> next{0};
    std::atomic<bool> stop{false};
};

// What one thread leaves behind: the last error of its last chunk in row
// order that set one, and the first failure it met.
struct Outcome {
    int64_t errorChunk = -1;
    std::string error;
    int64_t failedChunk = -1;
    std::exception_ptr failure;
};

void drain(Shared& s, Outcome& o) {
    while (!s.stop.load(std::memory_order_relaxed)) {
        const int64_t c = s.next.fetch_add(1, std::memory_order_relaxed);
        if (c >= s.chunks) return;
        const int64_t begin = c * s.chunk, end = std::min(s.n, begin + s.chunk);
        clearLastError();
        try {
            (*s.body)(begin, end);
        } catch (...) {
            if (o.failedChunk < 0 || c < o.failedChunk) {
                o.failedChunk = c;
                o.failure = std::current_exception();
            }
            s.stop.store(true, std::memory_order_relaxed);
            return;
        }
        const char* text = bq_last_error();
        if (text[0] != '\0' && c > o.errorChunk) {
            o.errorChunk = c;
            o.error = text;
        }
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
    if (n <= 0) return;
    const int threads = threadsFor(n, rowCostNs);
    if (threads <= 1) {
        body(0, n);
        return;
    }
    Shared s;
    s.n = n;
    s.body = &body;
    // About four chunks a thread, so that rows of unequal cost even out.
    const int64_t target = (n + 4 * threads - 1) / (4 * threads);
    s.chunk = std::max<int64_t>(kAlign, (target + kAlign - 1) / kAlign * kAlign);
    s.chunks = (n + s.chunk - 1) / s.chunk;
    const std::string before = bq_last_error();
    std::vector<Outcome> outcomes(static_cast<size_t>(threads));
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back([&s, &o = outcomes[static_cast<size_t>(t)]] { drain(s, o); });
        } catch (const std::system_error&) {
            break;  // no more threads: the ones started and the caller finish the rows
        }
    }
    drain(s, outcomes[0]);
    for (std::thread& h : helpers) h.join();
    const Outcome* failed = nullptr;
    const Outcome* errored = nullptr;
    for (const Outcome& o : outcomes) {
        if (o.failure && (!failed || o.failedChunk < failed->failedChunk)) failed = &o;
        if (o.errorChunk >= 0 && (!errored || o.errorChunk > errored->errorChunk)) errored = &o;
    }
    if (failed) std::rethrow_exception(failed->failure);
    setLastError(errored ? std::string_view(errored->error) : std::string_view(before));
}

}  // namespace bq::parallel

extern "C" int32_t bq_set_threads(int32_t threads) {
    if (threads < 0) return bq::fail(BQ_E_ARG, "The thread count must not be negative.");
    const int previous = bq::parallel::setThreadLimit(threads);
    return previous;
}
