// Library-wide state: version, code path and the per-thread last error.
#include "brindlequay.h"
#include "core.h"

#include <atomic>
#include <string>

namespace bq {

namespace {
thread_local std::string t_lastError;
// How many threads hold a sentence: while none does, clearing needs no look
// at the thread's own (a thread-local lookup in a shared library is a call,
// a tenth of a stream update's cost).
std::atomic<int64_t> g_holding{0};
}

void setLastError(std::string_view text) {
    std::string& e = t_lastError;
    const bool had = !e.empty();
    e.assign(text);
    if (had != !e.empty()) g_holding.fetch_add(had ? -1 : 1, std::memory_order_relaxed);
}

void clearLastError() {
    if (g_holding.load(std::memory_order_relaxed) == 0) return;
    std::string& e = t_lastError;
    if (e.empty()) return;
    e.clear();
    g_holding.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace bq

extern "C" {

const char* bq_version(void) { return BQ_LIBRARY_VERSION; }

const char* bq_cpu_path(void) { return bq::cpuPathName(); }

const char* bq_last_error(void) { return bq::t_lastError.c_str(); }

}
