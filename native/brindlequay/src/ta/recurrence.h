// The bridge from a kernel to the recurrence lanes (lanes.h): the kernel
// steps until its recurrences are seeded, the lanes take the bars after.
#pragma once

#include "ta/kernel.h"
#include "ta/lanes.h"

namespace bq::ta::detail {

// Steps a kernel through its lookback while the recurrence is not seeded,
// then hands the rest of the bars to the lanes; answers the first bar the
// lanes did not compute, with the kernel's state set after the bar before it.
// from, where given, receives the first bar the lanes computed (-1: none).
template <class Kernel, class Seeded, class Job>
int64_t recurrenceLanes(Kernel& k, const void* const* slots, double* const* outs, int64_t n, Seeded seeded, Job job,
                        int64_t* from = nullptr) {
    int64_t i = 0;
    if (from) *from = -1;
    for (; i < n && !seeded(); ++i) runSteps(k, slots, outs, i, i + 1);
    if (i == 0 || i == n || !lanes::available()) return i;
    lanes::RecurrenceJob j = job();
    j.close = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
    j.high = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
    j.low = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
    j.begin = i;
    j.end = n;
    j.out = outs[0];
    const int64_t done = lanes::runRecurrence(j);
    if (done > i) {
        if (from) *from = i;
        k.resume(j.state, j.close[done - 1]);
    }
    return done;
}

// A lanes' job of the given kind whose chain c runs the c-th average given:
// its factors (chain 0's in keep and coef, the others' in keeps and coefs)
// and its state. The caller sets the scale, outputs and series its kind
// reads.
template <class First, class... Rest>
lanes::RecurrenceJob chainsJob(lanes::Recurrence kind, const First& first, const Rest&... rest) {
    static_assert(sizeof...(Rest) < 4, "a job holds four chains");
    lanes::RecurrenceJob j{};
    j.kind = kind;
    j.keep = first.keep();
    j.coef = first.gain();
    j.state[0] = first.value();
    int c = 1;
    ((j.keeps[c] = rest.keep(), j.coefs[c] = rest.gain(), j.state[c] = rest.value(), ++c), ...);
    return j;
}

// The lanes' job of an exponential step s keep + x coef from the average's
// factors and state, at the output's price scale (EMA's, and Wilder's with
// its own factors); the caller sets the series and bars where it gives them.
template <class Average> lanes::RecurrenceJob emaJob(const Average& average, double scale) {
    lanes::RecurrenceJob j = chainsJob(lanes::Recurrence::kEma, average);
    j.scale = scale;
    return j;
}

// The lanes' job of an average true range once seeded, its state written
// out by the lanes (high part to the first output, low part to the second)
// for a caller that goes on from it bar by bar.
template <class Average> lanes::RecurrenceJob atrStateJob(const Average& average, double* const* outs) {
    lanes::RecurrenceJob j = chainsJob(lanes::Recurrence::kAtrState, average);
    j.outs[1] = outs[1];
    return j;
}

// recurrenceLanes for a kernel whose own average true range (average, a
// reference into the kernel, which its steps move) the lanes take once it is
// seeded, its state written out as atrStateJob's for the bars after.
template <class Kernel, class Average>
int64_t atrStateLanes(Kernel& k, const Average& average, const void* const* slots, double* const* outs, int64_t n,
                      int64_t* from) {
    return recurrenceLanes(
        k, slots, outs, n, [&] { return average.ready(); }, [&] { return atrStateJob(average, outs); }, from);
}

}  // namespace bq::ta::detail
