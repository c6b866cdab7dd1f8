// What every part of the American engine shares: the put a row reduces to,
// its solved exercise boundary, the vector path of this thread's maps, the
// process's map counts and the one forward elimination of the Newton steps
// and the implicit Greeks.
//
//   Put p{K, T, r, q, sigma};        // a row as a put (a call by symmetry)
//   Boundary bd;                     // filled by solveBoundary (solver.h)
//
// A Boundary holds H_i = ln(B(tau_i) / X)^2 on the nodes of its scheme
// (rules.h); X is levelOf(put). Nothing here allocates or fails.
#pragma once

#include "simd/paths.h"

#include <array>
#include <atomic>
#include <limits>

namespace bq::american {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
// The most Chebyshev nodes of any setting's boundary.
constexpr int kMaxNodes = 64;

struct Scheme;

// ---- The exercise boundary of a put: H_i = ln(B(tau_i) / X)^2 on the nodes.
struct Put {
    double K, T, r, q, sigma;
};

// X of a put: the strike, or K r / q where q > r.
inline double levelOf(const Put& p) { return p.q > p.r ? p.K * p.r / p.q : p.K; }

struct Boundary {
    const Scheme* sc = nullptr;
    Put p{};
    double X = 0.0;
    // Map 0: nodes in tau^(1/4), where H behaves like tau ln(1/tau) near 0 (q <= r);
    // map 1: nodes in sqrt(tau), where H is smooth (q > r, B(0+) = K r / q).
    int map = 0;
    std::array<double, kMaxNodes> H{};
    double residual = 0.0, checkResidual = 0.0;  // of the boundary equation at the nodes and between them
    bool valueMatching = false;  // solved in the value-matching form (its smooth-pasting steps did not pass)
    // That form's last map changed no node by more than its stop: mapped
    // again from H, the boundary stays as it is.
    bool settled = false;
};

// The maps of every solve (americanMapCounts): each solve counts its own and
// adds them once at its end (relaxed: counts, no order). Smooth-pasting,
// value-matching, with the Jacobian, check; then the solves.
extern std::atomic<long long> mapCounters[5];

struct SolveTally {
    long long maps[4] = {};  // smooth-pasting, value-matching, with the Jacobian, check
    ~SolveTally() {
        for (int k = 0; k < 4; ++k)
            if (maps[k]) mapCounters[k].fetch_add(maps[k], std::memory_order_relaxed);
        mapCounters[4].fetch_add(1, std::memory_order_relaxed);
    }
};

// The path of the boundary maps on this thread (americanUsePath).
extern thread_local simd::Path mapPath;

// Forward elimination with partial pivoting of the m x m matrix in A with
// right-hand sides in columns m..end-1 (rows st doubles apart, st at least
// end rounded up to 8 plus 8, the columns from end zero): the multipliers
// left below the diagonal, the pivot rows in piv, U on and above it. In the
// lanes of the maps' path (simd::elimination), else the same operations
// column by column: the same bits. The multipliers are the rows' entries over
// the pivot, or with byReciprocal times its reciprocal. False at a zero pivot.
bool eliminate(int m, int end, double* A, int st, int* piv, bool byReciprocal);

}  // namespace bq::american
