// The American engine's shared state (basics.h): the map counts, the
// thread's map path, the forward elimination; and the public queries of
// both (americanMapCounts, americanUsePath).
#include "pricing/american/basics.h"

#include "pricing/american.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace bq::american {

// Holds process-wide tallies read one at a time, and a per-thread choice of vector path that the
// elimination follows. Changing the path on one thread leaves other threads' eliminations alone.
std::atomic<long long> mapCounters[5];

// The path of the boundary maps on this thread (americanUsePath).
thread_local simd::Path mapPath = simd::activePath();

// Reduces m rows in place with partial pivoting; columns m to end-1 ride along as right-hand
// sides. Rows (2, 1), (4, 4) swap, then f = 0.5 leaves -1 in the last place.
bool eliminate(int m, int end, double* A, int st, int* piv, bool byReciprocal) {
    if (mapPath == simd::Path::avx512) return simd::avx512::elimination(m, end, A, st, piv, byReciprocal);
    if (mapPath == simd::Path::avx2) return simd::avx2::elimination(m, end, A, st, piv, byReciprocal);
    auto at = [&](int a, int e) -> double& { return A[static_cast<size_t>(a) * st + e]; };
    for (int a = 0; a < m; ++a) {
        int p = a;
        for (int b = a + 1; b < m; ++b)
            if (std::fabs(at(b, a)) > std::fabs(at(p, a))) p = b;
        piv[a] = p;
        // Written as a negated comparison so that a NaN pivot fails as well as a zero one; A is
        // then left partly reduced.
        if (!(std::fabs(at(p, a)) > 0.0)) return false;
        // The swap starts at column a, so multipliers stored earlier stay put; replaying them on
        // another right-hand side must interleave piv's swaps step by step.
        if (p != a)
            for (int e = a; e < end; ++e) std::swap(at(a, e), at(p, e));
        const double pivot = at(a, a), ip = 1.0 / pivot;
        for (int b = a + 1; b < m; ++b) {
            const double f = byReciprocal ? at(b, a) * ip : at(b, a) / pivot;
            if (f != 0.0)
                for (int e = a; e < end; ++e) at(b, e) -= f * at(a, e);
            at(b, a) = f;
        }
    }
    return true;
}

}  // namespace bq::american

namespace bq {

using namespace american;

AmericanMapCounts americanMapCounts() {
    AmericanMapCounts c;
    // Relaxed loads are separate, so totals read during running solves may not match one another.
    c.smooth = mapCounters[0].load(std::memory_order_relaxed);
    c.valueMatching = mapCounters[1].load(std::memory_order_relaxed);
    c.jacobian = mapCounters[2].load(std::memory_order_relaxed);
    c.check = mapCounters[3].load(std::memory_order_relaxed);
    c.solves = mapCounters[4].load(std::memory_order_relaxed);
    return c;
}

simd::Path americanUsePath(simd::Path path) {
    const simd::Path was = mapPath;
    mapPath = path;
    return was;
}

}  // namespace bq
