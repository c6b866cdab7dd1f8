// A small Nelder-Mead minimiser for the surface fits (a handful of parameters).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace bq::fits {

// Searches for a minimum without derivatives by moving a simplex of N + 1 points, whose
// coordinates and values are kept in step. Each pass ranks the points, tests for a stop, then
// replaces the worst one by reflection, expansion or contraction, or shrinks them all towards the
// best. The result carries the best value, while the point itself goes back through x.
struct SimplexResult {
    double value = 0.0;
    int evaluations = 0;
    bool converged = false;
};

// Minimises f over R^N from x (updated in place). step is the initial edge of
// the simplex per coordinate. Stops when the simplex has shrunk below xtol or
// its values agree within ftol (relative) plus fabs, or after maxEvaluations.
template <int N, typename F>
SimplexResult nelderMead(F&& f, std::array<double, N>& x, const std::array<double, N>& step, int maxEvaluations,
                         double ftol = 1e-13, double xtol = 1e-10, double fabs = 0.0) {
    using Point = std::array<double, N>;
    std::array<Point, N + 1> p;
    std::array<double, N + 1> v;
    SimplexResult result;
    auto eval = [&](const Point& q) {
        ++result.evaluations;
        const double y = f(q);
        // A NaN would break the ordering std::sort relies on, so a non-finite value ranks as
        // worst.
        return std::isfinite(y) ? y : HUGE_VAL;
    };
    p[0] = x;
    v[0] = eval(p[0]);
    for (int i = 0; i < N; ++i) {
        p[i + 1] = x;
        p[i + 1][i] += step[i];
        v[i + 1] = eval(p[i + 1]);
    }
    std::array<int, N + 1> order;
    while (true) {
        for (int i = 0; i <= N; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](int a, int b) { return v[a] < v[b]; });
        const int best = order[0], worst = order[N], second = order[N - 1];
        double size = 0.0;
        for (int i = 0; i <= N; ++i)
            for (int j = 0; j < N; ++j) size = std::max(size, std::fabs(p[i][j] - p[best][j]));
        if (v[worst] - v[best] <= ftol * std::fabs(v[best]) + fabs || size <= xtol) {
            result.converged = true;
            break;
        }
        // Tested once per pass, so the count can overshoot by up to N + 1: with N = 2 and a limit
        // of 400, a pass begun at 399 may end at 403.
        if (result.evaluations >= maxEvaluations) break;
        Point c{};
        for (int i = 0; i <= N; ++i)
            if (i != worst)
                for (int j = 0; j < N; ++j) c[j] += p[i][j] / N;
        // t = 1 is the worst point and t = 0 the centroid of the others. In one coordinate with c
        // = 2 and worst = 5, t = -1 reflects to -1, -2 expands to -4, and 0.5 contracts to 3.5.
        auto along = [&](double t) {
            Point q;
            for (int j = 0; j < N; ++j) q[j] = c[j] + t * (p[worst][j] - c[j]);
            return q;
        };
        const Point r = along(-1.0);
        const double vr = eval(r);
        if (vr < v[best]) {
            const Point e = along(-2.0);
            const double ve = eval(e);
            if (ve < vr) {
                p[worst] = e;
                v[worst] = ve;
            } else {
                p[worst] = r;
                v[worst] = vr;
            }
        } else if (vr < v[second]) {
            p[worst] = r;
            v[worst] = vr;
        } else {
            // A reflection that at least beat the worst point is contracted on its own side,
            // otherwise on the worst point's side.
            const bool outside = vr < v[worst];
            const Point k = along(outside ? -0.5 : 0.5);
            const double vk = eval(k);
            if (vk < (outside ? vr : v[worst])) {
                p[worst] = k;
                v[worst] = vk;
            } else {
                // The best point stays put, so the lowest value found is not lost.
                for (int i = 0; i <= N; ++i) {
                    if (i == best) continue;
                    for (int j = 0; j < N; ++j) p[i][j] = p[best][j] + 0.5 * (p[i][j] - p[best][j]);
                    v[i] = eval(p[i]);
                }
            }
        }
    }
    int best = 0;
    for (int i = 1; i <= N; ++i)
        if (v[i] < v[best]) best = i;
    x = p[best];
    result.value = v[best];
    return result;
}

}  // namespace bq::fits
