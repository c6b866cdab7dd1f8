// The row loops of the pricing exports on every core of the machine.
//
// A call's rows are cut into chunks whose starts are multiples of kAlign, and
// the chunks are shared by the calling thread and helper threads started for
// this call alone (fresh threads, never pooled; every chunk is finished before
// the call returns, and a helper that starts after the last chunk was taken
// just ends). Every row is computed by the same code, in the same vector
// grouping, as on one thread, so the outputs are the same bits whatever the
// thread count; the certificate records the call once, on the caller's
// thread, over the whole arrays.
//
// Per-thread library state stays with the caller: helper threads hold no
// signing key and no certificate run, and a last error that a row sets on a
// helper thread is handed back to the calling thread, the one that the row
// last in order set (as one thread running the rows in order would leave it).
// A call starts with the caller's last error cleared: after it the last
// error is a row's of this call, or empty.
#pragma once

#include <cstdint>
#include <functional>

namespace bq::parallel {

// Chunk starts are multiples of this: the widest grouping of rows any kernel
// uses (8 lanes of AVX-512, the 8-row Taylor blocks) divides it.
inline constexpr int64_t kAlign = 64;

// The threads a call may use: the limit set by bq_set_threads, else the
// machine's hardware threads; at least 1.
int threadLimit();
// Sets the limit (0: the machine's count); returns the previous setting.
int setThreadLimit(int threads);

// Runs body(begin, end) over [0, n) in chunks. rowCostNs is a rough cost of
// one row in nanoseconds: a call uses no more threads than give each about
// half a millisecond of work, so short calls stay on the caller's thread. An
// exception thrown by the body is rethrown on the caller once every chunk has
// run or been skipped (the first one in row order; chunks after a failure
// may be skipped).
void forRows(int64_t n, double rowCostNs, const std::function<void(int64_t, int64_t)>& body);

// The number of threads forRows would use for n rows of that cost.
int threadsFor(int64_t n, double rowCostNs);

}  // namespace bq::parallel
